/*
 * Wraps POSIX stream sockets: free helpers set and test non-blocking mode and wait on a descriptor
 * with poll, INETAddress holds one sockaddr_in, and Socket, built on KvFile's descriptor, adds a
 * remembered blocking mode and a listening flag. INETSocket and UNIXSocket make their descriptor
 * by connecting or listening and hand it to attach, which reads the blocking mode back from the
 * descriptor. listen must succeed before any checked accept, because accept_ asserts the listening
 * flag. Reads and non-blocking writes move at most 64 KiB per call and wait out EAGAIN a few
 * times; failures are stored with setError and most are also passed to report_.
 */
#include "common/utils/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// The outcome of a connection whose connect() was interrupted: 0 once it is
// made, else its error.
int awaitConnection(int s) {
  // Polls with no time limit, repeating after signals, until the socket is writable; SO_ERROR then
  // holds the connection's outcome.
  pollfd p;
  p.fd = s;
  p.events = POLLOUT;
  p.revents = 0;
  int r;
  do {
    r = ::poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

const char* const kPath = "src/common/utils/socket";
const char* const kTopic = "UTILS_SOCKET";
// The most one read (and one non-blocking write) transfers.
const int kMaxTransfer = 65536;
// EAGAIN waits per call.
const int kMaxRetries = 5;
// Queue length passed to listen() for both socket kinds.
const int kBacklog = 128;
const size_t kMaxUnixPath = 102;
// The discarded peer buffer of the generic accept forms: a sockaddr_un.
const int kAnyPeerLen = 110;
static_assert(sizeof(sockaddr_un) == kAnyPeerLen, "sockaddr_un is 110 bytes");
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");

// One transfer: n bytes, at most kMaxTransfer (a negative n moves nothing).
size_t transfer_size(int n) {
  // n = 100000 gives 65536 and n = 0 or -5 gives 0; callers make one system call of this size, so
  // larger requests come back short.
  if (n <= 0) return 0;
  return static_cast<size_t>(n < kMaxTransfer ? n : kMaxTransfer);
}

// Waits for fd at most ms milliseconds; a signal repeats the wait with the
// time left. 1 ready (or failed or hung up), 0 time-out, -1 error (EBADF
// for a descriptor that is not open).
int poll_for(int fd, short events, long ms) {
  // The deadline is fixed once, so a wait interrupted by signals still ends ms after the first
  // call; left is clamped to 0..INT32_MAX to fit poll's int argument.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p = {fd, events, 0};
    int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left < INT32_MAX ? left : INT32_MAX) : 0);
    if (n > 0 && (p.revents & POLLNVAL)) {
      errno = EBADF;  // not an open descriptor, as select() would say
      return -1;
    }
    // Any result other than an interrupted wait is returned as is, 1 included for errors and
    // hang-ups reported in revents.
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A negative descriptor fails with EINVAL before polling; otherwise the wait lasts 5000 ms, the
// time each EAGAIN retry in read and write may spend.
int wait_for(int fd, bool writable) {
  if (fd < 0) {
    errno = EINVAL;
    return -1;
  }
  return poll_for(fd, writable ? POLLOUT : POLLIN, 5000);
}

// Closes a descriptor we created, keeping errno for the caller.
void close_keep_errno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
}

// sizeof(sa_family_t) + the path bytes, without the terminating NUL.
socklen_t unix_address(const char* path, sockaddr_un& sa) {
  // The zeroed structure leaves sun_path NUL-padded; callers assert that the path fits before
  // calling.
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  std::memcpy(sa.sun_path, path, n);
  return static_cast<socklen_t>(n + 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor helpers

int set_fd_blocking(int fd, bool blocking) {
  // Changes only O_NONBLOCK and keeps the other status flags; returns 0, or the negative fcntl
  // result with errno set.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return flags;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  int r = ::fcntl(fd, F_SETFL, flags);
  return r < 0 ? r : 0;
}

int fd_is_blocking(int fd) {
  // 1 blocking, 0 non-blocking, negative when fcntl fails, as on a closed descriptor.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return flags;
  return (flags & O_NONBLOCK) ? 0 : 1;
}

int wait_writable(int fd) { return wait_for(fd, true); }

int wait_readable(int fd) { return wait_for(fd, false); }

// Raises the soft limit on open descriptors toward want, capped by the hard limit, and never
// lowers it. With soft 256, hard 1024 and want 4096 the target is 1024: the result is 1024 when
// setrlimit succeeds and 256 when it fails. A soft limit already at or above the target comes back
// unchanged, INT64_MAX for unlimited; -1 means getrlimit failed.
int64_t raise_descriptor_limit(int64_t want) {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlim_t target = static_cast<rlim_t>(want);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < target) target = limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target)
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = target;
  return static_cast<int64_t>(::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? target : before);
}

// ---------------------------------------------------------------------------
// INETAddress

INETAddress::INETAddress() {
  std::memset(&sa_, 0, sizeof sa_);
  sa_.sin_family = AF_INET;
}

// On a text that inet_addr rejects, the address stays all zero with port 0 and only a trace is
// written; the port is stored in network byte order.
INETAddress::INETAddress(const char* dotted, int port) : INETAddress() {
  in_addr_t a = ::inet_addr(dotted);
  if (a == INADDR_NONE) {
    zr_trace("INETAddress::INETAddress(const char*,int): ::inet_addr() failed");
    return;
  }
  sa_.sin_addr.s_addr = a;
  sa_.sin_port = htons(static_cast<uint16_t>(port));
}

INETAddress::INETAddress(const sockaddr_in& sa) { *this = sa; }

INETAddress& INETAddress::operator=(const sockaddr_in& sa) {
  // Only AF_INET is copied; the assertion stops other families before their bytes are taken over.
  ZR_ASSERT(sa.sin_family == AF_INET, "INETAddress::operator=(const sockaddr_in&): not AF_INET",
            kPath);
  std::memcpy(&sa_, &sa, sizeof sa_);
  return *this;
}

// inet_ntoa reuses its buffer on the next call, so the text must be copied before another address
// is formatted.
const char* INETAddress::ipString() const { return ::inet_ntoa(sa_.sin_addr); }

bool INETAddress::operator<(const INETAddress& o) const {
  // Addresses compare by their stored network-order bits and then by the stored port bits, which
  // gives a consistent order for sorted containers but not numeric dotted order.
  uint32_t a = sa_.sin_addr.s_addr, b = o.sa_.sin_addr.s_addr;
  if (a != b) return a < b;
  return static_cast<uint16_t>(sa_.sin_port) < static_cast<uint16_t>(o.sa_.sin_port);
}

// ---------------------------------------------------------------------------
// Socket

Socket::Socket() : blocking_(true), listening_(false) {}

Socket::Socket(int fd) : Socket() { attach(fd); }

Socket::~Socket() {
  if (isOpen()) Socket::close();
}

// The flags are cleared only when KvFile::close succeeds, so a failed close leaves the socket's
// state as it was.
bool Socket::close() {
  bool ok = KvFile::close();
  if (ok) {
    blocking_ = false;
    listening_ = false;
  }
  return ok;
}

void Socket::attach(int fd) {
  KvFile::attach(fd);
  // The mode is read from the descriptor itself, so a descriptor made non-blocking elsewhere goes
  // down the non-blocking write path.
  blocking_ = check_blocking_(fd);
}

bool Socket::setBlocking(bool blocking) {
  // Nothing changes when the remembered mode already matches; otherwise the flag is updated only
  // after fcntl succeeds.
  if (blocking == blocking_) return true;
  if (!set_blocking_(fd(), blocking)) return false;
  blocking_ = blocking;
  return true;
}

void Socket::set_listening_(bool on) {
  ZR_ASSERT(isOpen(), "Socket::set_listening_(): not using a file number yet", kPath);
  listening_ = on;
}

bool Socket::check_blocking_(int fd) {
  int r = fd_is_blocking(fd);
  // Failure to read the flags is reported and then handed to zr_assert_fail; r == 1 is
  // fd_is_blocking's blocking case.
  if (r < 0) {
    report_("Socket::check_blocking_(): fcntl() get flags");
    zr_assert_fail("Socket::check_blocking_(): could not get blocking state of socket", kPath,
                   __LINE__);
  }
  return r == 1;
}

bool Socket::set_blocking_(int fd, bool blocking) {
  if (set_fd_blocking(fd, blocking) < 0) {
    setError(errno);
    report_("Socket::set_blocking_(): ::fcntl() error");
    return false;
  }
  return true;
}

// One write to a socket that reports a connection reset by the peer as an
// error (EPIPE) instead of raising SIGPIPE, which would end the process;
// descriptors that are not sockets get a plain write.
static ssize_t send_nosignal(int fd, const void* data, size_t n) {
  ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK) w = ::write(fd, data, n);
  return w;
}

int Socket::write(const char* data, int n) {
  zr_trace("Socket::write()");
  ZR_ASSERT(isOpen(), "Socket::write(): invalid file number", kPath);

  // A blocking socket loops until all n bytes are sent, restarting after signals. An error after
  // some progress returns the count so far: 10 of 30 bytes, then EPIPE, returns 10. An error
  // before any byte returns -1; both cases store the error.
  if (blocking_) {
    int done = 0;
    while (done < n) {
      ssize_t w = send_nosignal(fd(), data + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) {
          zr_trace("KvFile::write(): interrupted system call; restarting");
          continue;
        }
        setError(errno);
        report_("KvFile::write(): ::write()");
        return done > 0 ? done : -1;
      }
      done += static_cast<int>(w);
    }
    return done;
  }

  // A non-blocking socket makes one send of at most 64 KiB, which may take fewer bytes than asked.
  // EAGAIN waits up to 5 s for writability and tries again, at most five times; signals restart
  // without counting as retries.
  const size_t chunk = transfer_size(n);
  int retries = 0;
  int pending = 0;
  ssize_t w;
  for (;;) {
    w = send_nosignal(fd(), data, chunk);
    if (w >= 0) break;
    pending = errno;
    if (pending == EINTR) continue;
    if (pending != EAGAIN || retries >= kMaxRetries) break;
    ++retries;
    ZR_VERBOSE(kTopic, "Socket::write(): EAGAIN; trying to recover...");
    int s = wait_writable(fd());
    if (s == 0) {
      ZR_VERBOSE(kTopic, "Socket::write(): EAGAIN; ...select TIMEOUT!");
      pending = EAGAIN;
      break;
    }
    if (s != 1) {
      pending = errno;
      ZR_VERBOSE(kTopic, "Socket::write(): __survive_write__ returned unknown "
                             << "status; errno=" << pending);
      break;
    }
    ZR_VERBOSE(kTopic, "Socket::write(): EAGAIN; ...select ok; try again");
  }
  if (retries != 0) ZR_VERBOSE(kTopic, "Socket::write(): end loop after " << retries << " retries");
  // pending holds the last failure's errno, or EAGAIN after a wait timed out, and becomes the
  // stored error; the result is then -1.
  if (w < 0) setError(pending);
  zr_tracef("Socket::write() wrote %ld bytes", static_cast<long>(w));
  return static_cast<int>(w);
}

int Socket::read(char* buf, int n) {
  zr_trace("Socket::read()");
  ZR_ASSERT(isOpen(), "Socket::read(): invalid file number", kPath);

  // Reads follow the non-blocking write's retry rules whatever the mode, and return after one
  // successful read of at most 64 KiB; 0 means end of stream.
  const size_t chunk = transfer_size(n);
  int retries = 0;
  int pending = 0;
  ssize_t r;
  for (;;) {
    r = ::read(fd(), buf, chunk);
    if (r >= 0) break;
    pending = errno;
    if (pending == EINTR) continue;
    if (pending != EAGAIN || retries >= kMaxRetries) break;
    ++retries;
    ZR_VERBOSE(kTopic, "Socket::read(): EAGAIN; trying to recover...");
    int s = wait_readable(fd());
    if (s == 0) {
      ZR_VERBOSE(kTopic, "Socket::read(): EAGAIN; ...select TIMEOUT!");
      pending = EAGAIN;
      break;
    }
    if (s != 1) {
      pending = errno;
      ZR_VERBOSE(kTopic, "Socket::read(): __survive_read__ returned unknown "
                             << "status; errno=" << pending);
      break;
    }
    ZR_VERBOSE(kTopic, "Socket::read(): EAGAIN; ...select ok; try again");
  }
  if (retries != 0) zr_tracef("Socket::read(): end loop after %d retries", retries);
  if (r < 0) {
    setError(pending);
    zr_trace_num("Socket::read(): errno=", pending);
  }
  zr_tracef("Socket::read() read %ld bytes", static_cast<long>(r));
  return static_cast<int>(r);
}

// One read with room for n bytes, no 64 KiB cap and no EAGAIN wait; only signals are retried.
int Socket::readRaw(char* buf, int n) {
  zr_trace("Socket::readRaw()");
  ZR_ASSERT(isOpen(), "Socket::readRaw(): invalid file number", kPath);
  ssize_t r;
  do {
    r = ::read(fd(), buf, static_cast<size_t>(n > 0 ? n : 0));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int e = errno;
    setError(e);
    zr_trace_num("Socket::readRaw(): errno=", e);
  }
  zr_tracef("Socket::readRaw() read %ld bytes", static_cast<long>(r));
  return static_cast<int>(r);
}

int Socket::accept_(sockaddr& peer, int& length) {
  ZR_ASSERT(isOpen(), "Socket::accept_(sockaddr&,int&): not using a file number yet", kPath);
  ZR_ASSERT(listening_, "Socket::accept_(sockaddr&,int&): not listening", kPath);

  // Accepting without a descriptor to spare would take the connection off
  // the queue only to lose it; a dup shows whether one is left.
  int probe = ::dup(fd());
  if (probe < 0) {
    setError(errno);
    report_("Socket::accept_(sockaddr&,int&): ::dup()");
    return -1;
  }
  ::close(probe);

  // length gives the room in peer and comes back as the size the system filled; the new descriptor
  // belongs to the caller.
  socklen_t len = static_cast<socklen_t>(length);
  int s;
  do {
    s = ::accept(fd(), &peer, &len);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    setError(errno);
    report_("Socket::accept_(sockaddr&,int&): ::accept()");
    return -1;
  }
  length = static_cast<int>(len);
  return s;
}

bool Socket::accept(int& out) {
  ZR_ASSERT(isOpen(), "Socket::accept(): not using a file number yet", kPath);
  ZR_ASSERT(listening_, "Socket::accept(): not listening", kPath);
  sockaddr_un peer;
  std::memset(&peer, 0, sizeof peer);
  // The buffer has room for a sockaddr_un, so any family's address fits and is then dropped.
  int len = kAnyPeerLen;
  out = accept_(reinterpret_cast<sockaddr&>(peer), len);
  return out >= 0;
}

bool Socket::accept(int& out, sockaddr& peer, int& length) {
  ZR_ASSERT(isOpen(), "Socket::accept(): not using a file number yet", kPath);
  ZR_ASSERT(listening_, "Socket::accept(): not listening", kPath);
  out = accept_(peer, length);
  return out >= 0;
}

// On success the new Socket takes the descriptor and out's count keeps it alive; on failure out is
// cleared, so it never holds an earlier socket.
bool Socket::accept(SocketPtr& out) {
  int s;
  if (!accept(s)) {
    out = nullptr;
    return false;
  }
  out = new Socket(s);
  return true;
}

// A bare accept: no open or listening checks, no spare-descriptor probe and no report, only the
// stored error. Returns the descriptor or -1.
int Socket::accept() {
  sockaddr_un peer;
  socklen_t len = kAnyPeerLen;
  int s;
  do {
    s = ::accept(fd(), reinterpret_cast<sockaddr*>(&peer), &len);
  } while (s < 0 && errno == EINTR);
  if (s < 0) setError(errno);
  return s;
}

// ---------------------------------------------------------------------------
// INETSocket

INETSocket::INETSocket() {}

// attach here also clears the cached addresses.
INETSocket::INETSocket(int fd) { attach(fd); }

// A failed connect leaves the socket not open.
INETSocket::INETSocket(const char* host, int port, unsigned long timeout) {
  connect(host, port, timeout);
}

INETSocket::INETSocket(const INETAddress& addr, unsigned long timeout) { connect(addr, timeout); }

// Listens on all interfaces at port.port; failure leaves the socket not open.
INETSocket::INETSocket(ListenPort port) { listen(port.port); }

INETSocket::~INETSocket() {
  // The class's own close is named directly, since a destructor calls no override.
  if (isOpen()) INETSocket::close();
}

bool INETSocket::close() {
  ZR_ASSERT(isOpen(), "INETSocket::close(): not using a file number", kPath);
  return Socket::close();
}

// A new connection or listening endpoint: the blocking mode is read afresh
// and no address of an earlier life is kept.
void INETSocket::attach(int fd) {
  Socket::attach(fd);
  this_.reset();
  that_.reset();
}

// With timeout 0, a blocking connect bounded by the system's own limit; otherwise a non-blocking
// connect bounded by timeout seconds. Either way the descriptor is attached only once connected,
// so a failure leaves the socket not open.
bool INETSocket::connect(const INETAddress& addr, unsigned long timeout) {
  zr_trace("INETSocket::connect(const INETAddress&, unsigned long)");
  ZR_ASSERT(notOpen(), "INETSocket::connect(): this already in use", kPath);
  ZR_ASSERT(!listening(), "INETSocket::connect(): called though listening", kPath);
  ZR_ASSERT(addr.ok(), "INETSocket::connect(): addr not ok", kPath);

  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    int e = errno;
    zr_trace("INETSocket::connect(): could not create socket");
    setError(e);
    errno = e;
    report_("INETSocket::connect(): ::socket()");
    return false;
  }
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&addr.raw());

  if (timeout == 0) {
    zr_trace("INETSocket::connect(): connecting with system tcp timeout");
    int e = ::connect(s, sa, sizeof(sockaddr_in)) == 0 ? 0 : errno;
    // A signal (a child's exit, say) ended the wait, not the connection,
    // which the system goes on making: wait for its outcome.
    if (e == EINTR) e = awaitConnection(s);
    if (e != 0) {
      setError(e);
      zr_trace("INETSocket::connect(): cannot connect");
      errno = e;
      report_("INETSocket::connect(): ::connect()");
      ::close(s);
      return false;
    }
  } else {
    // Non-blocking connect, then wait for writability at most timeout
    // seconds; getpeername tells whether the connection was made.
    zr_tracef("INETSocket::connect(): applying timeout of %ld secs", static_cast<long>(timeout));
    if (set_fd_blocking(s, false) < 0) {
      report_("INETSocket::connect(): ::fcntl() set nonblocking");
      close_keep_errno(s);
      return false;
    }
    if (::connect(s, sa, sizeof(sockaddr_in)) != 0 && errno != EINPROGRESS) {
      setError(errno);
      report_("INETSocket::connect(): ::connect()");
      ::close(s);
      return false;
    }
    // kMaxSeconds is 2147483, the largest count of seconds whose milliseconds fit in a 32-bit int:
    // a timeout of 10 waits 10000 ms, one of 5000000 waits 2147483000 ms.
    const unsigned long kMaxSeconds = 0x7fffffffUL / 1000;  // what poll's milliseconds hold
    const int r = poll_for(s, POLLOUT, static_cast<long>(timeout < kMaxSeconds ? timeout : kMaxSeconds) * 1000);
    if (r < 0) {
      int e = errno;
      setError(e);
      zr_trace("INETSocket::connect(): ::poll() error");
      errno = e;
      report_("INETSocket::connect(): ::poll()");
      ::close(s);
      return false;
    }
    if (r == 0) {
      setError(ETIMEDOUT);
      zr_trace("INETSocket::connect(): timed out");
      ::close(s);
      return false;
    }
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    // Writability also marks a failed connect, so getpeername decides; ENOTCONN or ECONNREFUSED is
    // an ordinary refusal and is only stored, not reported.
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      int e = errno;
      if (e != ENOTCONN && e != ECONNREFUSED) report_("INETSocket::connect(): ::getpeername()");
      setError(e);
      zr_trace("INETSocket::connect(): not connected");
      ::close(s);
      return false;
    }
    // The socket goes back to blocking before attach, so attach records it as blocking.
    if (set_fd_blocking(s, true) < 0) {
      report_("INETSocket::connect(): ::fcntl() set blocking");
      close_keep_errno(s);
      return false;
    }
  }
  zr_trace("INETSocket::connect(): connected");
  attach(s);
  return true;
}

bool INETSocket::connect(const char* host, int port, unsigned long timeout) {
  ZR_ASSERT(notOpen(), "INETSocket::connect(): this already in use", kPath);
  ZR_ASSERT(!listening(), "INETSocket::connect(): called though listening", kPath);

  // A dotted address is used directly; only other texts go to the resolver.
  INETAddress dotted(host, port);
  if (dotted.ok()) return connect(dotted, timeout);
  // Names holding a blank, tab or newline are rejected with EFAULT before any lookup.
  if (std::strpbrk(host, " \t\n") != nullptr) {
    setError(EFAULT);
    return false;
  }
  // Only the first address of an AF_INET host is tried; a failed lookup returns false without
  // storing an error.
  hostent* h = ::gethostbyname(host);
  if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) {
    zr_trace("INETSocket::connect(): no such host");
    return false;
  }
  if (h->h_addrtype != AF_INET) {
    zr_trace("INETSocket::connect(): not an internet host");
    return false;
  }
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa.sin_addr, h->h_addr_list[0], sizeof sa.sin_addr);
  return connect(INETAddress(sa), timeout);
}

// Binds all local interfaces; with port 0 the system chooses, and port() then reads the chosen
// one.
bool INETSocket::listen(int port) {
  ZR_ASSERT(notOpen(), "INETSocket::listen(): this already in use", kPath);
  ZR_ASSERT(port >= 0, "INETSocket::listen(int): invalid port number", kPath);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return listen(INETAddress(sa));
}

bool INETSocket::listen(const INETAddress& addr) {
  ZR_ASSERT(notOpen(), "INETSocket::listen(): this already in use", kPath);

  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    setError(errno);
    report_("INETSocket::listen(): ::socket()");
    return false;
  }
  const char* failed = nullptr;
  int one = 1;
  // SO_REUSEADDR lets the address be bound again while an earlier listener's connections are still
  // closing. The first failing step is named, and errno still holds its error when it is stored.
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    failed = "INETSocket::listen(): ::setsockopt()";
  } else if (::bind(s, reinterpret_cast<const sockaddr*>(&addr.raw()), sizeof(sockaddr_in)) != 0) {
    failed = "INETSocket::listen(): ::bind()";
  } else if (::listen(s, kBacklog) != 0) {
    failed = "INETSocket::listen(): ::listen()";
  }
  if (failed != nullptr) {
    setError(errno);
    report_(failed);
    ::close(s);
    return false;
  }
  // attach must come first, because set_listening_ asserts that the socket is open.
  attach(s);
  set_listening_(true);
  return true;
}

// As Socket::accept(int&), with an address buffer sized for sockaddr_in.
bool INETSocket::accept(int& out) {
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof peer);
  int len = sizeof peer;
  out = accept_(reinterpret_cast<sockaddr&>(peer), len);
  return out >= 0;
}

// out is cleared first, so any failure leaves it null. The family is checked before the copy
// because INETAddress's assignment asserts AF_INET; a peer of another family is closed and
// EAFNOSUPPORT stored.
bool INETSocket::accept(INETSocketPtr& out, INETAddress& peer) {
  out = nullptr;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  int len = sizeof sa;
  int s = accept_(reinterpret_cast<sockaddr&>(sa), len);
  if (s < 0) return false;
  if (sa.sin_family != AF_INET) {
    ::close(s);
    setError(EAFNOSUPPORT);
    return false;
  }
  out = new INETSocket(s);
  peer = sa;
  return true;
}

bool INETSocket::accept(INETSocketPtr& out) {
  INETAddress peer;
  return accept(out, peer);
}

// out takes its own count from the raw pointer before s goes out of scope, so the new socket
// survives with out as its only holder.
bool INETSocket::accept(SocketPtr& out) {
  INETSocketPtr s;
  bool ok = accept(s);
  out = s.ptr();
  return ok;
}

// The local address is read once with getsockname and cached; attach clears the cache. The pointer
// is owned by the socket and stays valid until the next attach.
const INETAddress* INETSocket::thisAddress() {
  if (this_) return this_.get();
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  if (::getsockname(fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    setError(errno);
    report_("INETSocket::thisAddress(): ::getsockname()");
    return nullptr;
  }
  ZR_ASSERT(len == sizeof sa, "INETSocket::thisAddress(): len not ok", kPath);
  this_.reset(new INETAddress(sa));
  return this_.get();
}

// Cached like thisAddress, for the peer through getpeername; an unconnected or listening socket
// fails with its error stored.
const INETAddress* INETSocket::thatAddress() {
  if (that_) return that_.get();
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    setError(errno);
    report_("INETSocket::thatAddress(): ::getpeername()");
    return nullptr;
  }
  ZR_ASSERT(len == sizeof sa, "INETSocket::thatAddress(): len not ok", kPath);
  that_.reset(new INETAddress(sa));
  return that_.get();
}

bool INETSocket::thisAddress(INETAddress& out) {
  ZR_ASSERT(isOpen(), "INETSocket::thisAddress(): not yet using a file number", kPath);
  const INETAddress* a = thisAddress();
  if (a == nullptr) return false;
  out = *a;
  return true;
}

bool INETSocket::thatAddress(INETAddress& out) {
  ZR_ASSERT(isOpen(), "INETSocket::thatAddress(): not yet using a file number", kPath);
  const INETAddress* a = thatAddress();
  if (a == nullptr) return false;
  out = *a;
  return true;
}

// 0 when the local address cannot be read.
int INETSocket::port() {
  ZR_ASSERT(isOpen(), "INETSocket::port(): not using a file number yet", kPath);
  const INETAddress* a = thisAddress();
  return a != nullptr ? a->port() : 0;
}

// ---------------------------------------------------------------------------
// UNIXSocket

UNIXSocket::UNIXSocket() {}

UNIXSocket::UNIXSocket(int fd) : Socket(fd) {}

UNIXSocket::UNIXSocket(const char* path) { connect(path); }

bool UNIXSocket::connect(const char* path) {
  ZR_ASSERT(notOpen(), "UNIXSocket::connect(): already using a file number", kPath);
  ZR_ASSERT(std::strlen(path) <= kMaxUnixPath, "UNIXSocket::connect(): path too long", kPath);
  sockaddr_un sa;
  // len counts the family and the path bytes, not a terminating NUL.
  socklen_t len = unix_address(path, sa);

  // A listener being restarted refuses for a moment: try three times.
  for (int attempt = 1;; ++attempt) {
    // A fresh socket is made for each attempt and the previous one closed.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) {
      int e = errno;
      zr_trace("UNIXSocket::connect(): could not create socket");
      setError(e);
      errno = e;
      report_("UNIXSocket::connect(): ::socket()");
      return false;
    }
    int r;
    do {
      r = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), len);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      attach(s);
      return true;
    }
    int e = errno;
    // Only a refusal is retried, twice, one second apart: refused, refused, then connected takes
    // about two seconds.
    if (e == ECONNREFUSED && attempt < 3) {
      ::close(s);
      ::sleep(1);
      continue;
    }
    zr_trace("UNIXSocket::connect(): cannot connect");
    setError(e);
    errno = e;
    report_("UNIXSocket::connect(): ::connect()");
    ::close(s);
    return false;
  }
}

bool UNIXSocket::listen(const char* path) {
  ZR_ASSERT(notOpen(), "UNIXSocket::listen(): this already in use", kPath);
  ZR_ASSERT(std::strlen(path) <= kMaxUnixPath, "UNIXSocket::listen(): path too long", kPath);

  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) {
    int e = errno;
    zr_trace("UNIXSocket::listen(): could not create socket");
    setError(e);
    errno = e;
    report_("UNIXSocket::listen(): ::socket()");
    return false;
  }
  sockaddr_un sa;
  socklen_t len = unix_address(path, sa);
  ::unlink(path);
  // The unlink just before removes whatever is at path, such as a socket file left by an earlier
  // listener that would make bind fail; its own failure, as when no file exists, is ignored.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), len) != 0) {
    int e = errno;
    zr_trace("UNIXSocket::listen(): ::bind() error");
    setError(e);
    errno = e;
    report_("UNIXSocket::listen(): ::bind()");
    ::close(s);
    return false;
  }
  if (::listen(s, kBacklog) != 0) {
    int e = errno;
    zr_trace("UNIXSocket::listen(): ::listen() error");
    setError(e);
    errno = e;
    report_("UNIXSocket::listen(): ::listen()");
    ::close(s);
    return false;
  }
  // attach comes before set_listening_, which asserts that the socket is open.
  attach(s);
  set_listening_(true);
  return true;
}

void UNIXSocket::sendFd(int) {
  ZR_ASSERT(isOpen(), "UNIXSocket::sendFd(): not using a file number yet", kPath);
  zr_assert_fail("UNIXSocket::sendFd(): operation not supported", kPath, __LINE__);
}

int UNIXSocket::recvFd() {
  ZR_ASSERT(isOpen(), "UNIXSocket::sendFd(): not using a file number yet", kPath);
  zr_assert_fail("UNIXSocket::recvFd(): operation not supported", kPath, __LINE__);
}
