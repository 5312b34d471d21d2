// The tag event handlers of NewHTMLParser (newhtmlparser.h).
//
// NewHTMLParser::processEvent builds one handler per event, calls process()
// once and destroys it. A TagEvent goes to HTMLTagEventHandler, which picks
// the per-kind handler by the event's kind (the handler kind of the tag's
// row in the HTML tag table):
//   -1 comment  HTMLCommentHandler      7 META      HTMLMetaTagHandler
//    0 HTML     HTMLHtmlTagHandler      8 DOCTYPE   HTMLDoctypeHandler
//    1 BODY     HTMLBodyTagHandler     10 (none)    HTMLAppletTagHandler
//    2 FRAMESET HTMLFramesetTagHandler 11 HEAD      HTMLHeadTagHandler
//    3 A        HTMLAnchorTagHandler   12 TITLE     HTMLTitleTagHandler
//    4 IMG AREA FRAME FORM INPUT EMBED 13 SCRIPT    HTMLScriptTagHandler
//               HTMLInTagLinkHandler   14 STYLE     HTMLStyleTagHandler
//    5 BASE     HTMLBaseTagHandler     any other: the generic step
//    6 LINK     HTMLLinkTagHandler
// Each decides which part of the event's text goes into the stored text
// (processBuffer), which attributes become links or pending anchors
// (processAttrs) and what the head contributes. A GlyphEvent goes to
// HTMLTextEventHandler, whose check handler turns the tokenizer's one
// problem glyph (the input ended inside a quoted value) into error 4.
//
// Head and body: HEAD, TITLE, META, BASE and LINK tags before the body are
// consumed (neither they nor the text before them are stored); once the
// body or a frameset has begun they are stored like any other tag, and
// META, BASE and LINK, whose attributes the tokenizer takes out of the tag,
// are stored exactly as written (they yield no link or head line there).
// Comments, and "<?...>" which the tokenizer reads as one, are stored as
// written and never start the body. A, in-tag
// link tags and tags without a handler of their own start the body unless
// they stand inside HEAD.
//
// process() answering false stops parsing (an unparsable BASE HREF, the
// problem glyph); every other failure is a warning and parsing goes on.
#ifndef ZR_COMMON_SERVER_HTMLEVENTHANDLER_H
#define ZR_COMMON_SERVER_HTMLEVENTHANDLER_H

#include <cstdint>

#include "common/server/event.h"

class NewHTMLParser;

class HTMLTagEventHandler {
 public:
  // How processAttrs turns link attributes into results.
  enum Mode { kInTagMode = 0, kLinkMode = 1, kAnchorMode = 2 };

  // With createHandler, the per-kind handler of the event's kind is made
  // (null for kinds without one). The event must outlive the handler.
  HTMLTagEventHandler(TagEvent& event, bool createHandler);
  virtual ~HTMLTagEventHandler();
  HTMLTagEventHandler(const HTMLTagEventHandler&) = delete;
  HTMLTagEventHandler& operator=(const HTMLTagEventHandler&) = delete;

  virtual bool process(NewHTMLParser& html);

  // Moves the event's text into the stored text. withTag: the tag stays,
  // followed by its blindText; the answer is the offset of the character
  // that ends the tag's opening part. Without: the text up to the last "<"
  // alone; the answer is the offset just behind it. A start tag at the
  // body's beginning (nothing stored since) first has its leading run of
  // line breaks collapsed to one "\r\n", "\r" or "\n".
  int32_t processBuffer(NewHTMLParser& html, bool withTag);
  // Turns the tag's attributes into links (kInTagMode, with a "TagAttr="
  // line; kLinkMode) or pending anchors (kAnchorMode), with the lines of
  // the remembered attributes (descriptor Type 3 and 5) they belong to;
  // BODY's other attributes become bodyAttrs. False when a link target did
  // not parse (the tag's later links are skipped).
  bool processAttrs(NewHTMLParser& html, int32_t& offset, int32_t mode);

 protected:
  // The tag as written from its "<" to its end (rawText's tail): what an A
  // tag that stays plain HTML stores.
  RString ownTag() const;
  // text as processBuffer stores it: a start tag at the body's beginning
  // has its leading run of line breaks collapsed.
  RString storedCopy(const NewHTMLParser& html, const RString& text) const;
  // Stores the event's rawText (the text before the tag and the tag with
  // every attribute as written).
  void storeAsWritten(NewHTMLParser& html);
  // Unless in HEAD: the body has begun (docState 0 becomes 1).
  static void enterBody(NewHTMLParser& html);
  // docState is 1 or 2.
  static bool inBody(const NewHTMLParser& html);

  TagEvent& event_;
  HTMLTagEventHandler* handler_;
};

#define ZR_HTML_TAG_HANDLER(Name)                                         \
  class Name : public HTMLTagEventHandler {                               \
   public:                                                                \
    explicit Name(TagEvent& event) : HTMLTagEventHandler(event, false) {} \
    bool process(NewHTMLParser& html) override;                           \
  }

ZR_HTML_TAG_HANDLER(HTMLCommentHandler);
ZR_HTML_TAG_HANDLER(HTMLHtmlTagHandler);
ZR_HTML_TAG_HANDLER(HTMLBodyTagHandler);
ZR_HTML_TAG_HANDLER(HTMLFramesetTagHandler);
ZR_HTML_TAG_HANDLER(HTMLAnchorTagHandler);
ZR_HTML_TAG_HANDLER(HTMLInTagLinkHandler);
ZR_HTML_TAG_HANDLER(HTMLBaseTagHandler);
ZR_HTML_TAG_HANDLER(HTMLLinkTagHandler);
ZR_HTML_TAG_HANDLER(HTMLMetaTagHandler);
ZR_HTML_TAG_HANDLER(HTMLDoctypeHandler);
ZR_HTML_TAG_HANDLER(HTMLAppletTagHandler);
ZR_HTML_TAG_HANDLER(HTMLHeadTagHandler);
ZR_HTML_TAG_HANDLER(HTMLTitleTagHandler);
ZR_HTML_TAG_HANDLER(HTMLScriptTagHandler);
ZR_HTML_TAG_HANDLER(HTMLStyleTagHandler);

#undef ZR_HTML_TAG_HANDLER

class HTMLTextEventHandler {
 public:
  // With createHandler, the check handler is made. The glyph must outlive
  // the handler.
  HTMLTextEventHandler(GlyphEvent& event, bool createHandler);
  virtual ~HTMLTextEventHandler();
  HTMLTextEventHandler(const HTMLTextEventHandler&) = delete;
  HTMLTextEventHandler& operator=(const HTMLTextEventHandler&) = delete;

  // Records the glyph's line; the check handler's answer, false without one.
  virtual bool process(NewHTMLParser& html);

 protected:
  GlyphEvent& event_;
  HTMLTextEventHandler* handler_;
};

// True for a glyph whose status is not 0; the status-0 glyph is error 4.
class HTMLTextCheckHandler : public HTMLTextEventHandler {
 public:
  explicit HTMLTextCheckHandler(GlyphEvent& event) : HTMLTextEventHandler(event, false) {}
  bool process(NewHTMLParser& html) override;
};

#endif
