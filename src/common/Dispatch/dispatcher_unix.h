// The implementation behind the Dispatcher facade (see dispatcher.h for the
// contract). Holds the live, ready and saved descriptor masks, the handler
// tables indexed by descriptor, the timer queue, the child list and, from the
// first event operation on, the in-process event channel.
//
// Waiting: the loop keeps an epoll set holding each descriptor linked in the
// live masks (read: EPOLLIN, write: EPOLLOUT, except: EPOLLPRI; level
// triggered), changed when a descriptor's watch changes, so a wait costs
// what is ready, not what is watched. It reports what select() would:
// readable on EPOLLIN, EPOLLHUP or EPOLLERR, writable on EPOLLOUT or
// EPOLLERR, an exception on EPOLLPRI, each served in descriptor order. A
// descriptor epoll cannot watch (a regular file) is always ready for what
// it is watched for, as poll() has it.
//
// Closed descriptors: a descriptor closed while linked leaves the epoll set
// without a word when its last reference goes, and its number may then
// name another file. The loop keeps for each linked number the file (device
// and inode) it was linked for, taken at each link: a link of a number that
// names another file drops the links made for the old one first. It
// compares that file with what the number names (fstat) just before it
// calls the number's handlers for a wait's results (once per descriptor
// served, always-ready ones included, so a descriptor closed by a handler
// called before it in the same cycle is not served), for a number whose
// watch change found it closed (EBADF) or its registration gone (ENOENT,
// or EPERM: now a file epoll cannot watch, which also drops the old links),
// and, a few in turn, at each wait that ends by its time limit (kSweep
// descriptors, never all). One that fails is detached uncalled, with its
// ready marks, as after select()'s EBADF; a wait that found nothing else
// goes on with the time left. A ready mark is served in the next cycle
// without the check. A descriptor closed while another reference to it
// lives (a dup, a forked child's copy) stays in the set under its old
// number; each registration carries a tag, and an event under a tag the
// loop no longer holds, or a failed check of a descriptor in the set,
// makes the loop check every linked number and build its set anew.
//
// Left out: a hang-up or error on a descriptor watched for nothing it counts
// for (only exceptions, say) is not reported, as select() would not; epoll
// would report it on every wait, so the descriptor leaves the set until its
// watch changes, and the wait goes on with the time left.
//
// Fork: a forked child never touches its parent's epoll set (which the two
// would share): the child closes its copy at once (pthread_atfork) and its
// loop builds a set of its own at its first use.
//
// Descriptor limit: the loop handles descriptors below maxFds, the
// process's soft descriptor limit (read again when a larger descriptor is
// linked, as a process may raise its limit after the loop was made); the
// loop never changes the limit. link() of a descriptor at or above it is a
// fatal assertion. The handler tables and masks grow with the highest
// descriptor linked.
#ifndef ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H
#define ZR_COMMON_DISPATCH_DISPATCHER_UNIX_H

#include <sys/epoll.h>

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
  // The descriptors the waits have reported, the ready marks taken and the
  // descriptors checked for a closed or reused number, since the loop was
  // made: the work of the loop's cycles, for tests and counts.
  uint64_t looked() const { return looked_; }
  // Of those, the descriptors checked in turn or all at once for a closed
  // or reused number (not those checked as they are served).
  uint64_t checked() const { return checked_; }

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
  // A file's identity: device and inode.
  struct FileId {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
  };
  // One cycle; timeout null means no limit, else it counts from start.
  bool cycle_(const struct timeval* timeout, const TimeVal& start);
  // Waits in epoll for what the live masks watch; the number of
  // (descriptor, mask) results in found, 0 on a time-out, -1 when the wait
  // was interrupted (a signal or interrupt()).
  int wait_(const struct timeval* timeout, Found& found);
  // One epoll wait of at most wait (no limit when limited is false); its
  // result as epoll_wait's.
  int epollWait_(const TimeVal& wait, bool limited);
  // Takes the ready marks as this cycle's results; their number.
  int takeReady_(Found& found);
  // Calls the handlers of what the cycle found, in order; with check, a
  // descriptor whose number no longer names the file it was linked for is
  // detached instead (detached then set). True when any handler was called.
  bool notify_(Found& found, bool check, bool& detached);
  void detach_(int fd);
  void detach_mask_(int fd, int mask);
  void lowerBound_(int fd);
  // Clears (fd, mask); rewatch brings the epoll set in line at once.
  void clearLink_(int fd, int mask, bool rewatch = true);
  // Drops the links of fd but the one of mask keep (-1: none), with their
  // ready marks: the number names another file than the one they were made
  // for.
  void dropLinks_(int fd, int keep);
  // Detaches fd, ready marks included: its number is closed or names
  // another file than the one it was linked for.
  void detachStale_(int fd);
  // Brings fd's epoll registration in line with the live masks (adds,
  // changes or removes it). A left-out descriptor whose watch is the same
  // stays left out; renew registers it again whatever it holds (a link, as
  // the number may name a new descriptor). When the number no longer names
  // the file registered for it, the links but the one of mask keep (the
  // link just made, -1: none) go first.
  void watch_(int fd, bool renew = false, int keep = -1);
  // The events the live masks want for fd.
  uint32_t wanted_(int fd) const;
  // Registers every descriptor anew from the live masks.
  void watchAll_();
  // The epoll set, made (with every live descriptor) when there is none.
  void ensureSet_();
  // Drops the set; the next use builds it anew.
  void dropSet_();
  // Whether fd's number still names the file it was linked for (its device
  // and inode against those taken at the link).
  enum FileState { kSame, kClosed, kOther };
  FileState fileState_(int fd);
  // The file fd names ({0, 0} when none).
  static FileId fileOf_(int fd);
  // Checks the next kSweep linked descriptors, in turn; detaches those
  // closed or whose number names another file. True when any was.
  bool sweep_();
  // Checks every registration of the set (before it is dropped) and
  // detaches the descriptors whose number no longer names their file.
  void checkAll_();
  // Checks every registration, then builds the set anew (after an event
  // of a registration the loop no longer holds).
  void rebuildSet_();
  void detachClosed_();
  void forgetAlways_(int fd);
  // Whether fd is a descriptor the loop can handle (reads the limit again
  // when fd is not below the last one read).
  bool inRange_(int fd);
  void checkFd_(int fd, const char* message);
  void waitForChild_();
  ZREventDispatcher_UNIX* events_();
  static void forkedChild_();

  int nfds_;
  FdMask live_[3];
  FdMask ready_[3];
  bool masksPushed_;
  FdMask savedLive_[3];
  FdMask savedReady_[3];
  std::vector<DispatchHandler*> handlers_[3];
  // The epoll set (-1: none yet, or dropped after a fork); per descriptor
  // the events registered (with kLeftOut or kAlways, see the .cpp) and the
  // tag of its registration; per linked descriptor the file it was linked
  // for.
  int epfd_;
  std::vector<uint32_t> registered_;
  std::vector<uint32_t> tags_;
  std::vector<FileId> files_;
  uint32_t nextTag_;
  std::vector<int> always_;  // descriptors epoll cannot watch
  // The descriptors linked for any mask, in no order, with each one's
  // place + 1 (0: not linked); the sweep's next place.
  std::vector<int> linked_;
  std::vector<uint32_t> linkedAt_;
  size_t sweepAt_;
  std::vector<struct epoll_event> events_buf_;
  std::vector<int> closed_;  // found closed, detached at the next wait
  bool stale_;               // an event of a registration no longer held
  uint64_t looked_;
  uint64_t checked_;
  std::deque<Found> found_;
  size_t depth_;
  volatile sig_atomic_t interruptFlag_;
  DispatchChildren children_;
  volatile sig_atomic_t childFlag_;
  ZREventDispatcher_UNIX* eventDispatcher_;
  ZRMutexLock eventLock_;
  TimerQueue* timers_;
  int maxFds_;
  Dispatcher_UNIX* nextLoop_;  // the process's loops, for fork
};

#endif
