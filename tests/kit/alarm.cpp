#include "kit/alarm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zrtest {

namespace {

int releaseFd = -1;
volatile sig_atomic_t alarmCount = 0;

void onAlarm(int) {
  ++alarmCount;
  const char c = 'r';
  ssize_t r = ::write(releaseFd, &c, 1);
  (void)r;
}

// 1: the thread is blocked in system call nr; 0: it is not; -1: /proc does
// not tell. Reads without allocating, so as not to contend with the thread.
int blockedIn(const char* path, long nr) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -1;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  if (buf[0] < '0' || buf[0] > '9') return 0;  // "running"
  return std::strtol(buf, nullptr, 10) == nr ? 1 : 0;
}

}  // namespace

AlarmRelease::AlarmRelease(int fd) {
  releaseFd = fd;
  alarmCount = 0;
  previous_ = set_signal_handler(SIGALRM, onAlarm);
}

AlarmRelease::~AlarmRelease() {
  if (watcher_.joinable()) watcher_.join();
  if (previous_ != SIG_ERR) set_signal_handler(SIGALRM, previous_);
}

int AlarmRelease::alarms() const { return alarmCount; }

void AlarmRelease::whenBlockedIn(long nr) {
  if (watcher_.joinable()) watcher_.join();
  const pid_t pid = ::getpid();
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  watcher_ = std::thread([pid, tid, nr] {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    for (int i = 0; i < 10000; ++i) {  // 1 ms apart: ten seconds at most
      const int state = blockedIn(path, nr);
      if (state == 1 || (state < 0 && i >= 30)) break;
      ::usleep(1000);
    }
    ::syscall(SYS_tgkill, pid, tid, SIGALRM);
  });
}

}  // namespace zrtest
