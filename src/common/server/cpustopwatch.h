// CpuStopwatch: elapsed, user and system processor time between two samples,
// in clock ticks of the operating system (times()), with the largest and the
// total of each of the three intervals measured so far.
//
// Use: construct, sample() once to start, then lap() at the end of every
// measured interval; the lap's new sample starts the next one. A lap without
// a first sample measures from 0. Largest values and totals only grow; an
// interval equal to the largest so far leaves it unchanged, so a caller sees
// a new largest value by comparing the interval with it after the lap.
//
// The clock-tick rate is process-wide and 0 until initClockTicks() has run;
// a program calls it once at start (no static initialiser does it, since a
// static library may drop the unit that holds one).
//
// Both system calls are treated as unfailing: a failure is reported through
// perror ("sysconf:clktck", "times") and ends the process with abort().
// Values are 32-bit: times() results are truncated to int32_t, as the
// session logs them.
#ifndef ZR_COMMON_SERVER_CPUSTOPWATCH_H
#define ZR_COMMON_SERVER_CPUSTOPWATCH_H

#include <cstdint>

class CpuStopwatch {
 public:
  // The query initClockTicks uses; sysconf unless a test hands its own.
  using SysconfFn = long (*)(int);

  CpuStopwatch();

  // Takes the rate from query(_SC_CLK_TCK) when it is still 0; a later call
  // does not query again. Returns the rate.
  static int32_t initClockTicks(SysconfFn query = nullptr);
  static int32_t clockTicks();

  void sample();
  void lap(int32_t& elapsedInterval, int32_t& userInterval, int32_t& systemInterval);
  int32_t lapElapsed();

  int32_t elapsed() const { return elapsed_; }
  int32_t user() const { return user_; }
  int32_t system() const { return system_; }
  int32_t maxElapsed() const { return maxElapsed_; }
  int32_t maxUser() const { return maxUser_; }
  int32_t maxSystem() const { return maxSystem_; }
  int32_t totalElapsed() const { return totalElapsed_; }
  int32_t totalUser() const { return totalUser_; }
  int32_t totalSystem() const { return totalSystem_; }

 private:
  int32_t elapsed_;
  int32_t user_;
  int32_t system_;
  int32_t maxElapsed_;
  int32_t maxUser_;
  int32_t maxSystem_;
  int32_t totalElapsed_;
  int32_t totalUser_;
  int32_t totalSystem_;
};

#endif
