// Session reader: construction, run loop, status and the executors that act
// at once.
#include "server/kvserver/kvsreader.h"

#include <unistd.h>

#include <cstdio>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/serversettings.h"

namespace {

const char kPath[] = "src/server/kvserver/kvsreader";
int32_t gIdleSeconds = KVSReader::kIdleSeconds;

RString serialText() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", ServerSettings::instance().connectionSerial);
  return RString(buf);
}

RString hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return RString(buf);
}

}  // namespace

KvsRequest::KvsRequest(uint32_t ref, int32_t requestCode)
    : clientRequestNumber(ref),
      code(requestCode),
      bytes(0),
      executor(nullptr),
      broken(false),
      number1(0),
      number2(0),
      number3(0),
      port(0),
      refNo(0),
      flag(false),
      idsKnown(false),
      rangeType(0),
      rangeBegin(0),
      rangeEnd(-1),
      selection(0) {}

KvsRequest::~KvsRequest() {}

void KVSReader::setIdleTimeout(int32_t seconds) { gIdleSeconds = seconds; }
int32_t KVSReader::idleTimeout() { return gIdleSeconds; }

KVSReader::KVSReader(rpcstream* stream, Writer* writer, KVDBStub* dbStub, FtStub* ftStub,
                     DcStub* dcStub, int32_t remoteServerLimit, const RString& clientAddress,
                     ZRXConfigurationFileManager* manager)
    : RpcReader(),
      identifyFlag(0),
      systemUser(false),
      anonymous(false),
      writer_(writer),
      dbStub_(dbStub),
      ftStub_(ftStub),
      dcStub_(dcStub),
      running_(false),
      ended_(false),
      queue_(nullptr),
      queueLimit_(ServerSettings::instance().maxQueuedRequests),
      queueLimitLogged_(false),
      queuedBytes_(0),
      queueByteLimit_(ServerSettings::instance().maxQueuedBytes),
      queueByteLimitLogged_(false),
      breakFlag_(false),
      idleSec_(gIdleSeconds),
      idleUsec_(0),
      busy_(false),
      dbFailedAtStart_(false),
      access_(nullptr),
      store_(nullptr),
      remoteServerLimit_(remoteServerLimit),
      oidMap_(nullptr),
      clientAddress_(clientAddress) {
  ZR_ASSERT(writer != nullptr, "KVSReader::KVSReader(): no writer", kPath);
  ZR_ASSERT(dbStub != nullptr, "KVSReader::KVSReader(): no dbstub", kPath);
  ZR_ASSERT(ftStub != nullptr, "KVSReader::KVSReader(): no ftstub", kPath);
  ZR_ASSERT(dcStub != nullptr, "KVSReader::KVSReader(): no dcstub", kPath);
  if (queueLimit_ < 1) queueLimit_ = 1;
  if (queueByteLimit_ < 1) queueByteLimit_ = 1;
  setup_(stream, false, kMessageSlots);
  queue_ = new IntrusiveList;
  oidMap_ = new OidMap;
  dbStub_->setReader(this);
  fillTable_();
  dbFailedAtStart_ = dbStub_->error() != 0;
  // A greeting pushed while the connection was being set up is taken in
  // before the first request.
  if (!dbFailedAtStart_) dbStub_->messageReceived();
  access_ = new ZRXConfigurationAccess(manager);
  installStore_();
  if (verbose_flag) {
    std::fprintf(stderr, "KVSReader::KVSReader()\n");
    std::fprintf(stderr, "KVSReader:nonblocking: %d\n", stream->rdbuf()->isNonblocking() ? 1 : 0);
  }
}

KVSReader::~KVSReader() {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::~KVSReader()\n");
  clearQueue_();
  delete queue_;
  delete oidMap_;
  delete store_;
  delete access_;
  dcStub_ = nullptr;
  ftStub_ = nullptr;
  dbStub_ = nullptr;
  writer_ = nullptr;
}

void KVSReader::connectionClosed(int) { running_ = false; }

bool KVSReader::queueFull_() const {
  return queue_->count() >= queueLimit_ || queuedBytes_ >= queueByteLimit_;
}

void KVSReader::clearQueue_() {
  queue_->clear();
  queuedBytes_ = 0;
}

int KVSReader::inputReady(int fd) {
  const int rc = RpcReader::inputReady(fd);
  if (rc >= 0 && queueFull_()) {
    pauseInput();
    if (queue_->count() >= queueLimit_ && !queueLimitLogged_) {
      queueLimitLogged_ = true;
      logLimit("request queue full", "MAX_QUEUED_REQUESTS", clientAddress_);
    }
    if (queuedBytes_ >= queueByteLimit_ && !queueByteLimitLogged_) {
      queueByteLimitLogged_ = true;
      logLimit("request queue full", "MAX_QUEUED_BYTES", clientAddress_);
    }
  }
  return rc;
}

RString KVSReader::statusText() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "RUNNING %d\nTIMEOUT %d\nREQUEST %d\n", running_ ? 1 : 0,
                static_cast<int32_t>(idleSec_), busy_ ? 1 : 0);
  return RString(buf);
}

void KVSReader::enqueue(KvsRequest* request) {
  queue_->append(request);
  queuedBytes_ += request->bytes;
}

bool KVSReader::mapId(uint32_t localId, GlobalOid& g) {
  if (oidMap_->toGlobal(localId, g)) return true;
  g = GlobalOid();
  return false;
}

namespace {

// A NORESTART file in the working directory forbids connecting again.
bool noRestart() {
  FILE* f = std::fopen("NORESTART", "r");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

}  // namespace

void KVSReader::reconnect_() {
  RString serial = serialText();
  doLogString(serial + " vaultkeep CONNECTION CLOSED\n");
  if (noRestart()) logAndExit(serial + " NORESTART", 6);
  ServerSettings& settings = ServerSettings::instance();
  KVDBStubPtr fresh = new KVDBStub(settings.dbHost.chars(), settings.dbPort, this, true);
  dbStub_ = fresh;
  if (dbStub_->error() != 0) {
    if (writer_->version() > 707) writer_->sendReorganizationNotice();
    logAndExit(serial + " CONNECTION TIMED OUT", 6);
  }
  reidentify_();
}

void KVSReader::reidentify_() {
  dbStub_->Identify(identifyFlag, userName, password, clientInfo, hostText);
  // A restarted database may refuse what it granted before (a new trusted
  // value): the session cannot go on as its user, so it ends as when the
  // database cannot be reached, and its client identifies afresh.
  if (!identified || dbStub_->error() == DBStub::kConnection ||
      kvsexec::identityTextOf(dbStub_->identifyAnswer()) != "anonymous")
    return;
  if (writer_->version() > 707) writer_->sendReorganizationNotice();
  logAndExit(serialText() + " IDENTIFICATION REFUSED", 6);
}

bool KVSReader::reopenDatabase() {
  doLogString(serialText() + " vaultkeep CONNECTION RESET\n");
  if (noRestart()) return false;
  ServerSettings& settings = ServerSettings::instance();
  if (!dbStub_->reconnect(settings.dbHost.chars(), settings.dbPort)) return false;
  reidentify_();
  return dbStub_->error() != DBStub::kConnection;
}

void KVSReader::reportMaxima_() {
  int32_t values[3];
  requestWatch_.lap(values[0], values[1], values[2]);
  const int32_t maxima[3] = {requestWatch_.maxElapsed(), requestWatch_.maxUser(),
                             requestWatch_.maxSystem()};
  static const char* const kTags[3] = {"MAXE ", "MAXU ", "MAXS "};
  int32_t ticks = CpuStopwatch::clockTicks();
  for (int i = 0; i < 3; ++i) {
    if (values[i] == 0 || values[i] != maxima[i] || ticks <= 0) continue;
    // One write per line ("%g" is the stream's default form of a double).
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s%s %g", kTags[i], serialText().chars(),
                                static_cast<double>(values[i]) / ticks);
    doLogString(line, n);
  }
}

void KVSReader::run() {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::run\n");
  CpuStopwatch::initClockTicks();
  if (ended_) return;
  running_ = true;
  idleSec_ = gIdleSeconds;
  idleUsec_ = 0;
  while (running_ && !ended_) {
    // Whether the round below waits in select over the database's
    // descriptor too: with no bytes left in the client's or the database's
    // stream no descriptor is marked ready, so it does, and an end of the
    // database's connection that came before it is seen there (state 7).
    bool watched = false;
    // Requests queued before run() are served first: with a full queue the
    // input is paused, so a round would wait for nothing.
    if (queue_->empty()) {
      rpcstream* db = dbFailedAtStart_ ? nullptr : dbStub_->stream();
      watched = stream()->rdbuf()->buffered() == 0 && db != nullptr && db->rdbuf()->buffered() == 0;
      bool served = Dispatcher::instance()->dispatch_timeout(idleSec_, idleUsec_);
      endReapedJobs();
      // Only a round that used up the idle time ends the session; a round
      // cut short by a timer or a signal (a forked job's SIGCHLD) goes on.
      if (!served && idleSec_ <= 0 && idleUsec_ <= 0) return;
    }
    while (KvsRequest* request = static_cast<KvsRequest*>(queue_->removeFirst())) {
      queuedBytes_ -= request->bytes;
      if (inputPaused() && !queueFull_()) resumeInput();
      // Also an end not yet seen by the loop: lumastore closes a reader idle
      // long when it runs out of descriptors, and the request would then go
      // on a closed connection. A request decoded in a watched round needs
      // no look at the socket (a system call per request).
      if (!dbFailedAtStart_ &&
          (watched ? dbStub_->error() == DBStub::kConnection : dbStub_->closedByPeer()))
        reconnect_();
      watched = false;
      if (!dbFailedAtStart_) dbStub_->startWork();
      busy_ = true;
      requestWatch_.sample();
      idleSec_ = gIdleSeconds;
      idleUsec_ = 0;
      breakFlag_ = request->broken;
      request->executor(*this, request);
      delete request;
      evictLostRemoteServers();
      reportMaxima_();
      busy_ = false;
      endReapedJobs();
    }
  }
}

void KVSReader::r_Ready(uint32_t readyWord) {
  int32_t clientVersion = static_cast<int32_t>(readyWord & 0x3fffu);
  bool couldSwitch = oidMap_->isDefaultServer();
  bool distributed = false;
  if (couldSwitch) {
    if (readyWord & 0x80000000u) {
      oidMap_->setDistributed();
      distributed = true;
    }
    writer_->setCompression((readyWord & kCompressionBit) != 0);
  }
  writer_->lowerVersion(clientVersion);
  writer_->setMessages(true);
  RString detail = distributed ? " DST " : " ABS ";
  if (couldSwitch) detail += writer_->compression() ? "CPR " : "UCR ";
  detail += hex8(static_cast<uint32_t>(clientVersion)) + " " +
            hex8(static_cast<uint32_t>(writer_->version()));
  logEvent_detail("TRDY", detail);
  if (dbFailedAtStart_) {
    // The database could not be reached when the session started: the
    // session ends here (exit 6), from version 708 on after the notice.
    if (writer_->version() >= 708) writer_->sendReorganization();
    logAndExit("REORGANISATION IN PROGRESS", 6);
  }
  if (dbStub_->greeting().length() > 0) {
    writer_->sendMessage(dbStub_->greeting());
    dbStub_->clearGreeting();
  } else {
    writer_->sendMessage_empty();
  }
  if (verbose_flag) std::fprintf(stderr, "Version: %d\n", static_cast<int>(writer_->version()));
  if (writer_->version() <= 4) {
    // Too old a client: the session ends normally after the answer.
    running_ = false;
    ended_ = true;
    clearQueue_();
    stream()->setstate(std::ios::badbit);
  }
}

void KVSReader::r_SetVerbose(int32_t level) {
  logEvent("TVBS");
  // The session's own trace level: 0 switches tracing off.
  verbose_flag = level;
}

void KVSReader::r_Break() {
  logEvent("TBRK");
  for (IntrusiveListNode* n = queue_->first(); n; n = queue_->next(n))
    static_cast<KvsRequest*>(n)->broken = true;
  breakFlag_ = true;
}

const char* kvsTagOf(int32_t code, int32_t version) {
#define KVS_TAG_CASE(c, NAME, executor, tag, layout) \
  case c:                                            \
    return tag;
  if (version <= kVersionOldDeletes) {
    switch (code) { KVS_OLD_MESSAGES(KVS_TAG_CASE) }
  }
  switch (code) {
    KVS_QUEUED_MESSAGES(KVS_TAG_CASE)
    case 13:
      return "TVBS";
    case 25:
      return "TRDY";
    case 42:
      return "TBRK";
    default:
      return "";
  }
#undef KVS_TAG_CASE
}

// The queue's entry points; the executors themselves live in their own
// units.
#define KVS_CALLER(code, NAME, executor, tag, layout)                       \
  void KVSReader::call_##executor(KVSReader& reader, KvsRequest* request) { \
    reader.executor(request);                                               \
  }
KVS_QUEUED_MESSAGES(KVS_CALLER)
KVS_OLD_MESSAGES(KVS_CALLER)
#undef KVS_CALLER
