// The implementation behind the Dispatcher facade (see dispatcher.h for the
// contract). Holds the live, ready and saved descriptor masks, the handler
// tables indexed by descriptor, the timer queue, the child list and, from the
// first event operation on, the in-process event channel.
//
// Waiting: the loop keeps one poll() entry per descriptor linked in the
// live masks (read: POLLIN, write: POLLOUT, except: POLLPRI), changed in
// place when a descriptor's watch changes (all entries made anew only by
// pushMasks and popMasks), so a wait builds nothing. It reports what
// select() would: readable on POLLIN, POLLHUP or POLLERR, writable on
// POLLOUT or POLLERR, an exception on POLLPRI, each served in descriptor
// order. A descriptor that poll() finds closed (POLLNVAL) is detached, as
// after select()'s EBADF, and the wait starts again with the time left. A
// hang-up or error on a descriptor watched for nothing it counts for (only
// exceptions, say) is not reported, as select() would not: poll() would
// report it on every wait, so the entry is left out of the waits until the
// descriptor's watch changes, and the wait goes on with the time left
// (while any is left out, each wait checks that those are still open).
//
// Descriptor limit: the loop handles descriptors below maxFds, the
// process's soft descriptor limit (read again when a larger descriptor is
// linked, as a process may raise its limit after the loop was made); the
// loop never changes the limit. link() of a descriptor at or above it is a
// fatal assertion. The handler tables and masks grow with the highest
// descriptor linked.
#ifndef ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H
#define ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H

#include <poll.h>

#include <csignal>
#include <deque>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/environ.h"
#include "common/utils/refcount.h"

class ZREventDispatcher_UNIX;

// One-shot timers sorted by expiry; owns its nodes, not the handlers.
// Among timers of equal expiry the first node of the queue stays first and
// each newer one goes directly behind it (A, B, C started with one expiry
// run as A, C, B).
class TimerQueue {
 public:
  TimerQueue() : head_(nullptr), tail_(nullptr) {}
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  bool empty() const { return head_ == nullptr; }
  // REQUIRES: not empty.
  const TimeVal& first() const { return head_->expiry; }
  void insert(const TimeVal& expiry, DispatchHandler* handler);
  // Removes the earliest node of handler, if any.
  void remove(DispatchHandler* handler);
  // Runs every timer due strictly before now, earliest first, passing now.
  void expire(const TimeVal& now);

 private:
  struct Node {
    TimeVal expiry;
    DispatchHandler* handler;
    Node* next;
  };
  Node* head_;
  Node* tail_;  // lets a timer later than all others be queued at once
};

class Dispatcher_UNIX : public DispatcherBase {
 public:
  Dispatcher_UNIX();
  ~Dispatcher_UNIX() override;
  Dispatcher_UNIX(const Dispatcher_UNIX&) = delete;
  Dispatcher_UNIX& operator=(const Dispatcher_UNIX&) = delete;

  void link(int fd, int mask, DispatchHandler* handler) override;
  DispatchHandler* handler(int fd, int mask) override;
  void unlink(int fd) override;
  void unlink_mask(int fd, int mask) override;
  void startTimer(long sec, long usec, DispatchHandler* handler) override;
  void stopTimer(DispatchHandler* handler) override;
  bool dispatch() override;
  bool dispatch_timeout(long& sec, long& usec) override;
  void interrupt() override;
  void registerChild(int pid, ChildHandler* handler) override;
  void unregisterChild(int pid) override;
  void childSignalled() override;
  const DispatchChildren& children() override;
  void registerEventHandler(void* object, int type, ZREventHandler* handler) override;
  void unregisterEventHandler(void* object, int type) override;
  void sendEvent(const ZREvent* event) override;
  int eventsSent() override;
  int eventsDelivered() override;
  void pushMasks(const FdMask& read, const FdMask& write, const FdMask& except) override;
  void popMasks() override;
  bool setReady(int fd, int mask);

  int maxFds() const { return maxFds_; }
  int nfds() const { return nfds_; }

 private:
  // What one cycle found for a descriptor: bit m for mask m.
  struct Hit {
    int fd;
    int masks;
  };
  // The results of one cycle, in descriptor order; cycles nest (a handler
  // may run the loop), so each depth has its own.
  struct Found {
    std::vector<Hit> hits;
  };
  // One cycle; timeout null means no limit.
  bool cycle_(const struct timeval* timeout);
  // Waits in poll for what the live masks watch; the number of (descriptor,
  // mask) results in found, 0 on a time-out, -1 when the wait was
  // interrupted (a signal or interrupt()).
  int wait_(const struct timeval* timeout, Found& found);
  // Takes the ready marks as this cycle's results; their number.
  int takeReady_(Found& found);
  void notify_(Found& found);
  void detach_(int fd);
  void detach_mask_(int fd, int mask);
  void lowerBound_(int fd);
  void clearLink_(int fd, int mask);
  // Brings fd's poll entry in line with the live masks (adds, changes or
  // removes it; a changed watch is waited on again if it was left out).
  void watch_(int fd);
  // Makes every poll entry anew from the live masks.
  void watchAll_();
  // Whether fd is a descriptor the loop can handle (reads the limit again
  // when fd is not below the last one read).
  bool inRange_(int fd);
  void checkFd_(int fd, const char* message);
  void waitForChild_();
  ZREventDispatcher_UNIX* events_();

  int nfds_;
  FdMask live_[3];
  FdMask ready_[3];
  bool masksPushed_;
  FdMask savedLive_[3];
  FdMask savedReady_[3];
  std::vector<DispatchHandler*> handlers_[3];
  // The poll entries, in no order; slot_[fd] is fd's place among them or
  // -1. An entry left out of the waits holds ~fd (poll skips it).
  std::vector<struct pollfd> polled_;
  std::vector<int> slot_;
  std::vector<int> closed_;  // found closed by the last wait
  std::deque<Found> found_;
  size_t depth_;
  volatile sig_atomic_t interruptFlag_;
  DispatchChildren children_;
  volatile sig_atomic_t childFlag_;
  ZREventDispatcher_UNIX* eventDispatcher_;
  ZRMutexLock eventLock_;
  TimerQueue* timers_;
  int maxFds_;
  int leftOut_;  // entries left out of the waits
};

#endif
