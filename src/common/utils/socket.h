// Addresses and stream sockets: the only layer over the system's sockets.
//
// INETAddress is a plain copyable IPv4 address and port whose storage is
// exactly a sockaddr_in (network byte order), so it goes to the socket calls
// as it is. It is "set" (ok()) when its address or port is non-zero.
//
// Socket is a KvFile (counted owner of one descriptor) with a cached blocking
// mode and a listening flag. In blocking mode write() writes everything; in
// non-blocking mode write() and, in both modes, read() make one transfer of
// at most 65536 bytes, and on EAGAIN wait (at most 5 s per wait, at most 5
// waits) for the descriptor before trying again. INETSocket adds TCP connect
// (optionally with a time-out), listen and accept, and caches its local and
// peer addresses; UNIXSocket connects and listens on a path. Objects are
// shared through SocketPtr / INETSocketPtr; the last release closes the
// descriptor.
//
// Failures return false, -1 or null and keep the error number in the object
// (KvFile::error); perror lines appear only while verbose_flag is set. Misuse
// (I/O without a descriptor, connecting or listening twice, accepting on a
// socket that is not listening) is a fatal assertion.
#ifndef ZR_COMMON_UTILS_SOCKET_H
#define ZR_COMMON_UTILS_SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "common/utils/file.h"
#include "common/utils/refcount.h"

// O_NONBLOCK cleared (blocking) or set, other status flags kept; 0 on
// success, the negative fcntl result otherwise.
int set_fd_blocking(int fd, bool blocking);
// 1 blocking, 0 non-blocking, negative when fcntl fails.
int fd_is_blocking(int fd);
// Waits up to 5 seconds for that descriptor (a signal repeats the wait with
// the time left): 1 ready (also on an error or hang-up, which the next
// transfer reports), 0 time-out, -1 error (EINVAL for a negative fd, EBADF
// for one that is not open).
int wait_writable(int fd);
int wait_readable(int fd);
// Raises the process's soft descriptor limit to want, no further than the
// hard limit, and never lowers it; the soft limit afterwards (what it was
// when it could not be changed, -1 when it cannot be read).
int64_t raise_descriptor_limit(int64_t want);

class INETAddress {
 public:
  INETAddress();  // INETAddress_default: the empty address
  // A dotted quad; when it does not parse (also "255.255.255.255") the value
  // stays empty and the port is not stored either.
  INETAddress(const char* dotted, int port);
  // INETAddress_sockaddr. REQUIRES: sa.sin_family == AF_INET.
  INETAddress(const sockaddr_in& sa);  // NOLINT: converts like the value it is
  INETAddress& operator=(const sockaddr_in& sa);

  bool ok() const { return sa_.sin_addr.s_addr != 0 || sa_.sin_port != 0; }
  // Dotted text in inet_ntoa's buffer, overwritten by the next call.
  const char* ipString() const;
  int port() const { return ntohs(sa_.sin_port); }
  const sockaddr_in& raw() const { return sa_; }

  bool operator==(const INETAddress& o) const {
    return sa_.sin_addr.s_addr == o.sa_.sin_addr.s_addr && sa_.sin_port == o.sa_.sin_port;
  }
  bool operator!=(const INETAddress& o) const { return !(*this == o); }
  // By address, then port, each as the stored (network order) word.
  bool operator<(const INETAddress& o) const;

 private:
  sockaddr_in sa_;
};
static_assert(sizeof(INETAddress) == 16, "INETAddress is exactly a sockaddr_in");

class Socket;
class INETSocket;
typedef SmartPtr<Socket> SocketPtr;
typedef SmartPtr<INETSocket> INETSocketPtr;

class Socket : public KvFile {
 public:
  Socket();
  explicit Socket(int fd);
  ~Socket() override;

  // KvFile::close; on success both flags are cleared.
  bool close() override;
  // Blocking: all n bytes (the count written so far, or -1, on failure).
  // Non-blocking: one write of at most 65536 bytes, with the EAGAIN waits.
  // A peer that has gone is an error (EPIPE), never a SIGPIPE.
  int write(const char* data, int n) override;
  // One read of at most 65536 bytes with the EAGAIN waits; 0 at peer close.
  int read(char* buf, int n) override;
  // One read of up to n bytes, repeated only on EINTR.
  virtual int readRaw(char* buf, int n);

  // KvFile::attach, then reads the descriptor's blocking mode.
  void attach(int fd);
  // Changes the descriptor's mode unless it equals the cached one.
  bool setBlocking(bool blocking);
  bool blocking() const { return blocking_; }
  bool listening() const { return listening_; }
  void set_listening_(bool on);

  // Each takes a connection from the listening descriptor; REQUIRES an
  // open listening socket. Before accepting, one dup() checks that a
  // descriptor is left; when none is, the connection stays queued.
  bool accept(int& out);
  bool accept(int& out, sockaddr& peer, int& length);  // accept_addr
  bool accept(SocketPtr& out);
  // Plain accept() without the listening check or the probe; -1 on failure.
  int accept();

 protected:
  int accept_(sockaddr& peer, int& length);
  bool check_blocking_(int fd);
  bool set_blocking_(int fd, bool blocking);

 private:
  bool blocking_;
  bool listening_;
};

class INETSocket : public Socket {
 public:
  // The port to listen on, for the listening constructor.
  struct ListenPort {
    explicit ListenPort(int p) : port(p) {}
    int port;
  };

  INETSocket();
  explicit INETSocket(int fd);
  // Connecting and listening constructors: on failure the object holds no
  // descriptor (test with isOpen()).
  INETSocket(const char* host, int port, unsigned long timeout);
  INETSocket(const INETAddress& addr, unsigned long timeout);  // INETSocket_connect
  explicit INETSocket(ListenPort port);
  ~INETSocket() override;

  // REQUIRES a descriptor. The cached addresses are kept.
  bool close() override;
  // Socket::attach; forgets addresses cached for an earlier descriptor.
  void attach(int fd);

  // timeout 0: the system's own connect time-out; otherwise seconds.
  bool connect(const INETAddress& addr, unsigned long timeout);
  // A dotted address or a host name (looked up; blanks, tabs and newlines
  // are refused with EFAULT).
  bool connect(const char* host, int port, unsigned long timeout);
  // Any local address; port 0 lets the system choose (see port()).
  bool listen(int port);
  bool listen(const INETAddress& addr);

  using Socket::accept;
  bool accept(int& out);
  bool accept(INETSocketPtr& out, INETAddress& peer);  // accept_socket
  bool accept(INETSocketPtr& out);
  bool accept(SocketPtr& out);

  // Cached on first success, owned by the socket; null on failure.
  const INETAddress* thisAddress();
  const INETAddress* thatAddress();
  // REQUIRE a descriptor; copy the cached address.
  bool thisAddress(INETAddress& out);
  bool thatAddress(INETAddress& out);
  // REQUIRES a descriptor. The local port, 0 when it cannot be read.
  int port();

 private:
  std::unique_ptr<INETAddress> this_;
  std::unique_ptr<INETAddress> that_;
};

class UNIXSocket : public Socket {
 public:
  UNIXSocket();
  explicit UNIXSocket(int fd);
  // Calls connect(path); on failure the object holds no descriptor.
  explicit UNIXSocket(const char* path);

  // Paths of at most 102 characters. connect retries a refused connection
  // twice, one second apart; listen removes a stale file at the path first.
  bool connect(const char* path);
  bool listen(const char* path);

  // Passing descriptors is not supported: fatal assertions.
  [[noreturn]] void sendFd(int fd);
  [[noreturn]] int recvFd();
};

#endif
