/*
 * Forks child processes and holds the fatal thread stubs. start flushes all output, then forks:
 * the child runs start_ and exits with its result, while the parent records the pid and state and
 * calls parent_fork_hook_. wait reaps the child with waitpid and keeps the status, so later waits
 * return the same status. Each thread entry point traces and then ends in zr_assert_fail; the
 * thread state is read and written under lock_.
 */
#include "common/utils/process.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/utils/zrassert.h"

namespace {

// Passed as the file name to every assertion failure here.
const char* const kPath = "src/common/utils/process";

}  // namespace

// ---- Executable, Executor

Executable::~Executable() {}

void Executable::parentCleanUp(bool) {}

Executor::~Executor() {}

// ---- ZRProcess

ZRProcess::ZRProcess() : state_(P_NOTINIT), pid_(0), error_(0), status_(0) {}

ZRProcess::~ZRProcess() {
  zr_trace("ZRProcess::~ZRProcess()");
  // Waiting while running leaves P_EXITED or P_ERROR, so this loop runs wait at most once.
  while (state_ == P_RUNNING) {
    int s;
    wait(s);
  }
}

void ZRProcess::parent_fork_hook_() {}

bool ZRProcess::start() {
  zr_trace("ZRProcess::start()");
  // Output still buffered in this process goes out now, once: otherwise the
  // child would inherit the unwritten buffers and flush them again at exit.
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  pid_t pid = ::fork();
  if (pid < 0) {
    // errno is saved first because perror may change it.
    int e = errno;
    std::perror("ZRProcess::start(): ::fork()");
    zr_trace_num("ZRProcess::start(): fork() failed, errno was: ", e);
    state_ = P_ERROR;
    error_ = e;
    // The hook runs after a failed fork too, with the state already P_ERROR.
    parent_fork_hook_();
    return false;
  }
  // In the child, exit runs the exit handlers and flushes stdio, which is why the buffers were
  // emptied before the fork. The parent's exitCode sees only the low 8 bits of start_'s result,
  // e.g. 256 reads as 0.
  if (pid == 0) std::exit(start_());
  state_ = P_RUNNING;
  pid_ = pid;
  parent_fork_hook_();
  return true;
}

bool ZRProcess::terminate() {
  zr_trace("ZRProcess::terminate()");
  switch (state_) {
    case P_RUNNING:
      // A successful kill leaves the state at P_RUNNING; only wait or set_status_ records the end.
      return ::kill(pid_, SIGTERM) == 0;
    case P_NOTINIT:
      zr_trace("ZRProcess::terminate() (P_NOTINIT)");
      break;
    case P_EXITED:
      zr_trace("ZRProcess::terminate() (P_EXITED)");
      break;
    case P_ERROR:
      zr_trace("ZRProcess::terminate() (P_ERROR)");
      break;
  }
  // In the other states nothing is signalled and the answer is true.
  return true;
}

bool ZRProcess::wait(int& status) {
  zr_trace("ZRProcess::wait()");
  switch (state_) {
    case P_NOTINIT:
      zr_assert_fail("ZRProcess::wait() (P_NOTINIT)", kPath, __LINE__);
    case P_RUNNING: {
      int s = 0;
      pid_t r;
      do {
        // Options 0 make waitpid block. EINTR is retried because handlers installed by
        // set_signal_handler do not restart interrupted calls.
        r = ::waitpid(pid_, &s, 0);
      } while (r < 0 && errno == EINTR);
      if (r == pid_) {
        status_ = s;
        status = s;
        state_ = P_EXITED;
        return true;
      }
      // waitpid fails with ECHILD, for example, when the child was already reaped elsewhere.
      if (r < 0) {
        int e = errno;
        std::perror("ZRProcess::wait() (P_RUNNING): ::waitpid()");
        zr_trace_num("ZRProcess::wait() (P_RUNNING): waitpid failed, errno was: ", e);
      } else {
        zr_tracef("ZRProcess::wait() (P_RUNNING): waitpid returned: %d, pid was: %d",
                  static_cast<int>(r), pid_);
      }
      // From P_ERROR any further wait is fatal.
      state_ = P_ERROR;
      return false;
    }
    case P_EXITED:
      status = status_;
      return true;
    case P_ERROR:
      zr_assert_fail("ZRProcess::wait() (P_ERROR)", kPath, __LINE__);
  }
  return false;
}

void ZRProcess::set_status_(int status) {
  if (state_ != P_RUNNING) {
    // snprintf truncates the message to fit the buffer.
    char msg[96];
    std::snprintf(msg, sizeof msg, "ZRProcess::set_status_(status:%d): state is not P_RUNNING",
                  status);
    zr_assert_fail(msg, kPath, __LINE__);
  }
  status_ = status;
  state_ = P_EXITED;
}

// ---- Threads

ZRThreadBase::ZRThreadBase(const ZRThreadAttr& attr) : attr_(attr), state_(T_NOTSTARTED) {}

ZRThreadBase::~ZRThreadBase() {
  zr_tracef("ZRThreadBase::~ZRThreadBase(): this is %s", zr_pointer_text(this).c_str());
  switch (state()) {
    case T_RUNNING:
      zr_tracef("ZRThreadBase::~ZRThreadBase(): this (%s) is still running, suspending",
                zr_pointer_text(this).c_str());
      // A running or exited state reaches join, which is fatal. In T_NOTSTARTED the destructor
      // only traces.
      join();
      break;
    case T_EXITED:
      join();
      break;
    case T_DETACHED:
      zr_trace("ZRThreadBase::~ZRThreadBase() (T_DETACHED)");
      break;
    case T_DETACHED_EXITED:
      zr_trace("ZRThreadBase::~ZRThreadBase() (T_DETACHED_EXITED)");
      break;
    default:
      break;
  }
}

bool ZRThreadBase::start() {
  zr_trace("ZRThreadBase::start()");
  zr_assert_fail("ZRThreadBase::start(): no threaded architecture", kPath, __LINE__);
}

void ZRThreadBase::join() {
  int s = state();
  // Both paths end fatally; only the message differs.
  if (s == T_RUNNING || s == T_EXITED || s == T_JOINED) {
    zr_assert_fail("ZRThreadBase::join(): (?\?) have no threads here on this architecture", kPath,
                   __LINE__);
  }
  char msg[128];
  std::snprintf(msg, sizeof msg,
                "ZRThreadBase::join(): never been running, or am detached, or ... "
                "(anyway, the state is %d)",
                s);
  zr_assert_fail(msg, kPath, __LINE__);
}

void* ZRThreadBase::private_start_(void*) {
  zr_assert_fail("ZRThreadBase::private_start_(): (?\?) have no threads on this architecture",
                 kPath, __LINE__);
}

int ZRThreadBase::state() const {
  ZRMutexGuard g(lock_);
  return state_;
}

void ZRThreadBase::setState_(int state) {
  ZRMutexGuard g(lock_);
  state_ = state;
}

ZRDetachedThread::ZRDetachedThread() : ZRDetachedThread(ZRThreadAttr()) {}

// The temporary copy is forced to detached; the caller's attributes stay as given.
ZRDetachedThread::ZRDetachedThread(const ZRThreadAttr& attr)
    : ZRThreadBase(ZRThreadAttr(attr).setDetached(true)) {}

ZRExecThread::ZRExecThread(const ZRThreadAttr& attr, ExecutablePtr executable)
    : ZRDetachedThread(attr), executable_(executable) {}

ZRExecThread::~ZRExecThread() {}

int ZRExecThread::start_() {
  zr_tracef("ZRExecThread::start_() executing : %s", zr_pointer_text(executable_.ptr()).c_str());
  // A null executable is skipped. execute's result is ignored, and the body returns 0.
  if (executable_.ok()) executable_->execute(true);
  return 0;
}

ZRExecutorThread::ZRExecutorThread() {}

ZRExecutorThread::ZRExecutorThread(const ZRThreadAttr& attr) : attr_(attr) {}

bool ZRExecutorThread::start_(ExecutablePtr executable) {
  ZR_ASSERT(executable.ok(), "ZRExecutorThread::start_() ExecutablePtr not ok", kPath);
  zr_tracef("ZRExecutorThread::start_()%s", zr_pointer_text(executable.ptr()).c_str());
  // A started detached thread owns itself.
  ZRExecThread* thread = new ZRExecThread(attr_, executable);
  if (!thread->start()) {
    // A thread that failed to start owns nothing, so it is deleted here.
    delete thread;
    return false;
  }
  // parentCleanUp runs only after a successful start.
  executable->parentCleanUp(true);
  return true;
}
