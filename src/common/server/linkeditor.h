// LinkEditor: finds a user's selected text in one document and writes the
// selection form in which the user picks among its occurrences.
//
// parse() searches a document for a selected text and inserts the start and
// end offset of every occurrence into two id sets. A plain document is
// searched as it is; an HTML document is first read through the HTML
// tokenizer (parser.h) with the handlers of linkediteventhandler.h, which
// collect its text without tags (text()), the document as written
// (rawText()) and the position map from the one to the other. Offsets given
// out are 0-based bytes of the document as passed (for HTML the raw text,
// references not decoded); an occurrence covers start up to, not including,
// end. Occurrences never overlap: the search goes on at each match's end.
//
// The search pattern (searchPattern) is a POSIX basic expression: the
// selection's words (runs of characters other than the blank; a tab or line
// break inside a selection belongs to its word), each with its character
// references decoded and then "\", "[", "]", ".", "*", "$" and "^" escaped,
// so that a selection only ever matches itself; every character that
// html_escape_latin1 writes longer becomes "\(c\|reference\)"; words joined
// by kWordSeparator (one or more of tab, line feed, carriage return, form
// feed, blank or "&nbsp;"). A selection holding a NUL byte makes parse()
// answer false without a record of its own.
//
// Records in the process-wide ErrorCollector, source 30004 "LinkEditor",
// number only: error 1 (the selection holds only blanks), error 2 (an HTML
// occurrence whose first or last character has no raw position), warning 4
// with the line (the document ended inside a quoted attribute value; the
// parse stops reading there and searches what was collected).
//
// markup() writes the form fragment: hidden fields with both ids, the new
// anchors' attributes and the other side's chosen positions, then the
// document (plain text escaped, HTML copied) with every occurrence
// underlined behind a check box (choosing sources) or a radio button
// (choosing the destination), and the document's in-tag anchors given back
// their attribute. Every value and name written between quotes goes
// through htmlQuotedValue (taginsertion.h), so no value changes the markup;
// an attribute name that htmlSafeAttributeName refuses is left out with its
// value. Where one occurrence ends and the next begins, the end mark is
// followed by the next occurrence's box and start marks.
//
// One object serves one document: text, raw text and map are never reset.
// The shared HTML tag table and the error source are made on first use.
// Verbose traces go to standard error while verbose_flag is set. One thread.
#ifndef ZR_COMMON_SERVER_LINKEDITOR_H
#define ZR_COMMON_SERVER_LINKEDITOR_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/event.h"
#include "common/server/parser.h"
#include "common/utils/str.h"

// A character of the collected text (textPosition) and the same character
// in the raw text (rawPosition), both counted from 1. Pairs compare by
// textPosition alone.
struct PositionPair {
  int32_t textPosition;
  int32_t rawPosition;
  bool operator<(const PositionPair& o) const { return textPosition < o.textPosition; }
  bool operator==(const PositionPair& o) const { return textPosition == o.textPosition; }
  bool operator!=(const PositionPair& o) const { return textPosition != o.textPosition; }
};

// Pairs sorted by textPosition, each textPosition once.
class PositionMap {
 public:
  // False, changing nothing, when the textPosition is present.
  bool insert(const PositionPair& pair);
  // False when textPosition is absent.
  bool lookup(int32_t textPosition, int32_t& rawPosition) const;
  int32_t count() const { return static_cast<int32_t>(pairs_.size()); }
  // Room for n more pairs.
  void reserve(int32_t n) { pairs_.reserve(pairs_.size() + static_cast<size_t>(n)); }

 private:
  std::vector<PositionPair> pairs_;
};

class LinkEditor {
 public:
  static const int32_t kErrorSource = 30004;
  static const char kErrorSourceName[];
  // The separator between the words of a search pattern.
  static const char kWordSeparator[];

  // The two documents' global ids as text ("0x%08x 0x%08x").
  LinkEditor(RString sourceId, RString destinationId);
  virtual ~LinkEditor();
  LinkEditor(const LinkEditor&) = delete;
  LinkEditor& operator=(const LinkEditor&) = delete;

  // Inserts each occurrence's start into starts and its end into ends;
  // false on failure (see the header comment).
  bool parse(const RString& document, const RString& selectedText, ObjIdArray& starts,
             ObjIdArray& ends, bool html);
  // Appends the selection form to out; always true. document, starts, ends
  // and html are those of parse(); selections are the other side's records;
  // inTagAnchors the document's anchors inside tags, ordered by "SelPos".
  bool markup(const RString& document, RString& out, const ObjIdArray& starts,
              const ObjIdArray& ends, const AttributeListSet& selections,
              const AttributeListSet& inTagAnchors, const AttributeList& sourceAttributes,
              const AttributeList& destinationAttributes, bool chooseSources, bool html);
  // The first record of selections without "SelPos" and "SelText"; empty
  // for an empty set.
  static AttributeList withoutSelection(const AttributeListSet& selections);
  // The search pattern of a selection; empty when it holds only blanks.
  static RString searchPattern(const RString& selectedText);

  // One HTML event through its handler (type 1 glyph, 2 tag; any other
  // type answers false). False stops the parse.
  bool processEvent(ParserEvent& event);

  // For the handlers.
  void appendText(const RString& t) { text_ += t; }
  void appendRawText(const RString& t) { rawText_ += t; }
  PositionMap& positionMap() { return positionMap_; }
  const PositionMap& positionMap() const { return positionMap_; }
  bool suppressText() const { return suppressText_; }
  void setSuppressText(bool on) { suppressText_ = on; }
  int32_t currentLine() const { return currentLine_; }
  void setCurrentLine(int32_t line) { currentLine_ = line; }

  const RString& text() const { return text_; }
  const RString& rawText() const { return rawText_; }
  const RString& sourceId() const { return sourceId_; }
  const RString& destinationId() const { return destinationId_; }

 private:
  // The HTML document through the tokenizer; false when a handler failed.
  bool collect(const RString& document);

  int32_t currentLine_;
  Parser parser_;
  bool suppressText_;
  RString text_;
  RString rawText_;
  RString sourceId_;
  RString destinationId_;
  PositionMap positionMap_;
};

#endif
