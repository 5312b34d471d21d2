/*
 * Child processes that delete themselves: the object is its own event user, so the loop's reaping
 * event reaches processEvent, which deletes it. A failed start deletes it at once. ExecProcess's
 * child runs its executable and returns 0.
 */
#include "common/Dispatch/processdetach.h"

#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/processdetach";

}  // namespace

// Passing this routes the event for its own child back to this object.
ZRDetachedProcess::ZRDetachedProcess() : ZREventProcess(this) {}

bool ZRDetachedProcess::start() {
  zr_trace("ZRDetachedProcess::start()");
  if (ZRProcess::start()) return true;  // lives until its child is reaped
  zr_trace("ZRDetachedProcess::start(): failed starting; deleting this");
  delete this;
  return false;
}

void ZRDetachedProcess::processEvent(ZREventProcess* process) {
  zr_trace("ZRDetachedProcess::processEvent()");
  ZR_ASSERT(process == this, "ZRDetachedProcess::processEvent(): its not me", kPath);
  delete this;
}

ZRExecProcess::ZRExecProcess(ExecutablePtr executable) : executable_(executable) {}

ZRExecProcess::~ZRExecProcess() {}

int ZRExecProcess::start_() {
  if (verbose_flag) {
    zr_tracef("ZRExecProcess::start_() executing : %s", zr_pointer_text(executable_.ptr()).c_str());
  }
  // With an executable that is not ok, the child does nothing but still returns 0.
  if (executable_.ok()) executable_->execute(false);
  return 0;
}
