// htmlevents: prints the events of the HTML parser for a document, one line
// per event, for the oracle tests (html_oracle.py) and for a look by hand.
//
//   htmlevents [--stream] [FILE]
//   htmlevents --batch
//   htmlevents --table
//
// Reads FILE (standard input when absent or "-") as a text input, or with
// --stream as a stream input. --batch reads many documents from standard
// input (kit/batchinput.h) and prints for each the events of the text
// input, a line "stream", the events of the stream input and a line "end".
// Fields are separated by tabs, texts written with C-style escapes (\\ \t
// \n \r \" and \xHH for other bytes outside printable ASCII):
//   tag <offset> <line> <kind> <keepTag 0|1> <name> <count> {<attr> <value>}
//       <text> <rawText> <blindText>
//   glyph <offset> <status> <column> <line> <text>
// The status-0 glyph, which the parser answers again at every later call,
// is printed once and ends the list. --table prints the tag table instead,
// one line per row: "row <name> <mode> <kind> <keepTag>", then one line
// per descriptor: "attr <Name> <Type>".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/server/htmltags.h"
#include "common/server/parser.h"
#include "kit/batchinput.h"

namespace {

std::string escaped(const RString& s) {
  std::string out;
  for (int i = 0; i < s.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void print(const ParserEvent& event) {
  if (event.type() == ParserEvent::kGlyph) {
    const GlyphEvent& g = static_cast<const GlyphEvent&>(event);
    std::printf("glyph\t%d\t%d\t%d\t%d\t%s\n", g.offset(), g.status(), g.column(), g.line(),
                escaped(g.text()).c_str());
    return;
  }
  const TagEvent& t = static_cast<const TagEvent&>(event);
  std::string line = "tag\t" + std::to_string(t.offset()) + "\t" + std::to_string(t.line()) + "\t" +
                     std::to_string(t.kind()) + "\t" + (t.keepTag() ? "1" : "0") + "\t" +
                     escaped(t.name()) + "\t" + std::to_string(t.attributeCount());
  for (int32_t i = 0; i < t.attributeCount(); ++i)
    line += "\t" + escaped(t.attributeAt(i)->name()) + "\t" + escaped(t.attributeAt(i)->value());
  line += "\t" + escaped(t.text()) + "\t" + escaped(t.rawText()) + "\t" + escaped(t.blindText());
  std::printf("%s\n", line.c_str());
}

// The events of one document, up to and with the status-0 glyph.
void printEvents(const std::string& bytes, bool stream) {
  HTMLTagTable table;
  Parser parser;
  parser.setTagTable(&table);
  // A seekable stream over the bytes (a pipe cannot tell its size).
  std::istringstream in(bytes);
  if (stream)
    parser.setInput(in);
  else
    parser.setInput(RString(bytes.data(), static_cast<int>(bytes.size())));
  while (ParserEvent* event = parser.getNextEvent()) {
    print(*event);
    const bool glyph = event->type() == ParserEvent::kGlyph;
    delete event;
    if (glyph) break;
  }
}

// --batch: the documents of standard input (kit/batchinput.h).
int printBatch() {
  std::string bytes, error;
  while (zrtest::nextBatchDocument(std::cin, &bytes, &error)) {
    printEvents(bytes, false);
    std::printf("stream\n");
    printEvents(bytes, true);
    std::printf("end\n");
  }
  if (error.empty()) return 0;
  std::fprintf(stderr, "htmlevents: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool stream = false;
  const char* path = nullptr;
  if (argc == 2 && std::strcmp(argv[1], "--table") == 0) {
    HTMLTagTable table;
    for (int32_t i = 0; i < table.count(); ++i) {
      const TagSpec& row = table.row(i);
      std::printf("row %s %d %d %d\n", row.name().chars(), row.mode(), row.kind(), row.keepTag());
      for (int32_t j = 0; j < row.attrs()->count(); ++j)
        std::printf("attr %s %d\n", row.attrs()->at(j).name().chars(), row.attrs()->at(j).type());
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--batch") == 0) return printBatch();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stream") == 0)
      stream = true;
    else if (path == nullptr)
      path = argv[i];
    else {
      std::fprintf(stderr, "usage: htmlevents [--stream] [FILE]\n");
      return 2;
    }
  }
  std::string bytes;
  if (path == nullptr || std::strcmp(path, "-") == 0) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "htmlevents: cannot open %s\n", path);
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  printEvents(bytes, stream);
  return 0;
}
