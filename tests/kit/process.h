// Programs started by a test: fork and exec, readiness polled with a bound,
// stopped by pid.
//
// ChildProgram starts one program from a ProgramSpec: the arguments, the
// whole environment (nothing of the test's own unless given), standard
// input, output and error from files (/dev/null when not named), an
// optional listening socket passed as descriptor 3 with every other
// descriptor from 3 up closed, and an optional step run in the child first,
// while the test's descriptors are still open (to join a network
// namespace, for example). Output files are truncated. stop() sends SIGTERM,
// then SIGKILL after a grace time, and reaps the child; the destructor
// stops a child still running. Every wait is bounded.
#ifndef ZR_TESTS_KIT_PROCESS_H
#define ZR_TESTS_KIT_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zrtest {

struct ProgramSpec {
  std::string path;
  std::string argv0;                              // empty: path
  std::vector<std::string> args;                  // after argv[0]
  std::vector<std::string> env;                   // "NAME=value", the whole environment
  std::string workDir;                            // empty: the test's own
  std::string stdinFile, stdoutFile, stderrFile;  // empty: /dev/null
  int listenFd = -1;                              // passed as descriptor 3
  std::function<bool()> beforeExec;               // in the child; false ends it with 126
};

class ChildProgram {
 public:
  ChildProgram() {}
  ~ChildProgram() { stop(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // False when fork fails.
  bool start(const ProgramSpec& spec);
  pid_t pid() const { return pid_; }
  // Waits up to seconds for the end; true with the raw wait status.
  bool waitExit(double seconds, int* status);
  // Not yet ended (reaps an ended child without waiting).
  bool running();
  bool signal(int sig) const;
  // SIGTERM, SIGKILL after grace seconds, reaped.
  void stop(double grace = 3.0);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Polls done every 10 ms until it holds or seconds have passed.
bool waitFor(const std::function<bool()>& done, double seconds);

// The test process's own environment, as ProgramSpec::env takes it.
std::vector<std::string> currentEnvironment();

// A decoded wait status: the exit code, or 128 + the signal.
int exitCodeOf(int status);

}  // namespace zrtest

#endif
