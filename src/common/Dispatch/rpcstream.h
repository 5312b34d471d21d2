// rpcstream: the request stream of one connection, an iostreamb over its own
// rpcbuf (member; the buffer's stream is this stream).
//
// Writing one request: operator<< with an RpcHdr, the arguments with the
// iostreamb operators, then flush (which completes the length and sends the
// request whole). Reading one request: operator>> into an RpcHdr; when the
// stream is good and incomplete_request() is false, exactly header.ndata
// argument bytes follow (remaining() counts down what is left of them; pass
// it as the bound of getString).
//
// The request read stays open until the next header read (or end_request):
// its end is the end of data for every value read from it. A read that
// needs more bytes than the request holds fails at once (eof and fail; the
// target keeps its value) without touching the descriptor or the next
// request, and the stream stays failed for the rest of that request. The
// next header read skips what is left of the request, clears those eof and
// fail bits (not bad) and reads the next request as usual.
//
// incomplete_request: true when the input area holds no complete request,
// so that the next header read must first read from the descriptor; true at
// construction. A header read that finds no complete request leaves the
// header untouched, sets the flag and keeps the stream good; a closed
// connection gives eof, a malformed or refused header gives fail. Over a
// loop-driven buffer (rpcbuf::setLoopDriven) a read that finds no data yet
// is no end of the connection: the stream stays good and incomplete.
#ifndef ZR_COMMON_DISPATCH_RPCSTREAM_H
#define ZR_COMMON_DISPATCH_RPCSTREAM_H

#include <cstdint>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcbuf.h"

class rpcstream : public virtual iostreamb {
 public:
  rpcstream();
  ~rpcstream() override;

  // The buffer's operation; then the error state is cleared on success or
  // the fail bit added on failure (verify). Each answers the success.
  bool listen(int port);
  bool connect(const char* host, int port);
  bool attach(int fd);
  bool close();
  // The accepted descriptor, or -1.
  int accept();
  // Adds the fail bit only when the buffer's operation fails.
  bool nonblocking(bool on);

  rpcbuf* rdbuf() { return &buf_; }
  bool incomplete_request() const { return incomplete_; }
  void incomplete_request(bool on) { incomplete_ = on; }

  // Starts a request and writes reference and request number; on a failed
  // stream, or when no request can be started, adds fail and writes nothing.
  rpcstream& operator<<(const RpcHdr& h);
  // Reads the header of the next complete request (see above).
  rpcstream& operator>>(RpcHdr& h);
  using ostreamb::operator<<;
  using istreamb::operator>>;

  // Argument bytes of the open request that are not consumed yet.
  int64_t remaining() const;
  // Closes the open request as the next header read would (see above);
  // false when none was open.
  bool end_request();

 protected:
  bool verify(bool ok);

 private:
  rpcbuf buf_;
  bool incomplete_;
};

#endif
