// CPU stopwatch over times().
#include "common/server/cpustopwatch.h"

#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The clock-tick rate shared by all stopwatches. It stays 0 until initClockTicks() stores the
// queried rate.
int32_t gClockTicks = 0;

}  // namespace

// Every reading, largest value and total starts at 0. A lap() without a prior sample() therefore
// measures from 0.
CpuStopwatch::CpuStopwatch()
    : elapsed_(0),
      user_(0),
      system_(0),
      maxElapsed_(0),
      maxUser_(0),
      maxSystem_(0),
      totalElapsed_(0),
      totalUser_(0),
      totalSystem_(0) {}

// Runs the query only while the rate is still 0. After that it returns the stored rate unchanged.
int32_t CpuStopwatch::initClockTicks(SysconfFn query) {
  if (gClockTicks != 0) return gClockTicks;
  // A null query means the real sysconf is used. A test can pass its own function instead.
  long rate = query ? query(_SC_CLK_TCK) : sysconf(_SC_CLK_TCK);
  if (rate == -1) {
    perror("sysconf:clktck");
    abort();
  }
  gClockTicks = static_cast<int32_t>(rate);
  return gClockTicks;
}

// Gives 0 until initClockTicks() has run.
int32_t CpuStopwatch::clockTicks() { return gClockTicks; }

// Overwrites all three readings with absolute tick counts since the system's reference point. Only
// the differences between two samples have meaning.
void CpuStopwatch::sample() {
  struct tms t;
  clock_t now = times(&t);
  if (now == static_cast<clock_t>(-1)) {
    perror("times");
    abort();
  }
  elapsed_ = static_cast<int32_t>(now);
  user_ = static_cast<int32_t>(t.tms_utime);
  system_ = static_cast<int32_t>(t.tms_stime);
}

namespace {

// Differences in unsigned arithmetic: a 32-bit tick counter that wraps still
// gives the right interval.
int32_t diff(int32_t newer, int32_t older) {
  // Subtracting as uint32_t gives the right interval across a wrap. For example, older 2147483632
  // and newer -2147483632 (counter wrapped) give 32.
  return static_cast<int32_t>(static_cast<uint32_t>(newer) - static_cast<uint32_t>(older));
}

void account(int32_t interval, int32_t& largest, int32_t& total) {
  if (interval > largest) largest = interval;
  // Adding as unsigned wraps modulo 2^32 instead of overflowing a signed int.
  total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(interval));
}

}  // namespace

void CpuStopwatch::lap(int32_t& elapsedInterval, int32_t& userInterval, int32_t& systemInterval) {
  // The previous readings must be saved before sample() overwrites them.
  int32_t e = elapsed_, u = user_, s = system_;
  sample();
  elapsedInterval = diff(elapsed_, e);
  userInterval = diff(user_, u);
  systemInterval = diff(system_, s);
  account(elapsedInterval, maxElapsed_, totalElapsed_);
  account(userInterval, maxUser_, totalUser_);
  account(systemInterval, maxSystem_, totalSystem_);
}

// Runs a full lap, so user and system largest values and totals are still updated even though only
// elapsed is returned.
int32_t CpuStopwatch::lapElapsed() {
  int32_t e, u, s;
  lap(e, u, s);
  return e;
}
