// Index-key preparation over 1,000,000 titles and keywords, against plain
// split-and-lower-case loops over the same text.
//
// The values are generated once (fixed seed): half "Title" values with a
// language prefix ("en:", "ge:", "de:", "fr:", some Latin-1 letters and an
// entity now and then), half "Keyword" values of separated words. Each
// benchmark makes the keys of every value into an emptied set or vector.
//
// The figure to read is the ratio counter of keyPrepVsSplit: the project's
// key preparation and the plain split into a vector run over the same
// values batch by batch in turn, in one process, and their thread CPU times
// are compared, so that a loaded machine moves both sides alike. The
// separate benchmarks below time each side alone (for profiling).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/kestova/kvconst.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

const int kValues = zrbench::scaled(1000000, 20000);

const char* const kWords[] = {
    "Annual",
    "Report",
    "of",
    "the",
    "Regional",
    "Office",
    "Multimedia",
    "Links",
    "Server",
    "Stra\xdf"
    "e",
    "Br\xfc"
    "cken",
    "Glas",
    "Caf\xe9",
    "Syst\xe8me",
    "Document",
    "Anchor",
    "Collection",
    "Version",
    "Web",
    "Text",
    "Index",
    "Query",
    "&auml;rger",
    "Data",
    "Network",
    "Access",
    "Rights",
    "User",
    "Group",
    "Archive",
    "Zinc",
    "Root",
};
const int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);
const char* const kPrefixes[] = {"en:", "ge:", "de:", "fr:"};
const char* const kJoins[] = {" ", ", ", "-", " ", "; ", " (", ") "};

struct Corpus {
  std::vector<RString> attributes;
  std::vector<RString> values;
  std::vector<std::string> plain;  // the same bytes, for the baseline
};

const Corpus& corpus() {
  static const Corpus* c = [] {
    Corpus* fresh = new Corpus;
    fresh->attributes.reserve(kValues);
    fresh->values.reserve(kValues);
    fresh->plain.reserve(kValues);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    RString title("Title"), keyword("Keyword");
    for (int i = 0; i < kValues; ++i) {
      bool isTitle = (i & 1) == 0;
      std::string v = isTitle ? kPrefixes[next(4)] : "";
      int words = 2 + static_cast<int>(next(6));
      for (int w = 0; w < words; ++w) {
        if (w != 0) v += kJoins[next(7)];
        v += kWords[next(kWordCount)];
      }
      fresh->attributes.push_back(isTitle ? title : keyword);
      fresh->values.push_back(RString(v.data(), static_cast<int>(v.size())));
      fresh->plain.push_back(v);
    }
    return fresh;
  }();
  return *c;
}

// Key preparation through one of the two entry points.
template <int32_t (*Prep)(const RString&, const RString&, RStringSet&)>
void BM_KeyPrep(benchmark::State& state) {
  const Corpus& c = corpus();
  RStringSet keys;
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      keys.clear();
      total += Prep(c.attributes[i], c.values[i], keys);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kValues);
}
// The database server's keys (DbConst) and the session server's (kvconst).
BENCHMARK_TEMPLATE(BM_KeyPrep, DbConst::IndexPrepValue)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_KeyPrep, IndexPrepAttrValue)->Unit(benchmark::kMillisecond);

// The baselines: split at the same 22 separators and lower-case A-Z. With
// std::string the words of a value are collected in a vector or, as keys
// are, in a sorted unique set.
struct WordVector {
  std::vector<std::string> words;
  void clear() { words.clear(); }
  void add(std::string&& w) { words.push_back(std::move(w)); }
};

struct WordSet {
  std::set<std::string> words;
  void clear() { words.clear(); }
  void add(std::string&& w) { words.insert(std::move(w)); }
};

struct Separators {
  Separators() {
    for (const char* p = kWordSeparators; *p; ++p) is[static_cast<unsigned char>(*p)] = true;
  }
  bool is[256] = {};
};

// The words of v, lower-cased, into words (emptied first); their number.
template <class Words>
int64_t splitLower(const Separators& separator, const std::string& v, Words& words) {
  words.clear();
  size_t n = v.size();
  size_t k = 0;
  while (k < n) {
    while (k < n && separator.is[static_cast<unsigned char>(v[k])]) ++k;
    size_t start = k;
    while (k < n && !separator.is[static_cast<unsigned char>(v[k])]) ++k;
    if (k == start) break;
    std::string w(v, start, k - start);
    for (char& ch : w)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    words.add(std::move(w));
  }
  return static_cast<int64_t>(words.words.size());
}

template <class Words>
void BM_SplitLower(benchmark::State& state) {
  const Corpus& c = corpus();
  const Separators separator;
  Words words;
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) total += splitLower(separator, c.plain[i], words);
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK_TEMPLATE(BM_SplitLower, WordVector)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SplitLower, WordSet)->Unit(benchmark::kMillisecond);

// The same loop with RString, the project's string type: each word an
// RString, lower-cased, in an RStringArray.
void BM_SplitLower_RString(benchmark::State& state) {
  const Corpus& c = corpus();
  DelimiterSet separators;
  separators.set(kWordSeparators, kWordSeparatorCount);
  RStringArray words;
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      words.clear();
      RString word;
      int pos = 0;
      while (c.values[i].nextToken(pos, separators, word)) words.append(word.toLower());
      total += words.count();
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SplitLower_RString)->Unit(benchmark::kMillisecond);

using zrbench::threadCpuSeconds;

// Every value once through Prep and once through the split into a vector,
// in batches of 1,000 values taken in turn (which side goes first alternates,
// so neither always finds the batch's values in the cache). The manual time
// is the project's CPU time; ratio = project / baseline over the whole run,
// raw_ns the baseline's time per value.
template <int32_t (*Prep)(const RString&, const RString&, RStringSet&)>
void keyPrepVsSplit(benchmark::State& state) {
  const Corpus& c = corpus();
  const Separators separator;
  const int kBatch = 1000;
  RStringSet keys;
  WordVector words;
  int64_t total = 0;
  double mineTotal = 0, rawTotal = 0;
  bool mineFirst = true;
  for (auto _ : state) {
    double mineIteration = 0;
    for (int from = 0; from < kValues; from += kBatch) {
      const int to = from + kBatch < kValues ? from + kBatch : kValues;
      auto mine = [&] {
        const double t0 = threadCpuSeconds();
        for (int i = from; i < to; ++i) {
          keys.clear();
          total += Prep(c.attributes[i], c.values[i], keys);
        }
        return threadCpuSeconds() - t0;
      };
      auto raw = [&] {
        const double t0 = threadCpuSeconds();
        for (int i = from; i < to; ++i) total += splitLower(separator, c.plain[i], words);
        return threadCpuSeconds() - t0;
      };
      double a, b;
      if (mineFirst) {
        a = mine();
        b = raw();
      } else {
        b = raw();
        a = mine();
      }
      mineFirst = !mineFirst;
      mineIteration += a;
      mineTotal += a;
      rawTotal += b;
    }
    state.SetIterationTime(mineIteration);
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["ratio"] = rawTotal > 0 ? mineTotal / rawTotal : 0;
  state.counters["raw_ns"] = 1e9 * rawTotal / (static_cast<double>(state.iterations()) * kValues);
}
BENCHMARK_TEMPLATE(keyPrepVsSplit, DbConst::IndexPrepValue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);
BENCHMARK_TEMPLATE(keyPrepVsSplit, IndexPrepAttrValue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

}  // namespace
