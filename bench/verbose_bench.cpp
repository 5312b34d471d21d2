// Cost of debug statements: the disabled case is on every hot path of the
// servers, so it must be a couple of loads and a branch.
#include <benchmark/benchmark.h>

#include "common/utils/verbose.h"

namespace {

void BM_EmptyLoop(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++x);
}
BENCHMARK(BM_EmptyLoop);

// No topics configured: the statement stops at Verbose::off.
void BM_DisabledStatement(benchmark::State& state) {
  Verbose::setInstance(new Verbose);
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++x);
    ZR_VERBOSE("DEB_API", "value " << x);
  }
}
BENCHMARK(BM_DisabledStatement);

// Topics configured, but not this one: the topic string is split and looked up.
void BM_OtherTopicEnabled(benchmark::State& state) {
  Verbose::setInstance(new Verbose);
  Verbose::instance()->setTopics("DEB_DISP DEB_IDENTIFY DEB_QUERY");
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++x);
    ZR_VERBOSE("DEB_API", "value " << x);
  }
}
BENCHMARK(BM_OtherTopicEnabled);

}  // namespace
