// HtmlInsertParser: state, text pieces, tags, comment declarations, the
// handler table and the attribute readers. The head handlers are in
// htmlinserthead.cpp, the link handlers in htmlinsertlinks.cpp.
#include "common/server/htmlinsertparser.h"

#include <cstring>

// Sorts each piece the SGML scanner hands over. text() drops leading blank text and keeps the
// rest. tag() keeps literal-mode and unknown tags and passes any other tag to a handler found by
// binary search in the table that init() fills. raw() follows a comment declaration over several
// pieces through rawMode. Kept pieces become TextChunks and add their length to textOffset, and
// takeText() joins them afterwards. init() has to run before a parse, since only it fills the
// table, while reset() returns per-document state and copies documentURI into baseURI.
bool TagHandlerTable::insert(const RString& name, TagHandler handler) {
  return entries_.insert(TagHandlerEntry{name, handler});
}

// Half-open binary search over the byte-ordered entries; with 36 entries and the name at index 20,
// mid visits 18, 27, 23, 21 and then 20.
TagHandler TagHandlerTable::find(const RString& name) const {
  int32_t lo = 0, hi = entries_.count();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const RString& at = entries_[mid].name;
    if (at == name) return entries_[mid].handler;
    if (at < name)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

HtmlInsertParser::HtmlInsertParser()
    : contentStarted(false),
      localFileBase(false),
      frameState(0),
      headLength(0),
      handlers(new TagHandlerTable),
      inXmp(false),
      inListing(false),
      inPlaintext(false),
      inScript(false),
      textOffset(0) {}

HtmlInsertParser::~HtmlInsertParser() {
  delete handlers;
  links.clear();
  textChunks.clear();
  openAnchors.clear();
}

void HtmlInsertParser::init() {
  struct Row {
    const char* name;
    TagHandler handler;
  };
  // insert places each row by its name, so the order listed here does not decide the table's
  // order; taking the address of the virtual raw means a subclass override is the one that answers
  // "!--".
  static const Row rows[] = {
      {"!--", &HtmlInsertParser::raw},
      {"!doctype", &HtmlInsertParser::doctypeTag},
      {"/a", &HtmlInsertParser::anchorEndTag},
      {"/head", &HtmlInsertParser::headEndTag},
      {"/script", &HtmlInsertParser::scriptEndTag},
      {"/title", &HtmlInsertParser::skipTag},
      {"a", &HtmlInsertParser::anchorTag},
      {"area", &HtmlInsertParser::intagHref},
      {"applet", &HtmlInsertParser::appletTag},
      {"base", &HtmlInsertParser::baseTag},
      {"body", &HtmlInsertParser::bodyTag},
      {"fig", &HtmlInsertParser::figTag},
      {"frame", &HtmlInsertParser::intagSrc},
      {"frameset", &HtmlInsertParser::framesetTag},
      {"form", &HtmlInsertParser::formTag},
      {"h1", &HtmlInsertParser::intagSrc},
      {"h2", &HtmlInsertParser::intagSrc},
      {"h3", &HtmlInsertParser::intagSrc},
      {"h4", &HtmlInsertParser::intagSrc},
      {"h5", &HtmlInsertParser::intagSrc},
      {"h6", &HtmlInsertParser::intagSrc},
      {"head", &HtmlInsertParser::headTag},
      {"hr", &HtmlInsertParser::intagSrc},
      {"html", &HtmlInsertParser::htmlTag},
      {"img", &HtmlInsertParser::imgTag},
      {"input", &HtmlInsertParser::intagSrc},
      {"li", &HtmlInsertParser::intagSrc},
      {"link", &HtmlInsertParser::linkTag},
      {"meta", &HtmlInsertParser::metaTag},
      {"nextid", &HtmlInsertParser::skipTag},
      {"note", &HtmlInsertParser::intagSrc},
      {"overlay", &HtmlInsertParser::figTag},
      {"script", &HtmlInsertParser::scriptTag},
      {"select", &HtmlInsertParser::intagSrc},
      {"title", &HtmlInsertParser::titleTag},
      {"ul", &HtmlInsertParser::intagSrc},
  };
  // Cleared first so that a second init() does not meet names already present, which insert would
  // refuse.
  handlers->clear();
  for (const Row& row : rows) handlers->insert(row.name, row.handler);
  reset();
}

void HtmlInsertParser::reset() {
  contentStarted = false;
  frameState = 0;
  resetState();
  inXmp = inListing = inPlaintext = inScript = false;
  textChunks.clear();
  links.clear();
  openAnchors.clear();
  textOffset = 0;
  headLength = 0;
  title = RString();
  metaText = RString();
  bodyAttributes = RString();
  doctypePublicId = RString();
  baseTarget = RString();
  // Restores baseURI from documentURI, so a BASE from the previous document does not carry over.
  baseURI = documentURI;
}

bool HtmlInsertParser::setURL(const RString& text) {
  // Cleared first so the load starts from nothing; when the load fails, baseURI keeps its old
  // value.
  documentURI = URI();
  const bool ok = documentURI.load(text);
  if (ok) baseURI = documentURI;
  return ok;
}

bool HtmlInsertParser::setBase(const RString& text) { return baseURI.load(text); }

// Two passes: the lengths are summed for one exact allocation, then each chunk is copied and
// deleted as it is removed; chunks "ab" and "cde" give 6 bytes with the NUL, and no chunks give a
// lone NUL.
char* HtmlInsertParser::takeText() {
  size_t total = 0;
  for (IntrusiveListNode* n = textChunks.first(); n != nullptr; n = textChunks.next(n))
    total += static_cast<size_t>(static_cast<TextChunk*>(n)->text.length());
  char* out = new char[total + 1];
  char* at = out;
  while (IntrusiveListNode* n = textChunks.removeFirst()) {
    const RString& t = static_cast<TextChunk*>(n)->text;
    std::memcpy(at, t.chars(), static_cast<size_t>(t.length()));
    at += t.length();
    delete n;
  }
  *at = '\0';
  return out;
}

void HtmlInsertParser::keep(RString& piece) {
  if (piece.length() == 0) return;
  textOffset += piece.length();
  textChunks.append(new TextChunk(piece));
  piece = RString();
}

void HtmlInsertParser::error(const RString& detail) {
  sgmlReporter()->error(lineText("Error:", detail));
}

void HtmlInsertParser::warning(const RString& detail) {
  sgmlReporter()->warning(lineText("Warning:", detail));
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool allSpace(const RString& piece) {
  for (int i = 0; i < piece.length(); ++i)
    if (!isSpace(piece[i])) return false;
  return true;
}

// The position of the next "--" at or after from, or -1.
int findDashes(const RString& piece, int from) {
  const int len = piece.length();
  for (int i = from; i + 1 < len; ++i)
    if (piece[i] == '-' && piece[i + 1] == '-') return i;
  return -1;
}

}  // namespace

bool HtmlInsertParser::text(RString& piece) {
  // Before content, blank-only text is emptied and dropped; every other text piece draws the
  // warning, whether content has started or not.
  if (!contentStarted && allSpace(piece)) {
    piece = RString();
    return true;
  }
  warning(":line without tag: " + piece + "\n");
  contentStarted = true;
  keep(piece);
  return true;
}

bool HtmlInsertParser::raw(RString& piece) {
  const int len = piece.length();
  // A new declaration skips its first four bytes, while one continued from an earlier piece
  // searches from 0. In "<!-- a -- -- b -->" the first "--" at 7 is followed by another one, so
  // the search resumes at 12, and the "--" at 15 meets '>' and closes the declaration; "<!-- a --
  // b -->" fails on 'b'.
  int search = rawMode ? 0 : 4;
  bool open = true;
  for (;;) {
    const int dashes = findDashes(piece, search);
    if (dashes < 0) break;
    int p = dashes + 2;
    while (p < len && isSpace(piece[p])) ++p;
    // Nothing after the "--" in this piece: the declaration goes on.
    if (p >= len) break;
    if (piece[p] == '>') {
      open = false;
      break;
    }
    if (p + 1 < len && piece[p] == '-' && piece[p + 1] == '-') {
      search = p + 2;
      continue;
    }
    error(":incorrect character in markup: " + piece + "\n");
    return false;
  }
  // rawMode carries the open state over to the next piece; comment bytes seen before content also
  // count toward headLength.
  rawMode = open;
  if (!contentStarted) headLength += piece.length();
  keep(piece);
  return true;
}

bool HtmlInsertParser::tag(const RString& name, RString& piece) {
  // In a literal mode only its own end tag leaves it; every tag, that end tag included, is kept as
  // text without running a handler.
  if (inXmp || inListing || inPlaintext) {
    if (name == "/xmp" && inXmp)
      inXmp = false;
    else if (name == "/listing" && inListing)
      inListing = false;
    else if (name == "/plaintext" && inPlaintext)
      inPlaintext = false;
  } else if (name == "xmp") {
    inXmp = true;
  } else if (name == "listing") {
    inListing = true;
  } else if (name == "plaintext") {
    inPlaintext = true;
  } else if (TagHandler handler = handlers->find(name)) {
    // A found handler owns the piece: it alone decides what is kept and whether content has
    // started.
    return (this->*handler)(piece);
  }
  contentStarted = true;
  keep(piece);
  return true;
}

RString HtmlInsertParser::workingCopy(const RString& piece) {
  // Each line feed and tab becomes one blank, so positions in the copy index the same bytes of the
  // piece.
  RString copy(piece.chars(), piece.length());
  copy.replaceChar('\n', ' ').replaceChar('\t', ' ');
  return copy;
}

// In "<b>  \n text" with gt 2, from skips forward to 7 and the piece becomes "text".
void HtmlInsertParser::cutTag(RString& piece, int gt) {
  int from = gt + 1;
  while (from < piece.length() && isSpace(piece[from])) ++from;
  piece = piece.substrFrom(from);
}

// The readers: a blank is ' ' alone; the copy holds no line feed or tab.

bool HtmlInsertParser::readAttrNameEq(const RString& copy, int& pos, RString& name) {
  // True only when one word stands between the skipped blanks and the next '='. "href = x" gives
  // href with pos just past the '=', while "a b=" fails. Without any '=', pos becomes length + 1,
  // beyond the copy.
  const int len = copy.length();
  while (pos < len && copy[pos] == ' ') ++pos;
  if (pos < len && (copy[pos] == '=' || copy[pos] == '>')) return false;
  const int eq = copy.index('=', pos);
  const int stop = eq < 0 ? len : eq;
  int wordEnd = pos;
  while (wordEnd < stop && copy[wordEnd] != ' ') ++wordEnd;
  int rest = wordEnd;
  while (rest < stop && copy[rest] == ' ') ++rest;
  const bool oneWord = wordEnd > pos && rest == stop;
  if (oneWord) name = RString(copy.chars() + pos, wordEnd - pos);
  // Without an '=' the position ends beyond the copy.
  pos = stop + 1;
  return oneWord;
}

namespace {
bool endsName(char c) { return c == ' ' || c == '=' || c == '>' || c == '"'; }
}  // namespace

// Skips blanks, then separators, and reads up to the next blank, '=', '>' or '"'. It then skips
// blanks so pos rests on a possible '='; "src=x" gives src with pos 3.
bool HtmlInsertParser::readAttrName(const RString& copy, int& pos, RString& name) {
  const int len = copy.length();
  while (pos < len && copy[pos] == ' ') ++pos;
  if (pos < len && (copy[pos] == '=' || copy[pos] == '>')) return false;
  while (pos < len && endsName(copy[pos])) ++pos;
  const int from = pos;
  while (pos < len && !endsName(copy[pos])) ++pos;
  if (pos == from) return false;
  name = RString(copy.chars() + from, pos - from);
  while (pos < len && copy[pos] == ' ') ++pos;
  return true;
}

bool HtmlInsertParser::readAttrValue(const RString& copy, int& pos, RString& value) {
  const int len = copy.length();
  while (pos < len && copy[pos] == ' ') ++pos;
  // A quoted value runs to the next '"' with no escape; an unclosed quote fails and leaves pos on
  // it.
  if (pos < len && copy[pos] == '"') {
    const int close = copy.index('"', pos + 1);
    if (close < 0) return false;
    value = RString(copy.chars() + pos + 1, close - pos - 1);
    pos = close + 1;
    return true;
  }
  while (pos < len && (copy[pos] == ' ' || copy[pos] == '>')) ++pos;
  // Unquoted: leading blanks and '>' are passed over, then the value runs up to a blank or '>', so
  // " 10>" gives 10 with pos on the '>'.
  const int from = pos;
  while (pos < len && copy[pos] != ' ' && copy[pos] != '>') ++pos;
  if (pos == from) return false;
  value = RString(copy.chars() + from, pos - from);
  return true;
}
