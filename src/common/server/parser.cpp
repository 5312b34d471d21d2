/*
 * Tokenizes HTML one character at a time into queued tag, comment and end events. A state machine
 * does the reading, and the rows of a tag table decide event names, captured attributes and
 * element modes (1 raw text, 3 title, 4 kept blanks). Every input byte lands in one of three
 * buffers: text, attributes or comment. An event gets its text, raw text and blind text from those
 * buffers only when getNextEvent hands it out, in processTagEvent. setTagTable must come before
 * the first getNextEvent, and setInput resets the scanner.
 */
#include "common/server/parser.h"

#include <cstdlib>

#include "common/utils/zrassert.h"

namespace {

// Location passed with every assertion of this file.
const char kPath[] = "src/common/server/parser";

bool isAsciiLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(int32_t c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
// Characters of tag and attribute names; "-" continues a name only where kTagOpen allows it.
bool isNameChar(int32_t c) {
  return isAsciiAlnum(c) || c == '#' || c == '.' || c == ':' || c == '_';
}
// What may follow "<" for it to begin a tag, comment or declaration: a
// letter (the other name characters only continue a name), "-", "!", "?",
// "/" or ">". Any other "<" is text ("a < b", "1<2", "<%=").
bool beginsTag(int32_t c) {
  return isAsciiLetter(c) || c == '-' || c == '!' || c == '?' || c == '/' || c == '>';
}
// Any other character ends a character reference.
bool isEntityChar(int32_t c) { return isAsciiAlnum(c) || c == '#'; }
bool isSpace(int32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The row every unknown tag is mapped to; setTagTable refuses a table without it.
const RString& ignoredName() {
  static const RString* name = new RString("IGNORED");  // lives until the process ends
  return *name;
}
// Pseudo attribute of a row: when its type is 3 or 5 it captures the attributes the row does not
// name.
const RString& remAttrsName() {
  static const RString* name = new RString("ZR_REM_ATTRS");
  return *name;
}

// The character references of text, in the order they are compared; -1
// adds nothing.
struct EntityName {
  const char* name;
  int32_t code;
};
// Matched whole and with case, so "&AMP;" finds nothing; a name that matches nothing adds no
// character to the word, though its bytes stay in the text buffer.
const EntityName kEntities[] = {
    {"nbsp", 32},    {"lt", 60},      {"gt", 62},      {"quot", 34},    {"amp", 38},
    {"copy", 169},   {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},  {"Atilde", 195},
    {"Auml", 196},   {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205},
    {"Icirc", 206},  {"Iuml", 207},   {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211},
    {"Ocirc", 212},  {"Otilde", 213}, {"Ouml", 214},   {"Oslash", 216}, {"Ugrave", 217},
    {"Uacute", 218}, {"Ucirc", 219},  {"Uuml", 220},   {"Yacute", 221}, {"THORN", 222},
    {"szlig", 223},  {"agrave", 224}, {"aacute", 225}, {"acirc", 226},  {"atilde", 227},
    {"auml", 228},   {"aring", 229},  {"aelig", 230},  {"ccedil", 231}, {"egrave", 232},
    {"eacute", 233}, {"ecirc", 234},  {"euml", 235},   {"igrave", 236}, {"iacute", 237},
    {"icirc", 238},  {"iuml", 239},   {"eth", 240},    {"ntilde", 241}, {"ograve", 242},
    {"oacute", 243}, {"ocirc", 244},  {"otilde", 245}, {"ouml", 246},   {"oslash", 248},
    {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},  {"uuml", 252},   {"yacute", 253},
    {"thorn", 254},  {"yuml", 255},   {"ETH", 208},    {"shy", -1},     {"pound", 163},
};

// s without its last n characters (empty when it has no more).
void dropLast(std::string& s, size_t n) { s.resize(s.size() > n ? s.size() - n : 0); }

bool endsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

// The length is given explicitly, so embedded zero bytes are kept.
RString bytes(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

// a followed by b, built once.
RString joined(const std::string& a, const std::string& b) {
  RString out;
  out.reserve(static_cast<int>(a.size() + b.size()));
  out.append(a.data(), static_cast<int>(a.size()));
  out.append(b.data(), static_cast<int>(b.size()));
  return out;
}

// Upper case of the C locale, in place.
void toUpperAscii(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

// mode_ 5 is the plain mode, also restored when the last raw or mode-2 element closes; table_
// stays null until setTagTable.
Parser::Parser()
    : currentCharOffsetPos_(-1),
      lastStartOffset_(0),
      line_(1),
      column_(0),
      state_(kText),
      cell_{0, 0},
      inAttributes_(false),
      currentRow_(nullptr),
      tagKnown_(-1),
      captured_(-1),
      afterName_(false),
      inComment_(false),
      eventEmitted_(false),
      preOpen_(0),
      rawOpen_(0),
      mode2Open_(0),
      collectingTag_(nullptr),
      table_(nullptr),
      ignoredRow_(nullptr),
      endReached_(false),
      mode_(5),
      unfollowedComment_(nullptr),
      documentEnd_(nullptr) {}

// A TITLE event still collecting its text was never queued and is owned here.
Parser::~Parser() {
  clearOpenElements();
  delete collectingTag_;
}

// The IGNORED row is looked up once here and reused for every unknown tag and for the end event.
void Parser::setTagTable(const TagTable* table) {
  ZR_ASSERT(table != nullptr, "Parser::setTagTable(): no table", kPath);
  const TagSpec* ignored = table->find(ignoredName());
  ZR_ASSERT(ignored != nullptr, "Parser::setTagTable(): the table has no IGNORED row", kPath);
  table_ = table;
  ignoredRow_ = ignored;
}

void Parser::setInput(std::istream& stream) {
  DocumentParser::setInput(stream);
  resetDocument();
}

void Parser::setInput(const RString& text) {
  DocumentParser::setInput(text);
  resetDocument();
}

void Parser::resetDocument() {
  state_ = kText;
  cell_[0] = 0;
  currentCharOffsetPos_ = -1;
  line_ = 1;
  column_ = 0;
  endReached_ = false;
  inComment_ = false;
  inAttributes_ = false;
  afterName_ = false;
  clearOpenElements();
  mode_ = 5;
}

// cell_ keeps the last character handed over; a zero is not added to the word, which is how a
// numeric reference of 0 vanishes.
void Parser::appendChar(int32_t c) {
  cell_[0] = static_cast<char>(c);
  if (c != 0) context_.push_back(static_cast<char>(c));
}

// Events are finished here, when handed out, so their text is what the buffers hold at that
// moment. Titles finished early in startComment are not processed again, and a held title that is
// handed out leaves heldTitles_ so startComment no longer touches it.
ParserEvent* Parser::takeFinished() {
  ParserEvent* event = takeQueued();
  if (event == nullptr) return nullptr;
  if (!heldTitles_.empty() && heldTitles_.front() == event) heldTitles_.erase(heldTitles_.begin());
  if (!finishedEarly_.empty() && finishedEarly_.front() == event)
    finishedEarly_.erase(finishedEarly_.begin());  // finished when a comment began
  else if (event->type() == ParserEvent::kTag)
    processTagEvent(static_cast<TagEvent*>(event));
  return event;
}

// Already queued events go first; only then is input read, until some state handler queues an
// event.
ParserEvent* Parser::getNextEvent() {
  if (ParserEvent* event = takeFinished()) return event;
  if (!hasInput()) return nullptr;
  ZR_ASSERT(table_ != nullptr, "Parser::getNextEvent(): no tag table set", kPath);
  eventEmitted_ = false;
  while (!eventEmitted_ && good()) {
    currentCharOffsetPos_ = offset();
    // The start offset moves only while no word or tag name is pending, so it marks where the next
    // glyph or tag began.
    if (context_.length() == 0 && (state_ == kText || state_ == kPreSpace || state_ == kAfterSpace))
      lastStartOffset_ = currentCharOffsetPos_;
    const int32_t c = getChar();
    if (eof()) {
      endReached_ = true;
      // A comment that runs to the end is ended as a following character
      // would end it, so that its text is not lost; "<-" at the end is text.
      if (state_ == kCommentStart && commentOpener_ == "<")
        dashIsText();
      else if (inComment_)
        endComment(false);
      createGlyph();
      // An IGNORED-kind event marks the end; attributes still pending are dropped and documentEnd_
      // remembers it for processTagEvent.
      TagEvent* end = new TagEvent(lastStartOffset_, ignoredRow_->eventName(), line_);
      end->setKind(ignoredRow_->kind());
      pending_.clear();
      queueTagEvent(end);
      documentEnd_ = end;
      break;
    }
    // Column counts from 1 for the first character of a line.
    if (c == '\n') {
      column_ = 0;
      ++line_;
    } else {
      ++column_;
    }
    parseChar(c);
  }
  if (ParserEvent* event = takeFinished()) return event;
  zr_trace("Parser::getNextEvent: last event encountered");
  // When the input ended inside a quoted value, a later call that finds no event answers a
  // zero-length glyph named "attributes".
  if (state_ == kSingleQuoted || state_ == kDoubleQuoted)
    return new GlyphEvent(lastStartOffset_, 0, column_, line_, "attributes", RString());
  return nullptr;
}

// again hands the same character to the state just set; commentChar picks the comment buffer for
// it at the end.
void Parser::parseChar(int32_t c) {
  bool commentChar = false;  // c is handled as part of a comment
  bool again;                // c is handed on to the state now set
  do {
    again = false;
    switch (state_) {
      case kText:
        inAttributes_ = false;
        if (c == '\t' || c == '\n' || c == ' ') {
          // Inside a mode 4, raw or mode 2 element whitespace goes to kPreSpace and is kept;
          // elsewhere it ends the word and further blanks are skipped.
          if (preOpen_ + rawOpen_ + mode2Open_ > 0) {
            state_ = kPreSpace;
            again = true;
          } else {
            createGlyph();
            state_ = kAfterSpace;
          }
        } else if (c == '\r') {
        } else if (c == '&') {
          if (rawMode()) {
            appendChar(c);
          } else {
            createGlyph();
            state_ = kEntity;
          }
        } else if (c == '<') {
          // Raw text keeps its word open, since the "<" may turn out to be text.
          if (mode_ != 1) createGlyph();
          state_ = kTagOpen;
        } else {
          appendChar(c);
        }
        break;
      case kTagOpen:
        // In raw text only "</" can end the text; "<x" is put back as text.
        if (rawMode()) {
          if (c == '/') {
            createGlyph();
            state_ = kEndTagName;
          } else {
            appendChar('<');
            appendChar(c);
            state_ = kText;
          }
        } else if (context_.length() == 0 && endsWith(text_buffer_, '<') && !beginsTag(c)) {
          // "<" that cannot begin a tag is text, and c is read as text.
          appendChar('<');
          state_ = kText;
          again = true;
        } else if (isNameChar(c) || (c == '-' && context_.length() > 0)) {
          // After a name character "-" belongs to the name (custom
          // element names such as my-elem).
          appendChar(c);
        } else if (c == '-') {
          // Starts a comment at "<-" or "<!-"; a lone "!" is skipped, so "<!DOCTYPE" is looked up
          // as DOCTYPE.
          startComment();
          commentChar = true;
          state_ = kCommentStart;
        } else if (c == '?' && context_.length() == 0) {
          // "<?...>" (an XML declaration or processing instruction) runs
          // to the next ">" and is kept as written, as a comment is.
          startComment();
          commentChar = true;
          state_ = kBogusComment;
        } else if (c == '!') {
        } else if (c == '/') {
          state_ = kEndTagName;
        } else if (c == '>') {
          // "<>" looks up the empty name and starts an element at once with whatever row that
          // finds.
          lookUpTag();
          startElement();
        } else {
          lookUpTag();
          state_ = kInTag;
        }
        break;
      case kEndTagName:
        if (isNameChar(c)) {
          appendChar(c);
        } else if (c == '>') {
          lookUpTag();
          // In raw text an end tag of another element is written back to the text, with the row's
          // name.
          if (mode_ == 1 && currentRow_->name() != rawEndName_) {
            // Not the raw element's own end tag: it is text.
            appendChar('<');
            appendChar('/');
            const RString& name = currentRow_->name();
            for (int32_t i = 0; i < name.length(); ++i)
              appendChar(static_cast<unsigned char>(name[i]));
            appendChar('>');
            state_ = kText;
          } else {
            endElement();
          }
        } else if (mode_ == 1 && !isRawEndName()) {
          // Inside raw text "</" is an end tag only when the raw element's
          // own name follows; anything else ("</" + "x", a</b) is text.
          context_.insert(0, "</");
          state_ = kText;
          again = true;
        } else if (isSpace(c) && context_.length() > 0) {
          // Blanks and line breaks between the name and ">" ("</A\n>").
          lookUpTag();
          state_ = kEndTagSpace;
        } else {
          lookUpTag();
          // Anything else after the name drops the rest up to ">".
          state_ = kSkipToEnd;
        }
        break;
      case kEndTagSpace:
        if (c == '>') {
          endElement();
        } else if (!isSpace(c)) {
          state_ = kSkipToEnd;
        }
        break;
      case kInTag:
        // From here bytes go to the attribute buffer, not the text buffer.
        inAttributes_ = true;
        if (isSpace(c)) {
        } else if (c == '>') {
          startElement();
        } else {
          appendChar(c);
          state_ = kAttrName;
        }
        break;
      case kAttrName:
        if (isSpace(c)) {
          handle_attribute_name();
          state_ = kAfterAttrName;
        } else if (c == '=') {
          handle_attribute_name();
          state_ = kBeforeValue;
        } else if (c == '>') {
          handle_attribute_name();
          startElement();
        } else {
          appendChar(c);
        }
        break;
      case kAfterAttrName:
        if (isSpace(c)) {
        } else if (c == '>') {
          startElement();
        } else if (c == '=') {
          state_ = kBeforeValue;
        } else {
          appendChar(c);
          state_ = kAttrName;
        }
        break;
      case kBeforeValue:
        if (isSpace(c)) break;
        // An attribute not captured keeps its "=" and quotes in the word, so blind text shows it
        // as written; a captured one gets the bare value.
        if (captured_ == -1) appendChar('=');
        if (c == '>') {
          zr_trace("Parser::HTML: found = but no value");
          startElement();
        } else if (c == '\'') {
          if (captured_ == -1) appendChar(c);
          state_ = kSingleQuoted;
        } else if (c == '"') {
          if (captured_ == -1) appendChar(c);
          state_ = kDoubleQuoted;
        } else {
          appendChar(c);
          state_ = kValue;
        }
        break;
      case kValue:
        // An unquoted value ends at a blank or ">"; quotes inside it are part of the value.
        if (isSpace(c)) {
          handle_attribute_value();
          state_ = kInTag;
        } else if (c == '>') {
          handle_attribute_value();
          startElement();
        } else {
          appendChar(c);
        }
        break;
      case kSingleQuoted:
      case kDoubleQuoted:
        // Only the matching quote ends the value; blanks and ">" inside are value bytes.
        if (c == (state_ == kSingleQuoted ? '\'' : '"')) {
          if (captured_ == -1) appendChar(c);
          handle_attribute_value();
          state_ = kInTag;
        } else {
          appendChar(c);
        }
        break;
      case kEntity:
        if (isEntityChar(c)) {
          appendChar(c);
        } else if (c == ';' || c == '\n' || c == '\r') {
          decodeEntity();
          state_ = kText;
        } else {
          decodeEntity();
          state_ = kText;
          again = true;
        }
        break;
      case kSkipToEnd:
        if (c == '>') state_ = kText;
        break;
      case kCommentStart:
        // After "<-" or "<!-" a second "-" makes the comment.
        if (c == '-') {
          commentChar = true;
          state_ = kComment;
        } else if (commentOpener_ == "<") {
          // "<-" followed by anything but "-" ("x <- 5", "<->") is text,
          // and c is read as text.
          dashIsText();
          again = true;
        } else {
          // Not a comment after all ("<!-x"): its bytes go back to the
          // text, in their order, and the tag is read on.
          dropCommentStart();
          appendChar('-');
          appendChar(c);
          state_ = kTagOpen;
        }
        break;
      case kComment:
        commentChar = true;
        // One "-" before ">" closes the comment, so "<!-- a -> b" ends at "->".
        if (c == '-') state_ = kCommentDash;
        break;
      case kBogusComment:
        commentChar = true;
        // "<?..." ends at its first ">", dashes or not.
        if (c == '>') {
          context_.clear();
          state_ = kText;
        }
        break;
      case kCommentDash:
        commentChar = true;
        if (c == '>') {
          context_.clear();
          state_ = kText;
        } else if (c != '-') {
          state_ = kComment;
        }
        break;
      case kPreSpace:
        // Blanks, vertical tabs and form feeds join the word before them ("a b" gives "a " and
        // "b"); a tab or line break ends the word without joining it.
        if (c == '\t' || c == '\n') {
          createGlyph();
        } else if (c == '\r') {
        } else if (c == ' ' || c == '\v' || c == '\f') {
          appendChar(c);
        } else if (c == '<') {
          createGlyph();
          state_ = kTagOpen;
        } else if (c == '&') {
          createGlyph();
          if (rawMode()) {
            appendChar(c);
            state_ = kText;
          } else {
            state_ = kEntity;
          }
        } else {
          createGlyph();
          appendChar(c);
          state_ = kText;
        }
        break;
      case kAfterSpace:
        // Further whitespace and zero bytes are skipped; the next other character starts a new
        // word.
        if (isSpace(c) || c == 0) {
        } else if (c == '<') {
          createGlyph();
          state_ = kTagOpen;
        } else if (c == '&') {
          createGlyph();
          state_ = kEntity;
        } else {
          createGlyph();
          appendChar(c);
          state_ = kText;
        }
        break;
      case kTitleText:
        if (c == '<') {
          // A TITLE with attributes left its text in the attribute buffer;
          // it joins the text buffer here so that the bytes stay in their
          // order whatever the title event is finished with.
          if (inAttributes_) {
            text_buffer_ += attributes_buffer_;
            attributes_buffer_.clear();
            inAttributes_ = false;
          }
          if (collectingTag_ != nullptr) {
            collectingTag_->addAttribute(
                new TagEventAttribute(RString("INFOTEXT"), bytes(context_)));
            queueTagEvent(collectingTag_);  // reading goes on to the next tag
            // Held so that a comment starting before this title is handed out can finish it first,
            // with the text before the comment.
            heldTitles_.push_back(collectingTag_);
            collectingTag_ = nullptr;
          }
          context_.clear();
          blindText_.clear();
          state_ = kTagOpen;
        } else if (!isSpace(c) || context_.length() > 0) {
          appendChar(c);
        }
        break;
    }
  } while (again);

  // Every character lands, unchanged, in one of the three buffers.
  const char ch = static_cast<char>(c);
  cell_[0] = ch;
  // A character outside a comment ends an open comment; that byte belongs after it and is the one
  // processTagEvent sets aside.
  if (inComment_ && !commentChar) {
    endComment(true);
    text_buffer_ += ch;
  } else if (inComment_) {
    // A comment's buffer starts with its opener, which endComment takes off the text.
    if (comment_buffer_.length() == 0) comment_buffer_ = commentOpener_;
    comment_buffer_ += ch;
  } else if (inAttributes_) {
    attributes_buffer_ += ch;
  } else {
    text_buffer_ += ch;
  }
}

void Parser::startComment() {
  // The opener ("<", "<!", "<!!" ...) ends text_buffer_; the comment
  // buffer begins with the same bytes and they leave the text when the
  // comment ends.
  size_t at = text_buffer_.length();
  while (at > 0 && text_buffer_[at - 1] == '!') --at;
  // Example: text "ab<!" gives the opener "<!"; text "ab!" gives an empty opener.
  if (at > 0 && text_buffer_[at - 1] == '<')
    commentOpener_.assign(text_buffer_, at - 1, std::string::npos);
  else
    commentOpener_.clear();
  inComment_ = true;
  // Title events queued at a "<" (reading went on) would be finished only
  // after the comment, with the comment's bytes: they are finished now, in
  // their order, with the text before the opener.
  if (!heldTitles_.empty()) {
    // The titles get the text before the opener; the opener then starts the text buffer again.
    dropLast(text_buffer_, commentOpener_.length());
    for (TagEvent* title : heldTitles_) {
      processTagEvent(title, false);
      finishedEarly_.push_back(title);
    }
    heldTitles_.clear();
    text_buffer_ = commentOpener_;
  }
}

void Parser::dropCommentStart() {
  inComment_ = false;
  // The opener never left the text buffer, so only the bytes after it are moved back.
  text_buffer_.append(comment_buffer_, commentOpener_.length(), std::string::npos);
  comment_buffer_.clear();
}

void Parser::dashIsText() {
  dropCommentStart();
  appendChar('<');
  appendChar('-');
  state_ = kText;
}

void Parser::endComment(bool followed) {
  dropLast(text_buffer_, commentOpener_.length());
  inComment_ = false;
  makeCommentEvent();
  // An unfollowed comment is marked so that processTagEvent sets no byte aside for it.
  if (!followed) unfollowedComment_ = lastQueued();
}

bool Parser::isRawEndName() const {
  // Lengths first, then bytes with the input letters upper-cased; "</x " never matches a longer
  // name.
  if (static_cast<int32_t>(context_.length()) != rawEndName_.length()) return false;
  for (size_t i = 0; i < context_.length(); ++i) {
    char c = context_[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != rawEndName_[static_cast<int>(i)]) return false;
  }
  return true;
}

void Parser::createGlyph() {
  // Ends the current word: nothing is emitted, the word is dropped and the next one starts at the
  // current offset; an empty word changes nothing.
  if (context_.length() == 0) return;
  context_.clear();
  lastStartOffset_ = currentCharOffsetPos_;
}

void Parser::lookUpTag() {
  // Names are looked up upper-cased; an unknown name maps to IGNORED with tagKnown_ -1, and
  // attributes collected for an earlier tag are dropped.
  toUpperAscii(context_);
  const TagSpec* row = table_->find(bytes(context_));
  if (row != nullptr) {
    currentRow_ = row;
    tagKnown_ = 1;
  } else {
    currentRow_ = ignoredRow_;
    tagKnown_ = -1;
  }
  context_.clear();
  pending_.clear();
}

void Parser::handle_attribute_name() {
  currentAttributeName_ = RString();
  // The name keeps its written case as the attribute key; the upper-cased form is only for the
  // lookup.
  const RString written = bytes(context_);
  toUpperAscii(context_);
  const RString upper = bytes(context_);
  zr_tracef("Parser::handle_attribute_name: context_: %s", upper.chars());
  const TagAttrSpecList* specs = currentRow_ != nullptr ? currentRow_->attrs() : nullptr;
  bool captured = false;
  // A name the row lists is captured; otherwise ZR_REM_ATTRS of type 3 or 5 captures it;
  // everything else becomes blind text.
  if (specs != nullptr && specs->has(upper)) {
    captured = true;
    current_attribute_ = specs->get(upper);
    zr_trace("Parser::handle_attribute_name: bFound = true");
  } else if (specs != nullptr && specs->has(remAttrsName())) {
    const TagAttrSpec rem = specs->get(remAttrsName());
    if (rem.type() == 3 || rem.type() == 5) {
      captured = true;
      current_attribute_ = rem;
      zr_trace("Parser::handle_attribute_name: bFound = true");
      if (verbose_flag)
        zr_tracef("Parser::handle_attribute_name: current_attribute_:%s", rem.printed().chars());
    }
  } else {
    current_attribute_ = TagAttrSpec();
  }
  if (captured) {
    currentAttributeName_ = written;
    captured_ = 1;
    // Captured names of type 5 also go to blind text, separated by one blank from what came
    // before.
    if (current_attribute_.type() == 5) {
      if (blindText_.length() > 0 && afterName_) blindText_ += ' ';
      blindText_.append(written.chars(), static_cast<size_t>(written.length()));
    }
  } else {
    // An uncaptured name always goes to blind text, after one blank if the text does not already
    // end in one.
    if (blindText_.length() > 0 && afterName_) blindText_ += ' ';
    if (blindText_.length() > 0 && !endsWith(blindText_, ' ')) blindText_ += ' ';
    blindText_.append(written.chars(), static_cast<size_t>(written.length()));
    captured_ = -1;
  }
  afterName_ = true;
  context_.clear();
}

void Parser::handle_attribute_value() {
  if (captured_ == -1) {
    // The uncaptured value still holds its "=" and quotes, so blind text reads like the tag as
    // written.
    blindText_ += context_;
    blindText_ += ' ';
  } else {
    if (current_attribute_.type() == 5) {
      blindText_ += "=\"";
      blindText_ += context_;
      blindText_ += "\" ";
    }
    zr_tracef("Parser::handle_attribute_value: context_: %s", context_.c_str());
    // startElement hands on only the first value of each entry.
    pending_.addValue(currentAttributeName_, bytes(context_));
  }
  afterName_ = false;
  currentAttributeName_ = RString();
  context_.clear();
}

void Parser::startElement() {
  // An unknown tag gives an IGNORED event and its attributes are dropped.
  if (tagKnown_ == -1) {
    TagEvent* event = new TagEvent(lastStartOffset_, ignoredRow_->eventName(), line_);
    event->setKind(ignoredRow_->kind());
    pending_.clear();
    queueTagEvent(event);
  } else {
    const TagSpec* row = currentRow_;
    TagEvent* event = new TagEvent(lastStartOffset_, row->eventName(), line_);
    for (int32_t i = 0; i < pending_.count(); ++i) {
      const AttributeEntry& entry = pending_[i];
      const RString value = entry.firstValue();
      zr_tracef("Parser::startElement: attr_key: %s", entry.key().chars());
      zr_tracef("Parser::startElement: attr_value: %s", value.chars());
      event->addAttribute(new TagEventAttribute(entry.key(), value));
    }
    event->setAttrSpecs(row->attrs());
    event->setKeepTag(row->keepTag());
    event->setKind(row->kind());
    pending_.clear();
    openElement(row);
    // The element's mode governs the text after it until an end tag; in mode 1 only this element's
    // own end tag closes it.
    mode_ = row->mode();
    rawEndName_ = mode_ == 1 ? row->name() : RString();
    // Mode 3 holds the event and returns without setting eventEmitted_, so reading goes on through
    // the title text.
    if (mode_ == 3) {
      // The title text follows; the event is queued at the next "<". A
      // title event still held from an earlier TITLE is dropped.
      delete collectingTag_;
      collectingTag_ = event;
      state_ = kTitleText;
      context_.clear();
      return;
    }
    queueTagEvent(event);
  }
  state_ = kText;
  context_.clear();
  eventEmitted_ = true;
}

void Parser::endElement() {
  if (tagKnown_ == -1) {
    TagEvent* event = new TagEvent(lastStartOffset_, ignoredRow_->eventName(), line_);
    event->setKind(ignoredRow_->kind());
    queueTagEvent(event);
  } else {
    const TagSpec* row = currentRow_;
    TagEvent* event = new TagEvent(lastStartOffset_, row->endName(), line_);
    event->setKeepTag(row->keepTag());
    event->setKind(row->kind());
    pending_.clear();
    closeElement(row);
    currentRow_ = nullptr;
    queueTagEvent(event);
  }
  // The mode after an end tag comes from what is still open: raw over mode 2 over plain; modes 3
  // and 4 never come back this way.
  mode_ = rawOpen_ > 0 ? 1 : (mode2Open_ > 0 ? 2 : 5);
  state_ = kText;
  context_.clear();
  eventEmitted_ = true;
}

void Parser::makeCommentEvent() {
  TagEvent* event = new TagEvent(lastStartOffset_, "!--", line_);
  // Kind -1 marks a comment for processTagEvent.
  event->setKind(-1);
  queueTagEvent(event);
  eventEmitted_ = true;
  pending_.clear();
}

void Parser::decodeEntity() {
  // "&#65;" reads 65; "&#x41;" reads 0, since strtol stops at x, and a zero adds nothing; "&#300;"
  // gives 300 & 0xFF = 44.
  if (context_.length() > 0 && context_[0] == '#') {
    // The digits as atoi reads them, truncated to a byte.
    const int32_t code = static_cast<int32_t>(std::strtol(context_.c_str() + 1, nullptr, 10));
    context_.clear();
    appendChar(code & 0xFF);
  } else {
    for (const EntityName& e : kEntities) {
      if (context_ == e.name) {
        context_.clear();
        if (e.code >= 0) appendChar(e.code);
        break;
      }
    }
  }
  createGlyph();  // whatever the reference decoded to goes with the word
}

void Parser::processTagEvent(TagEvent* event, bool closeText) {
  std::string& t = text_buffer_;
  std::string& b = blindText_;
  // The last text byte before a comment event is the character that ended the comment; it is set
  // aside, kept out of the event and put back after the buffers are cleared.
  int32_t setAside = -1;
  if (event->kind() == -1) {
    zr_trace("Parser::processTagEvent: -------> Comment <-------");
    zr_tracef("Parser::processTagEvent: text_buffer_: |%s|", t.c_str());
    zr_tracef("Parser::processTagEvent: comment_buffer_: |%s|", comment_buffer_.c_str());
    if (event == unfollowedComment_) {
      unfollowedComment_ = nullptr;  // no character followed it
    } else if (t.length() > 0) {
      setAside = static_cast<unsigned char>(t[t.length() - 1]);
      dropLast(t, 1);
    }
    // Raw text is the text before the comment followed by the comment; text and blind text get the
    // two parts apart.
    event->setRawText(joined(t, comment_buffer_));
    zr_tracef("Parser::processTagEvent: text_buffer_: |%s|", t.c_str());
    zr_tracef("Parser::processTagEvent: comment_buffer_: |%s|", comment_buffer_.c_str());
    event->setText(bytes(t));
    event->setBlindText(bytes(comment_buffer_));
  } else {
    zr_trace("Parser::processTagEvent: -------> Tag <-------");
    zr_tracef("Parser::processTagEvent: text_buffer_: |%s|", t.c_str());
    zr_tracef("Parser::processTagEvent: blindText_: |%s|", b.c_str());
    event->setRawText(joined(t, attributes_buffer_));
    if (event == documentEnd_) {
      // The text after the last event, also what reads as the start of a
      // tag that the input ended in, stays as written.
      documentEnd_ = nullptr;
      t += attributes_buffer_;
      closeText = false;
      b.clear();
    }
    // Without blind text the closing ">" is supplied: "<br " becomes "<br>", and "<br" gets ">"
    // appended because it holds "<".
    if (b.length() == 0 && closeText) {
      zr_trace("Parser::processTagEvent: no blindText");
      if (endsWith(t, ' ')) {
        dropLast(t, 1);
        t += '>';
        zr_trace("Parser::processTagEvent: no blindtext: add > (space)");
      }
      if (!endsWith(t, '>') && t.find('<') != std::string::npos) {
        t += '>';
        zr_trace("Parser::processTagEvent: no blindtext: add > (no >)");
      }
    }
    zr_tracef("Parser::processTagEvent: text_buffer_: |%s|", t.c_str());
    // With blind text, the text is made to end in whitespace before it, and the blind text ends in
    // ">", a trailing blank turned into it.
    if (b.length() > 0) {
      zr_trace("Parser::processTagEvent: have blindText");
      if (!endsWith(t, '\n') && !endsWith(t, '\t') && !endsWith(t, ' ')) {
        t += ' ';
        zr_trace("Parser::processTagEvent: add space");
      }
      if (endsWith(b, ' ')) {
        dropLast(b, 1);
        b += '>';
        zr_trace("Parser::processTagEvent: blindtext: add > (space)");
      }
      if (!endsWith(b, '>')) {
        b += '>';
        zr_trace("Parser::processTagEvent: blindtext: add > (no >)");
      }
      zr_tracef("Parser::processTagEvent: blindText_: |%s|", b.c_str());
      event->setBlindText(bytes(b));
    }
    event->setText(bytes(t));
    zr_trace("Parser::processTagEvent: END -------> Tag <------- END");
  }
  // Every event consumes all three buffers; only the set-aside byte carries over.
  comment_buffer_.clear();
  attributes_buffer_.clear();
  t.clear();
  if (setAside >= 0) t.push_back(static_cast<char>(setAside));
  b.clear();
}

void Parser::openElement(const TagSpec* row) {
  OpenElement* entry = new OpenElement(row);
  openElements_.append(entry);
  // openByRow_ keeps the entries of each row in opening order.
  openByRow_[row].push_back(entry);
  countMode(row->mode(), 1);
}

void Parser::closeElement(const TagSpec* row) {
  auto it = openByRow_.find(row);
  // An end tag with no element of its row open changes nothing.
  if (it == openByRow_.end() || it->second.empty()) return;
  OpenElement* entry = it->second.front();  // the earliest opened
  it->second.pop_front();
  openElements_.remove(entry);
  countMode(row->mode(), -1);
  delete entry;
}

void Parser::clearOpenElements() {
  openElements_.clear();
  openByRow_.clear();
  preOpen_ = rawOpen_ = mode2Open_ = 0;
}

// Only modes 4, 1 and 2 are counted; these counters steer whitespace and the mode after end tags.
void Parser::countMode(int32_t mode, int32_t delta) {
  if (mode == 4) preOpen_ += delta;
  if (mode == 1) rawOpen_ += delta;
  if (mode == 2) mode2Open_ += delta;
}

void Parser::queueTagEvent(TagEvent* event) { queueEvent(event); }
