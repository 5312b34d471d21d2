// Attribute lists against a plain line split into std::set, in the same run:
//   - parse and toRecord of 10,000 records of 20 keys (some with several
//     values), against splitting the same texts into lines, inserting each
//     value into a std::map of std::sets and writing the lines back;
//   - the same for one record of one key with 1,000 values;
//   - 1,000 values added one by one to one key (the sorted vector shifts
//     its values at every insertion), against std::set insertion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/server/attributelist.h"
#include "kit/smoke.h"

namespace {

struct Corpus {
  std::vector<RString> records;
  int64_t bytes = 0;
};

const Corpus& twentyKeys() {
  static Corpus* c = [] {
    Corpus* c = new Corpus;
    std::mt19937 rng(9);
    const int n = zrbench::scaled(10000, 100);
    for (int i = 0; i < n; ++i) {
      std::string t;
      for (int k = 0; k < 20; ++k) {
        const int values = k % 5 == 0 ? 3 : 1;
        for (int v = 0; v < values; ++v)
          t += "Attribute" + std::to_string((k * 7) % 20) + "=value " +
               std::to_string(rng() % 1000) + "\n";
      }
      c->records.emplace_back(t.c_str());
      c->bytes += static_cast<int64_t>(t.size());
    }
    return c;
  }();
  return *c;
}

const Corpus& oneKey() {
  static Corpus* c = [] {
    Corpus* c = new Corpus;
    std::mt19937 rng(10);
    std::string t;
    const int n = zrbench::scaled(1000, 50);
    for (int v = 0; v < n; ++v) t += "Keyword=en:word" + std::to_string(rng()) + "\n";
    c->records.emplace_back(t.c_str());
    c->bytes = static_cast<int64_t>(t.size());
    return c;
  }();
  return *c;
}

void parseAndWrite(benchmark::State& state, const Corpus& c) {
  for (auto _ : state) {
    for (const RString& r : c.records) {
      AttributeList list(r);
      RString back = list.toRecord();
      benchmark::DoNotOptimize(back.length());
    }
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

// The baseline: lines found with memchr, split at the first "=", values
// kept in a std::set per key, written back in order.
void splitAndWrite(benchmark::State& state, const Corpus& c) {
  for (auto _ : state) {
    for (const RString& r : c.records) {
      std::map<std::string, std::set<std::string>> keys;
      const char* p = r.chars();
      const char* end = p + r.length();
      while (p < end) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr) nl = end;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(nl - p)));
        if (eq != nullptr) keys[std::string(p, eq)].insert(std::string(eq + 1, nl));
        p = nl + 1;
      }
      std::string back;
      for (const auto& kv : keys)
        for (const std::string& v : kv.second) back += kv.first + "=" + v + "\n";
      benchmark::DoNotOptimize(back.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_TwentyKeys_AttributeList(benchmark::State& state) { parseAndWrite(state, twentyKeys()); }
BENCHMARK(BM_TwentyKeys_AttributeList)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_TwentyKeys_StdSetBaseline(benchmark::State& state) { splitAndWrite(state, twentyKeys()); }
BENCHMARK(BM_TwentyKeys_StdSetBaseline)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_OneKeyThousandValues_AttributeList(benchmark::State& state) {
  parseAndWrite(state, oneKey());
}
BENCHMARK(BM_OneKeyThousandValues_AttributeList)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

void BM_OneKeyThousandValues_StdSetBaseline(benchmark::State& state) {
  splitAndWrite(state, oneKey());
}
BENCHMARK(BM_OneKeyThousandValues_StdSetBaseline)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

// Values of the one-key record, as separate texts.
std::vector<RString> values() {
  std::vector<RString> out;
  const RString& r = oneKey().records[0];
  int pos = 0;
  RString line;
  while (r.nextToken(pos, '\n', line)) out.push_back(line.substrFrom(8));  // after "Keyword="
  return out;
}

void BM_AddValueOneByOne_AttributeList(benchmark::State& state) {
  const std::vector<RString> v = values();
  const RString key("Keyword");
  for (auto _ : state) {
    AttributeList list;
    for (const RString& value : v) list.addValue(key, value);
    benchmark::DoNotOptimize(list.count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_AddValueOneByOne_AttributeList)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

void BM_AddValueOneByOne_StdSetBaseline(benchmark::State& state) {
  const std::vector<RString> v = values();
  for (auto _ : state) {
    std::set<std::string> set;
    for (const RString& value : v)
      set.insert(std::string(value.chars(), static_cast<size_t>(value.length())));
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_AddValueOneByOne_StdSetBaseline)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
