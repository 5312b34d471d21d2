// Event-loop helpers shared by the suites that drive a Dispatcher.
//
// FreshLoop installs a new process-wide Dispatcher (or the one it is given,
// which it then owns) for its lifetime and puts the previous one back
// afterwards, so a test never sees another test's descriptors, timers or
// children. runUntil and runCycles bound every wait.
#ifndef ZR_TESTS_KIT_LOOP_H
#define ZR_TESTS_KIT_LOOP_H

#include <chrono>
#include <functional>
#include <utility>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/zrtimer.h"
#include "kit/clock.h"

namespace zrtest {

class FreshLoop {
 public:
  explicit FreshLoop(Dispatcher* loop = new Dispatcher)
      : previous_(Dispatcher::instance()), loop_(loop) {
    Dispatcher::instance_set(loop_);
  }
  ~FreshLoop() {
    Dispatcher::instance_set(previous_);
    delete loop_;
  }
  FreshLoop(const FreshLoop&) = delete;
  FreshLoop& operator=(const FreshLoop&) = delete;
  Dispatcher* loop() const { return loop_; }

 private:
  Dispatcher* previous_;
  Dispatcher* loop_;
};

// Runs cycles of the process's loop, each waiting at most usec.
inline void runCycles(int n, long usec = 20000) {
  for (int i = 0; i < n; ++i) {
    long s = 0, u = usec;
    Dispatcher::instance()->dispatch_timeout(s, u);
  }
}

// Runs the loop until done() or the time is up; returns done().
inline bool runUntil(const std::function<bool()>& done, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  while (!done() && secondsSince(t0) < seconds) runCycles(1, 50000);
  return done();
}

// Calls its function once, inside the process's loop, at the first look
// (every ms milliseconds) at which the condition holds.
class Later : public ZRTimerHandler {
 public:
  Later(long ms, std::function<bool()> when, std::function<void()> f)
      : when_(std::move(when)), f_(std::move(f)) {
    timer_ = new ZRTimer(TimeVal(ms / 1000, (ms % 1000) * 1000), this);
    timer_->start();
  }
  ~Later() override {
    if (timer_->running()) timer_->stop();
  }
  void timerExpired(ZRTimer*, const TimeVal&) override {
    if (when_())
      f_();
    else
      timer_->start();
  }

 private:
  std::function<bool()> when_;
  std::function<void()> f_;
  ZRTimerPtr timer_;
};

}  // namespace zrtest

#endif
