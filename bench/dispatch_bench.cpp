// Event-loop costs: a socket-pair ping-pong served through the Dispatcher
// against the same ping-pong in a bare select() loop, each with 1000 idle
// descriptors watched beside the active pair; and the timer queue with
// 10,000 timers.
#include <benchmark/benchmark.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "common/Dispatch/dispatcher_unix.h"

namespace {

const int kIdle = 1000;

// kIdle idle descriptors (socket pairs nobody writes to), then the active pair.
struct Fixture {
  Fixture() {
    while (static_cast<int>(idle.size()) < kIdle) {
      int p[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) break;
      idle.push_back(p[0]);
      idle.push_back(p[1]);
    }
    socketpair(AF_UNIX, SOCK_STREAM, 0, active);
  }
  ~Fixture() {
    for (int fd : idle) close(fd);
    close(active[0]);
    close(active[1]);
  }
  std::vector<int> idle;
  int active[2];
};

// Reads the ball and sends it back from its own end.
class Bouncer : public DispatchHandler {
 public:
  int inputReady(int fd) override {
    char c;
    if (read(fd, &c, 1) == 1 && write(fd, &c, 1) == 1) ++bounces;
    return 0;
  }
  int idleCalls = 0;
  long bounces = 0;
};

class Idle : public DispatchHandler {
 public:
  int inputReady(int) override { return 0; }
};

void BM_PingPongDispatcher(benchmark::State& state) {
  Fixture f;
  Dispatcher_UNIX loop;
  Idle idle;
  Bouncer b;
  for (int fd : f.idle) loop.link(fd, 0, &idle);
  loop.link(f.active[0], 0, &b);
  loop.link(f.active[1], 0, &b);
  char c = 'x';
  if (write(f.active[1], &c, 1) != 1) state.SkipWithError("write");
  for (auto _ : state) loop.dispatch();
  state.SetLabel(std::to_string(f.idle.size()) + " idle descriptors");
  loop.unlink(f.active[0]);
  loop.unlink(f.active[1]);
  for (int fd : f.idle) loop.unlink(fd);
}
BENCHMARK(BM_PingPongDispatcher);

void BM_PingPongBareSelect(benchmark::State& state) {
  Fixture f;
  fd_set watched;
  FD_ZERO(&watched);
  int nfds = 0;
  for (int fd : f.idle) {
    FD_SET(fd, &watched);
    if (fd + 1 > nfds) nfds = fd + 1;
  }
  for (int fd : f.active) {
    FD_SET(fd, &watched);
    if (fd + 1 > nfds) nfds = fd + 1;
  }
  char c = 'x';
  if (write(f.active[1], &c, 1) != 1) state.SkipWithError("write");
  for (auto _ : state) {
    fd_set r = watched;
    int n = select(nfds, &r, nullptr, nullptr, nullptr);
    for (int fd = 0; fd < nfds && n > 0; ++fd) {
      if (!FD_ISSET(fd, &r)) continue;
      --n;
      if (read(fd, &c, 1) == 1 && write(fd, &c, 1) != 1) state.SkipWithError("write");
    }
  }
  state.SetLabel(std::to_string(f.idle.size()) + " idle descriptors");
}
BENCHMARK(BM_PingPongBareSelect);

class Nop : public DispatchHandler {
 public:
  void timerExpired(long, long) override {}
};

// 10,000 timers inserted, then all expired; time per timer.
void timerQueueRun(benchmark::State& state, bool shuffled) {
  const int n = 10000;
  std::vector<TimeVal> expiries;
  for (int i = 0; i < n; ++i) expiries.push_back(TimeVal(1000 + i / 1000, (i % 1000) * 1000));
  if (shuffled) std::shuffle(expiries.begin(), expiries.end(), std::mt19937(42));
  Nop h;
  for (auto _ : state) {
    TimerQueue q;
    for (const TimeVal& t : expiries) q.insert(t, &h);
    q.expire(TimeVal(2000, 0));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void BM_TimerQueueInOrder(benchmark::State& state) { timerQueueRun(state, false); }
void BM_TimerQueueShuffled(benchmark::State& state) { timerQueueRun(state, true); }
BENCHMARK(BM_TimerQueueInOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerQueueShuffled)->Unit(benchmark::kMillisecond);

// Through the loop: start 10,000 timers of growing intervals, stop them all.
// (Timers started within one microsecond with one interval share an expiry
// and walk the queue to the head of their group: see the shuffled case.)
void BM_StartStopTimers(benchmark::State& state) {
  Dispatcher_UNIX loop;
  Nop h;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) loop.startTimer(60, i, &h);
    for (int i = 0; i < 10000; ++i) loop.stopTimer(&h);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StartStopTimers)->Unit(benchmark::kMicrosecond);

}  // namespace
