// Session start rate of the session server's listener: clients on loopback
// that connect and wait for the end of their stream while the listener
// accepts, logs "CONNECT", forks, and the session process closes the client,
// writes its STOP line and exits; against a bare accept-fork-exit loop that
// does the same work without the listener's code (one log line per session,
// children reaped as they end). Both listeners run in a process of their
// own; the figure is connections per second (items_per_second).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utils/options.h"
#include "kit/smoke.h"
#include "server/kvserver/kvserver.h"

namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

int listenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopbackAddress(0);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(fd, 128) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    std::abort();
  *port = ntohs(sa.sin_port);
  return fd;
}

// The log of the listener and its sessions: a file that nobody reads.
void logToScratchFile() {
  char path[] = "/tmp/zrbench-kvlog-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  unlink(path);
  fcntl(fd, F_SETFL, O_APPEND);
  dup2(fd, 2);
  close(fd);
}

// One client: connect, wait until the session has closed the connection.
bool oneSession(int port) {
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopbackAddress(port);
  if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (c >= 0) close(c);
    return false;
  }
  // The client sends nothing: the session's negotiation sees the end; the
  // session's own negotiation letter comes before the end of the stream.
  shutdown(c, SHUT_WR);
  char b[16];
  ssize_t n;
  while ((n = read(c, b, sizeof b)) > 0) {
  }
  close(c);
  return n == 0;
}

// A listener process running body on the listening descriptor.
template <class Body>
pid_t startListener(int fd, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    logToScratchFile();
    body(fd);
    _exit(0);
  }
  return pid;
}

void stopListener(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void runClients(benchmark::State& state, int port) {
  int64_t sessions = 0;
  for (auto _ : state) {
    if (!oneSession(port)) {
      state.SkipWithError("a session did not end its connection");
      break;
    }
    ++sessions;
  }
  state.SetItemsProcessed(sessions);
}

void BM_SessionStartKVServer(benchmark::State& state) {
  int port = 0;
  const int fd = listenLoopback(&port);
  const pid_t listener = startListener(fd, [](int listening) {
    set_signal_handler(SIGCHLD, KVServer::sigChld);
    set_signal_handler(SIGPIPE, SIG_IGN);
    Dispatcher::instance_set(new Dispatcher);
    KVServer server(listening, 10, false, "/tmp", 16, true);
    server.run();
  });
  close(fd);
  runClients(state, port);
  stopListener(listener);
}

volatile sig_atomic_t g_childEnded = 0;
void onChild(int) { g_childEnded = 1; }

void BM_SessionStartBareLoop(benchmark::State& state) {
  int port = 0;
  const int fd = listenLoopback(&port);
  const pid_t listener = startListener(fd, [](int listening) {
    signal(SIGCHLD, onChild);
    for (;;) {
      const int c = accept(listening, nullptr, nullptr);
      if (g_childEnded) {
        g_childEnded = 0;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
      }
      if (c < 0) continue;
      const pid_t pid = fork();
      if (pid == 0) {
        close(listening);
        close(c);
        static const char line[] = "STOP 0x00000001 0x00000000 child\n";
        if (write(2, line, sizeof line - 1) < 0) _exit(1);
        _exit(0);
      }
      static const char connect[] = "CONNECT 127.0.0.1\n";
      if (write(2, connect, sizeof connect - 1) < 0) _exit(1);
      close(c);
    }
  });
  close(fd);
  runClients(state, port);
  stopListener(listener);
}

BENCHMARK(BM_SessionStartKVServer)->Apply(zrbench::minTime<2>)->UseRealTime();
BENCHMARK(BM_SessionStartBareLoop)->Apply(zrbench::minTime<2>)->UseRealTime();

}  // namespace
