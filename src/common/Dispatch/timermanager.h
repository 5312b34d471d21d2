// TimerManager: the process-wide service that runs any number of one-shot
// timers for objects that implement TimerManagerUser instead of deriving
// from DispatchHandler, and stops all timers of such an object at once.
//
// Each running timer is a TimerManagerEntry in the manager's list, in the
// order the timers were started; its loop timer is queued on
// Dispatcher::instance(). At expiry the entry leaves the list, calls its
// user and deletes itself; so inside TimerManagerUser::timerExpired a
// stopTimer for the same user stops only its other timers.
//
// Ownership: the manager owns its entries and is never destroyed; users are
// not owned and not checked (a null user is stored and called). A user must
// call stopTimer for itself before it is destroyed.
#ifndef ZR_COMMON_DISPATCH_TIMERMANAGER_H
#define ZR_COMMON_DISPATCH_TIMERMANAGER_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/intrusivelist.h"

class TimerManagerUser {
 public:
  // now (sec, usec): the clock value at which the loop found the timer due.
  virtual void timerExpired(long sec, long usec) = 0;

 protected:
  ~TimerManagerUser() {}
};

class TimerManager;

// One running timer of the manager; owned by the manager while listed.
class TimerManagerEntry : public DispatchHandler, public IntrusiveListNode {
 public:
  TimerManagerEntry(TimerManager* manager, TimerManagerUser* user)
      : manager_(manager), user_(user) {}
  // Leaves the list, calls the user, then deletes itself.
  void timerExpired(long sec, long usec) override;
  TimerManagerUser* user() const { return user_; }

 private:
  TimerManager* manager_;
  TimerManagerUser* user_;
};

class TimerManager {
 public:
  // Created with no timers on first use.
  static TimerManager* instance();

  // A timer due (sec, usec) from now for user; any number may run per user.
  void startTimer(long sec, long usec, TimerManagerUser* user);
  // Stops every running timer of user; none running is no error.
  void stopTimer(TimerManagerUser* user);
  // Takes entry out of the list without deleting it (for its expiry).
  void remove_handler_(TimerManagerEntry* entry);

  // The number of running timers.
  int32_t count() const { return entries_.count(); }

 private:
  TimerManager() {}
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  IntrusiveList entries_;
};

#endif
