// The full-text client: connection, requests and replies.
#include "common/fulltext/stub/ftstub.h"

#include "common/Dispatch/dispatcher.h"
#include "common/utils/zrassert.h"

namespace {

// The time open_if_appropriate_ waits for the server's READY after connecting. It is shared by
// every stub and changed by setReadyWait.
long g_readySec = 15;
long g_readyUsec = 0;

}  // namespace

// ---------------------------------------------------------------------------
// FtStubReader

FtStubReader::FtStubReader(rpcstream* stream, FtStub* stub)
    : RpcReader(stream, kSlots), stub_(stub) {
  // Each reply code goes to a static receiver, which casts the reader back to FtStubReader to
  // reach the stub.
  setFunction(kReady, receive_READY);
  setFunction(kDocList, receive_DOCLIST);
  setFunction(kDone, receive_DONE);
  setFunction(kError, receive_ERROR);
  setFunction(kString, receive_STRING);
  setFunction(kObjectId, receive_OBJECTID);
}

int FtStubReader::inputReady(int fd) {
  const int r = RpcReader::inputReady(fd);
  // A negative result from the base reader is traced as end of input and passed on unchanged.
  if (r < 0) zr_tracef("FtStubReader::inputReady(): eof: %d", fd);
  return r;
}

// The timer is started only while a connection waits for READY; its expiry sets kNoReady, which
// ends that wait.
void FtStubReader::timerExpired(long, long) { stub_->onTimer(); }

void FtStubReader::connectionClosed(int) { stub_->connectionLost(); }

void FtStubReader::receive_READY(RpcReader* r, RpcHdr&, rpcstream& s) {
  int32_t version = -1;
  s >> version;
  static_cast<FtStubReader*>(r)->stub_->onReady(version);
}

void FtStubReader::receive_DOCLIST(RpcReader* r, RpcHdr&, rpcstream& s) {
  static_cast<FtStubReader*>(r)->stub_->onDocList(s);
}

void FtStubReader::receive_DONE(RpcReader* r, RpcHdr&, rpcstream&) {
  static_cast<FtStubReader*>(r)->stub_->onDone();
}

void FtStubReader::receive_ERROR(RpcReader* r, RpcHdr&, rpcstream& s) {
  int32_t code = FtStub::kConnection;
  s >> code;
  static_cast<FtStubReader*>(r)->stub_->onError(code);
}

void FtStubReader::receive_STRING(RpcReader* r, RpcHdr&, rpcstream& s) {
  RString text;
  // The string takes all the bytes left in the reply.
  s.getString(text, s.remaining());
  static_cast<FtStubReader*>(r)->stub_->onString(text);
}

void FtStubReader::receive_OBJECTID(RpcReader* r, RpcHdr&, rpcstream& s) {
  int32_t id = 0;
  s >> id;
  static_cast<FtStubReader*>(r)->stub_->onObjectId(id);
}

// ---------------------------------------------------------------------------
// FtStub

FtStub::FtStub(const RString& host, int32_t port, bool openNow, bool binary)
    : host_(host),
      port_(port),
      binary_(binary),
      reader_(nullptr),
      writer_(nullptr),
      running_(false),
      connected_(false),
      error_(kOk),
      ready_(false),
      serverVersion_(-1),
      done_(false),
      result_(1.0f),
      queryOut_(nullptr),
      objectId_(0) {
  // A failed connection here leaves error_ at kConnection; the next request tries to connect
  // again.
  if (openNow) open_if_appropriate_();
}

FtStub::~FtStub() { close_(); }

void FtStub::setReadyWait(long sec, long usec) {
  g_readySec = sec;
  g_readyUsec = usec;
}

void FtStub::close_() {
  delete reader_;
  reader_ = nullptr;
  delete writer_;
  writer_ = nullptr;
}

bool FtStub::open_if_appropriate_() {
  // An existing connection is reused unless its stream has failed or the last error was
  // kConnection.
  if (connected_ && writer_ != nullptr && writer_->stream()->good() && error_ != kConnection)
    return true;
  zr_trace("FtStub::open_if_appropriate_(): (re)opening connection");
  close_();
  error_ = kOk;
  writer_ = new FtStubWriter(host_.chars(), port_, binary_);
  if (!writer_->stream()->good()) {
    zr_trace("FtStub::open_if_appropriate_(): connection refused");
    error_ = kConnection;
    close_();
    return false;
  }
  reader_ = new FtStubReader(writer_->stream(), this);
  ready_ = false;
  Dispatcher* loop = Dispatcher::instance();
  // The loop runs until onReady sets ready_, or until onError, connectionLost or the timer sets an
  // error.
  loop->startTimer(g_readySec, g_readyUsec, reader_);
  while (!ready_ && error_ == kOk) loop->dispatch();
  // With kNoReady the timer has already fired; in every other case it is still pending and is
  // stopped here.
  if (error_ != kNoReady) loop->stopTimer(reader_);
  if (error_ != kOk) {
    // The descriptor is read while the writer still exists, so it can be removed from the
    // dispatcher after both objects are deleted.
    const int fd = writer_->stream()->rdbuf()->fd();
    delete reader_;
    reader_ = nullptr;
    delete writer_;
    writer_ = nullptr;
    if (fd >= 0) loop->unlink(fd);
    return false;
  }
  // The connection is kept even when the version check below fails with kVersion.
  connected_ = true;
  if (serverVersion_ != kVersionOwn) {
    error_ = kVersion;
    return false;
  }
  return true;
}

void FtStub::run_() {
  if (error_ == kConnection) {
    zr_trace("FtStub::run(): no conn.");
    return;
  }
  running_ = true;
  // Clears the error before waiting, so that after the wait error_ reflects only this reply.
  error_ = kOk;
  Dispatcher* loop = Dispatcher::instance();
  while (running_) loop->dispatch();
}

bool FtStub::begin_(int32_t code) {
  if (!open_if_appropriate_()) return false;
  *writer_->stream() << RpcHdr(0, code);
  return true;
}

bool FtStub::finish_(bool wait) {
  writer_->stream()->flush();
  if (!writer_->stream()->good()) {
    error_ = kConnection;
    return false;
  }
  // With wait, run_ dispatches until one reply clears running_.
  if (wait) run_();
  return true;
}

bool FtStub::takeDone_() {
  const bool d = done_;
  // Resets the flag for the next request; the result is true only when DONE arrived and no error
  // came with it.
  done_ = false;
  return error_ == kOk && d;
}

bool FtStub::ready() {
  // Never connects by itself: it needs a connection that is already open.
  if (!connected_) return false;
  if (!begin_(kReqReady) || !finish_(true)) return false;
  return ready_;
}

bool FtStub::setVerbose(bool on) {
  if (!begin_(kReqSetVerbose)) return false;
  *writer_->stream() << static_cast<int32_t>(on ? 1 : 0);
  // No reply is awaited.
  return finish_(false);
}

bool FtStub::getStat(RString& out) {
  if (!begin_(kReqGetStat) || !finish_(true)) return false;
  if (error_ != kOk) return false;
  // The STRING reply is handed over, and text_ is emptied for the next request.
  out = text_;
  text_ = RString();
  return true;
}

bool FtStub::flush() {
  done_ = false;
  if (!begin_(kReqFlush) || !finish_(true)) return false;
  return takeDone_();
}

bool FtStub::protVersion(int32_t& out) {
  if (!begin_(kReqProtVersion) || !finish_(true)) return false;
  if (error_ != kOk) return false;
  // The server's answer arrives as an OBJECTID reply.
  out = objectId_;
  objectId_ = 0;
  return true;
}

bool FtStub::sendRecord_(int32_t code, const RString& record) {
  done_ = false;
  if (!begin_(code)) return false;
  const int32_t n = static_cast<int32_t>(record.length());
  rpcstream* s = writer_->stream();
  *s << n;
  if (n > 0) s->write(record.chars(), n);
  if (!finish_(true)) return false;
  return takeDone_();
}

bool FtStub::insertNoText(const RString& record) { return sendRecord_(kReqInsertNoText, record); }
bool FtStub::removeNoText(const RString& record) { return sendRecord_(kReqRemoveNoText, record); }
bool FtStub::exchangeNoText(const RString& record) {
  return sendRecord_(kReqExchangeNoText, record);
}

bool FtStub::queryCompound(const RString& query, FtDocList& out, const RString& language) {
  // The DOCLIST is read straight into out (no copy of a long list).
  out.clear();
  out.setWeight(1.0f);
  result_.clear();
  if (!begin_(kReqQueryCompound)) return false;
  *writer_->stream() << language.chars() << query.chars();
  // Set only for the wait, so that onDocList reads into out; a DOCLIST arriving outside this call
  // goes to result_.
  queryOut_ = &out;
  const bool sent = finish_(true);
  queryOut_ = nullptr;
  if (!sent) return false;
  if (error_ != kOk) {
    zr_tracef("FtStub::queryCompound():error: %d", static_cast<int>(error_));
    // Drops any documents that were read before the error.
    out.clear();
    return false;
  }
  zr_tracef("FtStub::queryCompound():count: %d", static_cast<int>(out.count()));
  return true;
}

void FtStub::connectionLost() {
  error_ = kConnection;
  // Every receiver clears running_, so run_ returns after a single reply.
  running_ = false;
}

void FtStub::onReady(int32_t version) {
  serverVersion_ = version;
  if (!ready_) ready_ = true;
  running_ = false;
}

void FtStub::onDocList(rpcstream& s) {
  // The list's weight is reset to 1.0 after reading, whichever list received it.
  FtDocList& list = queryOut_ != nullptr ? *queryOut_ : result_;
  s >> list;
  list.setWeight(1.0f);
  running_ = false;
}

void FtStub::onDone() {
  done_ = true;
  running_ = false;
}

void FtStub::onError(int32_t code) {
  error_ = code;
  running_ = false;
}

void FtStub::onString(const RString& text) {
  text_ = text;
  running_ = false;
}

void FtStub::onObjectId(int32_t id) {
  objectId_ = id;
  running_ = false;
}

// running_ is not cleared here: the timer only ends the READY wait, whose loop checks error_.
void FtStub::onTimer() { error_ = kNoReady; }
