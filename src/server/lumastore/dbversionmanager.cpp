/*
 * Keeps the version table together with a memo of its rows. versionTableDefinition lays out the
 * fourteen columns in Column enum order. readRow and insertRow convert between a row and
 * DBVersionInfo, and getVersionInfo answers from the memo before querying the ZR_OID index.
 * insertRow and removeRow update the memo alongside the table. memo_ drops the memo whenever the
 * object cache's generation changes or it grows past kMemoLimit.
 */
#include "server/lumastore/dbversionmanager.h"

#include "server/lumastore/dbobjectcache.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"

DBVersionManager::DBVersionManager(const ZRTableInterfacePtr& versionTable)
    : versions_(versionTable) {}

DBVersionManager::~DBVersionManager() {}

ZRTableDefinitionPtr DBVersionManager::versionTableDefinition() {
  // Array position is the column number, so this order must match the Column enum that readRow and
  // insertRow index by.
  static const struct {
    const char* name;
    int32_t type;
  } kColumns[] = {
      {"ZR_OID", kTypeUnsigned64},
      {"ZR_MAJOR", kTypeUnsigned32},
      {"ZR_MINOR", kTypeUnsigned32},
      {"ZR_NEXT", kTypeUnsigned64},
      {"ZR_PREVIOUS", kTypeUnsigned64},
      {"ZR_INITIAL", kTypeUnsigned64},
      {"ZR_COMMITTED", kTypeUnsigned64},
      {"ZR_EXPERIMENTAL", kTypeUnsigned64},
      {"ZR_FINAL", kTypeUnsigned64},
      {"ZR_BRANCH_LEFT", kTypeUnsigned64},
      {"ZR_BRANCH_RIGHT", kTypeUnsigned64},
      {"ZR_MAX_VERSIONS", kTypeUnsigned32},
      {"ZR_ACTIVE_VERSIONS", kTypeUnsigned32},
      {"ZR_FLAGS", kTypeUnsigned32},
  };
  const int32_t n = static_cast<int32_t>(sizeof kColumns / sizeof kColumns[0]);
  ZRTableDefinitionPtr d(new ZRTableDefinition(n));
  for (int32_t i = 0; i < n; ++i) d->setColumn(i, kColumns[i].name, kColumns[i].type, 0);
  d->setIndex(kOid, "ZRVersionTable_OID_INDEX", false);
  d->setIndex(kInitial, "ZRVersionTable_INITIAL_INDEX", false);
  return d;
}

namespace {

void readRow(const ZRTable& row, DBVersionInfo& info) {
  info.objectId = idAt(row, DBVersionManager::kOid).value();
  info.major = numberAt(row, DBVersionManager::kMajor);
  info.minor = numberAt(row, DBVersionManager::kMinor);
  info.next = idAt(row, DBVersionManager::kNext).value();
  info.previous = idAt(row, DBVersionManager::kPrevious).value();
  info.initial = idAt(row, DBVersionManager::kInitial).value();
  info.committed = idAt(row, DBVersionManager::kCommitted).value();
  info.experimental = idAt(row, DBVersionManager::kExperimental).value();
  info.final = idAt(row, DBVersionManager::kFinal).value();
}

}  // namespace

std::unordered_map<uint32_t, DBVersionManager::Memo>& DBVersionManager::memo_() {
  const uint32_t generation = DBObjectCache::instance().generation();
  // A generation that moved, say from 4 to 5 after an abort, or 100001 kept ids empties the map
  // before it is returned.
  if (generation != memoGeneration_ || memo_map_.size() > kMemoLimit) {
    memo_map_.clear();
    memoGeneration_ = generation;
  }
  return memo_map_;
}

bool DBVersionManager::insertRow(const DBVersionInfo& info) {
  ZRTablePtr row(new ZRTable(*versions_->definition()));
  setIdAt(*row, kOid, info.objectId);
  setNumberAt(*row, kMajor, info.major);
  setNumberAt(*row, kMinor, info.minor);
  setIdAt(*row, kNext, info.next);
  setIdAt(*row, kPrevious, info.previous);
  setIdAt(*row, kInitial, info.initial);
  setIdAt(*row, kCommitted, info.committed);
  setIdAt(*row, kExperimental, info.experimental);
  setIdAt(*row, kFinal, info.final);
  setIdAt(*row, kBranchLeft, ObjectID());
  setIdAt(*row, kBranchRight, ObjectID());
  setNumberAt(*row, kMaxVersions, 0);
  setNumberAt(*row, kActiveVersions, 0);
  setNumberAt(*row, kFlags, 0);
  // Taken before the insert so that the generation check runs first. On failure the new default
  // entry, whose present is false, is erased; otherwise getVersionInfo would report the object as
  // having no row.
  Memo& m = memo_()[info.objectId];
  if (!versions_->insertRecord(row)) {
    memo_map_.erase(info.objectId);
    return false;
  }
  m.present = true;
  m.info = info;
  return true;
}

bool DBVersionManager::changeRow(const DBVersionInfo& info) {
  // The insert runs only after the removal succeeded; both go through the functions that keep the
  // memo in step.
  return removeRow(info.objectId) && insertRow(info);
}

bool DBVersionManager::removeRow(ObjectID object) {
  ZRQuery query;
  queryById(query, kOid, object);
  // Dropped whatever the delete returns, so the next getVersionInfo reads the table again.
  memo_().erase(object.value());
  return versions_->deleteRecords(query);
}

int32_t DBVersionManager::getSequence(ObjectID initial, std::vector<DBVersionInfo>& out) {
  int32_t n = 0;
  ZRTableResultPtr rows = selectById(*versions_, kInitial, initial);
  // n counts only the rows appended here; out is not cleared, so earlier entries stay ahead of
  // them.
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next(), ++n) {
    DBVersionInfo info;
    readRow(*row, info);
    out.push_back(info);
  }
  return n;
}

bool DBVersionManager::getVersionInfo(ObjectID object, DBVersionInfo& info) {
  std::unordered_map<uint32_t, Memo>& memo = memo_();
  const auto known = memo.find(object.value());
  if (known != memo.end()) {
    if (known->second.present) info = known->second.info;
    return known->second.present;
  }
  ZRTableResultPtr rows = selectById(*versions_, kOid, object);
  ZRTablePtr row = rows->first();
  if (!row.ok()) return false;  // a miss costs an index lookup only: not kept
  // The entry is made only after a row was found, so each entry this function adds has present
  // true.
  Memo& m = memo[object.value()];
  readRow(*row, m.info);
  m.present = true;
  info = m.info;
  return true;
}
