// The HTML tokenizer (Parser over HTMLTagTable) against libxml2's
// htmlReadMemory on the same bytes, side by side (zrbench::interleaved):
// generated pages of 1 MB and 10 MB of three shapes (dense tags with
// attributes; one text run without tags; one tag whose attribute value
// fills the page), read as a text and as a stream input. Every event is
// taken and deleted, as the document reading does. The ratio counter is
// tokenizer / libxml2 in CPU time; the 10 MB figures against the 1 MB ones
// show whether the time grows linearly. BM_TokenizerVsMemchr holds the
// tokenizer against the least any reader of the page must do: a memchr scan
// for "<" over the same bytes.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/server/htmltags.h"
#include "kit/htmlpage.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

bool libxml2(const std::string& doc) {
  htmlDocPtr tree = htmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                   HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (tree == nullptr) return false;
  xmlFreeDoc(tree);
  return true;
}

// Arguments: shape, megabytes, stream (0 text, 1 stream).
void BM_TokenizerVsLibxml2(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const size_t bytes =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(1)) << 20, 4096));
  const bool stream = state.range(2) != 0;
  const std::string doc = zrbench::htmlPage(shape, bytes);
  static const HTMLTagTable* table = new HTMLTagTable;
  zrbench::interleaved(state, "tokenizer", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return zrbench::tokenizeAll(*table, doc, stream); }),
                       zrbench::timed([&] { return libxml2(doc); }));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

// The tags of the page counted by a memchr scan for "<".
bool scanForTags(const std::string& doc) {
  const char* p = doc.data();
  const char* end = p + doc.size();
  int64_t tags = 0;
  while (p < end) {
    const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
    if (lt == nullptr) break;
    ++tags;
    p = static_cast<const char*>(lt) + 1;
  }
  benchmark::DoNotOptimize(tags);
  return true;
}

// Arguments: shape, megabytes (a text input).
void BM_TokenizerVsMemchr(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const size_t bytes =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(1)) << 20, 4096));
  const std::string doc = zrbench::htmlPage(shape, bytes);
  static const HTMLTagTable* table = new HTMLTagTable;
  zrbench::interleaved(state, "tokenizer", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return zrbench::tokenizeAll(*table, doc, false); }),
                       zrbench::timed([&] { return scanForTags(doc); }));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_TokenizerVsMemchr)
    ->ArgNames({"shape", "mb"})
    ->ArgsProduct({{zrbench::kDense, zrbench::kTextRun, zrbench::kLongValue}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

BENCHMARK(BM_TokenizerVsLibxml2)
    ->ArgNames({"shape", "mb", "stream"})
    ->ArgsProduct({{zrbench::kDense, zrbench::kTextRun, zrbench::kLongValue}, {1, 10}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

}  // namespace
