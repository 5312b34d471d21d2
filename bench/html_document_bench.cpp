// The HTML document parser (NewHTMLParser::parse through a subclass whose
// finish hook stores nothing but closes the open anchors) against the
// tokenizer loop alone on the same page, side by side
// (zrbench::interleaved): generated pages of 1 MB of the three shapes of
// kit/htmlpage.h, as a text input. The ratio counter is document parser /
// tokenizer in CPU time: what the handlers add (the stored text, the links
// with their URIs, the head).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/server/htmltags.h"
#include "common/server/newhtmlparser.h"
#include "kit/htmlpage.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

class StoresNothing : public NewHTMLParser {
 protected:
  bool insert() override { return resolvePendingAnchors(); }
};

bool parseDocument(const std::string& doc) {
  StoresNothing html;
  html.setBaseURL("http://h.test/dir/p.html");
  const bool ok = html.parse(RString(doc.data(), static_cast<int>(doc.size())));
  return ok && html.text().length() > 0;
}

// Arguments: shape, megabytes.
void BM_DocumentParserVsTokenizer(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const size_t bytes =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(1)) << 20, 4096));
  const std::string doc = zrbench::htmlPage(shape, bytes);
  static const HTMLTagTable* table = new HTMLTagTable;
  zrbench::interleaved(state, "document", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return parseDocument(doc); }),
                       zrbench::timed([&] { return zrbench::tokenizeAll(*table, doc, false); }));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_DocumentParserVsTokenizer)
    ->ArgNames({"shape", "mb"})
    ->ArgsProduct({{zrbench::kDense, zrbench::kTextRun, zrbench::kLongValue}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

}  // namespace
