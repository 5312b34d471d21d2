/*
 * Applies the server-object rules on top of DBObject. Creation checks the record type, then the
 * user (only on the creation path), then UServer uniqueness across the whole soup, and inserts
 * only when all three pass. Read and write rights come from a per-object level cached in
 * DBAccessCache, and attribute changes are limited to "system" and never touch UServer. Every
 * refusal records its code in the current request's db_error_code.
 */
#include "server/lumastore/dbserv.h"

#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

void setError(int32_t code) { DBRequestState::current().db_error_code = code; }

}  // namespace

DBServ::DBServ(Base* record, const DBObjectPtr::CreateArgs& args) : DBObject(record, kNewObject) {
  checkAndInsertNew_(true, args.user);
}

DBServ::DBServ(const RString& text) : DBObject(text) { checkAndInsertNew_(false, RString()); }

void DBServ::checkAndInsertNew_(bool checkUser, const RString& user) {
  // The order fixes which code a failure reports: a record of the wrong type gives 25 even for a
  // user other than "system".
  ServerBase* r = serverRecord();
  if (r == nullptr) {
    setError(25);
    return;
  }
  // The text constructor passes false here, so it skips only this test and keeps the type and
  // uniqueness checks.
  if (checkUser && user != "system") {
    setError(1);
    return;
  }
  // Any object with this address counts, server collections too.
  if (DBGroup::soupHas("UServer", r->server())) {
    // Returning without CheckAndInsert leaves the object uninserted.
    setError(9);
    return;
  }
  CheckAndInsert();
}

RString DBServ::server() const {
  const ServerBase* r = serverRecord();
  return r != nullptr ? r->server() : RString();
}

int32_t DBServ::level_(DBAccessCache& cache, const RString& user) {
  const ObjectID id = objectId();
  int32_t level;
  // An id of 0 is never looked up or stored, so such an object gets its level recomputed on every
  // call.
  if (id == 0 || !cache.find(id, level)) {
    // "system" gets 2 and any other user gets 1, so checkRead passes for everyone and checkWrite
    // only for "system".
    level = user == "system" ? 2 : 1;
    if (id != 0) cache.store(id, level, 0);
  }
  return level;
}

bool DBServ::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                       const RStringSet&, bool) {
  const bool ok = level_(cache, user) > 0;
  setError(ok ? 0 : 1);
  return ok;
}

bool DBServ::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                        const RStringSet&, const RStringSet&) {
  // A refusal from writeAllowed_ returns before any code is set here.
  if (!writeAllowed_(readerId)) return false;
  const bool ok = level_(cache, user) == 2;
  setError(ok ? 0 : 1);
  return ok;
}

bool DBServ::Erase() {
  // An inactive object returns false without writing the log line.
  if (!GetActive()) return false;
  // Written before the deletion, whatever its outcome.
  logRequest("ESER", objectId());
  return DBObject::Erase();
}

bool DBServ::fieldChangeAllowed_(const RString& user, const RString& name) {
  // The user test comes first, so a non-system user asking for UServer gets 1, not 20.
  if (user != "system") {
    setError(1);
    return false;
  }
  if (name == "UServer") {
    setError(20);
    return false;
  }
  return true;
}

bool DBServ::removeField(const RString& user, const RString& name, const RString& value,
                         char mode) {
  if (!fieldChangeAllowed_(user, name)) return false;
  return DBObject::removeField(user, name, value, mode);
}

bool DBServ::addField(const RString& user, const RString& name, const RString& value) {
  if (!fieldChangeAllowed_(user, name)) return false;
  return DBObject::addField(user, name, value);
}
