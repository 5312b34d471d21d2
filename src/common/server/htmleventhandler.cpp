/*
 * Turns parser events into stored text, links and document data on a NewHTMLParser. A
 * HTMLTagEventHandler made with createHandler owns a delegate chosen by the event's kind. Its
 * process sets the parser's line, then runs the delegate or a generic path. All handlers share the
 * parser's docState_ (0 before the body, 1 body, 2 frameset), inHead_, bodyStarted_ and text
 * buffer buf_. processBuffer appends the event's text and returns the buffer offset that links
 * attach to. processAttrs sorts attributes by their tag-table specs into remembered lines,
 * qualifiers, links and pending anchors.
 */
#include "common/server/htmleventhandler.h"

#include <algorithm>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/server/attributelist.h"
#include "common/server/newhtmlparser.h"
#include "common/server/tags.h"
#include "common/server/uri.h"
#include "common/utils/zrassert.h"

namespace {

RString upperCased(const RString& s) {
  RString u = s;
  u.toUpper();
  return u;
}

// Line breaks of a remembered attribute value become blanks.
RString oneLine(const RString& value) {
  // "\r\n" is replaced before the single characters, so "a\r\nb" becomes "a b" with one blank, not
  // two.
  RString v = value;
  v.replaceAll("\r\n", " ", false);
  v.replaceChar('\r', ' ');
  v.replaceChar('\n', ' ');
  return v;
}

// The run of carriage returns and line feeds at the front of text, if any,
// collapsed to one "\r\n", "\r" or "\n".
RString collapseLeadingBreaks(const RString& text) {
  // Any mix collapses by which characters occur: "\n\r\nx" gives "\r\nx", "\n\nx" gives "\nx", and
  // "x" comes back unchanged.
  int run = 0;
  bool cr = false, lf = false;
  while (run < text.length() && (text[run] == '\r' || text[run] == '\n')) {
    if (text[run] == '\r') cr = true;
    if (text[run] == '\n') lf = true;
    ++run;
  }
  if (run == 0) return text;
  const char* lead = cr && lf ? "\r\n" : (cr ? "\r" : "\n");
  return RString(lead) + text.substrFrom(run);
}

// Kinds with no case here, such as 9, give null, and the caller then takes the generic path. Kind
// 0 is also the default kind of every new TagEvent.
HTMLTagEventHandler* handlerOfKind(TagEvent& event) {
  switch (event.kind()) {
    case -1:
      return new HTMLCommentHandler(event);
    case 0:
      return new HTMLHtmlTagHandler(event);
    case 1:
      return new HTMLBodyTagHandler(event);
    case 2:
      return new HTMLFramesetTagHandler(event);
    case 3:
      return new HTMLAnchorTagHandler(event);
    case 4:
      return new HTMLInTagLinkHandler(event);
    case 5:
      return new HTMLBaseTagHandler(event);
    case 6:
      return new HTMLLinkTagHandler(event);
    case 7:
      return new HTMLMetaTagHandler(event);
    case 8:
      return new HTMLDoctypeHandler(event);
    case 10:
      return new HTMLAppletTagHandler(event);
    case 11:
      return new HTMLHeadTagHandler(event);
    case 12:
      return new HTMLTitleTagHandler(event);
    case 13:
      return new HTMLScriptTagHandler(event);
    case 14:
      return new HTMLStyleTagHandler(event);
    default:
      return nullptr;
  }
}

}  // namespace

HTMLTagEventHandler::HTMLTagEventHandler(TagEvent& event, bool createHandler)
    : event_(event), handler_(nullptr) {
  // Without createHandler there is no delegate. handler_ is owned and deleted by the destructor.
  if (createHandler) {
    handler_ = handlerOfKind(event);
    zr_tracef("HTMLTagEventHandler: Tag: %s", event.name().chars());
  }
}

HTMLTagEventHandler::~HTMLTagEventHandler() { delete handler_; }

void HTMLTagEventHandler::enterBody(NewHTMLParser& html) {
  // Inside the head nothing changes. A frameset state (2) is kept, and only the initial state
  // moves to 1.
  if (html.inHead_) return;
  html.bodyStarted_ = true;
  if (html.docState_ == 0) html.docState_ = 1;
}

bool HTMLTagEventHandler::inBody(const NewHTMLParser& html) {
  return html.docState_ == 1 || html.docState_ == 2;
}

bool HTMLTagEventHandler::process(NewHTMLParser& html) {
  // The line is set before delegating, so delegates and their error records see the event's line.
  html.line_ = event_.line();
  if (handler_) return handler_->process(html);
  if (!html.inHead_) {
    if (html.docState_ == 0) html.docState_ = 1;
    // bodyStarted_ becomes true the first time any text, blind text or raw text arrives outside
    // the head.
    if (!html.bodyStarted_ && (event_.text().length() > 0 || event_.blindText().length() > 0 ||
                               event_.rawText().length() > 0))
      html.bodyStarted_ = true;
  }
  processBuffer(html, true);
  return true;
}

RString HTMLTagEventHandler::storedCopy(const NewHTMLParser& html, const RString& text) const {
  // Only a start tag whose text is the first thing stored since bodyoffs_ gets its leading line
  // breaks collapsed. End tags always keep their text as it is.
  if (!event_.isEndTag() && html.buf_.length() == html.bodyoffs_)
    return collapseLeadingBreaks(text);
  return text;
}

void HTMLTagEventHandler::storeAsWritten(NewHTMLParser& html) {
  html.appendText(storedCopy(html, event_.rawText()));
}

int32_t HTMLTagEventHandler::processBuffer(NewHTMLParser& html, bool withTag) {
  const RString copy = storedCopy(html, event_.text());
  if (withTag) {
    // A tag whose text went to an earlier event (after an unclosed title)
    // brings no character of its own: its links point at the start rather
    // than before the text.
    const int32_t offset = std::max<int32_t>(0, html.buf_.length() + copy.length() - 1);
    html.appendText(copy + event_.blindText());
    return offset;
  }
  // Without the tag, only the part of the text ahead of its last '<' is stored, and the blind text
  // is dropped. When there is no '<', the whole copy is kept.
  int last = copy.length() - 1;
  while (last >= 0 && copy[last] != '<') --last;
  const RString kept = last >= 0 ? copy.substr(0, last - 1) : copy;
  const int32_t offset = html.buf_.length() + kept.length();
  html.appendText(kept);
  return offset;
}

RString HTMLTagEventHandler::ownTag() const {
  // rawText begins with the event's text as the tokenizer collected it, and
  // the finished text only changes its end: the last "<" of the text is the
  // tag's own, at the same place in rawText.
  const RString& raw = event_.rawText();
  const RString& text = event_.text();
  int open = text.length() - 1;
  while (open >= 0 && text[open] != '<') --open;
  // When the text has no '<', the first '<' of the raw text is used. If there is none at all, the
  // result is empty.
  if (open < 0) open = raw.index('<');
  return open >= 0 && open < raw.length() ? raw.substrFrom(open) : RString();
}

bool HTMLTagEventHandler::processAttrs(NewHTMLParser& html, int32_t& offset, int32_t mode) {
  const TagAttrSpecList* specs = event_.attrSpecs();
  // Events without attribute specs produce nothing and succeed.
  if (!specs) return true;
  static const RString kRemAttrs("ZR_REM_ATTRS");
  const bool hasRem = specs->has(kRemAttrs);
  const TagAttrSpec rem = specs->get(kRemAttrs);

  AttributeList remembered;
  AttributeList qualifiers;
  bool annotation = false;
  for (int32_t i = 0; i < event_.attributeCount(); ++i) {
    const TagEventAttribute* attr = event_.attributeAt(i);
    const RString upper = upperCased(attr->name());
    TagAttrSpec spec;
    // Attributes missing from the specs fall back to the ZR_REM_ATTRS spec when there is one, and
    // are otherwise ignored.
    if (specs->has(upper))
      spec = specs->get(upper);
    else if (hasRem)
      spec = rem;
    else
      continue;
    // Types 3 and 5 remember a line "addInfo1=name=value" under the spec's addInfo2 key. Type 2
    // records a qualifier, and a value "annotation" in any case marks the whole tag as an
    // annotation.
    if (spec.type() == 3 || spec.type() == 5) {
      remembered.addValue(spec.addInfo2(), spec.addInfo1() + RString("=") + attr->name() +
                                               RString("=") + oneLine(attr->value()));
    } else if (spec.type() == 2) {
      RString lower = attr->value();
      lower.toLower();
      if (lower == "annotation") {
        annotation = true;
        zr_trace("* IS ANNOTATION");
      }
      qualifiers.addValue(spec.addInfo1(), attr->value());
    }
  }

  // Anchor mode: an HREF that is a plain fragment or names another server
  // (without REL "annotation") keeps the whole tag in the text. That is
  // settled first, so that the tag is stored once, the tag's destination
  // anchors begin behind it, and its "</A>" is stored after they end.
  std::vector<bool> plain(static_cast<size_t>(event_.attributeCount()), false);
  if (mode == kAnchorMode && !annotation) {
    bool stored = false;
    for (int32_t i = 0; i < event_.attributeCount(); ++i) {
      const TagEventAttribute* attr = event_.attributeAt(i);
      const TagAttrSpec spec = specs->get(upperCased(attr->name()));
      // Attributes without a spec give an unnamed spec and are skipped, as are specs that are not
      // type 0 with addInfo1 "src". The value is resolved against the document URL.
      if (spec.name().length() == 0 || spec.type() != 0 || spec.addInfo1() != "src") continue;
      URI uri = html.docURL_;
      uri.load(attr->value());
      if (!uri.localFragment() && uri.sameServer()) continue;
      zr_tracef("processAttrs() : %s ==> is local or external", attr->value().chars());
      plain[static_cast<size_t>(i)] = true;
      // Only the first plain attribute stores the tag and moves offset to the buffer end. Later
      // ones are just marked, so the third pass skips them.
      if (stored) continue;
      stored = true;
      html.addPendingAnchor(NewHTMLParser::plainTag(), spec.addInfo1(), RString(), offset,
                            AttributeEntry());
      html.appendText(ownTag());
      offset = html.buf_.length();
    }
  }

  for (int32_t i = 0; i < event_.attributeCount(); ++i) {
    const TagEventAttribute* attr = event_.attributeAt(i);
    const RString upper = upperCased(attr->name());
    // Here only attributes with their own spec are used, not the ZR_REM_ATTRS fallback. The
    // remembered lines filed under the attribute's upper-case name become the link's extra lines.
    if (!specs->has(upper) || plain[static_cast<size_t>(i)]) continue;
    const TagAttrSpec spec = specs->get(upper);
    if (spec.type() != 0) continue;
    RString lines;
    const AttributeEntry own = remembered.get(upper);
    for (int32_t k = 0; k < own.values().count(); ++k) lines += own.values()[k] + RString("\n");
    if (mode == kInTagMode) {
      lines += RString("TagAttr=") + attr->name() + RString("\n");
      // The first failing addLink ends processing with false, and the remaining attributes are not
      // handled.
      if (!html.addLink(attr->value(), spec.addInfo1(), lines, offset)) return false;
    } else if (mode == kLinkMode) {
      if (!html.addLink(attr->value(), spec.addInfo1(), lines, offset)) return false;
    } else {
      // A NAME (kind "dest") is a destination name, never a link.
      zr_tracef("processAttrs() : BEGIN_ANCHOR -- value = %s", attr->value().chars());
      html.addPendingAnchor(attr->value(), spec.addInfo1(), lines, offset, qualifiers.get(upper));
    }
  }

  // The remembered ZR_OBJECT lines are kept only for a BODY event, as its body attributes.
  if (hasRem && (rem.type() == 3 || rem.type() == 5)) {
    static const RString kObject("ZR_OBJECT");
    const AttributeEntry object = remembered.get(kObject);
    if (object.values().count() > 0) {
      RString lines;
      for (int32_t k = 0; k < object.values().count(); ++k)
        lines += object.values()[k] + RString("\n");
      if (event_.name() == "BODY") html.bodyAttrs_ = lines;
    }
  }
  return true;
}

bool HTMLCommentHandler::process(NewHTMLParser& html) {
  // Comments always store their text and blind text.
  processBuffer(html, true);
  return true;
}

bool HTMLHtmlTagHandler::process(NewHTMLParser& html) {
  // A start HTML tag stores nothing of its text.
  if (event_.isEndTag()) processBuffer(html, true);
  return true;
}

bool HTMLBodyTagHandler::process(NewHTMLParser& html) {
  // A body start tag outside a frameset does not store its text. Its links attach at offset 0, and
  // the result of processAttrs is ignored.
  if (!event_.isEndTag() && html.docState_ != 2) {
    html.docState_ = 1;
    int32_t offset = 0;
    processAttrs(html, offset, kLinkMode);
    html.bodyStarted_ = true;
    return true;
  }
  processBuffer(html, true);
  return true;
}

bool HTMLFramesetTagHandler::process(NewHTMLParser& html) {
  if (!event_.isEndTag()) {
    // A frameset start tag after the body has begun is stored as text and leaves the state
    // unchanged.
    if (html.docState_ == 1) {
      processBuffer(html, true);
      return true;
    }
    html.docState_ = 2;
    html.bodyStarted_ = true;
  }
  processBuffer(html, event_.keepTag());
  return true;
}

bool HTMLAnchorTagHandler::process(NewHTMLParser& html) {
  enterBody(html);
  int32_t offset = processBuffer(html, event_.keepTag());
  // An end tag resolves the pending anchors. A start tag adds them from the offset that
  // processBuffer returned.
  if (event_.isEndTag())
    html.resolvePendingAnchors(true);
  else
    processAttrs(html, offset, kAnchorMode);
  return true;
}

bool HTMLInTagLinkHandler::process(NewHTMLParser& html) {
  enterBody(html);
  int32_t offset = processBuffer(html, true);
  if (!event_.isEndTag()) processAttrs(html, offset, kInTagMode);
  return true;
}

bool HTMLBaseTagHandler::process(NewHTMLParser& html) {
  // In the body the tag is stored raw. In the head its text is never stored.
  if (inBody(html)) {
    storeAsWritten(html);
    return true;
  }
  for (int32_t i = 0; i < event_.attributeCount(); ++i) {
    const TagEventAttribute* attr = event_.attributeAt(i);
    const RString upper = upperCased(attr->name());
    if (upper == "HREF") {
      RString value = attr->value();
      // A local base replaces a "file" HREF by the local base path with a leading '/'. For
      // example, "docs" becomes "/docs", and an empty path becomes "/".
      if (html.localBase_ && value.startsWith("file")) {
        if (html.localBasePath_.length() > 0)
          value = html.localBasePath_.startsWith("/") ? html.localBasePath_
                                                      : RString("/") + html.localBasePath_;
        else
          value = "/";
      }
      // A failing setDocumentURL returns false and skips the remaining attributes.
      if (!html.setDocumentURL(value)) return false;
    } else if (upper == "TARGET") {
      html.baseTarget_ = attr->value();
    }
  }
  return true;
}

bool HTMLLinkTagHandler::process(NewHTMLParser& html) {
  if (inBody(html)) {
    storeAsWritten(html);
    return true;
  }
  // Head links attach at buffer offset 0.
  int32_t offset = 0;
  processAttrs(html, offset, kLinkMode);
  return true;
}

bool HTMLMetaTagHandler::process(NewHTMLParser& html) {
  if (inBody(html)) {
    storeAsWritten(html);
    return true;
  }
  RString name, content;
  bool httpEquiv = false;
  // A later NAME or HTTP-EQUIV overrides an earlier one, and the last CONTENT wins.
  for (int32_t i = 0; i < event_.attributeCount(); ++i) {
    const TagEventAttribute* attr = event_.attributeAt(i);
    const RString upper = upperCased(attr->name());
    if (upper == "NAME") {
      name = attr->value();
      httpEquiv = false;
    } else if (upper == "HTTP-EQUIV") {
      name = attr->value();
      httpEquiv = true;
    } else if (upper == "CONTENT") {
      content = attr->value();
    }
  }
  // For example, http-equiv "refresh" with content "5" appends "\nHTTPEquiv=refresh=5". A missing
  // name or content adds nothing.
  if (name.length() > 0 && content.length() > 0)
    html.meta_ +=
        (httpEquiv ? RString("\nHTTPEquiv=") : RString("\n")) + name + RString("=") + content;
  return true;
}

bool HTMLDoctypeHandler::process(NewHTMLParser& html) {
  const RString& blind = event_.blindText();
  if (!event_.isEndTag() && blind.length() > 0)
    html.doctype_ = blind.length() > 3 ? blind.substr(1, blind.length() - 3) : RString();
  return true;
}

bool HTMLAppletTagHandler::process(NewHTMLParser& html) {
  enterBody(html);
  int32_t offset = processBuffer(html, event_.keepTag());
  if (event_.isEndTag()) return true;
  RString code, codebase;
  if (const TagEventAttribute* a = event_.findAttribute("CODE")) code = a->value();
  if (const TagEventAttribute* a = event_.findAttribute("CODEBASE")) codebase = a->value();
  RString target = code;
  // Codebase and code are joined with exactly one '/'. Both "lib" and "lib/" with "A.class" give
  // "lib/A.class", and no codebase gives the code alone.
  if (codebase.length() > 0)
    target =
        codebase[codebase.length() - 1] == '/' ? codebase + code : codebase + RString("/") + code;
  const RString lines = RString("CodeBase=") + codebase + RString("\nCode=") + code + RString("\n");
  // The result of addLink is ignored here, so an applet never fails processing.
  html.addLink(target, "applet", lines, offset);
  return true;
}

bool HTMLHeadTagHandler::process(NewHTMLParser& html) {
  if (inBody(html)) {
    processBuffer(html, true);
    return true;
  }
  // Outside the body, a head start tag sets inHead_ and an end tag clears it. Neither stores text.
  html.inHead_ = !event_.isEndTag();
  return true;
}

bool HTMLTitleTagHandler::process(NewHTMLParser& html) {
  if (inBody(html)) {
    processBuffer(html, true);
    return true;
  }
  if (!event_.isEndTag()) {
    RString title;
    // The title is the first attribute's value, or empty when there is none. Carriage returns are
    // kept.
    if (const TagEventAttribute* first = event_.attributeAt(0)) title = first->value();
    title.replaceChar('\t', ' ');
    title.replaceChar('\n', ' ');
    html.title_ = title;
  }
  return true;
}

bool HTMLScriptTagHandler::process(NewHTMLParser& html) {
  // Script does not call enterBody. keepTag alone decides whether the tag text is stored.
  int32_t offset = processBuffer(html, event_.keepTag());
  if (!event_.isEndTag()) processAttrs(html, offset, kLinkMode);
  return true;
}

bool HTMLStyleTagHandler::process(NewHTMLParser& html) {
  processBuffer(html, event_.keepTag());
  return true;
}

HTMLTextEventHandler::HTMLTextEventHandler(GlyphEvent& event, bool createHandler)
    : event_(event), handler_(createHandler ? new HTMLTextCheckHandler(event) : nullptr) {}

HTMLTextEventHandler::~HTMLTextEventHandler() { delete handler_; }

bool HTMLTextEventHandler::process(NewHTMLParser& html) {
  html.line_ = event_.line();
  // Without a delegate, a text event always fails.
  return handler_ ? handler_->process(html) : false;
}

bool HTMLTextCheckHandler::process(NewHTMLParser&) {
  // Only status 0 is an error. It records reason 4 and returns false.
  if (event_.status() != 0) return true;
  ErrorCollector::addErrorRecord(Reason(4), NewHTMLParser::kSource, NewHTMLParser::sourceName());
  return false;
}
