/*
 * Tests ZRNativeSoup::getObjByQuery and the ZRNativeSoupInterface handles over it. SetUp installs
 * QueryRecord's maker and opens a soup with six attribute indexes in temporary soups/ and indexes/
 * directories. put writes keys straight into an attribute index, and ask runs one query, recording
 * completeness, continuation and ids, and checking that the ids come back sorted. pageThrough
 * follows continuations until a call completes. SoupInterfaceTest adds handles that insert, change
 * and remove records through commit and abort.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrsoup.h"
#include "server/lumastore/storage/zrsoupinterface.h"
#include "server/lumastore/storage/zrsoupquery.h"

namespace {

// A record of "Name=value" lines whose keys come from DbConst, as the
// object model computes them.
class QueryRecord : public Base {
 public:
  QueryRecord(uint32_t id, const RString& text) : Base(id, text) {}
  // The user-index keys come from Base::getUserKeys over the same lines.
  int32_t getKeys(IndexKeyMap& keys) const override {
    // Cleared first so that keys from an earlier call do not remain. The result is the count of
    // the map.
    keys.clear();
    collect_(keys, &DbConst::IndexPrepValue);
    return keys.count();
  }
  // Given to Base::setMaker in SetUp; builds a record from the object's id value and its rest
  // text.
  static Base* make(const BaseObject& o) { return new QueryRecord(o.id().value(), o.rest()); }

 private:
  // Same signature as DbConst::IndexPrepValue: attribute name, value text and output set,
  // returning the number of keys.
  typedef int32_t (*Prep)(const RString&, const RString&, RStringSet&);
  // Splits pers() on line feeds. "UGroup=staff" has eq = 6, giving name "UGroup" and value
  // "staff". eq <= 0 skips lines with no '=' or an empty name. Only a positive key count adds
  // keys, and repeated names are merged by unite.
  void collect_(IndexKeyMap& keys, Prep prep) const {
    const RString& text = pers();
    int pos = 0;
    RString line;
    while (text.nextToken(pos, '\n', line)) {
      const int eq = line.index('=');
      if (eq <= 0) continue;
      RStringSet set;
      if (prep(RString(line.chars(), eq), line.substrFrom(eq + 1), set) > 0)
        keys.keysOf(RString(line.chars(), eq)).unite(set);
    }
  }
};

// One call's outcome: whether it completed, the continuation text and the ids.
struct Answer {
  bool complete;
  std::string continuation;
  std::set<uint32_t> ids;
};

// Formats one number, such as "p%04d" with 7 giving "p0007"; snprintf truncates at 64 bytes.
RString keyText(const char* format, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return RString(buf);
}

// A soup open on a temporary database, with the attribute indexes the
// queries below use. Keys are put into the indexes directly where no frame
// is needed: queries never read the soup file.
class SoupQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setMaker returns the previous maker, which TearDown puts back.
    oldMaker_ = Base::setMaker(&QueryRecord::make);
    const std::string d = dir_.path();
    mkdir((d + "/soups").c_str(), 0755);
    mkdir((d + "/indexes").c_str(), 0755);
    ZRSoupDefinitionPtr def(new ZRSoupDefinition());
    def->addIndex("Title", 6, 6, "LangKeyword", true, false);  // hashed keys
    def->addIndex("UGroup", 2, 2, "NameKey", true, false);
    def->addIndex("Keyword", 13, 2, "LangKeyword", true, false);
    def->addIndex("RemoteID", 10, 3, "DB_GOID", true, false);
    def->addIndex("TimeCreated", 8, 4, "Time", true, false);
    def->addIndex("Name", 7, 2, "NameKey", true, false);
    soup_ =
        new ZRNativeSoup("ZRObjectSoup", def, (d + "/soups/").c_str(), (d + "/indexes/").c_str());
    ASSERT_TRUE(soup_->create());
    ASSERT_TRUE(soup_->open(false));
  }
  void TearDown() override {
    // Drops the fixture's soup reference before restoring the maker.
    soup_ = nullptr;
    Base::setMaker(oldMaker_);
  }

  void put(const char* attribute, const RString& key, uint32_t id) {
    ZRSoupIndex* index = soup_->attributeIndex(attribute);
    // A failed ASSERT here returns only from put, so the test goes on.
    ASSERT_NE(index, nullptr) << attribute;
    index->insertKey(key, id);
  }
  void put(const char* attribute, const char* key, std::initializer_list<uint32_t> ids) {
    // Ids are inserted in the given order, such as {3, 1, 2}, while queries must return them
    // sorted.
    for (uint32_t id : ids) put(attribute, RString(key), id);
  }

  Answer ask(const std::string& query) {
    // A "stale" continuation and a dummy id 999999 show whether the call replaces both. No case
    // expects 999999, and cases with "" show the continuation being overwritten.
    RString continuation("stale");
    ObjIdArray ids;
    ids.insert(ObjectID(999999));
    Answer a;
    a.complete = soup_->getObjByQuery(query.c_str(), continuation, ids);
    a.continuation = continuation.chars();
    for (int32_t i = 0; i < ids.count(); ++i) {
      if (i > 0) {
        // Strictly ascending, so duplicates fail as well.
        EXPECT_LT(ids[i - 1].value(), ids[i].value()) << "ids not sorted: " << query;
      }
      a.ids.insert(ids[i].value());
    }
    return a;
  }

  // Calls query, then each continuation, until a call completes; the union
  // of all pages and the number of calls.
  std::set<uint32_t> pageThrough(const std::string& query, int& calls) {
    std::set<uint32_t> all;
    std::string q = query;
    // Capped at 100 calls, so a query that never completes still ends. calls counts the completing
    // call too.
    for (calls = 1; calls < 100; ++calls) {
      Answer a = ask(q);
      EXPECT_LE(a.ids.size(), 5000u);
      all.insert(a.ids.begin(), a.ids.end());
      if (a.complete) break;
      q = a.continuation;
    }
    return all;
  }

  zrtest::TempDir dir_;
  ZRNativeSoupPtr soup_;
  Base::Maker oldMaker_ = nullptr;
};

TEST_F(SoupQueryTest, QueryForms) {
  put("UGroup", "staff", {3, 1, 2});
  put("UGroup", "staffing", {9});
  put("UGroup", "admin", {4});
  put("Title", "enfoo", {10, 11});
  put("Title", "enfoobar", {12});
  put("Title", "enfop", {13});
  put("Title", "defoo", {14});
  put("Keyword", "alpha", {20, 21, 22});
  put("Keyword", "beta", {21, 22, 23});
  put("Keyword", "gamma", {22});
  put("RemoteID", "0x00000001 0x00000002", {30});
  put("RemoteID", "0x00000001 0x00000005", {31});
  put("RemoteID", "0x00000002 0x00000000", {32});
  put("TimeCreated", "1998/06/03 08:30:25", {40});
  put("TimeCreated", "1999/01/01 00:00:00", {41});
  put("TimeCreated", "2001/01/01 00:00:00", {42});
  put("Name", "{abc}", {50});
  put("Name", "abc", {51});
  put("Name", "zz", {52});

  // continuation is the text getObjByQuery writes back, which must be passed unchanged to resume.
  struct Case {
    const char* query;
    std::set<uint32_t> ids;
    const char* continuation;
  };
  // From the expectations: only the first line of a multi-line query counts. Key lists joined by
  // "X" are intersected, drop empty parts and come back sorted, as "gammaXdelta" becomes
  // "deltaXgamma". A "{...}" after a key is the resume key of a prefix or range.
  const Case cases[] = {
      // Values turned into keys by the attribute's index field.
      {"UGroup=staff", {1, 2, 3}, "#UGroup=staff"},
      {"UGroup=Staff Members\nUGroup=admin", {1, 2, 3}, "#UGroup=staff"},
      {"Title=en:Foo", {10, 11}, "#Title=enfoo"},
      {"Keyword=en:nothing", {}, "#Keyword=ennothing"},
      // Keys written out, with modifiers and resume keys.
      {"#UGroup=staff*", {1, 2, 3, 9}, "#UGroup=staff{staff}*"},
      {"#UGroup=staff{staffing}*", {9}, "#UGroup=staff{staffing}*"},
      {"#UGroup=staff^", {1, 2, 3}, "#UGroup=staff{staff}^"},
      {"#UGroup=st", {}, "#UGroup=st"},
      {"#Title=enfoo*", {10, 11, 12}, "#Title=enfoo{enfoo}*"},
      {"#Title=enfoo", {10, 11}, "#Title=enfoo"},
      {"#Keyword=alphaXbeta", {21, 22}, "#Keyword=alphaXbeta"},
      {"#Keyword=XXalphaXXXbetaXXgammaX", {22}, "#Keyword=alphaXbetaXgamma"},
      {"#Keyword=gammaXdelta", {}, "#Keyword=deltaXgamma"},
      {"#Keyword=alph*Xbet*", {21, 22}, "#Keyword=alph{alph}*Xbet{bet}*"},
      // Ranges.
      {"RemoteID>0x00000000 0x00000000<0xffffffff 0xffffffff",
       {30, 31, 32},
       "#RemoteID>0x00000000 0x00000000{0x00000000 0x00000000}<0xffffffff 0xffffffff"},
      {"#RemoteID><", {30, 31, 32}, "#RemoteID>{}<"},
      {"#RemoteID>0x00000001 0x00000003<0x00000002 0x00000000",
       {31, 32},
       "#RemoteID>0x00000001 0x00000003{0x00000001 0x00000003}<0x00000002 0x00000000"},
      {"TimeCreated>1998/06/03 08:30:25<1999/12/31 00:00:00",
       {40, 41},
       "#TimeCreated>1998/06/03 08:30:25{1998/06/03 08:30:25}<1999/12/31 00:00:00"},
      {"#TimeCreated><1998/12/31 00:00:00", {40}, "#TimeCreated>{}<1998/12/31 00:00:00"},
      {"#Name>a{zz}<zzz", {52}, "#Name>a{zz}<zzz"},
      // A "{" at the very start is no resume mark: the braces are the key.
      {"#Name>{abc}<~", {50}, "#Name>{abc}{{abc}}<~"},
      {"#Name>abcXaaa<zzXyy", {51}, "#Name>aaa{aaa}<yy"},
      // Nothing to search.
      {"Unindexed=value", {}, ""},
      {"#Unindexed=value", {}, "#=value"},
      {"#Unindexed>a<b", {}, "#>a{a}<b"},
      {"UGroup=", {}, ""},
      {"#UGroup=XXX", {}, ""},
      {"no operator", {}, ""},
      {"UGroup>staff", {}, ""},
      {"", {}, ""},
  };
  // Every case is small enough to complete in one call.
  for (const Case& c : cases) {
    Answer a = ask(c.query);
    EXPECT_TRUE(a.complete) << c.query;
    EXPECT_EQ(a.ids, c.ids) << c.query;
    EXPECT_EQ(a.continuation, c.continuation) << c.query;
  }
}

TEST_F(SoupQueryTest, PrefixScanPagesAndContinues) {
  // 120 keys of 100 ids each: 12000 ids, 2.4 pages.
  std::set<uint32_t> expected;
  // 120 keys p0000..p0119 with 100 ids each make 12000 ids, so a 5000-id page ends after key
  // p0049.
  for (int k = 0; k < 120; ++k) {
    for (int j = 0; j < 100; ++j) {
      const uint32_t id = static_cast<uint32_t>(1000 + k * 100 + j);
      put("UGroup", keyText("p%04d", k), id);
      expected.insert(id);
    }
  }
  // "q0000" lies outside prefix "p", so a "p*" scan never returns id 7.
  put("UGroup", "q0000", {7});  // after the prefix: never delivered

  Answer first = ask("#UGroup=p*");
  EXPECT_FALSE(first.complete);
  EXPECT_EQ(first.ids.size(), 5000u);
  EXPECT_EQ(first.continuation, "#UGroup=p{p0050}*");

  Answer second = ask(first.continuation);
  EXPECT_FALSE(second.complete);
  // The second page starts at key p0050, whose first id is 1000 + 50 * 100 = 6000.
  EXPECT_EQ(*second.ids.begin(), 1000u + 50 * 100);
  EXPECT_EQ(second.continuation, "#UGroup=p{p0100}*");

  int calls = 0;
  EXPECT_EQ(pageThrough("#UGroup=p*", calls), expected);
  // 5000 + 5000 + 2000 ids make three calls.
  EXPECT_EQ(calls, 3);

  // An empty prefix cannot be continued ("{r}" at the start of a key is
  // no resume mark): it is scanned whole.
  Answer everything = ask("#UGroup=*");
  // The empty prefix completes in one call, with 12001 ids, which is more than one page.
  EXPECT_TRUE(everything.complete);
  expected.insert(7);
  EXPECT_EQ(everything.ids, expected);
  EXPECT_EQ(everything.continuation, "#UGroup={}*");
}

TEST_F(SoupQueryTest, RangeScanPagesAndContinues) {
  std::set<uint32_t> expected;
  for (int s = 0; s < 6000; ++s) {
    char key[32];
    // Seconds 0..5999 written as hh:mm:ss. For s = 5000: 5000 / 3600 = 1, 5000 / 60 % 60 = 23 and
    // 5000 % 60 = 20, giving 01:23:20 with id 5001.
    std::snprintf(key, sizeof key, "2000/01/01 %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    put("TimeCreated", key, static_cast<uint32_t>(s + 1));
    expected.insert(static_cast<uint32_t>(s + 1));
  }
  Answer first = ask("#TimeCreated><");
  EXPECT_FALSE(first.complete);
  EXPECT_EQ(first.ids.size(), 5000u);
  // Second 5000 is 01:23:20. An empty low would leave "{...}" at the start
  // of the low text, which reads as a key with braces: the resume key
  // stands in for it.
  EXPECT_EQ(first.continuation, "#TimeCreated>2000/01/01 01:23:20{2000/01/01 01:23:20}<");
  Answer rest = ask(first.continuation);
  EXPECT_TRUE(rest.complete);
  EXPECT_EQ(rest.ids.size(), 1000u);
  // A completing call returns the continuation it was given.
  EXPECT_EQ(rest.continuation, first.continuation);

  int calls = 0;
  EXPECT_EQ(pageThrough("TimeCreated>2000/01/01 00:00:00<2000/01/01 23:59:59", calls), expected);
  // Bounds that span the whole day still take two pages: 5000, then 1000.
  EXPECT_EQ(calls, 2);
}

TEST_F(SoupQueryTest, SeveralPagedKeysIntersectWhole) {
  // Every object carries one key under each prefix, in opposite orders, so
  // the first 5000 ids of one prefix and of the other overlap only in part.
  std::set<uint32_t> expected;
  for (int i = 1; i <= 6000; ++i) {
    // ena0001..ena6000 go to ids 1..6000 in order, while the enb keys run the other way, so id i
    // is under enb(6001 - i).
    put("Title", keyText("ena%04d", i), static_cast<uint32_t>(i));
    put("Title", keyText("enb%04d", 6001 - i), static_cast<uint32_t>(i));
    expected.insert(static_cast<uint32_t>(i));
  }
  // Id 7000 has no enb key, so the intersection leaves it out.
  put("Title", "ena9999", {7000});

  Answer a = ask("#Title=ena*Xenb*");
  // Each prefix alone matches 6000 ids, yet the intersection completes in one call.
  EXPECT_TRUE(a.complete);
  EXPECT_EQ(a.ids, expected);
  EXPECT_EQ(a.continuation, "#Title=ena{ena}*Xenb{enb}*");

  // One key alone is still paged.
  Answer one = ask("#Title=ena*");
  EXPECT_FALSE(one.complete);
  EXPECT_EQ(one.ids.size(), 5000u);
}

TEST_F(SoupQueryTest, VerboseTrace) {
  put("UGroup", "staff", {1});
  // The trace level is raised for this scope; each StderrCapture collects what one query writes.
  zrtest::VerboseScope verbose(1);
  std::string eqTrace;
  std::string rangeTrace;
  {
    zrtest::StderrCapture err;
    ask("UGroup=staff");
    eqTrace = err.text();
  }
  {
    zrtest::StderrCapture err;
    ask("#Name>a<b\nignored");
    rangeTrace = err.text();
  }
  EXPECT_NE(eqTrace.find("Database::getObjByQuery AFTER DbConst::GetKeyFName ==> key = UGroup\n"),
            std::string::npos)
      << eqTrace;
  // The range trace holds only "a<b", not the second line of the query.
  EXPECT_NE(rangeTrace.find("RANGE VALUE :a<b:\n"), std::string::npos) << rangeTrace;
}

// Soup handles, over records that go through commit.
class SoupInterfaceTest : public SoupQueryTest {
 protected:
  ZRSoupInterfacePtr handle() { return ZRNativeSoupInterface::forName("ZRObjectSoup", soup_); }
  // Starts each call with an empty continuation and expects it to complete.
  std::set<uint32_t> find(const ZRSoupInterfacePtr& h, const char* query) {
    RString continuation;
    ObjIdArray ids;
    EXPECT_TRUE(h->getObjByQuery(query, continuation, ids));
    std::set<uint32_t> out;
    for (int32_t i = 0; i < ids.count(); ++i) out.insert(ids[i].value());
    return out;
  }
};

TEST_F(SoupInterfaceTest, HandlesByName) {
  EXPECT_TRUE(handle().ok());
  // Names must match exactly, including case; empty and longer names give no handle.
  EXPECT_FALSE(ZRNativeSoupInterface::forName("ZRObjectSoupX", soup_).ok());
  EXPECT_FALSE(ZRNativeSoupInterface::forName("zrobjectsoup", soup_).ok());
  EXPECT_FALSE(ZRNativeSoupInterface::forName("", soup_).ok());
  ZRSoupInterfacePtr h = handle();
  EXPECT_EQ(h->name(), "ZRObjectSoup");
  EXPECT_EQ(h->definition(), soup_->definition());
}

TEST_F(SoupInterfaceTest, ConstantSlotsDoNotDependOnState) {
  ZRSoupInterfacePtr h = handle();
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(h->soupFlag());
    EXPECT_TRUE(h->soupInquiry17());
    EXPECT_TRUE(h->soupInquiry18());
    EXPECT_FALSE(h->soupInquiry19());
    EXPECT_FALSE(h->soupInquiry20());
    // The five inquiry values stay the same whether the soup is open or closed; only isOpen
    // follows the state.
    EXPECT_EQ(h->isOpen(), round == 0);
    if (round == 0) {
      ASSERT_TRUE(h->close());
    }
  }
  // A second close fails, and so does a second open.
  EXPECT_FALSE(h->close());
  EXPECT_TRUE(h->open());
  EXPECT_FALSE(h->open());
  EXPECT_TRUE(h->exists());
  // No record has been committed.
  EXPECT_TRUE(h->isEmpty());
}

TEST_F(SoupInterfaceTest, ChangesQueuedThroughOneHandleCommitThroughAnother) {
  ZRSoupInterfacePtr writer = handle();
  // Three handles on the same soup: work queued through one handle is committed or aborted through
  // another.
  ZRSoupInterfacePtr committer = handle();
  ZRSoupInterfacePtr reader = handle();

  Base* record = new QueryRecord(0, "Title=en:Annual Report\nUGroup=staff\n");
  ASSERT_TRUE(writer->insert(record));
  // insert assigns a nonzero id to a record made with id 0.
  const uint32_t id = record->objectId().value();
  EXPECT_NE(id, 0u);
  Base* read = nullptr;
  // Before commit, neither the object nor its index keys are visible.
  EXPECT_FALSE(reader->getObject(ObjectID(id), read));  // not before commit
  EXPECT_TRUE(find(reader, "UGroup=staff").empty());
  EXPECT_TRUE(committer->commit());

  ASSERT_TRUE(reader->getObject(ObjectID(id), read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->pers(), "Title=en:Annual Report\nUGroup=staff\n");
  // getObject hands the test a record that it must delete.
  delete read;
  EXPECT_EQ(find(reader, "UGroup=staff"), std::set<uint32_t>{id});
  // The Title value gives the keys "enannual" and "enreport", which this query intersects.
  EXPECT_EQ(find(reader, "#Title=enannualXenreport"), std::set<uint32_t>{id});
  EXPECT_FALSE(reader->isEmpty());

  // A change queued through one handle and aborted through another is gone.
  QueryRecord moved(id, "Title=en:Annual Report\nUGroup=admin\n");
  ASSERT_TRUE(writer->change(record, &moved));
  // The abort discards the change queued through writer, so "staff" still finds the record.
  EXPECT_TRUE(committer->abort());
  EXPECT_EQ(find(reader, "UGroup=staff"), std::set<uint32_t>{id});

  ASSERT_TRUE(writer->change(record, &moved));
  EXPECT_TRUE(committer->commit());
  // After commit the record's keys move from "staff" to "admin", and its Title keys remain.
  EXPECT_TRUE(find(reader, "UGroup=staff").empty());
  EXPECT_EQ(find(reader, "UGroup=admin"), std::set<uint32_t>{id});
  EXPECT_EQ(find(reader, "#Title=enannual"), std::set<uint32_t>{id});

  ASSERT_TRUE(committer->remove(&moved));
  // A removal queued through committer and committed through writer removes the object and all its
  // keys.
  EXPECT_TRUE(writer->commit());
  EXPECT_FALSE(reader->getObject(ObjectID(id), read));
  EXPECT_TRUE(find(reader, "UGroup=admin").empty());
  EXPECT_TRUE(find(reader, "#Title=enannual*").empty());
  // The test owns the record it created and deletes it after the last use.
  delete record;
}

TEST_F(SoupInterfaceTest, HandleKeepsItsSoupAlive) {
  ZRSoupInterfacePtr h = handle();
  // Drops the fixture's reference; the handle alone keeps the soup usable for insert, commit,
  // query and close.
  soup_ = nullptr;  // the handle holds the last reference
  Base* record = new QueryRecord(0, "UGroup=staff\n");
  ASSERT_TRUE(h->insert(record));
  EXPECT_TRUE(h->commit());
  EXPECT_EQ(find(h, "UGroup=staff"), std::set<uint32_t>{record->objectId().value()});
  delete record;
  EXPECT_TRUE(h->close());
}

}  // namespace
