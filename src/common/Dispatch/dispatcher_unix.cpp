#include "common/Dispatch/dispatcher_unix.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/Dispatch/eventdispatcher_unix.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/dispatcher_unix";
const int kSelectLimit = 1024;

const void* addr(const void* p) { return p; }

void checkMask(int mask) {
  if (mask < 0 || mask > 2) std::abort();
}

// Lowers a soft descriptor limit above what select() can watch, so that
// the kernel never hands the process a descriptor the loop cannot serve.
void capDescriptorLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(kSelectLimit)) {
    rl.rlim_cur = kSelectLimit;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

// ---- handlers and masks ----

int DispatchHandler::inputReady(int) { return -1; }
int DispatchHandler::outputReady(int) { return -1; }
int DispatchHandler::exceptionReady(int) { return -1; }
void DispatchHandler::timerExpired(long, long) {}

bool FdMask::any() const {
  for (int fd = 0; fd < kSelectLimit; fd += 64) {
    uint64_t word;
    static_assert(sizeof(fd_set) == kSelectLimit / 8, "fd_set holds 1024 descriptors");
    __builtin_memcpy(&word, reinterpret_cast<const char*>(&set_) + fd / 8, sizeof word);
    if (word) return true;
  }
  return false;
}

int FdMask::count() const {
  int n = 0;
  for (int fd = 0; fd < kSelectLimit; fd += 64) {
    uint64_t word;
    __builtin_memcpy(&word, reinterpret_cast<const char*>(&set_) + fd / 8, sizeof word);
    n += __builtin_popcountll(word);
  }
  return n;
}

// ---- the timer queue ----

TimerQueue::~TimerQueue() {
  while (head_) {
    Node* n = head_;
    head_ = n->next;
    delete n;
  }
}

void TimerQueue::insert(const TimeVal& expiry, DispatchHandler* h) {
  Node* node = new Node{expiry, h, nullptr};
  if (!head_ || expiry < head_->expiry) {
    node->next = head_;
    head_ = node;
    if (!tail_) tail_ = node;
    return;
  }
  if (tail_->expiry < expiry) {  // later than all: where the walk would end
    tail_->next = node;
    tail_ = node;
    return;
  }
  Node* prev = head_;  // the first node is passed unconditionally
  while (prev->next && prev->next->expiry < expiry) prev = prev->next;
  node->next = prev->next;
  prev->next = node;
  if (!node->next) tail_ = node;
}

void TimerQueue::remove(DispatchHandler* h) {
  Node* prev = nullptr;
  for (Node* n = head_; n; prev = n, n = n->next) {
    if (n->handler != h) continue;
    (prev ? prev->next : head_) = n->next;
    if (tail_ == n) tail_ = prev;
    delete n;
    return;
  }
}

void TimerQueue::expire(const TimeVal& now) {
  while (head_ && head_->expiry < now) {
    Node* n = head_;
    head_ = n->next;
    if (!head_) tail_ = nullptr;
    n->handler->timerExpired(now.sec(), now.usec());
    delete n;
  }
}

// ---- Dispatcher_UNIX ----

Dispatcher_UNIX::Dispatcher_UNIX()
    : nfds_(0),
      masksPushed_(false),
      interruptFlag_(0),
      childFlag_(0),
      eventDispatcher_(nullptr),
      timers_(new TimerQueue),
      maxFds_(0) {
  capDescriptorLimit();
  long m = sysconf(_SC_OPEN_MAX);
  if (m == -1) {
    std::perror("Dispatcher_UNIX::Dispatcher_UNIX():sysconf");
    std::abort();
  }
  maxFds_ = m > kSelectLimit ? kSelectLimit : static_cast<int>(m);
  ZR_VERBOSE("DEB_DISP",
             "Dispatcher_UNIX::Dispatcher_UNIX(): max. # of file descriptors: " << maxFds_);
  for (auto& h : handlers_) h = new DispatchHandler*[maxFds_]();
}

Dispatcher_UNIX::~Dispatcher_UNIX() {
  delete eventDispatcher_;  // unlinks its descriptor from this loop
  delete timers_;
  for (auto& h : handlers_) delete[] h;
}

void Dispatcher_UNIX::link(int fd, int mask, DispatchHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::link(): fd: " << fd << ", mask: " << mask
                                                         << ", handler: " << addr(h));
  if (fd < 0 || fd >= maxFds_) {
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "Dispatcher_UNIX::link(): too big a file number: %d; max was: %d", fd, maxFds_);
    zr_assert_fail(msg, kPath, __LINE__);
  }
  checkMask(mask);
  live_[mask].set(fd);
  handlers_[mask][fd] = h;
  if (nfds_ < fd + 1) nfds_ = fd + 1;
  if (masksPushed_) {
    savedLive_[mask].set(fd);
    live_[mask].clr(fd);
  }
}

DispatchHandler* Dispatcher_UNIX::handler(int fd, int mask) {
  checkMask(mask);
  checkFd_(fd, "Dispatcher_UNIX::handler(): file number out of range");
  return handlers_[mask][fd];
}

void Dispatcher_UNIX::unlink(int fd) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::unlink(): fd: " << fd);
  ZR_ASSERT(fd >= 0 && fd < maxFds_, "Dispatcher_UNIX::unlink(): too big a file number", kPath);
  detach_(fd);
}

void Dispatcher_UNIX::unlink_mask(int fd, int mask) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::unlink(): fd: " << fd << ", mask: " << mask);
  checkFd_(fd, "Dispatcher_UNIX::unlink_mask(): file number out of range");
  detach_mask_(fd, mask);
}

void Dispatcher_UNIX::detach_(int fd) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::detach(" << fd << ")");
  for (int m = 0; m < 3; ++m) clearLink_(fd, m);
  lowerBound_(fd);
}

void Dispatcher_UNIX::detach_mask_(int fd, int mask) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::detach(" << fd << "," << mask << ")");
  if (mask >= 0 && mask <= 2) clearLink_(fd, mask);
  lowerBound_(fd);
}

// Removes the handler and the watched bit of (fd, mask). While masks are
// pushed the saved bit goes too, so that popMasks cannot bring back a
// descriptor without a handler (select would report it, or fail on it once
// it is closed, in every later cycle).
void Dispatcher_UNIX::clearLink_(int fd, int mask) {
  live_[mask].clr(fd);
  handlers_[mask][fd] = nullptr;
  if (masksPushed_) savedLive_[mask].clr(fd);
}

void Dispatcher_UNIX::checkFd_(int fd, const char* message) const {
  ZR_ASSERT(fd >= 0 && fd < maxFds_, message, kPath);
}

void Dispatcher_UNIX::lowerBound_(int fd) {
  if (fd + 1 != nfds_) return;
  while (nfds_ > 0 && !handlers_[0][nfds_ - 1] && !handlers_[1][nfds_ - 1] &&
         !handlers_[2][nfds_ - 1])
    --nfds_;
}

bool Dispatcher_UNIX::setReady(int fd, int mask) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::setReady(): fd: " << fd << ", mask: " << mask);
  if (!handler(fd, mask)) return false;
  ready_[mask].set(fd);
  return true;
}

void Dispatcher_UNIX::pushMasks(const FdMask& read, const FdMask& write, const FdMask& except) {
  masksPushed_ = true;
  for (int m = 0; m < 3; ++m) {
    savedLive_[m] = live_[m];
    savedReady_[m] = ready_[m];
    ready_[m].clear();
  }
  live_[0] = read;
  live_[1] = write;
  live_[2] = except;
}

void Dispatcher_UNIX::popMasks() {
  masksPushed_ = false;
  for (int m = 0; m < 3; ++m) {
    live_[m] = savedLive_[m];
    ready_[m] = savedReady_[m];
  }
}

// ---- timers ----

void Dispatcher_UNIX::startTimer(long sec, long usec, DispatchHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::startTimer(): handler: " << addr(h));
  timers_->insert(TimeVal::now() + TimeVal(sec, usec), h);
}

void Dispatcher_UNIX::stopTimer(DispatchHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::stopTimer(): handler: " << addr(h));
  timers_->remove(h);
}

// ---- one cycle ----

bool Dispatcher_UNIX::dispatch() { return cycle_(nullptr); }

bool Dispatcher_UNIX::dispatch_timeout(long& sec, long& usec) {
  if (sec < 0) return cycle_(nullptr);  // an infinite time-out
  const TimeVal start = TimeVal::now();
  struct timeval limit;
  limit.tv_sec = sec;
  limit.tv_usec = usec;
  bool served = cycle_(&limit);
  const TimeVal left = TimeVal(sec, usec) - (TimeVal::now() - start);
  if (TimeVal(0, 0) < left) {
    sec = left.sec();
    usec = left.usec();
  } else {
    sec = 0;
    usec = 0;
  }
  return served;
}

bool Dispatcher_UNIX::cycle_(const struct timeval* timeout) {
  FdMask r, w, e;
  int n = 0;
  if (ready_[0].any() || ready_[1].any() || ready_[2].any()) {
    r = ready_[0];
    w = ready_[1];
    e = ready_[2];
    for (auto& m : ready_) m.clear();
    n = r.count() + w.count() + e.count();
  } else {
    struct timeval caller;
    bool limited = timeout != nullptr;
    if (limited) caller = *timeout;
    while (!interruptFlag_) {
      r = live_[0];
      w = live_[1];
      e = live_[2];
      // The wait ends at the first timer's expiry when that comes first.
      struct timeval wait;
      struct timeval* waitp = limited ? &wait : nullptr;
      if (limited) wait = caller;
      if (!timers_->empty()) {
        const TimeVal now = TimeVal::now();
        const TimeVal& first = timers_->first();
        TimeVal d(0, 0);
        if (now < first) d = first - now;
        if (!limited || d < TimeVal(caller.tv_sec, caller.tv_usec)) {
          wait.tv_sec = d.sec();
          wait.tv_usec = d.usec();
          waitp = &wait;
        }
      }
      n = select(nfds_, r.raw(), w.raw(), e.raw(), waitp);
      if (n >= 0) break;
      if (errno == EBADF) probeDescriptors_();
      // select has reduced the time-out to the time left: continue with it.
      if (waitp) {
        caller = wait;
        limited = true;
      }
    }
    interruptFlag_ = 0;
  }
  if (childFlag_) {
    childFlag_ = 0;
    waitForChild_();
  }
  notify_(n, r, w, e);
  return n != 0;
}

void Dispatcher_UNIX::notify_(int n, FdMask& r, FdMask& w, FdMask& e) {
  static const char* const kTraces[3] = {
      "Dispatcher_UNIX::notify(): readmask, fd: ", "Dispatcher_UNIX::notify(): writemask, fd: ",
      "Dispatcher_UNIX::notify(): exceptmask, fd: "};
  FdMask* found[3] = {&r, &w, &e};
  for (int i = 0; i < nfds_ && n > 0; ++i) {
    for (int m = 0; m < 3; ++m) {
      if (!found[m]->test(i)) continue;
      ZR_VERBOSE("DEB_DISP", kTraces[m] << i);
      DispatchHandler* h = handlers_[m][i];
      int rc = 0;
      if (!h)
        ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::notify(): nil handler");
      else if (m == 0)
        rc = h->inputReady(i);
      else if (m == 1)
        rc = h->outputReady(i);
      else
        rc = h->exceptionReady(i);
      if (rc < 0)
        detach_(i);
      else if (rc > 0)
        ready_[m].set(i);
      --n;
    }
  }
  if (!timers_->empty()) timers_->expire(TimeVal::now());
}

// After select failed with EBADF: every watched descriptor that a one-
// descriptor select (over the masks it is watched for) rejects is detached.
// Descriptors watched only for writing or exceptions are probed too, so that
// a closed one cannot make every later select fail.
void Dispatcher_UNIX::probeDescriptors_() {
  for (int fd = 0; fd < nfds_; ++fd) {
    FdMask probe[3];
    bool linked = false;
    for (int m = 0; m < 3; ++m) {
      if (!handlers_[m][fd] && !live_[m].test(fd)) continue;
      probe[m].set(fd);
      linked = true;
    }
    if (!linked) continue;
    struct timeval zero = {0, 0};
    if (select(fd + 1, probe[0].raw(), probe[1].raw(), probe[2].raw(), &zero) < 0 && errno == EBADF)
      detach_(fd);
  }
}

void Dispatcher_UNIX::interrupt() { interruptFlag_ = 1; }

// ---- children ----

void Dispatcher_UNIX::registerChild(int pid, ChildHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::registerChild(): handler: " << addr(h) << " ...");
  children_.insert(DispatchChild(h, pid));
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::registerChild(): done");
}

void Dispatcher_UNIX::unregisterChild(int pid) { children_.remove(DispatchChild(nullptr, pid)); }

void Dispatcher_UNIX::childSignalled() {
  childFlag_ = 1;
  interruptFlag_ = 1;
}

const DispatchChildren& Dispatcher_UNIX::children() { return children_; }

void Dispatcher_UNIX::waitForChild_() {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::waitForChild()");
  for (;;) {
    int status = 0;
    int pid = waitpid(-1, &status, WNOHANG);
    if (pid == 0) break;
    if (pid < 0 && errno != EINTR) break;
    ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::waitForChild(): pid: " << pid);
    if (pid < 0) continue;
    int32_t pos = 0;
    if (!children_.find(DispatchChild(nullptr, pid), pos)) continue;
    ChildHandler* h = children_[pos].handler;
    ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::waitForChild(): handler: " << addr(h));
    h->childEvent(pid, status);
  }
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::waitForChild(): done");
}

// ---- in-process events ----

ZREventDispatcher_UNIX* Dispatcher_UNIX::events_() {
  ZRMutexGuard guard(eventLock_);
  if (!eventDispatcher_) eventDispatcher_ = new ZREventDispatcher_UNIX(this);
  return eventDispatcher_;
}

void Dispatcher_UNIX::registerEventHandler(void* object, int type, ZREventHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::registerEventHandler(object: "
                             << addr(object) << ",type:" << type << ",handler:" << addr(h) << ")");
  events_()->registerHandler(object, type, h);
}

void Dispatcher_UNIX::unregisterEventHandler(void* object, int type) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::unregisterEventHandler(object:"
                             << addr(object) << ",type:" << type << ")");
  events_()->unregisterHandler(object, type);
}

void Dispatcher_UNIX::sendEvent(const ZREvent* event) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::sendEvent()");
  events_()->send(event);
}

int Dispatcher_UNIX::eventsSent() { return eventDispatcher_ ? eventDispatcher_->eventsSent() : 0; }

int Dispatcher_UNIX::eventsDelivered() {
  return eventDispatcher_ ? eventDispatcher_->eventsDelivered() : 0;
}

// ---- the facade ----

Dispatcher* Dispatcher::instance_ = nullptr;

Dispatcher::Dispatcher() : impl_(new Dispatcher_UNIX) {}
Dispatcher::~Dispatcher() { delete impl_; }

Dispatcher* Dispatcher::create_() {
  instance_ = new Dispatcher;
  return instance_;
}

void Dispatcher::instance_set(Dispatcher* d) {
  zr_trace("Dispatcher::instance(Dispatcher*)");
  instance_ = d;
}

void Dispatcher::link(int fd, int mask, DispatchHandler* h) { impl_->link(fd, mask, h); }
DispatchHandler* Dispatcher::handler(int fd, int mask) { return impl_->handler(fd, mask); }
void Dispatcher::unlink(int fd) { impl_->unlink(fd); }
void Dispatcher::unlink_mask(int fd, int mask) { impl_->unlink_mask(fd, mask); }
void Dispatcher::startTimer(long sec, long usec, DispatchHandler* h) {
  impl_->startTimer(sec, usec, h);
}
void Dispatcher::stopTimer(DispatchHandler* h) { impl_->stopTimer(h); }
bool Dispatcher::dispatch() { return impl_->dispatch(); }
bool Dispatcher::dispatch_timeout(long& sec, long& usec) {
  return impl_->dispatch_timeout(sec, usec);
}
void Dispatcher::interrupt() { impl_->interrupt(); }
void Dispatcher::registerChild(int pid, ChildHandler* h) { impl_->registerChild(pid, h); }
void Dispatcher::unregisterChild(int pid) { impl_->unregisterChild(pid); }
void Dispatcher::childSignalled() { impl_->childSignalled(); }
const DispatchChildren& Dispatcher::children() { return impl_->children(); }
void Dispatcher::registerEventHandler(void* object, int type, ZREventHandler* h) {
  impl_->registerEventHandler(object, type, h);
}
void Dispatcher::unregisterEventHandler(void* object, int type) {
  impl_->unregisterEventHandler(object, type);
}
void Dispatcher::sendEvent(const ZREvent* event) { impl_->sendEvent(event); }
int Dispatcher::eventsSent() { return impl_->eventsSent(); }
int Dispatcher::eventsDelivered() { return impl_->eventsDelivered(); }
void Dispatcher::pushMasks(const FdMask& read, const FdMask& write, const FdMask& except) {
  impl_->pushMasks(read, write, except);
}
void Dispatcher::popMasks() { impl_->popMasks(); }
bool Dispatcher::setReady(int fd, int mask) { return impl_->setReady(fd, mask); }
