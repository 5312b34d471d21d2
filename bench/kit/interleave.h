// Side-by-side comparisons of the system's code with a raw baseline in one
// process: both sides run batch by batch in turn (which goes first
// alternates), each timed by this thread's CPU time, so that a loaded
// machine moves both alike.
//
// interleaved() sets the manual iteration time to the project side's CPU
// time and the counters <name>_s and raw_s (CPU seconds per batch),
// <name>_wall_s and raw_wall_s, and ratio = project / raw in CPU time.
// Each side is a bool(Clock& took) that does one batch and reports the time
// of the part to compare (so set-up and tear-down can stay outside); timed()
// makes such a side of a plain bool() that is timed whole.
#ifndef ZR_BENCH_KIT_INTERLEAVE_H
#define ZR_BENCH_KIT_INTERLEAVE_H

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zrbench {

// This thread's CPU time (user and system) in seconds.
inline double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// This thread's CPU time and the wall time, in seconds.
struct Clock {
  double cpu, wall;
  static Clock now() {
    timespec w;
    clock_gettime(CLOCK_MONOTONIC, &w);
    return {threadCpuSeconds(),
            static_cast<double>(w.tv_sec) + 1e-9 * static_cast<double>(w.tv_nsec)};
  }
  Clock since(const Clock& start) const { return {cpu - start.cpu, wall - start.wall}; }
};

// A side timed whole: side is a bool() doing one batch.
template <typename Side>
auto timed(Side side) {
  return [side](Clock& took) mutable {
    const Clock t0 = Clock::now();
    const bool ok = side();
    took = Clock::now().since(t0);
    return ok;
  };
}

// items: the items of one batch (for items per second).
template <typename Project, typename Raw>
void interleaved(benchmark::State& state, const std::string& name, int64_t items, Project project,
                 Raw raw) {
  Clock projectTotal = {0, 0}, rawTotal = {0, 0};
  int64_t round = 0;
  for (auto _ : state) {
    const bool projectFirst = round++ % 2 == 0;
    Clock p = {0, 0}, r = {0, 0};
    const bool ok = projectFirst ? project(p) && raw(r) : raw(r) && project(p);
    if (!ok) {
      state.SkipWithError("a side failed");
      break;
    }
    projectTotal = {projectTotal.cpu + p.cpu, projectTotal.wall + p.wall};
    rawTotal = {rawTotal.cpu + r.cpu, rawTotal.wall + r.wall};
    state.SetIterationTime(p.cpu);
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations() * items);
  state.counters[name + "_s"] = projectTotal.cpu / n;
  state.counters["raw_s"] = rawTotal.cpu / n;
  state.counters[name + "_wall_s"] = projectTotal.wall / n;
  state.counters["raw_wall_s"] = rawTotal.wall / n;
  state.counters["ratio"] = rawTotal.cpu > 0 ? projectTotal.cpu / rawTotal.cpu : 0;
}

}  // namespace zrbench

#endif
