#include "common/Dispatch/dispatcher_unix.h"

#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/Dispatch/eventdispatcher_unix.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/dispatcher_unix";

const void* addr(const void* p) { return p; }

void checkMask(int mask) {
  if (mask < 0 || mask > 2) std::abort();
}

// The soft descriptor limit; -1 is fatal (as the loop cannot work without).
int descriptorLimit() {
  long m = sysconf(_SC_OPEN_MAX);
  if (m == -1) {
    std::perror("Dispatcher_UNIX::Dispatcher_UNIX():sysconf");
    std::abort();
  }
  return m > INT32_MAX ? INT32_MAX : static_cast<int>(m);
}

// What poll reports counts as select would count it, per mask.
const short kWatched[3] = {POLLIN, POLLOUT, POLLPRI};
const short kReported[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR, POLLPRI};

}  // namespace

// ---- handlers and masks ----

int DispatchHandler::inputReady(int) { return -1; }
int DispatchHandler::outputReady(int) { return -1; }
int DispatchHandler::exceptionReady(int) { return -1; }
void DispatchHandler::timerExpired(long, long) {}

void FdMask::clear() {
  for (uint64_t& w : words_) w = 0;
}

void FdMask::set(int fd) {
  const size_t w = static_cast<size_t>(fd) / 64;
  if (w >= words_.size()) words_.resize(w + 1 > 2 * words_.size() ? w + 1 : 2 * words_.size());
  words_[w] |= uint64_t(1) << (fd % 64);
}

void FdMask::clr(int fd) {
  const size_t w = static_cast<size_t>(fd) / 64;
  if (w < words_.size()) words_[w] &= ~(uint64_t(1) << (fd % 64));
}

bool FdMask::test(int fd) const {
  const size_t w = static_cast<size_t>(fd) / 64;
  return w < words_.size() && (words_[w] >> (fd % 64)) & 1;
}

bool FdMask::any() const {
  for (uint64_t w : words_)
    if (w) return true;
  return false;
}

int FdMask::count() const {
  int n = 0;
  for (uint64_t w : words_) n += __builtin_popcountll(w);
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
      depth_(0),
      interruptFlag_(0),
      childFlag_(0),
      eventDispatcher_(nullptr),
      timers_(new TimerQueue),
      maxFds_(descriptorLimit()),
      leftOut_(0) {
  ZR_VERBOSE("DEB_DISP",
             "Dispatcher_UNIX::Dispatcher_UNIX(): max. # of file descriptors: " << maxFds_);
}

Dispatcher_UNIX::~Dispatcher_UNIX() {
  delete eventDispatcher_;  // unlinks its descriptor from this loop
  delete timers_;
}

bool Dispatcher_UNIX::inRange_(int fd) {
  if (fd < 0) return false;
  if (fd < maxFds_) return true;
  maxFds_ = descriptorLimit();
  return fd < maxFds_;
}

void Dispatcher_UNIX::link(int fd, int mask, DispatchHandler* h) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::link(): fd: " << fd << ", mask: " << mask
                                                         << ", handler: " << addr(h));
  if (!inRange_(fd)) {
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "Dispatcher_UNIX::link(): too big a file number: %d; max was: %d", fd, maxFds_);
    zr_assert_fail(msg, kPath, __LINE__);
  }
  checkMask(mask);
  live_[mask].set(fd);
  std::vector<DispatchHandler*>& table = handlers_[mask];
  if (static_cast<size_t>(fd) >= table.size()) {
    // Room for the descriptor, doubling, and alike in every table so that
    // each lookup below nfds stays in range.
    const size_t size = std::max<size_t>(static_cast<size_t>(fd) + 1, 2 * table.size());
    for (auto& t : handlers_) t.resize(std::max(size, t.size()), nullptr);
  }
  table[static_cast<size_t>(fd)] = h;
  if (nfds_ < fd + 1) nfds_ = fd + 1;
  if (masksPushed_) {
    savedLive_[mask].set(fd);
    live_[mask].clr(fd);
  }
  watch_(fd);
}

DispatchHandler* Dispatcher_UNIX::handler(int fd, int mask) {
  checkMask(mask);
  checkFd_(fd, "Dispatcher_UNIX::handler(): file number out of range");
  return fd < nfds_ ? handlers_[mask][static_cast<size_t>(fd)] : nullptr;
}

void Dispatcher_UNIX::unlink(int fd) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::unlink(): fd: " << fd);
  ZR_ASSERT(inRange_(fd), "Dispatcher_UNIX::unlink(): too big a file number", kPath);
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
// descriptor without a handler (poll would report it, or find it closed,
// in every later cycle).
void Dispatcher_UNIX::clearLink_(int fd, int mask) {
  live_[mask].clr(fd);
  if (fd < nfds_) handlers_[mask][static_cast<size_t>(fd)] = nullptr;
  if (masksPushed_) savedLive_[mask].clr(fd);
  watch_(fd);
}

void Dispatcher_UNIX::watch_(int fd) {
  short events = 0;
  for (int m = 0; m < 3; ++m)
    if (live_[m].test(fd)) events |= kWatched[m];
  const size_t at = static_cast<size_t>(fd);
  if (at >= slot_.size()) {
    if (!events) return;
    slot_.resize(std::max(at + 1, 2 * slot_.size()), -1);
  }
  int& slot = slot_[at];
  if (!events) {
    if (slot < 0) return;
    if (polled_[static_cast<size_t>(slot)].fd < 0) --leftOut_;
    // The last entry takes the place of the one that goes.
    const pollfd& last = polled_.back();
    slot_[static_cast<size_t>(last.fd < 0 ? ~last.fd : last.fd)] = slot;
    polled_[static_cast<size_t>(slot)] = last;
    polled_.pop_back();
    slot = -1;
    return;
  }
  if (slot < 0) {
    slot = static_cast<int>(polled_.size());
    polled_.push_back(pollfd{fd, events, 0});
    return;
  }
  pollfd& entry = polled_[static_cast<size_t>(slot)];
  if (entry.events == events) return;  // the same watch: left out stays left out
  if (entry.fd < 0) --leftOut_;
  entry.fd = fd;
  entry.events = events;
}

void Dispatcher_UNIX::watchAll_() {
  for (const pollfd& p : polled_) slot_[static_cast<size_t>(p.fd < 0 ? ~p.fd : p.fd)] = -1;
  polled_.clear();
  leftOut_ = 0;
  int words = 0;
  for (const FdMask& m : live_) words = std::max(words, m.words());
  for (int w = 0; w < words; ++w) {
    uint64_t any = 0;
    for (const FdMask& m : live_) any |= w < m.words() ? m.word(w) : 0;
    for (; any; any &= any - 1) watch_(w * 64 + __builtin_ctzll(any));
  }
}

void Dispatcher_UNIX::checkFd_(int fd, const char* message) {
  ZR_ASSERT(inRange_(fd), message, kPath);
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
  watchAll_();
}

void Dispatcher_UNIX::popMasks() {
  masksPushed_ = false;
  for (int m = 0; m < 3; ++m) {
    live_[m] = savedLive_[m];
    ready_[m] = savedReady_[m];
  }
  watchAll_();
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
  // The results of this depth (a handler may run a nested cycle).
  if (found_.size() <= depth_) found_.emplace_back();
  Found& found = found_[depth_];
  ++depth_;
  found.hits.clear();
  int n = 0;
  if (ready_[0].any() || ready_[1].any() || ready_[2].any())
    n = takeReady_(found);
  else
    n = wait_(timeout, found);
  if (childFlag_) {
    childFlag_ = 0;
    waitForChild_();
  }
  notify_(found);
  --depth_;
  return n != 0;
}

int Dispatcher_UNIX::takeReady_(Found& found) {
  int n = 0;
  int words = 0;
  for (const FdMask& m : ready_) words = std::max(words, m.words());
  for (int w = 0; w < words; ++w) {
    uint64_t bits[3];
    for (int m = 0; m < 3; ++m) bits[m] = w < ready_[m].words() ? ready_[m].word(w) : 0;
    for (uint64_t any = bits[0] | bits[1] | bits[2]; any; any &= any - 1) {
      const int b = __builtin_ctzll(any);
      int masks = 0;
      for (int m = 0; m < 3; ++m)
        if ((bits[m] >> b) & 1) masks |= 1 << m;
      found.hits.push_back(Hit{w * 64 + b, masks});
      n += __builtin_popcount(static_cast<unsigned>(masks));
    }
  }
  for (FdMask& m : ready_) m.clear();
  return n;
}

int Dispatcher_UNIX::wait_(const struct timeval* timeout, Found& found) {
  int n = 0;
  bool limited = timeout != nullptr;
  TimeVal caller = limited ? TimeVal(timeout->tv_sec, timeout->tv_usec) : TimeVal(0, 0);
  while (!interruptFlag_) {
    // The wait ends at the first timer's expiry when that comes first.
    TimeVal wait = caller;
    bool waitLimited = limited;
    TimeVal start(0, 0);
    if (!timers_->empty()) {
      start = TimeVal::now();
      const TimeVal& first = timers_->first();
      TimeVal d(0, 0);
      if (start < first) d = first - start;
      if (!limited || d < caller) {
        wait = d;
        waitLimited = true;
      }
    } else if (waitLimited) {
      start = TimeVal::now();
    }
    struct timespec ts;
    ts.tv_sec = wait.sec();
    ts.tv_nsec = wait.usec() * 1000;
    closed_.clear();
    if (leftOut_ > 0) {
      // Entries left out cannot report POLLNVAL: a closed one is found here.
      for (const pollfd& p : polled_)
        if (p.fd < 0 && fcntl(~p.fd, F_GETFD) < 0 && errno == EBADF) closed_.push_back(~p.fd);
    }
    const int rc = closed_.empty()
                       ? ppoll(polled_.data(), polled_.size(), waitLimited ? &ts : nullptr, nullptr)
                       : 0;
    bool again = rc < 0;  // a signal
    bool leftOut = false;
    if (rc > 0) {
      // Only the entries with a report, stopping after the last.
      n = 0;
      int seen = 0;
      for (pollfd& p : polled_) {
        if (!p.revents) continue;
        if (p.revents & POLLNVAL) {
          closed_.push_back(p.fd);
        } else {
          int masks = 0;
          for (int m = 0; m < 3; ++m)
            if ((p.events & kWatched[m]) && (p.revents & kReported[m])) masks |= 1 << m;
          if (masks) {
            found.hits.push_back(Hit{p.fd, masks});
            n += __builtin_popcount(static_cast<unsigned>(masks));
          } else {
            // A hang-up or error that counts for nothing watched: select
            // would not report it and poll would report it on every wait.
            p.fd = ~p.fd;
            ++leftOut_;
            leftOut = true;
          }
        }
        if (++seen == rc) break;
      }
    }
    if (!closed_.empty() || (rc > 0 && n == 0 && leftOut)) {
      // Closed while linked: detached as select's EBADF would have it,
      // and the wait starts again, as does one that found only hang-ups
      // left out.
      for (int fd : closed_) detach_(fd);
      found.hits.clear();
      again = true;
    }
    if (!again) {
      if (rc <= 0) n = 0;
      if (found.hits.size() > 1)
        std::sort(found.hits.begin(), found.hits.end(),
                  [](const Hit& a, const Hit& b) { return a.fd < b.fd; });
      break;
    }
    n = -1;
    // Again, with what is left of the time-out.
    if (waitLimited) {
      const TimeVal left = wait - (TimeVal::now() - start);
      caller = TimeVal(0, 0) < left ? left : TimeVal(0, 0);
      limited = true;
    }
  }
  interruptFlag_ = 0;
  return n;
}

void Dispatcher_UNIX::notify_(Found& found) {
  static const char* const kTraces[3] = {
      "Dispatcher_UNIX::notify(): readmask, fd: ", "Dispatcher_UNIX::notify(): writemask, fd: ",
      "Dispatcher_UNIX::notify(): exceptmask, fd: "};
  for (const Hit& hit : found.hits) {
    const int i = hit.fd;
    if (i >= nfds_) continue;  // detached meanwhile, with all above it
    for (int m = 0; m < 3; ++m) {
      if (!((hit.masks >> m) & 1)) continue;
      ZR_VERBOSE("DEB_DISP", kTraces[m] << i);
      DispatchHandler* h = handlers_[m][static_cast<size_t>(i)];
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
    }
  }
  if (!timers_->empty()) timers_->expire(TimeVal::now());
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
int Dispatcher::nfds() const { return impl_->nfds(); }
