// Link items, anchor items and text chunks: the text forms byte for byte,
// what the readers make of odd lines, broken texts, list round trips and
// the look-ups by anchor id.
#include "common/server/linkitems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

URI loaded(const char* base, const char* reference = nullptr) {
  URI u;
  EXPECT_TRUE(u.load(base)) << base;
  if (reference != nullptr) {
    EXPECT_TRUE(u.load(reference)) << reference;
  }
  return u;
}

// A list that deletes its items when the test ends.
struct OwnedList : IntrusiveList {
  // The destructor runs at every scope end, so an ASSERT that leaves a test early still frees the
  // items appended up to that point.
  ~OwnedList() { clear(); }
};

// Compares every field the link text form carries. The URI is compared by validity, same-server
// flag and printed form rather than as an object, so a URI loaded in two steps and one read back
// from an "R:" line count as equal when they print alike.
void expectSameLink(const LinkItem& a, const LinkItem& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.isSource, b.isSource);
  EXPECT_EQ(str(a.name), str(b.name));
  EXPECT_EQ(str(a.attributes), str(b.attributes));
  EXPECT_EQ(a.uri.valid(), b.uri.valid());
  EXPECT_EQ(a.uri.sameServer(), b.uri.sameServer());
  EXPECT_EQ(str(a.uri.toString()), str(b.uri.toString()));
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(str(a.linkType), str(b.linkType));
}

// The anchor form has no URI and no attribute lines, so the key or hint and the link type are the
// only strings compared.
void expectSameAnchor(const AnchorItem& a, const AnchorItem& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.isSource, b.isSource);
  EXPECT_EQ(str(a.keyOrHint), str(b.keyOrHint));
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(str(a.linkType), str(b.linkType));
}

// Three links as the HTML parser makes them: an absolute source with an
// attribute line, a same-server source whose attributes end in "\n" twice,
// and a named destination.
void threeLinks(IntrusiveList& list) {
  // The arguments after the URI are the link type, the attribute text and the start. Id 0x2a,
  // start 17 and end 40 appear in kThreeLinksText as "0x0000002a", "0x00000011" and "0x00000028",
  // and a URI loaded without a reference is written after "A:".
  LinkItem* a = new LinkItem(0x2a, loaded("http://h.test/a/b.html?q=1"), "applet",
                             "CodeBase=http://h.test/code/\n", 17);
  a->setEnd(40);
  list.append(a);
  // A URI loaded in two steps is written after "R:" and reads back as same-server. Start 0xfffe
  // and end 0x10000 lie on either side of 16 bits, so the form must keep all eight hex digits:
  // "0x0000fffe" and "0x00010000".
  LinkItem* r = new LinkItem(0, loaded("http://h.test/dir/doc.html", "other.html#top"), "next",
                             "A=1\nB=2\n", 0xfffe);
  r->setEnd(0x10000);
  list.append(r);
  // A destination built from id, name and start has no URI and an end of 0. Its URI and link type
  // lines are therefore empty, and its end is written as "0x00000000".
  list.append(new LinkItem(7, "intro", 3));
}

// Each item is written one field per line: the id in eight hex digits, "s" or "d", the name (empty
// for sources), the URI after its two-character prefix (empty when there is none), the start, the
// end and the link type. Then come the attribute text as stored, an empty line and twenty dashes.
const char kThreeLinksText[] =
    "0x0000002a\ns\n\nA:http://h.test/a/b.html?q=1\n0x00000011\n0x00000028\napplet\n"
    "CodeBase=http://h.test/code/\n\n--------------------\n"
    "0x00000000\ns\n\nR:http://h.test/dir/other.html#top\n0x0000fffe\n0x00010000\nnext\n"
    "A=1\nB=2\n\n--------------------\n"
    "0x00000007\nd\nintro\n\n0x00000003\n0x00000000\n\n\n--------------------\n";

TEST(LinkItemTest, TextFormByteForByte) {
  OwnedList list;
  threeLinks(list);
  // Starting from "left over" shows that the list writer replaces the text rather than appending
  // to it.
  RString text = "left over";
  link_items_to_text(list, text);
  EXPECT_EQ(str(text), kThreeLinksText);

  // A single item's form replaces the text: writing two in turn keeps only
  // the second.
  link_item_to_text(*static_cast<LinkItem*>(list.at(0)), text);
  link_item_to_text(*static_cast<LinkItem*>(list.at(2)), text);
  EXPECT_EQ(str(text),
            "0x00000007\nd\nintro\n\n0x00000003\n0x00000000\n\n\n--------------------\n");

  // A negative offset is written as its unsigned 32 bits and reads back.
  LinkItem negative(1, "n", -2);
  // -2 is written as its two's-complement bits, 0xfffffffe, and the reader turns those 32 bits
  // back into -2.
  link_item_to_text(negative, text);
  EXPECT_EQ(str(text), "0x00000001\nd\nn\n\n0xfffffffe\n0x00000000\n\n\n--------------------\n");
  // The reader starts at pos and moves it past what it consumed, so it must start at 0 here, where
  // the text holds this one item.
  int32_t pos = 0;
  LinkItem* back = link_item_from_text(pos, text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->start, -2);
  delete back;
}

TEST(LinkItemTest, ListRoundTripKeepsEveryFieldAndTheOrder) {
  OwnedList list;
  threeLinks(list);
  RString text;
  link_items_to_text(list, text);

  OwnedList back;
  back.append(new LinkItem(99, "stale", 0));  // cleared by the reader
  link_items_from_text(back, text);
  ASSERT_EQ(back.count(), 3);
  back.sort();  // nothing is less than anything: the order stays
  // Item i read back must match item i written, which requires the reader to append items in text
  // order.
  for (int32_t i = 0; i < 3; ++i)
    expectSameLink(*static_cast<LinkItem*>(back.at(i)), *static_cast<LinkItem*>(list.at(i)));
  // The same-server flag survives only through the "R:" prefix. The absolute link comes back with
  // "A:", and the destination's URI stays invalid.
  EXPECT_TRUE(static_cast<LinkItem*>(back.at(1))->uri.sameServer());
  EXPECT_FALSE(static_cast<LinkItem*>(back.at(0))->uri.sameServer());
  EXPECT_FALSE(static_cast<LinkItem*>(back.at(2))->uri.valid());

  RString again;
  // Writing what was read gives the same text byte for byte, so a read-and-write cycle is stable
  // and can be repeated.
  link_items_to_text(back, again);
  EXPECT_EQ(str(again), str(text));
}

// One item's text, read alone.
struct LinkReadCase {
  const char* what;
  const char* text;
  bool source;
  const char* name;
  const char* attributes;
  // When false, sameServer and uriText are not checked.
  bool uriValid;
  bool sameServer;
  const char* uriText;  // toString when valid
  // Compared with id.value(), the raw 32-bit number.
  uint32_t id;
  int32_t start, end;
};

TEST(LinkItemTest, ReaderTakesLinesAsTheyStand) {
  // The cases trace the reader line by line. "0x0000ABcd" reads as 0xabcd, but "12" (no prefix)
  // and "0X5" (capital X) read as 0. "0x123456789" stops after eight digits at 0x12345678, and
  // "0xg" reads as 0. Only "s" and "source" make a source; "x" and an empty line make a
  // destination. The two prefix characters are skipped whatever they are, and only "R:" sets
  // same-server. Empty attribute lines vanish, and only a line of exactly twenty dashes ends the
  // item.
  const LinkReadCase cases[] = {
      {"empty attribute lines are dropped",
       "0x1\ns\n\nA:http://h.test/\n0x2\n0x3\nt\n\nX=1\n\n\nY=2\n--------------------\n", true, "",
       "X=1\nY=2\n", true, false, "http://h.test/", 1, 2, 3},
      {"\"source\" is a source", "0x1\nsource\n\n\n0x0\n0x0\n\n--------------------\n", true, "",
       "", false, false, "", 1, 0, 0},
      {"\"x\" is a destination", "0x1\nx\nn\n\n0x0\n0x0\n\n--------------------\n", false, "n", "",
       false, false, "", 1, 0, 0},
      {"an empty kind line is a destination", "0x1\n\nn\n\n0x0\n0x0\n\n--------------------\n",
       false, "n", "", false, false, "", 1, 0, 0},
      {"\"R:\" marks the URI same-server",
       "0x0\ns\n\nR:https://h.test/x\n0x0\n0x0\n\n--------------------\n", true, "", "", true, true,
       "https://h.test/x", 0, 0, 0},
      {"another prefix is not same-server",
       "0x0\ns\n\nZZhttp://h.test/x\n0x0\n0x0\n\n--------------------\n", true, "", "", true, false,
       "http://h.test/x", 0, 0, 0},
      {"\":/\" is no address", "0x0\ns\n\nA::/\n0x0\n0x0\n\n--------------------\n", true, "", "",
       false, false, "", 0, 0, 0},
      {"a prefix alone is no address", "0x0\ns\n\nR:\n0x0\n0x0\n\n--------------------\n", true, "",
       "", false, false, "", 0, 0, 0},
      {"a failed load still makes the item",
       "0x5\ns\n\nA:no/base.html\n0x0\n0x0\n\n--------------------\n", true, "", "", false, false,
       "", 5, 0, 0},
      {"end below start stays", "0x0\nd\nn\n\n0x9\n0x4\n\n--------------------\n", false, "n", "",
       false, false, "", 0, 9, 4},
      {"ids and offsets: either case, else 0",
       "0x0000ABcd\nd\nn\n\n12\n0X5\n\n--------------------\n", false, "n", "", false, false, "",
       0xabcd, 0, 0},
      {"digits past the eighth are ignored",
       "0x123456789\nd\nn\n\n0x00000001ff\n0xg\n\n--------------------\n", false, "n", "", false,
       false, "", 0x12345678, 1, 0},
      {"a line with more than the dashes is an attribute",
       "0x0\ns\n\n\n0x0\n0x0\n\n--------------------x\n--------------------\n", true, "",
       "--------------------x\n", false, false, "", 0, 0, 0},
  };
  for (const LinkReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RString text = c.text;
    int32_t pos = 0;
    LinkItem* item = link_item_from_text(pos, text);
    ASSERT_NE(item, nullptr);
    // pos lands on the text length, so the reader has consumed the dashes line and its line feed
    // and stands where a next item would begin.
    EXPECT_EQ(pos, text.length());
    EXPECT_EQ(item->isSource, c.source);
    EXPECT_EQ(str(item->name), c.name);
    EXPECT_EQ(str(item->attributes), c.attributes);
    EXPECT_EQ(item->uri.valid(), c.uriValid);
    if (c.uriValid) {
      EXPECT_EQ(item->uri.sameServer(), c.sameServer);
      EXPECT_EQ(str(item->uri.toString()), c.uriText);
    }
    EXPECT_EQ(item->id.value(), c.id);
    // Unlike the anchor reader, this reader keeps an end below the start: "0x9" and "0x4" read
    // back as 9 and 4.
    EXPECT_EQ(item->start, c.start);
    EXPECT_EQ(item->end, c.end);
    delete item;
  }
}

TEST(LinkItemTest, ReaderTakesLineBytesWhole) {
  // A NUL inside a line belongs to it: the dashes line must match whole.
  const std::string nulDashes = std::string("--------------------") + '\0' + "x\n";
  // std::string("n\0m", 3) keeps the NUL that a plain literal would stop at, so the name line
  // holds three bytes.
  const RString text = rstring("0x0\nd\n" + std::string("n\0m", 3) + "\n\n0x0\n0x0\nt\n" +
                               nulDashes + "--------------------\n");
  int32_t pos = 0;
  LinkItem* item = link_item_from_text(pos, text);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(str(item->name), std::string("n\0m", 3));
  EXPECT_EQ(str(item->attributes), nulDashes);
  // Past the dashes lookalike that holds a NUL, the reader still finds the real dashes line and
  // stops at the end of the text.
  EXPECT_EQ(pos, text.length());
  delete item;
}

TEST(LinkItemTest, BrokenTextsKeepWhatCameBefore) {
  RString full;
  {
    OwnedList list;
    threeLinks(list);
    link_items_to_text(list, full);
  }
  const std::string whole = str(full);
  // This is where the third item begins, so a cut at thirdAt + 14 ends just after
  // "0x00000007\nd\ni", inside its name line.
  const size_t thirdAt = whole.find("0x00000007");
  ASSERT_NE(thirdAt, std::string::npos);

  // whole.size() - 21 removes the last "--------------------\n", which is twenty dashes and a line
  // feed. whole.size() - 1 keeps the dashes but drops their line feed, and that alone is enough to
  // lose the item.
  struct {
    const char* what;
    std::string text;
    int32_t items;
  } cases[] = {
      {"empty text", "", 0},
      {"last item without its final line feed", whole.substr(0, whole.size() - 1), 2},
      {"last item without its dashes line", whole.substr(0, whole.size() - 21), 2},
      {"last item cut inside its fixed lines", whole.substr(0, thirdAt + 14), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedList list;
    // The stale item tells a list the reader cleared from one it left alone: no expected count
    // includes it, not even the one for the empty text.
    list.append(new LinkItem(99, "stale", 0));
    link_items_from_text(list, rstring(c.text));
    EXPECT_EQ(list.count(), c.items);
    if (c.items > 0) {
      // The item left at the front is the 0x2a one, so the items before the break are kept, and
      // kept in order.
      EXPECT_EQ(static_cast<LinkItem*>(list.first())->id.value(), 0x2au);
    }
  }

  // A reader at a position outside the text, or at its end, answers null.
  int32_t pos = full.length();
  // At the end of the text there is nothing to read, so the answer is null rather than an empty
  // item.
  EXPECT_EQ(link_item_from_text(pos, full), nullptr);
  // A negative position is refused instead of being used as an index.
  pos = -1;
  EXPECT_EQ(link_item_from_text(pos, full), nullptr);
  pos = full.length() + 5;
  // The anchor reader refuses a position past the end in the same way.
  EXPECT_EQ(anchor_item_from_text(pos, full), nullptr);
}

// An anchor takes six lines and has no dashes line: the id, "s" or "d", the key or hint, the
// start, the end and the link type (empty for the destination). The destination's end stays 0x20
// because setEnd(3) is below its start.
const char kTwoAnchorsText[] =
    "0x00000010\ns\nHint-1\n0x00000005\n0x0000000c\ninline\n"
    "0x00000000\nd\nen:Intro\n0x00000020\n0x00000020\n\n";

TEST(AnchorItemTest, TextFormAndRoundTrip) {
  OwnedList list;
  // The arguments are the id, isSource, the key or hint, the link type and the start. The
  // four-argument form below has no link type.
  AnchorItem* s = new AnchorItem(0x10, true, "Hint-1", "inline", 5);
  s->setEnd(12);
  list.append(s);
  AnchorItem* d = new AnchorItem(0, false, "en:Intro", 0x20);
  d->setEnd(3);  // never ends before it starts
  list.append(d);

  // The list writer replaces "left over", whereas the single-item anchor writer appends, which is
  // the opposite of what link_item_to_text does.
  RString text = "left over";
  anchor_items_to_text(list, text);
  EXPECT_EQ(str(text), kTwoAnchorsText);

  // One item's form is appended: writing two in turn keeps both.
  RString two;
  anchor_item_to_text(*s, two);
  anchor_item_to_text(*d, two);
  EXPECT_EQ(str(two), kTwoAnchorsText);

  OwnedList back;
  // The reader removes the stale anchor before appending the two it reads, so the count is exactly
  // 2.
  back.append(new AnchorItem(1, true, "stale", 0));
  anchor_items_from_text(back, text);
  ASSERT_EQ(back.count(), 2);
  for (int32_t i = 0; i < 2; ++i)
    expectSameAnchor(*static_cast<AnchorItem*>(back.at(i)), *static_cast<AnchorItem*>(list.at(i)));
}

TEST(AnchorItemTest, ReaderRaisesEndAndStopsAtABrokenItem) {
  // The anchor reader lifts an end below the start up to the start, so 9 and 4 read as 9 and 9. It
  // reads "5" and "0x" as 0. It drops a last item that lacks its final line feed but keeps the
  // item before it.
  struct {
    const char* what;
    const char* text;
    int32_t items;
    bool source;
    int32_t start, end;
  } cases[] = {
      {"end below start reads as start", "0x1\nd\nk\n0x9\n0x4\n\n", 1, false, 9, 9},
      {"\"source\" is a source", "0x1\nsource\nk\n0x1\n0x2\nt\n", 1, true, 1, 2},
      {"\"x\" is a destination", "0x1\nx\nk\n0x1\n0x2\nt\n", 1, false, 1, 2},
      {"offsets that are no id text read as 0", "0x1\ns\nk\n5\n0x\nt\n", 1, true, 0, 0},
      {"a missing final line feed loses the item", "0x1\ns\nk\n0x1\n0x2\nt\n0x2\ns\nk\n0x1\n0x2\nt",
       1, true, 1, 2},
      {"empty text", "", 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedList list;
    anchor_items_from_text(list, c.text);
    ASSERT_EQ(list.count(), c.items);
    // With no item read, there are no fields to check.
    if (c.items == 0) continue;
    const AnchorItem* a = static_cast<AnchorItem*>(list.first());
    EXPECT_EQ(a->isSource, c.source);
    EXPECT_EQ(a->start, c.start);
    EXPECT_EQ(a->end, c.end);
  }
}

TEST(AnchorItemTest, ShiftSetEndAndSplitPrefix) {
  AnchorItem a(1, false, "en:Intro", 10);
  // An end below the start is refused: 4 is below 10, so the end stays 10.
  a.setEnd(4);
  EXPECT_EQ(a.end, 10);
  a.setEnd(15);
  // shift moves both ends: 10 to 15 shifted by -3 gives 7 to 12.
  a.shift(-3);
  EXPECT_EQ(a.start, 7);
  EXPECT_EQ(a.end, 12);

  // splitPrefix splits at a colon that follows a two-letter prefix: "en:Intro" gives "en" and
  // "Intro", and "xx::" gives "xx" and ":". A one-letter prefix ("e:abc"), no colon ("enIntro"),
  // an empty rest ("en:") or an empty key all give false.
  struct {
    const char* key;
    bool split;
    const char* prefix;
    const char* rest;
  } cases[] = {
      {"en:Intro", true, "en", "Intro"}, {"fr:x", true, "fr", "x"},  {"en:", false, "", ""},
      {"e:abc", false, "", ""},          {"enIntro", false, "", ""}, {"", false, "", ""},
      {"xx::", true, "xx", ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Both outputs start as "untouched" to show that a false answer leaves them as they were.
    RString prefix = "untouched", rest = "untouched";
    EXPECT_EQ(AnchorItem(0, false, c.key, 0).splitPrefix(prefix, rest), c.split);
    EXPECT_EQ(str(prefix), c.split ? c.prefix : "untouched");
    EXPECT_EQ(str(rest), c.split ? c.rest : "untouched");
  }

  LinkItem l(0, "d", 8);
  // LinkItem::setEnd also refuses an end below the start (2 is below 8, so the end stays 8), even
  // though the link text reader keeps such an end.
  l.setEnd(2);
  EXPECT_EQ(l.end, 8);
}

TEST(ItemLookupTest, FirstMatchFromTheFront) {
  // The look-ups scan from the front and return the first item with the id. Id 0 gets no special
  // treatment: the first of two 0s and the first of two 5s win, and an absent id or an empty list
  // gives null.
  OwnedList links;
  links.append(new LinkItem(5, "a", 0));
  links.append(new LinkItem(0, "new1", 1));
  links.append(new LinkItem(0, "new2", 2));
  links.append(new LinkItem(5, "b", 3));
  EXPECT_EQ(find_link_item(links, 0), links.at(1));
  EXPECT_EQ(find_link_item(links, 5), links.at(0));
  EXPECT_EQ(find_link_item(links, 6), nullptr);
  OwnedList none;
  EXPECT_EQ(find_link_item(none, 0), nullptr);

  OwnedList anchors;
  anchors.append(new AnchorItem(3, true, "h", 0));
  anchors.append(new AnchorItem(0, false, "k", 1));
  anchors.append(new AnchorItem(0, false, "k2", 2));
  EXPECT_EQ(find_anchor_item(anchors, 0), anchors.at(1));
  EXPECT_EQ(find_anchor_item(anchors, 3), anchors.at(0));
  // 0xffffffff is the largest id and matches nothing here.
  EXPECT_EQ(find_anchor_item(anchors, 0xffffffffu), nullptr);
  EXPECT_EQ(find_anchor_item(none, 0), nullptr);
}

}  // namespace
