#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Dispatch/timermanager.h"
#include "common/Dispatch/zrtimer.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/loop.h"

namespace {

using zrtest::VerboseScope;

// A loop that records what timers it is asked to queue and stop.
class RecordingDispatcher : public Dispatcher {
 public:
  void startTimer(long sec, long usec, DispatchHandler* h) override {
    starts.emplace_back(sec, usec);
    Dispatcher::startTimer(sec, usec, h);
  }
  void stopTimer(DispatchHandler* h) override {
    ++stops;
    Dispatcher::stopTimer(h);
  }
  std::vector<std::pair<long, long>> starts;
  int stops = 0;
};

long msSince(const TimeVal& t) {
  const TimeVal d = TimeVal::now() - t;
  return d.sec() * 1000 + d.usec() / 1000;
}

long msBetween(const TimeVal& from, const TimeVal& to) {
  const TimeVal d = to - from;
  return d.sec() * 1000 + d.usec() / 1000;
}

// Each test gets a fresh process-wide loop.
class TimerTest : public testing::Test {
 protected:
  // Cycles of at most 10 ms until done() or maxMs have passed (by default a
  // hang guard: every timer these tests wait for is due within a second).
  bool runUntil(const std::function<bool()>& done, long maxMs = 10000) {
    const TimeVal start = TimeVal::now();
    while (!done()) {
      if (msSince(start) > maxMs) return false;
      long sec = 0, usec = 10000;
      loop->dispatch_timeout(sec, usec);
    }
    return true;
  }
  void runFor(long ms) {
    runUntil([] { return false; }, ms);
  }

  RecordingDispatcher* loop = new RecordingDispatcher;
  zrtest::FreshLoop fresh_{loop};  // owns loop; gone after TearDown
};

class Counter : public ZRTimerHandler {
 public:
  void timerExpired(ZRTimer* timer, const TimeVal& now) override {
    ++calls;
    last = timer;
    at = now;
    if (onExpire) onExpire(timer);
  }
  int calls = 0;
  ZRTimer* last = nullptr;
  TimeVal at;
  std::function<void(ZRTimer*)> onExpire;
};

using Starts = std::vector<std::pair<long, long>>;

// ---- ZRTimer

TEST_F(TimerTest, ZeroIntervalReachesTheLoopAsOneMicrosecond) {
  VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  Counter h;
  ZRTimer t(TimeVal(0, 0), &h, loop);
  EXPECT_EQ(cap.text(), "ZRTimer::adjust(): adjust null timeval to 1 usec\n");
  EXPECT_EQ(t.state(), ZRTimer::T_IDLE);
  EXPECT_TRUE(loop->starts.empty());  // constructing does not start

  t.start();
  EXPECT_TRUE(t.running());
  EXPECT_EQ(loop->starts, (Starts{{0, 1}}));
  EXPECT_EQ(t.interval(), TimeVal(0, 0));

  const TimeVal before = TimeVal::now();
  long sec = 10, usec = 0;
  for (int i = 0; i < 3 && h.calls == 0; ++i) loop->dispatch_timeout(sec, usec);
  EXPECT_EQ(h.calls, 1);
  EXPECT_GT(sec, 5);  // never waited for the caller's time-out
  EXPECT_EQ(h.last, &t);
  EXPECT_FALSE(before > h.at);
  EXPECT_EQ(t.state(), ZRTimer::T_IDLE);
  char line[80];
  std::snprintf(line, sizeof line, "ZRTimer::timerExpired(): calling back %p\n",
                static_cast<void*>(&h));
  EXPECT_NE(cap.text().find(line), std::string::npos) << cap.text();
}

TEST_F(TimerTest, InfiniteTimerRunsWithoutTheLoop) {
  Counter h;
  ZRTimer t(TimeVal(-5, 0), &h, loop);
  EXPECT_TRUE(t.infinite());
  t.start();
  EXPECT_TRUE(t.running());
  runFor(30);
  EXPECT_EQ(h.calls, 0);
  t.stop();
  EXPECT_EQ(t.state(), ZRTimer::T_IDLE);
  EXPECT_TRUE(loop->starts.empty());
  EXPECT_EQ(loop->stops, 0);

  // Made finite while running: only the new interval reaches the loop.
  t.start();
  t.adjust(TimeVal(0, 10000));
  EXPECT_FALSE(t.infinite());
  EXPECT_TRUE(t.running());
  EXPECT_EQ(loop->starts, (Starts{{0, 10000}}));
  EXPECT_EQ(loop->stops, 0);
  EXPECT_TRUE(runUntil([&] { return h.calls == 1; }));
}

TEST_F(TimerTest, AdjustRestartsARunningTimerFromNow) {
  // The interval is twenty times the time the loop runs before the
  // adjustment, so that a slow machine cannot see the first expiry first.
  Counter h;
  ZRTimer t(TimeVal(1, 0), &h, loop);
  t.adjust(TimeVal(1, 0));  // idle: stays idle, nothing queued
  EXPECT_EQ(t.state(), ZRTimer::T_IDLE);
  EXPECT_TRUE(loop->starts.empty());

  const TimeVal started = TimeVal::now();
  t.start();
  runFor(50);
  ASSERT_EQ(h.calls, 0);
  const TimeVal adjusted = TimeVal::now();
  t.adjust(TimeVal(1, 0));
  EXPECT_TRUE(t.running());
  EXPECT_EQ(loop->stops, 1);
  EXPECT_EQ(loop->starts.size(), 2u);

  ASSERT_TRUE(runUntil([&] { return h.calls > 0; }));
  // Due a second after the adjustment, not a second after the first start;
  // the old queued timer is gone (it would have fired first, and a second
  // expiry of an idle timer would be fatal).
  EXPECT_GE(msBetween(adjusted, h.at), 1000);
  EXPECT_GE(msBetween(started, h.at), 1050);
  runFor(50);
  EXPECT_EQ(h.calls, 1);
}

TEST_F(TimerTest, HandlerMayStartItsTimerAgain) {
  Counter h;
  ZRTimer t(TimeVal(0, 0), &h, loop);
  h.onExpire = [&](ZRTimer* timer) {
    EXPECT_EQ(timer->state(), ZRTimer::T_IDLE);
    if (h.calls < 3) timer->start();
  };
  t.start();
  // A timer started inside the expiry pass is due after that pass's clock
  // reading: one expiry per cycle, never a loop within one cycle.
  for (int cycle = 1; cycle <= 20 && h.calls < 3; ++cycle) {
    long sec = 1, usec = 0;
    loop->dispatch_timeout(sec, usec);
    EXPECT_LE(h.calls, cycle);
  }
  EXPECT_EQ(h.calls, 3);
  EXPECT_EQ(loop->starts, (Starts{{0, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(t.state(), ZRTimer::T_IDLE);
}

TEST_F(TimerTest, DestroyingARunningTimerUnqueuesIt) {
  Counter gone, kept;
  ZRTimer other(TimeVal(0, 10000), &kept, loop);
  other.start();
  {
    ZRTimerPtr t = new ZRTimer(TimeVal(0, 10000), &gone, loop);
    t->start();
    VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    t = nullptr;  // the last count: destroyed here
    EXPECT_EQ(cap.text(), "ZRTimer::~ZRTimer(): timer was still active; stopping\n");
  }
  EXPECT_EQ(loop->stops, 1);
  // Were its timer still queued, the loop would call into freed memory.
  EXPECT_TRUE(runUntil([&] { return kept.calls == 1; }));
  runFor(30);
  EXPECT_EQ(gone.calls, 0);

  // Destroying an idle timer touches nothing.
  { ZRTimer idle(TimeVal(1, 0), &gone, loop); }
  EXPECT_EQ(loop->stops, 1);
}

TEST_F(TimerTest, NullDispatcherMeansTheCurrentInstanceAtEachUse) {
  ZRTimer t(TimeVal(0, 1000), nullptr);  // no handler either
  t.start();
  EXPECT_EQ(loop->starts.size(), 1u);
  {
    VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    EXPECT_TRUE(runUntil([&] { return !t.running(); }));
    EXPECT_EQ(cap.text(), "ZRTimer::timerExpired(): null handler\n");
  }

  RecordingDispatcher other;
  Dispatcher::instance_set(&other);
  t.start();
  EXPECT_EQ(loop->starts.size(), 1u);
  EXPECT_EQ(other.starts.size(), 1u);
  for (int i = 0; i < 100 && t.running(); ++i) {
    long sec = 0, usec = 10000;
    other.dispatch_timeout(sec, usec);
  }
  EXPECT_FALSE(t.running());
  Dispatcher::instance_set(loop);
}

std::string fatal(const std::string& message) {
  return "^Orbelline assertion failed: " + message +
         "; file: src/common/Dispatch/zrtimer; line: [0-9]+\n$";
}

TEST(TimerDeathTest, StatePreconditionsAreFatal) {
  const std::string startMsg = fatal("ZRTimer::start\\(\\): already being active");
  const std::string stopMsg = fatal("ZRTimer::stop\\(\\): not running");
  const std::string adjustMsg =
      fatal("ZRTimer::adjust\\(\\): neither idle nor running\\. So what\\?");
  const std::string expiryMsg = fatal("ZRTimer::timerExpired\\(\\): no timer running");
  struct Case {
    const char* name;
    std::function<void()> misuse;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"start uninitialised", [] { ZRTimer().start(); }, startMsg},
      {"stop uninitialised", [] { ZRTimer().stop(); }, stopMsg},
      {"adjust uninitialised", [] { ZRTimer().adjust(TimeVal(1, 0)); }, adjustMsg},
      {"expire uninitialised", [] { ZRTimer().timerExpired(0, 0); }, expiryMsg},
      {"stop idle", [] { ZRTimer(TimeVal(1, 0), nullptr).stop(); }, stopMsg},
      {"expire idle", [] { ZRTimer(TimeVal(1, 0), nullptr).timerExpired(0, 0); }, expiryMsg},
      {"start running",
       [] {
         ZRTimer t(TimeVal(-1, 0), nullptr);
         t.start();
         t.start();
       },
       startMsg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.expected);
  }
}

// ---- TimerManager

class ManagedUser : public TimerManagerUser {
 public:
  void timerExpired(long sec, long usec) override {
    ++calls;
    at = TimeVal(sec, usec);
    if (onExpire) onExpire();
  }
  int calls = 0;
  TimeVal at;
  std::function<void()> onExpire;
};

TEST_F(TimerTest, ManagerStopFromTheCallbackStopsTheUsersOtherTimers) {
  TimerManager* m = TimerManager::instance();
  ManagedUser u, bystander;
  u.onExpire = [&] {
    EXPECT_EQ(m->count(), 2);  // the expiring entry is already out
    m->stopTimer(&u);
    EXPECT_EQ(m->count(), 1);
  };
  m->startTimer(0, 1, &u);
  m->startTimer(0, 300000, &u);
  m->startTimer(0, 20000, &bystander);
  EXPECT_EQ(m->count(), 3);
  EXPECT_EQ(loop->starts, (Starts{{0, 1}, {0, 300000}, {0, 20000}}));

  ASSERT_TRUE(runUntil([&] { return u.calls == 1; }));
  EXPECT_EQ(loop->stops, 1);  // the second timer only; the expired one was not stopped
  ASSERT_TRUE(runUntil([&] { return bystander.calls == 1; }));
  EXPECT_EQ(m->count(), 0);
  runFor(350);  // past the second timer's old expiry
  EXPECT_EQ(u.calls, 1);
}

TEST_F(TimerTest, ManagerRestartFromTheCallbackMakesAFreshEntry) {
  TimerManager* m = TimerManager::instance();
  ManagedUser u;
  u.onExpire = [&] {
    if (u.calls < 2) m->startTimer(0, 1, &u);
  };
  const TimeVal before = TimeVal::now();
  m->startTimer(0, 1, &u);
  ASSERT_TRUE(runUntil([&] { return u.calls == 2; }));
  EXPECT_EQ(m->count(), 0);
  EXPECT_FALSE(before > u.at);  // the clock value at which it was found due
}

TEST_F(TimerTest, ManagerStopTimerStopsEveryTimerOfThatUserOnly) {
  TimerManager* m = TimerManager::instance();
  ManagedUser idle, busy, stopped;
  m->startTimer(0, 10000, &stopped);
  m->startTimer(0, 10000, &busy);
  m->startTimer(0, 20000, &stopped);
  m->startTimer(0, 20000, &busy);
  m->startTimer(0, 30000, &stopped);
  m->stopTimer(&idle);  // nothing running: no error, nothing touched
  EXPECT_EQ(m->count(), 5);
  EXPECT_EQ(loop->stops, 0);
  m->stopTimer(&stopped);
  EXPECT_EQ(m->count(), 2);
  EXPECT_EQ(loop->stops, 3);
  ASSERT_TRUE(runUntil([&] { return busy.calls == 2; }));
  runFor(30);
  EXPECT_EQ(m->count(), 0);
  EXPECT_EQ(stopped.calls, 0);
  EXPECT_EQ(idle.calls, 0);
}

TEST_F(TimerTest, ManagerTracesItsOperations) {
  TimerManager* m = TimerManager::instance();
  ManagedUser u;
  u.onExpire = [&] { m->stopTimer(&u); };
  VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  m->startTimer(0, 1, &u);
  ASSERT_TRUE(runUntil([&] { return u.calls == 1; }));
  EXPECT_EQ(
      cap.text(),
      "TimerManager::startTimer()\nTimerManager::remove_handler_()\nTimerManager::stopTimer()\n");
}

}  // namespace
