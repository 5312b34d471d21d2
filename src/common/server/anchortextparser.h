// AnchorTextParser: the reader of the editable text format of a document.
//
// The format is a document's text in which every anchor stands as a tag:
//   <as id="0x00000007" key="fr:Intro">     start of a destination anchor
//   <as id="0x00000008" dhint="/a/b">       start of a source anchor
//   <as id="..." dhint="..." type="rel">    the same with a link type
//   <ae id="0x00000008">                    end of an anchor
//   <inline id="..." dhint="...">           an inline anchor (no end tag)
// with a "<title>" line, a "<key>" ... "</key>" block of one keyword per
// line and header comments ("<!--Do-not-edit-ObjectID=\"...\"-do-not-edit-->",
// "<!--Do-not-edit-Path=...", "<!--FColl=name-->", "<!--Sequence=...-->",
// "<!--PresentationHints=", "<!--TimeCreated=", "<!--TimeOpen=",
// "<!--TimeExpire=", "<!--Language=xx-->"). The texts are named once in
// namespace editformat below; the writer (EditStub::anchorTags and the tag
// insertions in their editable form) and the readers use them.
//
// parse() cuts the text into pieces at every '<' (a piece runs from one '<'
// to the next; read in place, without copies of the pieces), classifies each
// (as classify() does) and keeps what is not a tag or header entry as
// TextChunks; anchors become AnchorItems whose start and end count bytes of
// the kept text from the first "<title>" on. A value
// cannot hold a double quote (there is no escape); a key or hint may hold
// '>', the tag then ends at the first '>' after the value. Malformed text
// that matches no kind is kept as text. Every error is one line through
// MessageReporter::error and stops the parse (answer false; what was read
// before stays). The whole text is read, its last character included.
//
// Ownership: the parser owns the items in its three lists and deletes them
// in reset() and its destructor. No connection, no threads.
#ifndef ZR_COMMON_SERVER_ANCHORTEXTPARSER_H
#define ZR_COMMON_SERVER_ANCHORTEXTPARSER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/linkitems.h"
#include "common/server/messagereporter.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace editformat {
extern const char kTitle[];          // "<title>"
extern const char kKey[];            // "<key>"
extern const char kKeyEnd[];         // "</key>"
extern const char kObjectIdEntry[];  // "<!--Do-not-edit-ObjectID=\""
extern const char kPathEntry[];      // "<!--Do-not-edit-Path=\""
extern const char kEntryCloser[];    // "\"-do-not-edit-->"
extern const char kFColl[];          // "<!--FColl="
extern const char kSequence[];       // "<!--Sequence="
extern const char kPresentation[];   // "<!--PresentationHints="
extern const char kTimeCreated[];    // "<!--TimeCreated="
extern const char kTimeOpen[];       // "<!--TimeOpen="
extern const char kTimeExpire[];     // "<!--TimeExpire="
extern const char kLanguage[];       // "<!--Language="
extern const char kCommentCloser[];  // "-->"
}  // namespace editformat

// One piece of the format read from a text from pos: up to the next '<'
// after its first character, or to the end; pos moves to that '<' (or the
// text's length). False, piece empty, when pos is at or past the end.
bool nextEditPiece(const RString& text, int32_t& pos, RString& piece);

class AnchorTextParser {
 public:
  // What classify() did with a piece.
  enum PieceResult {
    kPieceHandled,  // taken; what is left of the piece must be classified again
    kPieceFailed,   // reported; the operation fails
    kPieceTitle,    // a "<title>" piece, untouched: a document boundary
    kPieceFColl     // an FColl entry was read (the rest is left as for kPieceHandled)
  };
  // The per-read state: the running offset and whether a key block is open.
  struct ReadState {
    int32_t offset = 0;
    bool inKeyBlock = false;
  };

  AnchorTextParser() {}
  ~AnchorTextParser();
  AnchorTextParser(const AnchorTextParser&) = delete;
  AnchorTextParser& operator=(const AnchorTextParser&) = delete;

  // Reads text from pos up to its end or a second "<title>" piece (true;
  // pos stands after that piece); false after a reported error (pos after
  // the failing piece). Fields and lists keep what earlier calls read.
  bool parse(const RString& text, int32_t& pos, MessageReporter& reporter);
  // The texts of all chunks in order; the chunks are deleted.
  RString joinText();
  // documentId 0, every string, the set and the three lists emptied.
  void reset();
  // Moves the first open anchor with id to anchors, its end set to offset;
  // false, nothing changed, when none is open.
  bool closeAnchor(ObjectID id, int32_t offset);

  // Classifies piece (not empty) in the order of the format's kinds: key
  // end, a tag inside a key block, "<title>" (answered kPieceTitle, left to
  // the caller), the header entries, "<key>", "<inline", "<as"/"<ae", and
  // text. Header errors name TimeCreated, TimeOpen and TimeExpire with a
  // capital letter unless lowerTimeNames. The handler leaves in piece what
  // follows the part it took.
  PieceResult classify(RString& piece, ReadState& state, MessageReporter& reporter,
                       bool lowerTimeNames);
  // Appends piece as a chunk and counts it; piece becomes empty.
  void addText(RString& piece, ReadState& state);

  // The handlers of the kinds of piece (see the header comment).
  bool title(RString& piece, int32_t& offset, TextChunk*& chunk);
  bool keyBlock(RString& piece, int32_t& offset, TextChunk*& chunk);
  bool keyEnd(RString& piece, int32_t& offset, TextChunk*& chunk);
  bool anchorStart(RString& piece, int32_t& offset, MessageReporter& reporter);
  bool inlineAnchor(RString& piece, int32_t& offset, MessageReporter& reporter);
  bool anchorEnd(RString& piece, int32_t& offset, MessageReporter& reporter);
  bool headerObjectID(RString& piece);
  bool headerPath(RString& piece);
  bool headerFColl(RString& piece);
  bool headerSequence(RString& piece);
  bool headerPresentationHints(RString& piece);
  bool headerTimeCreated(RString& piece);
  bool headerTimeOpen(RString& piece);
  bool headerTimeExpire(RString& piece);
  bool headerLanguage(RString& piece);

  IntrusiveList anchors;  // closed AnchorItems, in the order they were closed
  RString parentCollection;
  RString language;
  RString rights;        // handed on with the anchors; never set by the parser
  RString keywordLines;  // "\nKeyword=" and the keyword, per key-block line
  RString timeCreated;
  RString timeOpen;
  RString timeExpire;
  RString sequence;
  RString presentationHints;
  RString documentTitle;
  RString path;
  ObjectID documentId;
  RStringSet keywords;
  IntrusiveList chunks;       // TextChunks in input order
  IntrusiveList openAnchors;  // AnchorItems whose end tag has not come

 private:
  // classify() and the handlers on the n bytes at p, read in place: used
  // is set to the bytes taken. kPieceHandled with used 0 means the piece is
  // text, left to the caller.
  PieceResult classifyBytes(const char* p, int32_t n, int32_t& used, ReadState& state,
                            MessageReporter& reporter, bool lowerTimeNames);
  // title() on the bytes; answers the bytes taken.
  int32_t titleBytes(const char* p, int32_t n, int32_t& offset, TextChunk*& chunk);
  bool anchorStartBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                        MessageReporter& reporter);
  bool inlineAnchorBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                         MessageReporter& reporter);
  bool anchorEndBytes(const char* p, int32_t n, int32_t& used, int32_t offset,
                      MessageReporter& reporter);
};

// The attribute-name and quoted-value readers of the anchor tags, working
// on text from pos (in and out); see the .cpp for their exact rules.
bool parse_attribute_name(const RString& text, int32_t& pos, RString& name);
bool parse_quoted_value(const RString& text, int32_t& pos, RString& value);

#endif
