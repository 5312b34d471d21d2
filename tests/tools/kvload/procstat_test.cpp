// kvload's /proc readers: the CPU time of a process is the time it ran,
// also when it ran in bursts shorter than a clock tick between sleeps, as
// a session serving one request at a time does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "procstat.h"

namespace {

double ownCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

TEST(ProcstatTest, CpuSecondsCountsShortBurstsBetweenSleeps) {
  int report[2], release[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 25 ms of CPU in bursts of about 50 us, each followed by a sleep of
    // 1 ms; then its own count, and it waits blocked until released.
    close(report[0]);
    close(release[1]);
    while (ownCpuSeconds() < 0.025) {
      const double burstEnd = ownCpuSeconds() + 50e-6;
      while (ownCpuSeconds() < burstEnd) {
      }
      usleep(1000);
    }
    const double own = ownCpuSeconds();
    if (write(report[1], &own, sizeof own) != sizeof own) _exit(1);
    char c;
    _exit(read(release[0], &c, 1) < 0 ? 1 : 0);
  }
  close(report[1]);
  close(release[0]);
  double own = -1;
  ASSERT_EQ(read(report[0], &own, sizeof own), ssize_t(sizeof own));
  const double seen = procstat::cpuSeconds(child);
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // What the child counted up to its report, and the few system calls
  // since (well under a millisecond); a count in 10 ms ticks is off by
  // at least 5 ms here.
  EXPECT_GE(own, 0.025);
  EXPECT_NEAR(seen, own, 0.001) << "the child counted " << own << " s of CPU";
}

}  // namespace
