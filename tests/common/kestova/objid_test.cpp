/*
 * Exercises three types: ObjectID, a 32-bit id read from and written as "0x" plus eight hex
 * digits, and two containers built on it. ObjIdArray keeps ids sorted by unsigned value without
 * duplicates, grows its capacity by doubling, and offers find with an insertion point, in-place
 * set operations, adoption of raw buffers, slicing and printing. ObjectIDVector keeps insertion
 * order and duplicates, and compares lexicographically. The helper set builds arrays through
 * insert, so every fixture array is already sorted and unique.
 */
#include "common/kestova/objid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/objid.h"

namespace {

using zrtest::idsOf;

ObjIdArray set(std::initializer_list<uint32_t> ids) {
  ObjIdArray a;
  for (uint32_t id : ids) a.insert(id);
  return a;
}

// Parsing needs a lowercase "0x" prefix and then reads hex digits up to the first other character,
// at most eight of them: "0x123456789" stops at 0x12345678. "0X2a", "0x" and bare digits all give
// 0.
TEST(ObjectIDTest, ReadsTextForms) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"0x0000002a", 42},
      {"0x2a", 42},
      {"0x2A", 42},
      {"0x", 0},
      {"0X2a", 0},
      {"2a", 0},
      {"0x123456789", 0x12345678},
      {"0x12 more", 0x12},
      {"0xffffffff", 0xffffffffu},
      {"", 0},
      {"0", 0},
      {"0xg1", 0},
  };
  // The const char* and RString constructors follow the same rules.
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectID(c.text).value(), c.want) << c.text;
    EXPECT_EQ(ObjectID(RString(c.text)).value(), c.want) << c.text;
  }
  EXPECT_EQ(ObjectID(static_cast<const char*>(nullptr)).value(), 0u);
}

// toString always gives ten characters, zero-padded and in lowercase hex.
TEST(ObjectIDTest, WritesTenCharacters) {
  EXPECT_STREQ(ObjectID().toString().chars(), "0x00000000");
  EXPECT_STREQ(ObjectID(0xffffffffu).toString().chars(), "0xffffffff");
  RString a = ObjectID(42).toString();
  RString b = ObjectID(0xabcdef01u).toString();  // the first result is a copy
  EXPECT_STREQ(a.chars(), "0x0000002a");
  EXPECT_STREQ(b.chars(), "0xabcdef01");
  std::ostringstream os;
  os << ObjectID(42);
  EXPECT_EQ(os.str(), "0x0000002a");
}

// The stream reader picks the base from the prefix as C does, so "017" reads as octal 15. It also
// clears the hex flag, which is why "25" still reads as decimal 25.
TEST(ObjectIDTest, StreamReadFollowsThePrefix) {
  std::istringstream in("0x1f 017 25");
  in >> std::hex;  // cleared by the reader
  ObjectID a, b, c;
  in >> a >> b >> c;
  EXPECT_EQ(a.value(), 31u);
  EXPECT_EQ(b.value(), 15u);
  EXPECT_EQ(c.value(), 25u);
}

// Capacity grows 1, 2, 4 as ids are inserted, and a duplicate insert returns false without
// changing anything.
TEST(ObjIdArrayTest, InsertKeepsOrderAndRefusesDuplicates) {
  ObjIdArray a;
  EXPECT_TRUE(a.insert(5));
  EXPECT_EQ(a.capacity(), 1);
  EXPECT_TRUE(a.insert(3));
  EXPECT_EQ(a.capacity(), 2);
  EXPECT_FALSE(a.insert(5));
  EXPECT_TRUE(a.insert(9));
  EXPECT_EQ(idsOf(a), (std::vector<uint32_t>{3, 5, 9}));
  EXPECT_EQ(a.capacity(), 4);
  EXPECT_TRUE(a.insert(0x80000000u));
  EXPECT_TRUE(a.insert(0x7fffffffu));
  EXPECT_EQ(a[a.count() - 1].value(), 0x80000000u);  // unsigned order

  // find stores the index on a hit and the insertion point on a miss: 4 would go before 5 at index
  // 1, and 0xffffffff would go at count().
  int32_t pos = -1;
  EXPECT_TRUE(a.find(5, pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(a.find(4, pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(a.find(0xffffffffu, pos));
  EXPECT_EQ(pos, a.count());

  EXPECT_TRUE(a.remove(3));
  EXPECT_FALSE(a.remove(3));
  ASSERT_TRUE(a.find(9, pos));
  a.removeAt(pos);
  EXPECT_FALSE(a.contains(9));
  EXPECT_EQ(idsOf(a), (std::vector<uint32_t>{5, 0x7fffffffu, 0x80000000u}));
}

// adopt takes over the buffer, sorts it and drops duplicates: 9, 3, 3, 7 becomes 3, 7, 9, and the
// last slot is left zeroed.
TEST(ObjIdArrayTest, AdoptSortsAndDropsDuplicates) {
  ObjectID* buf = new ObjectID[4];
  buf[0] = 9;
  buf[1] = 3;
  buf[2] = 3;
  buf[3] = 7;
  ObjIdArray a;
  a.adopt(4, buf, 4);
  EXPECT_EQ(idsOf(a), (std::vector<uint32_t>{3, 7, 9}));
  EXPECT_EQ(buf[3].value(), 0u);  // the freed slot

  // Larger input in reverse with repeats: sorted, unique.
  std::vector<uint32_t> want;
  ObjectID* big = new ObjectID[1000];
  // (999 - i) / 2 runs 499, 499, 498, ..., 0, 0, so every value from 0 to 499 appears twice in
  // descending order, and the result is 500 unique ids.
  for (int i = 0; i < 1000; ++i) big[i] = static_cast<uint32_t>((999 - i) / 2);
  for (uint32_t i = 0; i < 500; ++i) want.push_back(i);
  a.adopt(1000, big, 1000);
  EXPECT_EQ(idsOf(a), want);

  // append may break the order; sortIfUnsorted restores it.
  ObjIdArray b;
  // append neither sorts nor checks for duplicates. sortIfUnsorted then sorts and also removes the
  // repeated 4.
  b.append(4);
  b.append(2);
  b.append(4);
  b.sortIfUnsorted();
  EXPECT_EQ(idsOf(b), (std::vector<uint32_t>{2, 4}));
}

TEST(ObjIdArrayTest, SetOperations) {
  struct Case {
    const char* op;
    ObjIdArray a, b;
    std::vector<uint32_t> want;
  };
  Case cases[] = {
      {"unite", set({1, 4}), set({2, 4, 8}), {1, 2, 4, 8}},
      {"unite", ObjIdArray(), set({2, 4}), {2, 4}},
      {"unite", set({2, 4}), ObjIdArray(), {2, 4}},
      {"intersect", set({1, 4}), set({2, 4, 8}), {4}},
      {"intersect", set({1, 4}), ObjIdArray(), {}},
      {"intersect", ObjIdArray(), set({1}), {}},
      {"subtract", set({1, 4}), set({2, 4, 8}), {1}},
      {"subtract", set({1, 4, 9}), ObjIdArray(), {1, 4, 9}},
      {"subtract", set({5, 6, 7}), set({1, 6}), {5, 7}},
  };
  // Each operation changes a in place. The table covers an empty array on either side of each
  // operation.
  for (Case& c : cases) {
    std::string op = c.op;
    if (op == "unite") c.a.unite(c.b);
    if (op == "intersect") c.a.intersect(c.b);
    if (op == "subtract") c.a.subtract(c.b);
    EXPECT_EQ(idsOf(c.a), c.want) << op;
  }
  ObjIdArray u = set({1, 4});
  u.unite(set({2, 4, 8}));
  // The union holds four ids, yet the capacity is 5, which is the sum of both counts, 2 + 3.
  EXPECT_EQ(u.capacity(), 5);
}

TEST(ObjIdArrayTest, CopiesAndSlicesAreDeep) {
  ObjIdArray a = set({1, 2, 3, 4, 5});
  ObjIdArray b(a);
  b.remove(1);
  EXPECT_EQ(a.count(), 5);
  // The slice constructor takes a start and a count. A negative start is treated as 0 while the
  // count is kept, so (-3, 2) gives 1, 2. A count past the end is cut short, and a start at
  // count() or a count of 0 gives an empty slice.
  EXPECT_EQ(ObjIdArray(a, 1, 2).count(), 2);
  EXPECT_EQ(idsOf(ObjIdArray(a, -3, 2)), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(idsOf(ObjIdArray(a, 3, 100)), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(ObjIdArray(a, 5, 1).count(), 0);
  EXPECT_EQ(ObjIdArray(a, 0, 0).count(), 0);
  ObjIdArray c;
  c.assignSlice(a, 2, 2);
  EXPECT_EQ(idsOf(c), (std::vector<uint32_t>{3, 4}));
  // assignSlice allocates exactly the slice length.
  EXPECT_EQ(c.capacity(), 2);
  // Self-assignment keeps the contents, and assigning an empty array releases the storage.
  c = c;
  EXPECT_EQ(c.count(), 2);
  c = ObjIdArray();
  EXPECT_EQ(c.capacity(), 0);
  EXPECT_TRUE(a == set({1, 2, 3, 4, 5}));
  EXPECT_FALSE(a == set({1, 2, 3, 4}));
}

TEST(ObjIdArrayTest, PrintsEachIdThenABlank) {
  std::ostringstream os;
  set({1, 2}).print(os);
  EXPECT_EQ(os.str(), "0x00000001 0x00000002 \n");
  // An empty array still prints its newline.
  std::ostringstream empty;
  ObjIdArray().print(empty);
  EXPECT_EQ(empty.str(), "\n");

  zrtest::TempDir dir;
  std::string path = dir.path() + "/ids";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  set({0xffffffffu}).printFile(f);
  // printFile uses the same layout as print. The vector keeps its duplicate 3.
  ObjectIDVector v;
  v.append(3);
  v.append(3);
  v.printFile(f);
  std::fclose(f);
  EXPECT_EQ(zrtest::readFile(path), "0xffffffff \n0x00000003 0x00000003 \n");
}

TEST(ObjectIDVectorTest, KeepsOrderAndDuplicates) {
  ObjectIDVector v;
  // insertAt accepts any index from 0 to count(). A larger or negative index is refused, and so is
  // removeAt at count().
  EXPECT_TRUE(v.insertAt(0, 7));
  EXPECT_TRUE(v.insertAt(1, 7));
  EXPECT_TRUE(v.insertAt(0, 9));
  EXPECT_FALSE(v.insertAt(4, 1));
  EXPECT_FALSE(v.insertAt(-1, 1));
  EXPECT_EQ(idsOf(v), (std::vector<uint32_t>{9, 7, 7}));
  EXPECT_FALSE(v.removeAt(3));
  EXPECT_TRUE(v.removeAt(0));
  ObjectIDVector w;
  w.append(1);
  v.appendAll(w);
  EXPECT_EQ(idsOf(v), (std::vector<uint32_t>{7, 7, 1}));
  v.sortIfUnsorted();
  EXPECT_EQ(idsOf(v), (std::vector<uint32_t>{1, 7, 7}));

  ObjectID* buf = new ObjectID[2];
  buf[0] = 5;
  buf[1] = 2;
  // Unlike ObjIdArray::adopt, adopting into a vector keeps the given order.
  w.adopt(2, buf, 2);  // not sorted
  EXPECT_EQ(idsOf(w), (std::vector<uint32_t>{5, 2}));
}

TEST(ObjectIDVectorTest, OrdersLexicographically) {
  auto vec = [](std::initializer_list<uint32_t> ids) {
    ObjectIDVector v;
    for (uint32_t id : ids) v.append(id);
    return v;
  };
  // A proper prefix sorts first, otherwise the first differing id decides, comparing as unsigned
  // values.
  EXPECT_TRUE(vec({1, 2}) < vec({1, 2, 0}));
  EXPECT_FALSE(vec({1, 2, 0}) < vec({1, 2}));
  EXPECT_TRUE(vec({1, 2, 9}) < vec({1, 3}));
  EXPECT_TRUE(vec({1}) < vec({0x80000000u}));
  EXPECT_TRUE(vec({1, 2}) == vec({1, 2}));
  EXPECT_FALSE(vec({1, 2}) == vec({2, 1}));
}

}  // namespace
