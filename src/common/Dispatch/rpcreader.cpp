/*
 * Serves the requests of one rpcstream from the event loop. Construction, or setup_ after the
 * default constructor, keeps the descriptor, switches the stream to non-blocking, links the
 * descriptor for reading and allocates the function table. Each inputReady pass reads one header
 * and sends it through readerFor and execute to a table entry, then always ends the request. fd_
 * stays -1 when there is no stream or descriptor, and the destructor then unlinks nothing.
 */
#include "common/Dispatch/rpcreader.h"

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/rpcreader";

}  // namespace

RpcReader::RpcReader()
    : nfunctions_(0),
      functions_(nullptr),
      stream_(nullptr),
      ownsStream_(false),
      fd_(-1),
      paused_(false) {}

RpcReader::RpcReader(rpcstream* stream, int nfunctions)
    : nfunctions_(nfunctions),
      functions_(nullptr),
      stream_(stream),
      ownsStream_(false),
      fd_(-1),
      paused_(false) {
  start_();
}

RpcReader::RpcReader(int fd, int nfunctions, bool binary)
    : nfunctions_(nfunctions),
      functions_(nullptr),
      stream_(new rpcstream),
      ownsStream_(true),
      fd_(-1),
      paused_(false) {
  stream_->attach(fd);
  // Attach and negotiate come before start_, so start_ finds the attached descriptor in the
  // stream's buffer.
  stream_->negotiate(binary);
  start_();
}

void RpcReader::setup_(rpcstream* stream, bool owns, int nfunctions) {
  ZR_ASSERT(stream_ == nullptr && functions_ == nullptr, "RpcReader::setup_(): already set up",
            kPath);
  stream_ = stream;
  ownsStream_ = owns;
  nfunctions_ = nfunctions;
  start_();
}

void RpcReader::start_() {
  ZR_ASSERT(nfunctions_ >= 0, "RpcReader::RpcReader(): negative number of functions", kPath);
  if (stream_ != nullptr) {
    fd_ = stream_->rdbuf()->fd();
    stream_->nonblocking(true);
    if (fd_ >= 0) {
      Dispatcher* loop = Dispatcher::instance();
      loop->link(fd_, 0, this);
      // A request read along with the negotiation is served on the next
      // pass; so is a stream that already failed (it is closed then).
      if (stream_->rdbuf()->read_request() == 0) {
        loop->setReady(fd_, 0);
        stream_->incomplete_request(false);
      } else if (stream_->fail()) {
        loop->setReady(fd_, 0);
      }
    }
  }
  // The trailing () zero-initializes every entry, so execute answers false for any number that
  // setFunction never filled. The table is allocated even when there is no stream.
  functions_ = new RpcFunction[static_cast<size_t>(nfunctions_) + 1]();
}

RpcReader::~RpcReader() {
  if (fd_ >= 0) Dispatcher::instance()->unlink(fd_);
  if (ownsStream_) delete stream_;
  delete[] functions_;
}

void RpcReader::setFunction(int request, RpcFunction f) {
  ZR_ASSERT(request >= 0 && request < nfunctions_,
            "RpcReader::setFunction(): request number out of range", kPath);
  functions_[request] = f;
}

void RpcReader::pauseInput() {
  if (paused_ || fd_ < 0) return;
  Dispatcher::instance()->unlink_mask(fd_, 0);
  paused_ = true;
}

void RpcReader::resumeInput() {
  if (!paused_) return;
  paused_ = false;
  Dispatcher* loop = Dispatcher::instance();
  loop->link(fd_, 0, this);
  // Bytes buffered before the pause would otherwise wait for new socket data that may never come.
  if (stream_->rdbuf()->buffered() > 0) loop->setReady(fd_, 0);
}

RpcReader* RpcReader::readerFor(uint32_t) { return this; }

bool RpcReader::execute(RpcReader* target, RpcHdr& header) {
  // The request number comes from the peer, so a negative or too-large value is refused before it
  // indexes the table.
  if (target == nullptr || header.request < 0 || header.request >= target->nfunctions_)
    return false;
  RpcFunction f = target->functions_[header.request];
  if (f == nullptr) return false;
  f(target, header, *stream_);
  return true;
}

int RpcReader::inputReady(int fd) {
  RpcHdr header;
  *stream_ >> header;
  // A function runs only on a good stream holding a complete request. A request without a function
  // goes to requestSkipped.
  if (stream_->good() && !stream_->incomplete_request() &&
      !execute(readerFor(header.reference), header))
    requestSkipped(header);
  // What the function left unread is skipped; failed reads of its arguments
  // cost that request only.
  stream_->end_request();
  // Only bits that remain after end_request count, and any of them ends the connection.
  if (stream_->rdstate() & (std::ios::eofbit | std::ios::failbit | std::ios::badbit)) {
    zr_tracef("RpcReader::inputReady(%d): eof||fail", fd);
    connectionClosed(fd);
    return -1;
  }
  if (stream_->incomplete_request()) {
    zr_tracef("RpcReader::inputReady(%d): incomplete_request", fd);
    return 0;
  }
  zr_tracef("RpcReader::inputReady(%d): else", fd);
  // Leftover buffered bytes get another pass without waiting in select. Otherwise the stream is
  // flagged incomplete until more data arrives.
  if (stream_->rdbuf()->buffered() > 0)
    Dispatcher::instance()->setReady(fd, 0);
  else
    stream_->incomplete_request(true);
  return 0;
}
