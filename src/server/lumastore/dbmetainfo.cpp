#include "server/lumastore/dbmetainfo.h"

#include "common/utils/environ.h"
#include "server/lumastore/metainfobase.h"

DBMetaInfo::DBMetaInfo(Base* record, const DBObjectPtr::CreateArgs& /*args*/)
    : DBObject(record, kNewObject) {
  MetaInfoBase* meta = dynamic_cast<MetaInfoBase*>(record);
  if (meta != nullptr && meta->timeCreated().length() == 0) {
    RString now;
    Environ::timeString_now(now);
    meta->setTimeCreated(now);
  }
  CheckAndInsert();
}
