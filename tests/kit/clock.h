// Elapsed time, for lower bounds that prove a wait happened and for hang
// guards.
#ifndef ZR_TESTS_KIT_CLOCK_H
#define ZR_TESTS_KIT_CLOCK_H

#include <chrono>

namespace zrtest {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace zrtest

#endif
