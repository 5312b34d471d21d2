/*
 * Tests GOid, a pair of 32-bit words written as two "0x" hex words of eight digits each, high word
 * first; ObjectGOid, a first/second pair read from records and looser texts; and GOidArray, a set
 * kept sorted and free of repeats. GOid's constructor takes the low word first, so tests build
 * GOid(low, high) while values() and the array's order work in (high, low). Parsing is strict for
 * GOid text and streams, and looser for ObjectGOid texts. The array tests cover ordered insert and
 * find, adopting an unsorted buffer, set operations, slices and printing.
 */
#include "common/kestova/goid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/capture.h"

namespace {

// Pairs are (high, low), the order in which GOid text is written and GOidArray sorts.
typedef std::pair<uint32_t, uint32_t> HighLow;

// Copies the ids in index order, so comparing the result also checks the order the array keeps.
std::vector<HighLow> values(const GOidArray& a) {
  std::vector<HighLow> v;
  for (int32_t i = 0; i < a.count(); ++i) v.push_back(HighLow(a[i].high, a[i].low));
  return v;
}

TEST(GOidTest, WritesTwentyOneCharacters) {
  EXPECT_EQ(GOid().toString(), "0x00000000 0x00000000");
  // GOid(0x2a, 1) has high word 1 and low word 0x2a, and the high word is written first.
  EXPECT_EQ(GOid(0x2a, 1).toString(), "0x00000001 0x0000002a");
  EXPECT_EQ(GOid(0xabcdef01u, 0xffffffffu).toString(), "0xffffffff 0xabcdef01");
  std::ostringstream os;
  os << GOid(0x2a, 1) << '|';
  EXPECT_EQ(os.str(), "0x00000001 0x0000002a|");
}

TEST(GOidTest, FromStringIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t high, low;  // afterwards, starting from (7, 9)
  } cases[] = {
      {"0x00000001 0x0000002a", true, 1, 0x2a},
      {"0x00000001_0x0000002A", true, 1, 0x2a},
      {"0xFFFFFFFF 0xabcdefAB", true, 0xffffffffu, 0xabcdefabu},
      {"0x00000001 0x0000002", false, 7, 9},    // 20 characters
      {"0x00000001 0x0000002a0", false, 7, 9},  // 22
      {"0X00000001 0x0000002a", false, 7, 9},
      {"0x0000000g 0x0000002a", false, 7, 9},
      {"0x00000001#0x0000002a", false, 1, 9},  // high word already taken
      {"0x00000001 0x0000002g", false, 1, 9},
      {"0x00000001 0X0000002a", false, 1, 9},
      {"", false, 7, 9},
  };
  for (const Case& c : cases) {
    // GOid(9, 7) gives high 7 and low 9; failing cases leave both words as they were, except where
    // the high word parsed before the second word failed.
    GOid g(9, 7);
    EXPECT_EQ(g.fromString(c.text), c.ok) << c.text;
    EXPECT_EQ(g.high, c.high) << c.text;
    EXPECT_EQ(g.low, c.low) << c.text;
  }
}

TEST(GOidTest, StreamInputTakesExactly21Characters) {
  std::istringstream in("0x00000001 0x0000002aX0x00000001_0x0000002a0x00000003 0x00000004 0x1");
  GOid a, b, c(5, 5), d(5, 5);
  in >> a;
  // The first id's 21 characters are consumed and nothing more, so the next byte is the X.
  EXPECT_EQ(in.get(), 'X');
  in >> b;  // the underscore is not accepted here
  in >> c;
  in >> d;  // short read
  EXPECT_EQ(a, GOid(0x2a, 1));
  // b's failed read leaves it zero and still lets c read the following id; d started at (5, 5),
  // and a short read sets it back to zero as well.
  EXPECT_EQ(b, GOid());
  EXPECT_EQ(c, GOid(4, 3));
  EXPECT_EQ(d, GOid());
}

TEST(ObjectGOidTest, ReadsRecordsAndFormTexts) {
  struct Case {
    const char* text;
    uint32_t first, second;
  } records[] = {
      {"Type=Document\nGOid=0x00000001 0x0000002a\nName=x", 1, 0x2a},
      {"GOid=  0x00000001 0x0000002a", 1, 0x2a},  // leading blanks skipped
      {"GOid=0x00000001  0x0000002a", 1, 0},      // a second blank spoils the second number
      {"GOid=0x00000001", 0, 0},
      {"Type=Document\nName=x", 0, 0},
      {"Title=en:GOid=0x00000001 0x00000002\nName=x", 0, 0},
  };
  for (const Case& c : records) {
    // A GOid= entry counts only at the start of the record or of a line: the Title case holds it
    // after other text and yields zeros.
    ObjectGOid g = ObjectGOid::fromRecord(c.text);
    EXPECT_EQ(g.first, c.first) << c.text;
    EXPECT_EQ(g.second, c.second) << c.text;
  }
  Case texts[] = {
      {"0x00000001_0x0000002a", 1, 0x2a},
      {"0x00000001 0x0000002a", 1, 0x2a},
      {"0x1 0x2a", 1, 0x2a},
      {"_0x1_0x2a", 1, 0x2a},
      {"0x00000001", 0, 0},
      {"junk junk", 0, 0},
      {"0x1_0x2 0x3", 1, 2},  // an underscore wins over the blank
  };
  for (const Case& c : texts) {
    // This text form is looser than GOid::fromString: short hex words and a leading underscore are
    // accepted.
    ObjectGOid g{RString(c.text)};
    EXPECT_EQ(g.first, c.first) << c.text;
    EXPECT_EQ(g.second, c.second) << c.text;
  }
}

TEST(ObjectGOidTest, OrdersAndPrints) {
  // Ordering is by first, then second, as unsigned words, so 0x7fffffff sorts below 0xffffffff.
  ObjectGOid a(1, 5), b(2, 0), c(2, 1), big(0xffffffffu, 0), mid(0x7fffffffu, 9);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_TRUE(mid < big);
  EXPECT_TRUE(c > a && c >= c && a <= a && !(a > b));
  EXPECT_TRUE(ObjectGOid(2, 1) == c);
  EXPECT_EQ(c.toString(), "0x00000002 0x00000001");
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "0x00000001 0x00000005");
  zrtest::TempDir dir;
  std::string file = dir.path() + "/out";
  FILE* f = std::fopen(file.c_str(), "w");
  a.print(f);
  std::fclose(f);
  EXPECT_EQ(zrtest::readFile(file), "0x00000001 0x00000005");
}

TEST(GOidArrayTest, KeepsSortedUniqueSets) {
  GOidArray a;
  EXPECT_TRUE(a.insert(GOid(0, 2)));
  EXPECT_TRUE(a.insert(GOid(5, 1)));
  EXPECT_FALSE(a.insert(GOid(5, 1)));
  // GOid(0, 0xffffffff) has the largest high word and lands last; four ids leave the array with
  // exactly four slots.
  EXPECT_TRUE(a.insert(GOid(0, 0xffffffffu)));
  EXPECT_TRUE(a.insert(GOid(1, 0x7fffffffu)));
  EXPECT_EQ(values(a), (std::vector<HighLow>{{1, 5}, {2, 0}, {0x7fffffffu, 1}, {0xffffffffu, 0}}));
  EXPECT_EQ(a.capacity(), 4);
  int32_t pos = -1;
  // find gives the index of a match, or on a miss the index where the id would go: high 2, low 1
  // would follow high 2, low 0 at index 1, so 2.
  EXPECT_TRUE(a.find(GOid(0, 2), pos));
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(a.find(GOid(1, 2), pos));
  EXPECT_EQ(pos, 2);
  a.removeAt(1);
  EXPECT_FALSE(a.contains(GOid(0, 2)));
  EXPECT_TRUE(a.remove(GOid(5, 1)));
  EXPECT_FALSE(a.remove(GOid(5, 1)));
  EXPECT_EQ(values(a), (std::vector<HighLow>{{0x7fffffffu, 1}, {0xffffffffu, 0}}));

  // Adopted unsorted with a duplicate: sorted and made unique.
  GOid* buf = new GOid[4];
  buf[0] = GOid(0, 2);
  buf[1] = GOid(5, 1);
  buf[2] = GOid(0, 2);
  buf[3] = GOid(5, 0);
  GOidArray b;
  // Four ids with one repeat come out as three ordered by high word; GOid(5, 0) has high word 0
  // and comes first.
  b.adopt(4, buf, 4);
  EXPECT_EQ(values(b), (std::vector<HighLow>{{0, 5}, {1, 5}, {2, 0}}));

  GOidArray c;
  // append keeps no order; sortIfUnsorted sorts the array afterwards.
  c.append(GOid(9, 9));
  c.append(GOid(1, 1));
  c.sortIfUnsorted();
  EXPECT_EQ(values(c), (std::vector<HighLow>{{1, 1}, {9, 9}}));
}

TEST(GOidArrayTest, SetOperationsAndSlices) {
  auto set = [](std::initializer_list<HighLow> ids) {
    GOidArray a;
    // GOid takes (low, high), so each pair literal reads as (high, low), the same as values().
    for (const HighLow& h : ids) a.insert(GOid(h.second, h.first));
    return a;
  };
  GOidArray a = set({{1, 1}, {1, 4}, {2, 0}});
  GOidArray b = set({{1, 2}, {1, 4}, {3, 0}});
  GOidArray u(a);
  u.unite(b);
  EXPECT_EQ(values(u), (std::vector<HighLow>{{1, 1}, {1, 2}, {1, 4}, {2, 0}, {3, 0}}));
  GOidArray i(a);
  i.intersect(b);
  EXPECT_EQ(values(i), (std::vector<HighLow>{{1, 4}}));
  GOidArray d(a);
  d.subtract(b);
  EXPECT_EQ(values(d), (std::vector<HighLow>{{1, 1}, {2, 0}}));
  d.subtract(GOidArray());
  EXPECT_EQ(d.count(), 2);
  d.intersect(GOidArray());
  EXPECT_EQ(d.count(), 0);

  // A slice takes a start index and a count; starts and counts out of range are clamped, and a
  // start at the count gives an empty array.
  GOidArray s(u, 1, 2);
  EXPECT_EQ(values(s), (std::vector<HighLow>{{1, 2}, {1, 4}}));
  s.assignSlice(u, -3, 100);
  EXPECT_TRUE(s == u);
  s.assignSlice(u, 5, 1);
  EXPECT_EQ(s.count(), 0);
  s = a;
  // Assigning an array to itself must leave its contents unchanged.
  s = s;
  EXPECT_TRUE(s == a);
  EXPECT_FALSE(s == b);
}

TEST(GOidArrayTest, PrintsEachIdAndABlank) {
  GOidArray a;
  a.insert(GOid(2, 1));
  a.insert(GOid(1, 1));
  std::ostringstream os;
  a.print(os);
  // Each id is followed by a blank, and one newline ends the list.
  EXPECT_EQ(os.str(), "0x00000001 0x00000001 0x00000001 0x00000002 \n");
  zrtest::TempDir dir;
  std::string file = dir.path() + "/out";
  FILE* f = std::fopen(file.c_str(), "w");
  a.printFile(f);
  // An empty array still writes its newline.
  GOidArray().printFile(f);
  std::fclose(f);
  EXPECT_EQ(zrtest::readFile(file), "0x00000001 0x00000001 0x00000001 0x00000002 \n\n");
}

}  // namespace
