/*
 * Tests the process classes of the dispatch layer (executor, exec, event and detached processes)
 * against a fresh process-wide loop whose SIGCHLD handler only calls childSignalled, so reaping
 * and the calls that follow it happen in a later dispatch cycle. A Job reports through a pipe the
 * pid it ran in and whether it ran threaded. The tests then check the loop's child registry, the
 * job's reference count (which shows who still holds it), the clean-up calls, the exit status and
 * the verbose trace on stderr. Death tests match the assertion text of each misuse.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/eventprocess.h"
#include "common/Dispatch/executorprocess.h"
#include "common/Dispatch/processdetach.h"
#include "common/utils/environ.h"
#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"

namespace {

using zrtest::VerboseScope;

// The handler does no reaping itself; the children are reaped and reported by the next dispatch
// cycle, which is why the tests cycle through runUntil.
void onChildDriveTheLoop(int) { Dispatcher::instance()->childSignalled(); }

// A fresh process-wide loop and a SIGCHLD handler that drives it, as the
// servers install.
class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // Installed before any fork of the test, so a child that ends early still marks the loop;
    // TearDown puts the previous handler back for later tests in the same process.
    oldHandler_ = set_signal_handler(SIGCHLD, onChildDriveTheLoop);
    ASSERT_NE(oldHandler_, SIG_ERR);
  }
  void TearDown() override { set_signal_handler(SIGCHLD, oldHandler_); }
  // Cycles of at most 50 ms until done() or about 3 s have passed.
  bool runUntil(const std::function<bool()>& done) {
    // At most 60 cycles of up to 50 ms, about 3 s; a cycle that serves something returns earlier,
    // and done() is checked before each one.
    for (int i = 0; i < 60 && !done(); ++i) {
      long sec = 0, usec = 50000;
      loop->dispatch_timeout(sec, usec);
    }
    // Checked again so that a condition met in the last cycle still counts.
    return done();
  }

  // Declared before loop, so fresh_ exists when loop is initialised from it.
  zrtest::FreshLoop fresh_;  // constructed before SetUp, gone after TearDown
  Dispatcher* loop = fresh_.loop();

 private:
  SignalHandler oldHandler_ = SIG_DFL;
};

// What the child reports through a pipe.
struct Report {
  // Fixed widths, so the bytes the child writes are exactly what the parent reads back as this
  // struct.
  int32_t pid;
  int32_t threaded;
};

// A job whose work "fails" (returns -1) after reporting where it ran.
class Job : public Executable {
 public:
  explicit Job(int fd) : fd_(fd) {}
  int execute(bool threaded) override {
    Report r = {static_cast<int32_t>(::getpid()), threaded ? 1 : 0};
    // -2 tells a failed report apart from the ordinary -1; an fd of -1 means nothing is reported.
    if (fd_ >= 0 && ::write(fd_, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return -2;
    return -1;
  }
  // Runs in the parent; the executor test expects one call with threaded false before start_
  // returns, and none when the fork fails.
  void parentCleanUp(bool threaded) override {
    ++cleanups;
    cleanupThreaded = threaded;
  }
  int cleanups = 0;
  // Starts true so that a call with false can be seen.
  bool cleanupThreaded = true;

 private:
  int fd_;
};

struct Pipe {
  // EXPECT because a constructor cannot return early; the test goes on and reports the failure.
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2];
};

TEST_F(ChildProcessTest, ExecutorRunsTheJobInAChildThatTheLoopReaps) {
  Pipe p;
  // The test's SmartPtr holds the only reference so far.
  SmartPtr<Job> job = new Job(p.fd[1]);
  ASSERT_EQ(job->count(), 1);
  ZRExecutorProcess executor;
  // start_ forks at once; the parent's clean-up has already run when it returns.
  ASSERT_TRUE(executor.start_(job.ptr()));
  EXPECT_EQ(job->cleanups, 1);
  EXPECT_FALSE(job->cleanupThreaded);
  EXPECT_EQ(job->count(), 2);  // the process object keeps the job alive
  ASSERT_EQ(loop->children().count(), 1);
  // Taken from the registry, to compare with the pid the child reports.
  const int pid = loop->children()[0].pid;

  // The process object deletes itself once its child is reaped, releasing
  // the job and its registration.
  ASSERT_TRUE(runUntil([&] { return job->count() == 1; }));
  // The registration went with the process object once its child was reaped.
  EXPECT_EQ(loop->children().count(), 0);
  EXPECT_EQ(job->cleanups, 1);

  Report r = {};
  // The child has been reaped, so its report is already in the pipe and this read does not block.
  ASSERT_EQ(::read(p.fd[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r.pid, pid);
  EXPECT_NE(r.pid, ::getpid());
  EXPECT_EQ(r.threaded, 0);
  errno = 0;
  // ECHILD shows the loop reaped the child rather than only noticing it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Records what it saw when its child was reported, then lets the base
// delete it.
struct Outcome {
  // -1 and false mark that processEvent was never reached.
  int status = -1;
  int state = -1;
  bool destroyed = false;
};

class WatchedExecProcess : public ZRExecProcess {
 public:
  WatchedExecProcess(ExecutablePtr e, Outcome* o) : ZRExecProcess(e), out_(o) {}
  ~WatchedExecProcess() override { out_->destroyed = true; }
  // Status and state are read before the base call, because the base deletes this object once it
  // has handled the event.
  void processEvent(ZREventProcess* p) override {
    out_->status = status();
    out_->state = state();
    ZRExecProcess::processEvent(p);
  }

 private:
  Outcome* out_;
};

TEST_F(ChildProcessTest, ExecProcessExitsWithZeroWhateverTheWorkReturned) {
  SmartPtr<Job> job = new Job(-1);
  Outcome out;
  VerboseScope verbose(1);
  // The forked child inherits the captured stderr, so its trace lines land in the same text.
  zrtest::StderrCapture cap;  // the child's trace lands here too
  // Created with new and never deleted here: it deletes itself after its child is reported; count
  // 2 shows it holds the job from construction on.
  WatchedExecProcess* process = new WatchedExecProcess(job.ptr(), &out);
  EXPECT_EQ(job->count(), 2);
  ASSERT_TRUE(process->start());
  ASSERT_TRUE(runUntil([&] { return out.destroyed; }));
  EXPECT_EQ(out.state, ZRProcess::P_EXITED);
  EXPECT_TRUE(ZRProcess::exited(out.status));
  // The job returned -1, yet the child exits with 0.
  EXPECT_EQ(ZRProcess::exitCode(out.status), 0);
  EXPECT_EQ(job->count(), 1);
  EXPECT_EQ(loop->children().count(), 0);

  const std::string text = cap.text();
  char executing[80];
  // The job is formatted through its Executable base pointer, so the address matches the one in
  // the trace.
  std::snprintf(executing, sizeof executing, "ZRExecProcess::start_() executing : %p\n",
                static_cast<void*>(static_cast<Executable*>(job.ptr())));
  // rfind at position 0 tests that the trace begins with these lines.
  EXPECT_EQ(text.rfind("ZRDetachedProcess::start()\nZRProcess::start()\n", 0), 0u) << text;
  EXPECT_NE(text.find(executing), std::string::npos) << text;
  EXPECT_NE(text.find(",status:0)\nZRDetachedProcess::processEvent()\n"
                      "ZREventProcess::~ZREventProcess()\nZRProcess::~ZRProcess()\n"),
            std::string::npos)
      << text;
}

// A child of the test in which fork fails; 77: the system would not
// cooperate.
TEST_F(ChildProcessTest, FailedForkReleasesTheJobWithoutCleanUp) {
  // Run in a child of the test, so forbidding forks does not reach the test process; the lambda's
  // result comes back as code.
  const int code = zrtest::runInChild([] {
    if (!zrtest::forbidForks()) return 77;
    SmartPtr<Job> job = new Job(-1);
    zrtest::StderrCapture cap;
    // Verbose output is on only around start_, so the trace holds just that call.
    verbose_flag = 1;
    const bool started = ZRExecutorProcess().start_(job.ptr());
    verbose_flag = 0;
    // A fork that succeeded means the failure could not be produced here: 77 skips.
    if (started) return 77;
    // Each failed check sets its own bit, so one exit code tells which ones failed.
    int bad = 0;
    if (job->count() != 1) bad |= 1;
    if (job->cleanups != 0) bad |= 2;
    if (Dispatcher::instance()->children().count() != 0) bad |= 4;
    const std::string tail =
        "\nZREventProcess::parent_fork_hook_() (P_ERROR)\n"
        "ZRDetachedProcess::start(): failed starting; deleting this\n"
        "ZREventProcess::~ZREventProcess()\nZRProcess::~ZRProcess()\n";
    const std::string text = cap.text();
    // The trace begins with start_ followed by a pointer printed with 0x.
    if (text.rfind("ZRExecutorProcess::start_()0x", 0) != 0) bad |= 8;
    if (text.size() < tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
      bad |= 16;
    return bad;
  });
  if (code == 77) GTEST_SKIP() << "fork could not be made to fail here";
  EXPECT_EQ(code, 0) << "bits: 1 count, 2 clean-up, 4 registered, 8/16 messages";
}

// A plain event process running a function in its child.
class FnEventProcess : public ZREventProcess {
 public:
  FnEventProcess(ZREventProcessUser* user, std::function<int()> body)
      : ZREventProcess(user), body_(std::move(body)) {}
  using ZREventProcess::parent_fork_hook_;

 protected:
  // The body runs in the child; its result becomes the exit code (5 and 6 below).
  int start_() override { return body_(); }

 private:
  std::function<int()> body_;
};

class RecordingUser : public ZREventProcessUser {
 public:
  void processEvent(ZREventProcess* p) override {
    ++calls;
    process = p;
    state = p->state();
    status = p->status();
  }
  int calls = 0;
  ZREventProcess* process = nullptr;
  int state = -1;
  int status = -1;
};

TEST_F(ChildProcessTest, EventProcessTellsItsUserAndStaysRegisteredUntilDestroyed) {
  RecordingUser user;
  FnEventProcess told(&user, [] { return 5; });
  // No user: the child is still reaped and its status kept, but nobody is called.
  FnEventProcess quiet(nullptr, [] { return 6; });
  ASSERT_TRUE(told.start());
  ASSERT_TRUE(quiet.start());
  EXPECT_EQ(loop->children().count(), 2);
  VerboseScope verbose(1);
  // Captured only after both starts, so the childEvent line comes from a loop cycle.
  zrtest::StderrCapture cap;
  ASSERT_TRUE(runUntil([&] { return user.calls > 0 && quiet.state() == ZRProcess::P_EXITED; }));
  EXPECT_EQ(user.calls, 1);
  EXPECT_EQ(user.process, &told);
  EXPECT_EQ(user.state, ZRProcess::P_EXITED);
  EXPECT_EQ(ZRProcess::exitCode(user.status), 5);
  EXPECT_EQ(ZRProcess::exitCode(quiet.status()), 6);
  char line[96];
  std::snprintf(line, sizeof line, "ZREventProcess::childEvent(pid:%d,status:%d)\n", told.pid(),
                told.status());
  EXPECT_NE(cap.text().find(line), std::string::npos) << cap.text();
  // The owner's destruction removes the registration; the loop does not.
  EXPECT_EQ(loop->children().count(), 2);
}

// A destructor that runs before any cycle must reap its child itself and remove its registration.
TEST_F(ChildProcessTest, DestroyingAnUnreapedEventProcessWaitsAndUnregisters) {
  Pipe done;
  pid_t pid;
  {
    FnEventProcess p(nullptr, [&] {
      ::usleep(100000);
      return ::write(done.fd[1], "d", 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(p.start());
    pid = p.pid();
    ASSERT_EQ(loop->children().count(), 1);
    // The process object is itself the registered ChildHandler.
    EXPECT_EQ(loop->children()[0].handler, static_cast<ChildHandler*>(&p));
  }  // no cycle has run: the destructor waits for the child
  EXPECT_EQ(loop->children().count(), 0);
  ::fcntl(done.fd[0], F_SETFL, O_NONBLOCK);
  char c = 0;
  // A non-blocking read that finds the byte shows the child got to its write before the destructor
  // returned.
  EXPECT_EQ(::read(done.fd[0], &c, 1), 1);
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildProcessTest, WithoutTheSignalNothingIsReaped) {
  // With the default disposition nothing calls childSignalled.
  set_signal_handler(SIGCHLD, SIG_DFL);
  SmartPtr<Job> job = new Job(-1);
  ASSERT_TRUE(ZRExecutorProcess().start_(job.ptr()));
  ASSERT_EQ(loop->children().count(), 1);
  const int pid = loop->children()[0].pid;
  siginfo_t info = {};
  // WNOWAIT waits for the exit but leaves the child unreaped for the loop.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  for (int i = 0; i < 5; ++i) {
    long sec = 0, usec = 20000;
    loop->dispatch_timeout(sec, usec);
  }
  EXPECT_EQ(job->count(), 2);  // the detached process object is still alive
  EXPECT_EQ(loop->children().count(), 1);

  // The next cycle reaps the child once the loop has been told.
  loop->childSignalled();  // what the handler would have done
  long sec = 1, usec = 0;
  loop->dispatch_timeout(sec, usec);
  EXPECT_EQ(job->count(), 1);
  EXPECT_EQ(loop->children().count(), 0);
}

class IdleDetached : public ZRDetachedProcess {
 protected:
  // Does nothing; used only to have a concrete detached process to misuse.
  int start_() override { return 0; }
};

TEST(ChildProcessDeathTest, MisuseIsFatal) {
  // A null job fails the executor's assertion; the whole message is anchored.
  EXPECT_DEATH(ZRExecutorProcess().start_(nullptr),
               "^Orbelline assertion failed: ZRExecutorProcess::start_\\(\\) ExecutablePtr not ok; "
               "file: src/common/Dispatch/executorprocess; line: [0-9]+\n$");
  // processEvent given a process other than itself asserts.
  EXPECT_DEATH(
      {
        IdleDetached* a = new IdleDetached;
        IdleDetached b;
        a->processEvent(&b);
      },
      "^Orbelline assertion failed: ZRDetachedProcess::processEvent\\(\\): its not me; "
      "file: src/common/Dispatch/processdetach; line: [0-9]+\n$");
  // The fork hook before any start asserts with state P_NOTINIT.
  EXPECT_DEATH(
      FnEventProcess(nullptr, [] { return 0; }).parent_fork_hook_(),
      "^Orbelline assertion failed: ZREventProcess::parent_fork_hook_\\(\\) \\(P_NOTINIT\\); "
      "file: src/common/Dispatch/eventprocess; line: [0-9]+\n$");
  // After the child has been waited for, the hook asserts again with P_EXITED.
  EXPECT_DEATH(
      {
        FnEventProcess p(nullptr, [] { return 0; });
        p.start();
        int s;
        p.wait(s);
        p.parent_fork_hook_();
      },
      "^Orbelline assertion failed: ZREventProcess::parent_fork_hook_\\(\\) \\(P_EXITED\\); "
      "file: src/common/Dispatch/eventprocess; line: [0-9]+\n$");
}

}  // namespace
