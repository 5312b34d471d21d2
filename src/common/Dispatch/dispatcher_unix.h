// The implementation behind the Dispatcher facade (see dispatcher.h for the
// contract). Holds the live, ready and saved descriptor masks, the handler
// tables indexed by descriptor, the timer queue, the child list and, from the
// first event operation on, the in-process event channel.
//
// Descriptor limit: the loop handles descriptors below maxFds, the soft
// descriptor limit capped at 1024 (construction lowers a higher soft limit to
// 1024, so that the process is never handed a descriptor select() cannot
// watch). link() of a larger descriptor is a fatal assertion.
#ifndef ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H
#define ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H

#include <csignal>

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
  // One cycle; timeout null means no limit.
  bool cycle_(const struct timeval* timeout);
  void notify_(int n, FdMask& r, FdMask& w, FdMask& e);
  void detach_(int fd);
  void detach_mask_(int fd, int mask);
  void lowerBound_(int fd);
  void clearLink_(int fd, int mask);
  void checkFd_(int fd, const char* message) const;
  void probeDescriptors_();
  void waitForChild_();
  ZREventDispatcher_UNIX* events_();

  int nfds_;
  FdMask live_[3];
  FdMask ready_[3];
  bool masksPushed_;
  FdMask savedLive_[3];
  FdMask savedReady_[3];
  DispatchHandler** handlers_[3];
  volatile sig_atomic_t interruptFlag_;
  DispatchChildren children_;
  volatile sig_atomic_t childFlag_;
  ZREventDispatcher_UNIX* eventDispatcher_;
  ZRMutexLock eventLock_;
  TimerQueue* timers_;
  int maxFds_;
};

#endif
