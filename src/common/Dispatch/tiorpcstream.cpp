#include "common/Dispatch/tiorpcstream.h"

#include "common/Dispatch/tiofactories.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

const char kBufPath[] = "src/common/Dispatch/tiorpcbuf";
const char kReaderPath[] = "src/common/Dispatch/tiorpcreader";
const char kWriterPath[] = "src/common/Dispatch/tiorpcwriter";

}  // namespace

// ---------------------------------------------------------------------------
// TIOrpcbuf

TIOrpcbuf::TIOrpcbuf(iostreamb* stream) : rpcbuf(stream) {}

TIOrpcbuf::~TIOrpcbuf() { close(); }

TIOrpcbuf* TIOrpcbuf::attach(const TransparentIOPtr& io) {
  ZR_ASSERT(!io_.ok(), "TIOrpcbuf::attach(): already using an IO", kBufPath);
  ZR_ASSERT(io.ok(), "TIOrpcbuf::attach(): nil IO", kBufPath);
  io_ = io;
  openWithoutFd_();
  return this;
}

TIOrpcbuf* TIOrpcbuf::close() {
  if (!io_.ok()) return nullptr;
  rpcbuf::close();  // sends pending output through writeOut
  io_ = nullptr;
  return this;
}

bool TIOrpcbuf::writeOut(int n, bool fromSync, int& written) {
  written = 0;
  if (!io_.ok()) return false;
  TransparentIOUser* reader = io_->reader();
  TransparentIOUser* writer = io_->writer();
  io_->registerInput(nullptr);
  io_->registerOutput(nullptr);
  int r = io_->write(pbase(), n);
  if (reader != nullptr) io_->registerInput(reader);
  if (writer != nullptr) io_->registerOutput(writer);
  if (r != n) {
    zr_tracef("%s(): could not write (%d)", fromSync ? "TIOrpcbuf::sync" : "TIOrpcbuf::overflow",
              r);
    // A partial write leaves the connection unusable; nothing counts as sent.
    return false;
  }
  written = r;
  return true;
}

int TIOrpcbuf::readIn(char* p, int n) {
  if (!io_.ok()) return 0;
  int m;
  if (io_->reader() != nullptr) {
    m = io_->read(p, n);
  } else {
    // With nobody registered the read blocks until data arrives.
    TransparentIOUser* writer = io_->writer();
    if (writer != nullptr) io_->registerOutput(nullptr);
    m = io_->read(p, n);
    if (writer != nullptr) io_->registerOutput(writer);
  }
  if (m == 0) zr_trace("TIOrpcbuf::underflow(): read(): encountered eof");
  if (m < 0) zr_trace("TIOrpcbuf::underflow(): read(): encountered an error");
  return m;
}

// ---------------------------------------------------------------------------
// TIOrpcstream

TIOrpcstream::TIOrpcstream() : iostreamb(), buf_(this), incomplete_(true) { init(&buf_); }

TIOrpcstream::~TIOrpcstream() {}

bool TIOrpcstream::verify(bool ok) {
  if (ok)
    clear();
  else
    setstate(failbit);
  return ok;
}

bool TIOrpcstream::attach(const TransparentIOPtr& io) { return verify(buf_.attach(io) != nullptr); }

bool TIOrpcstream::close() { return verify(buf_.close() != nullptr); }

TIOrpcstream& TIOrpcstream::operator<<(const RpcHdr& h) {
  if ((rdstate() & (failbit | badbit)) != 0 || !buf_.put_header(h)) setstate(failbit);
  return *this;
}

TIOrpcstream& TIOrpcstream::operator>>(RpcHdr& h) {
  // The request before is over, and so are the failures of its reads.
  buf_.end_request();
  if (good() && incomplete_) {
    // Read once from the io, unless a complete request is already buffered
    // or its length was refused (which failed the stream).
    if (buf_.read_request() != 0 && good()) {
      if (traits_type::eq_int_type(buf_.underflow(), traits_type::eof()))
        setstate(eofbit);
      else
        incomplete_ = false;
    }
  } else if (eof()) {
    setstate(failbit);
  }
  if (!good()) return *this;
  if (buf_.read_request() != 0) {
    incomplete_ = true;
    return *this;
  }
  // The request taken stays open, bounding every read, until the next
  // header read or end_request.
  if (buf_.get_header(h)) incomplete_ = false;
  return *this;
}

int64_t TIOrpcstream::remaining() const { return buf_.request_remaining(); }

bool TIOrpcstream::end_request() { return buf_.end_request(); }

// ---------------------------------------------------------------------------
// TIORpcReader

TIORpcReader::TIORpcReader()
    : nfunctions_(0),
      functions_(nullptr),
      stream_(nullptr),
      ownsStream_(false),
      timerRunning_(false) {
  functions_ = new TIORpcFunction[1]();
}

TIORpcReader::TIORpcReader(TIOrpcstream* stream, int nfunctions)
    : nfunctions_(nfunctions),
      functions_(nullptr),
      stream_(stream),
      ownsStream_(false),
      timerRunning_(false) {
  start_();
}

TIORpcReader::TIORpcReader(const TransparentIOPtr& io, int nfunctions, bool binary)
    : nfunctions_(nfunctions),
      functions_(nullptr),
      stream_(new TIOrpcstream),
      ownsStream_(true),
      timerRunning_(false) {
  stream_->attach(io);
  stream_->negotiate(binary);
  start_();
}

void TIORpcReader::start_() {
  ZR_ASSERT(nfunctions_ >= 0, "TIORpcReader::TIORpcReader(): negative number of functions",
            kReaderPath);
  functions_ = new TIORpcFunction[static_cast<size_t>(nfunctions_) + 1]();
  if (stream_ == nullptr) return;
  io_ = stream_->tio();
  if (!io_.ok()) return;
  io_->registerInput(this);
  // A request that came in with the negotiation (or before this reader was
  // made) is served on the next pass rather than waiting for more bytes.
  if (stream_->rdbuf()->read_request() == 0 || stream_->fail()) rearm_();
}

TIORpcReader::~TIORpcReader() {
  if (timerRunning_) TimerManager::instance()->stopTimer(this);
  if (io_.ok()) io_->registerInput(nullptr);
  delete[] functions_;
  io_ = nullptr;
  if (ownsStream_) delete stream_;
}

void TIORpcReader::setFunction(int request, TIORpcFunction f) {
  ZR_ASSERT(request >= 0 && request < nfunctions_,
            "TIORpcReader::setFunction(): request number out of range", kReaderPath);
  functions_[request] = f;
}

TIORpcReader* TIORpcReader::readerFor(RpcHdr&) { return this; }

bool TIORpcReader::execute(TIORpcReader* target, RpcHdr& header) {
  if (target == nullptr || header.request < 0 || header.request >= target->nfunctions_)
    return false;
  TIORpcFunction f = target->functions_[header.request];
  if (f == nullptr) return false;
  f(target, header, *stream_);
  return true;
}

// Calls inputReady again in the next pass of the loop: through the io when
// it can mark itself ready, otherwise with a zero timer.
void TIORpcReader::rearm_() {
  int mask = 0;
  if (io_->doTheHack(1, &mask)) return;
  if (timerRunning_) return;
  timerRunning_ = true;
  TimerManager::instance()->startTimer(0, 1, this);
}

void TIORpcReader::timerExpired(long, long) {
  timerRunning_ = false;
  if (io_.ok() && io_->reader() != nullptr) inputReady(io_.ptr());
}

void TIORpcReader::inputReady(TransparentIO* io) {
  zr_trace("TIORpcReader::inputReady()");
  ZR_ASSERT(io == io_.ptr(), "TIORpcReader::inputReady(): not my io", kReaderPath);
  RpcHdr header;
  *stream_ >> header;
  if (stream_->good() && !stream_->incomplete_request()) execute(readerFor(header), header);
  // What the function left unread is skipped; failed reads of its arguments
  // cost that request only.
  stream_->end_request();
  if (stream_->rdstate() & (std::ios::eofbit | std::ios::failbit | std::ios::badbit)) {
    zr_trace("TIORpcReader::inputReady() tio eof or fail");
    if (timerRunning_) {
      TimerManager::instance()->stopTimer(this);
      timerRunning_ = false;
    }
    TransparentIOPtr keep(io_);
    keep->registerInput(nullptr);
    keep->registerOutput(nullptr);
    connectionClosed(keep.ptr());  // may destroy this reader
    return;
  }
  if (!stream_->incomplete_request()) {
    zr_trace("TIORpcReader::inputReady() else");
    stream_->incomplete_request(true);
    // Another complete request already buffered must not wait for the peer.
    if (stream_->rdbuf()->read_request() == 0) rearm_();
  } else {
    zr_trace("TIORpcReader::inputReady() incomplete request!");
  }
}

// ---------------------------------------------------------------------------
// TIORpcWriter

namespace {
const char* const kNixAddress = "TIORpcWriter::TIORpcWriter(): nix address";
}  // namespace

TIORpcWriter::TIORpcWriter(const RString& host, int port, bool fatal, bool binary)
    : stream_(new TIOrpcstream), ownsStream_(true) {
  const char* failure = nullptr;
  RString dotted;
  if (!Environ::hostAddress(host, dotted)) {
    failure = "TIORpcWriter::TIORpcWriter(): host name lookup failed";
  } else {
    INETAddress target(dotted.chars(), port);
    if (!target.ok()) {
      // Nothing to connect to: a failure, not a request for 0.0.0.0 port 0.
      zr_tracef("TIORpcWriter::TIORpcWriter(): nix address: %s", dotted.chars());
      failure = kNixAddress;
    }
  }
  if (failure == nullptr) {
    INETAddress target(dotted.chars(), port);
    TIOINETRequestPtr request(new TIOINETRequest(target, nullptr));
    TIOINETResponsePtr response = TIOINETFactories::instance()->connect(request);
    ZR_ASSERT(response.ok(), "TIORpcWriter::TIORpcWriter(): nil response", kWriterPath);
    if (!response->io().ok()) {
      zr_tracef("TIORpcWriter::TIORpcWriter(): error response (%d)", response->error());
      failure = "TIORpcWriter::TIORpcWriter(): error response";
    } else {
      stream_->attach(response->io());
      stream_->negotiate(binary);
      if (stream_->fail() || stream_->bad())
        failure = "TIORpcWriter::TIORpcWriter(): negotiate error";
    }
  }
  if (failure == nullptr) return;
  if (failure != kNixAddress) zr_trace(failure);  // that one was traced with its address
  ZR_ASSERT(!fatal, failure, kWriterPath);
  stream_->clear(std::ios::badbit);
}

TIORpcWriter::TIORpcWriter(const TransparentIOPtr& io, bool fatal, bool binary)
    : stream_(new TIOrpcstream), ownsStream_(true) {
  stream_->attach(io);
  stream_->negotiate(binary);
  if (fatal && (stream_->fail() || stream_->bad())) {
    zr_trace("TIORpcWriter::TIORpcWriter(const TransparentIOPtr&,...): negotiate() failed");
    ZR_ASSERT(false, "TIORpcWriter::TIORpcWriter(const TransparentIOPtr&,...): negotiate() failed",
              kWriterPath);
  }
}

TIORpcWriter::TIORpcWriter(TIOrpcstream* stream) : stream_(stream), ownsStream_(false) {}

TIORpcWriter::~TIORpcWriter() {
  if (ownsStream_) delete stream_;
}
