#include "kit/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zrtest {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// A TCP socket bound to 127.0.0.1 on a system-chosen port.
int boundLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = loopback(0);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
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
  sockaddr_in sa = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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

int unusedLoopbackPort() {
  int port = 0;
  int fd = boundLoopback(&port);
  if (fd < 0) return -1;
  close(fd);
  return port;
}

}  // namespace zrtest
