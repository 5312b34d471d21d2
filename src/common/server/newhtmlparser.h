// NewHTMLParser: one HTML text turned into what the server stores for an
// HTML document.
//
// It drives the HTML tokenizer (parser.h) event by event and hands each
// event to a short-lived handler (htmleventhandler.h), which moves the raw
// text into the stored text, takes out the tags that become links, anchors
// or head information and records each link as a LinkItem (linkitems.h).
// When the input is exhausted, parse() answers the finish hook insert(),
// which a subclass overrides to store the document and its anchors.
//
// Results, read by the subclass (and by tests through the readers):
//   text()       the stored text: the raw input (references not decoded)
//                without the tags that became anchors or head information;
//                every offset below counts bytes of it.
//   links()      LinkItems in the order they were completed: links of kept
//                tags at their tag, A anchors at their "</A>" (the newest
//                open anchor first), each with its start and end offset.
//                Anchors still open at the end wait in the pending list
//                until resolvePendingAnchors() (the subclass calls it).
//   title(), meta() ("\n"-led lines), bodyAttrs() ("Body=NAME=value\n"
//   lines), doctype(), baseTarget(), docState() (0 before the body, 1 body,
//   2 frameset), bodyStarted(), bodyoffs() (the body's offset in text()).
//
// Links are resolved against the document URL: the base URL given by
// setBaseURL (an absolute URL), moved by BASE HREF in the head.
//
// Failures are records in the process-wide ErrorCollector, source 30000
// "NewHTMLParser": warning 2 (a link target that does not parse; text the
// target, position the input line), error 4 (the input ended inside a
// quoted attribute value), warning 12 (an A HREF that does not parse),
// warning 13 (a pending anchor that could not be closed), error 14 (a base
// URL that is not absolute), error 15 (a BASE HREF that does not parse).
// Errors 4 and 15 stop parse() with false before insert() is called.
//
// A NAME of an A tag is a destination name, never a link: it always gives a
// destination anchor under its value. Only an HREF that is a plain "#"
// fragment or names another server (without REL "annotation") keeps its A
// tag in the text as written, closed by "</A>" at the A end tag that closes
// it: one "</A>" per end tag however many such anchors it closes, none for
// those still open at the end of the text.
//
// Ownership: the object owns its LinkItems and pending anchors. parse()
// does not reset: results stay until reset(). One thread; the shared HTML
// tag table is built on first use and only read afterwards.
#ifndef ZR_COMMON_SERVER_NEWHTMLPARSER_H
#define ZR_COMMON_SERVER_NEWHTMLPARSER_H

#include <cstdint>
#include <istream>

#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/event.h"
#include "common/server/parser.h"
#include "common/server/uri.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// An A-tag anchor waiting for its end.
class PendingAnchor : public IntrusiveListNode {
 public:
  PendingAnchor(const RString& u, const RString& k, const RString& a, int32_t s,
                const AttributeEntry& q)
      : url(u), kind(k), attributes(a), start(s), qualifiers(q) {}

  RString url;                // link target, or plainTag() for a tag kept as written
  RString kind;               // "src" or "dest"
  RString attributes;         // attribute lines for the link
  int32_t start;              // start offset in the stored text
  AttributeEntry qualifiers;  // the REL values of the HREF
};

class NewHTMLParser {
 public:
  static const int32_t kSource = 30000;
  static const char* sourceName() { return "NewHTMLParser"; }
  // The url of a pending anchor whose A tag stays in the text as written.
  static const char* plainTag() { return "+++"; }

  NewHTMLParser();
  virtual ~NewHTMLParser();
  NewHTMLParser(const NewHTMLParser&) = delete;
  NewHTMLParser& operator=(const NewHTMLParser&) = delete;

  // The base URL, parsed without defaults (so it must be absolute); on
  // success also the document URL. False with error 14 (text url), both
  // URLs unchanged, otherwise.
  bool setBaseURL(const RString& url);
  // Moves the document URL to url, resolved against it. False with error
  // 15 (text url), the URL unchanged, when it does not parse.
  bool setDocumentURL(const RString& url);
  // BASE HREFs that begin with "file" are replaced by path ("/" when empty).
  void setLocalBase(bool on, const RString& path);

  // Empties every result and the pending anchors; the document URL becomes
  // the base URL again.
  void reset();

  // Reads the whole input through the handlers; false when an event failed
  // (the rest is not read), else what insert() answers.
  bool parse(const RString& text);
  bool parse_stream(std::istream& in);

  // One event through its handler; false stops parsing.
  bool processEvent(ParserEvent* event);

  // For the handlers. A source LinkItem for target resolved against the
  // document URL, start and end at offset; false with warning 2 when the
  // target does not parse.
  bool addLink(const RString& target, const RString& kind, const RString& attributes,
               int32_t& offset);
  bool addPendingAnchor(const RString& url, const RString& kind, const RString& attributes,
                        int32_t start, const AttributeEntry& qualifiers);
  // Closes every pending anchor at the current end of the text, newest
  // first; false with warning 13 when one fails (the older ones stay).
  // atEndTag: an A end tag closes them, and the first of them that kept
  // its tag in the text stores the "</A>" in its place.
  bool resolvePendingAnchors(bool atEndTag = false);
  // endStored: an "</A>" was stored for this end tag already (set when this
  // anchor stores it).
  bool resolvePendingAnchor(PendingAnchor* anchor, bool& endStored);
  // Appends to the stored text; counts into bodyoffs() until the body began.
  void appendText(const RString& text);
  // A new NUL-terminated copy of the stored text; the caller deletes it
  // with delete[].
  char* bodyText() const;

  // name becomes its first ";"-token (empty when it is empty or begins with
  // ";"); answers the id of the first later token "id=..." read as "0x" and
  // its rest, 0 without one.
  static ObjectID splitDestName(RString& name);

  const IntrusiveList& links() const { return links_; }
  const IntrusiveList& pending() const { return pending_; }
  const RString& text() const { return buf_; }
  const RString& title() const { return title_; }
  const RString& meta() const { return meta_; }
  const RString& bodyAttrs() const { return bodyAttrs_; }
  const RString& doctype() const { return doctype_; }
  const RString& baseTarget() const { return baseTarget_; }
  const URI& docURL() const { return docURL_; }
  int32_t docState() const { return docState_; }
  bool bodyStarted() const { return bodyStarted_; }
  bool inHead() const { return inHead_; }
  int32_t bodyoffs() const { return bodyoffs_; }

 protected:
  // The finish hook, called when the whole input was read without failure.
  virtual bool insert() = 0;

  IntrusiveList links_;
  bool bodyStarted_;
  bool inHead_;
  bool localBase_;
  RString localBasePath_;
  int32_t docState_;
  RString title_;
  RString meta_;
  RString bodyAttrs_;
  RString doctype_;
  RString expireTime_;  // set and read by the subclass
  RString openTime_;    // set and read by the subclass
  RString baseTarget_;
  RStringSet keywords_;  // set and read by the subclass; reset leaves it
  URI docURL_;
  int32_t bodyoffs_;
  int32_t line_;
  Parser parser_;
  RString buf_;
  IntrusiveList pending_;
  int32_t textLength_;
  URI baseURL_;

 private:
  bool readEvents();

  friend class HTMLTagEventHandler;
  friend class HTMLTextEventHandler;
  friend class HTMLTextCheckHandler;
  friend class HTMLCommentHandler;
  friend class HTMLHtmlTagHandler;
  friend class HTMLBodyTagHandler;
  friend class HTMLFramesetTagHandler;
  friend class HTMLAnchorTagHandler;
  friend class HTMLInTagLinkHandler;
  friend class HTMLBaseTagHandler;
  friend class HTMLLinkTagHandler;
  friend class HTMLMetaTagHandler;
  friend class HTMLDoctypeHandler;
  friend class HTMLAppletTagHandler;
  friend class HTMLHeadTagHandler;
  friend class HTMLTitleTagHandler;
  friend class HTMLScriptTagHandler;
  friend class HTMLStyleTagHandler;
};

#endif
