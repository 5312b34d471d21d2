#include "common/Dispatch/dispatcher_unix.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// What epoll reports counts as select would count it, per mask.
const uint32_t kWatched[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
const uint32_t kReported[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLERR, EPOLLPRI};
// Marks beside the events in registered_: left out of the set, or a
// descriptor epoll cannot watch (always ready, as poll has a regular file).
const uint32_t kLeftOut = 1u << 30;
const uint32_t kAlways = 1u << 31;
const uint32_t kEvents = ~(kLeftOut | kAlways);

// The epoll data of a registration: its tag above the descriptor.
uint64_t tagged(int fd, uint32_t tag) {
  return (static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(fd);
}

// The descriptors a wait that runs out checks for a closed or reused
// number: a few each time, in turn, so that such a wait costs the same
// beside ten descriptors as beside thousands.
const size_t kSweep = 4;

// Every loop of the process, for the fork handler.
Dispatcher_UNIX* g_loops = nullptr;
pthread_once_t g_atfork = PTHREAD_ONCE_INIT;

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
      epfd_(-1),
      nextTag_(0),
      sweepAt_(0),
      stale_(false),
      looked_(0),
      checked_(0),
      depth_(0),
      interruptFlag_(0),
      childFlag_(0),
      eventDispatcher_(nullptr),
      timers_(new TimerQueue),
      maxFds_(descriptorLimit()),
      nextLoop_(g_loops) {
  g_loops = this;
  pthread_once(&g_atfork, [] { pthread_atfork(nullptr, nullptr, &Dispatcher_UNIX::forkedChild_); });
  ZR_VERBOSE("DEB_DISP",
             "Dispatcher_UNIX::Dispatcher_UNIX(): max. # of file descriptors: " << maxFds_);
}

Dispatcher_UNIX::~Dispatcher_UNIX() {
  delete eventDispatcher_;  // unlinks its descriptor from this loop
  delete timers_;
  if (epfd_ >= 0) ::close(epfd_);
  for (Dispatcher_UNIX** p = &g_loops; *p; p = &(*p)->nextLoop_) {
    if (*p != this) continue;
    *p = nextLoop_;
    break;
  }
}

// In a forked child, before anything else runs there: the epoll set is the
// parent's (a change would change the parent's watches), so each loop lets
// go of it and builds its own at its next use.
void Dispatcher_UNIX::forkedChild_() {
  for (Dispatcher_UNIX* loop = g_loops; loop; loop = loop->nextLoop_) {
    if (loop->epfd_ >= 0) ::close(loop->epfd_);
    loop->epfd_ = -1;
  }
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
  std::vector<DispatchHandler*>& table = handlers_[mask];
  const size_t at = static_cast<size_t>(fd);
  if (at >= table.size()) {
    // Room for the descriptor, doubling, and alike in every table so that
    // each lookup below nfds stays in range.
    const size_t size = std::max<size_t>(at + 1, 2 * table.size());
    for (auto& t : handlers_) t.resize(std::max(size, t.size()), nullptr);
  }
  if (linkedAt_.size() < table.size()) linkedAt_.resize(table.size(), 0u);
  if (files_.size() < table.size()) files_.resize(table.size(), FileId{0, 0});
  // The file is taken at each link: links made for another file under the
  // same number (closed while linked, the number taken again) go first.
  const FileId file = fileOf_(fd);
  if (linkedAt_[at] && !(files_[at] == file)) dropLinks_(fd, -1);
  files_[at] = file;
  live_[mask].set(fd);
  table[at] = h;
  if (nfds_ < fd + 1) nfds_ = fd + 1;
  if (!linkedAt_[at]) {
    linked_.push_back(fd);
    linkedAt_[at] = static_cast<uint32_t>(linked_.size());
  }
  if (masksPushed_) {
    savedLive_[mask].set(fd);
    live_[mask].clr(fd);
  }
  watch_(fd, true, mask);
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
  for (int m = 0; m < 3; ++m) clearLink_(fd, m, false);
  watch_(fd);  // one change of the set for the three masks
  lowerBound_(fd);
}

void Dispatcher_UNIX::detach_mask_(int fd, int mask) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::detach(" << fd << "," << mask << ")");
  if (mask >= 0 && mask <= 2) clearLink_(fd, mask);
  lowerBound_(fd);
}

// Removes the handler and the watched bit of (fd, mask). While masks are
// pushed the saved bit goes too, so that popMasks cannot bring back a
// descriptor without a handler (epoll would report it, or it would be found
// closed, in later cycles).
void Dispatcher_UNIX::clearLink_(int fd, int mask, bool rewatch) {
  live_[mask].clr(fd);
  const size_t at = static_cast<size_t>(fd);
  if (fd < nfds_) handlers_[mask][at] = nullptr;
  if (masksPushed_) savedLive_[mask].clr(fd);
  if (at < linkedAt_.size() && linkedAt_[at] && !handlers_[0][at] && !handlers_[1][at] &&
      !handlers_[2][at]) {
    // Out of the linked list: the last one takes its place.
    const uint32_t place = linkedAt_[at] - 1;
    const int last = linked_.back();
    linked_[place] = last;
    linkedAt_[static_cast<size_t>(last)] = place + 1;
    linked_.pop_back();
    linkedAt_[at] = 0;
  }
  if (rewatch) watch_(fd);
}

void Dispatcher_UNIX::dropLinks_(int fd, int keep) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::dropLinks(" << fd << ", but " << keep << ")");
  for (int m = 0; m < 3; ++m) {
    ready_[m].clr(fd);
    if (masksPushed_) savedReady_[m].clr(fd);
    if (m != keep) clearLink_(fd, m, false);
  }
  lowerBound_(fd);
}

void Dispatcher_UNIX::detachStale_(int fd) {
  ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::detachStale(" << fd << ")");
  dropLinks_(fd, -1);
  watch_(fd);
}

void Dispatcher_UNIX::ensureSet_() {
  if (epfd_ >= 0) return;
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) {
    std::perror("Dispatcher_UNIX::ensureSet_():epoll_create1");
    std::abort();
  }
  // A new set holds nothing: every live descriptor is registered again.
  std::fill(registered_.begin(), registered_.end(), 0u);
  always_.clear();
  // The set's own number, still linked, was closed while linked.
  if (live_[0].test(epfd_) || live_[1].test(epfd_) || live_[2].test(epfd_)) detach_(epfd_);
  watchAll_();
}

void Dispatcher_UNIX::dropSet_() {
  if (epfd_ >= 0) ::close(epfd_);
  epfd_ = -1;
}

void Dispatcher_UNIX::forgetAlways_(int fd) {
  auto it = std::find(always_.begin(), always_.end(), fd);
  if (it != always_.end()) always_.erase(it);  // kept in link order
}

uint32_t Dispatcher_UNIX::wanted_(int fd) const {
  uint32_t want = 0;
  for (int m = 0; m < 3; ++m)
    if (live_[m].test(fd)) want |= kWatched[m];
  return want;
}

void Dispatcher_UNIX::watch_(int fd, bool renew, int keep) {
  ensureSet_();
  uint32_t want = wanted_(fd);
  const size_t at = static_cast<size_t>(fd);
  if (at >= registered_.size()) {
    if (!want) return;
    const size_t size = std::max(at + 1, 2 * registered_.size());
    registered_.resize(size, 0u);
    tags_.resize(size, 0u);
  }
  uint32_t& state = registered_[at];
  if (state & (kLeftOut | kAlways)) {
    // The same watch: left out stays left out.
    if ((state & kLeftOut) && (state & kEvents) == want && !renew) return;
    // Out of the set: before it is registered again, its number must still
    // name the file it was linked for.
    const bool other = want && fileState_(fd) == kOther;
    if (state & kAlways) forgetAlways_(fd);
    state = 0;
    if (other) {
      dropLinks_(fd, keep);
      want = wanted_(fd);
    }
  }
  if (!want) {
    if (state) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);  // closed: gone already
    state = 0;
    return;
  }
  if (state == want && !renew) return;
  struct epoll_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.events = want;
  int rc = -1;
  if (state) {
    ev.data.u64 = tagged(fd, tags_[at]);
    rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
    if (rc < 0 && (errno == ENOENT || errno == EPERM)) {
      // The number names another file than the one registered (closed
      // while linked and taken again, by a socket or by a file epoll
      // cannot watch): the links made for that file go.
      state = 0;
      dropLinks_(fd, keep);
      want = wanted_(fd);
      if (!want) return;
      ev.events = want;
    }
  }
  if (!state) {
    // A new registration: a new tag.
    tags_[at] = ++nextTag_;
    ev.data.u64 = tagged(fd, tags_[at]);
    rc = epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
    if (rc < 0 && errno == EEXIST) rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
  }
  if (rc == 0) {
    state = want;
  } else if (errno == EPERM) {
    state = want | kAlways;
    always_.push_back(fd);
  } else {
    // Closed (EBADF) or not to be watched: detached at the next wait.
    state = 0;
    closed_.push_back(fd);
  }
}

void Dispatcher_UNIX::watchAll_() {
  ensureSet_();
  // Those registered follow their new watch; a left-out one is waited on
  // again.
  for (size_t fd = 0; fd < registered_.size(); ++fd)
    if (registered_[fd]) watch_(static_cast<int>(fd), (registered_[fd] & kLeftOut) != 0);
  int words = 0;
  for (const FdMask& m : live_) words = std::max(words, m.words());
  for (int w = 0; w < words; ++w) {
    uint64_t any = 0;
    for (const FdMask& m : live_) any |= w < m.words() ? m.word(w) : 0;
    for (; any; any &= any - 1) {
      const int fd = w * 64 + __builtin_ctzll(any);
      if (static_cast<size_t>(fd) >= registered_.size() || !registered_[static_cast<size_t>(fd)])
        watch_(fd, true);
    }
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

bool Dispatcher_UNIX::dispatch() { return cycle_(nullptr, TimeVal(0, 0)); }

bool Dispatcher_UNIX::dispatch_timeout(long& sec, long& usec) {
  if (sec < 0) return cycle_(nullptr, TimeVal(0, 0));  // an infinite time-out
  const TimeVal start = TimeVal::now();
  struct timeval limit;
  limit.tv_sec = sec;
  limit.tv_usec = usec;
  bool served = cycle_(&limit, start);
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

bool Dispatcher_UNIX::cycle_(const struct timeval* timeout, const TimeVal& start) {
  // The results of this depth (a handler may run a nested cycle).
  if (found_.size() <= depth_) found_.emplace_back();
  Found& found = found_[depth_];
  ++depth_;
  found.hits.clear();
  const bool marks = ready_[0].any() || ready_[1].any() || ready_[2].any();
  int n = marks ? takeReady_(found) : wait_(timeout, found);
  for (;;) {
    const bool reaped = childFlag_ != 0;
    if (reaped) {
      childFlag_ = 0;
      waitForChild_();
    }
    bool detached = false;
    if (notify_(found, !marks, detached) || !detached || reaped || marks || n <= 0) break;
    // Each descriptor the wait found was closed or names another file than
    // the one linked: detached without a call, so the wait goes on for
    // what is left of its time.
    struct timeval left = {0, 0};
    if (timeout) {
      const TimeVal rest = TimeVal(timeout->tv_sec, timeout->tv_usec) - (TimeVal::now() - start);
      if (!(TimeVal(0, 0) < rest)) {
        n = 0;
        break;
      }
      left.tv_sec = rest.sec();
      left.tv_usec = rest.usec();
    }
    n = wait_(timeout ? &left : nullptr, found);
  }
  if (!timers_->empty()) timers_->expire(TimeVal::now());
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
  looked_ += found.hits.size();
  return n;
}

Dispatcher_UNIX::FileState Dispatcher_UNIX::fileState_(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno == EBADF ? kClosed : kSame;
  const size_t at = static_cast<size_t>(fd);
  if (at >= files_.size()) return kSame;
  const FileId now{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return files_[at] == now ? kSame : kOther;
}

Dispatcher_UNIX::FileId Dispatcher_UNIX::fileOf_(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileId{0, 0};
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool Dispatcher_UNIX::sweep_() {
  bool any = false;
  const size_t count = std::min(kSweep, linked_.size());
  for (size_t i = 0; i < count && !linked_.empty(); ++i) {
    if (sweepAt_ >= linked_.size()) sweepAt_ = 0;
    const int fd = linked_[sweepAt_];
    ++checked_;
    ++looked_;
    if (fileState_(fd) == kSame) {
      ++sweepAt_;
      continue;
    }
    // Its place goes to the last linked one, checked next.
    detachStale_(fd);
    any = true;
  }
  return any;
}

void Dispatcher_UNIX::checkAll_() {
  for (size_t at = 0; at < registered_.size(); ++at) {
    if (!registered_[at]) continue;
    ++checked_;
    ++looked_;
    if (fileState_(static_cast<int>(at)) != kSame) detachStale_(static_cast<int>(at));
  }
}

void Dispatcher_UNIX::rebuildSet_() {
  stale_ = false;
  detachClosed_();
  checkAll_();
  dropSet_();
  ensureSet_();
}

// Closed while linked: detached as select's EBADF would have it, also when
// the number names another file by now.
void Dispatcher_UNIX::detachClosed_() {
  while (!closed_.empty()) {
    const int fd = closed_.back();
    closed_.pop_back();
    if (fileState_(fd) != kSame) detachStale_(fd);
  }
}

int Dispatcher_UNIX::epollWait_(const TimeVal& wait, bool limited) {
  if (events_buf_.empty()) events_buf_.resize(64);
  const int size = static_cast<int>(events_buf_.size());
  struct timespec ts;
  ts.tv_sec = wait.sec();
  ts.tv_nsec = wait.usec() * 1000;
  int rc = epoll_pwait2(epfd_, events_buf_.data(), size, limited ? &ts : nullptr, nullptr);
  if (rc < 0 && errno == ENOSYS) {
    // Kernels before 5.11: milliseconds, rounded up so a timer is not
    // waited for in a spin.
    const long ms = limited ? wait.sec() * 1000 + (wait.usec() + 999) / 1000 : -1;
    rc = epoll_wait(epfd_, events_buf_.data(), size, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  }
  return rc;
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
    ensureSet_();
    if (stale_) rebuildSet_();
    detachClosed_();
    // Descriptors epoll cannot watch are always ready: no waiting then.
    const bool anyAlways = !always_.empty();
    const int rc = epollWait_(anyAlways ? TimeVal(0, 0) : wait, waitLimited || anyAlways);
    bool again = rc < 0;  // a signal
    if (rc < 0 && errno != EINTR) dropSet_();  // the set itself failed: built anew
    bool leftOut = false;
    n = 0;
    found.hits.clear();
    if (rc > 0) {
      looked_ += static_cast<uint64_t>(rc);
      for (int i = 0; i < rc; ++i) {
        const struct epoll_event& ev = events_buf_[static_cast<size_t>(i)];
        const int fd = static_cast<int>(ev.data.u64 & 0xffffffffu);
        const uint32_t tag = static_cast<uint32_t>(ev.data.u64 >> 32);
        const size_t at = static_cast<size_t>(fd);
        if (at >= registered_.size() || (registered_[at] & kEvents) == 0 ||
            (registered_[at] & (kLeftOut | kAlways)) || tags_[at] != tag) {
          // A registration the loop no longer holds: a descriptor closed
          // while another reference to it lives.
          stale_ = true;
          continue;
        }
        // Whether the number still names its file is asked just before its
        // handlers are called (notify_).
        int masks = 0;
        for (int m = 0; m < 3; ++m)
          if ((registered_[at] & kWatched[m]) && (ev.events & kReported[m])) masks |= 1 << m;
        if (masks) {
          found.hits.push_back(Hit{fd, masks});
          n += __builtin_popcount(static_cast<unsigned>(masks));
        } else {
          // A hang-up or error that counts for nothing watched: select
          // would not report it and epoll would report it on every wait.
          epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
          registered_[at] |= kLeftOut;
          leftOut = true;
        }
      }
      // A full batch: room for more next time (the rest stays ready).
      if (rc == static_cast<int>(events_buf_.size())) events_buf_.resize(2 * events_buf_.size());
    }
    for (int fd : always_) {
      int masks = 0;
      for (int m = 0; m < 3; ++m)
        if (m < 2 && (registered_[static_cast<size_t>(fd)] & kWatched[m])) masks |= 1 << m;
      if (!masks) continue;
      found.hits.push_back(Hit{fd, masks});
      n += __builtin_popcount(static_cast<unsigned>(masks));
      ++looked_;
    }
    if (stale_) {
      rebuildSet_();
      if (n == 0) again = true;
    }
    if (rc == 0 && waitLimited && TimeVal(0, 0) < wait && n == 0) {
      // A wait that ran out checks a few linked descriptors, in turn, for
      // one closed while linked or whose number names another file.
      if (sweep_()) again = true;
    }
    if (rc > 0 && n == 0 && leftOut) again = true;  // only hang-ups left out
    if (!again) {
      if (found.hits.size() > 1)
        std::sort(found.hits.begin(), found.hits.end(),
                  [](const Hit& a, const Hit& b) { return a.fd < b.fd; });
      break;
    }
    found.hits.clear();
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

bool Dispatcher_UNIX::notify_(Found& found, bool check, bool& detached) {
  static const char* const kTraces[3] = {
      "Dispatcher_UNIX::notify(): readmask, fd: ", "Dispatcher_UNIX::notify(): writemask, fd: ",
      "Dispatcher_UNIX::notify(): exceptmask, fd: "};
  bool called = false;
  for (const Hit& hit : found.hits) {
    const int i = hit.fd;
    if (i >= nfds_) continue;  // detached meanwhile, with all above it
    bool checked = !check;
    for (int m = 0; m < 3; ++m) {
      if (!((hit.masks >> m) & 1)) continue;
      ZR_VERBOSE("DEB_DISP", kTraces[m] << i);
      DispatchHandler* h = handlers_[m][static_cast<size_t>(i)];
      if (h && !checked) {
        // Once per descriptor, just before its first call (a handler
        // called before may have closed it): its number must still name
        // the file it was linked for, else it is detached uncalled.
        checked = true;
        if (fileState_(i) != kSame) {
          // A registration in the set may live on with its file under
          // another descriptor (a dup, a child's copy) and cannot be
          // removed by number: the set is built anew before the next wait.
          const size_t at = static_cast<size_t>(i);
          const uint32_t state = at < registered_.size() ? registered_[at] : 0u;
          if ((state & kEvents) && !(state & (kLeftOut | kAlways))) stale_ = true;
          detachStale_(i);
          detached = true;
          break;
        }
      }
      if (!h) {
        ZR_VERBOSE("DEB_DISP", "Dispatcher_UNIX::notify(): nil handler");
        continue;
      }
      called = true;
      int rc = 0;
      if (m == 0)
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
  return called;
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
uint64_t Dispatcher::looked() const { return impl_->looked(); }
