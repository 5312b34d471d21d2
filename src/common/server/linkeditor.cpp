/*
 * Finds a user's selection in one document and writes the form for choosing among its occurrences.
 * For HTML, parse() feeds each tokenizer event through processEvent to the handlers, which fill
 * the collected text, the raw text and the position map; a plain document is taken as the text
 * itself. The pattern from searchPattern is then run over the text, and each match becomes a raw
 * start and end offset. markup() merges those offsets with the in-tag anchors' positions and
 * copies the document span by span, writing marks, boxes and attributes at each position.
 */
#include "common/server/linkeditor.h"

#include <regex.h>

#include <algorithm>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/goid.h"
#include "common/server/htmltags.h"
#include "common/server/linkediteventhandler.h"
#include "common/server/taginsertion.h"
#include "common/utils/htmlescape.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

const char LinkEditor::kErrorSourceName[] = "LinkEditor";
// Example: the words "a" and "b" give the pattern of "a", this separator, then that of "b", so
// "a&nbsp; b" in the text matches, with one run covering both the reference and the blank.
const char LinkEditor::kWordSeparator[] = "\\([\t\n\r\f ]\\|&nbsp;\\)\\{1,\\}";

namespace {

// Shared by every link editor; built on first use, then only read.
const HTMLTagTable& sharedTagTable() {
  // Built on the first call and never deleted, so the pointer that each parser holds stays valid
  // for the rest of the process.
  static const HTMLTagTable* table = new HTMLTagTable();
  return *table;
}

const RString& errorSourceName() {
  static const RString* name = new RString(LinkEditor::kErrorSourceName);
  return *name;
}

// Records the error by its number only, without a line.
void error(int32_t code) {
  ErrorCollector::addErrorRecord(Reason(code), LinkEditor::kErrorSource, errorSourceName());
}

// c as a basic expression that matches only c.
RString literal(char c) {
  // Example: '.' gives "\." and 'a' gives "a"; a character not listed here is returned as it
  // stands.
  switch (c) {
    case '\\':
    case '[':
    case ']':
    case '.':
    case '*':
    case '$':
    case '^':
      return RString("\\") + RString(&c, 1);
    default:
      return RString(&c, 1);
  }
}

// One word of a selection as a pattern: references decoded first, then
// every character taken literally (so that a word only ever matches
// itself), and each character that the entity encoder writes longer
// accepted in either form.
RString wordPattern(const RString& word) {
  RString decoded = word;
  // Decoding first means that a reference in the selection is looked for through its character, so
  // it can match either form in the document.
  decoded.decodeEntities();
  RString pattern;
  // This reserves room for a few pattern bytes per character; the string grows past it when an
  // alternation is longer.
  pattern.reserve(decoded.length() * 4);
  for (int32_t i = 0; i < decoded.length(); ++i) {
    RString encoded(decoded.chars() + i, 1);
    html_escape_latin1(encoded);
    if (encoded.length() > 1)
      pattern += RString("\\(") + literal(decoded[i]) + "\\|" + encoded + "\\)";
    else
      pattern += literal(decoded[i]);
  }
  return pattern;
}

void appendSpan(const RString& document, uint32_t from, uint32_t to, bool html, RString& out) {
  const uint32_t length = static_cast<uint32_t>(document.length());
  // to is clamped to the document's end, and an empty or reversed span writes nothing, so an
  // offset past the end or out of order adds no bytes.
  to = std::min(to, length);
  if (from >= to) return;
  RString span(document.chars() + from, static_cast<int>(to - from));
  // Plain text is escaped so that it shows as text inside the HTML form; an HTML document is
  // copied byte for byte.
  if (!html) html_escape(span);
  out += span;
}

// name="value" of a hidden field, both written so that they end where they
// should.
void hiddenField(RString& out, const RString& name, const RString& value) {
  out += "<INPUT TYPE=HIDDEN NAME=";
  out += htmlQuotedValue(name);
  out += " VALUE=";
  out += htmlQuotedValue(value);
  out += ">\n";
}

void attributeFields(RString& out, const char* prefix, const AttributeList& attributes) {
  // Each value gets its own hidden field: a key "Title" with two values gives two fields, both
  // named prefix plus "Title". A blank line follows all the fields.
  for (int32_t e = 0; e < attributes.count(); ++e) {
    const AttributeEntry& entry = attributes[e];
    for (int32_t v = 0; v < entry.values().count(); ++v)
      hiddenField(out, RString(prefix) + entry.key(), entry.values()[v]);
  }
  out += "\n";
}

// The attribute that an in-tag anchor stands for, when it has a target.
void inTagAttribute(RString& out, const AttributeList& anchor) {
  const RString name = anchor.value("TagAttr");
  RString target;
  // Example: a GDest of "my doc" gives "/my_doc". Without GDest, a Hint of "URL:x.html" gives
  // "x.html", and any other Hint writes nothing.
  if (anchor.has("GDest")) {
    target = RString("/") + anchor.value("GDest").replaceChar(' ', '_');
  } else {
    const RString hint = anchor.value("Hint");
    if (!hint.startsWith("URL:")) return;
    target = hint.substrFrom(4);
  }
  // The name is checked only after the target is found, and a refused name writes nothing at all,
  // not even the leading blank.
  if (!htmlSafeAttributeName(name)) return;
  out += " ";
  out += name;
  out += "=";
  out += htmlQuotedValue(target);
}

}  // namespace

bool PositionMap::insert(const PositionPair& pair) {
  // The handlers add pairs in ascending order: append without a search.
  if (pairs_.empty() || pairs_.back() < pair) {
    pairs_.push_back(pair);
    return true;
  }
  auto at = std::lower_bound(pairs_.begin(), pairs_.end(), pair);
  if (at != pairs_.end() && *at == pair) return false;
  pairs_.insert(at, pair);
  return true;
}

bool PositionMap::lookup(int32_t textPosition, int32_t& rawPosition) const {
  // rawPosition plays no part in the comparison, so the 0 here is only filler.
  const PositionPair key{textPosition, 0};
  auto at = std::lower_bound(pairs_.begin(), pairs_.end(), key);
  if (at == pairs_.end() || *at != key) return false;
  rawPosition = at->rawPosition;
  return true;
}

LinkEditor::LinkEditor(RString sourceId, RString destinationId)
    : currentLine_(0), suppressText_(false), sourceId_(sourceId), destinationId_(destinationId) {
  parser_.setTagTable(&sharedTagTable());
}

LinkEditor::~LinkEditor() {}

RString LinkEditor::searchPattern(const RString& selectedText) {
  RString pattern;
  bool first = true;
  int32_t i = 0;
  const int32_t n = selectedText.length();
  // Words are split on blanks only. Example: "  a  b " gives the pattern of "a", kWordSeparator,
  // then the pattern of "b"; leading, trailing and repeated blanks vanish.
  while (i < n) {
    while (i < n && selectedText[i] == ' ') ++i;
    if (i >= n) break;
    const int32_t start = i;
    while (i < n && selectedText[i] != ' ') ++i;
    const RString word(selectedText.chars() + start, i - start);
    zr_tracef("LinkEditor::parse(): item start, end: %d,%d", start, i);
    zr_tracef("LinkEditor::parse(): found item >%s<", word.chars());
    const RString wp = wordPattern(word);
    // The first word sets the pattern even when its own pattern is empty. A later word with an
    // empty pattern is dropped together with its separator.
    if (first) {
      pattern = wp;
      first = false;
    } else if (wp.length() > 0) {
      pattern += kWordSeparator;
      pattern += wp;
    }
  }
  return pattern;
}

bool LinkEditor::processEvent(ParserEvent& event) {
  switch (event.type()) {
    case ParserEvent::kGlyph: {
      // The handler lives on the stack; its destructor frees the kind's handler once process
      // returns.
      LinkEditorTextEventHandler handler(static_cast<GlyphEvent&>(event), true);
      return handler.process(*this);
    }
    case ParserEvent::kTag: {
      LinkEditorTagEventHandler handler(static_cast<TagEvent&>(event), true);
      return handler.process(*this);
    }
    default:
      return false;
  }
}

bool LinkEditor::collect(const RString& document) {
  // The texts grow by about the document: room for it at once.
  positionMap_.reserve(document.length());
  text_.reserve(text_.length() + document.length());
  rawText_.reserve(rawText_.length() + document.length());
  parser_.setInput(document);
  while (ParserEvent* event = parser_.getNextEvent()) {
    // The tokenizer hands out the glyph of a document that ended inside a
    // quoted value after its end-of-document event, and then at every
    // call: everything is collected by then.
    const bool last =
        event->type() == ParserEvent::kGlyph && static_cast<GlyphEvent*>(event)->status() == 0;
    // Each event is deleted right after its handler ran, before a false answer returns. The
    // status-0 glyph is processed, which records the warning, before the loop stops.
    const bool ok = processEvent(*event);
    delete event;
    if (!ok) return false;
    if (last) break;
  }
  return true;
}

bool LinkEditor::parse(const RString& document, const RString& selectedText, ObjIdArray& starts,
                       ObjIdArray& ends, bool html) {
  zr_trace("LinkEditor::parse()");
  if (html) {
    if (!collect(document)) return false;
  } else {
    // The offsets of a plain document are the offsets of its text, so the position map is not
    // consulted for it.
    text_ = document;
  }
  zr_trace("LinkEditor::parse(): hashtable complete");
  zr_tracef("LinkEditor::parse(): selected text was >%s<", selectedText.chars());
  const RString pattern = searchPattern(selectedText);
  zr_tracef("LinkEditor::parse(): search string was >%s<", pattern.chars());
  // Example: a selection of "   " has no word, so the pattern is empty and error 1 is recorded.
  if (pattern.length() == 0) {
    error(1);
    return false;
  }
  // A NUL (from a reference) would cut the pattern the library compiles.
  if (pattern.index('\0') >= 0) {
    zr_trace("LinkEditor::parse(): the search string holds a NUL");
    return false;
  }
  POSIXRegexp regex(pattern);
  if (!regex.isOk()) {
    zr_tracef("LinkEditor::parse(): the search string does not compile (%d)", regex.status());
    return false;
  }
  zr_trace("LinkEditor::parse(): jetzt geht's los");
  const int32_t length = text_.length();
  int32_t pos = 0;
  while (pos < length) {
    regmatch_t m;
    // Searches the rest of the text from pos. m's offsets are relative to pos, so both are shifted
    // by pos below. A non-zero answer means no further match.
    if (regex.match_sub(text_.chars() + pos, length - pos, 1, &m) != 0) break;
    zr_tracef("LinkEditor::parse(): matched pos %d,%d", static_cast<int>(m.rm_so),
              static_cast<int>(m.rm_eo));
    const int32_t s = pos + static_cast<int32_t>(m.rm_so);
    const int32_t e = pos + static_cast<int32_t>(m.rm_eo);
    if (e <= s) {  // an empty match (a pattern of decoded references) finds nothing
      // Stepping one past the empty match's start keeps the loop from matching at the same place
      // again.
      pos = s + 1;
      continue;
    }
    pos = e;
    if (!html) {
      starts.insert(ObjectID(static_cast<uint32_t>(s)));
      ends.insert(ObjectID(static_cast<uint32_t>(e)));
      continue;
    }
    int32_t raw = 0;
    // Map positions count from 1. Text character s+1 is the match's first character, and its raw
    // position less one is the 0-based start. Character e is the match's last, and its raw
    // position is the 0-based end, one past it. Example: a match s=0, e=2 whose characters sit at
    // raw 5 and 6 gives start 4 and end 6.
    if (!positionMap_.lookup(s + 1, raw)) {
      error(2);
      return false;
    }
    starts.insert(ObjectID(static_cast<uint32_t>(raw - 1)));
    if (!positionMap_.lookup(e, raw)) {
      error(2);
      return false;
    }
    ends.insert(ObjectID(static_cast<uint32_t>(raw)));
  }
  return true;
}

AttributeList LinkEditor::withoutSelection(const AttributeListSet& selections) {
  if (selections.count() == 0) return AttributeList();
  // The caller's set is left unchanged; only the copy loses the selection keys.
  AttributeList out = selections[0];
  out.remove(RString("SelPos"));
  out.remove(RString("SelText"));
  return out;
}

bool LinkEditor::markup(const RString& document, RString& out, const ObjIdArray& starts,
                        const ObjIdArray& ends, const AttributeListSet& selections,
                        const AttributeListSet& inTagAnchors, const AttributeList& sourceAttributes,
                        const AttributeList& destinationAttributes, bool chooseSources, bool html) {
  // The two ids go first, then a blank line, then each side's attribute fields.
  hiddenField(out, "VANTE_INSERT_LINK_SRC_ID", sourceId_);
  hiddenField(out, "VANTE_INSERT_LINK_DEST_ID", destinationId_);
  out += "\n";
  attributeFields(out, "VANTE_INSERT_LINK_SRC_ATTRS=", sourceAttributes);
  attributeFields(out, "VANTE_INSERT_LINK_DEST_ATTRS=", destinationAttributes);

  // When choosing sources, the first selection's text and position are passed on as the
  // destination's. When choosing the destination, every selection's position is passed on as a
  // source position.
  if (chooseSources) {
    if (selections.count() > 0) {
      const AttributeList& first = selections[0];
      RString value;
      if (first.firstValue("SelText", value))
        hiddenField(out, "VANTE_INSERT_LINK_DEST_TEXT", value);
      if (first.firstValue("SelPos", value)) hiddenField(out, "VANTE_INSERT_LINK_DEST_POS", value);
    }
  } else {
    for (int32_t r = 0; r < selections.count(); ++r) {
      RString value;
      if (selections[r].firstValue("SelPos", value))
        hiddenField(out, "VANTE_INSERT_LINK_SRC_POS", value);
    }
  }

  ObjIdArray positions = starts;
  positions.unite(ends);
  ObjIdArray anchorPositions;
  for (int32_t r = 0; r < inTagAnchors.count(); ++r) {
    // The position is the first part of the SelPos value read as an ObjectGOid. It joins the
    // occurrence offsets so that one ascending walk visits them all.
    const ObjectID at(ObjectGOid(inTagAnchors[r].value("SelPos")).first);
    positions.insert(at);
    anchorPositions.insert(at);
  }

  uint32_t last = 0;
  int32_t k = 0;
  for (int32_t n = 0; n < positions.count(); ++n) {
    const ObjectID p = positions[n];
    // The document from the previous position up to this one goes out first, so each mark lands
    // just before the byte at its offset.
    appendSpan(document, last, p.value(), html, out);
    last = p.value();
    if (anchorPositions.contains(p)) {
      // The k-th anchor position reached gets the k-th record, which is why the records must be
      // ordered by SelPos. No occurrence mark is written at an anchor's position.
      if (k < inTagAnchors.count()) inTagAttribute(out, inTagAnchors[k++]);
      continue;
    }
    // The end mark comes before a start mark at the same position, so one occurrence closes before
    // the next one opens.
    if (ends.contains(p)) out += "</FONT></U>";
    int32_t i = 0;
    if (!starts.find(p, i)) continue;
    // i is p's index in starts, and the box pairs it with the end at the same index, as "start
    // end". An empty id is used when ends is shorter.
    const RString value = p.toString() + " " + (i < ends.count() ? ends[i] : ObjectID()).toString();
    if (chooseSources) {
      out += "<INPUT TYPE=\"CHECKBOX\" NAME=\"VANTE_INSERT_LINK_SRC_POS\" VALUE=\"";
      out += value;
      out += "\"><U><FONT CLASS=zr-found-src-anchor>";
    } else {
      // Only a start at the very first of all positions gets a radio button that is checked in
      // advance.
      out += n == 0 ? "<INPUT TYPE=\"RADIO\" CHECKED NAME=\"VANTE_INSERT_LINK_DEST_POS\" VALUE=\""
                    : "<INPUT TYPE=\"RADIO\" NAME=\"VANTE_INSERT_LINK_DEST_POS\" VALUE=\"";
      out += value;
      out += "\"><U><FONT CLASS=zr-found-dst-anchor>";
    }
  }
  // Copies the rest of the document after the last position.
  appendSpan(document, last, static_cast<uint32_t>(document.length()), html, out);
  return true;
}
