/*
 * The parser feeds tokenizer events one at a time through short-lived handlers. Those handlers
 * call back into appendText, addLink, addPendingAnchor and resolvePendingAnchors to build the
 * stored text and the link list. textLength_ grows alongside buf_, so every link offset is a byte
 * count of the stored text. Open A anchors form a stack in pending_ that is closed from the back.
 * Failures are filed in the ErrorCollector through a local helper. After the last event, the
 * subclass's insert() decides parse()'s answer.
 */
#include "common/server/newhtmlparser.h"

#include <cstring>

#include "common/errorhandler/errorcollector.h"
#include "common/server/htmleventhandler.h"
#include "common/server/htmltags.h"
#include "common/server/linkitems.h"
#include "common/utils/zrassert.h"

namespace {

// Shared by every parser; built on first use, then only read.
const HTMLTagTable& sharedTagTable() {
  // Allocated on the first call and kept for the life of the process; the function-local static
  // makes the initialization run once.
  static const HTMLTagTable* table = new HTMLTagTable();
  return *table;
}

// Builds a Reason from code, with text as its quote and the input line, and files it as an error
// or warning under this parser's source number and name.
void record(bool error, int32_t code, const RString& text, int32_t line) {
  Reason r(code);
  r.quote = text;
  r.line = line;
  if (error)
    ErrorCollector::addErrorRecord(r, NewHTMLParser::kSource, NewHTMLParser::sourceName());
  else
    ErrorCollector::addWarningRecord(r, NewHTMLParser::kSource, NewHTMLParser::sourceName());
}

}  // namespace

NewHTMLParser::NewHTMLParser()
    : bodyStarted_(false),
      inHead_(false),
      localBase_(false),
      docState_(0),
      bodyoffs_(0),
      line_(0),
      textLength_(0) {
  parser_.setTagTable(&sharedTagTable());
  // reset also copies the still-empty base URL into the document URL.
  reset();
}

NewHTMLParser::~NewHTMLParser() {
  // clear deletes the nodes, so the owned LinkItems and pending anchors go away with the parser.
  links_.clear();
  pending_.clear();
}

bool NewHTMLParser::setBaseURL(const RString& url) {
  URI parsed;
  if (!parsed.load(url)) {
    record(true, 14, url, 0);
    return false;
  }
  // On success both URLs move together, so later relative links resolve against the new base.
  baseURL_ = parsed;
  docURL_ = parsed;
  return true;
}

bool NewHTMLParser::setDocumentURL(const RString& url) {
  // Loading into a copy keeps docURL_ untouched when the load fails.
  URI parsed = docURL_;
  if (!parsed.load(url)) {
    record(true, 15, url, 0);
    return false;
  }
  docURL_ = parsed;
  return true;
}

void NewHTMLParser::setLocalBase(bool on, const RString& path) {
  localBase_ = on;
  localBasePath_ = path;
}

void NewHTMLParser::reset() {
  bodyStarted_ = false;
  inHead_ = false;
  docState_ = 0;
  bodyoffs_ = 0;
  textLength_ = 0;
  line_ = 0;
  links_.clear();
  pending_.clear();
  title_ = meta_ = bodyAttrs_ = doctype_ = RString();
  expireTime_ = openTime_ = baseTarget_ = buf_ = RString();
  // Undoes every BASE HREF move made during the previous document.
  docURL_ = baseURL_;
}

bool NewHTMLParser::parse(const RString& text) {
  parser_.setInput(text);
  return readEvents();
}

bool NewHTMLParser::parse_stream(std::istream& in) {
  parser_.setInput(in);
  return readEvents();
}

bool NewHTMLParser::readEvents() {
  // Each event is deleted right after its handler ran, even when the handler failed; a failure
  // then stops the loop before another event is fetched.
  while (ParserEvent* event = parser_.getNextEvent()) {
    const bool ok = processEvent(event);
    delete event;
    if (!ok) return false;
  }
  // Reached only once the tokenizer has no more events.
  return insert();
}

bool NewHTMLParser::processEvent(ParserEvent* event) {
  switch (event->type()) {
    case ParserEvent::kGlyph: {
      HTMLTextEventHandler handler(*static_cast<GlyphEvent*>(event), true);
      return handler.process(*this);
    }
    case ParserEvent::kTag: {
      HTMLTagEventHandler handler(*static_cast<TagEvent*>(event), true);
      return handler.process(*this);
    }
    default:
      // Any event type other than glyph or tag stops parsing with false.
      return false;
  }
}

bool NewHTMLParser::addLink(const RString& target, const RString& kind, const RString& attributes,
                            int32_t& offset) {
  URI uri = docURL_;
  if (!uri.load(target)) {
    record(false, 2, target, line_);
    return false;
  }
  // The id is the URI's id parameter as 32 bits. setEnd(offset) leaves end equal to start, so an
  // offset of 120 gives start 120 and end 120.
  LinkItem* item =
      new LinkItem(static_cast<uint32_t>(uri.idParam()), uri, kind, attributes, offset);
  item->setEnd(offset);
  links_.append(item);
  return true;
}

bool NewHTMLParser::addPendingAnchor(const RString& url, const RString& kind,
                                     const RString& attributes, int32_t start,
                                     const AttributeEntry& qualifiers) {
  pending_.append(new PendingAnchor(url, kind, attributes, start, qualifiers));
  return true;
}

bool NewHTMLParser::resolvePendingAnchors(bool atEndTag) {
  // Without an end tag there is no "</A>" to store.
  bool endStored = !atEndTag;
  while (!pending_.empty()) {
    // Newest first; the anchor is removed and deleted whether or not it resolved, so after a
    // failure only older anchors remain.
    PendingAnchor* anchor = static_cast<PendingAnchor*>(pending_.last());
    const bool ok = resolvePendingAnchor(anchor, endStored);
    pending_.remove(anchor);
    delete anchor;
    if (!ok) {
      record(false, 13, RString(), 0);
      return false;
    }
  }
  return true;
}

bool NewHTMLParser::resolvePendingAnchor(PendingAnchor* anchor, bool& endStored) {
  if (anchor->kind == "src") {
    // A kept tag yields no link. Only the first kept tag for an end tag appends "</A>"; later ones
    // see endStored already true.
    if (anchor->url == plainTag()) {
      if (!endStored) appendText("</A>");
      endStored = true;
      return true;
    }
    URI uri = docURL_;
    if (!uri.load(anchor->url)) {
      record(false, 12, anchor->url, 0);
      return false;
    }
    // A target on the document's own scheme, host and port counts as same-server, which decides
    // "R:" versus "A:" in the link's text form.
    if (!uri.sameServer() && uri.scheme() == docURL_.scheme() && uri.host() == docURL_.host() &&
        uri.port() == docURL_.port())
      uri.setSameServer(true);
    LinkItem* item =
        new LinkItem(static_cast<uint32_t>(uri.idParam()), uri, anchor->qualifiers.firstValue(),
                     anchor->attributes, anchor->start);
    // The end is the current text length. An anchor started at 40 and closed when the text holds
    // 75 bytes covers 40 to 75.
    item->setEnd(textLength_);
    links_.append(item);
    return true;
  }
  // Any kind other than "src" or "dest" is dropped with success.
  if (anchor->kind == "dest") {
    RString name = anchor->url;
    const ObjectID id = splitDestName(name);
    LinkItem* item = new LinkItem(id, name, anchor->start);
    item->setEnd(textLength_);
    links_.append(item);
  }
  return true;
}

void NewHTMLParser::appendText(const RString& text) {
  // Until the body starts, every appended byte also moves bodyoffs_, so bodyoffs_ ends up equal to
  // the length of the text before the body.
  if (!bodyStarted_) bodyoffs_ += text.length();
  buf_ += text;
  textLength_ += text.length();
}

char* NewHTMLParser::bodyText() const {
  // One extra byte for the terminator. memcpy copies exactly length() bytes, so the copy does not
  // depend on buf_ ending in a NUL.
  char* copy = new char[buf_.length() + 1];
  std::memcpy(copy, buf_.chars(), static_cast<size_t>(buf_.length()));
  copy[buf_.length()] = '\0';
  return copy;
}

ObjectID NewHTMLParser::splitDestName(RString& name) {
  const RString whole = name;
  int pos = 0;
  RString token;
  name = RString();
  // With a leading ';' no name is taken and pos stays 0. "top;id=1f" gives name "top" and id
  // "0x1f"; ";id=2a" gives an empty name and id "0x2a".
  if (whole.length() > 0 && whole[0] != ';') {
    whole.nextToken(pos, ';', token);
    name = token;
  }
  while (whole.nextToken(pos, ';', token)) {
    // The first "id=" token wins; later ones are ignored.
    if (token.startsWith("id=")) return ObjectID(RString("0x") + token.substrFrom(3));
  }
  return ObjectID();
}
