// The older HTML insertion parser (through the tests' subclass, the kept
// text taken afterwards) against the HTML document parser
// (NewHTMLParser::parse through the tests' subclass whose finish hook stores
// nothing) on the same generated 1 MB page of dense tags and links, side by
// side (zrbench::interleaved). The ratio counter is older / newer parser in
// CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kit/htmldoc.h"
#include "kit/htmlinsert.h"
#include "kit/htmlpage.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

const char kBase[] = "http://h.test/dir/p.html";

bool parseOlder(const std::string& doc) {
  zrtest::RecordingInsertParser html(kBase);
  const bool ok = html.parse(doc);
  return ok && !html.taken.empty() && !html.links.empty();
}

bool parseNewer(const std::string& doc) {
  zrtest::CollectedHtml html;
  html.setBaseURL(kBase);
  const bool ok = html.parse(RString(doc.data(), static_cast<int>(doc.size())));
  return ok && html.text().length() > 0;
}

// Arguments: megabytes.
void BM_OlderParserVsDocumentParser(benchmark::State& state) {
  const size_t bytes =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(0)) << 20, 4096));
  const std::string doc = zrbench::htmlPage(zrbench::kDense, bytes);
  zrbench::interleaved(state, "older", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return parseOlder(doc); }),
                       zrbench::timed([&] { return parseNewer(doc); }));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_OlderParserVsDocumentParser)
    ->ArgNames({"mb"})
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

}  // namespace
