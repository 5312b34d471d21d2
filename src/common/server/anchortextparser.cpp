#include "common/server/anchortextparser.h"

#include <cstdlib>
#include <cstring>

#include "common/server/attributenames.h"

namespace editformat {
const char kTitle[] = "<title>";
const char kKey[] = "<key>";
const char kKeyEnd[] = "</key>";
const char kObjectIdEntry[] = "<!--Do-not-edit-ObjectID=\"";
const char kPathEntry[] = "<!--Do-not-edit-Path=\"";
const char kEntryCloser[] = "\"-do-not-edit-->";
const char kFColl[] = "<!--FColl=";
const char kSequence[] = "<!--Sequence=";
const char kPresentation[] = "<!--PresentationHints=";
const char kTimeCreated[] = "<!--TimeCreated=";
const char kTimeOpen[] = "<!--TimeOpen=";
const char kTimeExpire[] = "<!--TimeExpire=";
const char kLanguage[] = "<!--Language=";
const char kCommentCloser[] = "-->";
}  // namespace editformat

namespace {

using namespace editformat;

int32_t len(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

bool startsWith(const RString& text, const char* prefix) {
  const int32_t n = len(prefix);
  return text.length() >= n && std::memcmp(text.chars(), prefix, static_cast<size_t>(n)) == 0;
}

// Start of needle in text at or after from; -1 when absent.
int32_t find(const RString& text, const char* needle, int32_t from) {
  const int32_t end = text.index(needle, from);
  return end < 0 ? -1 : end - len(needle);
}

RString slice(const RString& text, int32_t from, int32_t to) {
  if (from >= to) return RString();
  return RString(text.chars() + from, to - from);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the piece's tag (from its '<' up to and including its first '>',
// gt; none when gt is -1) begins with prefix, compared without case.
bool tagBegins(const RString& piece, int32_t gt, const char* prefix) {
  const int32_t n = len(prefix);
  if (gt < 0 || n > gt + 1) return false;
  for (int32_t i = 0; i < n; ++i)
    if (lower(piece[i]) != prefix[i]) return false;
  return true;
}

bool isBlankTabNewline(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether the first word of the piece (blank, tab and newline end it) is
// word, compared without case.
bool firstWordIs(const RString& piece, const char* word) {
  int32_t i = 0;
  while (i < piece.length() && isBlankTabNewline(piece[i])) ++i;
  for (const char* w = word; *w != '\0'; ++w, ++i)
    if (i >= piece.length() || lower(piece[i]) != *w) return false;
  return i == piece.length() || isBlankTabNewline(piece[i]);
}

// The piece up to, not including, its first '>' (the whole piece without one).
RString upToGt(const RString& piece) {
  const int32_t gt = piece.index('>');
  return gt < 0 ? piece : slice(piece, 0, gt);
}

// An anchor id: "0x" and hex digits, else an unsigned decimal number; only
// the leading number counts ("0X" reads as decimal 0).
// (The conversions of "0x%lx" and "%lu", without the format parsing.)
bool readAnchorId(const RString& value, ObjectID& id) {
  const char* text = value.chars();
  char* end = nullptr;
  unsigned long v = 0;
  if (text[0] == '0' && text[1] == 'x') {
    v = std::strtoul(text + 2, &end, 16);
    if (end == text + 2) end = nullptr;
  }
  if (end == nullptr) {
    v = std::strtoul(text, &end, 10);
    if (end == text) return false;
  }
  id = ObjectID(static_cast<uint32_t>(v));
  return true;
}

// A token: characters other than '<', '!', '-', '>' and '=' skipped, then
// the run up to the next of them. pos moves to the end of the run.
bool isTokenStop(char c) { return c == '<' || c == '!' || c == '-' || c == '>' || c == '='; }
RString token(const RString& text, int32_t& pos) {
  while (pos < text.length() && isTokenStop(text[pos])) ++pos;
  const int32_t from = pos;
  while (pos < text.length() && !isTokenStop(text[pos])) ++pos;
  return slice(text, from, pos);
}

// The end marker from pos on: the piece is left after it; false when absent.
bool takeEndMarker(RString& piece, int32_t pos, const char* marker) {
  const int32_t at = find(piece, marker, pos);
  if (at < 0) return false;
  piece = piece.substrFrom(at + len(marker));
  return true;
}

// A quoted header value after prefix: double quotes skipped, the value up to
// the next one; pos after the value.
RString quotedEntryValue(const RString& piece, const char* prefix, int32_t& pos) {
  pos = len(prefix);
  while (pos < piece.length() && piece[pos] == '"') ++pos;
  const int32_t from = pos;
  while (pos < piece.length() && piece[pos] != '"') ++pos;
  return slice(piece, from, pos);
}

// A token entry after prefix: the value stored in field (always, or only
// when the end marker is found), the piece left after "-->".
// A header value becomes one line of a record: a carriage return or line
// feed in it would add attribute lines of its own.
bool holdsLineBreak(const RString& value) {
  return value.index('\n') >= 0 || value.index('\r') >= 0;
}

bool tokenEntry(RString& piece, const char* prefix, RString& field, bool storeOnlyWhenClosed) {
  int32_t pos = len(prefix);
  const RString value = token(piece, pos);
  if (holdsLineBreak(value)) return false;
  if (!storeOnlyWhenClosed) field = value;
  if (!takeEndMarker(piece, pos, kCommentCloser)) return false;
  field = value;
  return true;
}

// The working copy of an anchor tag: newlines and tabs as blanks.
RString workingCopy(const RString& piece) {
  RString copy(piece);
  copy.replaceChar('\n', ' ');
  copy.replaceChar('\t', ' ');
  return copy;
}

bool fail(MessageReporter& reporter, const RString& text) {
  reporter.error(text);
  return false;
}

bool isLanguageCode(const RString& code) { return AttributeNames::languageCodes().contains(code); }

}  // namespace

bool nextEditPiece(const RString& text, int32_t& pos, RString& piece) {
  piece = RString();
  if (pos < 0 || pos >= text.length()) return false;
  const int32_t lt = text.index('<', pos + 1);
  const int32_t end = lt < 0 ? text.length() : lt;
  piece = slice(text, pos, end);
  pos = end;
  return true;
}

bool parse_attribute_name(const RString& text, int32_t& pos, RString& name) {
  while (pos < text.length() && text[pos] == ' ') ++pos;
  if (pos >= text.length() || text[pos] == '=') return false;
  const int32_t from = pos;
  int32_t eq = text.index('=', pos);
  if (eq < 0) eq = text.length();
  pos = eq + 1;
  int32_t i = from;
  while (i < eq && text[i] != ' ') ++i;
  const int32_t wordEnd = i;
  while (i < eq && text[i] == ' ') ++i;
  if (i != eq) return false;
  name = slice(text, from, wordEnd);
  return true;
}

bool parse_quoted_value(const RString& text, int32_t& pos, RString& value) {
  while (pos < text.length() && text[pos] == ' ') ++pos;
  if (pos >= text.length() || text[pos] != '"') return false;
  const int32_t close = text.index('"', pos + 1);
  if (close < 0) return false;
  value = slice(text, pos + 1, close);
  pos = close + 1;
  return true;
}

AnchorTextParser::~AnchorTextParser() { reset(); }

void AnchorTextParser::reset() {
  documentId = ObjectID();
  parentCollection = language = rights = keywordLines = timeCreated = timeOpen = timeExpire =
      sequence = presentationHints = documentTitle = path = RString();
  keywords.clear();
  chunks.clear();
  anchors.clear();
  openAnchors.clear();
}

RString AnchorTextParser::joinText() {
  int32_t total = 0;
  for (IntrusiveListNode* n = chunks.first(); n != nullptr; n = chunks.next(n))
    total += static_cast<TextChunk*>(n)->text.length();
  RString out;
  out.reserve(total);
  while (IntrusiveListNode* n = chunks.removeFirst()) {
    TextChunk* chunk = static_cast<TextChunk*>(n);
    out.append(chunk->text.chars(), chunk->text.length());
    delete chunk;
  }
  return out;
}

bool AnchorTextParser::closeAnchor(ObjectID id, int32_t offset) {
  AnchorItem* item = find_anchor_item(openAnchors, id);
  if (item == nullptr) return false;
  openAnchors.remove(item);
  item->setEnd(offset);
  anchors.append(item);
  return true;
}

void AnchorTextParser::addText(RString& piece, ReadState& state) {
  state.offset += piece.length();
  chunks.append(new TextChunk(piece));
  piece = RString();
}

bool AnchorTextParser::parse(const RString& text, int32_t& pos, MessageReporter& reporter) {
  ReadState state;
  bool firstTitle = true;
  RString piece;
  while (piece.length() > 0 || (pos >= 0 && pos < text.length())) {
    if (piece.length() == 0 && !nextEditPiece(text, pos, piece)) break;
    if (piece.length() == 0) continue;
    switch (classify(piece, state, reporter, false)) {
      case kPieceFailed:
        return false;
      case kPieceTitle: {
        if (!firstTitle) return true;
        firstTitle = false;
        state.offset = 0;
        TextChunk* chunk = nullptr;
        title(piece, state.offset, chunk);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

AnchorTextParser::PieceResult AnchorTextParser::classify(RString& piece, ReadState& state,
                                                         MessageReporter& reporter,
                                                         bool lowerTimeNames) {
  const int32_t gt = piece.length() > 0 && piece[0] == '<' ? piece.index('>') : -1;
  TextChunk* chunk = nullptr;
  auto failed = [&reporter](const RString& text) {
    reporter.error(text);
    return kPieceFailed;
  };
  if (tagBegins(piece, gt, kKeyEnd)) {
    if (!state.inKeyBlock) return failed("Error: unexpected </KEY>-Tag");
    state.inKeyBlock = false;
    keyEnd(piece, state.offset, chunk);
    return kPieceHandled;
  }
  if (state.inKeyBlock && piece[0] == '<')
    return failed(RString("Error: unexpected Tag:") + upToGt(piece));
  if (tagBegins(piece, gt, kTitle)) return kPieceTitle;

  const struct {
    const char* prefix;
    bool (AnchorTextParser::*handler)(RString&);
    const char* error;
    const char* lowerError;
  } entries[] = {
      {kObjectIdEntry, &AnchorTextParser::headerObjectID, "Error: Id of document not readable",
       nullptr},
      {kPathEntry, &AnchorTextParser::headerPath, "Error: in path-entry", nullptr},
      {kFColl, &AnchorTextParser::headerFColl, "Error: in FColl-entry", nullptr},
      {kSequence, &AnchorTextParser::headerSequence, "Error: in sequence-entry", nullptr},
      {kPresentation, &AnchorTextParser::headerPresentationHints,
       "Error: in PresentationHints-entry", nullptr},
      {kTimeCreated, &AnchorTextParser::headerTimeCreated, "Error: in TimeCreated-entry",
       "Error: in timeCreated-entry"},
      {kTimeOpen, &AnchorTextParser::headerTimeOpen, "Error: in TimeOpen-entry",
       "Error: in timeOpen-entry"},
      {kTimeExpire, &AnchorTextParser::headerTimeExpire, "Error: in TimeExpire-entry",
       "Error: in timeExpire-entry"},
      {kLanguage, &AnchorTextParser::headerLanguage, "Error: in Language-entry", nullptr},
  };
  for (const auto& e : entries) {
    if (!startsWith(piece, e.prefix)) continue;
    const bool ok = (this->*e.handler)(piece) &&
                    (e.handler != &AnchorTextParser::headerLanguage || isLanguageCode(language));
    if (!ok) return failed(lowerTimeNames && e.lowerError ? e.lowerError : e.error);
    return e.handler == &AnchorTextParser::headerFColl ? kPieceFColl : kPieceHandled;
  }

  if (tagBegins(piece, gt, kKey)) {
    state.inKeyBlock = true;
    keyBlock(piece, state.offset, chunk);
    return kPieceHandled;
  }
  if (tagBegins(piece, gt, "<inline"))
    return inlineAnchor(piece, state.offset, reporter) ? kPieceHandled : kPieceFailed;
  if (tagBegins(piece, gt, "<a")) {
    if (firstWordIs(piece, "<as"))
      return anchorStart(piece, state.offset, reporter) ? kPieceHandled : kPieceFailed;
    if (firstWordIs(piece, "<ae"))
      return anchorEnd(piece, state.offset, reporter) ? kPieceHandled : kPieceFailed;
  }
  addText(piece, state);
  return kPieceHandled;
}

bool AnchorTextParser::title(RString& piece, int32_t& offset, TextChunk*& chunk) {
  const int32_t skip = len(kTitle);
  int32_t nl = piece.index('\n', skip < piece.length() ? skip : piece.length());
  if (nl < 0) nl = piece.length();
  documentTitle = slice(piece, skip, nl);
  chunk = new TextChunk(RString(kTitle) + documentTitle);
  chunks.append(chunk);
  offset += skip + documentTitle.length();
  piece = piece.substrFrom(nl);
  return true;
}

bool AnchorTextParser::keyBlock(RString& piece, int32_t& offset, TextChunk*& chunk) {
  int32_t pos = len(kKey);
  while (pos < piece.length()) {
    int32_t nl = piece.index('\n', pos);
    if (nl < 0) nl = piece.length();
    if (nl > pos) {
      const RString keyword = slice(piece, pos, nl);
      keywords.insert(keyword);
      keywordLines += RString("\nKeyword=") + keyword;
    }
    pos = nl + 1;
  }
  chunk = new TextChunk(piece);
  chunks.append(chunk);
  offset += piece.length();
  piece = RString();
  return true;
}

bool AnchorTextParser::keyEnd(RString& piece, int32_t& offset, TextChunk*& chunk) {
  chunk = new TextChunk(kKeyEnd);
  chunks.append(chunk);
  offset += len(kKeyEnd);
  piece = piece.substrFrom(len(kKeyEnd));
  return true;
}

bool AnchorTextParser::headerObjectID(RString& piece) {
  int32_t pos = 0;
  const RString value = quotedEntryValue(piece, kObjectIdEntry, pos);
  documentId = ObjectID(value);
  if (documentId.value() == 0) return false;
  return takeEndMarker(piece, pos, kEntryCloser);
}

bool AnchorTextParser::headerPath(RString& piece) {
  int32_t pos = 0;
  RString value = quotedEntryValue(piece, kPathEntry, pos);
  value.replaceChar('\n', ' ');
  if (value.length() == 0) return false;
  path = value;
  return takeEndMarker(piece, pos, kEntryCloser);
}

bool AnchorTextParser::headerFColl(RString& piece) {
  const int32_t from = len(kFColl);
  const int32_t close = find(piece, kCommentCloser, from);
  if (close < 0) return false;
  const RString text = slice(piece, from, close);
  int32_t i = 0;
  while (i < text.length() && text[i] == ' ') ++i;
  int32_t j = i;
  while (j < text.length() && text[j] != ' ') ++j;
  const RString name = j > i ? slice(text, i, j) : text;
  if (holdsLineBreak(name)) return false;
  parentCollection = name;
  piece = piece.substrFrom(close + len(kCommentCloser));
  return true;
}

bool AnchorTextParser::headerSequence(RString& piece) {
  int32_t pos = len(kSequence);
  const bool minus = pos < piece.length() && piece[pos] == '-';
  if (minus) ++pos;
  const RString value = token(piece, pos);
  if (holdsLineBreak(value)) return false;
  sequence = minus ? RString("-") + value : value;
  return takeEndMarker(piece, pos, kCommentCloser);
}

bool AnchorTextParser::headerPresentationHints(RString& piece) {
  return tokenEntry(piece, kPresentation, presentationHints, false);
}
bool AnchorTextParser::headerTimeCreated(RString& piece) {
  return tokenEntry(piece, kTimeCreated, timeCreated, false);
}
bool AnchorTextParser::headerTimeOpen(RString& piece) {
  return tokenEntry(piece, kTimeOpen, timeOpen, false);
}
bool AnchorTextParser::headerTimeExpire(RString& piece) {
  return tokenEntry(piece, kTimeExpire, timeExpire, false);
}
bool AnchorTextParser::headerLanguage(RString& piece) {
  return tokenEntry(piece, kLanguage, language, true);
}

namespace {

// Steps shared by the start and inline tags: the tag's '>' searched from
// tagFrom, the id attribute read from there. On success gt, pos (after the
// id value) and id are set; on failure the error has been reported.
bool readIdAttribute(const RString& piece, const RString& copy, int32_t tagFrom, int32_t& gt,
                     int32_t& pos, ObjectID& id, MessageReporter& reporter) {
  gt = piece.index('>', tagFrom < piece.length() ? tagFrom : piece.length());
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + piece);
  pos = tagFrom;
  RString name;
  if (!parse_attribute_name(copy, pos, name) || pos - 1 > gt)
    return fail(reporter,
                RString("Error: anchor start tag without or garbled attributes: ") + copy);
  if (name.toLower() != "id")
    return fail(reporter, RString("Error: attribute ID expected: ") + copy);
  RString value;
  if (!parse_quoted_value(copy, pos, value) || pos - 1 > gt)
    return fail(reporter, RString("Error: value of ID attribute expected: ") + copy);
  if (!readAnchorId(value, id))
    return fail(reporter, RString("Error: value of ID attribute not valid: ") + copy);
  return true;
}

// The tag's end when the value ended after it: the first '>' from the end
// of the value. False (reported) when there is none.
bool tagEndAfterValue(const RString& piece, int32_t valueEnd, int32_t& gt,
                      MessageReporter& reporter) {
  if (valueEnd - 1 <= gt) return true;
  gt = piece.index('>', valueEnd);
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + piece);
  return true;
}

}  // namespace

bool AnchorTextParser::anchorStart(RString& piece, int32_t& offset, MessageReporter& reporter) {
  const RString copy = workingCopy(piece);
  int32_t gt = 0, pos = 0;
  ObjectID id;
  if (!readIdAttribute(piece, copy, 3, gt, pos, id, reporter)) return false;
  RString name;
  if (!parse_attribute_name(copy, pos, name) || pos - 1 > gt)
    return fail(reporter,
                RString("Error: anchor start tag with too less or garbled attributes: ") + copy);
  RString lower(name);
  lower.toLower();
  RString value;
  if (lower == "key") {
    if (!parse_quoted_value(copy, pos, value))
      return fail(reporter, RString("Error: value of KEY attribute expected: ") + copy);
    if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
    openAnchors.append(new AnchorItem(id, false, value, offset));
  } else if (lower == "dhint") {
    if (!parse_quoted_value(copy, pos, value))
      return fail(reporter, RString("Error: value of DHINT attribute expected: ") + copy);
    if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
    const RString cut = slice(copy, 0, gt);
    RString type, typeName;
    int32_t at = pos;
    if (parse_attribute_name(cut, at, typeName)) {
      RString lowerType(typeName);
      if (lowerType.toLower() != "type")
        return fail(reporter, RString("Error: in anchor at '") + typeName +
                                  "' (type attribute expected): " + cut);
      if (!parse_quoted_value(cut, at, type))
        return fail(reporter, RString("Error: value of TYPE attribute expected: ") + cut);
    }
    openAnchors.append(new AnchorItem(id, true, value, type, offset));
  } else {
    return fail(reporter, RString("Error: unexpected attribute:") + name + ":" + copy);
  }
  piece = piece.substrFrom(gt + 1);
  return true;
}

bool AnchorTextParser::inlineAnchor(RString& piece, int32_t& offset, MessageReporter& reporter) {
  const RString copy = workingCopy(piece);
  int32_t gt = 0, pos = 0;
  ObjectID id;
  if (!readIdAttribute(piece, copy, 7, gt, pos, id, reporter)) return false;
  RString name;
  if (!parse_attribute_name(copy, pos, name) || pos - 1 > gt)
    return fail(reporter,
                RString("Error: anchor start tag with too less or garbled attributes: ") + copy);
  RString lower(name);
  if (lower.toLower() != "dhint")
    return fail(reporter, RString("Error: unexpected attribute:") + name + ":" + copy);
  RString hint;
  if (!parse_quoted_value(copy, pos, hint))
    return fail(reporter, RString("Error: value of DHINT attribute expected: ") + copy);
  if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
  openAnchors.append(new AnchorItem(id, true, hint, "inline", offset));
  closeAnchor(id, offset);
  piece = piece.substrFrom(gt + 1);
  return true;
}

bool AnchorTextParser::anchorEnd(RString& piece, int32_t& offset, MessageReporter& reporter) {
  static const DelimiterSet wordEnds = [] {
    DelimiterSet d;
    d.set(" \t\n=", 4);
    return d;
  }();
  static const DelimiterSet idEnds = [] {
    DelimiterSet d;
    d.set(" \t\n=\"", 5);
    return d;
  }();
  int32_t pos = 3;
  RString word;
  if (!piece.nextToken(pos, wordEnds, word) || word.toLower() != "id")
    return fail(reporter, RString("Error: id expected: ") + upToGt(piece));
  RString idWord;
  if (!piece.nextToken(pos, idEnds, idWord))
    return fail(reporter, RString("Error: value of id expected: ") + upToGt(piece));
  ObjectID id;
  if (!readAnchorId(idWord, id))
    return fail(reporter, RString("Error: \"id\" expected: ") + upToGt(piece));
  const int32_t gt = piece.index('>', pos);
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + upToGt(piece));
  if (!closeAnchor(id, offset))
    return fail(reporter, RString("Error: Startanchor ") + id.toString() + "not found");
  piece = piece.substrFrom(gt + 1);
  return true;
}
