// Parsing a full-size HTTP head: the worst case for the sorted field list
// (each new name sorts first) and one name repeated on every line.
#include <benchmark/benchmark.h>

#include <string>

#include "common/http/httphdr.h"

namespace {

std::string descendingHead() {
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  std::string head;
  for (int i = 26 * 26 * 26 - 1; head.size() + 6 < static_cast<size_t>(kHttpHeadLimit); --i)
    head += {letters[i / 676], letters[i / 26 % 26], letters[i % 26], ':', '\n'};
  return head + "\n";
}

std::string repeatedHead() {
  std::string head;
  while (head.size() + 6 < static_cast<size_t>(kHttpHeadLimit)) head += "a: b\n";
  return head + "\n";
}

void parse(benchmark::State& state, const std::string& head) {
  for (auto _ : state) {
    HttpHeader h;
    benchmark::DoNotOptimize(h.add_data(head.data(), static_cast<int32_t>(head.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(head.size()));
}

void BM_HeadDescendingNames(benchmark::State& state) { parse(state, descendingHead()); }
void BM_HeadRepeatedName(benchmark::State& state) { parse(state, repeatedHead()); }

}  // namespace

BENCHMARK(BM_HeadDescendingNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadRepeatedName)->Unit(benchmark::kMillisecond);
