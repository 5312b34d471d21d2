#include "server/lumastore/dbversionmanager.h"

#include "server/lumastore/hierarchy/dbrowvalues.h"

DBVersionManager::DBVersionManager(const ZRTableInterfacePtr& versionTable) : versions_(versionTable) {}

DBVersionManager::~DBVersionManager() {}

ZRTableDefinitionPtr DBVersionManager::versionTableDefinition() {
  static const struct {
    const char* name;
    int32_t type;
  } kColumns[] = {
      {"ZR_OID", kTypeUnsigned64},          {"ZR_MAJOR", kTypeUnsigned32},        {"ZR_MINOR", kTypeUnsigned32},
      {"ZR_NEXT", kTypeUnsigned64},         {"ZR_PREVIOUS", kTypeUnsigned64},     {"ZR_INITIAL", kTypeUnsigned64},
      {"ZR_COMMITTED", kTypeUnsigned64},    {"ZR_EXPERIMENTAL", kTypeUnsigned64}, {"ZR_FINAL", kTypeUnsigned64},
      {"ZR_BRANCH_LEFT", kTypeUnsigned64},  {"ZR_BRANCH_RIGHT", kTypeUnsigned64}, {"ZR_MAX_VERSIONS", kTypeUnsigned32},
      {"ZR_ACTIVE_VERSIONS", kTypeUnsigned32}, {"ZR_FLAGS", kTypeUnsigned32},
  };
  const int32_t n = static_cast<int32_t>(sizeof kColumns / sizeof kColumns[0]);
  ZRTableDefinitionPtr d(new ZRTableDefinition(n));
  for (int32_t i = 0; i < n; ++i) d->setColumn(i, kColumns[i].name, kColumns[i].type, 0);
  d->setIndex(kOid, "ZRVersionTable_OID_INDEX", false);
  d->setIndex(kInitial, "ZRVersionTable_INITIAL_INDEX", false);
  return d;
}

bool DBVersionManager::getVersionInfo(ObjectID object, DBVersionInfo& info) {
  ZRTableResultPtr rows = selectById(*versions_, kOid, object);
  ZRTablePtr row = rows->first();
  if (!row.ok()) return false;
  info.objectId = idAt(*row, kOid).value();
  info.major = numberAt(*row, kMajor);
  info.minor = numberAt(*row, kMinor);
  info.next = idAt(*row, kNext).value();
  info.previous = idAt(*row, kPrevious).value();
  info.initial = idAt(*row, kInitial).value();
  info.committed = idAt(*row, kCommitted).value();
  info.experimental = idAt(*row, kExperimental).value();
  info.final = idAt(*row, kFinal).value();
  return true;
}
