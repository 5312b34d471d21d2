// The process's event loop: one epoll wait over the linked descriptors (any
// number of them, below the process's descriptor limit), a queue of
// one-shot timers sorted by expiry, reaping of child processes, and
// in-process events over a socket pair. There are no threads: all
// concurrency of a process is this loop.
//
// Reached through Dispatcher::instance(), a facade that forwards every call
// to its Dispatcher_UNIX. Mask numbers: 0 read (inputReady), 1 write
// (outputReady), 2 except (exceptionReady).
//
// Handler contract -- the int a descriptor operation returns:
//   < 0  the loop detaches the descriptor (all three masks);
//   = 0  nothing further;
//   > 0  the descriptor is marked ready for the served mask, so the next
//        cycle calls the same operation again without waiting.
//
// Ownership: the loop holds raw pointers to handlers and owns nothing of
// them. A handler is linked after its descriptor is open and unlinked before
// the descriptor is closed and before the handler is destroyed; a handler
// stops its queued timers and unregisters its children and events before it
// is destroyed. Nothing in the loop does this for it.
//
// Signals: a SIGCHLD handler calls Dispatcher::instance()->childSignalled(),
// which only sets two flags; the next cycle reaps the children.
#ifndef ZR_COMMON_DISPATCH_DISPATCHER_H
#define ZR_COMMON_DISPATCH_DISPATCHER_H

#include <cstdint>
#include <vector>

#include "common/utils/rarray.h"

class DispatchHandler {
 public:
  virtual ~DispatchHandler() {}
  virtual int inputReady(int fd);
  virtual int outputReady(int fd);
  virtual int exceptionReady(int fd);
  // Called with the clock value at which the loop found the timer due.
  virtual void timerExpired(long sec, long usec);
};

// Told of the exit of a registered child: its pid and raw wait status.
class ChildHandler {
 public:
  virtual void childEvent(int pid, int status) = 0;

 protected:
  ~ChildHandler() {}
};

// One registered child; ordered by pid. The default value is {null, -1}.
struct DispatchChild {
  DispatchChild() : handler(nullptr), pid(-1) {}
  DispatchChild(ChildHandler* h, int p) : handler(h), pid(p) {}
  bool operator<(const DispatchChild& o) const { return pid < o.pid; }
  bool operator==(const DispatchChild& o) const { return pid == o.pid; }
  ChildHandler* handler;
  int pid;
};
typedef RSortedArray<DispatchChild> DispatchChildren;

// An in-process event, delivered by the loop to the handler registered for
// its object and type (0 to 3).
struct ZREvent {
  int type;
  void* object;
};

class ZREventHandler {
 public:
  virtual void handleEvent(const ZREvent* event) = 0;

 protected:
  ~ZREventHandler() {}
};

// A set of descriptors, any number of them: a bit per descriptor, growing
// as descriptors are set (clearing keeps the room, so a mask reused cycle
// after cycle stops allocating once it has held its largest descriptor).
class FdMask {
 public:
  FdMask() {}
  // Clears every bit.
  void clear();
  void set(int fd);
  void clr(int fd);
  bool test(int fd) const;
  bool any() const;
  int count() const;
  // The 64-bit words of the set: descriptor d is bit d % 64 of word d / 64.
  int words() const { return static_cast<int>(words_.size()); }
  uint64_t word(int i) const { return words_[static_cast<size_t>(i)]; }

 private:
  std::vector<uint64_t> words_;
};

class DispatcherBase {
 public:
  virtual ~DispatcherBase() {}
  virtual void link(int fd, int mask, DispatchHandler* handler) = 0;
  virtual DispatchHandler* handler(int fd, int mask) = 0;
  virtual void unlink(int fd) = 0;
  virtual void unlink_mask(int fd, int mask) = 0;
  // A one-shot timer due (sec, usec) from now.
  virtual void startTimer(long sec, long usec, DispatchHandler* handler) = 0;
  // Removes the earliest queued timer of handler.
  virtual void stopTimer(DispatchHandler* handler) = 0;
  // One cycle without time limit; true when something was served.
  virtual bool dispatch() = 0;
  // One cycle waiting at most (sec, usec); on return they hold the time left.
  virtual bool dispatch_timeout(long& sec, long& usec) = 0;
  virtual void interrupt() = 0;
  virtual void registerChild(int pid, ChildHandler* handler) = 0;
  virtual void unregisterChild(int pid) = 0;
  // Safe to call from a signal handler.
  virtual void childSignalled() = 0;
  virtual const DispatchChildren& children() = 0;
  virtual void registerEventHandler(void* object, int type, ZREventHandler* handler) = 0;
  virtual void unregisterEventHandler(void* object, int type) = 0;
  virtual void sendEvent(const ZREvent* event) = 0;
  virtual int eventsSent() = 0;
  virtual int eventsDelivered() = 0;
  // Watches only the given masks until popMasks (which restores the live and
  // ready masks as they were).
  virtual void pushMasks(const FdMask& read, const FdMask& write, const FdMask& except) = 0;
  virtual void popMasks() = 0;
};

class Dispatcher_UNIX;

class Dispatcher : public DispatcherBase {
 public:
  Dispatcher();
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The process-wide loop, created on first use and never destroyed.
  static Dispatcher* instance() { return instance_ ? instance_ : create_(); }
  // Installs d; the previous loop is neither destroyed nor told (a forked
  // child that must not serve its parent's descriptors installs a new one).
  static void instance_set(Dispatcher* d);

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
  // Marks fd ready for mask; false (nothing marked) when no handler is linked.
  bool setReady(int fd, int mask);
  // One more than the highest linked descriptor (0 when none): no handler
  // is linked at or above it.
  int nfds() const;
  // The descriptors the loop's waits have reported, the ready marks taken
  // and the descriptors checked for a closed or reused number, since the
  // loop was made: the work of its cycles, which grows with what is ready
  // and not with what is watched.
  uint64_t looked() const;

 private:
  static Dispatcher* create_();

  Dispatcher_UNIX* impl_;
  static Dispatcher* instance_;
};

#endif
