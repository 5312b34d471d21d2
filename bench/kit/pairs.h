// Connected descriptor pairs for the benchmarks: a UNIX socket pair, or a
// loopback TCP connection (optionally with Nagle off on both ends).
#ifndef ZR_BENCH_KIT_PAIRS_H
#define ZR_BENCH_KIT_PAIRS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zrbench {

// Answers true with the two connected ends in *client and *server, which the caller then owns and
// closes; on false neither is set and every descriptor opened here is closed again.
inline bool connectedPair(bool tcp, int* client, int* server, bool noDelay = false) {
  if (!tcp) {
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return false;
    *client = fd[0];
    *server = fd[1];
    return true;
  }
  // Port zero stays in sa, so bind lets the system choose a free loopback port and getsockname
  // writes it back into sa for the connect below.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (l >= 0) close(l);
    return false;
  }
  int c = socket(AF_INET, SOCK_STREAM, 0);
  bool ok = c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  // A backlog of one suffices: connect has already completed, so this connection waits in the
  // queue before accept is called.
  int s = ok ? accept(l, nullptr, nullptr) : -1;
  // The listener is closed on success and failure alike.
  close(l);
  if (s < 0) {
    if (c >= 0) close(c);
    return false;
  }
  if (noDelay) {
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  *client = c;
  *server = s;
  return true;
}

}  // namespace zrbench

#endif
