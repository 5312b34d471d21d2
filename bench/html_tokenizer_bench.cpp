// The HTML tokenizer (Parser over HTMLTagTable) against libxml2's
// htmlReadMemory on the same bytes, side by side (zrbench::interleaved):
// generated pages of 1 MB and 10 MB of three shapes (dense tags with
// attributes; one text run without tags; one tag whose attribute value
// fills the page), read as a text and as a stream input. Every event is
// taken and deleted, as the document reading does. The ratio counter is
// tokenizer / libxml2 in CPU time; the 10 MB figures against the 1 MB ones
// show whether the time grows linearly.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "common/server/htmltags.h"
#include "common/server/parser.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

enum Shape { kDense = 0, kTextRun = 1, kLongValue = 2 };

std::string page(int shape, size_t bytes) {
  std::mt19937 random(61);
  std::string out = "<html><head><title>Bench</title></head><body>\n";
  if (shape == kTextRun) {
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur"};
    while (out.size() < bytes) {
      out += words[random() % 6];
      out += (random() % 12 == 0) ? "\n" : " ";
    }
  } else if (shape == kLongValue) {
    out += "<img src=\"";
    while (out.size() < bytes) out += static_cast<char>('a' + random() % 26);
    out += "\" alt=x>";
  } else {
    int n = 0;
    while (out.size() < bytes) {
      const std::string k = std::to_string(n++);
      out += "<div class=\"c" + k + "\" id=d" + k + "><a href=\"http://h/p" + k +
             ".html\" title='t " + k + "' target=_top>link " + k + "</a> text <img src=i" + k +
             ".png width=10 height=\"20\" alt=\"a picture\"><!-- c" + k +
             " --><font size=2 color=red>x</font>\n</div>\n";
    }
  }
  out += "</body></html>\n";
  return out;
}

bool tokenize(const HTMLTagTable& table, const std::string& doc, bool stream) {
  Parser parser;
  parser.setTagTable(&table);
  std::istringstream in(doc);
  if (stream)
    parser.setInput(in);
  else
    parser.setInput(RString(doc.data(), static_cast<int>(doc.size())));
  int64_t events = 0;
  while (ParserEvent* event = parser.getNextEvent()) {
    const bool glyph = event->type() == ParserEvent::kGlyph;
    delete event;
    ++events;
    if (glyph) break;
  }
  return events > 0;
}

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
  const std::string doc = page(shape, bytes);
  static const HTMLTagTable* table = new HTMLTagTable;
  zrbench::interleaved(state, "tokenizer", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return tokenize(*table, doc, stream); }),
                       zrbench::timed([&] { return libxml2(doc); }));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

BENCHMARK(BM_TokenizerVsLibxml2)
    ->ArgNames({"shape", "mb", "stream"})
    ->ArgsProduct({{kDense, kTextRun, kLongValue}, {1, 10}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);

}  // namespace
