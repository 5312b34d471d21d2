// SGMLTagParser: the tag scanner under the older HTML insertion parser.
//
// It cuts an input, a text in memory or a character stream, into pieces:
// each piece runs from a '<' (or from the start of the input) up to, not
// including, the next '<'. Every piece has its line feeds counted and then
// its carriage returns removed, and goes to one of the virtual handlers:
//   raw  - every piece while rawMode is set (the subclass sets and clears
//          it, for example while a comment runs over several pieces);
//   tag  - a piece that starts with '<', with its tag name: the first word
//          after the '<' (words end at a blank, tab, line feed or '>', and
//          such characters right after the '<' are skipped) in lower case,
//          "!--" for every longer name that begins "!--";
//   text - any other piece.
// A handler consumes what it understands and leaves the rest in the piece;
// the scanner hands a non-empty rest on again, as a new piece, before it
// reads on. A handler answers true to go on, false to stop the scan. When
// the input is exhausted the scanner sets atEnd and calls end(), whose answer
// is the scan's answer; a stopped scan does not call it. A subclass may call
// end() itself (atEnd is then clear).
//
// lineNumber is the line (from 1) on which the piece handed to a handler
// starts: after a handler has answered true the scanner adds the line feeds
// the piece held minus those still in what the handler left.
//
// The scanner's only error is a piece that starts with '<' but holds no tag
// name ("<", "<>"): "Error:<line>:SGMLTagParser: no tag: <piece>\n" goes to
// MessageReporter::error of sgmlReporter() and the scan answers false.
//
// The text scan does not read a last piece that would start on the text's
// last character (a lone '<' at the very end), nor a text of one character.
// The stream scan reads blocks of at most kStreamBlock - 1 characters; a
// piece of one character directly followed by '<' is read on as any other,
// so a text and a stream of the same bytes give the same calls apart from
// the two cases of the text scan.
//
// No locking: one parse at a time, in one thread.
#ifndef ZR_COMMON_SERVER_SGMLTAGPARSER_H
#define ZR_COMMON_SERVER_SGMLTAGPARSER_H

#include <cstdint>
#include <iosfwd>

#include "common/server/messagereporter.h"
#include "common/utils/str.h"

// The process-wide reporter of the scanner and its subclasses, built on
// first use with no receivers (texts go to standard error); it lives until
// the process ends. Tests and callers may install receivers on it.
MessageReporter* sgmlReporter();

class SGMLTagParser {
 public:
  // The size of the stream scan's read buffer.
  static const int kStreamBlock = 4048;

  SGMLTagParser() { resetState(); }
  SGMLTagParser(const SGMLTagParser&) = delete;
  SGMLTagParser& operator=(const SGMLTagParser&) = delete;

  // rawMode and atEnd false, lineNumber 1.
  void resetState();

  // Scan the whole input: false as soon as a handler answers false or a
  // piece has no tag name, else the answer of end().
  bool parseStream(std::istream& in);
  bool parseText(const RString& text);

  int32_t lineNumber;  // line on which the current piece starts
  bool rawMode;        // every piece goes to raw()
  bool atEnd;          // set just before the scanner calls end()

 protected:
  // The class declares no virtual destructor: a subclass adds one.
  ~SGMLTagParser() {}

  virtual bool text(RString& piece) = 0;
  virtual bool raw(RString& piece) = 0;
  virtual bool tag(const RString& name, RString& piece) = 0;
  virtual bool end() = 0;

  // prefix ("Error:" or "Warning:"), lineNumber in decimal and detail
  // (which begins with ':'), joined: the form of every message of the
  // scanner and its subclasses.
  RString lineText(const char* prefix, const RString& detail) const;

 private:
  // Hands piece (newlines counted in newlines) to its handler and keeps the
  // line count; false stops the scan.
  bool dispatch_(RString& piece, int32_t& newlines);
  // Line feeds and carriage returns of a freshly read piece.
  static void prepare_(RString& piece, int32_t& newlines);
  bool finish_();
};

#endif
