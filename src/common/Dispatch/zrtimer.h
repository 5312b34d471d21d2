// ZRTimer: a one-shot timer object on the event loop, with an interval, a
// state and a callback interface.
//
// States: T_NOTINIT (default-constructed; unusable), T_IDLE, T_RUNNING.
// start() needs T_IDLE, stop() needs T_RUNNING, adjust() needs either (a
// running timer is restarted and its new interval counts from now); breaking
// a precondition is a fatal assertion. At expiry the timer becomes idle
// before its handler is called, so the handler may start or adjust it again.
//
// Intervals: negative seconds make an infinite timer, which runs but never
// reaches the loop. A zero interval is handed to the loop as 1 microsecond,
// so it fires in the next cycle, never inside the one that started it.
//
// Ownership: the handler and the dispatcher are not owned; a null dispatcher
// means Dispatcher::instance() at each use. The timer is counted
// (ZRTimerPtr); destroying a running timer stops it first. Whoever owns a
// timer destroys or stops it before the handler goes away.
#ifndef ZR_COMMON_DISPATCH_ZRTIMER_H
#define ZR_COMMON_DISPATCH_ZRTIMER_H

#include "common/Dispatch/dispatcher.h"
#include "common/utils/environ.h"
#include "common/utils/refcount.h"

class ZRTimer;

class ZRTimerHandler {
 public:
  virtual ~ZRTimerHandler() {}
  // now: the clock value at which the loop found the timer due.
  virtual void timerExpired(ZRTimer* timer, const TimeVal& now) = 0;
};

class ZRTimer : public DispatchHandler, public virtual RefCounted {
 public:
  enum { T_NOTINIT = 0, T_IDLE = 1, T_RUNNING = 2 };

  ZRTimer();
  // Idle, not started.
  ZRTimer(const TimeVal& interval, ZRTimerHandler* handler, Dispatcher* dispatcher = nullptr);
  ~ZRTimer() override;
  ZRTimer(const ZRTimer&) = delete;
  ZRTimer& operator=(const ZRTimer&) = delete;

  void start();
  void stop();
  void adjust(const TimeVal& interval);

  // Called by the loop.
  void timerExpired(long sec, long usec) override;

  bool running() const { return state_ == T_RUNNING; }
  int state() const { return state_; }
  bool infinite() const { return interval_.sec() < 0; }
  // As given to the constructor or adjust (a zero interval stays zero).
  const TimeVal& interval() const { return interval_; }

 private:
  Dispatcher* loop_() const { return dispatcher_ ? dispatcher_ : Dispatcher::instance(); }

  int state_;
  TimeVal interval_;
  TimeVal effective_;  // what the loop is given
  ZRTimerHandler* handler_;
  Dispatcher* dispatcher_;
};

typedef SmartPtr<ZRTimer> ZRTimerPtr;

#endif
