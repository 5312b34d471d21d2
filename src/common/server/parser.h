// Parser: the HTML tokenizer of the system's document reading.
//
// A per-character state machine over a DocumentParser (docparser.h) that
// turns an HTML input into the events of event.h, classifying tags with a
// TagTable (tags.h; it must hold the row "IGNORED"). Text is never an event
// of its own: every tag event carries the raw text read since the previous
// event, so that its consumers rebuild the document from the events:
//   rawText   that text and the event's own markup exactly as written; the
//             rawTexts of all events of a document, joined, are its input;
//   text      the same, but of a start tag only the part before its first
//             attribute, closed with ">" unless blindText follows;
//   blindText the attributes that stay in the text (not captured, or of
//             descriptor Type 5 as name="value"), ended by ">"; for a
//             comment the comment itself, as written from its "<".
// Captured attributes reach the start-tag event as attributes in byte order
// of their names, each with the least of its values, carriage returns and
// line feeds taken out; character references are never decoded. A captured
// attribute written without a value is not delivered.
//
// Rules that differ from other HTML readers and that stored texts depend on:
// "<-" or "<!-" followed by "-" opens a comment; "<-" followed by anything
// else is text ("x <- 5", "<->", also at the end of the input), while "<!-x"
// is a tag named "-x"; after a name character "-" belongs to the tag name;
// a comment ends at its first "->"; "<?" opens a comment that ends at the
// next ">" (an XML declaration is kept as written); "/" right after "<" makes an end tag ("<A/>" is
// "~A"); an end tag whose name is followed by blanks or line breaks up to
// ">" ("</A\n>") ends its element as "</A>" does, while anything else after
// the name, or a blank before it, makes it no event; raw elements (SCRIPT,
// STYLE, XMP, PLAINTEXT) end only at their own end tag, and any other "</"
// inside them is text; "<" followed by a character that cannot begin a tag
// (none of a letter, "-", "!", "?", "/", ">": "a < b", "1<2", "<.5", "<%=")
// is text, the other name characters (digits, ".", "#", ":", "_") only
// continuing a name; "</" followed by one of them reads to the next ">" and
// ends no element, its bytes kept as written; TITLE text runs to the first
// "<" (no title event without one).
//
// Events and offsets: each event is made while one character is handled
// (for a comment, the character after it) and getNextEvent stops reading
// after it. A tag in ordinary text has the offset of its "<", a comment
// event that of the character after the comment; an event completed by a
// line feed carries the next line. The end of the input gives one end-of-
// document event ("IGNORED"), whose text is the rest of the input as
// written, also a tag the input ends in; a comment running to the end is
// ended just before it (its event has no following character). Afterwards every call
// answers null, or again and again a GlyphEvent (status 0, "attributes")
// when the input ended inside a quoted attribute value.
//
// Verbose traces go to standard error only while verbose_flag is set.
// Ownership: the parser owns queued events, the open-element entries and a
// TITLE event being collected; the table, stream and reporter are the
// caller's. One thread.
#ifndef ZR_COMMON_SERVER_PARSER_H
#define ZR_COMMON_SERVER_PARSER_H

#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/server/attributelist.h"
#include "common/server/docparser.h"
#include "common/server/event.h"
#include "common/server/tags.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

class Parser : public DocumentParser {
 public:
  Parser();
  ~Parser() override;

  // REQUIRES: table holds the row "IGNORED" (fatal assertion otherwise);
  // set before reading; outlives the reading.
  void setTagTable(const TagTable* table);

  // A new document; the buffers and the queue carry over (they are empty
  // once a document has been read to its end).
  void setInput(std::istream& stream) override;
  void setInput(const RString& text) override;
  // The next event (owned by the caller), or null once the document is
  // exhausted (see above).
  ParserEvent* getNextEvent() override;

 protected:
  virtual int32_t getChar() { return readChar(); }
  // Adds c to the collect buffer (a 0 adds nothing).
  virtual void appendChar(int32_t c);

 private:
  enum State {
    kText,
    kTagOpen,
    kEndTagName,
    kEndTagSpace,
    kInTag,
    kAttrName,
    kAfterAttrName,
    kBeforeValue,
    kValue,
    kSingleQuoted,
    kDoubleQuoted,
    kEntity,
    kSkipToEnd,
    kCommentStart,
    kComment,
    kCommentDash,
    kBogusComment,
    kPreSpace,
    kAfterSpace,
    kTitleText
  };

  struct OpenElement : public IntrusiveListNode {
    explicit OpenElement(const TagSpec* r) : row(r) {}
    const TagSpec* row;
  };

  void resetDocument();
  void parseChar(int32_t c);
  bool rawMode() const { return mode_ == 1 || mode_ == 2; }
  // The word end: empties the collect buffer and moves the start offset.
  void createGlyph();
  void lookUpTag();
  void handle_attribute_name();
  void handle_attribute_value();
  void startElement();
  void endElement();
  void makeCommentEvent();
  // Opens a comment at the opener that ends text_buffer_.
  void startComment();
  // The collect buffer, upper-cased, is the raw element's own name.
  bool isRawEndName() const;
  // The comment opened by "<-" or "<!-" is none: the "-" read into the
  // comment buffer goes back to the text.
  void dropCommentStart();
  // "<-" not followed by "-" is text: the comment it opened is dropped and
  // its two bytes are a word of the text.
  void dashIsText();
  // Ends the comment open in the buffers and queues its event; followed:
  // a character after the comment ended it (and waits in text_buffer_).
  void endComment(bool followed);
  void decodeEntity();
  // closeText false: the text is taken as it stands (a title event
  // finished before its end tag was read ends in title text).
  void processTagEvent(TagEvent* event, bool closeText = true);
  // Takes the front event, finishing a tag event's texts.
  ParserEvent* takeFinished();
  void openElement(const TagSpec* row);
  void closeElement(const TagSpec* row);
  void clearOpenElements();
  void countMode(int32_t mode, int32_t delta);
  void queueTagEvent(TagEvent* event);

  int32_t currentCharOffsetPos_;
  int32_t lastStartOffset_;
  int32_t line_;
  int32_t column_;
  State state_;
  char cell_[2];
  // The collect buffer and the four buffers of the event texts; plain
  // byte strings, emptied without giving up their room, so that reading
  // does not allocate per word or per event.
  std::string context_;
  std::string text_buffer_;
  std::string blindText_;
  std::string attributes_buffer_;
  std::string comment_buffer_;
  // The bytes that opened the open comment, as written ("<!", "<", "<?"
  // begins with "<" and its "?" is the comment's first byte).
  std::string commentOpener_;
  bool inAttributes_;
  const TagSpec* currentRow_;
  int32_t tagKnown_;
  int32_t captured_;
  TagAttrSpec current_attribute_;
  RString currentAttributeName_;
  bool afterName_;
  AttributeList pending_;
  bool inComment_;
  bool eventEmitted_;
  IntrusiveList openElements_;
  // The open entries of each row, earliest first, so that an end tag finds
  // the one to remove without walking the list.
  std::unordered_map<const TagSpec*, std::deque<OpenElement*>> openByRow_;
  int32_t preOpen_;
  int32_t rawOpen_;
  int32_t mode2Open_;
  TagEvent* collectingTag_;
  const TagTable* table_;
  const TagSpec* ignoredRow_;
  bool endReached_;
  int32_t mode_;
  RString rawEndName_;
  // The comment event that the end of the input ended: no character
  // followed it, so finishing it sets none aside.
  const ParserEvent* unfollowedComment_;
  // The end-of-document event while it is queued: its text is the rest of
  // the input as written.
  const ParserEvent* documentEnd_;
  // Title events queued at the "<" after their text while reading went on,
  // until they are taken (not owned: the queue holds them); and those whose
  // texts a comment that began before they were taken finished already.
  std::vector<TagEvent*> heldTitles_;
  std::vector<const ParserEvent*> finishedEarly_;
};

#endif
