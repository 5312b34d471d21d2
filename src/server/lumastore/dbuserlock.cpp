/*
 * Builds, checks and grants access to user locks. The creating constructor refuses a second lock
 * on the same object and runs the checks in userMayLock_ for users other than "system". It then
 * calls CheckAndInsert, which fills TimeCreated and Author before the base insert. Creating and
 * erasing a lock both end in tellLockedObject_, which updates the locked object when it is cached.
 * Access levels come from level_ and are kept per lock id in the reader's access cache.
 */
#include "server/lumastore/dbuserlock.h"

#include <iostream>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

}  // namespace

DBUserLock::DBUserLock(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBObject(record, kNewObject) {
  // A record of another class leaves the object inactive with error 25, and nothing is inserted.
  UserLockBase* r = dynamic_cast<UserLockBase*>(record);
  if (r == nullptr) {
    setError(25);
    return;
  }
  ZRSoupInterface* soup = request().soup();
  ObjIdArray ids;
  RString continuation;
  if (soup != nullptr)
    soup->getObjByQuery(RString("ZR_LockedObject=") + r->lockedObject().toString(), continuation,
                        ids);
  // A lock already naming the same object, found by the soup query on ZR_LockedObject, stops
  // creation with error 9.
  if (ids.count() > 0) {
    setError(9);
    return;
  }
  if (args.user != "system" && !userMayLock_(args)) return;
  // The locked object is told only after a successful insert, so a refused lock never changes its
  // state.
  if (CheckAndInsert()) tellLockedObject_(true);
}

bool DBUserLock::userMayLock_(const DBObjectPtr::CreateArgs& args) {
  DBRequestState& s = request();
  const RString& owner = lockRecord()->author();
  // An empty Author passes here; CheckAndInsert later fills it with the identified user.
  if (args.user == "anonymous" || (owner.length() > 0 && owner != s.effective_user)) {
    setError(1);
    return false;
  }
  DBObjectPtr locked;
  if (!DBObjectPtr::Get(locked, lockedObject())) {
    setError(8);
    return false;
  }
  // Cleared so that setErrorIfNone below sets 1 only when the write check left no code of its own.
  s.db_error_code = 0;
  const bool mayWrite =
      locked->isDocument()
          ? locked->checkWriteUnversioned(args.cache, args.readerId, args.user, args.groupsA,
                                          args.groupsB)
          : locked->checkWrite(args.cache, args.readerId, args.user, args.groupsA, args.groupsB);
  if (!mayWrite) {
    s.setErrorIfNone(1);
    return false;
  }
  return true;
}

void DBUserLock::tellLockedObject_(bool locked) {
  DBObjectPtr object;
  // Kept and restored because the cache lookup may write the shared error code, which must still
  // report the outcome of the insert or erase.
  const int32_t code = request().db_error_code;
  if (DBObjectPtr::GetCached(object, lockedObject()))
    object->setUserLock(locked ? objectId() : ObjectID(), locked ? author() : RString());
  request().db_error_code = code;
}

bool DBUserLock::CheckAndInsert() {
  UserLockBase* r = lockRecord();
  if (r->timeCreated().length() == 0) {
    RString now;
    Environ::timeString_now(now);
    expandYear(now);
    r->setTimeCreated(now);
  }
  r->expandYears();
  const RString& user = request().identified_user;
  if (r->author().length() == 0 && user.length() > 0) r->setAuthor(user);
  return DBObject::CheckAndInsert();
}

// ---------------------------------------------------------------------------
// Access

int32_t DBUserLock::level_(DBAccessCache& cache, const RString& user) {
  const ObjectID id = objectId();
  int32_t level;
  // Id 0 is never looked up or stored, so such a lock computes its level every time.
  if (id != 0 && cache.find(id, level)) return level;
  // Only levels 2 and 1 arise, so checkRead passes for every user. For example, a lock authored by
  // "ann" and read as "bob" gives 1.
  level = user == "system" || user == author() ? 2 : 1;
  if (id != 0) cache.store(id, level, 0);
  return level;
}

bool DBUserLock::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                           const RStringSet&, bool) {
  const bool granted = level_(cache, user) > 0;
  setError(granted ? 0 : 1);
  return granted;
}

bool DBUserLock::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                            const RStringSet&, const RStringSet&) {
  if (verbose_flag) std::cerr << "DBUserLock::checkWrite\n" << std::flush;
  if (!writeAllowed_(readerId)) return false;
  const bool granted = level_(cache, user) == 2;
  setError(granted ? 0 : 1);
  return granted;
}

// ---------------------------------------------------------------------------
// Erase and changes

bool DBUserLock::Erase() {
  if (!GetActive()) return false;
  if (!DBObject::Erase()) return false;
  tellLockedObject_(false);
  return true;
}

bool DBUserLock::removeField(const RString& user, const RString& name, const RString& value,
                             char mode) {
  if (user != "system") {
    setError(1);
    return false;
  }
  // Tested after the user check, so a caller other than "system" gets 1 even for this field.
  if (name == "ZR_LockedObject") {
    setError(20);
    return false;
  }
  return DBObject::removeField(user, name, value, mode);
}

bool DBUserLock::addField(const RString& user, const RString& name, const RString& value) {
  if (user != "system") {
    setError(1);
    return false;
  }
  if (name == "ZR_LockedObject") {
    setError(20);
    return false;
  }
  return DBObject::addField(user, name, value);
}
