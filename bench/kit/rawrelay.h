// The raw baseline of the load benchmarks: what the machine does with the
// shape of the session road and none of its work. N raw client processes
// send requests to a raw forking relay (one process per connection, like
// the session server), which makes one request/reply round trip to a raw
// server of one poll() loop (like the database server) for each request
// and then answers the client; the server answers from memory. Its poll()
// loop takes any number of connections (the process's descriptor limit is
// raised towards the hard one for the thousands of sessions).
//
// Sizes (RawShape): the client's request and reply and the database round
// trip's request and reply, in bytes on the wire, by default those of a
// session serving GetObject of a document of kvload's data set (one
// GETOBJECT round trip to lumastore per request). Messages are rawpeer.h's
// (length, ref, code, body).
//
// RawRoad starts the server and the relay on loopback ports (forked
// children of the caller, stopped and reaped by its destructor); run() runs
// n clients for the given seconds and answers the requests per second and
// the CPU time per request of the relay's connection processes (as kvload
// measures the session processes: from /proc, between the moment every
// client is connected and the end of the work) and of the server.
// Everything stays on 127.0.0.1; every loop ends by itself or at the stop.
#ifndef ZR_BENCH_KIT_RAWRELAY_H
#define ZR_BENCH_KIT_RAWRELAY_H

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/utils/socket.h"
#include "kit/lumastoreserver.h"
#include "kit/rawpeer.h"
#include "procstat.h"

namespace zrbench {

struct RawShape {
  size_t clientRequest = 16, clientReply = 227;
  size_t dbRequest = 16, dbReply = 200;
};

struct RawRun {
  double rate = 0;          // requests per second (0 on a failure)
  double relayCpuUs = -1;   // CPU per request of the relay's connection processes
  double serverCpuUs = -1;  // CPU per request of the server
};

// One whole message from a blocking descriptor (its body in *body); false
// at the end of the stream.
inline bool readMessage(int fd, std::string* body) {
  uint32_t head[3];
  if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head) || head[0] < 12) return false;
  body->resize(head[0] - 12);
  return body->empty() || readAll(fd, &(*body)[0], body->size());
}

class RawRoad {
 public:
  explicit RawRoad(const RawShape& shape = RawShape()) : shape_(shape) {
    raise_descriptor_limit(INT32_MAX);  // a connection per client in the server
    int dbPort = 0;
    const int dbListen = listenLoopback(&dbPort, SOMAXCONN);
    dbPid_ = fork();
    if (dbPid_ == 0) {
      serveLoop_(dbListen);
      _exit(0);
    }
    close(dbListen);
    const int relayListen = listenLoopback(&port_, SOMAXCONN);
    relayPid_ = fork();
    if (relayPid_ == 0) {
      relay_(relayListen, dbPort);
      _exit(0);
    }
    close(relayListen);
  }
  ~RawRoad() {
    for (pid_t p : {relayPid_, dbPid_}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }
  RawRoad(const RawRoad&) = delete;
  RawRoad& operator=(const RawRoad&) = delete;
  pid_t serverPid() const { return dbPid_; }

  // n client processes, each with its own connection, one request at a
  // time for seconds once all are connected. The clients wait on pipes the
  // parent closes (no polling: a thousand clients waking every millisecond
  // would take the cores the others need to connect), and the parent
  // looks for the relay's connection processes every 20 ms, as each look
  // reads every process of the machine.
  RawRun run(int n, double seconds) const {
    RawRun out;
    void* map =
        mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return out;
    Counts* counts = new (map) Counts();
    int go[2], end[2];
    if (pipe2(go, O_CLOEXEC) != 0) return out;
    if (pipe2(end, O_CLOEXEC) != 0) {
      close(go[0]);
      close(go[1]);
      return out;
    }
    std::vector<pid_t> clients;
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        close(end[1]);
        _exit(client_(counts, seconds, go[0], end[0]));
      }
      if (pid > 0) clients.push_back(pid);
    }
    close(go[0]);
    close(end[0]);
    // Every client connected and its connection process forked (at most a
    // minute), then the work; its CPU is read before the clients close.
    const int started = int(clients.size());
    const double limit = now_() + 60;
    while (counts->connected + counts->failed < started && now_() < limit) usleep(10000);
    while (int(procstat::childrenOf(relayPid_).size()) < counts->connected && now_() < limit)
      usleep(20000);
    const std::map<pid_t, double> before = relayCpu_();
    const double serverBefore = procstat::cpuSeconds(dbPid_);
    close(go[1]);
    while (counts->finished + counts->failed < started) usleep(10000);
    const std::map<pid_t, double> after = relayCpu_();
    const double serverAfter = procstat::cpuSeconds(dbPid_);
    close(end[1]);
    bool ok = started == n && counts->failed == 0;
    for (pid_t p : clients) {
      int status = 0;
      waitpid(p, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const uint64_t requests = counts->requests;
    if (ok && counts->took > 0 && requests > 0) {
      out.rate = double(requests) / counts->took;
      double relay = 0;
      for (const auto& e : after) {
        const auto was = before.find(e.first);
        relay += e.second - (was != before.end() ? was->second : 0);
      }
      out.relayCpuUs = relay * 1e6 / double(requests);
      out.serverCpuUs = (serverAfter - serverBefore) * 1e6 / double(requests);
    }
    munmap(map, sizeof(Counts));
    return out;
  }
  // The requests per second alone (0 on a failure).
  double rate(int n, double seconds) const { return run(n, seconds).rate; }

 private:
  struct Counts {
    std::atomic<uint64_t> requests{0};
    std::atomic<int32_t> connected{0}, failed{0}, finished{0};
    double took = 0;  // the first client's measured seconds
    std::atomic<int32_t> tookSet{0};
  };

  // The CPU seconds of each connection process of the relay.
  std::map<pid_t, double> relayCpu_() const {
    std::map<pid_t, double> out;
    for (pid_t p : procstat::childrenOf(relayPid_)) {
      const double cpu = procstat::cpuSeconds(p);
      if (cpu >= 0) out[p] = cpu;
    }
    return out;
  }

  static double now_() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  }

  // Blocks until the parent closes the pipe's other end.
  static void awaitClosed_(int fd) {
    char c;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
  }

  int client_(Counts* counts, double seconds, int go, int end) const {
    const int fd = connectLoopback(port_);
    if (fd < 0) {
      counts->failed++;
      return 1;
    }
    counts->connected++;
    awaitClosed_(go);
    const std::string request = message(7, 1, std::string(shape_.clientRequest - 12, 'q'));
    std::string body;
    const double t0 = now_();
    uint64_t done = 0;
    while (now_() - t0 < seconds) {
      if (!sendAll(fd, request) || !readMessage(fd, &body)) {
        counts->failed++;
        return 1;
      }
      ++done;
    }
    const double took = now_() - t0;
    counts->requests += done;
    if (counts->tookSet.exchange(1) == 0) counts->took = took;
    counts->finished++;
    awaitClosed_(end);
    close(fd);
    return 0;
  }

  // The forking relay: a process per client connection with a connection
  // of its own to the server.
  void relay_(int listenFd, int dbPort) const {
    signal(SIGCHLD, SIG_IGN);  // the connection processes reap themselves
    for (;;) {
      const int c = accept(listenFd, nullptr, nullptr);
      if (c < 0) continue;
      const pid_t pid = fork();
      if (pid == 0) {
        close(listenFd);
        const int db = connectLoopback(dbPort);
        const std::string dbRequest = message(7, 1, std::string(shape_.dbRequest - 12, 'd'));
        const std::string reply = message(7, 1, std::string(shape_.clientReply - 12, 'r'));
        std::string body;
        while (db >= 0 && readMessage(c, &body)) {
          if (!sendAll(db, dbRequest) || !readMessage(db, &body) || !sendAll(c, reply)) break;
        }
        _exit(0);
      }
      close(c);
    }
  }

  // The server: one poll() loop over every connection; each whole request
  // gets its reply at once.
  void serveLoop_(int listenFd) const {
    const std::string reply = message(7, 1, std::string(shape_.dbReply - 12, 'x'));
    std::map<int, std::string> in;
    std::vector<pollfd> watched;
    char buf[65536];
    for (;;) {
      watched.clear();
      watched.push_back(pollfd{listenFd, POLLIN, 0});
      for (const auto& e : in) watched.push_back(pollfd{e.first, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents) {
        const int c = accept(listenFd, nullptr, nullptr);
        if (c >= 0) in[c];
      }
      for (size_t i = 1; i < watched.size(); ++i) {
        if (!watched[i].revents) continue;
        const int fd = watched[i].fd;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) {
          close(fd);
          in.erase(fd);
          continue;
        }
        std::string& pending = in[fd];
        pending.append(buf, size_t(got));
        uint32_t length = 0;
        while (pending.size() >= 4 && (std::memcpy(&length, pending.data(), 4), true) &&
               pending.size() >= length && length >= 12) {
          pending.erase(0, length);
          sendAll(fd, reply);
        }
      }
    }
  }

  RawShape shape_;
  int port_ = 0;
  pid_t dbPid_ = -1, relayPid_ = -1;
};

}  // namespace zrbench

#endif
