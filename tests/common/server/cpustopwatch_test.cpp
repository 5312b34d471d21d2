// CpuStopwatch: laps from 0 and from a sample, largest values and totals,
// the one-time clock-tick query.
#include "common/server/cpustopwatch.h"

#include <gtest/gtest.h>
#include <sys/times.h>
#include <unistd.h>

namespace {

int gQueries = 0;
long countingSysconf(int name) {
  ++gQueries;
  return sysconf(name);
}

int32_t ticksNow() {
  struct tms t;
  return static_cast<int32_t>(times(&t));
}

// Burns some processor time so that user intervals can be non-zero.
void burn(int32_t ticks) {
  struct tms t;
  times(&t);
  clock_t start = t.tms_utime + t.tms_stime;
  volatile uint64_t x = 0;
  for (;;) {
    for (int i = 0; i < 100000; ++i) x = x + static_cast<uint64_t>(i);
    times(&t);
    if (t.tms_utime + t.tms_stime - start >= ticks) return;
  }
}

}  // namespace

TEST(CpuStopwatchTest, ClockTicksQueriedOnce) {
  // Each test runs in its own process, so the rate starts at 0.
  EXPECT_EQ(CpuStopwatch::clockTicks(), 0);
  int32_t rate = CpuStopwatch::initClockTicks(countingSysconf);
  EXPECT_EQ(rate, static_cast<int32_t>(sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(CpuStopwatch::initClockTicks(countingSysconf), rate);
  EXPECT_EQ(gQueries, 1);
  EXPECT_EQ(CpuStopwatch::clockTicks(), rate);
}

TEST(CpuStopwatchTest, FailedClockTickQueryAborts) {
  EXPECT_DEATH(CpuStopwatch::initClockTicks([](int) -> long { return -1; }), "sysconf:clktck");
}

TEST(CpuStopwatchTest, LapWithoutSampleMeasuresFromZero) {
  CpuStopwatch w;
  EXPECT_EQ(w.maxElapsed(), 0);
  EXPECT_EQ(w.totalSystem(), 0);
  int32_t before = ticksNow();
  int32_t e, u, s;
  w.lap(e, u, s);
  int32_t after = ticksNow();
  EXPECT_GE(e, before);
  EXPECT_LE(e, after);
  EXPECT_EQ(e, w.elapsed());
  EXPECT_EQ(u, w.user());
  EXPECT_EQ(s, w.system());
  EXPECT_EQ(w.maxElapsed(), e);
  EXPECT_EQ(w.totalElapsed(), e);
}

TEST(CpuStopwatchTest, LapsKeepLargestAndTotals) {
  CpuStopwatch w;
  w.sample();
  int32_t start = w.elapsed();
  burn(3);
  int32_t e1, u1, s1;
  w.lap(e1, u1, s1);
  EXPECT_GE(u1 + s1, 3);
  EXPECT_EQ(w.maxUser(), u1);
  EXPECT_EQ(w.maxSystem(), s1);
  // A short second lap does not lower the largest values; totals add up.
  int32_t e2, u2, s2;
  w.lap(e2, u2, s2);
  EXPECT_EQ(w.maxElapsed(), e1 > e2 ? e1 : e2);
  EXPECT_EQ(w.maxUser(), u1 > u2 ? u1 : u2);
  EXPECT_EQ(w.totalElapsed(), e1 + e2);
  EXPECT_EQ(w.totalUser(), u1 + u2);
  EXPECT_EQ(w.totalSystem(), s1 + s2);
  EXPECT_EQ(w.elapsed() - start, e1 + e2);
  // lapElapsed is a lap that answers the elapsed interval only.
  int32_t before = w.elapsed();
  int32_t e3 = w.lapElapsed();
  EXPECT_EQ(e3, w.elapsed() - before);
  EXPECT_EQ(w.totalElapsed(), e1 + e2 + e3);
}
