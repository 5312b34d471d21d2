/*
 * Drives the dispatcher's one-shot timer for this object. start and stop hand effective_ to
 * loop_() or withdraw it; for infinite timers they skip the loop but still change state_. adjust
 * stops a running timer, stores the new interval and starts it again.
 */
#include "common/Dispatch/zrtimer.h"

#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/zrtimer";

}  // namespace

// Left T_NOTINIT, so every start, stop or adjust on it fails its assertion.
ZRTimer::ZRTimer()
    : state_(T_NOTINIT),
      interval_(0, 0),
      effective_(0, 0),
      handler_(nullptr),
      dispatcher_(nullptr) {}

ZRTimer::ZRTimer(const TimeVal& interval, ZRTimerHandler* handler, Dispatcher* dispatcher)
    : state_(T_IDLE), handler_(handler), dispatcher_(dispatcher) {
  // state_ is already T_IDLE here, so adjust only sets interval_ and effective_ without touching
  // the loop.
  adjust(interval);
}

ZRTimer::~ZRTimer() {
  if (state_ == T_RUNNING) {
    zr_trace("ZRTimer::~ZRTimer(): timer was still active; stopping");
    stop();
  }
}

void ZRTimer::start() {
  ZR_ASSERT(state_ == T_IDLE, "ZRTimer::start(): already being active", kPath);
  if (!infinite()) loop_()->startTimer(effective_.sec(), effective_.usec(), this);
  state_ = T_RUNNING;
}

void ZRTimer::stop() {
  ZR_ASSERT(state_ == T_RUNNING, "ZRTimer::stop(): not running", kPath);
  if (!infinite()) loop_()->stopTimer(this);
  state_ = T_IDLE;
}

void ZRTimer::adjust(const TimeVal& interval) {
  ZR_ASSERT(state_ == T_IDLE || state_ == T_RUNNING,
            "ZRTimer::adjust(): neither idle nor running. So what?", kPath);
  const bool wasRunning = state_ == T_RUNNING;
  if (wasRunning) stop();
  interval_ = interval;
  if (interval.sec() == 0 && interval.usec() == 0) {
    // Zero would make the timer due inside the cycle that queues it.
    zr_trace("ZRTimer::adjust(): adjust null timeval to 1 usec");
    effective_ = TimeVal(0, 1);
  } else {
    effective_ = interval;
  }
  if (wasRunning) start();
}

void ZRTimer::timerExpired(long sec, long usec) {
  ZR_ASSERT(state_ == T_RUNNING, "ZRTimer::timerExpired(): no timer running", kPath);
  state_ = T_IDLE;  // before the callback, which may start this timer again
  // Without a handler the expiry just leaves the timer idle.
  if (!handler_) {
    zr_trace("ZRTimer::timerExpired(): null handler");
    return;
  }
  zr_tracef("ZRTimer::timerExpired(): calling back %p", static_cast<void*>(handler_));
  handler_->timerExpired(this, TimeVal(sec, usec));
}
