#include "server/lumastore/storage/zrnativeindex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/objid.h"

namespace {

std::vector<uint32_t> idsOf(const ZRIDCursorPtr& c) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < c->count(); ++i) v.push_back(c->id(i));
  return v;
}

using zrtest::idsOf;

// A typed key from its display form.
std::unique_ptr<ZRType> key(int32_t typeId, const char* display) {
  std::unique_ptr<ZRType> k(ZRType::create(typeId));
  EXPECT_TRUE(k->setDisplay(display)) << display;
  return k;
}

std::unique_ptr<ZRType> hashKey(const char* text, uint32_t number) {
  std::unique_ptr<ZRType> k(new ZRVarCharHash(RString(text), 0));
  static_cast<ZRVarCharHash*>(k.get())->setNumber(number);
  return k;
}

class IndexTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path() + "/"; }

  // A created and opened index in the test directory.
  std::unique_ptr<ZRNativeIndex> make(const char* name, int32_t typeId, bool unique) {
    std::unique_ptr<ZRNativeIndex> ix(new ZRNativeIndex(name, typeId, unique, dir().c_str()));
    EXPECT_TRUE(ix->create());
    EXPECT_TRUE(ix->open());
    return ix;
  }

  // Every (key bytes, id) of the index file, in B-tree order, read with
  // the library directly after the index has written its cache out.
  std::vector<std::pair<std::string, uint32_t>> walk(ZRNativeIndex& ix) {
    std::vector<std::pair<std::string, uint32_t>> out;
    EXPECT_TRUE(ix.sync());
    BSD_BTree t(ix.path().chars(), O_RDONLY, 0644, &ix.params());
    EXPECT_TRUE(t.isOpen());
    BSD_DBT k = {nullptr, 0}, d = {nullptr, 0};
    for (int rc = t.first(k, d); rc == 0; rc = t.next(k, d)) {
      ZRUnsigned32 id;
      id.setRaw(d.data);
      out.emplace_back(std::string(static_cast<const char*>(k.data), k.size), id.value());
    }
    return out;
  }

  zrtest::TempDir dir_;
};

TEST_F(IndexTest, FileNameAndOpenParameters) {
  ZRNativeIndex ix("ZRLinkTable_DESTINATION_INDEX", 3, false, "indexes/");
  EXPECT_STREQ(ix.path().chars(), "indexes/ZRLinkTable_DESTINATION_INDEX.idx");
  EXPECT_EQ(ix.params().params.flags, static_cast<uint32_t>(BSD_BtreeParams::kDup));
  EXPECT_EQ(ix.params().params.cachesize, 262144u);
  EXPECT_EQ(ix.params().params.compare, zrKeyCompare(3));
  EXPECT_EQ(ix.params().params.prefix, nullptr);
  EXPECT_EQ(ix.params().params.psize, 0u);
  ZRNativeIndex u("U", 5, true, "");
  EXPECT_EQ(u.params().params.flags, 0u);
  EXPECT_EQ(u.params().params.compare, nullptr);  // booleans: the library's order
  EXPECT_FALSE(ix.isOpen());
  EXPECT_TRUE(ix.close());  // closing a closed index is harmless
}

TEST_F(IndexTest, UniqueIndexKeepsOneNumberPerKey) {
  auto ix = make("U", 1, true);
  auto k = key(1, "0x00000007");
  EXPECT_TRUE(ix->insert(*k, 1));
  EXPECT_TRUE(ix->insert(*k, 2));
  EXPECT_EQ(idsOf(ix->find(*k)), (std::vector<uint32_t>{2}));
  EXPECT_EQ(walk(*ix).size(), 1u);
  EXPECT_FALSE(ix->remove(*k, 1));
  EXPECT_TRUE(ix->remove(*k, 2));
  EXPECT_TRUE(ix->find(*k)->empty());
}

// find answers a unique index with one exact get (text keys, neighbours
// that share a prefix, a missing key, a closed index) and hands its cursor
// out again only once no one holds it: a held cursor keeps its ids, a
// returned one comes back empty and without the table set on it.
TEST_F(IndexTest, FindResultsStayTheirHoldersOwn) {
  auto ix = make("T", 2, true);
  auto ab = key(2, "ab"), abc = key(2, "abc"), b = key(2, "b"), missing = key(2, "aa");
  ASSERT_TRUE(ix->insert(*ab, 1));
  ASSERT_TRUE(ix->insert(*abc, 2));
  ASSERT_TRUE(ix->insert(*b, 3));
  ZRIDCursorPtr held = ix->find(*abc);
  EXPECT_EQ(idsOf(held), (std::vector<uint32_t>{2}));
  EXPECT_EQ(idsOf(ix->find(*ab)), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(ix->find(*missing)->empty());
  EXPECT_EQ(idsOf(held), (std::vector<uint32_t>{2}));  // not reused while held

  struct NoRecords : ZRRecordSource {
    ZRTablePtr readRecord(uint32_t) override { return ZRTablePtr(); }
    uint32_t recordCount() const override { return 77; }
  } table;
  held->setTable(&table);
  held->insert(40);
  held = ZRIDCursorPtr();
  ZRIDCursorPtr again = ix->find(*b);
  EXPECT_EQ(idsOf(again), (std::vector<uint32_t>{3}));
  EXPECT_EQ(again->table(), nullptr);
  again = ZRIDCursorPtr();
  EXPECT_TRUE(ix->close());
  EXPECT_TRUE(ix->find(*b)->empty());
}

TEST_F(IndexTest, DuplicatesInsertFindAndRemove) {
  auto ix = make("D", 3, false);
  auto k = key(3, "0x00000001 0x00000002");
  auto other = key(3, "0x00000001 0x00000003");
  EXPECT_TRUE(ix->insert(*k, 1));
  EXPECT_TRUE(ix->insert(*k, 2));
  EXPECT_TRUE(ix->insert(*other, 9));
  EXPECT_EQ(idsOf(ix->find(*k)), (std::vector<uint32_t>{1, 2}));

  EXPECT_FALSE(ix->remove(*k, 9));  // the key exists, but not with 9
  EXPECT_EQ(idsOf(ix->find(*other)), (std::vector<uint32_t>{9}));
  EXPECT_TRUE(ix->remove(*k, 1));
  EXPECT_EQ(idsOf(ix->find(*k)), (std::vector<uint32_t>{2}));
  EXPECT_FALSE(ix->remove(*k, 1));
  EXPECT_EQ(walk(*ix).size(), 2u);
}

TEST_F(IndexTest, FindYieldsEachIdOnceAscending) {
  auto ix = make("F", 1, false);
  auto k = key(1, "0x00000010");
  for (uint32_t id : {7u, 3u, 7u, 5u}) ASSERT_TRUE(ix->insert(*k, id));
  ZRIDCursorPtr c = ix->find(*k);
  EXPECT_EQ(idsOf(c), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(c->table(), nullptr);

  // Many duplicates arriving in descending order still come out ascending.
  auto big = key(1, "0x00000020");
  for (uint32_t id = 3000; id >= 1; --id) ASSERT_TRUE(ix->insert(*big, id * 2));
  c = ix->find(*big);
  ASSERT_EQ(c->count(), 3000);
  for (int32_t i = 0; i < c->count(); ++i) ASSERT_EQ(c->id(i), static_cast<uint32_t>(i + 1) * 2);

  // Misses: between two keys, beyond the last, and on an empty tree.
  EXPECT_TRUE(ix->find(*key(1, "0x00000011"))->empty());
  EXPECT_TRUE(ix->find(*key(1, "0xffffffff"))->empty());
  auto empty = make("E", 1, false);
  ZRIDCursorPtr none = empty->find(*k);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(IndexTest, LastFindsTheGreatestEntry) {
  auto ix = make("L", 1, false);
  const ZRType* k = reinterpret_cast<const ZRType*>(1);
  uint32_t id = 77;
  EXPECT_FALSE(ix->last(k, id));
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(id, 0u);
  ASSERT_TRUE(ix->insert(*key(1, "0x0000000a"), 10));
  ASSERT_TRUE(ix->insert(*key(1, "0x0000012c"), 300));
  ASSERT_TRUE(ix->insert(*key(1, "0x00000002"), 2));
  ASSERT_TRUE(ix->last(k, id));
  ASSERT_NE(k, nullptr);
  EXPECT_STREQ(k->display().chars(), "0x0000012c");
  EXPECT_EQ(id, 300u);

  auto wide = make("W", 3, false);
  ASSERT_TRUE(wide->insert(*key(3, "0x00000001 0x00000000"), 1));
  ASSERT_TRUE(wide->insert(*key(3, "0x00000000 0xffffffff"), 2));
  ASSERT_TRUE(wide->last(k, id));
  EXPECT_EQ(id, 1u);  // the high word decides first
}

// Keys inserted in shuffled order come back from the library in each
// type's order; ids number the expected position.
TEST_F(IndexTest, KeyOrderPerType) {
  struct Case {
    int32_t typeId;
    std::vector<std::string> ascending;  // display forms
  } cases[] = {
      {1,
       {"0x00000000", "0x00000002", "0x000000ff", "0x00000100", "0x7fffffff", "0x80000000",
        "0xffffffff"}},
      {2, {"", "a", "ab", "abc", "abd", "b", "z", "\xc3\xa9", "\xff"}},
      {3,
       {"0x00000000 0x00000001", "0x00000000 0xffffffff", "0x00000001 0x00000000",
        "0xffffffff 0x00000000"}},
      {4,
       {"1970/01/01 00:00:00", "1999/12/31 23:59:59", "2000/01/01 00:00:00",
        "2038/01/19 03:14:08"}},
      {5, {"false", "true"}},
  };
  for (const Case& c : cases) {
    std::string name = "T" + std::to_string(c.typeId);
    auto ix = make(name.c_str(), c.typeId, true);
    std::vector<uint32_t> order(c.ascending.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(c.typeId));
    for (uint32_t i : order) ASSERT_TRUE(ix->insert(*key(c.typeId, c.ascending[i].c_str()), i + 1));
    auto entries = walk(*ix);
    ASSERT_EQ(entries.size(), c.ascending.size()) << name;
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].second, i + 1) << name;
  }

  // ZRVarCharHash: text first, then the number as an unsigned value (it is
  // stored in host order, where plain byte order would put 256 before 1).
  auto ix = make("H", 6, false);
  struct {
    const char* text;
    uint32_t id;
  } hashed[] = {{"ab", 1}, {"ab", 256}, {"ab", 0x80000000u}, {"abc", 2}, {"b", 1}};
  for (int i = 4; i >= 0; --i)
    ASSERT_TRUE(ix->insert(*hashKey(hashed[i].text, 12345), hashed[i].id));
  auto entries = walk(*ix);
  ASSERT_EQ(entries.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].first.substr(0, entries[i].first.size() - 5), hashed[i].text);
    EXPECT_EQ(entries[i].second, hashed[i].id);
  }
}

TEST_F(IndexTest, CompareFunctionsStayInsideTheirKeys) {
  // Damaged keys (wrong length, text without its NUL) are ordered by their
  // bytes instead of being read past their end; an empty key sorts first.
  struct Case {
    int32_t typeId;
    std::string a, b;
    int want;
  } cases[] = {
      {1, std::string("\x00\x00\x01", 3), std::string("\x00\x00\x00\x05", 4), 1},
      {3, std::string("\x01", 1), std::string(8, '\0'), 1},
      {2, "abc", std::string("abd\0", 4), -1},
      {2, std::string("ab\0zz", 5), std::string("ab\0", 3), 0},
      {6, std::string("ab\0\x01", 4), std::string("ab\0\x01\x00\x00\x00", 7), -1},
      {6, "", "", 0},
      {1, "", "x", -1},
      {1, "x", "", 1},
  };
  for (const Case& c : cases) {
    BSD_DBT a = {const_cast<char*>(c.a.data()), c.a.size()};
    BSD_DBT b = {const_cast<char*>(c.b.data()), c.b.size()};
    int r = zrKeyCompare(c.typeId)(&a, &b);
    EXPECT_EQ((r > 0) - (r < 0), c.want) << c.typeId << " " << c.a;
  }
  std::string x = "abcd", y = "abx";
  BSD_DBT a = {&x[0], x.size() + 1}, b = {&y[0], y.size() + 1};
  EXPECT_EQ(zrVarCharPrefix(&a, &b), 3u);
}

// The text order on stored bytes against its definition: each key's text
// ends at its first NUL (or with the key), and the texts compare as
// unsigned bytes, the shorter first. Random keys over a small alphabet
// (NUL and high bytes included) so that prefixes and NULs meet often.
TEST_F(IndexTest, TextOrderOfStoredKeysFollowsItsDefinition) {
  const char alphabet[] = {'\0', 'a', 'b', '\x7f', '\x80', '\xff'};
  std::mt19937 rng(31);
  auto randomKey = [&] {
    std::string k(rng() % 7, 'a');
    for (char& c : k) c = alphabet[rng() % sizeof alphabet];
    return k;
  };
  auto textOf = [](const std::string& k) { return k.substr(0, k.find('\0')); };
  for (int i = 0; i < 20000; ++i) {
    // Heap copies of exactly the key's size, so reading past it shows.
    const std::string x = randomKey(),
                      y = rng() % 4 == 0 ? x.substr(0, rng() % (x.size() + 1)) : randomKey();
    std::vector<unsigned char> xa(x.begin(), x.end()), ya(y.begin(), y.end());
    BSD_DBT a = {xa.data(), xa.size()}, b = {ya.data(), ya.size()};
    int want;
    if (x.empty()) {
      want = y.empty() ? 0 : -1;  // an empty key sorts first
    } else {
      const std::string tx = textOf(x), ty = textOf(y);
      const int c = std::memcmp(tx.data(), ty.data(), std::min(tx.size(), ty.size()));
      want = c != 0 ? (c > 0) - (c < 0) : (tx.size() > ty.size()) - (tx.size() < ty.size());
    }
    const int r = zrKeyCompare(2)(&a, &b);
    ASSERT_EQ((r > 0) - (r < 0), want)
        << testing::PrintToString(x) << " " << testing::PrintToString(y);
  }
}

TEST_F(IndexTest, HashKeysAndExactLookups) {
  auto ix = make("ZRObjectSoup_Name_INDEX", 6, false);
  auto abc = hashKey("abc", 99);
  ASSERT_TRUE(ix->insert(*abc, 5));
  ASSERT_TRUE(ix->insert(*abc, 7));
  EXPECT_EQ(static_cast<ZRVarCharHash*>(abc.get())->number(),
            99u);  // the caller's value is left alone
  ASSERT_TRUE(ix->insert(*hashKey("abcd", 0), 8));
  ASSERT_TRUE(ix->insert(*hashKey("ab", 0), 4));

  ObjIdArray ids;
  ids.insert(1234);  // emptied first
  EXPECT_TRUE(ix->lookup("abc", ids));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{5, 7}));
  RString resume;
  EXPECT_TRUE(ix->lookupPage("abc", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(resume.length(), 0);
  EXPECT_TRUE(ix->lookup("zzz", ids));
  EXPECT_EQ(ids.count(), 0);

  // find compares text and number: the stored form carries the entry's id.
  EXPECT_EQ(idsOf(ix->find(*hashKey("abc", 7))), (std::vector<uint32_t>{7}));
  EXPECT_TRUE(ix->find(*hashKey("abc", 6))->empty());
  EXPECT_TRUE(ix->remove(*hashKey("abc", 0), 5));
  EXPECT_FALSE(ix->remove(*hashKey("abc", 0), 5));
  EXPECT_TRUE(ix->lookup("abc", ids));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{7}));
}

// A page counts distinct ids: an id under several keys of a range takes
// one place, also when the ids outgrow the collector's first table.
TEST_F(IndexTest, PagesCountDistinctIds) {
  auto ix = make("R", 2, false);
  for (uint32_t id = 1; id <= 300; ++id) {
    ASSERT_TRUE(ix->insert(*key(2, "a"), id));
    ASSERT_TRUE(ix->insert(*key(2, "b"), id));  // the same ids again
  }
  ASSERT_TRUE(ix->insert(*key(2, "c"), 1000));
  ObjIdArray ids;
  RString resume;
  EXPECT_TRUE(ix->lookupRange("a", "c", resume, ids, -1));
  ASSERT_EQ(ids.count(), 301);
  EXPECT_EQ(ids[0].value(), 1u);
  EXPECT_EQ(ids[300].value(), 1000u);
  resume = "";
  EXPECT_FALSE(ix->lookupRange("a", "c", resume, ids, 300));
  EXPECT_EQ(ids.count(), 300);
  // A full page stops at the next entry, seen id or not: the next page
  // starts again at b.
  EXPECT_STREQ(resume.chars(), "b");
}

TEST_F(IndexTest, PagedLookupStopsAtTheLimit) {
  auto ix = make("P", 2, false);
  for (uint32_t id : {30u, 10u, 20u}) ASSERT_TRUE(ix->insert(*key(2, "k"), id));
  ASSERT_TRUE(ix->insert(*key(2, "l"), 40));
  ObjIdArray ids;
  RString resume;
  EXPECT_FALSE(ix->lookupPage("k", resume, ids, 2));
  EXPECT_STREQ(resume.chars(), "k");
  EXPECT_EQ(ids.count(), 2);
  // A continuation starts again at the resume key's first entry.
  EXPECT_FALSE(ix->lookupPage("k", resume, ids, 2));
  EXPECT_EQ(ids.count(), 2);
  resume = "";
  EXPECT_TRUE(ix->lookupPage("k", resume, ids, 3));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{10, 20, 30}));
}

TEST_F(IndexTest, RangeLookups) {
  auto ix = make("R", 1, false);
  for (uint32_t n = 1; n <= 9; ++n) ASSERT_TRUE(ix->insert(ZRUnsigned32(n * 16), n));
  ObjIdArray ids;
  RString resume;
  EXPECT_TRUE(ix->lookupRange("0x00000030", "", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(ix->lookupRange("0x00000030", "0x00000030", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{3}));
  EXPECT_TRUE(ix->lookupRange("0x00000031", "0x00000050", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{4, 5}));
  EXPECT_TRUE(ix->lookupRange("", "0x00000020", resume, ids, 5000));  // no low bound
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{1, 2}));

  // Paged: the resume key is the first key not delivered.
  EXPECT_FALSE(ix->lookupRange("0x00000010", "", resume, ids, 4));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_STREQ(resume.chars(), "0x00000050");
  EXPECT_FALSE(ix->lookupRange("0x00000010", "", resume, ids, 4));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{5, 6, 7, 8}));
  EXPECT_TRUE(ix->lookupRange("0x00000010", "", resume, ids, 4));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{9}));

  // Text that is no key of the type matches nothing (it does not reuse the
  // previous lookup's key).
  resume = "";
  EXPECT_TRUE(ix->lookupRange("zz", "", resume, ids, 5000));
  EXPECT_EQ(ids.count(), 0);
  EXPECT_TRUE(ix->lookup("0x30", ids));
  EXPECT_EQ(ids.count(), 0);
}

TEST_F(IndexTest, PrefixLookups) {
  auto ix = make("X", 2, false);
  const char* keys[] = {"a", "ab", "abc", "abd", "b"};
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(ix->insert(*key(2, keys[i]), i + 1));
  ObjIdArray ids;
  RString resume;
  EXPECT_TRUE(ix->lookupPrefix("ab", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_FALSE(ix->lookupPrefix("ab", resume, ids, 2));
  EXPECT_STREQ(resume.chars(), "abd");
  EXPECT_TRUE(ix->lookupPrefix("ab", resume, ids, 2));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{4}));

  // A prefix of a number's display form is no whole key: the keys that
  // begin with it are still found.
  auto num = make("N", 1, false);
  for (uint32_t n : {0x5u, 0x10000u, 0x1ffffu, 0x20000u})
    ASSERT_TRUE(num->insert(ZRUnsigned32(n), n));
  resume = "";
  EXPECT_TRUE(num->lookupPrefix("0x0001", resume, ids, 5000));
  EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{0x10000u, 0x1ffffu}));
}

TEST_F(IndexTest, FailuresAnswerFalse) {
  ZRNativeIndex lost("I", 1, false, (dir() + "no/such/").c_str());
  EXPECT_FALSE(lost.create());
  ZRNativeIndex missing("Missing", 1, false, dir().c_str());
  EXPECT_FALSE(missing.open());
  EXPECT_FALSE(missing.isOpen());
  EXPECT_FALSE(missing.drop());
  EXPECT_FALSE(missing.reorganize());

  // A key of another type than the index's is refused.
  auto ix = make("T", 3, false);
  ZRUnsigned32 narrow(5);
  EXPECT_FALSE(ix->insert(narrow, 1));
  EXPECT_TRUE(ix->find(narrow)->empty());
  EXPECT_FALSE(ix->remove(narrow, 1));
  EXPECT_TRUE(walk(*ix).empty());
}

TEST_F(IndexTest, EntriesSurviveCloseAndReopen) {
  {
    auto ix = make("S", 1, false);
    ASSERT_TRUE(ix->insert(ZRUnsigned32(1), 11));
    ASSERT_TRUE(ix->sync());
    ASSERT_TRUE(ix->close());
    ASSERT_TRUE(ix->open());
    ASSERT_TRUE(ix->insert(ZRUnsigned32(1), 12));
  }  // the destructor closes
  ZRNativeIndex again("S", 1, false, dir().c_str());
  ASSERT_TRUE(again.open());
  EXPECT_TRUE(again.open());  // already open
  EXPECT_EQ(idsOf(again.find(ZRUnsigned32(1))), (std::vector<uint32_t>{11, 12}));
  // create truncates.
  EXPECT_TRUE(again.create());
  ASSERT_TRUE(again.open());
  EXPECT_TRUE(again.find(ZRUnsigned32(1))->empty());
}

// ---------------------------------------------------------------------------
// The files as the library's own tools see them.

bool toolExists(const char* path) { return access(path, X_OK) == 0; }

// Runs a shell command; its output (both streams) goes to out.
int runTool(const std::string& cmd, std::string& out) {
  return zrtest::runShell(cmd + " 2>&1", &out);
}

// The key/data lines of a printable dump (" " then the bytes, with "\\" for
// a backslash and "\xx" hex for a byte that is not printable), decoded.
bool parseDump(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
               std::map<std::string, std::string>& header) {
  size_t pos = 0;
  bool inData = false;
  std::vector<std::string> items;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!inData) {
      if (line == "HEADER=END") {
        inData = true;
      } else if (line.find('=') != std::string::npos) {
        header[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
      }
      continue;
    }
    if (line == "DATA=END") break;
    if (line.empty() || line[0] != ' ') return false;
    std::string bytes;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] != '\\') {
        bytes += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == '\\') {
        bytes += '\\';
        ++i;
      } else if (i + 2 < line.size()) {
        bytes += static_cast<char>(std::strtoul(line.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        return false;
      }
    }
    items.push_back(bytes);
  }
  if (!inData || items.size() % 2 != 0) return false;
  for (size_t i = 0; i < items.size(); i += 2) pairs.emplace_back(items[i], items[i + 1]);
  return true;
}

TEST_F(IndexTest, ClosedFilesVerifyAndDumpToWhatWasPut) {
  if (!toolExists("/usr/bin/db5.3_verify") || !toolExists("/usr/bin/db5.3_dump"))
    GTEST_SKIP() << "db5.3-util is not installed";

  struct Spec {
    const char* name;
    int32_t typeId;
    bool unique;
  } specs[] = {
      {"ZRLinkTable_DESTINATION_INDEX", 3, false},
      {"ZRContainerTable_CONTAINER_INDEX", 1, true},
      {"ZRObjectSoup_Name_INDEX", 6, false},
      {"ZRObjectSoup_Title_INDEX", 2, false},
  };
  std::mt19937 rng(7);
  for (const Spec& s : specs) {
    // (key raw bytes, id) as put; removed pairs are taken out again.
    std::multiset<std::pair<std::string, uint32_t>> want;
    {
      ZRNativeIndex ix(s.name, s.typeId, s.unique, dir().c_str());
      ASSERT_TRUE(ix.create());
      ASSERT_TRUE(ix.open());
      std::map<std::string, uint32_t> uniqueKeys;
      for (uint32_t id = 1; id <= 3000; ++id) {
        uint32_t n = rng() % 700;  // many keys repeat
        std::unique_ptr<ZRType> k(ZRType::create(s.typeId));
        switch (s.typeId) {
          case 1:
            static_cast<ZRUnsigned32*>(k.get())->setValue(n * 0x01010101u);
            break;
          case 3:
            static_cast<ZRUnsigned64*>(k.get())->set(n % 3, n * 0x00fffffbu);
            break;
          default:
            k->setDisplay(("w\\" + std::to_string(n) + (n % 2 ? "\xe4" : " x")).c_str());
        }
        ASSERT_TRUE(ix.insert(*k, id));
        std::unique_ptr<ZRType> stored(ZRType::create(s.typeId));
        stored->assign(*k);
        if (s.typeId == 6) static_cast<ZRVarCharHash*>(stored.get())->setNumber(id);
        std::string raw(reinterpret_cast<const char*>(stored->raw()),
                        static_cast<size_t>(stored->size()));
        if (s.unique) {
          uniqueKeys[raw] = id;
        } else if (id % 10 == 0) {
          ASSERT_TRUE(ix.remove(*k, id));
        } else {
          want.emplace(raw, id);
        }
      }
      for (const auto& kv : uniqueKeys) want.emplace(kv.first, kv.second);
      ASSERT_TRUE(ix.close());
    }
    std::string path = dir() + s.name + ".idx", out;
    // The tool checks the order with its own byte comparison. That agrees
    // with every key type's order but ZRVarCharHash's (its number is in host
    // byte order), whose files are verified without the order check (-o).
    std::string verify = s.typeId == 6 ? "/usr/bin/db5.3_verify -o '" : "/usr/bin/db5.3_verify '";
    EXPECT_EQ(runTool(verify + path + "'", out), 0) << s.name << "\n" << out;
    ASSERT_EQ(runTool("/usr/bin/db5.3_dump -p '" + path + "'", out), 0) << out;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::string> header;
    ASSERT_TRUE(parseDump(out, pairs, header)) << out.substr(0, 2000);
    EXPECT_EQ(header["type"], "btree") << s.name;
    EXPECT_EQ(header["duplicates"], s.unique ? "" : "1") << s.name;
    std::multiset<std::pair<std::string, uint32_t>> got;
    for (const auto& p : pairs) {
      ASSERT_EQ(p.second.size(), 4u) << s.name;
      ZRUnsigned32 id;
      id.setRaw(p.second.data());
      got.emplace(p.first, id.value());
    }
    EXPECT_EQ(got.size(), want.size()) << s.name;
    EXPECT_TRUE(got == want) << s.name;
  }
}

// ---------------------------------------------------------------------------
// B-tree flavours and the positioned file

TEST_F(IndexTest, BtreeFlavours) {
  std::string p = dir() + "dup.db";
  BSD_DupBTree dup(p.c_str(), O_RDWR | O_CREAT, 0644, nullptr);
  ASSERT_TRUE(dup.isOpen());
  std::string k = "k", a = "a", b = "b";
  BSD_DBT key = {&k[0], 1}, da = {&a[0], 1}, db = {&b[0], 1};
  ASSERT_EQ(dup.putOver(key, da), 0);
  ASSERT_EQ(dup.putOver(key, db), 0);
  int n = 0;
  BSD_DBT rk = {nullptr, 0}, rd = {nullptr, 0};
  for (int rc = dup.first(rk, rd); rc == 0; rc = dup.next(rk, rd)) ++n;
  EXPECT_EQ(n, 2);

  BSD_UniqueBTree unique((dir() + "u.db").c_str(), O_RDWR | O_CREAT, 0644, nullptr);
  ASSERT_TRUE(unique.isOpen());
  BSD_BtreeInfo withDup;
  withDup.params.flags = BSD_BtreeParams::kDup;
  std::string other = dir() + "u2.db";
  EXPECT_DEATH({ BSD_UniqueBTree bad(other.c_str(), O_RDWR | O_CREAT, 0644, &withDup); },
               "^Orbelline assertion failed: BSD_UniqueBTree::open\\(\\): R_DUP flag set; "
               "file: src/server/lumastore/storage/zrnativeindex; line: [0-9]+\n$");
}

TEST_F(IndexTest, RandomAccessFile) {
  ZRRandomAccessFilePtr f(new ZRRandomAccessFile((dir() + "pages").c_str()));
  EXPECT_EQ(f->pageSize(), 4096);
  EXPECT_FALSE(f->open(false));  // no such file
  ASSERT_TRUE(f->create());
  ASSERT_TRUE(f->write("0123456789", 10));
  EXPECT_EQ(f->tell(), 10);
  ASSERT_TRUE(f->seek(100));
  ASSERT_TRUE(f->write("xy", 2));
  EXPECT_EQ(f->size(), 102);
  EXPECT_EQ(f->tell(), 102);
  char buf[16] = {0};
  ASSERT_TRUE(f->seek(50));
  ASSERT_TRUE(f->read(buf, 4));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));  // a gap reads as zeros
  ASSERT_TRUE(f->seek(98));
  EXPECT_FALSE(f->read(buf, 10));  // only 4 bytes before the end
  EXPECT_FALSE(f->seek(-1));
  ASSERT_TRUE(f->close());
  EXPECT_TRUE(f->close());

  ASSERT_TRUE(f->open(true));
  ASSERT_TRUE(f->seek(2));
  ASSERT_TRUE(f->read(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_FALSE(f->write("z", 1));  // read-only
  EXPECT_TRUE(f->close());
}

}  // namespace
