#include "kit/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace zrtest {

namespace {

sockaddr_in loopbackSockaddr(int port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  // INADDR_LOOPBACK is in host order, so htonl is needed for s_addr.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// A TCP socket bound to 127.0.0.1 on a system-chosen port (SO_REUSEADDR set
// first when reuse is true).
int boundLoopback(int* port, bool reuse = false) {
  // Port 0 lets the system choose, and getsockname reads the choice back. On any failure the
  // socket is closed, -1 is returned and *port is left unchanged.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in sa = loopbackSockaddr(0);
  socklen_t len = sizeof sa;
  if ((reuse && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

bool pollFor(int fd, short events, int ms) {
  pollfd p = {fd, events, 0};
  return poll(&p, 1, ms) == 1;
}

}  // namespace

int listenLoopback(int backlog, int* port) {
  int fd = boundLoopback(port);
  if (fd < 0) return -1;
  if (listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = loopbackSockaddr(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The listener is closed once the one connection is accepted; on failure neither descriptor is
// left open.
bool loopbackPair(int* client, int* server) {
  int port = 0;
  int l = listenLoopback(1, &port);
  if (l < 0) return false;
  int c = connectLoopback(port);
  int s = c >= 0 ? accept(l, nullptr, nullptr) : -1;
  close(l);
  if (s < 0) {
    if (c >= 0) close(c);
    return false;
  }
  *client = c;
  *server = s;
  return true;
}

bool readableWithin(int fd, int ms) { return pollFor(fd, POLLIN, ms); }

bool writableWithin(int fd, int ms) { return pollFor(fd, POLLOUT, ms); }

// Reads until recv would block or the stream ends, and returns what was already queued.
std::string receivedSoFar(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// True on end of stream or a hard error, with any data read on the way discarded; EAGAIN and EINTR
// keep it waiting; false when the deadline passes first.
bool endsWithin(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !readableWithin(fd, static_cast<int>(left))) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
}

// Bound but never listening, so a connect to this port is refused.
RefusingPort::RefusingPort() : port_(-1) { fd_ = boundLoopback(&port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

// SO_REUSEADDR is set before the bind, and release() frees the port early.
ReservedPort::ReservedPort() : port_(-1) { fd_ = boundLoopback(&port_, true); }

ReservedPort::~ReservedPort() { release(); }

void ReservedPort::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Backlog 0, then up to 16 non-blocking connects; the first one still not writable after 300 ms
// marks the queue full. A failing socket() leaves full_ false.
FullListener::FullListener() : port_(0), full_(false) {
  fd_ = listenLoopback(0, &port_);
  if (fd_ < 0) return;
  for (int i = 0; i < 16 && !full_; ++i) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0) return;
    fillers_.push_back(c);
    fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
    sockaddr_in sa = loopbackSockaddr(port_);
    connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // A connection that finds room in the queue completes at once.
    full_ = !writableWithin(c, 300);
  }
}

FullListener::~FullListener() {
  for (int c : fillers_) close(c);
  if (fd_ >= 0) close(fd_);
}

}  // namespace zrtest
