#include "kit/loopbackdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zrfuzz {

namespace {

void serve(int fd, std::string greeting) {
  const char* p = greeting.data();
  size_t left = greeting.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a peer that already closed into an error return rather than a SIGPIPE
    // that would end the process.
    ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

void acceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    // Each connection's thread gets its own copy of the greeting.
    std::thread(serve, fd, dbGreeting()).detach();
  }
}

// A socket bound to a port of 127.0.0.1 the system chooses; its port in
// *port. Aborts on failure.
int bindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads back the port it chose.
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::perror("zrfuzz: loopback socket");
    std::abort();
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int startListener() {
  int port = 0;
  const int fd = bindLoopback(&port);
  if (::listen(fd, 64) != 0) {
    std::perror("zrfuzz: stand-in database listener");
    std::abort();
  }
  std::thread(acceptLoop, fd).detach();
  return port;
}

}  // namespace

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

std::string dbGreeting() { return std::string("Tl") + le32(12) + le32(740) + le32(23); }

namespace {
std::atomic<int> g_dbPort(0);
std::atomic<int> g_refusingPort(0);
}  // namespace

int loopbackDbPort() {
  // The static initializer runs startListener once, even with several threads calling.
  static const int port = startListener();
  g_dbPort = port;
  return port;
}

int refusingPort() {
  static int port = 0;
  // The descriptor stays open for the process's life, so the port stays bound and, never
  // listening, refuses connections.
  static const int fd = bindLoopback(&port);
  (void)fd;
  g_refusingPort = port;
  return port;
}

// Before either port is made its atomic is 0, so port 0 is excluded to keep it from matching.
bool ownPort(int port) { return port != 0 && (port == g_dbPort || port == g_refusingPort); }

}  // namespace zrfuzz
