// Smoke runs of the benchmarks.
//
// ctest runs every benchmark program once, under the sanitizers, with
// ZR_BENCH_SMOKE=1 in its environment and --benchmark_min_time=0: each
// benchmark then runs one iteration on small data, which proves the program
// still works; its figures mean nothing. A normal run is unchanged.
#ifndef ZR_BENCH_KIT_SMOKE_H
#define ZR_BENCH_KIT_SMOKE_H

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace zrbench {

inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("ZR_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && *v != '0';
  }();
  return on;
}

// n in a normal run, small in a smoke run.
inline int scaled(int n, int small) { return smoke() ? small : n; }

// ->Apply(zrbench::minTime<2>): a minimum time per benchmark, except in a
// smoke run, where the command line's minimum (0) holds.
template <int Seconds>
void minTime(benchmark::internal::Benchmark* b) {
  if (!smoke()) b->MinTime(Seconds);
}

// ->Apply(zrbench::connectionCounts): the argument "connections", 1, 8 and 64.
inline void connectionCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(8)->Arg(64)->ArgName("connections");
}

}  // namespace zrbench

#endif
