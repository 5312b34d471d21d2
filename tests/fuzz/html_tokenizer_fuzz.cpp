// The HTML tokenizer over any bytes, as a text input and as a stream input.
// Every event is taken (its texts are finished then) and deleted; both
// inputs must give the same events; offsets never pass the end of the
// input; the end-of-document event comes exactly once and last (a status-0
// glyph may follow it, and repeats); and the rawTexts joined are the input,
// byte for byte (comments of every opener, "<?", names with "-", TITLE with
// attributes and comments after a title's text included); the end-of-
// document event's text is its rawText, even when the input ends in a tag.
#include <sstream>
#include <string>
#include <vector>

#include "common/server/htmltags.h"
#include "common/server/parser.h"
#include "kit/fuzzkit.h"

namespace {

struct Seen {
  std::string name, text, raw, blind;
  int32_t offset, line, kind, count;
  bool operator==(const Seen& o) const {
    return name == o.name && text == o.text && raw == o.raw && blind == o.blind &&
           offset == o.offset && line == o.line && kind == o.kind && count == o.count;
  }
};

std::string bytesOf(const RString& s) { return std::string(s.chars(), s.length()); }

std::vector<Seen> run(const TagTable& table, const std::string& doc, bool stream) {
  std::istringstream in(doc);
  Parser parser;
  parser.setTagTable(&table);
  if (stream)
    parser.setInput(in);
  else
    parser.setInput(RString(doc.data(), static_cast<int>(doc.size())));
  std::vector<Seen> seen;
  bool ended = false;
  while (ParserEvent* event = parser.getNextEvent()) {
    if (event->offset() < 0 || static_cast<size_t>(event->offset()) > doc.size()) __builtin_trap();
    if (event->type() == ParserEvent::kGlyph) {
      delete event;
      if (!ended) __builtin_trap();
      ParserEvent* again = parser.getNextEvent();
      if (again == nullptr || again->type() != ParserEvent::kGlyph) __builtin_trap();
      delete again;
      break;
    }
    if (ended) __builtin_trap();  // nothing but a glyph after the end
    const TagEvent* t = static_cast<const TagEvent*>(event);
    seen.push_back({bytesOf(t->name()), bytesOf(t->text()), bytesOf(t->rawText()),
                    bytesOf(t->blindText()), t->offset(), t->line(), t->kind(),
                    t->attributeCount()});
    // The end of the document is the last "IGNORED" event: the input is
    // exhausted once it has been made.
    ended = t->name() == "IGNORED" && !parser.good();
    // The rest of the input after the last event is text, as written.
    if (ended && !(t->text() == t->rawText() && t->blindText().length() == 0)) __builtin_trap();
    delete event;
  }
  if (!ended) __builtin_trap();
  if (stream && !in.eof()) __builtin_trap();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const HTMLTagTable* table = new HTMLTagTable;
  const std::string doc(reinterpret_cast<const char*>(data), size);
  const std::vector<Seen> text = run(*table, doc, false);
  if (!(run(*table, doc, true) == text)) __builtin_trap();
  std::string joined;
  for (const Seen& s : text) joined += s.raw;
  if (joined != doc) __builtin_trap();
  return 0;
}
