// DBUserLock: a user lock (record class "UserLock"): a lasting claim of one
// user (the lock's Author) on one other object (ZR_LockedObject). While it
// exists, the write check of the locked object fails with 43 for every
// other effective user, "system" included (DBObject::isUserLocked).
//
// Rules: at most one lock per object (9). A user other than "system" may
// lock only in its own name (Author empty or equal to the effective user)
// an object that exists and that it may write (its checkWrite; for a
// document checkWriteUnversioned, so that committed versions can be
// locked); "anonymous" locks nothing. "system" may lock anything, even an
// id that names no object. Everyone reads a lock (level 1); its owner and
// "system" pass its write check (level 2) and so may erase it; only
// "system" changes its attributes, and ZR_LockedObject never (20).
//
// CheckAndInsert fills an empty TimeCreated with the current time
// ("%04d/%02d/%02d %02d:%02d:%02d", GMT) and an empty Author with the
// request's user name. Making or erasing a lock sets the lock state of the
// locked object when that object is cached (DBObject::setUserLock), so that
// its write checks agree with the lock before and after the commit (the
// soup's queries see the lock only after it); an abort makes the object
// load its state again.
//
// Failures set the request's database error code (dbrequeststate.h).
#ifndef ZR_SERVER_LUMASTORE_DBUSERLOCK_H
#define ZR_SERVER_LUMASTORE_DBUSERLOCK_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/userlockbase.h"

class DBUserLock : public DBObject {
 public:
  // A stored lock (the record factory): active, nothing checked.
  explicit DBUserLock(Base* record) : DBObject(record) {}
  // A new lock (DBObjectPtr::CreateNew): checks as above with the request's
  // access cache, reader id, user and group lists, and inserts; active
  // exactly when inserted.
  DBUserLock(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBUserLock() override {}

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isUserLock() const override { return true; }
  bool Erase() override;
  bool CheckAndInsert() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  const RString& author() const { return lockRecord()->author(); }
  const RString& timeCreated() const { return lockRecord()->timeCreated(); }
  ObjectID lockedObject() const { return lockRecord()->lockedObject(); }

 private:
  UserLockBase* lockRecord() const { return static_cast<UserLockBase*>(record()); }
  int32_t level_(DBAccessCache& cache, const RString& user);
  // The checks of a lock requested by a user other than "system".
  bool userMayLock_(const DBObjectPtr::CreateArgs& args);
  // Tells the locked object, when cached, its lock state.
  void tellLockedObject_(bool locked);
};

#endif
