/*
 * Tests ZRProcess, which forks and runs start_() in the child, tracks a state (P_NOTINIT,
 * P_RUNNING, P_EXITED, P_ERROR) and keeps the child's wait status, and the thread classes, which
 * in this build have no threaded architecture and end in fatal assertions. FnProcess supplies the
 * child body as a function and uses parent_fork_hook_ to record what the parent sees right after
 * fork. Calls must run start() before wait(); wait() on an unstarted or failed object, and
 * set_status_() outside P_RUNNING, are fatal. Helpers from kit capture stderr, set verbose_flag,
 * run code in a throwaway child and raise an alarm while a system call blocks.
 */
#include "common/utils/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "kit/alarm.h"
#include "kit/capture.h"
#include "kit/child.h"

namespace {

using zrtest::VerboseScope;

// A child that runs a function; records what the parent saw at each fork hook.
class FnProcess : public ZRProcess {
 public:
  // body_ runs in the child through start_(); its return value becomes the exit code, so returning
  // 3 gives exitCode 3 below.
  explicit FnProcess(std::function<int()> body) : body_(std::move(body)) {}
  int hooks = 0;
  State stateAtHook = P_NOTINIT;
  int pidAtHook = -1;

 protected:
  int start_() override { return body_(); }
  // Runs in the parent after fork; the tests show the state is already P_RUNNING on success and
  // P_ERROR on failure when the hook runs.
  void parent_fork_hook_() override {
    ++hooks;
    stateAtHook = state();
    pidAtHook = pid();
  }

 private:
  std::function<int()> body_;
};

// The child's body: blocks until a byte arrives on fd.
int blockOn(int fd) {
  char c;
  // Returns 0 once a byte arrives or every write end closes, and 1 when read fails, for example
  // with EINTR. The child stays blocked as long as the write end is open and empty.
  return ::read(fd, &c, 1) < 0 ? 1 : 0;
}

TEST(ProcessTest, ChildExitCodeIsSeenByWaitTwice) {
  FnProcess p([] { return 3; });
  EXPECT_EQ(p.state(), ZRProcess::P_NOTINIT);
  EXPECT_EQ(p.pid(), 0);
  EXPECT_EQ(p.error(), 0);
  ASSERT_TRUE(p.start());
  EXPECT_EQ(p.state(), ZRProcess::P_RUNNING);
  EXPECT_GT(p.pid(), 0);
  EXPECT_EQ(p.hooks, 1);
  EXPECT_EQ(p.stateAtHook, ZRProcess::P_RUNNING);
  EXPECT_EQ(p.pidAtHook, p.pid());

  int status = -1;
  ASSERT_TRUE(p.wait(status));
  EXPECT_EQ(p.state(), ZRProcess::P_EXITED);
  EXPECT_TRUE(ZRProcess::exited(status));
  EXPECT_EQ(ZRProcess::exitCode(status), 3);
  EXPECT_EQ(p.status(), status);

  // A second waitpid would fail (ECHILD) and move the object to P_ERROR.
  int again = -1;
  // The status stored by the first wait is returned unchanged.
  ASSERT_TRUE(p.wait(again));
  EXPECT_EQ(again, status);
  EXPECT_EQ(p.state(), ZRProcess::P_EXITED);
}

TEST(ProcessTest, StatusDecodingMatchesTheSystemMacros) {
  // Real statuses: exits, deaths by signal, a stop.
  std::vector<int> statuses;
  for (int code : {0, 3, 255}) {
    pid_t pid = ::fork();
    // Exit codes 0, 3 and 255 cover the lowest, a middle and the highest value.
    if (pid == 0) _exit(code);
    int s;
    ASSERT_EQ(::waitpid(pid, &s, 0), pid);
    statuses.push_back(s);
  }
  for (int sig : {SIGTERM, SIGKILL, SIGSTOP}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    ASSERT_GT(pid, 0);
    ::kill(pid, sig);
    int s;
    // WUNTRACED makes waitpid report the stopped child too; that child is then killed and reaped
    // so it is not left behind.
    ASSERT_EQ(::waitpid(pid, &s, WUNTRACED), pid);
    statuses.push_back(s);
    if (sig == SIGSTOP) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // And forms built by hand: a core dump flag, a continued child.
  for (int s : {0x0100, 0xFF00, 0x008B, 0x0006, 0x137F, 0x057F, 0xFFFF}) statuses.push_back(s);

  // Each decoder must agree with the system macro on every status, including those that no child
  // produced.
  for (int s : statuses) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ZRProcess::exited(s), WIFEXITED(s));
    EXPECT_EQ(ZRProcess::exitCode(s), WEXITSTATUS(s));
    EXPECT_EQ(ZRProcess::signalled(s), WIFSIGNALED(s));
    EXPECT_EQ(ZRProcess::termSignal(s), WTERMSIG(s));
    EXPECT_EQ(ZRProcess::stopped(s), WIFSTOPPED(s));
    EXPECT_EQ(ZRProcess::stopSignal(s), WSTOPSIG(s));
  }
}

TEST(ProcessTest, TerminateInEachState) {
  VerboseScope verbose(1);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  FnProcess p([&] { return blockOn(gate[0]); });
  {
    zrtest::StderrCapture cap;
    // On P_NOTINIT terminate() returns true and only traces.
    EXPECT_TRUE(p.terminate());  // never started: nothing is sent
    EXPECT_EQ(cap.text(), "ZRProcess::terminate()\nZRProcess::terminate() (P_NOTINIT)\n");
  }
  ASSERT_TRUE(p.start());
  {
    zrtest::StderrCapture cap;
    // SIGTERM is sent, but the state stays P_RUNNING until wait() collects the exit.
    EXPECT_TRUE(p.terminate());
    EXPECT_EQ(p.state(), ZRProcess::P_RUNNING);  // the exit is seen by wait
    EXPECT_EQ(cap.text(), "ZRProcess::terminate()\n");
  }
  int status;
  ASSERT_TRUE(p.wait(status));
  EXPECT_TRUE(ZRProcess::signalled(status));
  EXPECT_EQ(ZRProcess::termSignal(status), SIGTERM);
  {
    zrtest::StderrCapture cap;
    EXPECT_TRUE(p.terminate());
    EXPECT_EQ(cap.text(), "ZRProcess::terminate()\nZRProcess::terminate() (P_EXITED)\n");
  }
  ::close(gate[0]);
  ::close(gate[1]);
}

TEST(ProcessTest, FailedWaitpidIsReportedAndEndsInError) {
  for (int v : {0, 1}) {
    SCOPED_TRACE(v);
    FnProcess p([] { return 0; });
    ASSERT_TRUE(p.start());
    // Reaping directly leaves nothing for the object's own waitpid, so that call fails with
    // ECHILD.
    ASSERT_EQ(::waitpid(p.pid(), nullptr, 0), p.pid());  // reaped behind its back

    VerboseScope verbose(v);
    zrtest::StderrCapture cap;
    int status = -1;
    EXPECT_FALSE(p.wait(status));
    EXPECT_EQ(p.state(), ZRProcess::P_ERROR);
    // The waitpid error line is printed in both cases; with verbose 1, an entry trace comes before
    // it and an errno line after it.
    std::string expected =
        std::string("ZRProcess::wait() (P_RUNNING): ::waitpid(): ") + std::strerror(ECHILD) + "\n";
    if (v) {
      expected =
          "ZRProcess::wait()\n" + expected +
          "ZRProcess::wait() (P_RUNNING): waitpid failed, errno was: " + std::to_string(ECHILD) +
          "\n";
    }
    EXPECT_EQ(cap.text(), expected);
    // terminate() still returns true in P_ERROR.
    EXPECT_TRUE(p.terminate());
  }
}

TEST(ProcessTest, SetStatusEndsARunningProcess) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  FnProcess p([&] { return blockOn(gate[0]); });
  ASSERT_TRUE(p.start());
  // set_status_ stores the status and moves to P_EXITED without touching the child, so the
  // following wait() returns it as given.
  p.set_status_(0x0500);
  EXPECT_EQ(p.state(), ZRProcess::P_EXITED);
  int status;
  ASSERT_TRUE(p.wait(status));  // no waitpid: the child is still running
  EXPECT_EQ(status, 0x0500);
  // The byte releases the child, which is reaped here, since the object no longer waits for it.
  ASSERT_EQ(::write(gate[1], "g", 1), 1);
  int real;
  ASSERT_EQ(::waitpid(p.pid(), &real, 0), p.pid());
  EXPECT_EQ(WEXITSTATUS(real), 0);
  ::close(gate[0]);
}

TEST(ProcessTest, DestructorBlocksUntilTheChildEnds) {
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid;
  {
    // ZRProcessPtr counts references; leaving the block drops the last one and runs the
    // destructor.
    ZRProcessPtr p = new FnProcess([&] {
      ::usleep(100000);
      return ::write(done[1], "d", 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(p->start());
    pid = p->pid();
  }  // the last count goes: the object is destroyed here
  // The child wrote before it ended, so the byte is there without waiting,
  // and the child has been reaped.
  ::close(done[1]);
  ::fcntl(done[0], F_SETFL, O_NONBLOCK);
  char c = 0;
  EXPECT_EQ(::read(done[0], &c, 1), 1);
  EXPECT_EQ(c, 'd');
  // ECHILD shows the destructor already reaped the child, and the byte read above shows the child
  // finished its write first.
  const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
  const int error = errno;
  EXPECT_EQ(reaped, -1);
  EXPECT_EQ(error, ECHILD);
  ::close(done[0]);
}

TEST(ProcessTest, InterruptedWaitpidIsRepeated) {
  // The child can only end after the signal has interrupted waitpid: the
  // handler is what releases it.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  {
    zrtest::AlarmRelease alarm(gate[1]);
    ASSERT_TRUE(alarm.ok());
    FnProcess p([&] { return blockOn(gate[0]) + 5; });
    ASSERT_TRUE(p.start());
    // alarms() equal to 1 below shows wait() was interrupted once inside wait4 and still returned
    // the real status.
    alarm.whenBlockedIn(SYS_wait4);
    int status = -1;
    EXPECT_TRUE(p.wait(status));
    EXPECT_EQ(alarm.alarms(), 1);
    EXPECT_EQ(p.state(), ZRProcess::P_EXITED);
    // blockOn returns 0 after the release, plus 5 gives exit code 5.
    EXPECT_EQ(ZRProcess::exitCode(status), 5);
  }
  ::close(gate[0]);
  ::close(gate[1]);
}

// A child of the test in which fork fails; 77: the system would not
// cooperate.
TEST(ProcessTest, FailedForkEndsInErrorAndStillCallsTheHook) {
  // Runs in a separate child, so forbidding forks leaves the test process unaffected; the return
  // value is a bit set, decoded in the message below.
  const int code = zrtest::runInChild([] {
    if (!zrtest::forbidForks()) return 77;
    zrtest::StderrCapture cap;
    verbose_flag = 1;
    FnProcess p([] { return 0; });
    const bool started = p.start();
    // If fork succeeded anyway, the child is reaped and 77 turns the test into a skip.
    if (started) {
      int s;
      p.wait(s);
      return 77;
    }
    int bad = 0;
    if (p.state() != ZRProcess::P_ERROR) bad |= 1;
    if (p.error() != EAGAIN) bad |= 2;
    // The hook still runs when fork fails, and it sees P_ERROR.
    if (p.hooks != 1 || p.stateAtHook != ZRProcess::P_ERROR) bad |= 4;
    const std::string expected =
        std::string("ZRProcess::start()\nZRProcess::start(): ::fork(): ") + std::strerror(EAGAIN) +
        "\nZRProcess::start(): fork() failed, errno was: " + std::to_string(EAGAIN) + "\n";
    if (cap.text() != expected) bad |= 8;
    return bad;
  });
  if (code == 77) GTEST_SKIP() << "fork could not be made to fail here";
  EXPECT_EQ(code, 0) << "bits: 1 state, 2 error, 4 hook, 8 messages";
}

// Output still buffered in the parent when it forks is written once, by the
// parent; the child's own buffered output is written when it exits.
TEST(ProcessTest, BufferedOutputIsWrittenOnceAcrossFork) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  std::cout.flush();
  // Flushing first and saving fd 1 lets stdout be pointed at the file and later put back with
  // nothing written to the wrong place.
  const int saved = ::dup(1);
  ::dup2(fd, 1);
  ::close(fd);

  // "x" and "y" sit in the stdio and iostream buffers when start() forks; "xyc" below requires
  // they are written once, by the parent, and not again through the child's copies of those
  // buffers.
  std::printf("x");
  std::cout << "y";
  FnProcess p([] {
    std::printf("c");
    return 0;
  });
  const bool started = p.start();
  int status = -1;
  if (started) p.wait(status);
  // Flushed before fd 1 is restored, so the parent's bytes reach the file.
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved, 1);
  ::close(saved);

  ASSERT_TRUE(started);
  EXPECT_EQ(ZRProcess::exitCode(status), 0);
  EXPECT_EQ(zrtest::readFile(path), "xyc");
}

TEST(ProcessDeathTest, MisuseIsFatal) {
  // wait() before start() is fatal in P_NOTINIT.
  EXPECT_DEATH(
      {
        FnProcess p([] { return 0; });
        int s;
        p.wait(s);
      },
      "^Orbelline assertion failed: ZRProcess::wait\\(\\) \\(P_NOTINIT\\); "
      "file: src/common/utils/process; line: [0-9]+\n$");
  // set_status_ on an unstarted object is fatal.
  EXPECT_DEATH(
      {
        FnProcess p([] { return 0; });
        p.set_status_(-7);
      },
      "^Orbelline assertion failed: ZRProcess::set_status_\\(status:-7\\): state is not "
      "P_RUNNING; file: src/common/utils/process; line: [0-9]+\n$");
  // After wait() the state is P_EXITED, so set_status_ is fatal.
  EXPECT_DEATH(
      {
        FnProcess p([] { return 0; });
        p.start();
        int s;
        p.wait(s);
        p.set_status_(256);
      },
      "ZRProcess::set_status_\\(status:256\\): state is not P_RUNNING; ");
  // The first wait() fails with ECHILD and leaves P_ERROR, so the second one is fatal.
  EXPECT_DEATH(
      {
        FnProcess p([] { return 0; });
        p.start();
        ::waitpid(p.pid(), nullptr, 0);
        int s;
        p.wait(s);  // fails: P_ERROR
        p.wait(s);
      },
      "Orbelline assertion failed: ZRProcess::wait\\(\\) \\(P_ERROR\\); "
      "file: src/common/utils/process; line: [0-9]+\n$");
}

// ---- Threads

class CountingWork : public Executable {
 public:
  int executed = 0;
  int cleanedUp = 0;
  // Counts runs and checks that the work is always told it runs threaded.
  int execute(bool threaded) override {
    EXPECT_TRUE(threaded);
    return ++executed;
  }
  void parentCleanUp(bool) override { ++cleanedUp; }
};

// Exposes what a thread body would reach.
class TestThread : public ZRThreadBase {
 public:
  // Exposes protected members for the tests; start_ does nothing.
  explicit TestThread(const ZRThreadAttr& a = ZRThreadAttr()) : ZRThreadBase(a) {}
  using ZRThreadBase::private_start_;
  using ZRThreadBase::setState_;

 protected:
  int start_() override { return 0; }
};

class OpenExecThread : public ZRExecThread {
 public:
  using ZRExecThread::start_;
  using ZRExecThread::ZRExecThread;
};

std::string fatal(const std::string& message) {
  // Builds a regex for the fatal message that accepts any line number and is anchored at the end
  // of the output.
  return "Orbelline assertion failed: " + message +
         "; file: src/common/utils/process; line: [0-9]+\n$";
}

TEST(ProcessThreadTest, AttributesAndQuietLife) {
  ZRThreadAttr a;
  EXPECT_FALSE(a.detached());
  EXPECT_EQ(a.stackSize(), 0);
  // setStackSize returns the same object, so it chains as in ZRExecutorThread's test below.
  EXPECT_EQ(&a.setStackSize(65536), &a);
  EXPECT_EQ(a.stackSize(), 65536);

  // A detached thread is detached whatever it was given.
  TestThread plain(a);
  EXPECT_FALSE(plain.attr().detached());
  EXPECT_EQ(plain.state(), 0);
  ZRExecThread exec(a, nullptr);
  // ZRExecThread forces detached while keeping the given stack size.
  EXPECT_TRUE(exec.attr().detached());
  EXPECT_EQ(exec.attr().stackSize(), 65536);

  VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  char self[64];
  {
    TestThread t;
    std::snprintf(self, sizeof self, "%p", static_cast<void*>(&t));
    EXPECT_EQ(cap.text(), "");
  }
  // Nothing is printed until the destructor runs, and then it traces its own address.
  EXPECT_EQ(cap.text(), std::string("ZRThreadBase::~ZRThreadBase(): this is ") + self + "\n");
}

TEST(ProcessThreadTest, DetachedStatesAreTracedOnDestruction) {
  VerboseScope verbose(1);
  for (int state : {ZRThreadBase::T_DETACHED, ZRThreadBase::T_DETACHED_EXITED}) {
    zrtest::StderrCapture cap;
    {
      TestThread t;
      t.setState_(state);
    }
    EXPECT_NE(cap.text().find(state == ZRThreadBase::T_DETACHED
                                  ? "\nZRThreadBase::~ZRThreadBase() (T_DETACHED)\n"
                                  : "\nZRThreadBase::~ZRThreadBase() (T_DETACHED_EXITED)\n"),
              std::string::npos)
        << cap.text();
  }
}

TEST(ProcessThreadTest, ExecThreadRunsItsWorkAsThreaded) {
  SmartPtr<CountingWork> work = new CountingWork;
  VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  {
    OpenExecThread t(ZRThreadAttr(), work.ptr());
    // 2 counts the local pointer and the reference the thread holds; it falls back to 1 once the
    // thread is destroyed.
    EXPECT_EQ(work->count(), 2);
    // Calling start_ directly runs execute once in the calling thread.
    EXPECT_EQ(t.start_(), 0);
    EXPECT_EQ(work->executed, 1);
  }
  EXPECT_EQ(work->count(), 1);
  char line[96];
  std::snprintf(line, sizeof line, "ZRExecThread::start_() executing : %p\n",
                static_cast<void*>(work.ptr()));
  // rfind(line, 0) == 0 checks that the capture begins with line.
  EXPECT_EQ(cap.text().rfind(line, 0), 0u) << cap.text();
}

TEST(ProcessThreadDeathTest, StartingOrJoiningIsFatal) {
  EXPECT_DEATH(
      {
        verbose_flag = 1;
        TestThread().start();
      },
      "^ZRThreadBase::start\\(\\)\n" +
          fatal("ZRThreadBase::start\\(\\): no threaded architecture"));
  EXPECT_DEATH(TestThread::private_start_(nullptr),
               fatal("ZRThreadBase::private_start_\\(\\): \\(\\?\\?\\) have no threads on this "
                     "architecture"));
  for (int state = 0; state <= 5; ++state) {
    SCOPED_TRACE(state);
    // States 1 to 3 reach the no-threads message; 0, 4 and 5 get the other message, which includes
    // the state number.
    const bool known = state >= 1 && state <= 3;
    EXPECT_DEATH(
        {
          TestThread t;
          t.setState_(state);
          t.join();
        },
        fatal(known ? std::string("ZRThreadBase::join\\(\\): \\(\\?\\?\\) have no threads here on "
                                  "this architecture")
                    : "ZRThreadBase::join\\(\\): never been running, or am detached, or \\.\\.\\. "
                      "\\(anyway, the state is " +
                          std::to_string(state) + "\\)"));
  }
  // A running thread is joined by its destructor.
  EXPECT_DEATH(
      {
        verbose_flag = 1;
        TestThread t;
        t.setState_(ZRThreadBase::T_RUNNING);
      },
      "is still running, suspending\n" +
          fatal("ZRThreadBase::join\\(\\): \\(\\?\\?\\) have no threads here on this "
                "architecture"));
}

TEST(ProcessThreadDeathTest, ExecutorThreadCannotStart) {
  // A null ExecutablePtr is fatal before any thread is tried.
  EXPECT_DEATH(ZRExecutorThread().start_(nullptr),
               fatal("ZRExecutorThread::start_\\(\\) ExecutablePtr not ok"));
  // With work, start_ traces the pointer and then calls start(), which fails for lack of threads.
  EXPECT_DEATH(
      {
        verbose_flag = 1;
        ZRExecutorThread(ZRThreadAttr().setStackSize(1 << 16)).start_(new CountingWork);
      },
      "^ZRExecutorThread::start_\\(\\)0x[0-9a-f]+\nZRThreadBase::start\\(\\)\n" +
          fatal("ZRThreadBase::start\\(\\): no threaded architecture"));
}

}  // namespace
