/*
 * Base of the database core: it names and defines the six tables and the object soup, owns the
 * hierarchy cache, and builds managers over the storage objects that a concrete core returns from
 * getTable and getSoup. The constructor only fills names, definitions, the status file object and
 * the cache; nothing is opened. reorganize and buildHierarchyCache reach the storage only through
 * those virtual lookups by storage name, so they need an opened concrete core. The upgrade flags
 * are empty files whose presence is the only information.
 */
#include "server/lumastore/dbdatabasecore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/utils/file.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbversionmanager.h"

// The order must follow TableIndex: names_, tableDefinitions_ and every loop up to kTableCount
// index by it, and reorganize pairs it with kTableWords.
const char* const DBDatabaseCore::kTableNames[DBDatabaseCore::kTableCount] = {
    "ZRContainerTable", "ZRDocumentTable", "ZRAnchorTable",
    "ZRLinkTable",      "ZRVersionTable",  "ZRConfigurationTable"};
const char DBDatabaseCore::kSoupName[] = "ZRObjectSoup";

// Stays null until setInstance; the destructor resets it when the registered core goes away.
DBDatabaseCore* DBDatabaseCore::instance_ = nullptr;

namespace {

// What reorganize says of each table.
const char* const kTableWords[DBDatabaseCore::kTableCount] = {
    "container", "document", "anchor", "link", "version", "configuration"};

void line(const char* text) {
  // Flushed after each line so progress shows at once during a long reorganisation.
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

bool hasFlag(const char* path) {
  // A flag counts as present when its file can be stat'ed; its content is never read.
  FileStat st;
  return st.load(path);
}

bool createFlag(const char* path) {
  // O_TRUNC empties an existing flag file instead of failing, so creating a flag twice still
  // answers true.
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Also false when the file was not there.
bool removeFlag(const char* path) { return ::unlink(path) == 0; }

}  // namespace

DBDatabaseCore::DBDatabaseCore(const RString& databaseName)
    : cache_(nullptr),
      databaseName_(databaseName),
      status_(DBStatus::DB_UNKNOWN),
      statusFile_(nullptr) {
  statusFile_ = new DBStatusFile(databaseName + ".sta");
  // names_ has one slot more than there are tables: the last holds the soup name, which soupName
  // and the factories read.
  for (int32_t i = 0; i < kTableCount; ++i) names_[i] = kTableNames[i];
  tableDefinitions_[kContainer] = DBHierarchyManager::containerTableDefinition();
  tableDefinitions_[kDocument] = DBHierarchyManager::documentTableDefinition();
  tableDefinitions_[kAnchor] = DBHyperlinkManager::anchorTableDefinition();
  tableDefinitions_[kLink] = DBHyperlinkManager::linkTableDefinition();
  tableDefinitions_[kVersion] = DBVersionManager::versionTableDefinition();
  tableDefinitions_[kConfiguration] = DBConfigurationManager::configurationTableDefinition();
  names_[kTableCount] = kSoupName;
  soupDefinition_ = DBObjectManager::soupDefinition();
  cache_ = new DBHierarchyCache;
  cacheInterface_ = new DBHierarchyCacheInterface(cache_);
}

DBDatabaseCore::~DBDatabaseCore() {
  // Cleared only when this core is the registered one, so deleting another core leaves the
  // instance pointer alone.
  if (instance_ == this) instance_ = nullptr;
  // Nobody may use the interface any more: it goes before the cache.
  cacheInterface_ = DBHierarchyCacheInterfacePtr();
  delete cache_;
  delete statusFile_;
}

bool DBDatabaseCore::reorganize() {
  ZRTableInterfacePtr tables[kTableCount];
  // All access objects are fetched first; a missing one fails in the loop below with its table's
  // message.
  for (int32_t i = 0; i < kTableCount; ++i) tables[i] = getTable(names_[i]);
  ZRSoupInterfacePtr soup = getSoup(names_[kTableCount]);
  char text[80];
  for (int32_t i = 0; i < kTableCount; ++i) {
    std::snprintf(text, sizeof text, "Reorganizing %s table...", kTableWords[i]);
    line(text);
    // An empty reference counts as a failure just like a refused reorganisation.
    if (!tables[i].ok() || !tables[i]->reorganizeTable(0)) {
      std::snprintf(text, sizeof text, "Could not reorganize %s table", kTableWords[i]);
      line(text);
      return false;
    }
  }
  line("Reorganizing object soup...");
  // A soup failure returns false without a "Could not" line.
  return soup.ok() && soup->reorganize();
}

bool DBDatabaseCore::buildHierarchyCache() {
  ZRTableInterfacePtr containers = getTable(names_[kContainer]);
  ZRTableInterfacePtr documents = getTable(names_[kDocument]);
  // This class's constructor never sets kindName_, so it stays empty unless a concrete core
  // assigns it.
  return cache_->build(containers, documents, kindName_);
}

DBDatabaseManager* DBDatabaseCore::createDatabaseManager() {
  ZRTableInterfacePtr t[kTableCount];
  // Each call fetches the access objects anew by storage name; the new manager holds its own
  // counted references and the core's cacheInterface_.
  for (int32_t i = 0; i < kTableCount; ++i) t[i] = getTable(names_[i]);
  ZRSoupInterfacePtr soup = getSoup(names_[kTableCount]);
  return new DBDatabaseManager(t[kContainer], t[kDocument], t[kAnchor], t[kLink], t[kVersion],
                               t[kConfiguration], soup, cacheInterface_);
}

DBObjectManager* DBDatabaseCore::createObjectManager() {
  return new DBObjectManager(getSoup(names_[kTableCount]));
}

DBHierarchyManager* DBDatabaseCore::createHierarchyManager() {
  DBHierarchyCacheInterfacePtr cache = cacheInterface_;
  ZRTableInterfacePtr documents = getTable(names_[kDocument]);
  ZRTableInterfacePtr containers = getTable(names_[kContainer]);
  // The cache interface is the same one the database manager gets, so hierarchy changes land in
  // the cache that its commit and abort handle.
  return new DBHierarchyManager(containers, documents, cache);
}

DBHyperlinkManager* DBDatabaseCore::createHyperlinkManager() {
  ZRTableInterfacePtr links = getTable(names_[kLink]);
  ZRTableInterfacePtr anchors = getTable(names_[kAnchor]);
  return new DBHyperlinkManager(anchors, links);
}

DBVersionManager* DBDatabaseCore::createVersionManager() {
  return new DBVersionManager(getTable(names_[kVersion]));
}

DBConfigurationManager* DBDatabaseCore::createConfigurationManager() {
  return new DBConfigurationManager(getTable(names_[kConfiguration]));
}

bool DBDatabaseCore::hasDBUPGRADE() { return hasFlag("DBUPGRADE"); }
bool DBDatabaseCore::createDBUPGRADE() { return createFlag("DBUPGRADE"); }
bool DBDatabaseCore::removeDBUPGRADE() { return removeFlag("DBUPGRADE"); }
bool DBDatabaseCore::hasDBUPGRADE_4_2() { return hasFlag("DBUPGRADE_4_2"); }
bool DBDatabaseCore::createDBUPGRADE_4_2() { return createFlag("DBUPGRADE_4_2"); }
bool DBDatabaseCore::removeDBUPGRADE_4_2() { return removeFlag("DBUPGRADE_4_2"); }
