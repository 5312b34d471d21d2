#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher_unix.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"

namespace {

// Records every call; each descriptor operation answers a preset result.
class Recorder : public DispatchHandler {
 public:
  int inputReady(int fd) override { return record("in", fd, inResult); }
  int outputReady(int fd) override { return record("out", fd, outResult); }
  int exceptionReady(int fd) override { return record("ex", fd, 0); }
  void timerExpired(long, long) override { calls.push_back("timer"); }

  int inResult = 0;
  int outResult = 0;
  std::vector<std::string> calls;

 private:
  int record(const char* what, int fd, int result) {
    calls.push_back(std::string(what) + std::to_string(fd));
    return result;
  }
};

// Appends its tag to a shared string when its timer expires.
struct Tagger : DispatchHandler {
  Tagger(std::string* o, char t) : out(o), tag(t) {}
  void timerExpired(long, long) override { *out += tag; }
  std::string* out;
  char tag;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void closeEnd(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
  int fd[2];
};

// One cycle of loop that waits at most 100 ms.
bool cycleOnce(Dispatcher_UNIX& loop) {
  long sec = 0, usec = 100000;
  return loop.dispatch_timeout(sec, usec);
}

class DispatcherTest : public testing::Test {
 protected:
  Dispatcher_UNIX loop;
  bool cycle(long sec = 0, long usec = 0) { return loop.dispatch_timeout(sec, usec); }
};

TEST_F(DispatcherTest, NegativeResultDetachesAllMasks) {
  SocketPair p;
  Recorder h;
  h.inResult = -1;
  loop.link(p.fd[0], 0, &h);
  loop.link(p.fd[0], 1, &h);
  loop.link(p.fd[0], 2, &h);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);

  Verbose::instance()->setTopics("DEB_DISP");
  zrtest::StderrCapture cap;
  EXPECT_TRUE(cycle(1));
  Verbose::instance()->setTopics("");
  // The write mask was found ready too, but its handler is gone by then.
  EXPECT_EQ(h.calls, std::vector<std::string>{"in" + std::to_string(p.fd[0])});
  EXPECT_NE(cap.text().find("Dispatcher_UNIX::notify(): nil handler"), std::string::npos);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(loop.handler(p.fd[0], m), nullptr);
  EXPECT_EQ(loop.nfds(), 0);
}

TEST_F(DispatcherTest, PositiveResultServesAgainWithoutWaiting) {
  SocketPair p;
  Recorder h;
  h.inResult = 1;
  loop.link(p.fd[0], 0, &h);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  EXPECT_TRUE(cycle(1));
  char c;
  ASSERT_EQ(read(p.fd[0], &c, 1), 1);  // nothing left to read now
  h.inResult = 0;
  long sec = 30, usec = 0;
  EXPECT_TRUE(loop.dispatch_timeout(sec, usec));  // served from the ready mark
  EXPECT_GT(sec, 28);                             // and did not wait
  EXPECT_EQ(h.calls.size(), 2u);
  EXPECT_FALSE(cycle(0, 1000));  // no mark left: select finds nothing
  EXPECT_EQ(h.calls.size(), 2u);
  loop.unlink(p.fd[0]);
}

TEST_F(DispatcherTest, SetReadyNeedsALinkedHandler) {
  SocketPair p;
  Recorder h;
  EXPECT_FALSE(loop.setReady(p.fd[0], 0));
  loop.link(p.fd[0], 0, &h);
  EXPECT_FALSE(loop.setReady(p.fd[0], 1));
  EXPECT_TRUE(loop.setReady(p.fd[0], 0));
  EXPECT_TRUE(cycle());
  EXPECT_EQ(h.calls.size(), 1u);
  loop.unlink(p.fd[0]);
}

TEST_F(DispatcherTest, BoundFollowsTheHighestLinkedDescriptor) {
  SocketPair a, b;
  Recorder h;
  int low = a.fd[0], high = b.fd[1];
  loop.link(low, 0, &h);
  loop.link(high, 1, &h);
  EXPECT_EQ(loop.nfds(), high + 1);
  loop.unlink_mask(low, 0);  // a gap below the top does not lower it
  EXPECT_EQ(loop.nfds(), high + 1);
  loop.unlink_mask(high, 1);
  EXPECT_EQ(loop.nfds(), 0);
}

TEST_F(DispatcherTest, PushedMasksWatchOnlyTheirDescriptors) {
  SocketPair a, b;
  Recorder ha, hb;
  loop.link(a.fd[0], 0, &ha);
  ASSERT_EQ(write(a.fd[1], "x", 1), 1);
  ASSERT_EQ(write(b.fd[1], "y", 1), 1);

  FdMask r, w, e;
  r.set(b.fd[0]);
  loop.pushMasks(r, w, e);
  loop.link(b.fd[0], 0, &hb);  // linked while pushed: stored, not watched yet
  EXPECT_FALSE(cycle(0, 1000));
  EXPECT_TRUE(ha.calls.empty());
  EXPECT_TRUE(hb.calls.empty());
  loop.popMasks();
  EXPECT_TRUE(cycle(1));
  EXPECT_EQ(ha.calls.size(), 1u);
  EXPECT_EQ(hb.calls.size(), 1u);
  loop.unlink(a.fd[0]);
  loop.unlink(b.fd[0]);
}

// A handler that gives up while masks are pushed stays detached after
// popMasks: its descriptor, closed by its owner, must not come back.
TEST_F(DispatcherTest, DetachedWhilePushedStaysDetachedAfterPop) {
  SocketPair a, b;
  Recorder quitter, other;
  quitter.inResult = -1;
  const int fd = a.fd[0];
  loop.link(fd, 0, &quitter);
  loop.link(b.fd[0], 0, &other);  // keeps nfds above fd
  FdMask r, w, e;
  r.set(fd);
  loop.pushMasks(r, w, e);
  ASSERT_EQ(write(a.fd[1], "x", 1), 1);
  EXPECT_TRUE(cycle(1));
  loop.popMasks();
  a.closeEnd(0);
  alarm(10);  // a regression spins in select: fail rather than hang
  EXPECT_FALSE(cycle(0, 100000));
  alarm(0);
  EXPECT_EQ(quitter.calls.size(), 1u);
  EXPECT_TRUE(other.calls.empty());
  loop.unlink(b.fd[0]);
}

TEST_F(DispatcherTest, ClosedDescriptorsAreDetachedWhateverTheirMask) {
  // A descriptor closed while still linked makes select fail with EBADF;
  // the probe finds it among the read, write and except links alike.
  for (int mask = 0; mask < 3; ++mask) {
    SocketPair p;
    Recorder h;
    const int fd = p.fd[0];
    loop.link(fd, mask, &h);
    p.closeEnd(0);
    EXPECT_FALSE(cycle(0, 1000)) << "mask " << mask;
    EXPECT_EQ(loop.handler(fd, mask), nullptr);
    EXPECT_EQ(loop.nfds(), 0) << "mask " << mask;
  }
}

TEST_F(DispatcherTest, TimeoutWithNothingToDo) {
  long sec = 0, usec = 200000;
  TimeVal start = TimeVal::now();
  EXPECT_FALSE(loop.dispatch_timeout(sec, usec));
  TimeVal took = TimeVal::now() - start;
  EXPECT_TRUE(took > TimeVal(0, 190000));
  EXPECT_EQ(sec, 0);
  EXPECT_EQ(usec, 0);
}

TEST_F(DispatcherTest, InterruptEndsTheNextWaitAtOnce) {
  loop.interrupt();
  long sec = 30, usec = 0;
  EXPECT_FALSE(loop.dispatch_timeout(sec, usec));
  EXPECT_GT(sec, 28);
}

// A hang-up counts as readable; for a descriptor watched only for
// exceptions select() reports nothing, so the loop must wait on (for the
// timer here) rather than wake at once cycle after cycle. Once the
// descriptor is watched for reading, the hang-up is served.
TEST_F(DispatcherTest, HangUpWatchedOnlyForExceptionsDoesNotWakeTheLoop) {
  SocketPair p;
  Recorder h, clock;
  const int fd = p.fd[0];
  loop.link(fd, 2, &h);
  p.closeEnd(1);
  loop.startTimer(0, 50000, &clock);
  alarm(10);  // a hang guard
  int cycles = 0;
  while (clock.calls.empty() && cycles < 1000) {
    loop.dispatch();
    ++cycles;
  }
  alarm(0);
  EXPECT_LE(cycles, 3) << "the loop woke for the hang-up";
  EXPECT_TRUE(h.calls.empty());
  loop.link(fd, 0, &h);
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(h.calls, std::vector<std::string>{"in" + std::to_string(fd)});
  loop.unlink(fd);

  // Closed while so left out: still detached like any closed descriptor.
  SocketPair q;
  const int gone = q.fd[0];
  loop.link(gone, 2, &h);
  q.closeEnd(1);
  EXPECT_FALSE(cycle(0, 1000));
  q.closeEnd(0);
  alarm(10);
  EXPECT_FALSE(cycle(0, 1000));
  alarm(0);
  EXPECT_EQ(loop.handler(gone, 2), nullptr);
  EXPECT_EQ(loop.nfds(), 0);
}

// Priority data is an exception, also on a socket that has hung up.
TEST_F(DispatcherTest, PriorityDataOnAHungUpSocketIsAnException) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int s = accept(l, nullptr, nullptr);
  ASSERT_GE(s, 0);
  ASSERT_EQ(send(c, "!", 1, MSG_OOB), 1);
  close(c);
  shutdown(s, SHUT_WR);  // both ways shut: a hang-up
  Recorder h;
  loop.link(s, 2, &h);
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(h.calls, std::vector<std::string>{"ex" + std::to_string(s)});
  loop.unlink(s);
  close(s);
  close(l);
}

// A handler may run the loop itself: the inner cycle's results are its own,
// and the outer cycle goes on with what it found.
TEST_F(DispatcherTest, NestedCycleKeepsTheOuterResults) {
  SocketPair a, b, c;
  ASSERT_LT(a.fd[0], b.fd[0]);
  ASSERT_LT(b.fd[0], c.fd[0]);
  // Logs each call; at a, reads its byte, links c and runs one cycle.
  struct Nester : DispatchHandler {
    int inputReady(int fd) override {
      log.push_back((nesting ? "inner" : "in") + std::to_string(fd));
      if (fd != nestAt) return 0;
      char ch;
      EXPECT_EQ(read(fd, &ch, 1), 1);
      nestAt = -1;
      loop->link(linkAt, 0, this);
      ++nesting;
      long sec = 5, usec = 0;
      EXPECT_TRUE(loop->dispatch_timeout(sec, usec));
      --nesting;
      return 0;
    }
    Dispatcher_UNIX* loop = nullptr;
    int nestAt = -1, linkAt = -1, nesting = 0;
    std::vector<std::string> log;
  } h;
  h.loop = &loop;
  h.nestAt = a.fd[0];
  h.linkAt = c.fd[0];
  for (SocketPair* p : {&a, &b, &c}) ASSERT_EQ(write(p->fd[1], "x", 1), 1);
  loop.link(a.fd[0], 0, &h);
  loop.link(b.fd[0], 0, &h);
  EXPECT_TRUE(cycle(5));
  const std::string A = std::to_string(a.fd[0]), B = std::to_string(b.fd[0]),
                    C = std::to_string(c.fd[0]);
  EXPECT_EQ(h.log, (std::vector<std::string>{"in" + A, "inner" + B, "inner" + C, "in" + B}));
  for (SocketPair* p : {&a, &b, &c}) loop.unlink(p->fd[0]);
}

TEST_F(DispatcherTest, StopTimerRemovesOnlyTheEarliestOfTheHandler) {
  std::string order;
  Tagger a(&order, 'a'), b(&order, 'b');
  loop.startTimer(0, 10000, &a);
  loop.startTimer(0, 40000, &a);
  loop.startTimer(0, 20000, &b);
  loop.stopTimer(&a);  // the 10 ms one
  for (int i = 0; i < 50 && order.size() < 2; ++i) cycle(1);
  EXPECT_EQ(order, "ba");
}

TEST(TimerQueueTest, EqualExpiriesKeepTheFirstFirstAndNewerBehindIt) {
  std::string order;
  Tagger a(&order, 'A'), b(&order, 'B'), c(&order, 'C'), d(&order, 'D'), early(&order, 'e');
  TimerQueue q;
  const TimeVal at(100, 5);
  q.insert(at, &a);
  q.insert(at, &b);
  q.insert(at, &c);
  q.insert(TimeVal(100, 4), &early);
  q.insert(at, &d);  // behind the first node of the queue (now 'e')
  q.expire(at);      // due exactly now: not yet
  EXPECT_EQ(order, "e");
  q.expire(TimeVal(100, 6));
  EXPECT_EQ(order, "eDACB");
  EXPECT_TRUE(q.empty());
}

// ---- children ----

class ChildRecorder : public ChildHandler {
 public:
  void childEvent(int pid, int status) override {
    pids.push_back(pid);
    statuses.push_back(status);
  }
  std::vector<int> pids, statuses;
};

Dispatcher_UNIX* signalledLoop = nullptr;
void onChild(int) {
  if (signalledLoop) signalledLoop->childSignalled();
}

TEST_F(DispatcherTest, SigchldEndsABlockingCycleAndReapsTheChild) {
  signalledLoop = &loop;
  struct sigaction sa = {}, old = {};
  sa.sa_handler = onChild;
  sigaction(SIGCHLD, &sa, &old);

  ChildRecorder first, second;
  pid_t quiet = fork();
  if (quiet == 0) _exit(0);  // never registered: reaped silently
  pid_t pid = fork();
  if (pid == 0) {
    usleep(100000);
    _exit(7);
  }
  loop.registerChild(pid, &first);
  loop.registerChild(pid, &second);  // ignored: the first handler stays
  ASSERT_EQ(loop.children().count(), 1);
  // No descriptors and no timers: each cycle waits until a signal comes.
  // (A bounded wait guards against the one race the loop has: a signal
  // just before select is only noticed when select returns.)
  for (int i = 0; i < 10 && first.pids.empty(); ++i) cycle(5);
  EXPECT_EQ(first.pids, std::vector<int>{pid});
  EXPECT_TRUE(WIFEXITED(first.statuses[0]));
  EXPECT_EQ(WEXITSTATUS(first.statuses[0]), 7);
  EXPECT_TRUE(second.pids.empty());
  EXPECT_EQ(loop.children().count(), 1);  // the owner unregisters
  loop.unregisterChild(pid);
  EXPECT_EQ(loop.children().count(), 0);
  EXPECT_EQ(waitpid(quiet, nullptr, WNOHANG), -1);  // already reaped
  sigaction(SIGCHLD, &old, nullptr);
  signalledLoop = nullptr;
}

// ---- the wait's cost and its set ----

// A cycle looks at what is ready, not at what is watched: beside 400 quiet
// descriptors, three made ready (linked in descending order) are reported
// alone and served in descriptor order.
TEST_F(DispatcherTest, ACycleLooksOnlyAtTheReadyDescriptors) {
  std::vector<std::unique_ptr<SocketPair>> pairs;
  Recorder quiet, busy;
  for (int i = 0; i < 400; ++i) {
    pairs.emplace_back(new SocketPair);
    ASSERT_GE(pairs.back()->fd[0], 0);
  }
  for (int i = 399; i >= 0; --i) loop.link(pairs[static_cast<size_t>(i)]->fd[0], 0,
                                           i % 100 == 7 ? &busy : &quiet);
  for (int i : {307, 7, 207}) ASSERT_EQ(write(pairs[static_cast<size_t>(i)]->fd[1], "x", 1), 1);
  const uint64_t before = loop.looked();
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(loop.looked() - before, 3u);
  const std::vector<std::string> inOrder = {"in" + std::to_string(pairs[7]->fd[0]),
                                            "in" + std::to_string(pairs[207]->fd[0]),
                                            "in" + std::to_string(pairs[307]->fd[0])};
  EXPECT_EQ(busy.calls, inOrder);
  EXPECT_TRUE(quiet.calls.empty());
  for (auto& p : pairs) loop.unlink(p->fd[0]);
}

// A forked child that changes its loop's watches leaves its parent's alone
// (a shared epoll set would lose the parent's registration), and its own
// loop serves it.
TEST_F(DispatcherTest, AForkedChildChangesNotItsParentsWatches) {
  SocketPair parentSide, childSide;
  Recorder h;
  loop.link(parentSide.fd[0], 0, &h);
  EXPECT_FALSE(cycle(0, 1000));  // the set exists before the fork
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    loop.unlink(parentSide.fd[0]);
    loop.link(childSide.fd[0], 0, &h);
    if (write(childSide.fd[1], "c", 1) != 1) _exit(2);
    long sec = 5, usec = 0;
    const bool served = loop.dispatch_timeout(sec, usec);
    char c;
    if (read(childSide.fd[0], &c, 1) != 1) _exit(3);
    loop.unlink(childSide.fd[0]);
    _exit(served && h.calls == std::vector<std::string>{"in" + std::to_string(childSide.fd[0])}
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's loop failed";
  ASSERT_EQ(write(parentSide.fd[1], "p", 1), 1);
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(h.calls, std::vector<std::string>{"in" + std::to_string(parentSide.fd[0])});
  loop.unlink(parentSide.fd[0]);
}

// A duplicate closed while linked, its file still open under the original:
// data on the file calls no handler and detaches the number, and the file
// is reported no more (the registration left behind is gone), while another
// descriptor is served as before.
TEST_F(DispatcherTest, ADuplicateClosedWhileLinkedServesNothingAfter) {
  SocketPair original, other;
  Recorder old, fresh;
  loop.link(other.fd[0], 0, &fresh);
  const int copy = dup(original.fd[0]);
  ASSERT_GE(copy, 0);
  loop.link(copy, 0, &old);
  ASSERT_EQ(close(copy), 0);
  ASSERT_EQ(write(original.fd[1], "x", 1), 1);
  EXPECT_FALSE(cycle(0, 1000));
  EXPECT_TRUE(old.calls.empty());
  EXPECT_EQ(loop.handler(copy, 0), nullptr);
  // (A wait that runs out also checks a few linked descriptors: not counted.)
  const uint64_t before = loop.looked() - loop.checked();
  EXPECT_FALSE(cycle(0, 1000));
  EXPECT_EQ(loop.looked() - loop.checked(), before) << "the closed duplicate is still reported";
  ASSERT_EQ(write(other.fd[1], "y", 1), 1);
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(fresh.calls, std::vector<std::string>{"in" + std::to_string(other.fd[0])});
  EXPECT_TRUE(old.calls.empty());
  loop.unlink(other.fd[0]);
}

// A number closed while linked and taken by a new socket serves none of
// the old links: linked for writing only with another handler, the new
// socket's bytes are not read by the old reader, whose links go with the
// old file (a socket, or a regular file that is always ready). Between the
// close and the new link, one cycle is served by another descriptor, so no
// wait runs out.
TEST_F(DispatcherTest, ANumberTakenAgainServesNoneOfItsOldLinks) {
  // Reads what there is, without waiting.
  struct Reader : DispatchHandler {
    int inputReady(int fd) override {
      char buf[16];
      const ssize_t got = read(fd, buf, sizeof buf);
      bytes += got > 0 ? static_cast<int>(got) : 0;
      ++calls;
      return 0;
    }
    int calls = 0, bytes = 0;
  };
  for (const bool regularFile : {false, true}) {
    SCOPED_TRACE(regularFile ? "a regular file" : "a socket");
    SocketPair other;
    Reader a;
    Recorder b, served;
    int x = -1;
    {
      std::unique_ptr<SocketPair> old(regularFile ? nullptr : new SocketPair);
      FILE* f = regularFile ? tmpfile() : nullptr;
      x = f ? fileno(f) : old->fd[0];
      ASSERT_GE(x, 0);
      ASSERT_EQ(fcntl(x, F_SETFL, O_NONBLOCK), 0);
      loop.link(x, 0, &a);
      loop.link(x, 2, &a);
      loop.link(other.fd[0], 0, &served);
      if (old) {
        ASSERT_EQ(write(old->fd[1], "o", 1), 1);
      }
      EXPECT_TRUE(cycle(5));
      ASSERT_GE(a.calls, 1);
      if (f) fclose(f);
    }  // closed, x still linked
    ASSERT_EQ(write(other.fd[1], "y", 1), 1);
    EXPECT_TRUE(cycle(5));
    EXPECT_EQ(served.calls.size(), 1u);
    const int calls = a.calls, bytes = a.bytes;
    SocketPair fresh;
    ASSERT_EQ(fresh.fd[0], x) << "the number was not taken again";
    ASSERT_EQ(fcntl(x, F_SETFL, O_NONBLOCK), 0);
    loop.link(x, 1, &b);
    EXPECT_EQ(loop.handler(x, 0), nullptr);
    EXPECT_EQ(loop.handler(x, 2), nullptr);
    EXPECT_EQ(loop.handler(x, 1), &b);
    ASSERT_EQ(write(fresh.fd[1], "abcd", 4), 4);
    for (int i = 0; i < 3; ++i) cycle(0, 1000);
    EXPECT_EQ(a.calls, calls) << "the old reader was called for the new socket";
    EXPECT_EQ(a.bytes, bytes);
    EXPECT_FALSE(b.calls.empty());
    char buf[8];
    EXPECT_EQ(read(x, buf, sizeof buf), 4) << "the new socket's bytes were taken";
    loop.unlink(x);
    loop.unlink(other.fd[0]);
  }
}

// A duplicate (as a forked child's copy) linked, waited on and closed
// without an unlink, its number taken by a new socket that nobody links:
// bytes on the old file call no handler and make no busy cycles.
TEST_F(DispatcherTest, AReusedNumberOfALivingFileMakesNoBusyCycles) {
  SocketPair original;
  Recorder h;
  const int copy = dup(original.fd[0]);
  ASSERT_GE(copy, 0);
  loop.link(copy, 0, &h);
  EXPECT_FALSE(cycle(0, 1000));
  ASSERT_EQ(close(copy), 0);
  SocketPair fresh;
  const int taken = fresh.fd[0] == copy ? fresh.fd[0] : fresh.fd[1];
  ASSERT_EQ(taken, copy) << "the number was not taken again";
  ASSERT_EQ(write(original.fd[1], "x", 1), 1);
  const uint64_t before = loop.looked() - loop.checked();
  int busy = 0;
  for (int i = 0; i < 50; ++i)
    if (cycle(0, 1000)) ++busy;
  EXPECT_TRUE(h.calls.empty()) << h.calls.size() << " calls in 50 cycles";
  EXPECT_EQ(busy, 0);
  // The old file's registration is gone: it is reported once at most.
  EXPECT_LE(loop.looked() - loop.checked() - before, 1u);
  EXPECT_EQ(loop.handler(copy, 0), nullptr);
  EXPECT_EQ(loop.nfds(), 0);
}

// A regular file (which epoll cannot watch) is always ready for reading and
// writing, as poll() and select() have it.
TEST_F(DispatcherTest, ARegularFileIsAlwaysReady) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  Recorder h;
  loop.link(fd, 0, &h);
  loop.link(fd, 1, &h);
  EXPECT_TRUE(cycle(5));
  EXPECT_EQ(h.calls, (std::vector<std::string>{"in" + std::to_string(fd), "out" + std::to_string(fd)}));
  loop.unlink(fd);
  fclose(f);
}

// ---- a handler only for the file it was linked for ----

// Reads what there is without waiting (also from a blocking socket) and
// counts every call, whatever its mask.
struct Taker : DispatchHandler {
  int inputReady(int fd) override {
    char buf[16];
    ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK) got = read(fd, buf, sizeof buf);
    bytes += got > 0 ? static_cast<int>(got) : 0;
    ++calls;
    return 0;
  }
  int outputReady(int) override {
    ++calls;
    return 0;
  }
  int exceptionReady(int) override {
    ++calls;
    return 0;
  }
  int calls = 0, bytes = 0;
};

// Reads its byte, then runs act (which closes another linked number).
struct Closer : DispatchHandler {
  int inputReady(int fd) override {
    char c;
    EXPECT_EQ(read(fd, &c, 1), 1);
    if (act) act();
    act = nullptr;
    return 0;
  }
  std::function<void()> act;
};

// One shape of a number that no longer names the file its links were made
// for: the stale handler is linked on x for that file. What x names at the
// end (if anything) is made readable by a write to peer, or is a regular
// file (peer -1).
struct Scene {
  explicit Scene(Dispatcher_UNIX& l) : loop(l) {}
  ~Scene() {
    for (FILE* f : files)
      if (f) fclose(f);
    for (int fd : owned) close(fd);
  }
  SocketPair& pair() {
    pairs.emplace_back(new SocketPair);
    return *pairs.back();
  }
  // A regular file; its number.
  int file() {
    files.push_back(tmpfile());
    return files.back() ? fileno(files.back()) : -1;
  }
  // Closes the regular file under fd, as its owner would.
  void closeFile(int fd) {
    for (FILE*& f : files)
      if (f && fileno(f) == fd) {
        fclose(f);
        f = nullptr;
      }
    files.erase(std::remove(files.begin(), files.end(), nullptr), files.end());
  }
  Dispatcher_UNIX& loop;
  Taker stale;
  Recorder fresh;
  Closer closer;
  int x = -1;
  bool named = true;        // x names a file at the end
  int peer = -1;            // writing here makes x readable
  bool freshReady = false;  // the fresh link is ready on every cycle
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<FILE*> files;
  std::vector<int> owned;
};

// A cycle that waits up to five seconds for what the case has made ready.
void serveOnce(Dispatcher_UNIX& loop) {
  long sec = 5, usec = 0;
  loop.dispatch_timeout(sec, usec);
}

// A cycle of at most a millisecond, with nothing ready.
void waitBriefly(Dispatcher_UNIX& loop) {
  long sec = 0, usec = 1000;
  loop.dispatch_timeout(sec, usec);
}

// Each shape: until a 100 ms timer runs out, the stale handler is never
// called and no cycle returns at once for x; then x's own link is served
// and finds the bytes written to it.
TEST(DispatcherStaleLinks, AHandlerIsCalledOnlyForTheFileItWasLinkedFor) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> make;
  };
  const Case cases[] = {
      {"a regular file closed while linked",
       [](Scene& s) {
         s.x = s.file();
         s.loop.link(s.x, 0, &s.stale);
         serveOnce(s.loop);  // always ready: served once as it should be
         s.stale.calls = 0;
         s.closeFile(s.x);
         s.named = false;
       }},
      {"a regular file closed while linked, its number taken by a socket",
       [](Scene& s) {
         s.x = s.file();
         s.loop.link(s.x, 0, &s.stale);
         serveOnce(s.loop);
         s.stale.calls = 0;
         s.closeFile(s.x);
         SocketPair& p = s.pair();
         ASSERT_EQ(p.fd[0], s.x) << "the number was not taken again";
         ASSERT_EQ(write(p.fd[1], "new", 3), 3);  // for nobody yet
         s.peer = p.fd[1];
       }},
      {"a regular file takes a linked socket's number, linked for writing",
       [](Scene& s) {
         SocketPair& p = s.pair();
         s.x = p.fd[0];
         s.loop.link(s.x, 0, &s.stale);
         waitBriefly(s.loop);  // registered; nothing ready
         p.closeEnd(0);
         ASSERT_EQ(s.file(), s.x) << "the number was not taken again";
         s.loop.link(s.x, 1, &s.fresh);
         s.freshReady = true;
       }},
      {"closed while linked for two masks, one unlinked, the number taken again",
       [](Scene& s) {
         SocketPair& p = s.pair();
         s.x = p.fd[0];
         s.loop.link(s.x, 0, &s.stale);
         s.loop.link(s.x, 1, &s.stale);
         serveOnce(s.loop);  // writable: served once as it should be
         s.stale.calls = 0;
         p.closeEnd(0);
         s.loop.unlink_mask(s.x, 0);
         SocketPair& q = s.pair();
         ASSERT_EQ(q.fd[0], s.x) << "the number was not taken again";
         waitBriefly(s.loop);
         s.loop.link(s.x, 0, &s.fresh);  // its owner links the new socket
         s.peer = q.fd[1];
       }},
      {"a number back on an older file that lives on elsewhere",
       [](Scene& s) {
         SocketPair& older = s.pair();
         SocketPair& newer = s.pair();
         s.x = dup(older.fd[0]);
         ASSERT_GE(s.x, 0);
         s.loop.link(s.x, 0, &s.fresh);
         waitBriefly(s.loop);  // registered for the older file
         ASSERT_EQ(dup2(newer.fd[0], s.x), s.x);
         s.loop.link(s.x, 0, &s.stale);  // made for the newer file
         ASSERT_EQ(dup2(older.fd[0], s.x), s.x);
         ASSERT_EQ(write(older.fd[1], "old", 3), 3);
         s.owned.push_back(s.x);
         s.peer = older.fd[1];
       }},
      {"a handler closes another linked number",
       [](Scene& s) {
         SocketPair& p = s.pair();
         SocketPair& q = s.pair();
         ASSERT_LT(p.fd[0], q.fd[0]);
         s.x = q.fd[0];
         s.loop.link(p.fd[0], 0, &s.closer);
         s.loop.link(s.x, 0, &s.stale);
         s.closer.act = [&s, &q] { q.closeEnd(0); };
         ASSERT_EQ(write(q.fd[1], "q", 1), 1);
         ASSERT_EQ(write(p.fd[1], "p", 1), 1);
         serveOnce(s.loop);  // both found ready; p's handler closes x
         s.named = false;
       }},
      {"a handler closes another linked number and a socket takes it",
       [](Scene& s) {
         SocketPair& p = s.pair();
         SocketPair& q = s.pair();
         ASSERT_LT(p.fd[0], q.fd[0]);
         s.x = q.fd[0];
         s.loop.link(p.fd[0], 0, &s.closer);
         s.loop.link(s.x, 0, &s.stale);
         s.closer.act = [&s, &q] {
           q.closeEnd(0);
           SocketPair& r = s.pair();
           EXPECT_EQ(r.fd[0], s.x) << "the number was not taken again";
           EXPECT_EQ(write(r.fd[1], "new", 3), 3);
           s.peer = r.fd[1];
         };
         ASSERT_EQ(write(q.fd[1], "q", 1), 1);
         ASSERT_EQ(write(p.fd[1], "p", 1), 1);
         serveOnce(s.loop);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatcher_UNIX loop;
    Scene s(loop);
    c.make(s);
    if (testing::Test::HasFatalFailure()) return;
    const int x = s.x;
    Recorder clock;
    loop.startTimer(0, 100000, &clock);
    alarm(10);  // a hang guard
    int cycles = 0, emptyTrue = 0;
    while (clock.calls.empty() && cycles < 1000) {
      const size_t before = s.fresh.calls.size();
      if (loop.dispatch() && s.fresh.calls.size() == before) ++emptyTrue;
      ++cycles;
    }
    alarm(0);
    EXPECT_EQ(s.stale.calls, 0) << "the stale handler was called";
    EXPECT_EQ(s.stale.bytes, 0) << "the stale handler took bytes of another file";
    EXPECT_EQ(emptyTrue, 0) << "cycles served nothing of x's own";
    if (!s.freshReady) {
      EXPECT_LE(cycles, 3) << "cycles returned at once";
    }
    for (int m = 0; m < 3; ++m)
      if (loop.handler(x, m) == &s.stale)
        ADD_FAILURE() << "the stale link is still held, mask " << m;
    if (!s.named) continue;
    // The file x names now is served through its own link.
    if (loop.handler(x, 0) != &s.fresh) loop.link(x, 0, &s.fresh);
    if (s.peer >= 0) {
      ASSERT_EQ(write(s.peer, "abcd", 4), 4);
    }
    s.fresh.calls.clear();
    serveOnce(loop);
    const std::string in = "in" + std::to_string(x);
    EXPECT_NE(std::find(s.fresh.calls.begin(), s.fresh.calls.end(), in), s.fresh.calls.end())
        << "the number's own link was not served";
    EXPECT_EQ(s.stale.calls, 0);
    if (s.peer >= 0) {
      char buf[16];
      EXPECT_GE(recv(x, buf, sizeof buf, MSG_DONTWAIT), 4) << "its bytes were taken";
    }
    loop.unlink(x);
  }
}

// ---- limits and misuse ----

// The loop leaves the descriptor limit as it is and watches descriptors of
// any number below it: a high descriptor is served, marked ready, detached
// when closed, and its bound falls back when it goes.
TEST(DispatcherLimits, DescriptorsAboveTheSelectRangeAreServed) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const struct rlimit saved = rl;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 4096) GTEST_SKIP() << "hard limit too low";
  rl.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  {
    Dispatcher_UNIX loop;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, 4096u) << "the loop changes no limit";
    EXPECT_EQ(loop.maxFds(), 4096);
    SocketPair low, high;
    const int fds[2] = {dup2(high.fd[0], 3000), dup2(high.fd[1], 3001)};
    ASSERT_EQ(fds[0], 3000);
    ASSERT_EQ(fds[1], 3001);
    Recorder a, b;
    loop.link(low.fd[0], 0, &a);
    loop.link(fds[0], 0, &b);
    loop.link(fds[1], 1, &b);
    EXPECT_EQ(loop.nfds(), 3001 + 1);
    ASSERT_EQ(write(low.fd[1], "x", 1), 1);
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_TRUE(cycleOnce(loop));
    EXPECT_EQ(a.calls, std::vector<std::string>{"in" + std::to_string(low.fd[0])});
    EXPECT_EQ(b.calls, (std::vector<std::string>{"in3000", "out3001"}));
    // Marked ready: served again without a wait.
    b.calls.clear();
    EXPECT_TRUE(loop.setReady(3000, 0));
    loop.unlink_mask(3001, 1);
    EXPECT_TRUE(cycleOnce(loop));
    EXPECT_EQ(b.calls, std::vector<std::string>{"in3000"});
    // Closed while linked: detached, and the bound falls back.
    close(3000);
    close(3001);
    loop.unlink(low.fd[0]);
    b.calls.clear();
    EXPECT_FALSE(cycleOnce(loop));
    EXPECT_TRUE(b.calls.empty());
    EXPECT_EQ(loop.handler(3000, 0), nullptr);
    EXPECT_EQ(loop.nfds(), 0);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A wait that runs out costs the same beside 4,000 idle descriptors as
// beside 10: the work the loop counts (descriptors reported and checked)
// for 100 timer-ended waits stays within a small factor.
TEST(DispatcherLimits, AWaitThatRunsOutLooksAtAFewDescriptors) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const struct rlimit saved = rl;
  const rlim_t want = 4400;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) GTEST_SKIP() << "hard limit too low";
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  const int waits = 100;
  // The work of the waits beside count idle descriptors.
  auto workBeside = [&](int count) -> uint64_t {
    std::vector<std::unique_ptr<SocketPair>> pairs;
    for (int i = 0; i < count / 2; ++i) pairs.emplace_back(new SocketPair);
    Dispatcher_UNIX loop;
    Recorder idle, clock;
    for (auto& p : pairs)
      for (int fd : p->fd) {
        EXPECT_GE(fd, 0);
        if (fd >= 0) loop.link(fd, 0, &idle);
      }
    const uint64_t before = loop.looked();
    int served = 0;
    for (int i = 0; i < waits; ++i) {
      loop.startTimer(0, 100, &clock);
      // Each wait runs out; a timer due exactly then takes one more.
      for (int c = 0; c < 5 && clock.calls.size() == static_cast<size_t>(i); ++c)
        if (loop.dispatch()) ++served;
    }
    const uint64_t work = loop.looked() - before;
    EXPECT_EQ(clock.calls.size(), static_cast<size_t>(waits));
    EXPECT_EQ(served, 0);
    EXPECT_TRUE(idle.calls.empty());
    for (auto& p : pairs)
      for (int fd : p->fd) loop.unlink(fd);
    return work;
  };
  const uint64_t few = workBeside(10), many = workBeside(4000);
  EXPECT_LE(many, 2 * few + waits)
      << many << " descriptors looked at beside 4,000, " << few << " beside 10";
  EXPECT_LE(many, 20u * waits);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(DispatcherDeathTest, LinkBeyondTheLimitIsFatal) {
  EXPECT_DEATH(
      {
        Dispatcher_UNIX loop;
        Recorder h;
        loop.link(loop.maxFds(), 0, &h);
      },
      "^Orbelline assertion failed: Dispatcher_UNIX::link\\(\\): too big a file number: [0-9]+; "
      "max was: "
      "[0-9]+; file: src/common/Dispatch/dispatcher_unix; line: [0-9]+\n$");
  EXPECT_DEATH(
      {
        Dispatcher_UNIX loop;
        loop.unlink_mask(loop.maxFds(), 0);
      },
      "Dispatcher_UNIX::unlink_mask\\(\\): file number out of range");
}

TEST(DispatcherFacade, InstanceIsCreatedOnceAndCanBeReplaced) {
  Dispatcher* first = Dispatcher::instance();
  EXPECT_EQ(Dispatcher::instance(), first);
  Dispatcher* mine = new Dispatcher;
  Dispatcher::instance_set(mine);
  EXPECT_EQ(Dispatcher::instance(), mine);
  SocketPair p;
  Recorder h;
  mine->link(p.fd[0], 1, &h);
  EXPECT_EQ(mine->handler(p.fd[0], 1), &h);
  EXPECT_EQ(first->handler(p.fd[0], 1), nullptr);
  EXPECT_TRUE(mine->setReady(p.fd[0], 1));
  long sec = 1, usec = 0;
  EXPECT_TRUE(mine->dispatch_timeout(sec, usec));
  EXPECT_EQ(h.calls, std::vector<std::string>{"out" + std::to_string(p.fd[0])});
  mine->unlink(p.fd[0]);
  Dispatcher::instance_set(first);
  delete mine;
}

}  // namespace
