/*
 * Starts and controls one child program per ChildProgram. start forks, and the child arranges its
 * descriptors, directory, arguments, environment and signal state before execve. Failures in the
 * child end it with 125 for setup, 126 for beforeExec and 127 for exec. waitExit polls with
 * WNOHANG every 5 ms, and running() and stop() build on it. reaped_ keeps a reaped pid from being
 * waited for or signalled again.
 */
#include "kit/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kit/clock.h"

namespace zrtest {

namespace {

void redirect(const std::string& file, int target, int flags) {
  const int fd = open(file.empty() ? "/dev/null" : file.c_str(), flags, 0644);
  // Exit 125 marks a setup failure, distinct from 126 (beforeExec) and 127 (exec).
  if (fd < 0) _exit(125);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

}  // namespace

bool ChildProgram::start(const ProgramSpec& spec) {
  // Flushing first keeps buffered output from being written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // First, while every descriptor of the test is still open.
    if (spec.beforeExec && !spec.beforeExec()) _exit(126);
    // Descriptor 3 next, kept clear of the standard ones.
    if (spec.listenFd >= 0) {
      // Copying above 512 first keeps the socket intact when listenFd is 3 or below, before 0 to 2
      // are redirected.
      const int high = fcntl(spec.listenFd, F_DUPFD, 512);
      if (high < 0) _exit(125);
      dup2(high, 3);
      close(high);
    }
    redirect(spec.stdinFile, 0, O_RDONLY);
    redirect(spec.stdoutFile, 1, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(spec.stderrFile, 2, O_WRONLY | O_CREAT | O_TRUNC);
    const int first = spec.listenFd >= 0 ? 4 : 3;
    // Descriptors at 1024 and above are not closed.
    for (int fd = first; fd < 1024; ++fd) close(fd);
    if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) _exit(125);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.argv0.empty() ? spec.path.c_str() : spec.argv0.c_str()));
    for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Default dispositions: the test may ignore SIGPIPE or catch others.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited across exec, so it is emptied here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(spec.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  reaped_ = false;
  status_ = 0;
  return true;
}

bool ChildProgram::waitExit(double seconds, int* status) {
  if (pid_ <= 0) return false;
  const Clock::time_point t0 = Clock::now();
  while (!reaped_) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    // With seconds 0 this makes one poll only; running() uses that to ask without waiting.
    if (secondsSince(t0) > seconds) return false;
    usleep(5000);
  }
  if (status) *status = status_;
  return true;
}

bool ChildProgram::running() {
  if (pid_ <= 0 || reaped_) return false;
  return !waitExit(0, nullptr);
}

bool ChildProgram::signal(int sig) const { return pid_ > 0 && !reaped_ && kill(pid_, sig) == 0; }

void ChildProgram::stop(double grace) {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  if (!waitExit(grace, nullptr)) {
    kill(pid_, SIGKILL);
    // After SIGKILL the wait is bounded too; if it still times out, the child stays unreaped.
    waitExit(30, nullptr);
  }
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  const Clock::time_point t0 = Clock::now();
  while (!done()) {
    // One last check, so a condition that became true at the limit still counts.
    if (secondsSince(t0) > seconds) return done();
    usleep(10000);
  }
  return true;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  return env;
}

int exitCodeOf(int status) {
  // For example, a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zrtest
