#include "common/Dispatch/rpcstream.h"

#include "common/utils/zrassert.h"

rpcstream::rpcstream() : iostreamb(), buf_(this), incomplete_(true) { init(&buf_); }

rpcstream::~rpcstream() {}

bool rpcstream::verify(bool ok) {
  if (ok)
    clear();
  else
    setstate(failbit);
  return ok;
}

bool rpcstream::listen(int port) { return verify(buf_.listen(port) != nullptr); }

bool rpcstream::connect(const char* host, int port) {
  return verify(buf_.connect(host, port) != nullptr);
}

bool rpcstream::attach(int fd) { return verify(buf_.attach(fd) != nullptr); }

bool rpcstream::close() { return verify(buf_.close() != nullptr); }

int rpcstream::accept() {
  int fd = -1;
  return buf_.accept(fd) != nullptr ? fd : -1;
}

bool rpcstream::nonblocking(bool on) {
  if (buf_.nonblocking(on) != nullptr) return true;
  setstate(failbit);
  return false;
}

rpcstream& rpcstream::operator<<(const RpcHdr& h) {
  if ((rdstate() & (failbit | badbit)) != 0 || !buf_.put_header(h)) setstate(failbit);
  return *this;
}

rpcstream& rpcstream::operator>>(RpcHdr& h) {
  // The request before is over, and so are the failures of its reads.
  buf_.end_request();
  if (good() && incomplete_) {
    // Read once from the descriptor, unless a complete request is already
    // buffered or its length was refused (which failed the stream).
    if (buf_.read_request() != 0 && good()) {
      if (traits_type::eq_int_type(buf_.underflow(), traits_type::eof())) {
        // A loop-driven read that found nothing yet: the request stays
        // incomplete until the descriptor is readable again.
        if (buf_.noData()) return *this;
        zr_trace("rpcstream>>RpcHdr: underflow()==EOF");
        setstate(eofbit);
      } else {
        zr_trace("rpcstream>>RpcHdr: underflow()!=EOF");
        incomplete_ = false;
      }
    }
  } else if (eof()) {
    setstate(failbit);
  }
  if (!good()) return *this;
  if (buf_.read_request() != 0) {
    zr_trace("rpcstream>>RpcHdr: read_request()==EOF");
    incomplete_ = true;
    return *this;
  }
  zr_trace("rpcstream>>RpcHdr: read_request()!=EOF");
  // A complete request has been taken: it stays open, bounding every read,
  // until the next header read or end_request.
  if (buf_.get_header(h)) incomplete_ = false;
  return *this;
}

int64_t rpcstream::remaining() const { return buf_.request_remaining(); }

bool rpcstream::end_request() { return buf_.end_request(); }
