/*
 * Converts link and anchor items to a line-based text form and back, and finds them by id in
 * intrusive lists. A link item is written as these lines: id, "s" or "d", name, address (R: or A:
 * before the URI, or empty), start, end, link type, its attributes, then a dashes line. An anchor
 * item is six lines with no end line. The readers advance a shared position line by line, and the
 * list readers clear the list and then append items until one is incomplete, so a truncated record
 * at the end is dropped.
 */
#include "common/server/linkitems.h"

namespace {

// A line equal to this ends a link item's attributes, which can span any number of lines.
const char kDashes[] = "--------------------";  // ends a LinkItem's text form

// Lines compare byte for byte, so a NUL inside a line never ends it early.
bool isLine(const RString& line, const char* text) { return line == RString(text); }

// An offset as ObjectID text: its 32 bits as an unsigned number.
RString offsetText(int32_t offset) { return ObjectID(static_cast<uint32_t>(offset)).toString(); }
// Reverses offsetText: the unsigned value is cast back to 32 bits, so -1, written as 4294967295,
// reads back as -1.
int32_t offsetOf(const RString& line) { return static_cast<int32_t>(ObjectID(line).value()); }

// The line from pos up to the next "\n", pos moved past that "\n"; false,
// nothing changed, when no "\n" follows pos.
bool readLine(int32_t& pos, const RString& text, RString& line) {
  if (pos < 0 || pos > text.length()) return false;
  const int lf = text.index('\n', pos);
  // A last line without "\n" is never read: "a\nb" gives "a" and then false.
  if (lf < 0) return false;
  line = RString(text.chars() + pos, lf - pos);
  pos = lf + 1;
  return true;
}

void appendLine(RString& text, const RString& line) {
  text += line;
  text += '\n';
}

void appendLinkItem(const LinkItem& item, RString& text) {
  appendLine(text, item.id.toString());
  appendLine(text, item.isSource ? "s" : "d");
  appendLine(text, item.name);
  // A URI on the same server is marked R: and any other A:; the reader strips these two characters
  // again.
  if (item.uri.valid())
    appendLine(text, RString(item.uri.sameServer() ? "R:" : "A:") + item.uri.toString());
  else
    appendLine(text, RString());
  appendLine(text, offsetText(item.start));
  appendLine(text, offsetText(item.end));
  appendLine(text, item.linkType);
  // The attributes keep their own line breaks. The extra "\n" that this adds after a final one
  // becomes an empty line, which the reader skips.
  appendLine(text, item.attributes);
  appendLine(text, kDashes);
}

}  // namespace

LinkItem::LinkItem(ObjectID i, const RString& n, int32_t s)
    : id(i), isSource(false), name(n), start(s), end(0) {}

LinkItem::LinkItem(ObjectID i, const URI& u, const RString& type, const RString& attrs, int32_t s)
    : id(i), isSource(true), attributes(attrs), uri(u), start(s), end(0), linkType(type) {}

LinkItem::LinkItem(ObjectID i, bool source, const RString& n, const RString& attrs, const URI& u,
                   int32_t s, int32_t e, const RString& type)
    : id(i),
      isSource(source),
      name(n),
      attributes(attrs),
      uri(u),
      start(s),
      end(e),
      linkType(type) {}

AnchorItem::AnchorItem(ObjectID i, bool source, const RString& key, int32_t s)
    : id(i), isSource(source), keyOrHint(key), start(s), end(0) {}

AnchorItem::AnchorItem(ObjectID i, bool source, const RString& key, const RString& type, int32_t s)
    : id(i), isSource(source), keyOrHint(key), start(s), end(0), linkType(type) {}

void AnchorItem::shift(int32_t delta) {
  // Moves the anchor as a whole, shifting both ends by the same delta.
  start += delta;
  end += delta;
}

bool AnchorItem::splitPrefix(RString& prefix, RString& rest) const {
  // Needs more than three characters with ':' third. Example: "ab:xyz" gives prefix "a" and rest
  // "xyz"; the second character goes into neither.
  if (keyOrHint.length() <= 3 || keyOrHint[2] != ':') return false;
  prefix = keyOrHint.substr(0, 1);
  rest = keyOrHint.substrFrom(3);
  return true;
}

AnchorItem* find_anchor_item(const IntrusiveList& list, ObjectID id) {
  // A linear search in which the first item with the id wins; every node is taken to be an
  // AnchorItem.
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n)) {
    AnchorItem* item = static_cast<AnchorItem*>(n);
    if (item->id == id) return item;
  }
  return nullptr;
}

LinkItem* find_link_item(const IntrusiveList& list, ObjectID id) {
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n)) {
    LinkItem* item = static_cast<LinkItem*>(n);
    if (item->id == id) return item;
  }
  return nullptr;
}

void anchor_item_to_text(const AnchorItem& item, RString& text) {
  appendLine(text, item.id.toString());
  appendLine(text, item.isSource ? "s" : "d");
  appendLine(text, item.keyOrHint);
  appendLine(text, offsetText(item.start));
  appendLine(text, offsetText(item.end));
  appendLine(text, item.linkType);
}

AnchorItem* anchor_item_from_text(int32_t& pos, const RString& text) {
  RString id, kind, key, start, end, type;
  if (!readLine(pos, text, id) || !readLine(pos, text, kind) || !readLine(pos, text, key) ||
      !readLine(pos, text, start) || !readLine(pos, text, end) || !readLine(pos, text, type))
    return nullptr;
  // A kind line starting with anything other than 's' makes a destination item. The constructor
  // takes the type before the start, unlike the order in the stored text.
  AnchorItem* item = new AnchorItem(ObjectID(id), kind[0] == 's', key, type, offsetOf(start));
  item->setEnd(offsetOf(end));
  return item;
}

void anchor_items_to_text(const IntrusiveList& list, RString& text) {
  // Replaces the text; each item then appends its six lines.
  text = RString();
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n))
    anchor_item_to_text(*static_cast<const AnchorItem*>(n), text);
}

void anchor_items_from_text(IntrusiveList& list, const RString& text) {
  list.clear();
  int32_t pos = 0;
  while (AnchorItem* item = anchor_item_from_text(pos, text)) list.append(item);
}

void link_item_to_text(const LinkItem& item, RString& text) {
  // Replaces the text with this one item's form.
  text = RString();
  appendLinkItem(item, text);
}

LinkItem* link_item_from_text(int32_t& pos, const RString& text) {
  RString id, kind, name, address, start, end, type;
  if (!readLine(pos, text, id) || !readLine(pos, text, kind) || !readLine(pos, text, name) ||
      !readLine(pos, text, address) || !readLine(pos, text, start) || !readLine(pos, text, end) ||
      !readLine(pos, text, type))
    return nullptr;
  URI uri;
  // substrFrom(2) drops the R: or A: prefix. An empty address line, or a remainder of ":/", leaves
  // the URI unloaded.
  const RString target = address.substrFrom(2);
  if (target.length() > 0 && !isLine(target, ":/")) {
    uri.load(target);
    // Only an R: prefix marks the URI as being on the same server.
    uri.setSameServer(isLine(address.substr(0, 1), "R:"));
  }
  RString attributes, line;
  for (;;) {
    // Attribute lines run up to the dashes line. If the text ends before that line, the whole item
    // fails and nullptr is returned; empty lines are dropped.
    if (!readLine(pos, text, line)) return nullptr;
    if (isLine(line, kDashes)) break;
    if (line.length() > 0) appendLine(attributes, line);
  }
  return new LinkItem(ObjectID(id), kind[0] == 's', name, attributes, uri, offsetOf(start),
                      offsetOf(end), type);
}

void link_items_to_text(const IntrusiveList& list, RString& text) {
  // Replaces the text; each item then appends its lines and its dashes line.
  text = RString();
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n))
    appendLinkItem(*static_cast<const LinkItem*>(n), text);
}

void link_items_from_text(IntrusiveList& list, const RString& text) {
  list.clear();
  // Stops at the first incomplete item, so a truncated item at the end is not appended.
  int32_t pos = 0;
  while (LinkItem* item = link_item_from_text(pos, text)) list.append(item);
}
