// ZREventProcess: a ZRProcess whose child is reaped by the event loop.
//
// After a successful fork the child's pid is registered with
// Dispatcher::instance(); when a SIGCHLD handler has called childSignalled,
// a later cycle reaps the child and calls childEvent, which records the wait
// status (P_EXITED) and tells the user, if there is one. Without such a
// signal handler the loop never reaps.
//
// Subclasses supply start_(), the child's body. The user is not owned. The
// destructor unregisters the pid from Dispatcher::instance() and, through
// ZRProcess, waits for a child that has not been reaped yet.
#ifndef ZR_COMMON_DISPATCH_EVENTPROCESS_H
#define ZR_COMMON_DISPATCH_EVENTPROCESS_H

#include "common/Dispatch/dispatcher.h"
#include "common/utils/process.h"

class ZREventProcess;

class ZREventProcessUser {
 public:
  // The child of process has ended; its status is recorded.
  virtual void processEvent(ZREventProcess* process) = 0;

 protected:
  ~ZREventProcessUser() {}
};

class ZREventProcess : public ZRProcess, public ChildHandler {
 public:
  explicit ZREventProcess(ZREventProcessUser* user);
  ~ZREventProcess() override;

  // Called by the loop with the reaped child's pid and wait status.
  void childEvent(int pid, int status) override;

  ZREventProcessUser* user() const { return user_; }

 protected:
  // Registers the child with the loop after a successful fork.
  void parent_fork_hook_() override;

 private:
  ZREventProcessUser* user_;
};

#endif
