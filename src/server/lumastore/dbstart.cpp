#include "server/lumastore/dbstart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/kestova/uilanguage.h"
#include "common/utils/file.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbupgrade.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/zrindexregistry.h"
#include "server/lumastore/storage/zrsoupdef.h"

namespace {

const char kLogPath[] = "recover/recover.log";

void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void lineWith(const char* text, const RString& name) {
  std::fprintf(stderr, "%s%s\n", text, name.chars());
  std::fflush(stderr);
}

bool exists(const char* path) {
  FileStat st;
  return st.load(path);
}

DBDatabaseCore* core() {
  DBDatabaseCore* c = DBDatabaseCore::instance();
  ZR_ASSERT(c != nullptr, "startDatabase: no database core", "src/server/lumastore/dbstart");
  return c;
}

// Compares the registry of the last run with the soup definition.
// false when an index is new or changed (a reorganisation is due).
bool checkRegistry(ZRSoupIndexRegistry& wanted) {
  bool ok = true;
  ZRSoupIndexRegistry old(DBDatabaseCore::kSoupName);
  if (!old.read()) {
    line("Could not read soup index registry from disk, forcing reorganization");
    ok = false;
  }
  ZRSoupDefinitionPtr definition = DBObjectManager::soupDefinition();
  for (int32_t i = 0; i < definition->count(); ++i) {
    const ZRSoupIndexDefinition& d = definition->entry(i);
    ZRSoupIndexRegistryEntry* entry = new ZRSoupIndexRegistryEntry;
    entry->isSystem = d.isSystem();
    entry->keyType = d.keyType();
    entry->kind = d.kind();
    entry->unique = d.unique();
    if (!wanted.add(d.name(), static_cast<uint32_t>(d.order()), entry)) {
      lineWith("WARNING: Could not insert into soup index registry: ", d.name());
      delete entry;
    }
    ZRSoupIndexRegistryEntry* before = old.entryByName(d.name());
    if (before == nullptr) {
      lineWith(d.isSystem() ? "INFO: New system indexed attribute (forcing reorganization): "
                            : "INFO: New custom indexed attribute (forcing reorganization): ",
               d.name());
      ok = false;
      continue;
    }
    if (before->kind != d.kind()) {
      lineWith("INFO: Data type of indexed attribute has changed (forcing reorganization): ",
               d.name());
      ok = false;
    }
    if (before->unique != d.unique()) {
      lineWith("INFO: Uniqueness of indexed attribute has changed (forcing reorganization): ",
               d.name());
      ok = false;
    }
    if (before->keyType != d.keyType()) {
      lineWith(
          "INFO: Internal data type of indexed attribute has changed (forcing reorganization): ",
          d.name());
      ok = false;
    }
    old.remove(d.name());
  }
  // Indexes no longer wanted lose their files; the others stay valid.
  while (ZRSoupIndexRegistryEntry* gone = old.first()) {
    const RString name = gone->name;
    lineWith(gone->isSystem ? "INFO: Outdated system indexed attribute, removing native file: "
                            : "INFO: Outdated custom indexed attribute, removing native file: ",
             name);
    RString path = RString("indexes/") + DBDatabaseCore::kSoupName + "_" + name + "_INDEX.idx";
    ::unlink(path.chars());
    old.remove(name);
  }
  return ok;
}

// The stored text of object id, empty when it has none.
RString storedTextOf(const ZRSoupInterfacePtr& soup, uint32_t id) {
  Base* record = nullptr;
  if (!soup->getObject(ObjectID(id), record) || record == nullptr) {
    delete record;
    return RString();
  }
  RString text = record->storedText();
  delete record;
  return text;
}

// How many of the initial objects the soup holds when it holds nothing but
// a prefix of them (ids 1..n, n <= 3, each the object of its place); -1 for
// any other content.
int32_t initialPrefix(const ZRSoupInterfacePtr& soup) {
  DBNativeDatabaseCore* native = dynamic_cast<DBNativeDatabaseCore*>(core());
  if (native == nullptr || !native->nativeSoup().ok()) return soup->isEmpty() ? 0 : -1;
  const uint32_t last = native->nativeSoup()->lastObjectId();
  if (last > 3) return -1;
  // What tells each initial object from anything else.
  const char* const marks[] = {"TType=User\n", "Name=rootcollection\n", "UGroup=system\n"};
  for (uint32_t id = 1; id <= last; ++id) {
    RString text = storedTextOf(soup, id);
    if (std::strstr(text.chars(), marks[id - 1]) == nullptr) return -1;
  }
  return static_cast<int32_t>(last);
}

bool hasRootRow(const ZRTableInterfacePtr& containers) {
  ZRTableResultPtr rows = selectById(*containers, kContainerId, ObjectID(2u));
  return rows.ok() && rows->count() > 0;
}

// The root collection's row: (0x00000000 0x00000002, parent 0, searchable
// 1, flags 0).
void insertRootRow(const ZRTableInterfacePtr& containers) {
  ZRTablePtr row(new ZRTable(*containers->definition()));
  setIdAt(*row, kContainerId, ObjectID(2u));
  setIdAt(*row, kContainerParent, ObjectID(0u));
  setNumberAt(*row, kContainerSearchable, 1);
  setNumberAt(*row, kContainerFlags, 0);
  containers->insertRecord(row);
}

// Installs the system user, the root collection and the system
// group (whichever of them a soup holding only a prefix lacks) and the
// root's container row.
void installInitialObjects(SVLog* log) {
  std::unique_ptr<DBDatabaseManager> dbm(core()->createDatabaseManager());
  dbm->setLog(log);
  zr_tracef("after getObjectSoup");
  const ZRSoupInterfacePtr& soup = dbm->soup();
  if (!soup.ok() || !soup->open()) {
    line("ERROR: could not open newly created object soup (initial objects)");
    return;
  }
  const int32_t present = initialPrefix(soup);
  const ZRTableInterfacePtr& containers = dbm->containerTable();
  if (present == 3) {
    // All three are there; a first start that ended before the container
    // table was closed may still have lost the root's row.
    if (containers.ok() && containers->openTable()) {
      if (!hasRootRow(containers)) {
        line("Root container row missing, inserting it...");
        dbm->beginTransaction(SVLog::kStartupTransaction);
        insertRootRow(containers);
        dbm->commitTransaction();
      }
      containers->closeTable();
    }
  } else if (present >= 0) {
    std::unique_ptr<DBObjectManager> objects(new DBObjectManager(soup));
    if (present == 0) {
      line("Object soup is empty, installing initial objects...");
    } else {
      // A first start that ended early: the rest follows in order.
      std::fprintf(stderr,
                   "Object soup holds only %d of the initial objects, installing the rest...\n",
                   static_cast<int>(present));
    }
    dbm->beginTransaction(SVLog::kStartupTransaction);
    if (present < 1) objects->installSystemUser();
    if (present < 2) objects->installRootCollection();
    objects->installSystemGroup();
    if (containers.ok() && containers->openTable()) {
      if (!hasRootRow(containers)) insertRootRow(containers);
      dbm->commitTransaction();
      containers->closeTable();
      line("Initial objects installed.");
    } else {
      dbm->abortTransaction();
      std::fputs("ERROR: Could not insert root container\n", stderr);
      std::fflush(stderr);
    }
  }
  soup->close();
}

}  // namespace

void writeUpdateTime() {
  int fd = ::open(".UpdTime", O_WRONLY | O_CREAT | O_TRUNC, 0664);
  if (fd < 0) return;
  char text[16];
  int n =
      std::snprintf(text, sizeof text, "0x%08" PRIx32, static_cast<uint32_t>(std::time(nullptr)));
  write_all(fd, text, n);
  ::close(fd);
}

bool readUpdateTime(uint32_t& value) {
  int fd = ::open(".UpdTime", O_RDONLY);
  if (fd < 0) return false;
  char text[11];
  int n = read_all(fd, text, 10);
  char extra;
  bool more = read_all(fd, &extra, 1) > 0;
  ::close(fd);
  if (n != 10 || more || text[0] != '0' || text[1] != 'x') return false;
  uint32_t v = 0;
  for (int i = 2; i < 10; ++i) {
    char c = text[i];
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  value = v;
  return true;
}

bool soupExists() {
  ZRSoupInterfacePtr soup = core()->getSoup(DBDatabaseCore::kSoupName);
  return soup.ok() && soup->exists();
}

bool isNewInstallation() { return !soupExists() && !exists("../vaultkeep/Object.db"); }

RString rotateLog(uint32_t time) {
  if (!exists(kLogPath)) return RString();
  char name[64];
  std::snprintf(name, sizeof name, "%s.0x%08" PRIx32, kLogPath, time);
  RString target(name);
  // An earlier rotated log may be needed to return to its backup mark.
  for (int32_t n = 1; exists(target.chars()); ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%d", static_cast<int>(n));
    target = RString(name) + suffix;
  }
  if (::rename(kLogPath, target.chars()) != 0) return RString();
  return target;
}

void startDatabase(SVLog* log) {
  DBDatabaseCore* c = core();
  const uint32_t startTime = static_cast<uint32_t>(std::time(nullptr));

  // A document table of the release-4.1 layout is upgraded.
  if (documentTableNeedsUpgrade() && !upgradeDocumentTable(log)) line("COULD NOT UPGRADE...");

  // A database of the previous generation is upgraded.
  if (c->hasDBUPGRADE() || (!soupExists() && !isNewInstallation())) {
    // The flag stays: the upgrade's own last step removes it, so a run
    // interrupted before then is never taken for a finished database.
    printWarning("Identified outdated database format: upgrading...");
    if (!upgradeOldDatabase(log)) fatalError("ERROR: Upgrade to new database failed", -12);
    if (!c->createDBOK()) fatalError("Could not create DBOK after the upgrade", 41);
  }

  // Restored from a backup: roll back to the log's last backup mark.
  bool restored = false;
  if (exists("RESTORE_MODE")) {
    printWarning("RESTORE_MODE: recover to last backup mark");
    if (!c->removeDBOK()) fatalError("Could not remove DBOK before the restore", 41);
    if (!c->recoverToBackup()) fatalError("Recover procedure to last backup mark failed", -11);
    if (::unlink("RESTORE_MODE") != 0) fatalError("unlink RESTORE_MODE", 41);
    restored = true;
  }

  // Closed cleanly: no roll-back and no reorganisation are needed.
  bool databaseOk = false;
  if (c->hasDBOK()) {
    line("Database DBOK flag set.");
    databaseOk = true;
    // Gone for good before anything below changes a file: a crash from here
    // on must find no mark.
    if (!c->removeDBOK()) fatalError("Could not remove DBOK", 41);
  }

  // A reorganisation the administrator asked for.
  if (exists("REORG")) {
    databaseOk = false;
    if (::unlink("REORG") != 0) fatalError("unlink REORG", 41);
  }

  // A crash: roll back to the last sync mark. Not after a restore: the backup walk has undone
  // everything after the mark, an unfinished last transaction included, and a second walk would
  // mark the frames and rows of that transaction's deletions live again although their insertions,
  // after the mark, were just undone (a copy of the log taken while the server runs ends inside a
  // transaction).
  if (!databaseOk && !restored && !c->recoverToSync())
    fatalError("Recover procedure to last sync mark failed", -11);

  // The log of the last run is kept under a new name.
  rotateLog(startTime);

  // Every storage object must open; one that does not forces a rebuild.
  if (!c->checkIntegrity()) {
    printWarning("Database integrity is not ok, forcing reorganization");
    databaseOk = false;
  }

  // A database rebuilt or rolled back gets a new update time.
  if (!databaseOk) writeUpdateTime();

  // The soup's indexes compared with the soup definition.
  ZRSoupIndexRegistry wanted(DBDatabaseCore::kSoupName);
  if (!checkRegistry(wanted)) databaseOk = false;

  // No "DBOK" exists from here on: a failed reorganisation is redone
  // by the next start.
  if (!databaseOk && !c->reorganize()) fatalError("Could not reorganize database", -10);

  // The initial objects a rebuilt database may lack.
  if (!databaseOk) installInitialObjects(log);

  // The registry of this run's indexes, for the next start to compare.
  if (!wanted.write()) fatalError("Could not write soup registry to disk", -14);

  // Closed cleanly: the mark goes last, made durable.
  if (!c->createDBOK()) fatalError("Could not create DBOK", 41);
}
