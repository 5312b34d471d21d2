/*
 * Cuts a text or a stream into pieces that each begin at a '<' (or at the input's start) and hands
 * each to the subclass's raw, tag or text handler. Both entry points reset the state, read a
 * piece, count its line feeds and strip its carriage returns in prepare_, then loop on dispatch_
 * until the piece is empty before reading the next one. finish_ runs only when the input is
 * exhausted.
 */
#include "common/server/sgmltagparser.h"

#include <cstring>
#include <istream>
#include <string>

namespace {

bool isNameEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '>'; }

// memchr jumps from one line feed to the next instead of testing every character; "a\nb\n" gives
// 2.
int32_t countNewlines(const RString& piece) {
  int32_t n = 0;
  const char* p = piece.chars();
  const char* end = p + piece.length();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) !=
         nullptr) {
    ++n;
    ++p;
  }
  return n;
}

// The tag name of a piece that starts with '<'; empty when it holds none.
RString tagName(const RString& piece) {
  const int len = piece.length();
  // Index 0 is the '<' itself; for "< Br>" the blank is skipped, the name spans 2 to 4 and comes
  // back as "br".
  int from = 1;
  while (from < len && isNameEnd(piece[from])) ++from;
  int to = from;
  while (to < len && !isNameEnd(piece[to])) ++to;
  RString name(piece.chars() + from, to - from);
  name.toLower();
  if (name.length() > 2 && name.startsWith("!--")) name = "!--";
  return name;
}

// One piece from the stream: one character, whatever it is, then every
// character up to the next '<' or the end, block by block. False when the
// stream holds nothing more.
bool readPiece(std::istream& in, RString& piece) {
  const int first = in.get();
  if (first == std::char_traits<char>::eof()) return false;
  const char c = static_cast<char>(first);
  piece = RString(&c, 1);
  char block[SGMLTagParser::kStreamBlock];
  for (;;) {
    // get stops before a '<' and leaves it in the stream, so the next piece begins with it.
    in.get(block, SGMLTagParser::kStreamBlock, '<');
    const int n = static_cast<int>(in.gcount());
    if (n > 0) piece.append(block, n);
    if (in.eof() || in.bad()) break;
    if (in.fail()) {
      // Nothing extracted: a '<' follows at once. Not a failure of the input.
      in.clear();
      break;
    }
    // A full block means the piece may go on; a shorter read stopped at a '<'.
    if (n < SGMLTagParser::kStreamBlock - 1) break;
  }
  return true;
}

}  // namespace

MessageReporter* sgmlReporter() {
  // Built once on first call and never deleted.
  static MessageReporter* reporter = new MessageReporter;
  return reporter;
}

RString SGMLTagParser::lineText(const char* prefix, const RString& detail) const {
  RString line(prefix);
  line += std::to_string(lineNumber).c_str();
  line += detail;
  return line;
}

void SGMLTagParser::resetState() {
  rawMode = false;
  atEnd = false;
  lineNumber = 1;
}

void SGMLTagParser::prepare_(RString& piece, int32_t& newlines) {
  newlines = countNewlines(piece);
  if (piece.index('\r') >= 0) piece.stripCR();
}

bool SGMLTagParser::dispatch_(RString& piece, int32_t& newlines) {
  bool ok;
  if (rawMode) {
    ok = raw(piece);
  } else if (piece.length() > 0 && piece[0] == '<') {
    const RString name = tagName(piece);
    if (name.length() == 0) {
      sgmlReporter()->error(lineText("Error:", ":SGMLTagParser: no tag: " + piece + "\n"));
      return false;
    }
    ok = tag(name, piece);
  } else {
    ok = text(piece);
  }
  if (!ok) return false;
  // Example: a piece with 3 line feeds whose handler leaves a rest holding 1 advances lineNumber
  // by 2, and the rest is handed on with newlines at 1.
  const int32_t left = piece.length() > 0 ? countNewlines(piece) : 0;
  lineNumber += newlines - left;
  newlines = left;
  return true;
}

bool SGMLTagParser::finish_() {
  atEnd = true;
  return end();
}

bool SGMLTagParser::parseText(const RString& input) {
  resetState();
  RString piece;
  int32_t newlines = 0;
  const int len = input.length();
  int pos = 0;
  while ((pos >= 0 && pos < len - 1) || piece.length() > 0) {
    if (piece.length() == 0) {
      // Searching from pos + 1 keeps the '<' at pos in the current piece; pos becomes -1 after the
      // last piece, and a non-empty rest keeps the loop running.
      const int next = input.index('<', pos + 1);
      const int stop = next < 0 ? len : next;
      piece = RString(input.chars() + pos, stop - pos);
      pos = next;
      prepare_(piece, newlines);
    }
    if (!dispatch_(piece, newlines)) return false;
  }
  piece = RString();
  return finish_();
}

bool SGMLTagParser::parseStream(std::istream& in) {
  resetState();
  RString piece;
  int32_t newlines = 0;
  for (;;) {
    if (piece.length() == 0) {
      if (!readPiece(in, piece)) break;
      prepare_(piece, newlines);
    }
    if (!dispatch_(piece, newlines)) return false;
  }
  return finish_();
}
