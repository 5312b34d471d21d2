// Checks run in a forked child process, and shell commands.
//
// runInChild forks, runs body in the child and returns its exit code, or
// 128 + the signal that ended it. The child ends with _exit(body()) (no
// exit handlers, no leak check), and an alarm of hangGuardSeconds ends a
// child that hangs. A body reports failures through CHILD_CHECK, which
// writes to the standard error the process had at the fork (so a check may
// fail while standard error is being captured) and returns 1. Exit code 77
// is the suites' convention for "the system would not cooperate" (skip).
#ifndef ZR_TESTS_KIT_CHILD_H
#define ZR_TESTS_KIT_CHILD_H

#include <errno.h>
#include <stdio.h>

#include <functional>
#include <string>

namespace zrtest {

int runInChild(const std::function<int()>& body, unsigned hangGuardSeconds = 20);

// Inside a runInChild body: the descriptor CHILD_CHECK writes to.
int childReport();

// Inside a runInChild body: makes every later fork fail, by a process limit
// of 0 for a user with no processes (the limit binds only without root's
// privileges, so root's are dropped first). False when the system would not
// cooperate.
bool forbidForks();

// Runs command with /bin/sh. Its standard output goes to *output (standard
// error is left alone: append " 2>&1" to the command to have both). Returns
// the exit code, or -1 when it could not be run or did not exit.
int runShell(const std::string& command, std::string* output);

}  // namespace zrtest

#define CHILD_CHECK(cond)                                                                     \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      dprintf(::zrtest::childReport(), "child check failed: %s (line %d, errno %d)\n", #cond, \
              __LINE__, errno);                                                               \
      return 1;                                                                               \
    }                                                                                         \
  } while (0)

#endif
