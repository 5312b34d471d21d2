// Seeded samples of exhaustive sweeps (every crash point, every corpus
// document), so that the suite stays short on a small machine while the
// whole sweep remains one setting away.
//
// Settings, read from the environment at each call:
//   ZR_TEST_WHOLE=1  every sweep runs whole (no sampling);
//   ZR_TEST_SEED=N   the seed of the samples (default kDefaultSeed), so that
//                    repeated runs can cover other points.
// A sample keeps the order of the sweep. Failure messages should name
// sweepSetting(), so that a failing sample can be run again as it was.
// Sweeps sampled this way never lose their points for good: the default
// run visits a fixed sample, ZR_TEST_WHOLE=1 all of them.
#ifndef ZR_TESTS_KIT_SWEEP_H
#define ZR_TESTS_KIT_SWEEP_H

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

const uint32_t kDefaultSeed = 89;

// Whether ZR_TEST_WHOLE asks for whole sweeps.
bool wholeSweeps();

// The seed of the samples: ZR_TEST_SEED, else kDefaultSeed.
uint32_t sweepSeed();

// "all T points", or "V of T points" with the seed, for failure messages.
std::string sweepSetting(size_t visited, size_t total);

// The indexes 0..n-1 to visit, ascending: all of them when whole sweeps are
// asked for or n <= keep; else the first, the last and keep - 2 others
// drawn with the seed, salted with the sweep's name (so that the sweeps of
// one suite do not all pick the same positions).
std::vector<size_t> sampledIndexes(size_t n, size_t keep, const std::string& sweep);

// The elements of all at sampledIndexes(all.size(), keep, sweep).
template <class T>
std::vector<T> sampled(const std::vector<T>& all, size_t keep, const std::string& sweep) {
  std::vector<T> out;
  for (size_t i : sampledIndexes(all.size(), keep, sweep)) out.push_back(all[i]);
  return out;
}

}  // namespace zrtest

#endif
