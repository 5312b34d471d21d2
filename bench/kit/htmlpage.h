// Generated HTML pages for the benchmarks of the HTML reading, and the
// tokenizer loop alone (every event taken and deleted, as the document
// reading does) as their baseline.
//
// Shapes: kDense (tags with attributes, links, images, comments, unknown
// tags), kTextRun (one text run without tags), kLongValue (one tag whose
// attribute value fills the page). A page is at least the given size.
#ifndef ZR_BENCH_KIT_HTMLPAGE_H
#define ZR_BENCH_KIT_HTMLPAGE_H

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "common/server/htmltags.h"
#include "common/server/parser.h"

namespace zrbench {

enum Shape { kDense = 0, kTextRun = 1, kLongValue = 2 };

inline std::string htmlPage(int shape, size_t bytes) {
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

inline bool tokenizeAll(const HTMLTagTable& table, const std::string& doc, bool stream) {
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

}  // namespace zrbench

#endif
