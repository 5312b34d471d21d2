#include "common/Dispatch/rpcbuf.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Dispatch/iostreamb.h"
#include "common/utils/socket.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/rpcbuf";

bool g_bufDebug = false;
int32_t g_maxRequestLength = rpcbuf::kDefaultMaxRequestLength;

bool tracing() { return verbose_flag != 0 || g_bufDebug; }

void tperror(const char* text) {
  if (tracing()) std::perror(text);
}

// The descriptor's status flags; a descriptor whose flags cannot be read is
// not valid, which is a programming error.
int fdFlags(int fd) {
  int flags;
  do {
    flags = ::fcntl(fd, F_GETFL);
  } while (flags < 0 && errno == EINTR);
  ZR_ASSERT(flags >= 0, "rpcbuf::overflow(): could not get flags", kPath);
  return flags;
}

bool setFdNonblocking(int fd, bool on) {
  int flags = fdFlags(fd);
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  int r;
  do {
    r = ::fcntl(fd, F_SETFL, flags);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

// connect(), finishing the attempt when a signal interrupts it.
int connectFd(int s, const sockaddr_in& sa) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINTR) return -1;
  pollfd p;
  p.fd = s;
  p.events = POLLOUT;
  int r;
  do {
    r = ::poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, switches

rpcbuf::rpcbuf(iostreamb* stream)
    : mystream_(stream),
      reqStart_(nullptr),
      lenWidth_(0),
      host_(nullptr),
      port_(0),
      fd_(-1),
      opened_(false),
      closeOnClose_(false),
      nonblocking_(false),
      waitForRoom_(true),
      loopDriven_(false),
      noData_(false),
      requestLimit_(0),
      refusedLength_(0),
      noRead_(false),
      requestOpen_(false),
      bufferedEnd_(nullptr),
      gbuf_(nullptr),
      gcap_(0),
      gbase_(0),
      pbuf_(nullptr),
      pcap_(0),
      readCalls_(0),
      writeCalls_(0) {}

rpcbuf::~rpcbuf() {
  if (opened_) close();
  std::free(gbuf_);
  std::free(pbuf_);
}

void rpcbuf::debug(bool on) { g_bufDebug = on; }

bool rpcbuf::debugging() { return g_bufDebug; }

void rpcbuf::setMaxRequestLength(int32_t n) { g_maxRequestLength = n; }

int32_t rpcbuf::maxRequestLength() { return g_maxRequestLength; }

void rpcbuf::waitForRoom(bool on) { waitForRoom_ = on; }

int32_t rpcbuf::requestLimit() const {
  return requestLimit_ > 0 ? requestLimit_ : g_maxRequestLength;
}

// ---------------------------------------------------------------------------
// Connection operations

rpcbuf* rpcbuf::listen(int port) {
  if (opened_) {
    zr_tracef_or(g_bufDebug, "rpcbuf::listen: already using a file number");
    return nullptr;
  }
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    tperror("rpcbuf::listen: socket");
    return nullptr;
  }
  int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    tperror("rpcbuf::listen: setsockopt");
    ::close(s);
    return nullptr;
  }
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    tperror("rpcbuf::listen: bind");
    ::close(s);
    return nullptr;
  }
  if (::listen(s, 128) != 0) {
    tperror("rpcbuf::listen: listen");
    ::close(s);
    return nullptr;
  }
  fd_ = s;
  host_ = nullptr;
  port_ = port;
  opened_ = true;
  closeOnClose_ = true;
  nonblocking_ = false;
  return this;
}

rpcbuf* rpcbuf::connect(const char* host, int port) {
  zr_tracef_or(g_bufDebug, "rpcbuf::connect()");
  if (opened_) {
    zr_tracef_or(g_bufDebug, "rpcbuf::connect: already using a file number");
    return nullptr;
  }
  if (host == nullptr) host = "";
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bool dotted =
      std::isdigit(static_cast<unsigned char>(host[0])) && ::inet_aton(host, &sa.sin_addr) != 0;
  if (!dotted) {
    hostent* he = ::gethostbyname(host);
    if (he == nullptr) {
      zr_tracef_or(g_bufDebug, "rpcbuf::connect: gethostbyname: no such host");
      return nullptr;
    }
    if (he->h_addrtype != AF_INET || he->h_length != static_cast<int>(sizeof sa.sin_addr) ||
        he->h_addr_list[0] == nullptr) {
      zr_tracef_or(g_bufDebug, "rpcbuf::connect: gethostbyname: not an Internet host");
      return nullptr;
    }
    std::memcpy(&sa.sin_addr, he->h_addr_list[0], sizeof sa.sin_addr);
  }
  for (int attempt = 1;; ++attempt) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
      zr_tracef_or(g_bufDebug, "rpcbuf::connect(): ::socket failed");
      tperror("rpcbuf::connect: socket");
      return nullptr;
    }
    if (connectFd(s, sa) == 0) {
      fd_ = s;
      host_ = host;
      port_ = port;
      opened_ = true;
      closeOnClose_ = true;
      nonblocking_ = false;
      return this;
    }
    int e = errno;
    ::close(s);
    if (e == ECONNREFUSED && attempt < 3) {
      ::sleep(1);
      continue;
    }
    zr_tracef_or(g_bufDebug, "rpcbuf::connect(): ::connect() failed");
    errno = e;
    tperror("rpcbuf::connect(): ::connect()");
    return nullptr;
  }
}

rpcbuf* rpcbuf::accept(int& fd) {
  if (!opened_) {
    zr_tracef_or(g_bufDebug, "rpcbuf::accept(): not using a file number yet");
    return nullptr;
  }
  int s;
  do {
    s = ::accept(fd_, nullptr, nullptr);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    zr_tracef_or(g_bufDebug, "rpcbuf::accept(): ::accept() failed");
    tperror("rpcbuf::accept(): ::accept()");
    return nullptr;
  }
  fd = s;
  return this;
}

rpcbuf* rpcbuf::attach(int fd) {
  if (opened_) {
    zr_tracef_or(g_bufDebug, "rpcbuf::attach: already using a file number");
    return nullptr;
  }
  if (fd < 0) {
    zr_tracef_or(g_bufDebug, "rpcbuf::attach: cannot use a negative file number");
    return nullptr;
  }
  fd_ = fd;
  host_ = nullptr;
  port_ = 0;
  opened_ = true;
  closeOnClose_ = false;
  // The descriptor may come in non-blocking mode: record it, so that writes
  // are still made in blocking mode.
  int flags = ::fcntl(fd, F_GETFL);
  nonblocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
  return this;
}

rpcbuf* rpcbuf::close() {
  if (!opened_) return nullptr;
  sync();
  bool ok = true;
  // close() is not repeated after EINTR: the descriptor is released anyway.
  if (closeOnClose_ && ::close(fd_) != 0 && errno != EINTR) {
    tperror("rpcbuf::close: close");
    ok = false;
  }
  fd_ = -1;
  host_ = nullptr;
  port_ = 0;
  opened_ = false;
  closeOnClose_ = false;
  nonblocking_ = false;
  lenWidth_ = 0;  // the next connection may negotiate another encoding
  noData_ = false;
  refusedLength_ = 0;
  // Whatever is still buffered belonged to the closed connection.
  reqStart_ = nullptr;
  requestOpen_ = false;
  bufferedEnd_ = nullptr;
  gbase_ = consumed();
  setg(gbuf_, gbuf_, gbuf_);
  setp(pbuf_, pbuf_ + pcap_);
  return ok ? this : nullptr;
}

rpcbuf* rpcbuf::nonblocking(bool on) {
  if (!opened_) {
    zr_tracef_or(g_bufDebug, "rpcbuf::nonblocking: not using a file number yet");
    return nullptr;
  }
  if (on == nonblocking_) return this;
  ZR_ASSERT(setFdNonblocking(fd_, on),
            nonblocking_ ? "rpcbuf::nonblocking(): could not set flags (non-blocking was:1)"
                         : "rpcbuf::nonblocking(): could not set flags (non-blocking was:0)",
            kPath);
  nonblocking_ = on;
  return this;
}

int rpcbuf::port() {
  if (port_ == 0 && opened_) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      tperror("rpcbuf::port: getsockname");
      return 0;
    }
    port_ = ntohs(sa.sin_port);
  }
  return port_;
}

// ---------------------------------------------------------------------------
// Request layout

// Bytes of the length field in the stream's encoding (11 text, 4 binary):
// measured once by writing the provisional length into a scratch area, so
// the field has exactly the form the stream gives every integer.
int rpcbuf::lengthWidth() {
  if (lenWidth_ != 0 || mystream_ == nullptr) return lenWidth_;
  char scratch[32];
  char* base = pbase();
  char* cur = pptr();
  char* end = epptr();
  std::ios::iostate state = mystream_->rdstate();
  mystream_->clear();
  setp(scratch, scratch + sizeof scratch);
  putLength_(0);
  lenWidth_ = static_cast<int>(pptr() - scratch);
  setp(base, end);
  pbump(static_cast<int>(cur - base));
  mystream_->clear(state);
  return lenWidth_;
}

// The smallest request: the length field, the reference and the request
// number (binary 4 + 4 + 4; text 11 + two digits with their blanks).
int32_t rpcbuf::minRequestLength() { return lengthWidth() + (lenWidth_ == 4 ? 8 : 4); }

int rpcbuf::start_request() {
  if (mystream_ == nullptr || !opened_) return -1;
  if (pbuf_ == nullptr && doallocate() != 0) return -1;
  finish_request();
  int width = lengthWidth();
  reqStart_ = pptr();
  putLength_(0);
  // overflow() may have moved the open request; reqStart_ follows it.
  if (reqStart_ == nullptr || pptr() - reqStart_ != width) {
    if (reqStart_ != nullptr) setPptr(reqStart_);
    reqStart_ = nullptr;
    return -1;
  }
  return 0;
}

void rpcbuf::finish_request() {
  char* start = reqStart_;
  if (start == nullptr) return;
  reqStart_ = nullptr;
  int64_t n = pptr() - start;
  if (n <= 0) return;
  if (mystream_ == nullptr || mystream_->fail()) {
    // A request whose writing failed part-way is never sent.
    setPptr(start);
    zr_tracef_or(g_bufDebug, "rpcbuf::finish_request(): stream failed, request dropped");
    return;
  }
  setPptr(start);
  putLength_(static_cast<int32_t>(n));
  if (pptr() != start + lenWidth_)
    zr_tracef_or(g_bufDebug, "rpcbuf::finish_request(): length field's width changed");
  setPptr(start + n);
}

// The length field: width 11 in the stream's encoding, always padded with
// blanks whatever fill character the stream's user has set.
void rpcbuf::putLength_(int32_t n) {
  const char fill = mystream_->fill(' ');
  mystream_->width(11);
  *mystream_ << n;
  mystream_->fill(fill);
}

bool rpcbuf::put_header(const RpcHdr& h) {
  if (start_request() != 0) return false;
  *mystream_ << h.reference << h.request;
  return !mystream_->fail();
}

// Reads the length at the read position from buffered bytes only and puts
// the read position back; false (stream failed) when it cannot be converted.
bool rpcbuf::peekLength(int32_t& length) {
  char* at = gptr();
  int32_t len = 0;
  noRead_ = true;
  *mystream_ >> len;
  noRead_ = false;
  setg(eback(), at, egptr());
  if (mystream_->fail()) return false;
  length = len;
  return true;
}

void rpcbuf::protocolError(const char* why) {
  zr_tracef_or(g_bufDebug, "%s", why);
  mystream_->setstate(std::ios::failbit);
}

int rpcbuf::read_request() {
  if (mystream_ == nullptr) {
    zr_tracef_or(g_bufDebug, "rpcbuf::read_request(): !_mystream");
    return -1;
  }
  end_request();
  if (!mystream_->good()) return -1;
  int width = lengthWidth();
  int64_t navail = buffered();
  if (navail < width) return -1;
  int32_t length = 0;
  if (!peekLength(length)) {
    zr_tracef_or(g_bufDebug, "rpcbuf::read_request(): malformed length field");
    return -1;
  }
  // The peer is not trusted: a length that cannot be a request, or one above
  // the limit, ends the connection before anything is allocated for it.
  if (length <= 0) {
    protocolError("rpcbuf::read_request(): zero or negative length");
    return -1;
  }
  if (length < minRequestLength()) {
    protocolError("rpcbuf::read_request(): length shorter than the header");
    return -1;
  }
  if (length > requestLimit()) {
    refusedLength_ = length;
    protocolError("rpcbuf::read_request(): length above the maximum");
    return -1;
  }
  // Room for the bytes that have come, not for what the length claims.
  if (!growTowards_(length)) {
    zr_tracef_or(g_bufDebug, "rpcbuf::read_request(): out of memory");
    return -1;
  }
  if (navail < length) {
    zr_tracef_or(g_bufDebug, "rpcbuf::read_request(): navail < length");
    return -1;
  }
  return 0;
}

bool rpcbuf::get_header(RpcHdr& h) {
  if (mystream_ == nullptr) return false;
  end_request();
  if (!mystream_->good()) return false;
  int64_t start = consumed();
  int32_t length = 0;
  uint32_t reference = 0;
  int32_t request = 0;
  // The whole request is buffered: a header that does not end inside it
  // finds the end of the buffered data rather than reading the descriptor.
  noRead_ = true;
  *mystream_ >> length >> reference >> request;
  noRead_ = false;
  if (mystream_->fail()) return false;
  int64_t used = consumed() - start;
  if (used > length) {
    protocolError("rpcbuf::get_header(): header longer than the request");
    return false;
  }
  h.reference = reference;
  h.request = request;
  h.ndata = static_cast<int32_t>(length - used);
  // read_request found the whole request buffered.
  ZR_ASSERT(h.ndata <= buffered(), "rpcbuf::get_header(): request not complete (no read_request?)",
            kPath);
  bufferedEnd_ = egptr();
  setg(eback(), gptr(), gptr() + h.ndata);
  requestOpen_ = true;
  return true;
}

bool rpcbuf::end_request() {
  if (!requestOpen_) return false;
  requestOpen_ = false;
  setg(eback(), egptr(), bufferedEnd_);
  bufferedEnd_ = nullptr;
  // Nothing is read from the descriptor while a request is open: an eof or
  // fail bit now came from a value of the request, not from the connection.
  if (mystream_ != nullptr && !mystream_->bad())
    mystream_->clear(mystream_->rdstate() & ~(std::ios::eofbit | std::ios::failbit));
  return true;
}

// ---------------------------------------------------------------------------
// Areas

int rpcbuf::doallocate() {
  if (gbuf_ == nullptr) {
    gbuf_ = static_cast<char*>(std::malloc(kAreaSize));
    if (gbuf_ == nullptr) {
      zr_tracef_or(g_bufDebug, "rpcbuf::doallocate: out of memory");
      return -1;
    }
    gcap_ = kAreaSize;
    setg(gbuf_, gbuf_, gbuf_);
  }
  if (pbuf_ == nullptr) {
    pbuf_ = static_cast<char*>(std::malloc(kAreaSize));
    if (pbuf_ == nullptr) {
      zr_tracef_or(g_bufDebug, "rpcbuf::doallocate: out of memory");
      return -1;
    }
    pcap_ = kAreaSize;
    setp(pbuf_, pbuf_ + pcap_);
    reqStart_ = nullptr;
  }
  return 0;
}

void rpcbuf::setPptr(char* p) {
  setp(pbase(), epptr());
  pbump(static_cast<int>(p - pbase()));
}

// A new input area of size bytes holding the unread bytes at its start.
bool rpcbuf::expand_g(int64_t size) {
  int64_t unread = buffered();
  if (size < unread) return false;
  char* area = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (area == nullptr) return false;
  if (unread > 0) std::memcpy(area, gptr(), static_cast<std::size_t>(unread));
  gbase_ = consumed();
  std::free(gbuf_);
  gbuf_ = area;
  gcap_ = size;
  setg(gbuf_, gbuf_, gbuf_ + unread);
  return true;
}

// While the unread bytes fill the input area and the request at the read
// position needs more, the area doubles, but never beyond the request's
// length; an area that still has room stays as it is.
bool rpcbuf::growTowards_(int32_t length) {
  if (gcap_ >= length || buffered() < gcap_) return true;
  return expand_g(std::min<int64_t>(2 * gcap_, length));
}

// The output area doubled, or doubled as often as it takes to hold need
// bytes (capped at the int range, which the length field can describe).
bool rpcbuf::expand_p(int64_t need) {
  int64_t size = 2 * pcap_;
  while (size < need && size < INT32_MAX) size *= 2;
  size = std::min<int64_t>(size, INT32_MAX);
  if (size <= pcap_) return false;
  char* area = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (area == nullptr) return false;
  int64_t used = pptr() - pbase();
  std::memcpy(area, pbase(), static_cast<std::size_t>(used));
  if (reqStart_ != nullptr) reqStart_ = area + (reqStart_ - pbase());
  std::free(pbuf_);
  pbuf_ = area;
  pcap_ = size;
  setp(pbuf_, pbuf_ + pcap_);
  pbump(static_cast<int>(used));
  return true;
}

// Drops the first n output bytes (sent). The rest moves to the start of the
// area when it is small or no longer than what was sent; otherwise the area
// starts behind the sent bytes, so that output kept back by a peer that reads
// slowly is not copied again at every partial write.
void rpcbuf::consumeOutput(int64_t n) {
  if (n <= 0) return;
  char* from = pbase() + n;
  int64_t rest = pptr() - from;
  if (rest > kAreaSize && rest > n) {
    setp(from, pbuf_ + pcap_);
    pbump(static_cast<int>(rest));
    return;
  }
  if (rest > 0) std::memmove(pbuf_, from, static_cast<std::size_t>(rest));
  if (reqStart_ != nullptr) reqStart_ = pbuf_ + (reqStart_ - from);
  setp(pbuf_, pbuf_ + pcap_);
  pbump(static_cast<int>(rest));
}

int64_t rpcbuf::pendingOutput() const {
  if (pbuf_ == nullptr) return 0;
  return (reqStart_ != nullptr ? reqStart_ : pptr()) - pbase();
}

int64_t rpcbuf::sendPending() {
  const int64_t n = pendingOutput();
  if (!opened_ || n == 0) return 0;
  int written = 0;
  bool ok = writeOut(static_cast<int>(n), true, written);
  consumeOutput(written);
  return ok ? written : -1;
}

// ---------------------------------------------------------------------------
// Transfers

// Writes the first n output bytes; written gets the bytes that left. False
// when not all of them could be written, or (not waiting for room) when the
// connection failed.
bool rpcbuf::writeOut(int n, bool fromSync, int& written) {
  written = 0;
  const char* who = fromSync ? "rpcbuf::sync()" : "rpcbuf::overflow()";
  const bool wasNonblocking = nonblocking_;
  if (wasNonblocking && !waitForRoom_) {
    // What the socket does not take at once stays in the area.
    int r = rpc_write(pbase(), n, written, kKeepRest);
    zr_tracef_or(g_bufDebug, "%s: wrote %d of %d bytes", who, written, n);
    return r >= 0;
  }
  if (wasNonblocking && !tracing()) {
    // The descriptor stays non-blocking: what the socket does not take at
    // once is written as room appears (poll), so the reply still leaves whole
    // before anything else is done, without the four fcntl calls of a mode
    // switch per reply. (With traces on, the switch below is made and traced.)
    int r = rpc_write(pbase(), n, written, kPollForRoom);
    return r == n;
  }
  if (wasNonblocking) {
    zr_tracef_or(g_bufDebug, "%s",
                 fromSync ? "rpcbuf::sync(): setting to blocking state"
                          : "rpcbuf::overflow(): setting to blocking");
    if (!setFdNonblocking(fd_, false)) {
      zr_tracef_or(g_bufDebug, "%s: could not set fd %d to blocking state", who, fd_);
      return false;
    }
  }
  int r = rpc_write(pbase(), n, written, kFailWhenFull);
  int e = errno;
  zr_tracef_or(g_bufDebug, "%s: wrote %d bytes", who, r);
  bool ok = r == n;
  if (wasNonblocking) {
    zr_tracef_or(g_bufDebug, "%s",
                 fromSync ? "rpcbuf::sync(): resetting to non-blocking"
                          : "rpcbuf::overflow(): setting to non-blocking");
    if (!setFdNonblocking(fd_, true)) {
      zr_tracef_or(g_bufDebug, "%s: could not reset fd %d to nonblocking state", who, fd_);
      ok = false;
    }
  }
  if (r != n) {
    if (fromSync)
      zr_tracef_or(g_bufDebug,
                   "rpcbuf::sync(): could not write all (i.e., %d) bytes (wrote %d, errno was: %d)",
                   n, written, e);
    else
      zr_tracef_or(g_bufDebug, "rpcbuf::overflow(): could not write all (i.e., %d) bytes", n);
  }
  return ok;
}

rpcbuf::int_type rpcbuf::overflow(int_type c) {
  zr_tracef_or(g_bufDebug, "rpcbuf::overflow(%d)", static_cast<int>(c));
  const int_type eof = traits_type::eof();
  if (!opened_) return eof;
  if (pbuf_ == nullptr && doallocate() != 0) return eof;
  if (traits_type::eq_int_type(c, eof)) finish_request();
  if (reqStart_ == pbase() && pptr() == epptr() && !expand_p()) {
    zr_tracef_or(g_bufDebug, "rpcbuf::overflow(): out of memory");
    return eof;
  }
  // Complete requests leave; an open request never leaves in part.
  char* sendEnd = reqStart_ != nullptr ? reqStart_ : pptr();
  int n = static_cast<int>(sendEnd - pbase());
  if (n > 0) {
    int written = 0;
    bool ok = writeOut(n, false, written);
    consumeOutput(written);
    if (!ok) return eof;
  }
  if (traits_type::eq_int_type(c, eof)) return traits_type::not_eof(c);
  // Output the socket did not take stays: the area grows behind it.
  if (pptr() == epptr() && !expand_p()) return eof;
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize rpcbuf::xsputn(const char* s, std::streamsize n) {
  // Only an open request at the start of the area grows it (overflow sends
  // what lies before), or any open request when not waiting for room (what
  // lies before may stay); a failed growth leaves it to the byte-wise path.
  if (n > epptr() - pptr() && pbuf_ != nullptr && reqStart_ != nullptr &&
      (reqStart_ == pbase() || !waitForRoom_)) {
    const int64_t need = (pptr() - pbase()) + static_cast<int64_t>(n);
    if (need <= INT32_MAX) expand_p(need);
  }
  return std::streambuf::xsputn(s, n);
}

rpcbuf::int_type rpcbuf::underflow() {
  const int_type eof = traits_type::eof();
  noData_ = false;
  if (!opened_ || noRead_ || requestOpen_) return eof;
  if ((gbuf_ == nullptr || pbuf_ == nullptr) && doallocate() != 0) return eof;
  if (traits_type::eq_int_type(overflow(eof), eof)) {
    zr_tracef_or(g_bufDebug, "rpcbuf::underflow(): overflow() faild");
    return eof;
  }
  int64_t unread = buffered();
  gbase_ = consumed();
  if (unread > 0 && gptr() != gbuf_) std::memmove(gbuf_, gptr(), static_cast<std::size_t>(unread));
  setg(gbuf_, gbuf_, gbuf_ + unread);
  int64_t room = gcap_ - unread;
  // No room: the unread bytes fill the area without forming a request.
  if (room <= 0) return eof;
  const int want = static_cast<int>(std::min<int64_t>(room, INT_MAX));
  int m = readIn(gbuf_ + unread, want);
  if (m < 0 && loopDriven_ && (errno == EAGAIN || errno == EWOULDBLOCK)) noData_ = true;
  if (m <= 0) return eof;
  setg(gbuf_, gbuf_, gbuf_ + unread + m);
  return traits_type::to_int_type(*gptr());
}

// A non-blocking descriptor without data is tried again, one second apart,
// unless the buffer is loop-driven: then the loop waits for the data.
int rpcbuf::readIn(char* p, int n) {
  for (int reads = 1;; ++reads) {
    int m = rpc_read(p, n);
    if (m >= 0) return m;
    const bool empty = errno == EAGAIN || errno == EWOULDBLOCK;
    if (empty && loopDriven_) return -1;
    if (empty && reads < 30) {
      ::sleep(1);
      continue;
    }
    int e = errno;
    zr_tracef_or(g_bufDebug, "rpcbuf::underflow(): too many non-blocking ::read()s (fd: %d)", fd_);
    errno = e;
    tperror("rpcbuf::underflow: read");
    return -1;
  }
}

void rpcbuf::openWithoutFd_() {
  fd_ = -1;
  host_ = nullptr;
  port_ = 0;
  opened_ = true;
  closeOnClose_ = false;
  nonblocking_ = false;
}

int rpcbuf::sync() {
  zr_tracef_or(g_bufDebug, "rpcbuf::sync()");
  if (pbuf_ == nullptr || pptr() == pbase()) return 0;
  if (!opened_) return -1;
  finish_request();
  int n = static_cast<int>(pptr() - pbase());
  if (n == 0) return 0;
  int written = 0;
  bool ok = writeOut(n, true, written);
  consumeOutput(written);
  return ok ? 0 : -1;
}

rpcbuf::pos_type rpcbuf::seekoff(off_type off, std::ios_base::seekdir way,
                                 std::ios_base::openmode which) {
  if (off == 0 && way == std::ios_base::cur && which == std::ios_base::in)
    return pos_type(consumed());
  return pos_type(off_type(-1));
}

std::streambuf* rpcbuf::setbuf(char*, std::streamsize) { return nullptr; }

int rpcbuf::rpc_read(char* p, int n) {
  int m;
  do {
    ++readCalls_;
    m = static_cast<int>(::read(fd_, p, static_cast<std::size_t>(n)));
  } while (m < 0 && errno == EINTR);
  int e = errno;
  zr_tracef_or(g_bufDebug, "rpcbuf::rpc_read(wanted %d): read %d", n, m);
  errno = e;
  return m;
}

// send() with MSG_NOSIGNAL, so that a peer gone away gives EPIPE rather than
// a signal that ends the process; write() for descriptors that are not
// sockets.
int rpcbuf::rpc_write(const char* p, int n, int& written, WhenFull whenFull) {
  written = 0;
  bool socket = true;
  while (written < n) {
    ssize_t r;
    ++writeCalls_;
    if (socket) {
      r = ::send(fd_, p + written, static_cast<std::size_t>(n - written), MSG_NOSIGNAL);
      if (r < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      r = ::write(fd_, p + written, static_cast<std::size_t>(n - written));
    }
    if (r < 0) {
      if (errno == EINTR) {
        zr_tracef_or(g_bufDebug, "rpcbuf::rpc_write(): interrupted system call; restarting");
        continue;
      }
      const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
      if (full && whenFull == kKeepRest) return written;
      if (full && whenFull == kPollForRoom) {
        pollfd pfd = {fd_, POLLOUT, 0};
        int ready;
        do {
          ready = ::poll(&pfd, 1, -1);
        } while (ready < 0 && errno == EINTR);
        // An error or hang-up shows in the next write.
        if (ready > 0) continue;
      }
      std::perror("rpcbuf::rpc_write()");
      return -1;
    }
    written += static_cast<int>(r);
  }
  return written;
}
