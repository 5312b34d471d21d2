/*
 * Runs one-shot timers for TimerManagerUser objects. Each started timer becomes a heap entry that
 * sits both in the manager's list and on the dispatcher. At expiry the entry takes itself out of
 * the list, calls its user and deletes itself. stopTimer removes, stops and deletes every listed
 * entry of a user.
 */
#include "common/Dispatch/timermanager.h"

#include "common/utils/zrassert.h"

void TimerManagerEntry::timerExpired(long sec, long usec) {
  // The entry leaves the list before the user is called, so a stopTimer made inside the callback
  // cannot delete this entry a second time.
  manager_->remove_handler_(this);
  user_->timerExpired(sec, usec);
  delete this;
}

TimerManager* TimerManager::instance() {
  static TimerManager* manager = new TimerManager;
  return manager;
}

void TimerManager::startTimer(long sec, long usec, TimerManagerUser* user) {
  zr_trace("TimerManager::startTimer()");
  TimerManagerEntry* entry = new TimerManagerEntry(this, user);
  entries_.append(entry);
  Dispatcher::instance()->startTimer(sec, usec, entry);
}

void TimerManager::stopTimer(TimerManagerUser* user) {
  zr_trace("TimerManager::stopTimer()");
  IntrusiveListNode* n = entries_.first();
  while (n) {
    IntrusiveListNode* following = entries_.next(n);
    TimerManagerEntry* entry = static_cast<TimerManagerEntry*>(n);
    if (entry->user() == user) {
      entries_.remove(entry);
      Dispatcher::instance()->stopTimer(entry);
      delete entry;
    }
    n = following;
  }
}

void TimerManager::remove_handler_(TimerManagerEntry* entry) {
  zr_trace("TimerManager::remove_handler_()");
  entries_.remove(entry);
}
