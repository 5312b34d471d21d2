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

// A piece read in place: the n bytes at p. The anchor tags are read on it
// with the working copy's rules (newline and tab as blanks, tabsAsBlanks),
// so that only the values taken and the texts of errors are copied.
struct Bytes {
  const char* p;
  int32_t n;

  // Position of c at or after from; -1 when absent.
  int32_t find(char c, int32_t from) const {
    if (from < 0) from = 0;
    if (from >= n) return -1;
    const void* hit = std::memchr(p + from, c, static_cast<size_t>(n - from));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - p) : -1;
  }
  RString text(int32_t from, int32_t to) const {
    return from >= to ? RString() : RString(p + from, to - from);
  }
  RString all() const { return text(0, n); }
};

bool startsWith(const Bytes& text, const char* prefix) {
  const int32_t n = len(prefix);
  return text.n >= n && std::memcmp(text.p, prefix, static_cast<size_t>(n)) == 0;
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
bool tagBegins(const Bytes& piece, int32_t gt, const char* prefix) {
  const int32_t n = len(prefix);
  if (gt < 0 || n > gt + 1) return false;
  for (int32_t i = 0; i < n; ++i)
    if (lower(piece.p[i]) != prefix[i]) return false;
  return true;
}

bool isBlankTabNewline(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether the first word of the piece (blank, tab and newline end it) is
// word, compared without case.
bool firstWordIs(const Bytes& piece, const char* word) {
  int32_t i = 0;
  while (i < piece.n && isBlankTabNewline(piece.p[i])) ++i;
  for (const char* w = word; *w != '\0'; ++w, ++i)
    if (i >= piece.n || lower(piece.p[i]) != *w) return false;
  return i == piece.n || isBlankTabNewline(piece.p[i]);
}

// The piece up to, not including, its first '>' (the whole piece without one).
RString upToGt(const Bytes& piece) {
  const int32_t gt = piece.find('>', 0);
  return gt < 0 ? piece.all() : piece.text(0, gt);
}

// An anchor id: "0x" and hex digits, else an unsigned decimal number; only
// the leading number counts ("0X" reads as decimal 0).
// (The conversions of "0x%lx" and "%lu", without the format parsing.)
bool readAnchorId(const char* text, ObjectID& id) {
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

bool isBlank(char c, bool tabsAsBlanks) {
  return c == ' ' || (tabsAsBlanks && (c == '\n' || c == '\t'));
}

// Whether the bytes [from, to) read as a C string (up to a NUL) equal word
// compared without case.
bool wordIs(const Bytes& b, int32_t from, int32_t to, const char* word) {
  const void* nul = std::memchr(b.p + from, '\0', static_cast<size_t>(to - from));
  if (nul != nullptr) to = static_cast<int32_t>(static_cast<const char*>(nul) - b.p);
  for (int32_t i = from; i < to; ++i, ++word)
    if (*word == '\0' || lower(b.p[i]) != *word) return false;
  return *word == '\0';
}

// An attribute name from pos: blanks skipped, the word up to the next '='
// with only blanks between them; pos after the '='. [from, to) is the name.
bool attributeNameAt(const Bytes& b, int32_t& pos, int32_t& from, int32_t& to, bool tabsAsBlanks) {
  while (pos < b.n && isBlank(b.p[pos], tabsAsBlanks)) ++pos;
  if (pos >= b.n || b.p[pos] == '=') return false;
  from = pos;
  int32_t eq = b.find('=', pos);
  if (eq < 0) eq = b.n;
  pos = eq + 1;
  int32_t i = from;
  while (i < eq && !isBlank(b.p[i], tabsAsBlanks)) ++i;
  to = i;
  while (i < eq && isBlank(b.p[i], tabsAsBlanks)) ++i;
  return i == eq;
}

// A double-quoted value from pos: blanks skipped, the value up to the next
// double quote; pos after it. [from, to) is the value.
bool quotedValueAt(const Bytes& b, int32_t& pos, int32_t& from, int32_t& to, bool tabsAsBlanks) {
  while (pos < b.n && isBlank(b.p[pos], tabsAsBlanks)) ++pos;
  if (pos >= b.n || b.p[pos] != '"') return false;
  const int32_t close = b.find('"', pos + 1);
  if (close < 0) return false;
  from = pos + 1;
  to = close;
  pos = close + 1;
  return true;
}

// A value of the working copy: newlines and tabs as blanks.
RString copiedValue(const Bytes& b, int32_t from, int32_t to) {
  RString value = b.text(from, to);
  const Bytes v{b.p + from, to - from};
  if (v.find('\n', 0) >= 0 || v.find('\t', 0) >= 0) {
    value.replaceChar('\n', ' ');
    value.replaceChar('\t', ' ');
  }
  return value;
}

int32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// readAnchorId on the bytes [from, to). The usual forms ("0x" and up to
// eight hex digits, or up to nine decimal digits, nothing else) are read
// directly; any other is copied to a terminated buffer for readAnchorId.
bool readAnchorIdAt(const Bytes& b, int32_t from, int32_t to, ObjectID& id) {
  const char* s = b.p + from;
  const int32_t n = to - from;
  uint32_t v = 0;
  int32_t i = 0;
  const bool hex = n >= 3 && n <= 10 && s[0] == '0' && s[1] == 'x';
  if (hex) {
    for (i = 2; i < n && hexDigit(s[i]) >= 0; ++i)
      v = v * 16 + static_cast<uint32_t>(hexDigit(s[i]));
  } else if (n >= 1 && n <= 9) {
    for (i = 0; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
      v = v * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  if (n > 0 && i == n) {
    id = ObjectID(v);
    return true;
  }
  char small[64];
  if (n < static_cast<int32_t>(sizeof small)) {
    if (n > 0) std::memcpy(small, b.p + from, static_cast<size_t>(n));
    small[n > 0 ? n : 0] = '\0';
    return readAnchorId(small, id);
  }
  return readAnchorId(b.text(from, to).chars(), id);
}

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
  const Bytes b{text.chars(), text.length()};
  int32_t from = 0, to = 0;
  if (!attributeNameAt(b, pos, from, to, false)) return false;
  name = b.text(from, to);
  return true;
}

bool parse_quoted_value(const RString& text, int32_t& pos, RString& value) {
  const Bytes b{text.chars(), text.length()};
  int32_t from = 0, to = 0;
  if (!quotedValueAt(b, pos, from, to, false)) return false;
  value = b.text(from, to);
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
  // Each piece is read where it stands in the text; only what is kept (a
  // chunk, a value) is copied.
  while (pos >= 0 && pos < text.length()) {
    const int32_t lt = text.index('<', pos + 1);
    const int32_t end = lt < 0 ? text.length() : lt;
    int32_t from = pos;
    pos = end;
    while (from < end) {
      const char* at = text.chars() + from;
      const int32_t n = end - from;
      int32_t used = 0;
      switch (classifyBytes(at, n, used, state, reporter, false)) {
        case kPieceFailed:
          return false;
        case kPieceTitle: {
          if (!firstTitle) return true;
          firstTitle = false;
          state.offset = 0;
          TextChunk* chunk = nullptr;
          used = titleBytes(at, n, state.offset, chunk);
          break;
        }
        default:
          if (used == 0) {
            state.offset += n;
            chunks.append(new TextChunk(RString(at, n)));
            used = n;
          }
          break;
      }
      from += used;
    }
  }
  return true;
}

AnchorTextParser::PieceResult AnchorTextParser::classify(RString& piece, ReadState& state,
                                                         MessageReporter& reporter,
                                                         bool lowerTimeNames) {
  int32_t used = 0;
  const PieceResult result =
      classifyBytes(piece.chars(), piece.length(), used, state, reporter, lowerTimeNames);
  if (result == kPieceHandled && used == 0)
    addText(piece, state);
  else if (used > 0)
    piece = piece.substrFrom(used);
  return result;
}

AnchorTextParser::PieceResult AnchorTextParser::classifyBytes(const char* p, int32_t n,
                                                              int32_t& used, ReadState& state,
                                                              MessageReporter& reporter,
                                                              bool lowerTimeNames) {
  const Bytes piece{p, n};
  used = 0;
  const int32_t gt = n > 0 && p[0] == '<' ? piece.find('>', 0) : -1;
  TextChunk* chunk = nullptr;
  auto failed = [&reporter](const RString& text) {
    reporter.error(text);
    return kPieceFailed;
  };
  // The rare kinds are read by their handlers on a copy of the piece.
  auto onCopy = [&](bool (AnchorTextParser::*handler)(RString&)) {
    RString copy = piece.all();
    const bool ok = (this->*handler)(copy);
    used = n - copy.length();
    return ok;
  };
  if (tagBegins(piece, gt, kKeyEnd)) {
    if (!state.inKeyBlock) return failed("Error: unexpected </KEY>-Tag");
    state.inKeyBlock = false;
    RString copy = piece.all();
    keyEnd(copy, state.offset, chunk);
    used = n - copy.length();
    return kPieceHandled;
  }
  if (state.inKeyBlock && n > 0 && p[0] == '<')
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
  if (n > 1 && p[0] == '<' && p[1] == '!') {
    for (const auto& e : entries) {
      if (!startsWith(piece, e.prefix)) continue;
      const bool ok = onCopy(e.handler) &&
                      (e.handler != &AnchorTextParser::headerLanguage || isLanguageCode(language));
      if (!ok) return failed(lowerTimeNames && e.lowerError ? e.lowerError : e.error);
      return e.handler == &AnchorTextParser::headerFColl ? kPieceFColl : kPieceHandled;
    }
  }

  if (tagBegins(piece, gt, kKey)) {
    state.inKeyBlock = true;
    RString copy = piece.all();
    keyBlock(copy, state.offset, chunk);
    used = n - copy.length();
    return kPieceHandled;
  }
  bool ok = true;
  if (tagBegins(piece, gt, "<inline"))
    ok = inlineAnchorBytes(p, n, used, state.offset, reporter);
  else if (tagBegins(piece, gt, "<a") && firstWordIs(piece, "<as"))
    ok = anchorStartBytes(p, n, used, state.offset, reporter);
  else if (tagBegins(piece, gt, "<a") && firstWordIs(piece, "<ae"))
    ok = anchorEndBytes(p, n, used, state.offset, reporter);
  return ok ? kPieceHandled : kPieceFailed;
}

int32_t AnchorTextParser::titleBytes(const char* p, int32_t n, int32_t& offset, TextChunk*& chunk) {
  const Bytes piece{p, n};
  const int32_t skip = len(kTitle);
  int32_t nl = piece.find('\n', skip < n ? skip : n);
  if (nl < 0) nl = n;
  documentTitle = piece.text(skip, nl);
  chunk = new TextChunk(RString(kTitle) + documentTitle);
  chunks.append(chunk);
  offset += skip + documentTitle.length();
  return nl;
}

bool AnchorTextParser::title(RString& piece, int32_t& offset, TextChunk*& chunk) {
  piece = piece.substrFrom(titleBytes(piece.chars(), piece.length(), offset, chunk));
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

// The working copy of the piece for the texts of errors.
RString copyOf(const Bytes& piece) { return workingCopy(piece.all()); }

// Steps shared by the start and inline tags: the tag's '>' searched from
// tagFrom, the id attribute read from there. On success gt, pos (after the
// id value) and id are set; on failure the error has been reported.
bool readIdAttribute(const Bytes& piece, int32_t tagFrom, int32_t& gt, int32_t& pos, ObjectID& id,
                     MessageReporter& reporter) {
  gt = piece.find('>', tagFrom < piece.n ? tagFrom : piece.n);
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + piece.all());
  pos = tagFrom;
  int32_t from = 0, to = 0;
  if (!attributeNameAt(piece, pos, from, to, true) || pos - 1 > gt)
    return fail(reporter,
                RString("Error: anchor start tag without or garbled attributes: ") + copyOf(piece));
  if (!wordIs(piece, from, to, "id"))
    return fail(reporter, RString("Error: attribute ID expected: ") + copyOf(piece));
  if (!quotedValueAt(piece, pos, from, to, true) || pos - 1 > gt)
    return fail(reporter, RString("Error: value of ID attribute expected: ") + copyOf(piece));
  if (!readAnchorIdAt(piece, from, to, id))
    return fail(reporter, RString("Error: value of ID attribute not valid: ") + copyOf(piece));
  return true;
}

// The tag's end when the value ended after it: the first '>' from the end
// of the value. False (reported) when there is none.
bool tagEndAfterValue(const Bytes& piece, int32_t valueEnd, int32_t& gt,
                      MessageReporter& reporter) {
  if (valueEnd - 1 <= gt) return true;
  gt = piece.find('>', valueEnd);
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + piece.all());
  return true;
}

// A token from pos: the end characters (blank, tab, newline, '=' and, with
// quote, '"') skipped, then the run up to the next of them or a NUL.
bool endTagToken(const Bytes& piece, int32_t& pos, bool quote, int32_t& from, int32_t& to) {
  auto ends = [quote](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '=' || (quote && c == '"');
  };
  if (pos < 0 || pos >= piece.n) return false;
  int32_t i = pos;
  while (i < piece.n && ends(piece.p[i])) ++i;
  if (i >= piece.n || piece.p[i] == '\0') return false;
  from = i;
  while (i < piece.n && piece.p[i] != '\0' && !ends(piece.p[i])) ++i;
  to = pos = i;
  return true;
}

}  // namespace

bool AnchorTextParser::anchorStart(RString& piece, int32_t& offset, MessageReporter& reporter) {
  int32_t used = 0;
  if (!anchorStartBytes(piece.chars(), piece.length(), used, offset, reporter)) return false;
  piece = piece.substrFrom(used);
  return true;
}

bool AnchorTextParser::inlineAnchor(RString& piece, int32_t& offset, MessageReporter& reporter) {
  int32_t used = 0;
  if (!inlineAnchorBytes(piece.chars(), piece.length(), used, offset, reporter)) return false;
  piece = piece.substrFrom(used);
  return true;
}

bool AnchorTextParser::anchorEnd(RString& piece, int32_t& offset, MessageReporter& reporter) {
  int32_t used = 0;
  if (!anchorEndBytes(piece.chars(), piece.length(), used, offset, reporter)) return false;
  piece = piece.substrFrom(used);
  return true;
}

bool AnchorTextParser::anchorStartBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                                        MessageReporter& reporter) {
  const Bytes piece{p, n};
  int32_t gt = 0, pos = 0;
  ObjectID id;
  if (!readIdAttribute(piece, 3, gt, pos, id, reporter)) return false;
  int32_t nameFrom = 0, nameTo = 0;
  if (!attributeNameAt(piece, pos, nameFrom, nameTo, true) || pos - 1 > gt)
    return fail(reporter, RString("Error: anchor start tag with too less or garbled attributes: ") +
                              copyOf(piece));
  int32_t from = 0, to = 0;
  if (wordIs(piece, nameFrom, nameTo, "key")) {
    if (!quotedValueAt(piece, pos, from, to, true))
      return fail(reporter, RString("Error: value of KEY attribute expected: ") + copyOf(piece));
    if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
    openAnchors.append(new AnchorItem(id, false, copiedValue(piece, from, to), offset));
  } else if (wordIs(piece, nameFrom, nameTo, "dhint")) {
    if (!quotedValueAt(piece, pos, from, to, true))
      return fail(reporter, RString("Error: value of DHINT attribute expected: ") + copyOf(piece));
    if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
    const RString hint = copiedValue(piece, from, to);
    const Bytes cut{piece.p, gt};
    RString type;
    int32_t at = pos;
    if (attributeNameAt(cut, at, from, to, true)) {
      if (!wordIs(cut, from, to, "type"))
        return fail(reporter, RString("Error: in anchor at '") + cut.text(from, to) +
                                  "' (type attribute expected): " + copyOf(cut));
      if (!quotedValueAt(cut, at, from, to, true))
        return fail(reporter, RString("Error: value of TYPE attribute expected: ") + copyOf(cut));
      type = copiedValue(cut, from, to);
    }
    openAnchors.append(new AnchorItem(id, true, hint, type, offset));
  } else {
    return fail(reporter, RString("Error: unexpected attribute:") + piece.text(nameFrom, nameTo) +
                              ":" + copyOf(piece));
  }
  used = gt + 1;
  return true;
}

bool AnchorTextParser::inlineAnchorBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                                         MessageReporter& reporter) {
  const Bytes piece{p, n};
  int32_t gt = 0, pos = 0;
  ObjectID id;
  if (!readIdAttribute(piece, 7, gt, pos, id, reporter)) return false;
  int32_t nameFrom = 0, nameTo = 0;
  if (!attributeNameAt(piece, pos, nameFrom, nameTo, true) || pos - 1 > gt)
    return fail(reporter, RString("Error: anchor start tag with too less or garbled attributes: ") +
                              copyOf(piece));
  if (!wordIs(piece, nameFrom, nameTo, "dhint"))
    return fail(reporter, RString("Error: unexpected attribute:") + piece.text(nameFrom, nameTo) +
                              ":" + copyOf(piece));
  int32_t from = 0, to = 0;
  if (!quotedValueAt(piece, pos, from, to, true))
    return fail(reporter, RString("Error: value of DHINT attribute expected: ") + copyOf(piece));
  if (!tagEndAfterValue(piece, pos, gt, reporter)) return false;
  openAnchors.append(new AnchorItem(id, true, copiedValue(piece, from, to), "inline", offset));
  closeAnchor(id, offset);
  used = gt + 1;
  return true;
}

bool AnchorTextParser::anchorEndBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                                      MessageReporter& reporter) {
  const Bytes piece{p, n};
  int32_t pos = 3, from = 0, to = 0;
  if (!endTagToken(piece, pos, false, from, to) || !wordIs(piece, from, to, "id"))
    return fail(reporter, RString("Error: id expected: ") + upToGt(piece));
  if (!endTagToken(piece, pos, true, from, to))
    return fail(reporter, RString("Error: value of id expected: ") + upToGt(piece));
  ObjectID id;
  if (!readAnchorIdAt(piece, from, to, id))
    return fail(reporter, RString("Error: \"id\" expected: ") + upToGt(piece));
  const int32_t gt = piece.find('>', pos);
  if (gt < 0) return fail(reporter, RString("Error: end of anchor missing: ") + upToGt(piece));
  if (!closeAnchor(id, offset))
    return fail(reporter, RString("Error: Startanchor ") + id.toString() + "not found");
  used = gt + 1;
  return true;
}
