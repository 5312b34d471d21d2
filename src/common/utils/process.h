// Processes and threads.
//
// Executable: a counted unit of work (ExecutablePtr). execute(threaded) does
// the work, on a thread of the caller (true) or in a forked child (false);
// parentCleanUp(threaded) runs in the starting process once the work has
// been started. Executor: something that starts an Executable elsewhere.
//
// ZRProcess: one forked child, counted. P_NOTINIT -> start -> P_RUNNING (or
// P_ERROR when fork fails); P_RUNNING -> wait or set_status_ -> P_EXITED (or
// P_ERROR when waitpid fails). The child runs start_() and ends through
// exit() with its result. Fork and waitpid failures are always reported
// with perror. Waiting in P_NOTINIT or P_ERROR, and set_status_ outside
// P_RUNNING, are fatal. The destructor waits for a running child.
//
// Threads: the system runs none. The thread classes keep their interfaces,
// but starting or joining a thread is a fatal assertion; a thread object
// stays in state T_NOTSTARTED for its whole life.
#ifndef ZR_COMMON_UTILS_PROCESS_H
#define ZR_COMMON_UTILS_PROCESS_H

#include "common/utils/refcount.h"

class Executable : public virtual RefCounted {
 public:
  ~Executable() override;
  // The work itself; the result is not used by the executors.
  virtual int execute(bool threaded) = 0;
  // Runs in the starting process after a successful start; does nothing.
  virtual void parentCleanUp(bool threaded);
};

typedef SmartPtr<Executable> ExecutablePtr;

class Executor {
 public:
  virtual ~Executor();
  // True when the work was started.
  virtual bool start_(ExecutablePtr executable) = 0;
};

class ZRProcess : public virtual RefCounted {
 public:
  enum State { P_NOTINIT = 0, P_RUNNING = 1, P_EXITED = 2, P_ERROR = 3 };

  ZRProcess();
  ~ZRProcess() override;
  ZRProcess(const ZRProcess&) = delete;
  ZRProcess& operator=(const ZRProcess&) = delete;

  // Forks; the child never returns from here. False (P_ERROR) when fork fails.
  bool start();
  // SIGTERM to a running child (the state is unchanged); true otherwise.
  bool terminate();
  // Blocks until the child ends (waitpid, EINTR repeated); in P_EXITED
  // returns the stored status again.
  bool wait(int& status);
  // For the event loop, which reaps children itself. REQUIRES: P_RUNNING.
  void set_status_(int status);

  State state() const { return state_; }
  int pid() const { return pid_; }
  int error() const { return error_; }
  // The wait status; valid in P_EXITED.
  int status() const { return status_; }

  // Decoding of a wait status, as the system's W* macros.
  static bool exited(int s) { return (s & 0xFF) == 0; }
  static int exitCode(int s) { return (s >> 8) & 0xFF; }
  static bool signalled(int s) { return static_cast<unsigned>((s & 0xFFFF) - 1) < 255u; }
  static int termSignal(int s) { return s & 0x7F; }
  static bool stopped(int s) { return (s & 0xFF) == 0x7F; }
  static int stopSignal(int s) { return (s >> 8) & 0xFF; }

 protected:
  // The child's body; its result is the child's exit code.
  virtual int start_() = 0;
  // Called in the parent after every fork attempt, the new state set.
  virtual void parent_fork_hook_();

 private:
  State state_;
  int pid_;
  int error_;
  int status_;
};

typedef SmartPtr<ZRProcess> ZRProcessPtr;

class ZRThreadAttr {
 public:
  ZRThreadAttr() : detached_(false), stackSize_(0) {}
  bool detached() const { return detached_; }
  int stackSize() const { return stackSize_; }
  ZRThreadAttr& setStackSize(int size) {
    stackSize_ = size;
    return *this;
  }
  ZRThreadAttr& setDetached(bool detached) {
    detached_ = detached;
    return *this;
  }

 private:
  bool detached_;
  int stackSize_;
};

class ZRThreadBase {
 public:
  enum {
    T_NOTSTARTED = 0,
    T_RUNNING = 1,
    T_EXITED = 2,
    T_JOINED = 3,
    T_DETACHED = 4,
    T_DETACHED_EXITED = 5
  };

  explicit ZRThreadBase(const ZRThreadAttr& attr);
  virtual ~ZRThreadBase();
  ZRThreadBase(const ZRThreadBase&) = delete;
  ZRThreadBase& operator=(const ZRThreadBase&) = delete;

  // Fatal: no threads on this platform.
  bool start();
  // Fatal in every state.
  void join();
  int state() const;
  const ZRThreadAttr& attr() const { return attr_; }

 protected:
  // The thread body.
  virtual int start_() = 0;
  // The thread entry routine; fatal on this platform.
  static void* private_start_(void* self);
  // For a thread body that reports its own progress.
  void setState_(int state);

 private:
  ZRThreadAttr attr_;
  mutable ZRMutexLock lock_;
  int state_;
};

class ZRDetachedThread : public ZRThreadBase {
 public:
  ZRDetachedThread();
  explicit ZRDetachedThread(const ZRThreadAttr& attr);
};

// Runs one Executable (holding a count of it) as a detached thread.
class ZRExecThread : public ZRDetachedThread {
 public:
  ZRExecThread(const ZRThreadAttr& attr, ExecutablePtr executable);
  ~ZRExecThread() override;

 protected:
  int start_() override;

 private:
  ExecutablePtr executable_;
};

// Starts each Executable on a new detached thread; on this platform that is
// the fatal assertion of ZRThreadBase::start, so nothing may use it.
class ZRExecutorThread : public Executor {
 public:
  ZRExecutorThread();
  explicit ZRExecutorThread(const ZRThreadAttr& attr);
  // REQUIRES: executable not null.
  bool start_(ExecutablePtr executable) override;

 private:
  ZRThreadAttr attr_;
};

#endif
