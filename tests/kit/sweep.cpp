/*
 * Reads the two sweep settings from the environment and draws sample indexes. sampledIndexes seeds
 * a Mersenne Twister with the seed XORed with a hash of the sweep's name, so one seed and name
 * always yield the same points.
 */
#include "kit/sweep.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace zrtest {

bool wholeSweeps() {
  const char* v = std::getenv("ZR_TEST_WHOLE");
  // Any non-empty value except exactly "0" turns whole sweeps on, so "00" does too.
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

uint32_t sweepSeed() {
  const char* v = std::getenv("ZR_TEST_SEED");
  if (v == nullptr || *v == '\0') return kDefaultSeed;
  // Text without leading digits parses as 0, which then becomes the seed.
  return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

std::string sweepSetting(size_t visited, size_t total) {
  if (visited >= total) return "all " + std::to_string(total) + " points";
  return std::to_string(visited) + " of " + std::to_string(total) +
         " points, ZR_TEST_SEED=" + std::to_string(sweepSeed()) + " (ZR_TEST_WHOLE=1 visits all)";
}

std::vector<size_t> sampledIndexes(size_t n, size_t keep, const std::string& sweep) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  if (wholeSweeps() || n <= keep || n <= 2) return all;
  uint32_t salt = 2166136261u;  // FNV-1a of the name
  for (unsigned char c : sweep) salt = (salt ^ c) * 16777619u;
  std::mt19937 random(sweepSeed() ^ salt);
  // The inner points, shuffled; the first and last are always visited.
  std::vector<size_t> inner(all.begin() + 1, all.end() - 1);
  std::shuffle(inner.begin(), inner.end(), random);
  // A keep below 3 leaves no inner points, so n=10, keep=1 still returns {0, 9}.
  inner.resize(keep > 2 ? keep - 2 : 0);
  inner.push_back(0);
  inner.push_back(n - 1);
  // The shuffle lost the order; sorting restores ascending sweep order.
  std::sort(inner.begin(), inner.end());
  return inner;
}

}  // namespace zrtest
