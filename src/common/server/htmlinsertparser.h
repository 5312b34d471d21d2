// HtmlInsertParser: the older HTML insertion parser, on top of the SGML tag
// scanner (sgmltagparser.h).
//
// It keeps the document's text (the input without carriage returns and
// without the markup its handlers take out), records every link and named
// destination as a LinkItem whose offsets count bytes of that kept text, and
// keeps the head information as texts: title, metaText ("\n" + name + "=" +
// content, or "\nHTTPEquiv=" + value + "=" + content, per META pair),
// bodyAttributes ("\nBody=" + name + "=" + value per BODY attribute but
// BACKGROUND), doctypePublicId and baseTarget.
//
// The class is abstract: a subclass supplies SGMLTagParser::end, which the
// scanner calls at the end of the input (atEnd set) and the DOCTYPE, HTML,
// HEAD and TITLE handlers call first (atEnd clear); a false answer stops the
// parse without a message. The subclass calls init() once, then reset() and
// setURL() before each document, parseText() or parseStream(), and takes
// the text (takeText), the links and the head texts afterwards. Anchors
// still open at the end stay in openAnchors; flushAnchors() closes them.
//
// Tags: the literal modes "xmp", "listing" and "plaintext" keep every piece
// until their own end tag; otherwise a tag is looked up in the handler
// table (36 names, sorted, binary search; "!--" reaches the virtual raw(),
// so a subclass's override is the one called); a tag without a handler is
// kept with its text, unchanged. Text before any content that is not blank
// is kept with a "line without tag" warning. Comment declarations run over
// as many pieces as they need (rawMode).
//
// Messages: every problem is one text "Error:" or "Warning:", the line on
// which the piece began, and ":" with the detail, sent to sgmlReporter()
// (closeAnchor and flushAnchors send "Error: ..." without a line; BASE sends
// notices without a prefix). A handler that reports an error answers false,
// which stops the parse; nothing gathered before is undone and the failing
// piece is not kept.
//
// Attribute readers work on a copy of the piece with line feeds and tabs as
// blanks and never look outside it; attribute names are compared, stored
// and shown in lower case, values keep their case. A tag ends at its first
// '>', so a quoted value holding '>' fails its tag.
//
// Ownership: the object owns its handler table and every LinkItem,
// TextChunk and OpenAnchor in its lists until a subclass takes them out or
// reset() deletes them. The three DOCTYPE patterns are process-wide, built on
// first use and kept until the process ends. No locking: one parse at a
// time, in one thread.
#ifndef ZR_COMMON_SERVER_HTMLINSERTPARSER_H
#define ZR_COMMON_SERVER_HTMLINSERTPARSER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/linkitems.h"
#include "common/server/sgmltagparser.h"
#include "common/server/uri.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// An A element whose end has not been seen yet: its attributes (names in
// lower case, values as written, in tag order) and the offset of its tag.
class OpenAnchor : public IntrusiveListNode {
 public:
  explicit OpenAnchor(int32_t s) : start(s) {}

  RStringArray names;
  RStringArray values;
  int32_t start;
};

class HtmlInsertParser;

// A handler takes the piece (in and out) and answers whether to go on.
typedef bool (HtmlInsertParser::*TagHandler)(RString& piece);

struct TagHandlerEntry {
  RString name;  // a lower-case tag name
  TagHandler handler;

  bool operator<(const TagHandlerEntry& o) const { return name < o.name; }
  bool operator==(const TagHandlerEntry& o) const { return name == o.name; }
};

// Tag names and their handlers, sorted by name in byte order, each name at
// most once; inserting a present name leaves the table unchanged.
class TagHandlerTable {
 public:
  bool insert(const RString& name, TagHandler handler);
  // The handler of name, or null.
  TagHandler find(const RString& name) const;
  void clear() { entries_.clear(); }
  int32_t count() const { return entries_.count(); }
  const TagHandlerEntry& operator[](int32_t i) const { return entries_[i]; }

 private:
  RSortedArray<TagHandlerEntry> entries_;
};

class HtmlInsertParser : public SGMLTagParser {
 public:
  HtmlInsertParser();
  virtual ~HtmlInsertParser();

  // Fills the handler table with its 36 entries, then reset().
  void init();
  // Every counter, flag, list and head text to its start; baseURI becomes
  // documentURI. localFileBase and the table stay.
  void reset();
  // documentURI becomes the loaded text (from nothing); when the load
  // succeeds baseURI becomes a copy of it. Answers the load's result.
  bool setURL(const RString& text);
  // Loads text into baseURI (relative to what it holds).
  bool setBase(const RString& text);
  void setLocalFileBase(bool on) { localFileBase = on; }
  // A new[] array with the kept text in order and a NUL; the chunks are
  // deleted; textOffset stays. The caller delete[]s it.
  char* takeText();

  // Closes one anchor into its LinkItems; does not unlink or delete it.
  bool closeAnchor(OpenAnchor* anchor);
  // Closes and deletes every open anchor, the latest first; false (after a
  // message) at the first that fails, the earlier ones left open.
  bool flushAnchors();

  IntrusiveList links;        // LinkItems, in the order found; owned
  bool contentStarted;        // body content has begun
  bool localFileBase;         // a BASE HREF beginning "file" becomes "/"
  int32_t frameState;         // 0 none, 1 BODY seen, 2 FRAMESET seen
  RString title;              // text of the TITLE element
  RString metaText;           // "\n"-led entries of the META pairs
  RString bodyAttributes;     // "\nBody=name=value" per BODY attribute
  RString doctypePublicId;    // quoted identifier of a PUBLIC DOCTYPE
  RString baseTarget;         // TARGET of BASE
  URI baseURI;                // what link texts resolve against
  int32_t headLength;         // comment and SCRIPT bytes kept before content
  TagHandlerTable* handlers;  // owned
  IntrusiveList textChunks;   // TextChunks of the kept text; owned
  IntrusiveList openAnchors;  // OpenAnchors; owned
  bool inXmp;
  bool inListing;
  bool inPlaintext;
  bool inScript;
  int32_t textOffset;  // length of the text kept since the last reset
  URI documentURI;     // the document's own address

 protected:
  bool text(RString& piece) override;
  // Comment declarations: starts one ("!--") and continues it (rawMode).
  bool raw(RString& piece) override;
  bool tag(const RString& name, RString& piece) override;

  // Head and structure tags.
  bool doctypeTag(RString& piece);
  bool htmlTag(RString& piece);
  bool headTag(RString& piece);
  bool headEndTag(RString& piece);
  bool titleTag(RString& piece);
  bool skipTag(RString& piece);
  bool metaTag(RString& piece);
  bool baseTag(RString& piece);
  bool bodyTag(RString& piece);
  bool framesetTag(RString& piece);
  bool scriptTag(RString& piece);
  bool scriptEndTag(RString& piece);

  // Links and anchors.
  bool anchorTag(RString& piece);
  bool anchorEndTag(RString& piece);
  bool intagHref(RString& piece);
  bool intagSrc(RString& piece);
  bool intagLink(RString& piece, const char* attribute);
  bool imgTag(RString& piece);
  bool figTag(RString& piece);
  bool formTag(RString& piece);
  bool appletTag(RString& piece);
  bool linkTag(RString& piece);

  // Appends piece as a TextChunk (when not empty), adds its length to
  // textOffset and empties it.
  void keep(RString& piece);
  // "Error:"/"Warning:" + line + detail to the reporter's error/warning.
  void error(const RString& detail);
  void warning(const RString& detail);

  // The working copy of a piece: line feeds and tabs turned into blanks.
  static RString workingCopy(const RString& piece);
  // Cuts piece after the '>' at gt and after the blanks, tabs and line feeds
  // that follow it: piece becomes the rest.
  static void cutTag(RString& piece, int gt);

  // The attribute readers over a working copy (see the .cpp).
  static bool readAttrNameEq(const RString& copy, int& pos, RString& name);
  static bool readAttrName(const RString& copy, int& pos, RString& name);
  static bool readAttrValue(const RString& copy, int& pos, RString& value);

 private:
  // Resolves text against baseURI into uri; reports ":URL " + text.
  bool resolve_(const RString& text, URI& uri);
  struct LinkAttr;
  // Reads the attributes of a tag, recording those named in attrs; false
  // after a message when the tag is garbled.
  bool scanLinkAttrs_(const RString& copy, int gt, LinkAttr* attrs, int n);
  // The two-attribute rule of IMG, FIG and FORM.
  bool twoLinkAttrs_(RString& piece, const char* first, const char* second);
  // Cuts the found attributes of attrs out of piece.
  static void cutFound_(RString& piece, const LinkAttr* attrs, int n);
  // Creates an "intag" item for attr at offset; false after ":URL ".
  bool intagItem_(const LinkAttr& attr, int32_t offset);
};

// Leaves in value its name proper (before the first ';'; empty when the
// value begins with ';') and answers the ObjectID of the first ';'-part
// that begins "id=" (its rest read as hexadecimal), 0 when none.
ObjectID splitAnchorName(RString& value);

#endif
