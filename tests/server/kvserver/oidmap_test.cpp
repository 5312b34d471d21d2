// Session object-id map: both modes, own addresses, id texts, id lists by
// server, and the fatal double insertion and unmap.
#include "server/kvserver/oidmap.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const uint32_t kOwn = 0x0a000007;    // 10.0.0.7, one of this server's addresses
const uint32_t kOther = 0x0a000009;  // another server

// Two own addresses; the test shows that 0x7f000001 maps the same way as server 0.
ObjIdArray ownAddresses() {
  ObjIdArray a;
  a.insert(ObjectID(kOwn));
  a.insert(ObjectID(0x7f000001));
  return a;
}

}  // namespace

// Without setDistributed, toLocal returns the object part whatever the server, toGlobal answers
// with server 0, and unmap of any number succeeds.
TEST(OidMapTest, DefaultServerModeUsesPlainNumbers) {
  ObjIdArray own = ownAddresses();
  OidMap m(&own);
  EXPECT_TRUE(m.isDefaultServer());
  EXPECT_EQ(m.toLocal(GlobalOid(kOther, 5)), 5u);
  GlobalOid g;
  ASSERT_TRUE(m.toGlobal(5, g));
  EXPECT_EQ(g, GlobalOid(0, 5));
  EXPECT_EQ(m.unmap(77), GlobalOid(0, 77));
}

// After the switch, local ids 1 and 2 already stand for server 0's objects 1 and 2. The first new
// global id therefore gets 3, and asking again for the same id returns 3 instead of a new number.
TEST(OidMapTest, DistributedModeHandsOutLocalIds) {
  ObjIdArray own = ownAddresses();
  OidMap m(&own);
  m.setDistributed();
  EXPECT_FALSE(m.isDefaultServer());
  GlobalOid g;
  ASSERT_TRUE(m.toGlobal(1, g));
  EXPECT_EQ(g, GlobalOid(0, 1));
  EXPECT_EQ(m.toLocal(GlobalOid(kOther, 5)), 3u);
  EXPECT_EQ(m.toLocal(GlobalOid(kOther, 5)), 3u);
  // An own address and server 0 name the same object.
  EXPECT_EQ(m.toLocal(GlobalOid(kOwn, 9)), 4u);
  EXPECT_EQ(m.toLocal(GlobalOid(0, 9)), 4u);
  EXPECT_EQ(m.toLocal(GlobalOid(0x7f000001, 2)), 2u);
  ASSERT_TRUE(m.toGlobal(4, g));
  EXPECT_EQ(g, GlobalOid(0, 9));
  // Local id 5 has not been handed out yet.
  EXPECT_FALSE(m.toGlobal(5, g));
  // A second switch changes nothing.
  m.setDistributed();
  // The second setDistributed keeps the counter at 5 rather than resetting it.
  EXPECT_EQ(m.nextLocal(), 5u);
  EXPECT_EQ(m.toLocal(GlobalOid(kOther, 6)), 5u);
}

// In distributed mode an unknown local id makes unmap exit the process with code 6. EXPECT_EXIT
// runs it in a child process.
TEST(OidMapTest, UnmapOfUnknownIdEndsSession) {
  ObjIdArray own = ownAddresses();
  EXPECT_EXIT(
      {
        OidMap m(&own);
        m.setDistributed();
        m.unmap(0x2a);
      },
      testing::ExitedWithCode(6), "Error: couldn't unmap 0x0000002a");
}

typedef Treap<GlobalOid, LocalOid, GlobalOidTraits> GlobalTree;
typedef Treap<LocalOid, GlobalOid, LocalOidTraits> LocalTree;

// A repeated key is fatal (exit 6) even though its value differs (3, then 4).
void insertGlobalTwice() {
  GlobalTree t;
  t.insert(GlobalOid(1, 2), 3);
  t.insert(GlobalOid(1, 2), 4);
}

void insertLocalTwice() {
  LocalTree t;
  t.insert(3, GlobalOid(1, 2));
  t.insert(3, GlobalOid(1, 2));
}

TEST(OidMapTest, DoubleInsertionIsFatal) {
  EXPECT_EXIT(insertGlobalTwice(), testing::ExitedWithCode(6), "Fatal: GlobalOid::mergeDataList");
  EXPECT_EXIT(insertLocalTwice(), testing::ExitedWithCode(6), "Fatal: LocalOid::mergeDataList");
}

// Each part must be "0x" plus exactly eight hex digits, in either case, joined by a space or an
// underscore; text after the id is ignored. A dash, an upper-case X, a short or non-hex part, or
// an empty text all give (0,0).
TEST(GlobalOidTest, TextForms) {
  struct Case {
    const char* text;
    uint32_t server, id;
  } cases[] = {
      {"0x0A000009 0x0000BEEF", 0x0a000009, 0xbeef},
      {"0x0a000009_0x0000beef", 0x0a000009, 0xbeef},
      {"0x0a000009 0x0000beefTRAILING", 0x0a000009, 0xbeef},
      {"0x0a000009-0x0000beef", 0, 0},
      {"0X0a000009 0x0000beef", 0, 0},
      {"0x0a000009 0X0000beef", 0, 0},
      {"0x0a00009 0x0000beef", 0, 0},
      {"0x0a000009 0x0000bee", 0, 0},
      {"0x0a00000g 0x0000beef", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    GlobalOid g{RString(c.text)};
    EXPECT_EQ(g, GlobalOid(c.server, c.id)) << c.text;
  }
  GlobalOid g(RString("0x0A0000FF_0x0000BEEF"));
  EXPECT_EQ(g.toString(), "0x0a0000ff 0x0000beef");
  std::ostringstream os;
  os << g;
  // operator<< and print write the same text with nothing between them, and toString lower-cases
  // the digits.
  g.print(os);
  EXPECT_EQ(os.str(), "0x0a0000ff 0x0000beef0x0a0000ff 0x0000beef");
}

// Builds the list through the map: the repeated a7 counts once and unknown id 99 is skipped,
// leaving 4. nextServer then walks the servers in ascending order (0, 0x01000000, kOther), each
// time replacing got with that server's object numbers in order. Server 0 still comes first
// although server starts at 1.
TEST(GlobalOidListTest, BuiltFromLocalIdsAndWalkedByServer) {
  ObjIdArray own = ownAddresses();
  OidMap m(&own);
  m.setDistributed();
  LocalOid a3 = m.toLocal(GlobalOid(kOther, 3));      // 3
  LocalOid a7 = m.toLocal(GlobalOid(kOther, 7));      // 4
  LocalOid h5 = m.toLocal(GlobalOid(0, 5));           // 5
  LocalOid b1 = m.toLocal(GlobalOid(0x01000000, 1));  // 6: below kOther
  ObjIdArray ids;
  ids.append(ObjectID(a7));
  ids.append(ObjectID(a3));
  ids.append(ObjectID(a7));
  ids.append(ObjectID(h5));
  ids.append(ObjectID(b1));
  ids.append(ObjectID(99));  // unknown: skipped
  GlobalOidList list(ids, m);
  EXPECT_EQ(list.count(), 4);
  uint32_t server = 1;
  ObjIdArray got;
  ASSERT_TRUE(list.nextServer(server, got));
  EXPECT_EQ(server, 0u);
  ASSERT_EQ(got.count(), 1);
  EXPECT_EQ(got[0].value(), 5u);
  ASSERT_TRUE(list.nextServer(server, got));
  EXPECT_EQ(server, 0x01000000u);
  ASSERT_TRUE(list.nextServer(server, got));
  EXPECT_EQ(server, kOther);
  ASSERT_EQ(got.count(), 2);
  EXPECT_EQ(got[0].value(), 3u);
  EXPECT_EQ(got[1].value(), 7u);
  EXPECT_FALSE(list.nextServer(server, got));
  EXPECT_EQ(got.count(), 0);

  // Sorted-set behaviour: duplicates refused; self-assignment keeps all.
  EXPECT_FALSE(list.insert(GlobalOid(kOther, 3)));
  EXPECT_TRUE(list.insert(GlobalOid(kOther, 4)));
  // Assigning the list to itself must not empty it: the 4 built entries plus the inserted (kOther,
  // 4) make 5.
  GlobalOidList& self = list;
  list.assign(self);
  EXPECT_EQ(list.count(), 5);
  GlobalOidList copy;
  copy = list;
  EXPECT_TRUE(copy == list);
}

// Five ids in batches of 2 give 2, 2, then 1, and then false. Each call replaces the batch and
// moves the cursor on, so the second batch starts at 3.
TEST(LocalOidListTest, BatchesFromTheCursor) {
  LocalOidList l;
  for (uint32_t i = 1; i <= 5; ++i) l.append(ObjectID(i));
  ObjIdArray batch;
  ASSERT_TRUE(l.nextBatch(2, batch));
  EXPECT_EQ(batch.count(), 2);
  ASSERT_TRUE(l.nextBatch(2, batch));
  EXPECT_EQ(batch[0].value(), 3u);
  ASSERT_TRUE(l.nextBatch(2, batch));
  EXPECT_EQ(batch.count(), 1);
  EXPECT_FALSE(l.nextBatch(2, batch));
}
