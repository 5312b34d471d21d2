#include "common/Dispatch/executorprocess.h"

#include "common/Dispatch/processdetach.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/executorprocess";

}  // namespace

bool ZRExecutorProcess::start_(ExecutablePtr executable) {
  ZR_ASSERT(executable.ok(), "ZRExecutorProcess::start_() ExecutablePtr not ok", kPath);
  zr_tracef("ZRExecutorProcess::start_()%p", static_cast<void*>(executable.ptr()));
  // The process object owns itself from here on, even when the start fails.
  ZRExecProcess* process = new ZRExecProcess(executable);
  if (!process->start()) return false;
  executable->parentCleanUp(false);
  return true;
}
