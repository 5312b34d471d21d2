/*
 * Links a forked child to the dispatcher. After the fork, the parent registers the pid with this
 * object as its handler. When the loop reports the child, childEvent stores the wait status and
 * notifies the user.
 */
#include "common/Dispatch/eventprocess.h"

#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/eventprocess";

}  // namespace

ZREventProcess::ZREventProcess(ZREventProcessUser* user) : user_(user) {}

ZREventProcess::~ZREventProcess() {
  zr_trace("ZREventProcess::~ZREventProcess()");
  // Harmless when nothing was registered (pid 0).
  Dispatcher::instance()->unregisterChild(pid());
}

void ZREventProcess::parent_fork_hook_() {
  // Only a running child is registered. A failed fork is only traced, and P_NOTINIT or P_EXITED at
  // this point is fatal.
  switch (state()) {
    case P_RUNNING:
      Dispatcher::instance()->registerChild(pid(), this);
      break;
    case P_ERROR:
      zr_trace("ZREventProcess::parent_fork_hook_() (P_ERROR)");
      break;
    case P_NOTINIT:
      zr_assert_fail("ZREventProcess::parent_fork_hook_() (P_NOTINIT)", kPath, __LINE__);
    case P_EXITED:
      zr_assert_fail("ZREventProcess::parent_fork_hook_() (P_EXITED)", kPath, __LINE__);
  }
}

void ZREventProcess::childEvent(int pid, int status) {
  zr_tracef("ZREventProcess::childEvent(pid:%d,status:%d)", pid, status);
  set_status_(status);
  // The user may delete this object: nothing is touched afterwards.
  if (user_) user_->processEvent(this);
}
