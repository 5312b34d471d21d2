// The lock executors: get-and-lock (29) and lock-version (83) with their
// unlocks (30, 84), and the user locks (47, 48).
//
// A lock of an own object goes through the session's lock operations, which
// keep the session's lock list in step; a lock of another server's object
// goes through that server's session. A failed lock is never answered 0:
// when the failing party left no error of its own (say, the record fix-up
// failed and the lock was released again) the answer is 8. The unlocks
// answer clients of protocol 740 only (older stubs do not wait for them),
// with 0 whatever the unlock's outcome, or 38/36 when the id could not be
// mapped or the request was broken off: a 740 stub waits for its reply.
#include <cstdio>

#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// The client protocol from which unlocks are answered.
const int32_t kUnlockReplyVersion = 740;

// A failure's code: the failing party's error, 8 when it reported none.
int32_t failureCode(int32_t error) { return error != 0 ? error : 8; }

// The lock of one object for the lock executors: 0 with the record in the
// client's form, or the error code (no record).
int32_t lockOne(KVSReader& r, const GlobalOid& g, bool version, RString& record) {
  if (isOwnServer(g.server)) {
    const ObjectID id(g.id);
    const bool ok = version ? r.lockVersion(id, record) : r.GetAndLock(id, record);
    if (!ok) return failureCode(r.dbStub()->error());
    if (r.oidMap().isDefaultServer()) {
      r.clientRecordDefault(GlobalOid(0, g.id), record);
    } else {
      GlobalOid identity(0, g.id);
      GlobalOid remote;
      if (remoteIdOf(record, remote)) identity = remote;
      r.clientRecord(identity, record);
    }
    return 0;
  }
  RemoteServerStub* stub = r.getRemoteStub(g.server);
  if (!stub) return 34;
  // Version locks come without the "Serv=" line.
  const bool ok = version ? stub->lockVersion(ObjectID(g.id), record)
                          : stub->GetAndLock(ObjectID(g.id), record);
  if (!ok) return failureCode(stub->error());
  r.mapDestToLocal(g.server, record);
  GlobalOid identity = g;
  GlobalOid remote;
  if (remoteIdOf(record, remote)) identity = remote;
  r.clientRecord(identity, record);
  return 0;
}

void lockExecutor(KVSReader& r, KvsRequest* q, bool version) {
  if (verbose_flag)
    std::fprintf(stderr, "%s\n",
                 version ? "KVSReader::r_LockVersion()" : "KVSReader::r_GetAndLock()");
  logEvent(version ? "TLKV" : "TGAL");
  RString record;
  int32_t err = !q->idsKnown ? 38 : r.breakFlag() ? 36 : 0;
  if (err == 0) err = lockOne(r, q->object, version, record);
  if (err != 0) record = RString();
  if (version)
    r.writer()->sendLockVersion(q->clientRequestNumber, err, record);
  else
    r.writer()->sendGetAndLock(q->clientRequestNumber, err, record);
}

void unlockExecutor(KVSReader& r, KvsRequest* q, bool version) {
  if (verbose_flag)
    std::fprintf(stderr, "%s\n",
                 version ? "KVSReader::r_UnlockVersion()" : "KVSReader::r_Unlock()");
  logEvent(version ? "TULV" : "TUNL");
  const int32_t err = !q->idsKnown ? 38 : r.breakFlag() ? 36 : 0;
  if (err == 0) {
    const GlobalOid g = q->object;
    if (isOwnServer(g.server)) {
      if (version)
        r.unlockVersion(ObjectID(g.id));
      else
        r.unlock(ObjectID(g.id));
    } else if (RemoteServerStub* stub = r.getRemoteStub(g.server)) {
      if (version)
        stub->unlockVersion(ObjectID(g.id));
      else
        stub->Unlock(ObjectID(g.id));
    }
  }
  if (r.writer()->version() >= kUnlockReplyVersion)
    r.writer()->sendHdrErr(q->clientRequestNumber, version ? 84 : 30, err);
}

void userLockExecutor(KVSReader& r, KvsRequest* q, bool release) {
  const char* name = release ? "KVSReader::r_ReleaseUserLock()" : "KVSReader::r_SetUserLock()";
  if (verbose_flag) std::fprintf(stderr, "  [KVSERVER] %s\n", name);
  logEvent(release ? "TRUL" : "TSUL");
  int32_t err = !q->idsKnown ? 38 : r.breakFlag() ? 36 : 0;
  if (err == 0 && !isOwnServer(q->object.server)) err = 37;  // user locks are for own objects only
  if (err == 0) {
    DBStub* db = r.dbStub();
    const ObjectID id(q->object.id);
    const bool ok = release ? db->releaseUserLock(id) : db->setUserLock(id);
    if (!ok) err = failureCode(db->error());
  }
  r.writer()->sendHdrErr(q->clientRequestNumber, release ? 48 : 47, err);
}

}  // namespace

void KVSReader::r_GetAndLock(KvsRequest* q) { lockExecutor(*this, q, false); }
void KVSReader::r_LockVersion(KvsRequest* q) { lockExecutor(*this, q, true); }
void KVSReader::r_Unlock(KvsRequest* q) { unlockExecutor(*this, q, false); }
void KVSReader::r_UnlockVersion(KvsRequest* q) { unlockExecutor(*this, q, true); }
void KVSReader::r_SetUserLock(KvsRequest* q) { userLockExecutor(*this, q, false); }
void KVSReader::r_ReleaseUserLock(KvsRequest* q) { userLockExecutor(*this, q, true); }
