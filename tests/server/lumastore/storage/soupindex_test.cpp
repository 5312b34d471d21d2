/*
 * Tests ZRNativeSoupIndex and ZRSoupIndexCache against index files in a temporary directory. The
 * fixture's open() names an index after an attribute, creates and opens it, and keeps the pointer
 * so that TearDown deletes every index a test made. The tests check key parsing per key type,
 * removing pairs and lookups over empty low bounds. They also check paging at the 5000-id limit
 * with resume keys, a closed index that returns nothing, and a cache that holds pairs until its
 * flush threshold or an explicit flushAndSync.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/objid.h"
#include "server/lumastore/storage/zrsoupindex.h"

namespace {

using zrtest::TempDir;

// Builds a key set from std::strings by inserting each one's c_str; a duplicate adds nothing.
RStringSet keySet(const std::vector<std::string>& keys) {
  RStringSet s;
  for (const std::string& k : keys) s.insert(k.c_str());
  return s;
}

using zrtest::idsOf;

typedef std::vector<uint32_t> Ids;

class SoupIndexTest : public ::testing::Test {
 protected:
  // Ends in "/" because the index constructor takes the directory as a prefix: the path checked
  // later is dir() + name + ".idx".
  std::string dir() const { return tmp_.path() + "/"; }
  // A new, open index of the soup's naming for attribute of key type.
  ZRNativeSoupIndex* open(const char* attribute, int32_t keyType) {
    std::string name = std::string("ZRObjectSoup_") + attribute + "_INDEX";
    ZRNativeSoupIndex* ix = new ZRNativeSoupIndex(name.c_str(), keyType, 0, dir().c_str());
    // create must come before open. EXPECT rather than ASSERT lets the pointer still be returned
    // and recorded for deletion.
    EXPECT_TRUE(ix->create());
    EXPECT_TRUE(ix->open());
    // Tests never delete indexes themselves; TearDown frees every pointer kept here.
    made_.push_back(ix);
    return ix;
  }
  void TearDown() override {
    // Also deletes indexes that a test has already closed.
    for (ZRNativeSoupIndex* ix : made_) delete ix;
  }

 private:
  TempDir tmp_;
  std::vector<ZRNativeSoupIndex*> made_;
};

TEST_F(SoupIndexTest, KeysAreParsedPerTypeAndBadTextsAreSkipped) {
  struct Case {
    const char* attribute;
    int32_t type;
    const char* first;
    const char* second;
    const char* bad;  // no key of the type; null: every text is a key
  } cases[] = {
      {"Ref", 1, "0x0000002a", "0x0000002b", "42"},
      {"Author", 2, "smith", "jones", nullptr},
      {"GOid", 3, "0x00000001 0x00000002", "0x00000001 0x00000003", "0x00000001"},
      {"TimeCreated", 4, "2001/02/03 04:05:06", "2001/02/03 04:05:07", "yesterday"},
      {"Title", 6, "enfoo", "enbar", nullptr},
  };
  // Each case gets its own file under its attribute name, so no case sees another's keys.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    ZRNativeSoupIndex* ix = open(c.attribute, c.type);
    EXPECT_EQ(ix->path(), (dir() + "ZRObjectSoup_" + c.attribute + "_INDEX.idx").c_str());
    // Id 7 goes under both keys and id 3 only under the first, so the first key holds {3, 7} and
    // the second holds {7}.
    EXPECT_TRUE(ix->insertKeys(7, keySet({c.first, c.second})));
    EXPECT_TRUE(ix->insertKey(c.first, 3));
    ObjIdArray ids;
    // lookup returns the count and fills ids. Here it is 2 for the first key.
    EXPECT_EQ(ix->lookup(c.first, ids), 2);
    EXPECT_EQ(idsOf(ids), (Ids{3, 7}));  // sorted, whatever the order of insertion
    EXPECT_EQ(ix->lookup(c.second, ids), 1);
    if (c.bad != nullptr) {
      // A text that is no key must not stand for the last key parsed.
      EXPECT_TRUE(ix->insertKeys(9, keySet({c.bad})));
      // Id 9 under an unparsable text must land under neither key: the counts below stay 2 and 1.
      EXPECT_TRUE(ix->insertKey(c.bad, 9));
      EXPECT_EQ(ix->lookup(c.first, ids), 2);
      EXPECT_EQ(ix->lookup(c.second, ids), 1);
      // Removing a bad text for 7 must not remove 7 from the second key.
      EXPECT_TRUE(ix->removeKeys(7, keySet({c.bad})));
      EXPECT_EQ(ix->lookup(c.second, ids), 1);
    }
    // Removing: the pair goes, a pair the index does not hold changes nothing.
    EXPECT_TRUE(ix->removeKeys(7, keySet({c.first})));
    // Id 8 was never inserted, so the second key keeps its one id, 7.
    EXPECT_TRUE(ix->removeKeys(8, keySet({c.second})));
    EXPECT_EQ(ix->lookup(c.first, ids), 1);
    EXPECT_EQ(idsOf(ids), (Ids{3}));
    EXPECT_EQ(ix->lookup(c.second, ids), 1);
    EXPECT_TRUE(ix->close());
  }
}

TEST_F(SoupIndexTest, IndexOfBooleanKeysIgnoresKeys) {
  ZRNativeSoupIndex* ix = open("Flag", 5);
  // Type 5: the insert and the remove both return true, yet lookup finds nothing.
  EXPECT_TRUE(ix->insertKeys(1, keySet({"true"})));
  EXPECT_TRUE(ix->removeKeys(1, keySet({"true"})));
  ObjIdArray ids;
  EXPECT_EQ(ix->lookup("true", ids), 0);
  EXPECT_FALSE(ix->drop());  // the B-tree index does not drop files
}

TEST_F(SoupIndexTest, RangeWithoutLowBoundStartsAtTheSmallestKey) {
  struct Case {
    const char* attribute;
    int32_t type;
    std::vector<std::string> keys;  // ascending; the first is the type's smallest
  } cases[] = {
      {"TimeOpen", 4, {"0000/01/01 00:00:00", "1999/12/31 23:59:59", "2020/01/01 00:00:00"}},
      {"Ref", 1, {"0x00000000", "0x00000010", "0xffffffff"}},
      {"RemoteID", 3, {"0x00000000 0x00000000", "0x00000000 0x00000001", "0xffffffff 0xffffffff"}},
      {"Author", 2, {"", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    ZRNativeSoupIndex* ix = open(c.attribute, c.type);
    // Ids 1..3 follow ascending key order, so each expected id list matches the key order.
    for (size_t i = 0; i < c.keys.size(); ++i)
      ix->insertKey(c.keys[i].c_str(), static_cast<uint32_t>(i + 1));
    ObjIdArray ids;
    RString resume;
    // Empty low and high bounds take every key, including each case's smallest one.
    EXPECT_TRUE(ix->lookupRange("", "", resume, ids));
    EXPECT_EQ(idsOf(ids), (Ids{1, 2, 3}));
    // lookupRange reads resume as well as writing it, so it is reset before each fresh range.
    resume = "";
    // The high bound is inclusive: keys[0] and keys[1] give ids {1, 2}.
    EXPECT_TRUE(ix->lookupRange("", c.keys[1].c_str(), resume, ids));
    EXPECT_EQ(idsOf(ids), (Ids{1, 2}));
  }
}

// 5000 + 3 ids under keys that share a prefix, one id per key.
TEST_F(SoupIndexTest, PagedLookupsStopAtTheLimitAndResume) {
  // ASSERT, because every count below assumes a limit of 5000.
  ASSERT_EQ(ZRSoupIndex::maxLookupIds(), 5000);
  ZRNativeSoupIndex* ix = open("Name", 2);
  const uint32_t n = 5003;
  char key[32];
  for (uint32_t id = 1; id <= n; ++id) {
    // Zero-padding to five digits makes the text order match the number order, w00001..w05003.
    std::snprintf(key, sizeof key, "w%05u", id);
    ix->insertKey(key, id);
  }
  ix->insertKey("x", 1);  // past the prefix

  ObjIdArray ids;
  RString resume;
  // false means the call stopped at the limit. The next call continues from the resume key and
  // returns only the last three ids, not the earlier ones again.
  EXPECT_FALSE(ix->lookupPrefix("w", resume, ids));
  EXPECT_EQ(ids.count(), 5000);
  EXPECT_EQ(resume, "w05001");  // the first key not delivered
  EXPECT_TRUE(ix->lookupPrefix("w", resume, ids));
  EXPECT_EQ(idsOf(ids), (Ids{5001, 5002, 5003}));

  // Many ids under one key: paged exact lookups.
  ZRNativeSoupIndex* one = open("Type", 2);
  // 5003 ids sit under a single key, so paging happens within that key and the resume key stays
  // "doc".
  for (uint32_t id = 1; id <= n; ++id) one->insertKey("doc", id);
  one->insertKey("dog", 9);
  resume = "";
  EXPECT_FALSE(one->lookupPage("doc", resume, ids));
  EXPECT_EQ(ids.count(), 5000);
  EXPECT_EQ(resume, "doc");
  // "dog" returns only 9, so lookupPage matches whole keys and not prefixes; the assignment resets
  // resume inline.
  EXPECT_TRUE(one->lookupPage("dog", (resume = ""), ids));
  EXPECT_EQ(idsOf(ids), (Ids{9}));

  // A range with the limit, continued from its resume key.
  resume = "";
  // "x" sorts above "w99999", so the range covers the 5003 w-keys: one full page, then 3.
  EXPECT_FALSE(ix->lookupRange("w00001", "w99999", resume, ids));
  EXPECT_EQ(resume, "w05001");
  EXPECT_TRUE(ix->lookupRange("w00001", "w99999", resume, ids));
  EXPECT_EQ(ids.count(), 3);
}

TEST_F(SoupIndexTest, ClosedIndexDeliversNothing) {
  ZRNativeSoupIndex* ix = open("Author", 2);
  ix->insertKey("a", 1);
  ASSERT_TRUE(ix->close());
  ObjIdArray ids;
  RString resume;
  // After close, lookup counts 0 and each paged lookup reports completion with no ids.
  EXPECT_EQ(ix->lookup("a", ids), 0);
  EXPECT_TRUE(ix->lookupPrefix("a", resume, ids));
  EXPECT_TRUE(ix->lookupPage("a", resume, ids));
  EXPECT_TRUE(ix->lookupRange("", "", resume, ids));
  EXPECT_EQ(ids.count(), 0);
}

TEST_F(SoupIndexTest, CacheFlushesAtTheThresholdAndHidesHeldPairs) {
  ZRNativeSoupIndex* ix = open("Keyword", 2);
  ObjIdArray ids;
  {
    ZRSoupIndexCache cache(ix);
    // 32767 pairs are held ...
    RStringSet many;
    char key[32];
    // kFlushThreshold - 1 = 32767 pairs: one short of a flush.
    for (int32_t i = 0; i < ZRSoupIndexCache::kFlushThreshold - 1; ++i) {
      std::snprintf(key, sizeof key, "k%06d", i);
      many.append(key);  // ascending already
    }
    cache.add(1, many);
    EXPECT_EQ(cache.count(), 32767);
    // Held pairs are not yet in the index.
    EXPECT_EQ(ix->lookup("k000000", ids), 0);  // not visible yet
    // ... and the next key brings the flush.
    cache.add(2, keySet({"k000000"}));
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(ix->lookup("k000000", ids), 2);
    EXPECT_EQ(ix->lookup("k032766", ids), 1);

    cache.add(3, keySet({"late"}));
    EXPECT_EQ(ix->lookup("late", ids), 0);
    // Pairs added after a flush stay held until flushAndSync writes them.
    EXPECT_TRUE(cache.flushAndSync());
    EXPECT_EQ(ix->lookup("late", ids), 1);
    // Still held when the scope ends.
    cache.add(4, keySet({"dropped"}));
  }
  // A cache destroyed without flush discards what it held.
  EXPECT_EQ(ix->lookup("dropped", ids), 0);
}

TEST_F(SoupIndexTest, OneLargeAddFlushesOnceAfterAllKeysAreHeld) {
  ZRNativeSoupIndex* ix = open("Keyword", 2);
  ZRSoupIndexCache cache(ix);
  RStringSet many;
  char key[32];
  // 40000 pairs in one add go past the threshold, yet the cache flushes once, after all of them
  // are held.
  for (int32_t i = 0; i < 40000; ++i) {
    std::snprintf(key, sizeof key, "k%06d", i);
    many.append(key);
  }
  cache.add(5, many);
  EXPECT_EQ(cache.count(), 0);
  ObjIdArray ids;
  EXPECT_EQ(ix->lookup("k039999", ids), 1);
  RString resume;
  // 40000 matching keys carry one id, so the range completes in a single call with just {5}.
  EXPECT_TRUE(ix->lookupRange("k000000", "k999999", resume, ids));  // 40000 keys, one id
  EXPECT_EQ(idsOf(ids), (Ids{5}));
}

}  // namespace
