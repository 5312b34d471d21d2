// Fire-and-forget child processes on the event loop.
//
// ZRDetachedProcess is a ZREventProcess that is its own user: created with
// new, it owns itself from start() on and deletes itself when the loop has
// reaped its child, or at once when the fork fails. The caller must not
// touch the object after start(), whatever it returned. Subclasses supply
// start_(), the child's body.
//
// ZRExecProcess runs one Executable (holding a count of it until the object
// is deleted) in such a child; the child calls execute(false) and always
// exits with status 0, so the parent never sees the work's result.
#ifndef ZR_COMMON_DISPATCH_PROCESSDETACH_H
#define ZR_COMMON_DISPATCH_PROCESSDETACH_H

#include "common/Dispatch/eventprocess.h"
#include "common/utils/process.h"

class ZRDetachedProcess : public ZREventProcess, public ZREventProcessUser {
 public:
  ZRDetachedProcess();

  // Forks; false when the fork failed, the object deleted either way.
  bool start();
  // REQUIRES: process is this object. Deletes it.
  void processEvent(ZREventProcess* process) override;
};

class ZRExecProcess : public ZRDetachedProcess {
 public:
  explicit ZRExecProcess(ExecutablePtr executable);
  ~ZRExecProcess() override;

 protected:
  // The child: the executable's execute(false); returns 0.
  int start_() override;

 private:
  ExecutablePtr executable_;
};

#endif
