#include "server/lumastore/dbconfigurationmanager.h"

#include "server/lumastore/hierarchy/dbrowvalues.h"

DBConfigurationManager::DBConfigurationManager(const ZRTableInterfacePtr& configurationTable)
    : configurations_(configurationTable) {}

DBConfigurationManager::~DBConfigurationManager() {}

ZRTableDefinitionPtr DBConfigurationManager::configurationTableDefinition() {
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
  return selectById(*configurations_, kRoot, collection)->count() > 0;
}

bool DBConfigurationManager::insertConfiguration(ObjectID root, uint32_t major, uint32_t minor, ObjectID metaInfo,
                                                 uint32_t& cid) {
  ZRQuery greatest;
  greatest.setTerm(kCid, ZRQueryValueTerm::kGreatest, nullptr);
  ZRTableResultPtr top = configurations_->select(greatest);
  uint32_t next = kFirstCid;
  ZRTablePtr last = top->first();
  if (last.ok()) {
    const uint32_t highest = numberAt(*last, kCid);
    if (highest == 0xffffffffu) return false;
    if (highest >= kFirstCid) next = highest + 1;
  }
  ZRTablePtr row(new ZRTable(*configurations_->definition()));
  setIdAt(*row, kRoot, root);
  setNumberAt(*row, kCid, next);
  setNumberAt(*row, kMajor, major);
  setNumberAt(*row, kMinor, minor);
  setIdAt(*row, kMetaInfo, metaInfo);
  if (!configurations_->insertRecord(row)) return false;
  cid = next;
  return true;
}
