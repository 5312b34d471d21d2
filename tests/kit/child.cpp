/*
 * Runs test bodies in forked children with a hang alarm, blocks further forks inside them, and
 * runs shell commands capturing their output.
 */
#include "kit/child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace zrtest {

namespace {
int reportFd = 2;
}  // namespace

int childReport() { return reportFd; }

int runInChild(const std::function<int()>& body, unsigned hangGuardSeconds) {
  // Flushing all stdio buffers first keeps pending output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A duplicate keeps the fork-time standard error even if descriptor 2 is later redirected.
    reportFd = dup(2);
    alarm(hangGuardSeconds);
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by SIGALRM (14) yields 142.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool forbidForks() {
  rlimit none = {0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  // The group is changed before the user, while root's privilege still allows it.
  return getuid() != 0 || (setgid(4245) == 0 && setuid(4245) == 0);
}

int runShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zrtest
