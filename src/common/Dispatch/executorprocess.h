// ZRExecutorProcess: the Executor that runs each Executable in a detached
// child process (a ZRExecProcess) reaped by the event loop.
//
// start_ returns once the child is forked: the executable's parentCleanUp
// (false) has then run in the parent, and the process object holds a count
// of the executable until the loop has reaped the child. When the fork fails
// start_ returns false and parentCleanUp is not called. Callers create the
// executor on the stack; it has no state.
#ifndef ZR_COMMON_DISPATCH_EXECUTORPROCESS_H
#define ZR_COMMON_DISPATCH_EXECUTORPROCESS_H

#include "common/utils/process.h"

class ZRExecutorProcess : public Executor {
 public:
  // REQUIRES: executable not null.
  bool start_(ExecutablePtr executable) override;
};

#endif
