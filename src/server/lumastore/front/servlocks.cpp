// Edit locks of the database server's readers, and the re-check of a
// reader's groups after its user or one of its groups changed.
//
// An object's lock holder is the id of the reader that locked it
// (DBObject::lockHolder); the write checks of every other reader fail with
// 19 while it is set. The holding reader keeps a reference to the object
// (ServReader::locks_), so that the object and its holder survive the
// object cache's eviction; closing the connection clears them all. Locks
// are not stored: they live as long as the connection.
#include <iostream>

#include "common/utils/verbose.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/front/servchange.h"
#include "server/lumastore/storage/zrsoupinterface.h"

void ServReader::holdLock_(const DBObjectPtr& object) {
  for (const DBObjectPtr& held : locks_)
    if (held == object) return;
  locks_.push_back(object);
}

void ServReader::dropLock_(ObjectID id) {
  for (auto it = locks_.begin(); it != locks_.end(); ++it) {
    if ((*it)->objectId() == id) {
      locks_.erase(it);
      return;
    }
  }
}

void ServReader::releaseLocks_() {
  for (DBObjectPtr& held : locks_)
    if (held->lockHolder() == id_) held->clearLockHolder();
  if (!locks_.empty() && verbose_flag)
    std::cerr << "reader " << id_ << ": " << locks_.size() << " locks released" << std::endl;
  locks_.clear();
}

void ServReader::recheckIdentity_() {
  access_.clear();
  ZRSoupInterface* soup = DBRequestState::current().soup();
  if (soup == nullptr) return;
  RString continuation;
  ObjIdArray ids;
  if (!soup->getObjByQuery(RString("UName=") + effectiveUser_, continuation, ids) ||
      ids.count() == 0)
    return;
  DBUserPtr u;
  if (!DBUserPtr::Get(u, ids[0])) {
    DBRequestState::current().db_error_code = 0;
    return;
  }
  RStringSet first, all;
  static_cast<DBUser*>(u.ptr())->getGroups(first, all);
  groupsA_ = first;
  groupsB_ = all;
  user_ = all.contains(RString("system")) ? RString("system") : effectiveUser_;
  std::cerr << "reader " << id_ << ": groups of " << effectiveUser_.chars() << " checked again"
            << std::endl;
}

namespace {

DBRequestState& state() { return DBRequestState::current(); }

DbOutcome failed(DbReply& reply, int32_t code) {
  reply.error = code;
  return DbOutcome::kFailed;
}

// The version of id the requester works on: the experimental version when
// the row names one that the requester may write, else the committed one;
// id itself when it has no version row (or the row names neither).
ObjectID actualVersion(ServReader& r, ObjectID id) {
  DBVersionManager* versions = state().current_managers.versions;
  DBVersionInfo info;
  if (versions == nullptr || !versions->getVersionInfo(id, info)) return id;
  if (info.experimental != 0) {
    DBDocumentPtr experimental;
    if (DBDocumentPtr::Get(experimental, ObjectID(info.experimental)) &&
        static_cast<DBDocument*>(experimental.ptr())
            ->isWritable(r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups()))
      return ObjectID(info.experimental);
  }
  state().db_error_code = 0;
  return info.committed != 0 ? ObjectID(info.committed) : id;
}

// Locks id for the reader; the reply's text is the object's client text.
DbOutcome lock(ServReader& r, ObjectID id, DbReply& reply) {
  DBObjectPtr o;
  if (id == 0 || !DBObjectPtr::Get(o, id)) {
    const int32_t code = state().db_error_code;
    return failed(reply, code != 0 ? code : 8);
  }
  if (!checkWriteOf(r, *o)) {
    const int32_t code = state().db_error_code;
    return failed(reply, code != 0 ? code : 1);
  }
  o->setLockHolder(r.id());
  r.holdLock_(o);
  o->preparePath();
  reply.text = o->getClientText();
  reply.hasText = true;
  return DbOutcome::kOk;
}

// Unlocks id: 0 when this reader held it or nobody did, 19 when another
// reader holds it (left alone).
int32_t unlock(ServReader& r, ObjectID id) {
  DBObjectPtr o;
  if (id == 0 || !DBObjectPtr::GetCached(o, id)) return 0;
  if (o->lockedByOther(r.id())) return 19;
  o->clearLockHolder();
  r.dropLock_(id);
  return 0;
}

// GETANDLOCK: oid u -> error+record.
DbOutcome onGetAndLock(ServReader& r, const DbRequest& q, DbReply& reply) {
  return lock(r, q.u(0), reply);
}

// ZR_LOCK_VERSION: oid u -> error+record, on the actual version.
DbOutcome onLockVersion(ServReader& r, const DbRequest& q, DbReply& reply) {
  return lock(r, actualVersion(r, q.u(0)), reply);
}

// UNLOCK: oid u -> error.
DbOutcome onUnlock(ServReader& r, const DbRequest& q, DbReply& reply) {
  const int32_t code = unlock(r, q.u(0));
  return code == 0 ? DbOutcome::kOk : failed(reply, code);
}

// ZR_UNLOCK_VERSION: oid u -> error, for the actual version and the oid.
DbOutcome onUnlockVersion(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID id = q.u(0);
  const ObjectID version = actualVersion(r, id);
  int32_t code = version != id ? unlock(r, version) : 0;
  const int32_t own = unlock(r, id);
  if (code == 0) code = own;
  return code == 0 ? DbOutcome::kOk : failed(reply, code);
}

}  // namespace

void registerLockHandlers(DbHandlers& table) {
  table.set(DbCode::GETANDLOCK, onGetAndLock);
  table.set(DbCode::ZR_LOCK_VERSION, onLockVersion);
  table.set(DbCode::UNLOCK, onUnlock);
  table.set(DbCode::ZR_UNLOCK_VERSION, onUnlockVersion);
}
