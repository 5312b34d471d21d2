// Content update of a document (code 38) or of a version (code 73): the
// document is locked, the document cache server fetches the new content
// from the client's port into its store (retried while the cache is
// frozen), "Path" and "ZR_Checksum" are pointed at it, the full-text index
// follows, the old content leaves the cache and the lock is released unless
// the client holds it itself.
#include <cstdio>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/zrtimer.h"
#include "common/doccache/common/remote.h"
#include "common/kestova/recordtext.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"

namespace {

int32_t g_freezeRetryMs = 10000;

// Ends a wait when its pause has run out.
class PauseEnd : public ZRTimerHandler {
 public:
  void timerExpired(ZRTimer*, const TimeVal&) override { over = true; }
  bool over = false;
};

bool tracing() {
  const KvConfiguration* c = KvConfiguration::instance();
  return verbose_flag != 0 || (c != nullptr && c->debug());
}

}  // namespace

void KVSReader::setFreezeRetryMilliseconds(int32_t ms) { g_freezeRetryMs = ms < 0 ? 0 : ms; }
int32_t KVSReader::freezeRetryMilliseconds() { return g_freezeRetryMs; }

void KVSReader::waitFreezeRetry_() {
  PauseEnd end;
  ZRTimerPtr timer =
      new ZRTimer(TimeVal(g_freezeRetryMs / 1000, (g_freezeRetryMs % 1000) * 1000L), &end);
  timer->start();
  // Client requests are decoded meanwhile; a break ends the pause at once.
  while (!end.over && !breakFlag()) Dispatcher::instance()->dispatch();
  if (timer->running()) timer->stop();
}

DcError KVSReader::storeWhileFrozen_(const std::function<DcError()>& store, bool& broken) {
  broken = false;
  DcError e = store();
  while (e == DcErrorBase::kFreezeLock) {
    waitFreezeRetry_();
    if (breakFlag()) {
      broken = true;
      break;
    }
    e = store();
  }
  return e;
}

void KVSReader::r_PutDocument(KvsRequest* q) { putContent_(q, false); }
void KVSReader::r_PutVersion(KvsRequest* q) { putContent_(q, true); }

void KVSReader::putContent_(KvsRequest* q, bool version) {
  const char* who = version ? "KVSReader::r_PutVersion()" : "KVSReader::r_PutDocument()";
  const int32_t code = version ? 73 : 38;
  const bool trace = tracing();
  if (verbose_flag) std::fprintf(stderr, "%s\n", who);
  logEvent(version ? "TPVN" : "TUDO");
  auto answer = [&](int32_t err) { writer()->sendHdrErr(q->clientRequestNumber, code, err); };
  if (!q->idsKnown) return answer(38);
  if (breakFlag()) return answer(36);
  if (q->text1.length() == 0) return answer(5);
  if (kvsexec::kindOf(q->object) != kvsexec::kOwn) return answer(1);

  const ObjectID id(q->object.id);
  DBStub* db = dbStub();
  RString record;
  if (!(version ? lockVersionForUpdate(id, record) : GetAndLockForUpdate(id, record)))
    return answer(1);
  auto release = [&] {
    if (version)
      unlockVersionIfNotHeld(id);
    else
      unlockIfNotHeld(id);
  };

  RString type;
  if (!valueOf(record, RString("DocumentType="), type) || type == "Remote" ||
      type == "collection" || type == "CGI") {
    release();
    return answer(25);
  }
  RString oldPath, oldChecksum;
  const bool hadPath = valueOf(record, RString("Path="), oldPath);
  const bool hadChecksum = valueOf(record, RString("ZR_Checksum="), oldChecksum);
  RString change;
  if (hadPath) change += RString("rem Path=") + oldPath + "\n";
  if (hadChecksum) change += RString("rem ZR_Checksum=") + oldChecksum + "\n";

  DcStub* dc = dcStub();
  LRN lrn(0, -1);
  RString checksum;
  bool broken = false;
  const DcError e = storeWhileFrozen_(
      [&] { return dc->receive_host(q->text1, q->port, dc_document_type(type), lrn, checksum); },
      broken);
  if (broken) {
    zr_tracef_or(trace, "%s: Error:\tUSR_BREAK", who);
    release();
    return answer(36);
  }
  if (e.failed()) {
    release();
    return answer(e.value());
  }

  change += RString("add Path=") + lrn.toString();
  if (checksum.length() > 0) change += RString("\nadd ZR_Checksum=") + checksum;
  if (!(version ? db->changeVersion(id, change) : db->ChangeObject(id, change))) {
    // A refused change never answers 0, whatever the stub's state says.
    const int32_t err = db->error() != 0 ? db->error() : 8;
    dc->remove(lrn);
    release();
    return answer(err);
  }

  int32_t err = 0;
  RString changed;
  if (!db->GetObject(id, changed)) {
    err = db->error() != 0 ? db->error() : 8;
    zr_tracef_or(trace, "%s: could not get changed object (ID %s)", who, id.toString().chars());
  } else if (hadPath && LRN(oldPath).number != 0) {
    zr_tracef_or(trace, "%s: there was a valid old path. exchanging ft.", who);
    if (!ftStub()->exchangeNoText(changed))
      zr_tracef_or(trace, "%s: exchanging in ft failed (error %d)", who,
                   static_cast<int>(ftStub()->error()));
  } else {
    zr_tracef_or(trace, "%s: no old path (was empty or a dummy); inserting into ft", who);
    if (!ftStub()->insertNoText(changed))
      zr_tracef_or(trace, "%s: inserting into ft failed (error %d)", who,
                   static_cast<int>(ftStub()->error()));
  }
  if (hadPath) dc->remove_text(oldPath);
  release();
  answer(err);
}
