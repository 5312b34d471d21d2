/*
 * Runs two upgrades from older on-disk formats: the document table rewrite, and the full build
 * from the older database directory, which ends with the object soup copy. Each upgrade makes a
 * database manager from the process-wide core, then creates and opens the target tables. It copies
 * rows while a RowCounter commits every hundredth one, and it finishes by committing the remainder
 * and closing. A flag file held by the core brackets each upgrade: it is set before the first
 * change and removed only after the manager is released, so the next start can detect an
 * interrupted run. Failures the database cannot recover from end the process through fatalError or
 * endAtOnce.
 */
#include "server/lumastore/dbupgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/kestova/uilanguage.h"
#include "common/utils/file.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/collectionbase.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbdatabasecore.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectfile26.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/baseobject.h"

namespace {

// The older generation's directory, relative to the database directory. Every old relation file,
// the old version table and the old soup are read from here.
const char kOldDir[] = "../vaultkeep/";
const char kDocumentTable[] = "tables/ZRDocumentTable.tbl";
// The existence of this file shows that the move aside has already happened; upgradeDocumentTable
// never renames over it.
const char kMovedDocumentTable[] = "tables/ZRDocumentTable_4_1.tbl";

void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

// A plain exit after the text, without the fatal routine's report.
[[noreturn]] void endAtOnce(const char* text, int code) {
  say(text);
  std::exit(code);
}

// A path counts as present when its file status can be loaded.
bool exists(const char* path) {
  FileStat st;
  return st.load(path);
}

DBDatabaseCore* core() {
  DBDatabaseCore* c = DBDatabaseCore::instance();
  ZR_ASSERT(c != nullptr, "upgrade: no database core", "src/server/lumastore/dbupgrade");
  return c;
}

// The caller owns the returned manager. Both upgrades hold it in a unique_ptr and reset it before
// clearing their flag.
DBDatabaseManager* newManager(SVLog* log) {
  DBDatabaseManager* m = core()->createDatabaseManager();
  m->setLog(log);
  return m;
}

// Creates a table through its interface; the configuration holds the
// definition it must have (native tables take theirs from the core).
bool createTable(const ZRTableInterfacePtr& table, const char* name) {
  // The checks run in order: a missing interface or a missing configured definition returns false
  // before createTable is reached.
  return table.ok() && DbConfiguration::instance().getTableDefinition(name).ok() &&
         table->createTable(0);
}

// Every row copy: a "." and a commit after every 100th row.
class RowCounter {
 public:
  explicit RowCounter(DBDatabaseManager& manager) : manager_(manager), count_(0) {}
  void counted() {
    // The count is incremented before the modulo, so rows 100, 200, ... print a dot and commit,
    // while rows 1 to 99 are only counted. The caller commits the last partial batch.
    if (++count_ % 100 != 0) return;
    say(".");
    manager_.commitTransaction();
  }
  int32_t count() const { return count_; }

 private:
  DBDatabaseManager& manager_;
  int32_t count_;
};

// Opens "../vaultkeep/<file>" and the new table; fatal with the texts
// given when either does not open.
int openRelationFile(const char* file, const char* fileError, const ZRTableInterfacePtr& table,
                     const char* tableError) {
  const RString path = RString(kOldDir) + file;
  const int fd = ::open(path.chars(), O_RDWR, 0666);
  // fatalError ends the process here with -12, so fd is valid below, and the table is opened only
  // once the file is.
  if (fd < 0) fatalError(fileError, -12);
  // If the new table fails to open, the file is closed before the fatal end.
  if (!table->openTable()) {
    ::close(fd);
    fatalError(tableError, -12);
  }
  return fd;
}

void copyRelations(DBDatabaseManager& m, const ZRTableInterfacePtr& table, const char* file,
                   int32_t recordLength, int32_t numbers, const char* fileError,
                   const char* tableError, void (*fill)(ZRTable&, const uint32_t*)) {
  const int fd = openRelationFile(file, fileError, table, tableError);
  RowCounter counter(m);
  // The callback receives one old record's numbers as an array. Only rows the table accepts are
  // counted, so a refused row neither stops the copy nor advances the commit batch.
  readRelationRecords(fd, file, recordLength, numbers, [&](const uint32_t* n) {
    ZRTablePtr row(new ZRTable(*table->definition()));
    fill(*row, n);
    if (table->insertRecord(row)) counter.counted();
  });
  ::close(fd);
  // Commits the last batch of fewer than 100 rows before the table is closed.
  m.commitTransaction();
  table->closeTable();
}

// An old container relation holds an id and a parent. Every copied container starts searchable
// with flags 0; the soup copy later marks clusters not searchable.
void fillContainer(ZRTable& row, const uint32_t* n) {
  setIdAt(row, kContainerId, n[0]);
  setIdAt(row, kContainerParent, n[1]);
  setNumberAt(row, kContainerSearchable, 1);
  setNumberAt(row, kContainerFlags, 0);
}

void fillDocument(ZRTable& row, const uint32_t* n) {
  setIdAt(row, kDocumentId, n[0]);
  setIdAt(row, kDocumentParent, n[1]);
}

void fillAnchor(ZRTable& row, const uint32_t* n) {
  setIdAt(row, DBHyperlinkManager::kAnchorId, n[0]);
  setIdAt(row, DBHyperlinkManager::kAnchorDocument, n[1]);
}

void fillLink(ZRTable& row, const uint32_t* n) {
  setIdAt(row, DBHyperlinkManager::kLinkId, n[0]);
  setIdAt(row, DBHyperlinkManager::kLinkSource, n[1]);
  setIdAt(row, DBHyperlinkManager::kLinkDestination, n[2]);
}

// The older version table's layout: eight unsigned 32-bit columns in this order, which
// upgradeVersionTable reads by index.
ZRTableDefinitionPtr oldVersionDefinition() {
  static const char* const kNames[] = {"OID",      "MAJOR",   "MINOR",     "NEXT",
                                       "PREVIOUS", "INITIAL", "COMMITTED", "EXPERIMENTAL"};
  ZRTableDefinitionPtr d(new ZRTableDefinition(8));
  for (int32_t i = 0; i < 8; ++i) d->setColumn(i, kNames[i], kTypeUnsigned32, 0);
  return d;
}

void upgradeVersionTable(DBDatabaseManager& m) {
  typedef DBVersionManager V;
  ZRNativeTablePtr old(
      new ZRNativeTable("ZRVersionTable", oldVersionDefinition(), kOldDir, kOldDir));
  if (!old->open(true)) endAtOnce("Version table upgrade failed.\n", -20);
  const ZRTableInterfacePtr& table = m.versionTable();
  if (!createTable(table, "ZRVersionTable")) endAtOnce("Could not create new version table\n", -19);
  if (!table->openTable()) endAtOnce("Could not open new version table\n", -19);
  RowCounter counter(m);
  const uint32_t records = old->recordCount();
  // Record numbers start at 1. The id != 0 test ends the loop if id wraps past the largest
  // uint32_t, for example when records is 4294967295.
  for (uint32_t id = 1; id <= records && id != 0; ++id) {
    ZRTablePtr r = old->readRecord(id);
    // Rows that cannot be read, are not in the valid state, or have fewer than eight columns are
    // skipped without a message.
    if (!r.ok() || r->state() != ZRTable::kValid || r->columnCount() < 8) continue;
    ZRTablePtr row(new ZRTable(*table->definition()));
    setIdAt(*row, V::kOid, numberAt(*r, 0));
    setNumberAt(*row, V::kMajor, numberAt(*r, 1));
    setNumberAt(*row, V::kMinor, numberAt(*r, 2));
    setIdAt(*row, V::kNext, numberAt(*r, 3));
    setIdAt(*row, V::kPrevious, numberAt(*r, 4));
    setIdAt(*row, V::kInitial, numberAt(*r, 5));
    setIdAt(*row, V::kCommitted, numberAt(*r, 6));
    setIdAt(*row, V::kExperimental, numberAt(*r, 7));
    // The new final column takes the experimental version when it is set, otherwise the committed
    // one. For example, committed 7 with experimental 0 gives final 7; committed 7 with
    // experimental 9 gives final 9.
    const uint32_t final = numberAt(*r, 7) != 0 ? numberAt(*r, 7) : numberAt(*r, 6);
    setIdAt(*row, V::kFinal, final);
    // Unlike the relation copies, a refused version row ends the process at once, with the row
    // number printed.
    if (!table->insertRecord(row)) {
      std::fprintf(stderr, "Could not insert record #%u into new version table\n", id);
      std::fflush(stderr);
      std::exit(-18);
    }
    counter.counted();
  }
  m.commitTransaction();
  table->closeTable();
  old->close(false);
}

// Marks every container row of a cluster as not searchable.
void markNotSearchable(const ZRTableInterfacePtr& containers, ObjectID id) {
  // One cluster id may have several container rows, one for each parent. Each row is updated on
  // its own, matched by id and parent.
  ZRTableResultPtr rows = selectById(*containers, kContainerId, id);
  if (!rows.ok() || rows->count() == 0) {
    std::fprintf(stderr, "Warning: could not set searchable flag of container 0x%08x\n",
                 id.value());
    std::fflush(stderr);
    return;
  }
  // All rows are collected before any update, so the updates run only after the result has been
  // walked.
  std::vector<ZRTablePtr> found;
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next()) found.push_back(row);
  for (const ZRTablePtr& row : found) {
    ZRTablePtr changed(new ZRTable(*row));
    setNumberAt(*changed, kContainerSearchable, 0);
    ZRQuery query;
    queryById(query, kContainerId, id);
    // The query matches the id and this row's parent, so only this row receives the cleared flag.
    const ZRUnsigned64 parent = idValue(idAt(*row, kContainerParent));
    query.addTerm(kContainerParent, 0, &parent);
    containers->updateRecords(query, changed);
  }
}

void setAnchorType(const ZRTableInterfacePtr& anchors, ObjectID id, const RString& linkType) {
  ZRTableResultPtr rows = selectById(*anchors, DBHyperlinkManager::kAnchorId, id);
  // Only the first anchor row for the id is read. The update query matches by id alone, so every
  // row with that id receives the copy.
  ZRTablePtr first = rows.ok() ? rows->first() : ZRTablePtr();
  if (!first.ok()) {
    std::fprintf(stderr, "Warning: could not set anchor type of object 0x%08x\n", id.value());
    std::fflush(stderr);
    return;
  }
  ZRTablePtr changed(new ZRTable(*first));
  setNumberAt(*changed, DBHyperlinkManager::kAnchorType,
              static_cast<uint32_t>(DBHyperlinkManager::linkTypeCode(linkType)));
  ZRQuery query;
  queryById(query, DBHyperlinkManager::kAnchorId, id);
  anchors->updateRecords(query, changed);
}

}  // namespace

bool documentTableNeedsUpgrade() {
  // A leftover flag means an interrupted document upgrade. It must resume even if the table file
  // has already been moved away.
  if (core()->hasDBUPGRADE_4_2()) return true;
  ZRNativeTablePtr table(
      new ZRNativeTable("ZRDocumentTable", new ZRTableDefinition(0), "tables/", "indexes/"));
  if (!table->open(true)) {
    line("Could not open document table: newly installed server");
    return false;
  }
  // The column count is read from the opened table's definition; exactly two columns marks the
  // older layout.
  const bool old = table->definition()->columnCount() == 2;
  table->close(false);
  return old;
}

bool upgradeDocumentTable(SVLog* log) {
  DBDatabaseCore* c = core();
  line("Upgrading document table (Orbelline Information Server 4.2)");
  // The flag comes first: a crash after the move must find it, or the next
  // start would take the missing table for a new installation.
  if (!c->hasDBUPGRADE_4_2() && !c->createDBUPGRADE_4_2())
    fatalError("ERROR: Could not set DBUPGRADE_4_2 file flag", -24);
  // Moved only once: a moved-aside table is never overwritten.
  if (!exists(kMovedDocumentTable) && ::rename(kDocumentTable, kMovedDocumentTable) != 0)
    fatalError("ERROR: Could not move document table aside", -14);
  std::unique_ptr<DBDatabaseManager> m(newManager(log));
  ZRNativeTablePtr old(
      new ZRNativeTable("ZRDocumentTable_4_1", new ZRTableDefinition(0), "tables/", "indexes/"));
  // The moved file keeps the header name ZRDocumentTable, so that name is accepted for the table
  // opened under the new name.
  old->acceptHeaderName("ZRDocumentTable");
  const ZRTableInterfacePtr& table = m->documentTable();
  if (!createTable(table, "ZRDocumentTable"))
    fatalError("ERROR: Could not create document table", -12);
  if (!old->open(true)) fatalError("ERROR: Could not open document table", -14);
  if (!table->openTable()) fatalError("ERROR: Could not open newly created document table", -14);
  RowCounter counter(*m);
  const uint32_t records = old->recordCount();
  // The same 1-based loop with a wrap guard as in the version table copy.
  for (uint32_t id = 1; id <= records && id != 0; ++id) {
    ZRTablePtr r = old->readRecord(id);
    // Rows the 4.1 server deleted stay deleted.
    if (!r.ok() || r->state() != ZRTable::kValid || r->columnCount() < 2) continue;
    ZRTablePtr row(new ZRTable(*table->definition()));
    setIdAt(*row, kDocumentId, numberAt(*r, 0));
    setIdAt(*row, kDocumentParent, numberAt(*r, 1));
    // A refused row is dropped without notice and is not counted.
    if (table->insertRecord(row)) counter.counted();
  }
  m->commitTransaction();
  table->closeTable();
  old->close(false);
  // The manager is released before the flag is removed, so the flag outlives all of the manager's
  // work.
  m.reset();
  // The result of the removal is not checked; the function answers true either way.
  c->removeDBUPGRADE_4_2();
  return true;
}

bool upgradeOldDatabase(SVLog* log) {
  DBDatabaseCore* c = core();
  // Without the clean-state flag, nothing is created or changed and false is returned.
  if (!exists("../vaultkeep/DBOK")) {
    line(
        "ERROR: Upgrade to 4.x database format requires clean database state (DBOK flag not "
        "present in "
        "vaultkeep directory");
    return false;
  }
  // An earlier, interrupted run may have left the flag: it stays.
  if (!c->hasDBUPGRADE() && !c->createDBUPGRADE())
    fatalError("ERROR: Could not set DBUPGRADE file flag", -24);
  // A directory failure returns false after the DBUPGRADE flag has already been set.
  if (!c->createDirectories()) return false;
  std::unique_ptr<DBDatabaseManager> m(newManager(log));
  // All four tables are created before any copy starts. Any creation failure ends the process with
  // -12.
  if (!createTable(m->containerTable(), "ZRContainerTable"))
    fatalError("ERROR: Could not create container table", -12);
  if (!createTable(m->documentTable(), "ZRDocumentTable"))
    fatalError("ERROR: Could not create document table", -12);
  if (!createTable(m->anchorTable(), "ZRAnchorTable"))
    fatalError("ERROR: Could not create anchor table", -12);
  if (!createTable(m->linkTable(), "ZRLinkTable"))
    fatalError("ERROR: Could not create link table", -12);

  say("Upgrading container table...\n");
  {
    const ZRTableInterfacePtr& table = m->containerTable();
    const int fd = openRelationFile("Collection-Collection.rel",
                                    "ERROR: could not open old 'Collection-Collection.rel'", table,
                                    "ERROR: Could not open newly created container table");
    // The root container, id 2 with parent 0, is inserted and committed first, before the old
    // relations are copied.
    ZRTablePtr root(new ZRTable(*table->definition()));
    fillContainer(*root, std::vector<uint32_t>{2, 0}.data());
    table->insertRecord(root);
    m->commitTransaction();
    RowCounter counter(*m);
    // Container, document and anchor relation records are 22 bytes with two numbers each; link
    // records are 33 bytes with three numbers.
    readRelationRecords(fd, "Collection-Collection.rel", 22, 2, [&](const uint32_t* n) {
      ZRTablePtr row(new ZRTable(*table->definition()));
      fillContainer(*row, n);
      if (table->insertRecord(row)) counter.counted();
    });
    ::close(fd);
    m->commitTransaction();
    table->closeTable();
  }
  say("Upgrading document table...\n");
  copyRelations(*m, m->documentTable(), "Document-Collection.rel", 22, 2,
                "ERROR: could not open old 'Document-Collection.rel'",
                "ERROR: Could open newly created document table", fillDocument);
  say("Upgrading anchor table...\n");
  copyRelations(*m, m->anchorTable(), "Anchor-Document.rel", 22, 2,
                "ERROR: could not open old 'Anchor-Document.rel'",
                "ERROR: Could open newly created anchor table", fillAnchor);
  say("Upgrading link table...\n");
  copyRelations(*m, m->linkTable(), "Link-Anchor.rel", 33, 3,
                "ERROR: could not open old 'Link-Anchor.rel'",
                "ERROR: Could open newly created link table", fillLink);
  say("\nUpgrading version table...\n");
  upgradeVersionTable(*m);
  say("\nUpgrading object soup...\n");
  // The soup copy uses the same manager. A false result, meaning an object that was not read or
  // not inserted, ends the process with -12.
  if (!upgradeObjectSoup(m.get())) fatalError("ERROR: could not upgrade object soup", -12);
  m.reset();
  if (!c->removeDBUPGRADE()) fatalError("ERROR: Could not clear DBUPGRADE file flag", -24);
  return true;
}

bool upgradeObjectSoup(DBDatabaseManager* manager) {
  ZR_ASSERT(manager != nullptr, "upgradeObjectSoup: no manager", "src/server/lumastore/dbupgrade");
  const ZRTableInterfacePtr& containers = manager->containerTable();
  const ZRTableInterfacePtr& anchors = manager->anchorTable();
  // A failure to open a table only prints a warning. The soup is still copied, but without the
  // cluster or anchor updates that need that table.
  const bool containersOpen = containers->openTable();
  if (!containersOpen)
    say("Warning: could not open container table during soup upgrade procedure\n");
  const bool anchorsOpen = anchors->openTable();
  if (!anchorsOpen) say("Warning: could not open anchor table during soup upgrade procedure\n");
  const ZRSoupInterfacePtr& soup = manager->soup();
  // The soup must exist, have a configured definition and be created; otherwise the process ends
  // with -20.
  if (!soup.ok() || !DbConfiguration::instance().getSoupDefinition("ZRObjectSoup").ok() ||
      !soup->create())
    endAtOnce("ERROR: Could not create new soup (upgrade)\n", -20);
  bool ok = true;
  DBObjectFile_2_6 file("Object.db", kOldDir);
  // A source soup that does not open only prints a message. ok stays true, so the upgrade goes on
  // with an empty new soup.
  if (!file.open()) {
    say("Could not open source soup\n");
  } else {
    if (!soup->open())
      endAtOnce("ERROR: could not open newly created object soup (upgrade)\n", -21);
    // Index caching is turned on for the bulk inserts and off again before the close.
    soup->enableIndexCaching();
    const int64_t size = file.size();
    // Reading starts at the file's first frame. The loop relies on readObject moving offset
    // forward, and it ends at kEnd, at an error, or once offset reaches the size.
    int64_t offset = DBObjectFile_2_6::kFirstFrame;
    int32_t live = 0;
    while (offset < size) {
      BaseObject text;
      const DBObjectFile_2_6::ReadResult r = file.readObject(offset, text);
      if (r == DBObjectFile_2_6::kEnd) break;
      if (r == DBObjectFile_2_6::kError) {
        line("ERROR: could not read object from source soup (upgrade procedure)");
        ok = false;
        break;
      }
      // Deleted frames are skipped and do not count towards the 100-object commit batch.
      if (r == DBObjectFile_2_6::kDeleted) continue;
      // The id is taken before the conversion and set on the new record, so every object keeps its
      // old number.
      const ObjectID id = text.id();
      text.convertVersionTime();
      Base* record = Base::create(&text);
      record->setObjectId(id);
      record->expandYears();
      // A failed insert makes the result false, but the copy goes on with the next object.
      if (!soup->insert(record)) {
        line("ERROR: could not insert object into new soup (upgrade procedure)");
        ok = false;
      }
      // Collections of subtype Cluster get their container rows marked not searchable.
      if (containersOpen && record->className() == "Collection") {
        const CollectionBase* collection = dynamic_cast<const CollectionBase*>(record);
        if (collection != nullptr && collection->subtype() == "Cluster")
          markNotSearchable(containers, id);
      }
      RString linkType;
      // The link type is read from the old text, not from the record.
      if (anchorsOpen && record->className() == "Anchor" && text.linkType(linkType))
        setAnchorType(anchors, id, linkType);
      delete record;
      // Counts every object that is not deleted, whether inserted or not. Objects 100, 200, ...
      // print a dot and commit.
      if (++live % 100 == 0) {
        say(".");
        manager->commitTransaction();
      }
    }
    say("\n");
    manager->commitTransaction();
    soup->disableIndexCaching();
    if (!soup->close()) line("Could not sync and close upgraded object soup");
    file.close();
  }
  // Only a table this function opened is closed. A failure to close only prints a warning.
  if (containersOpen && !containers->closeTable())
    say("Warning: Could not close container table (after object soup upgrade)\n");
  if (anchorsOpen) anchors->closeTable();
  return ok;
}
