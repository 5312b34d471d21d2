/*
 * Keeps the table of saved collection configurations: it builds the table's definition, hands out
 * configuration ids, and looks up, lists and removes rows by root and version. insertConfiguration
 * asks greatestCid for the highest id before each insert. greatestCid scans every slot of a native
 * table and asks other backends for the greatest live ZR_CID. Rows are read by the Column enum
 * positions that configurationTableDefinition fixes, and entryOf turns them into
 * DBConfigurationEntry values. Version lookup and removal share the root/major/minor query built
 * by versionQuery.
 */
#include "server/lumastore/dbconfigurationmanager.h"

#include "server/lumastore/hierarchy/dbrowvalues.h"

DBConfigurationManager::DBConfigurationManager(const ZRTableInterfacePtr& configurationTable)
    : configurations_(configurationTable) {}

DBConfigurationManager::~DBConfigurationManager() {}

ZRTableDefinitionPtr DBConfigurationManager::configurationTableDefinition() {
  // The six columns sit at the positions of the Column enum, so idAt and numberAt with kRoot to
  // kFlags read the column declared here; root and configuration id each get an index.
  ZRTableDefinitionPtr d(new ZRTableDefinition(6));
  d->setColumn(kRoot, "ZR_ROOT", kTypeUnsigned64, 0);
  d->setColumn(kCid, "ZR_CID", kTypeUnsigned32, 0);
  d->setColumn(kMajor, "ZR_MAJOR", kTypeUnsigned32, 0);
  d->setColumn(kMinor, "ZR_MINOR", kTypeUnsigned32, 0);
  d->setColumn(kMetaInfo, "ZR_METAINFO", kTypeUnsigned64, 0);
  d->setColumn(kFlags, "ZR_FLAGS", kTypeUnsigned32, 0);
  d->setIndex(kRoot, "ZRConfigurationTable_ROOT_INDEX", false);
  d->setIndex(kCid, "ZRConfigurationTable_CID_INDEX", false);
  return d;
}

bool DBConfigurationManager::hasConfiguration(ObjectID collection) {
  // Any row whose ZR_ROOT equals the collection counts; the configuration ids are not looked at.
  return selectById(*configurations_, kRoot, collection)->count() > 0;
}

bool DBConfigurationManager::insertConfiguration(ObjectID root, uint32_t major, uint32_t minor,
                                                 ObjectID metaInfo, uint32_t& cid) {
  // The id comes from a fresh scan before each insert, and once 0xffffffff is used no id is left.
  // Example: an empty table gives 0, so the row gets kFirstCid 0xff000001; a greatest of
  // 0xff000005 gives 0xff000006; any greatest below kFirstCid also restarts at kFirstCid.
  const uint32_t highest = greatestCid();
  if (highest == 0xffffffffu) return false;
  const uint32_t next = highest >= kFirstCid ? highest + 1 : kFirstCid;
  ZRTablePtr row(new ZRTable(*configurations_->definition()));
  setIdAt(*row, kRoot, root);
  setNumberAt(*row, kCid, next);
  setNumberAt(*row, kMajor, major);
  setNumberAt(*row, kMinor, minor);
  setIdAt(*row, kMetaInfo, metaInfo);
  // cid is written only after the table took the row, so on false the caller's variable keeps its
  // old value.
  if (!configurations_->insertRecord(row)) return false;
  cid = next;
  return true;
}

uint32_t DBConfigurationManager::greatestCid() {
  uint32_t highest = 0;
  ZRNativeTableInterface* native = dynamic_cast<ZRNativeTableInterface*>(configurations_.ptr());
  if (native == nullptr) {
    // A table without slots to read (the SQL backend): its live rows.
    ZRQuery greatest;
    greatest.setTerm(kCid, ZRQueryValueTerm::kGreatest, nullptr);
    ZRTablePtr last = configurations_->select(greatest)->first();
    // An empty result gives 0, which insertConfiguration turns into kFirstCid.
    return last.ok() ? numberAt(*last, kCid) : 0;
  }
  // Deleted slots keep their values: an id once handed out stays taken.
  ZRNativeTable& table = *native->table();
  // Every slot from 1 to recordCount is read, so the cost grows with the file, not with the live
  // rows.
  for (uint64_t id = 1; id <= table.recordCount(); ++id) {
    ZRTablePtr record = table.readRecord(static_cast<uint32_t>(id));
    const uint32_t cid = numberAt(*record, kCid);
    if (cid > highest) highest = cid;
  }
  return highest;
}

namespace {

// root's rows with major and minor.
void versionQuery(ZRQuery& q, ObjectID root, uint32_t major, uint32_t minor) {
  // getConfiguration and removeConfiguration both use these three terms, so both address the same
  // rows.
  queryById(q, DBConfigurationManager::kRoot, root);
  const ZRUnsigned32 ma(major), mi(minor);
  q.addTerm(DBConfigurationManager::kMajor, 0, &ma);
  q.addTerm(DBConfigurationManager::kMinor, 0, &mi);
}

DBConfigurationEntry entryOf(const ZRTable& row) {
  DBConfigurationEntry e;
  e.root = idAt(row, DBConfigurationManager::kRoot);
  e.cid = numberAt(row, DBConfigurationManager::kCid);
  e.major = numberAt(row, DBConfigurationManager::kMajor);
  e.minor = numberAt(row, DBConfigurationManager::kMinor);
  e.metaInfo = idAt(row, DBConfigurationManager::kMetaInfo);
  e.flags = numberAt(row, DBConfigurationManager::kFlags);
  return e;
}

}  // namespace

int32_t DBConfigurationManager::getConfigurations(ObjectID root,
                                                  std::vector<DBConfigurationEntry>& out) {
  // Cleared first, so an empty result leaves the caller an empty vector and 0, not earlier
  // contents.
  out.clear();
  ZRQuery q;
  queryById(q, kRoot, root);
  q.setSortOrder(ZRTableResult::kAscending);
  q.addSortColumn(kCid);
  ZRTableResultPtr rows = configurations_->select(q);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next()) out.push_back(entryOf(*row));
  return static_cast<int32_t>(out.size());
}

bool DBConfigurationManager::getConfiguration(ObjectID root, uint32_t major, uint32_t minor,
                                              DBConfigurationEntry& out) {
  ZRQuery q;
  versionQuery(q, root, major, minor);
  ZRTablePtr row = configurations_->select(q)->first();
  if (!row.ok()) return false;
  out = entryOf(*row);
  return true;
}

bool DBConfigurationManager::removeConfiguration(ObjectID root, uint32_t major, uint32_t minor) {
  DBConfigurationEntry e;
  // A missing version returns false here without calling deleteRecords; the delete then runs the
  // same root/major/minor query.
  if (!getConfiguration(root, major, minor, e)) return false;
  ZRQuery q;
  versionQuery(q, root, major, minor);
  return configurations_->deleteRecords(q);
}
