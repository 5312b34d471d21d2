// Request framing: the stream buffer of the request connections.
//
// rpcbuf owns (or borrows) one socket descriptor and keeps separate input and
// output areas (2032 bytes each at first use, growing, never shrinking). It
// sends only complete requests and tells when a complete request has
// arrived. Its stream (_mystream, fixed at construction, not owned) supplies
// the encoding of the length field.
//
// Wire form of one request, nothing before, between or after requests:
//   length     total bytes of the request, the field itself included
//   reference  uint32, chosen by the sender
//   request    int32, selects the function at the receiver
//   arguments  the value encodings of iostreamb
// Text mode: length right-aligned in 10 columns + blank (11 bytes), then
// reference and request as decimal + blank each. Binary mode: three 4-byte
// integers in the receiver's byte order (12 bytes). Examples: reference 12,
// request 5, one unsigned 300 is "        20 12 5 300 " (20 bytes) or
// 10 00 00 00 0C 00 00 00 05 00 00 00 2C 01 00 00 between little-endian hosts.
// This file is the only place that writes and reads that layout
// (put_header/finish_request and read_request/get_header).
//
// Incoming lengths are checked before anything is allocated for them: zero
// or negative, smaller than the header itself, or above requestLimit() (the
// buffer's own limit, or maxRequestLength() when it has none) is a protocol
// error that fails the stream (the peer is not trusted). A length accepted
// reserves nothing either: the input area grows only as the request's bytes
// arrive, doubling each time they fill it, up to the request's length. So
// a peer holds at most about twice the bytes it has really sent.
//
// Writes send every byte or fail by default: a non-blocking descriptor stays
// so and the write waits (poll) for room when the socket is full (while
// traces are on it is switched to blocking for the write instead, as
// traced). A server that must not wait on one peer turns waiting off
// (waitForRoom(false)): on a non-blocking descriptor a write then sends what
// the socket takes at once and keeps the rest at the front of the output
// area, in order and never split from what follows; later requests queue
// behind it, and sendPending() sends more once the descriptor is writable.
// A blocking descriptor always blocks.
//
// Reads are single reads of whatever is available. On a non-blocking
// descriptor without data a read is tried again once a second, up to 30
// times, before it counts as the end of the connection (the clients'
// blocking use); a loop-driven buffer (setLoopDriven) never waits: such a
// read answers "nothing yet" (noData()) and the request stream stays good
// and incomplete until the loop finds the descriptor readable again.
//
// Traces go to standard error while verbose_flag or the RPC trace switch
// (rpc_trace, rpcbuf::debug) is set.
#ifndef ZR_COMMON_DISPATCH_RPCBUF_H
#define ZR_COMMON_DISPATCH_RPCBUF_H

#include <cstddef>
#include <cstdint>
#include <streambuf>

class iostreamb;

// One request header. ndata: after reading, the argument bytes that follow;
// 0 in a header built for writing.
struct RpcHdr {
  RpcHdr() : reference(0), request(0), ndata(0) {}  // RpcHdr_empty
  RpcHdr(uint32_t ref, int32_t req) : reference(ref), request(req), ndata(0) {}
  uint32_t reference;
  int32_t request;
  int32_t ndata;
};

class rpcbuf : public std::streambuf {
 public:
  // Size of each area when first allocated.
  static constexpr int kAreaSize = 2032;
  // Default of the largest accepted incoming request (64 MiB).
  static constexpr int32_t kDefaultMaxRequestLength = 64 * 1024 * 1024;

  // A closed buffer bound to its stream (which may be null).
  explicit rpcbuf(iostreamb* stream);
  // Closes as close() does and frees both areas.
  ~rpcbuf() override;
  rpcbuf(const rpcbuf&) = delete;
  rpcbuf& operator=(const rpcbuf&) = delete;

  // Connection operations: this buffer, or null on failure.
  // Listening TCP socket on every local address (backlog 128).
  rpcbuf* listen(int port);
  // TCP connection; host (a dotted address or a name) is kept, not copied.
  // A refused connection is tried three times, one second apart.
  rpcbuf* connect(const char* host, int port);
  // Accepts one connection; the new descriptor goes to fd.
  rpcbuf* accept(int& fd);
  // Takes an open descriptor that stays the caller's (close does not close
  // it).
  rpcbuf* attach(int fd);
  // Sends pending output (not waiting for room: what the socket takes at
  // once), closes an owned descriptor, resets the fields and drops buffered
  // data; null when nothing was open or close failed.
  rpcbuf* close();
  // Switches O_NONBLOCK (nothing when already in that mode).
  rpcbuf* nonblocking(bool on);
  // Whether writes on a non-blocking descriptor wait for room (the default)
  // or keep what the socket does not take (see above). Kept across close.
  void waitForRoom(bool on);
  bool waitsForRoom() const { return waitForRoom_; }
  // Complete requests written but not sent yet (only when not waiting).
  int64_t pendingOutput() const;
  // Sends what the socket takes of the pending output without waiting: the
  // bytes sent (0 when the socket took nothing), or -1 when the connection
  // failed.
  int64_t sendPending();

  const char* host() const { return host_; }
  // The stored port; on an open buffer with port 0, the bound port (asked
  // once). 0 when not open or on failure.
  int port();
  int fd() const { return fd_; }
  bool opened() const { return opened_; }
  bool isNonblocking() const { return nonblocking_; }
  // The request-buffer half of the RPC trace switch.
  static void debug(bool on);
  static bool debugging();

  // The largest accepted incoming request length; default 64 MiB.
  static void setMaxRequestLength(int32_t n);
  static int32_t maxRequestLength();
  // This buffer's own limit of incoming request lengths; 0 (the default)
  // follows maxRequestLength(). A server lowers it for a peer it does not
  // know yet.
  void setRequestLimit(int32_t n) { requestLimit_ = n; }
  int32_t requestLimit() const;
  // The length of the request refused for being above requestLimit() (the
  // stream failed then); 0 when none was.
  int32_t refusedLength() const { return refusedLength_; }

  // Loop-driven reading (off at construction): a read of a non-blocking
  // descriptor that finds no data returns at once, and noData() tells that
  // this, not the end of the connection, ended the last underflow.
  void setLoopDriven(bool on) { loopDriven_ = on; }
  bool loopDriven() const { return loopDriven_; }
  bool noData() const { return noData_; }

  // Requests, output side. start_request closes any open request and opens
  // a new one with a provisional length: 0, or -1 without stream, descriptor
  // or memory. finish_request writes the final length over it (a request
  // whose stream failed while it was written is dropped instead).
  int start_request();
  void finish_request();
  // start_request, then reference and request number; false on failure.
  bool put_header(const RpcHdr& h);

  // Requests, input side. read_request: 0 when a complete request starts at
  // the read position, -1 otherwise; looks at the length without consuming
  // it and never reads from the descriptor. A bad length fails the stream.
  int read_request();
  // After read_request() answered 0: consumes the header, fills h (ndata
  // included) and opens the request. A header that runs past its own length
  // fails the stream.
  bool get_header(RpcHdr& h);

  // The open request: from get_header to end_request (which read_request
  // calls first). Its end is the end of data for every read: nothing past
  // it can be consumed and underflow answers end of file without reading
  // the descriptor, so a value read from a request cut short fails at once
  // instead of waiting for the peer or taking the next request's bytes.
  bool request_open() const { return requestOpen_; }
  // Argument bytes of the open request not consumed yet; 0 when none is open.
  int64_t request_remaining() const { return requestOpen_ ? egptr() - gptr() : 0; }
  // Closes the open request: skips its unconsumed bytes, lifts the bound
  // and, unless the stream is bad, clears the eof and fail bits its reads
  // left (they concern that request only). False when none was open.
  bool end_request();

  // Bytes consumed from the input since construction (the value seekoff
  // answers) and bytes buffered but not yet consumed (while a request is
  // open, those of the request only).
  int64_t consumed() const { return gbase_ + (gptr() - eback()); }
  int64_t buffered() const { return egptr() - gptr(); }
  // The buffered bytes where they lie (no read is made), and taking n of
  // them (n <= buffered()) as read: for readers that search them in place.
  const char* bufferedBytes() const { return gptr(); }
  void skipBuffered(int64_t n) { gbump(static_cast<int>(n)); }

  char* request_start() const { return reqStart_; }
  void set_request_start(char* p) { reqStart_ = p; }
  iostreamb* mystream() const { return mystream_; }

  // Sizes of the areas (0 before the first transfer).
  int64_t inputAreaSize() const { return gcap_; }
  int64_t outputAreaSize() const { return pcap_; }
  // System calls made on the descriptor: read() and write()/send().
  uint64_t readCalls() const { return readCalls_; }
  uint64_t writeCalls() const { return writeCalls_; }

  // Stream-buffer operations.
  int_type overflow(int_type c) override;
  // A long value for the open request: the output area grows once to hold
  // it rather than doubling (and copying) as it fills.
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  // Sends pending complete requests, then reads once from the descriptor
  // into the space behind the unread bytes (even when some are unread).
  // End of file at once while a request is open, and, with noData() set,
  // when a loop-driven read found nothing yet.
  int_type underflow() override;
  int sync() override;
  // Only the query of the input position (0, cur, in); -1 otherwise.
  pos_type seekoff(off_type off, std::ios_base::seekdir way,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  // Refused: null.
  std::streambuf* setbuf(char* s, std::streamsize n) override;
  // Allocates the missing areas; 0, or -1 when out of memory.
  int doallocate();

 protected:
  // Transport hooks, so that a buffer over another kind of connection reuses
  // the request layout and area handling here: the default is the
  // descriptor.
  // Marks the buffer open without a descriptor of its own (close() then
  // closes nothing).
  void openWithoutFd_();
  // Writes the first n output bytes (from pbase()) whole; written gets the
  // bytes that left. False when not all of them could be written; not
  // waiting for room, true with fewer written when the socket is full.
  virtual bool writeOut(int n, bool fromSync, int& written);
  // One read of at most n bytes into p: the count, 0 at end of data,
  // negative on error (errno EAGAIN: no data yet, in loop-driven mode).
  virtual int readIn(char* p, int n);

 private:
  void putLength_(int32_t n);
  int lengthWidth();
  int32_t minRequestLength();
  bool peekLength(int32_t& length);
  void protocolError(const char* why);
  void setPptr(char* p);
  bool expand_g(int64_t size);
  // Grows a full input area towards length (doubling, capped at it).
  bool growTowards_(int32_t length);
  bool expand_p(int64_t need = 0);
  void consumeOutput(int64_t n);
  int rpc_read(char* p, int n);
  // What rpc_write does when a non-blocking descriptor is full: fail, wait
  // (poll) for room, or answer the bytes written so far.
  enum WhenFull { kFailWhenFull, kPollForRoom, kKeepRest };
  // Writes all n bytes, or fails (-1); kKeepRest answers fewer when full.
  int rpc_write(const char* p, int n, int& written, WhenFull whenFull);

  iostreamb* mystream_;
  char* reqStart_;
  int lenWidth_;
  const char* host_;
  int port_;
  int fd_;
  bool opened_;
  bool closeOnClose_;
  bool nonblocking_;
  bool waitForRoom_;
  bool loopDriven_;
  bool noData_;
  int32_t requestLimit_;
  int32_t refusedLength_;
  // Set while the header is parsed from buffered bytes: underflow then
  // answers end of file instead of reading.
  bool noRead_;
  // While a request is open the get area ends at the request's end;
  // bufferedEnd_ keeps the end of the buffered bytes behind it.
  bool requestOpen_;
  char* bufferedEnd_;
  char* gbuf_;
  int64_t gcap_;
  int64_t gbase_;
  char* pbuf_;
  int64_t pcap_;
  uint64_t readCalls_;
  uint64_t writeCalls_;
};

#endif
