// The anchor comparison against a fake database server: which requests it
// makes (none for records when the counts already differ) and what it
// decides, whatever order the server lists the anchors in.
#include "server/kvserver/anchorcompare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/kvserver/dbtest.h"

namespace {

using namespace dbtest;
typedef std::vector<std::string> Fields;

// Builds an anchor record in "name=value" lines; more is appended after the Fragment line. For
// example, anchor("10", "0x00000020", "", "") gives
// "Type=Anchor\nPosition=10\nDest=0x00000020\nHint=\nFragment=\n", with empty values written as
// empty lines.
std::string anchor(const std::string& position, const std::string& dest, const std::string& hint,
                   const std::string& fragment, const std::string& more = "") {
  return "Type=Anchor\nPosition=" + position + "\nDest=" + dest + "\nHint=" + hint +
         "\nFragment=" + fragment + "\n" + more;
}

// GETANCHORS of a document, answered with ids.
std::string anchors(uint32_t doc, const Fields& ids) {
  // The reply's first field is the id count and the ids follow, so an empty list answers with the
  // count 0 alone.
  return expect(5, 740, {u(doc)}) +
         reply(5, 740, Fields{i(static_cast<int32_t>(ids.size()))} + ids);
}
// GETOBJECTS of ascending ids, answered with those records.
std::string fetch(const std::vector<uint32_t>& ids, const std::vector<std::string>& recs) {
  // The "a:" prefix is two bytes, so a comma goes in only after the first id. For example, {11,
  // 12, 13} gives "a:11,12,13".
  std::string list = "a:";
  for (uint32_t id : ids) list += (list.size() > 2 ? "," : "") + std::to_string(id);
  return expect(4, 740, {i(0), list}) + reply(4, 740, records(ids, recs));
}

// Each case scripts the fake's part after the handshake and states compareAnchors' return value
// and the differ flag it must leave. The two count-mismatch cases script no GETOBJECTS, so they
// require the comparison to stop after the anchor lists.
TEST(AnchorCompareTest, Cases) {
  const std::string a1 = anchor("10", "0x00000020", "", "");
  const std::string a2 = anchor("25", "", "http://x/", "top");
  const std::string a3 = anchor("40", "0x00000021", "", "end");
  struct Case {
    const char* name;
    std::string script;
    bool result;
    bool differ;
  };
  const std::vector<Case> cases = {
      {"no anchors on either side: equal, no records fetched", anchors(1, {}) + anchors(2, {}),
       true, false},
      {"three against four: different, no records fetched",
       anchors(1, {i(11), i(12), i(13)}) + anchors(2, {i(21), i(22), i(23), i(24)}), true, true},
      {"the same anchors in another order: equal",
       anchors(1, {i(11), i(12), i(13)}) + anchors(2, {i(21), i(22), i(23)}) +
           fetch({11, 12, 13}, {a1, a2, a3}) + fetch({21, 22, 23}, {a3, a1, a2}),
       true, false},
      {"one hint differs: different",
       anchors(1, {i(11), i(12)}) + anchors(2, {i(21), i(22)}) + fetch({11, 12}, {a1, a2}) +
           fetch({21, 22}, {a1, anchor("25", "", "http://y/", "top")}),
       true, true},
      {"only other attributes differ: equal",
       anchors(1, {i(11), i(12)}) + anchors(2, {i(21), i(22)}) +
           fetch({11, 12}, {a1 + "Title=en:a\n", a2}) +
           fetch({21, 22}, {anchor("25", "", "http://x/", "top", "Author=bo\n"), a1}),
       true, false},
      {"a repeated anchor against two different ones: different",
       anchors(1, {i(11), i(12)}) + anchors(2, {i(21), i(22)}) + fetch({11, 12}, {a1, a1}) +
           fetch({21, 22}, {a1, a2}),
       true, true},
      {"a missing key counts as empty",
       anchors(1, {i(11)}) + anchors(2, {i(21)}) + fetch({11}, {"Position=10\nDest=0x00000020\n"}) +
           fetch({21}, {a1}),
       true, false},
      {"the records cannot be fetched: no result",
       anchors(1, {i(11)}) + anchors(2, {i(21)}) + expect(4, 740, {i(0), a({11})}) +
           reply(4, 740, {i(0)}),
       false, false},
      {"the connection ends at the second document: no result",
       anchors(1, {i(11)}) + expect(5, 740, {u(2)}) + "close\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake plays its negotiation and handshake before the case's own script, so the script
    // starts with the first request compareAnchors makes.
    StubWithFake f(negotiate("T l") + handshake() + c.script);
    ASSERT_FAKE_STARTED(f);
    // differ starts as the opposite of the expected value, so a case passes only if compareAnchors
    // writes the flag itself. This also holds for the cases with no result, where false must be
    // stored.
    bool differ = !c.differ;
    EXPECT_EQ(compareAnchors(f.stub(), 1, 2, differ), c.result);
    EXPECT_EQ(differ, c.differ);
    // The fake must report "ok" on closing after every case.
    EXPECT_EQ(f.close(), "ok");
  }
}

// The order of entries: position, then destination, hint and fragment, each
// by bytes with a proper prefix first.
TEST(AnchorCompareTest, EntryOrder) {
  const AnchorEntry base("10", "0x1", "h", "f");
  EXPECT_FALSE(base < base);
  // Position is compared first: "1" is a proper prefix of "10" and sorts before it, however large
  // the later fields are.
  EXPECT_TRUE(AnchorEntry("1", "z", "z", "z") < AnchorEntry("10", "", "", ""));
  // With equal positions, the destination "0x1" < "0x2" decides before the hint and fragment are
  // looked at.
  EXPECT_TRUE(AnchorEntry("10", "0x1", "h", "f") < AnchorEntry("10", "0x2", "", ""));
  EXPECT_TRUE(AnchorEntry("10", "0x1", "g", "z") < base);
  // An empty fragment is a proper prefix of "f", so it sorts first; the next line checks that the
  // order is strict.
  EXPECT_TRUE(AnchorEntry("10", "0x1", "h", "") < base);
  EXPECT_FALSE(base < AnchorEntry("10", "0x1", "h", ""));
}

}  // namespace
