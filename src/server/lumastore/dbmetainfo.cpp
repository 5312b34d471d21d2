/*
 * Builds and guards meta-information objects. Both creating constructors go through create_, which
 * refuses a record of another class and otherwise runs CheckAndInsert to fill the defaults before
 * DBObject's own insertion. Read and write checks share level_, whose per-object result is kept in
 * the access cache. Attribute changes are passed on to DBObject only for "system".
 */
#include "server/lumastore/dbmetainfo.h"

#include "common/utils/environ.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

// Every failure here is reported through the current request state; the checks also write 0 on
// success, clearing an earlier code.
void setError(int32_t code) { DBRequestState::current().db_error_code = code; }

}  // namespace

DBMetaInfo::DBMetaInfo(Base* record, const DBObjectPtr::CreateArgs& /*args*/)
    : DBObject(record, kNewObject) {
  create_();
}

DBMetaInfo::DBMetaInfo(const RString& text) : DBObject(text) { create_(); }

void DBMetaInfo::create_() {
  // A record named "MetaInfo" that is not a MetaInfoBase fails too, so metaRecord is never null
  // after this point.
  if (record() == nullptr || record()->className() != "MetaInfo" || metaRecord() == nullptr) {
    setError(25);
    return;
  }
  CheckAndInsert();
}

bool DBMetaInfo::CheckAndInsert() {
  MetaInfoBase* meta = metaRecord();
  if (meta == nullptr) {
    setError(25);
    return false;
  }
  // expandYears runs on every insertion, including one that already has a TimeCreated.
  if (meta->timeCreated().length() == 0) {
    RString now;
    Environ::timeString_now(now);
    meta->setTimeCreated(now);
  }
  meta->expandYears();
  const RString& user = DBRequestState::current().identified_user;
  // With no identified user the Author stays empty.
  if (meta->author().length() == 0 && user.length() > 0) meta->setAuthor(user);
  return DBObject::CheckAndInsert();
}

int32_t DBMetaInfo::level_(DBAccessCache& cache, const RString& user) {
  const ObjectID id = objectId();
  int32_t level;
  // An object not yet stored (id 0) neither reads nor fills the cache, so its level is worked out
  // on every call. For example, user "system" gets 2, the exact Author gets 2, and anyone else
  // gets 1.
  if (id == 0 || !cache.find(id, level)) {
    const MetaInfoBase* meta = metaRecord();
    level = user == "system" || (meta != nullptr && user == meta->author()) ? 2 : 1;
    if (id != 0) cache.store(id, level, 0);
  }
  return level;
}

bool DBMetaInfo::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                           const RStringSet&, bool) {
  // The level is always 1 or 2, so every read passes.
  const bool ok = level_(cache, user) > 0;
  setError(ok ? 0 : 1);
  return ok;
}

bool DBMetaInfo::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                            const RStringSet&, const RStringSet&) {
  // writeAllowed_ comes first and its refusal is returned as it is; the level test runs only after
  // it passes.
  if (!writeAllowed_(readerId)) return false;
  const bool ok = level_(cache, user) == 2;
  setError(ok ? 0 : 1);
  return ok;
}

bool DBMetaInfo::Erase() {
  if (!GetActive()) return false;
  return DBObject::Erase();
}

bool DBMetaInfo::removeField(const RString& user, const RString& name, const RString& value,
                             char mode) {
  // The user test comes before DBObject's rules, so any other user gets 1 whatever the attribute.
  if (user != "system") {
    setError(1);
    return false;
  }
  return DBObject::removeField(user, name, value, mode);
}

bool DBMetaInfo::addField(const RString& user, const RString& name, const RString& value) {
  if (user != "system") {
    setError(1);
    return false;
  }
  return DBObject::addField(user, name, value);
}
