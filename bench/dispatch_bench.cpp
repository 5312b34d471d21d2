// Event-loop costs: a socket-pair ping-pong served through the Dispatcher
// against the same ping-pong in a bare select() loop, interleaved batch by
// batch, each with 1 to 1000 idle descriptors watched beside the active pair
// (the argument); waits that end by a timer beside 10 to 4,000 idle
// descriptors against a bare epoll wait over the same descriptors; and the
// timer queue with 10,000 timers.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher_unix.h"
#include "kit/interleave.h"

namespace {

// idle idle descriptors (ends of socket pairs nobody writes to), then the
// active pair.
struct Fixture {
  explicit Fixture(int count) {
    while (static_cast<int>(idle.size()) < count) {
      int p[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) break;
      idle.push_back(p[0]);
      if (static_cast<int>(idle.size()) < count)
        idle.push_back(p[1]);
      else
        spare.push_back(p[1]);
    }
    socketpair(AF_UNIX, SOCK_STREAM, 0, active);
  }
  ~Fixture() {
    for (int fd : idle) close(fd);
    for (int fd : spare) close(fd);
    close(active[0]);
    close(active[1]);
  }
  std::vector<int> idle, spare;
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
  long bounces = 0;
};

class Idle : public DispatchHandler {
 public:
  int inputReady(int) override { return 0; }
};

// Cycles per batch.
const int kBatch = 200;

void BM_PingPong(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  Dispatcher_UNIX loop;
  Idle idle;
  Bouncer b;
  for (int fd : f.idle) loop.link(fd, 0, &idle);
  loop.link(f.active[0], 0, &b);
  loop.link(f.active[1], 0, &b);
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
  zrbench::interleaved(state, "loop", kBatch, zrbench::timed([&] {
                         for (int i = 0; i < kBatch; ++i) loop.dispatch();
                         return true;
                       }),
                       zrbench::timed([&] {
                         for (int i = 0; i < kBatch; ++i) {
                           fd_set r = watched;
                           int n = select(nfds, &r, nullptr, nullptr, nullptr);
                           for (int fd = 0; fd < nfds && n > 0; ++fd) {
                             if (!FD_ISSET(fd, &r)) continue;
                             --n;
                             if (read(fd, &c, 1) != 1 || write(fd, &c, 1) != 1) return false;
                           }
                         }
                         return true;
                       }));
  state.SetLabel(std::to_string(f.idle.size()) + " idle descriptors");
  loop.unlink(f.active[0]);
  loop.unlink(f.active[1]);
  for (int fd : f.idle) loop.unlink(fd);
}
BENCHMARK(BM_PingPong)->Arg(1)->Arg(8)->Arg(64)->Arg(1000)->UseManualTime();

class Nop : public DispatchHandler {
 public:
  void timerExpired(long, long) override {}
};

// Counts its expiries.
class Ticker : public DispatchHandler {
 public:
  void timerExpired(long, long) override { ++ticks; }
  long ticks = 0;
};

// Room for count descriptors and some more under the soft limit (as far as
// the hard limit lets); false when there is none.
bool roomForDescriptors(int count) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  const rlim_t want = static_cast<rlim_t>(count) + 256;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) return false;
    rl.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  }
  return true;
}

// Waits per batch, and the timer that ends each.
const int kWaits = 200;
const long kTimerUsec = 20;

// Waits that end by a timer (no descriptor is ready) beside the argument's
// idle descriptors, each a 20 us timer started and run out through the
// loop; against a bare epoll wait of 20 us over the same descriptors. Such
// a wait must cost the same beside 10 descriptors as beside 4,000:
// wait_us is the loop's CPU time per wait.
void BM_TimerEndedWait(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!roomForDescriptors(count)) {
    state.SkipWithError("no room for the descriptors");
    return;
  }
  Fixture f(count);
  if (static_cast<int>(f.idle.size()) < count) {
    state.SkipWithError("socketpair");
    return;
  }
  Dispatcher_UNIX loop;
  Idle idle;
  Ticker ticker;
  for (int fd : f.idle) loop.link(fd, 0, &idle);
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : f.idle) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
  }
  std::vector<struct epoll_event> events(64);
  long cycles = 0;
  zrbench::interleaved(state, "loop", kWaits, zrbench::timed([&] {
                         const long start = ticker.ticks;
                         for (int i = 0; i < kWaits; ++i) {
                           loop.startTimer(0, kTimerUsec, &ticker);
                           while (ticker.ticks == start + i) {
                             if (loop.dispatch()) return false;  // nothing may be ready
                             ++cycles;
                           }
                         }
                         return true;
                       }),
                       zrbench::timed([&] {
                         struct timespec ts = {0, kTimerUsec * 1000};
                         for (int i = 0; i < kWaits; ++i) {
                           int rc = epoll_pwait2(epfd, events.data(), 64, &ts, nullptr);
                           if (rc < 0 && errno == ENOSYS)
                             rc = epoll_wait(epfd, events.data(), 64, 1);
                           if (rc != 0) return false;
                         }
                         return true;
                       }));
  state.counters["wait_us"] = state.counters["loop_s"] / kWaits * 1e6;
  state.counters["cycles_per_wait"] =
      static_cast<double>(cycles) /
      static_cast<double>(kWaits * std::max<int64_t>(state.iterations(), 1));
  state.SetLabel(std::to_string(f.idle.size()) + " idle descriptors");
  close(epfd);
  for (int fd : f.idle) loop.unlink(fd);
}
BENCHMARK(BM_TimerEndedWait)->Arg(10)->Arg(1000)->Arg(4000)->Iterations(20)->UseManualTime();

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
