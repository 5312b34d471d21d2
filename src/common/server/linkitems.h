// Link items, anchor items and text chunks: the list records that carry
// what the document parsers find from the parser to the code that turns it
// into anchor objects, or back into text.
//
// LinkItem: one link source (a reference to another document or object) or
// one named destination found in an HTML document, with its character
// offsets in the stored text. AnchorItem: one anchor of the editable text
// format, a source anchor with a destination hint or a destination anchor
// with a key. TextChunk: one piece of collected document text.
//
// All three are IntrusiveListNodes and keep the base lessThan (nothing is
// less), so IntrusiveList::sort leaves them in the order they were appended.
// A list of them is cleared with IntrusiveList::clear, which deletes the
// nodes; the readers below hand out new items that the caller owns.
//
// Text forms, every line ended by "\n"; ids and offsets as ObjectID text
// ("0x" and eight lower-case hex digits; an offset as an unsigned 32-bit
// number):
//   AnchorItem: id, "s" or "d", keyOrHint, start, end, linkType.
//   LinkItem:   id, "s" or "d", name, the address ("R:" and the address
//               text when the URI is marked same-server, "A:" and the text
//               when not, an empty line when the URI is not valid), start,
//               end, linkType, the attribute lines followed by "\n", and
//               twenty "-".
// A list's text form is the items' forms one after the other.
//
// Reading takes each line up to its "\n" as it stands. An id or offset line
// that is not ObjectID text reads as 0; line 2 marks a source exactly when
// it begins with 's'. An AnchorItem's end is raised to its start; a
// LinkItem's end is taken as read. A LinkItem's address line is loaded into
// an empty URI unless it holds no address or only ":/", and the URI is
// marked same-server exactly for "R:" (a failed load leaves it not valid,
// and the item is still made); its attribute lines run to the dashes line,
// empty ones dropped. A reader answers null when a "\n" is missing before
// the item's last line (the position may then have moved into the item); a
// list reader keeps what it read before that and ignores the rest. The
// readers report nothing themselves (a failed URI load adds its warning to
// the error collector, as every URI load does).
#ifndef ZR_COMMON_SERVER_LINKITEMS_H
#define ZR_COMMON_SERVER_LINKITEMS_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/uri.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

class TextChunk : public IntrusiveListNode {
 public:
  explicit TextChunk(const RString& t) : text(t) {}

  RString text;
};

class LinkItem : public IntrusiveListNode {
 public:
  // A named destination: not a source, no attributes, no URI, end 0.
  LinkItem(ObjectID id, const RString& name, int32_t start);
  // A link source: no name, end 0.
  LinkItem(ObjectID id, const URI& uri, const RString& linkType, const RString& attributes,
           int32_t start);
  // Every field as given (the text-form reader).
  LinkItem(ObjectID id, bool isSource, const RString& name, const RString& attributes,
           const URI& uri, int32_t start, int32_t end, const RString& linkType);

  // end becomes the larger of offset and start.
  void setEnd(int32_t offset) { end = offset > start ? offset : start; }

  ObjectID id;         // the anchor object the link stands for; 0 when none yet
  bool isSource;       // a link source, else a named destination
  RString name;        // destination name; empty for a source
  RString attributes;  // further anchor attributes as "Name=value\n" lines
  URI uri;             // link target; empty and not valid for a destination
  int32_t start;       // offset in the document text where the link begins
  int32_t end;         // offset where it ends; 0 until set
  RString linkType;    // the link's type word
};

class AnchorItem : public IntrusiveListNode {
 public:
  AnchorItem(ObjectID id, bool isSource, const RString& keyOrHint, int32_t start);
  AnchorItem(ObjectID id, bool isSource, const RString& keyOrHint, const RString& linkType,
             int32_t start);

  // Adds delta to start and end.
  virtual void shift(int32_t delta);
  // end becomes the larger of offset and start.
  void setEnd(int32_t offset) { end = offset > start ? offset : start; }
  // A keyOrHint of more than three characters with ':' third: prefix gets
  // the first two, rest what follows the colon, and the answer is true.
  // Otherwise false, both untouched.
  bool splitPrefix(RString& prefix, RString& rest) const;

  ObjectID id;        // the anchor object id given in the anchor tag
  bool isSource;      // a source anchor (DHINT, inline), else a destination (KEY)
  RString keyOrHint;  // KEY of a destination, DHINT of a source
  int32_t start;      // offset of the anchor's start in the document text
  int32_t end;        // offset of its end; 0 until closed
  RString linkType;   // TYPE of a source, "inline" for an inline anchor
};

// REQUIRES for every list argument below: the list holds only items of the
// named kind.

// The first item whose id equals id, walking from the front; null when none.
AnchorItem* find_anchor_item(const IntrusiveList& list, ObjectID id);
LinkItem* find_link_item(const IntrusiveList& list, ObjectID id);

// Appends the item's six lines to text.
void anchor_item_to_text(const AnchorItem& item, RString& text);
// Reads one item at pos and moves pos past it; a new item, or null.
AnchorItem* anchor_item_from_text(int32_t& pos, const RString& text);
// text becomes the forms of all items in list order.
void anchor_items_to_text(const IntrusiveList& list, RString& text);
// Clears list, then appends the items read from the start of text.
void anchor_items_from_text(IntrusiveList& list, const RString& text);

// text becomes the item's lines alone.
void link_item_to_text(const LinkItem& item, RString& text);
// Reads one item at pos and moves pos past it; a new item, or null.
LinkItem* link_item_from_text(int32_t& pos, const RString& text);
// text becomes the forms of all items in list order.
void link_items_to_text(const IntrusiveList& list, RString& text);
// Clears list, then appends the items read from the start of text.
void link_items_from_text(IntrusiveList& list, const RString& text);

#endif
