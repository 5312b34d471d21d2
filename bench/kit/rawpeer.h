// Raw loopback round trips for the benchmarks' baselines: message builds a
// binary message in host byte order, readAll/writeAll
// move exactly n bytes with plain read() and write(), sendAll sends a
// string without raising SIGPIPE, listenLoopback opens a listening socket on
// a system-chosen loopback port (the caller closes it), and forkLoopbackPeer
// starts a child that serves one loopback TCP connection and answers the
// parent's connected end. The caller owns that descriptor and reaps the
// child (waitpid on *pid) after closing it.
#ifndef ZR_BENCH_KIT_RAWPEER_H
#define ZR_BENCH_KIT_RAWPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrbench {

// Binary messages in this host's byte order (both ends run here): put32
// appends v's four bytes; message is length (12 + body), ref, code, body.
inline void put32(std::string& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
inline std::string message(int32_t code, uint32_t ref, const std::string& body) {
  std::string m;
  put32(m, static_cast<uint32_t>(12 + body.size()));
  put32(m, ref);
  put32(m, static_cast<uint32_t>(code));
  return m + body;
}

// Reads exactly n bytes; false at end of stream or on an error.
inline bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Writes exactly n bytes; false on an error.
inline bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Sends all of b (MSG_NOSIGNAL: a closed peer is an error, not a signal);
// false on an error.
inline bool sendAll(int fd, const std::string& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t w = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// A socket listening on a system-chosen loopback port, its port in *port.
inline int listenLoopback(int* port, int backlog = 4) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

// Listens on a system-chosen loopback port, forks a child that accepts one
// connection, runs serve(descriptor) and exits, and answers the parent's
// connected end (its pid in *pid).
template <typename Serve>
int forkLoopbackPeer(Serve serve, pid_t* pid) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, 1);
  socklen_t n = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  *pid = fork();
  if (*pid == 0) {
    serve(accept(l, nullptr, nullptr));
    _exit(0);
  }
  close(l);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

}  // namespace zrbench

#endif
