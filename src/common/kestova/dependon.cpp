// Version dependencies: running a program for its what-string, comparing.
#include "common/kestova/dependon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/kestova/kvwhat.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/kestova/dependon";
const int kReplyMax = 256;

int32_t timeLimitMs = DependEntry::kDefaultTimeLimit;

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t clampToInt32(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

enum RunResult { kNotStarted, kAnswered, kTimedOut };

// Starts "sh -c line" in a process group of its own with its standard output
// on a pipe; returns the child's pid and the pipe's read end, or -1.
pid_t startInGroup(const RString& line, int& readEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // A server may ignore SIGPIPE; the program should still end when it
    // writes past what is read.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (fds[1] == STDOUT_FILENO)
      fcntl(STDOUT_FILENO, F_SETFD, 0);
    else
      dup2(fds[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", line.chars(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Also set here: whichever of the two runs first, the group exists before
  // anything may have to be killed.
  setpgid(pid, pid);
  close(fds[1]);
  readEnd = fds[0];
  return pid;
}

// Reads until max bytes, end of file or the deadline; false on the deadline.
bool readReply(int fd, int64_t deadline, char* buf, int max, int& got) {
  got = 0;
  while (got < max) {
    int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    if (r < 0) return true;
    ssize_t n = read(fd, buf + got, static_cast<size_t>(max - got));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;  // end of file, or an error: the reply is what came
    got += static_cast<int>(n);
  }
  return true;
}

// Waits for the child until the deadline; then (or at once when kill is
// set) kills its process group and reaps it. False when it had to be killed.
bool endChild(pid_t pid, int64_t deadline, bool killNow) {
  useconds_t pause = 1000;
  while (!killNow) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // reaped elsewhere
    if (r == 0) {
      if (nowMs() >= deadline) break;
      usleep(pause);
      if (pause < 20000) pause *= 2;
    }
  }
  // The leader is not reaped yet, so its pid still names the group.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

// Runs "command -version"; reply receives at most kReplyMax bytes.
RunResult runForVersion(const RString& command, RString& reply) {
  RString line = command + " -version";
  int64_t deadline = nowMs() + timeLimitMs;
  int fd = -1;
  pid_t pid = startInGroup(line, fd);
  if (pid < 0) return kNotStarted;
  char buf[kReplyMax];
  int got = 0;
  bool answered = readReply(fd, deadline, buf, kReplyMax, got);
  close(fd);
  reply = RString(buf, got);
  bool ended = endChild(pid, deadline, !answered);
  if (answered && ended) return kAnswered;
  zr_tracef("DependEntry::evaluate(): \"%s\" gave no answer within %d ms, killed", command.chars(),
            static_cast<int>(timeLimitMs));
  return kTimedOut;
}

bool holds(int32_t kind, const DependVersion& actual, const DependVersion& required) {
  switch (kind) {
    case DependEntry::EQUAL:
      return actual == required;
    case DependEntry::NOT_EQUAL:
      return !(actual == required);
    case DependEntry::LESS:
      return actual < required;
    case DependEntry::LESS_EQUAL:
      return !(required < actual);
    case DependEntry::GREATER:
      return required < actual;
    default:
      return !(actual < required);  // GREATER_EQUAL
  }
}

// The kind's message text after the command prefix.
RString failureText(int32_t kind, const DependVersion& actual, const DependVersion& required) {
  static const char* const kWording[] = {
      " MUST have version ",
      " is NOT allowed to have version ",
      " MUST have a version less than ",
      " MUST have a version less or equal than ",
      " MUST have a version greater than ",
      " MUST have a version greater or equal than ",
  };
  RString text = RString(kWording[kind]) + required.text();
  if (kind != DependEntry::NOT_EQUAL) text += RString(" but has version ") + actual.text();
  return text;
}

}  // namespace

bool DependOn::evaluate(RStringArray&) { return true; }

RString DependVersion::text() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%ld.%02d", static_cast<long>(majorNumber),
                static_cast<int>(minorNumber));
  return RString(buf);
}

DependEntry::DependEntry(const RString& command, int32_t kind, const RString& version)
    : command_(command), kind_(kind), required_(parseVersion(version)) {}

DependVersion DependEntry::parseVersion(const RString& text) {
  DependVersion v;
  int dot = text.index('.');
  RString majorText = dot < 0 ? text : text.substr(0, dot - 1);
  v.majorNumber = clampToInt32(std::strtol(majorText.chars(), nullptr, 10));
  if (dot >= 0) v.minorNumber = clampToInt32(std::strtol(text.chars() + dot + 1, nullptr, 10));
  return v;
}

void DependEntry::setTimeLimit(int32_t milliseconds) {
  timeLimitMs = milliseconds < 1 ? 1 : milliseconds;
}

int32_t DependEntry::timeLimit() { return timeLimitMs; }

bool DependEntry::evaluate(RStringArray& messages) {
  ZR_ASSERT(kind_ >= EQUAL && kind_ <= GREATER_EQUAL, "DependEntry::evaluate()", kPath);
  RString reply;
  RunResult run = runForVersion(command_, reply);
  if (run == kNotStarted) {
    messages.append(RString("* (DependOn) Could not find \"") + command_ +
                    "\" for version checking.");
    return false;
  }
  RString prefix = RString("* (DependOn) Command \"") + command_ + "\"";
  KVWhat what(reply);
  if (run == kTimedOut || !what.ok()) {
    messages.append(prefix + " returned no proper version string. (" + reply + ")");
    return false;
  }
  DependVersion actual = parseVersion(what.version());
  if (holds(kind_, actual, required_)) return true;
  messages.append(prefix + failureText(kind_, actual, required_));
  return false;
}

bool DependAND::evaluate(RStringArray& messages) {
  ZR_ASSERT(left_.ok() && right_.ok(), "DependAND::evaluate() atoms not proper initialized", kPath);
  bool left = left_->evaluate(messages);
  bool right = right_->evaluate(messages);
  return left && right;
}

bool DependOR::evaluate(RStringArray& messages) {
  ZR_ASSERT(left_.ok() && right_.ok(), "DependOR::evaluate() atoms not proper initialized", kPath);
  bool left = left_->evaluate(messages);
  bool right = right_->evaluate(messages);
  return left || right;
}
