// find, server information and status over a session-server peer of the
// test's own: key ids (request 9), full-text lists per language (34), object
// records by slices of ids (80), command answers (26).
// Each object record is "ObjectID=0x%08x" and "Name=d" with the id.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/cplusplus/private/findobjects.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/kvpeer.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

std::string record(uint32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "ObjectID=0x%08x\nName=d%u\n", id, id);
  return text;
}

class FindTest : public ::testing::Test {
 protected:
  // Key ids 1..keyHits; per language "code:" query a list of (id, weight);
  // ids in `unreadable` have no record.
  void SetUp() override {
    peer_.reset(new KvPeer(false, KvPeer::Ready()));
    answer(24, [](const KvRequest&) { return KvPeer::str("0x0000002a alice"); });
    answer(26, [this](const KvRequest& q) {
      // "1 " and the command text.
      const std::string command = q.body.substr(2, q.body.find('\0') - 2);
      return KvPeer::str(command == "ftstat" ? ftstat : commands[command]);
    });
    answer(9, [this](const KvRequest& q) {
      keyQueries.push_back(q.body.substr(0, q.body.size() - 1));
      std::string out = "0 " + std::to_string(keyHits + 1) + " 0 ";
      for (int i = 1; i <= keyHits; ++i) out += std::to_string(i) + " ";
      return out;
    });
    answer(34, [this](const KvRequest& q) {
      const std::string text = q.body.substr(0, q.body.size() - 1);
      ftQueries.push_back(text);
      const auto& docs = fulltext[text];
      std::string out = "0 " + std::to_string(docs.size()) + " ";
      for (const auto& d : docs) out += std::to_string(d.first) + " " + d.second + " 0 ";
      return out;
    });
    answer(80, [this](const KvRequest& q) {
      std::istringstream in(q.body);
      uint32_t flag, n, id;
      in >> flag >> n;
      std::vector<uint32_t> ids;
      bool fails = false;
      for (uint32_t i = 0; i < n && in >> id; ++i) {
        fails = fails || failing.count(id);
        if (!unreadable.count(id)) ids.push_back(id);
      }
      slices.push_back(n);
      if (fails) return std::string("1 0 ");
      std::string head = "0 " + std::to_string(ids.size()) + " ", lengths, bytes;
      for (uint32_t i : ids) {
        head += std::to_string(i) + " ";
        lengths += std::to_string(record(i).size()) + " ";
        bytes += record(i);
      }
      return head + lengths + bytes;
    });
    if (!api()) {
      server_.reset(new ZR_Server("127.0.0.1", peer_->port()));
      ASSERT_TRUE(server_->stub()->Identify("alice", KvStub::kNoPassword, false));
    }
  }
  // The peer serves one connection: the API's own, or the test's ZR_Server.
  virtual bool api() const { return false; }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }

  // The result as "name:score[:K][:F]" per object.
  ErrorPrivate run(const char* key, const char* ft, FindPage& page, std::string& result,
                   RStringArray languages = langs("en")) {
    RArray<SortedObject> objects;
    const ErrorPrivate e =
        find(*server_, RStringArray(), languages, key, ft, "", RStringSet(), objects, page);
    result.clear();
    for (int32_t i = 0; i < objects.count(); ++i) {
      RString v;
      if (i) result += " ";
      objects[i].value("Name", v);
      result += v.chars();
      objects[i].value("Score", v);
      result += std::string(":") + v.chars();
      if (objects[i].value("KeyQuery", v)) result += ":K";
      if (objects[i].value("FullTextQuery", v)) result += ":F";
      if (objects[i].value("ObjectID", v)) result += ":I";
    }
    return e;
  }
  static RStringArray langs(std::initializer_list<const char*> codes) {
    RStringArray out;
    for (const char* c : codes) out.append(c);
    return out;
  }
  static RStringArray langs(const char* code) { return langs({code}); }
  void prepared(bool native);

  int keyHits = 0;
  std::string ftstat;
  std::map<std::string, std::string> commands;  // other command answers
  std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> fulltext;
  std::set<uint32_t> unreadable;
  std::set<uint32_t> failing;  // a slice asking for one of these fails
  std::vector<std::string> keyQueries, ftQueries;
  std::vector<uint32_t> slices;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_Server> server_;
};

int32_t code(const ErrorPrivate& e) {
  return e.reasons().count() ? e.reasons()[e.reasons().count() - 1].code : 0;
}

TEST_F(FindTest, RefusalsBeforeAnythingIsAsked) {
  struct Case {
    const char* key;
    int32_t start, size, limit;
    bool noLanguages;
    int32_t reason;
  } cases[] = {
      {"Name=a", 0, 0, 0, true, 20},   {"Name=a || Name=b", 0, 0, 0, false, 75},
      {"Name=", 0, 0, 0, false, 75},   {"Name=a", -1, 0, 0, false, 81},
      {"Name=a", 0, -1, 0, false, 82}, {"Name=a", 0, 0, -1, false, 83},
  };
  for (const Case& c : cases) {
    FindPage page;
    page.startIndex = c.start;
    page.pageSize = c.size;
    page.countLimit = c.limit;
    std::string result;
    const ErrorPrivate e =
        run(c.key, "", page, result, c.noLanguages ? RStringArray() : langs("en"));
    EXPECT_EQ(c.reason, code(e)) << c.key;
    EXPECT_EQ("", result);
  }
  EXPECT_TRUE(keyQueries.empty());
}

// Page size 10, count limit 0, 25 key hits: the last ten, last first, all
// 25 fetched in one slice; more set, total -25, next start 10.
TEST_F(FindTest, KeyHitsPagedBackwards) {
  keyHits = 25;
  FindPage page;
  page.pageSize = 10;
  std::string result;
  ASSERT_EQ(0, code(run("Name=a", "", page, result)));
  EXPECT_EQ(
      "d25:100:K d24:100:K d23:100:K d22:100:K d21:100:K d20:100:K d19:100:K d18:100:K "
      "d17:100:K d16:100:K",
      result);
  EXPECT_TRUE(page.more);
  EXPECT_EQ(-25, page.total);
  EXPECT_EQ(10, page.startIndex);
  EXPECT_EQ(std::vector<uint32_t>{25}, slices);
  EXPECT_EQ(std::vector<std::string>{"(Name=a)"}, keyQueries);
}

// A failed slice is reported even when a later slice succeeds; ids whose
// objects are not returned keep their positions.
TEST_F(FindTest, FailedSliceAndUnreadableObjects) {
  keyHits = 150;
  failing = {150};
  FindPage page;
  std::string result;
  EXPECT_EQ(1, code(run("Name=a", "", page, result)));
  EXPECT_EQ("", result);
  EXPECT_EQ((std::vector<uint32_t>{100, 50}), slices);

  failing.clear();
  slices.clear();
  unreadable = {149, 148};
  page = FindPage();
  page.pageSize = 3;
  ASSERT_EQ(0, code(run("Name=a", "", page, result)));
  EXPECT_EQ("d150:100:K d147:100:K d146:100:K", result);
  EXPECT_EQ(5, page.startIndex);
  EXPECT_EQ((std::vector<uint32_t>{100}), slices);
}

// Key hits 1..3, full-text hits 3 (also a key hit), 7 (weight 3) and 8 (1):
// scores 100 and 033; the paging runs on over the border.
TEST_F(FindTest, PagingOverKeyAndFullTextHits) {
  keyHits = 3;
  fulltext["en:word"] = {{3, "2"}, {7, "3"}, {8, "1"}, {0, "0.5"}};
  struct Case {
    int32_t start, size, limit;
    const char* result;
    int32_t next, total;
    bool more;
  } cases[] = {
      {0, 0, 0, "d3:100:K:F d2:100:K d1:100:K d7:100:F d8:033:F", 5, 5, false},
      {0, 2, 0, "d3:100:K:F d2:100:K", 2, -5, true},
      {0, 2, 10, "d3:100:K:F d2:100:K", 2, 5, true},
      {2, 2, 0, "d1:100:K d7:100:F", 4, -5, true},
      {3, 2, 10, "d7:100:F d8:033:F", 5, 2, false},
      {4, 10, 10, "d8:033:F", 5, 1, false},
  };
  for (const Case& c : cases) {
    FindPage page;
    page.startIndex = c.start;
    page.pageSize = c.size;
    page.countLimit = c.limit;
    std::string result;
    ASSERT_EQ(0, code(run("Name=a", "word", page, result))) << c.start << "/" << c.size;
    EXPECT_EQ(c.result, result) << c.start << "/" << c.size;
    EXPECT_EQ(c.next, page.startIndex) << c.start << "/" << c.size;
    EXPECT_EQ(c.total, page.total) << c.start << "/" << c.size;
    EXPECT_EQ(c.more, page.more) << c.start << "/" << c.size;
  }
}

// Two languages: weights summed; a document weighed 1.5 in one and -1.5 in
// the other is dropped, never merged into a weight of 0.
TEST_F(FindTest, LanguagesMergedWithoutNullWeights) {
  fulltext["en:word"] = {{5, "1.5"}, {6, "1"}, {7, "2"}};
  fulltext["de:word"] = {{5, "-1.5"}, {6, "2"}, {8, "-1"}};
  FindPage page;
  std::string result;
  ASSERT_EQ(0, code(run("", "word", page, result, langs({"en", "de"}))));
  EXPECT_EQ("d6:100:F d7:066:F d5:050:F", result);
  EXPECT_EQ((std::vector<std::string>{"en:word", "de:word"}), ftQueries);
  // Only weights of 0 or less: nothing is found.
  fulltext["en:none"] = {{5, "-1"}};
  ASSERT_EQ(0, code(run("", "none", page, result)));
  EXPECT_EQ("", result);
  EXPECT_EQ(0, page.total);
}

// The full-text query has its entities decoded, and is normalised only for
// a native search engine (the status is read once per connection);
// "ObjectID" stays only when selected.
void FindTest::prepared(bool native) {
  fulltext["en:a && b"] = {{9, "1"}};
  fulltext["en:a b"] = {{9, "1"}};
  ftstat = native ? "Readers=1\nSearchEngine=native\n" : "SearchEngine=other\n";
  for (const bool selected : {true, false}) {
    RArray<SortedObject> objects;
    FindPage page;
    RStringSet selector;
    if (selected) selector.insert("ObjectID");
    ASSERT_EQ(0, code(find(*server_, RStringArray(), langs("en"), "", "a&#32;b", "", selector,
                           objects, page)));
    ASSERT_EQ(1, objects.count());
    RString v;
    EXPECT_EQ(selected, objects[0].value("ObjectID", v));
  }
  const std::string sent = native ? "en:a && b" : "en:a b";
  EXPECT_EQ((std::vector<std::string>{sent, sent}), ftQueries);
}

TEST_F(FindTest, NativeEngineQueryNormalised) { prepared(true); }
TEST_F(FindTest, OtherEngineQueryDecodedOnly) { prepared(false); }

class FindApiTest : public FindTest {
 protected:
  bool api() const override { return true; }
};

// The API operation: the moved start index, total and more, and the list's
// sort settings; on an error an empty array and zero paging values.
TEST_F(FindApiTest, PackedResults) {
  keyHits = 25;
  ZR_API_KVCSP api("127.0.0.1", peer_->port());
  ZR_API_find_In in;
  in.keyQuery = "Name=a";
  in.languages.insert("en");
  in.pageSize = 10;
  in.startIndex = 0;
  ZR_API_find_Out out = api.find(in);
  EXPECT_EQ(0, out.error.count());
  EXPECT_EQ(10, out.objects.count());
  EXPECT_EQ(10, out.startIndex);
  EXPECT_EQ(-25, out.total);
  EXPECT_TRUE(out.more);
  EXPECT_STREQ("-ST", out.objects.private_().params().sortOrder().chars());

  in.startIndex = 3;
  in.languages = ZR_API_StringArray();
  out = api.find(in);
  ZR_API_Reason r;
  ASSERT_TRUE(out.error.error_reason(r));
  EXPECT_EQ(20, r.code());
  EXPECT_EQ(0, out.objects.count());
  EXPECT_EQ(0, out.startIndex);
  EXPECT_EQ(0, out.total);
  EXPECT_FALSE(out.more);
}

// The four status objects, and the reason each gives for an answer that is
// no record.
TEST_F(FindApiTest, StatusObjects) {
  ZR_API_KVCSP api("127.0.0.1", peer_->port());
  struct Case {
    const char* command;
    std::function<ZR_API_Error(ZR_API_Object&)> call;
    int reason;
  } cases[] = {
      {"kvstat",
       [&api](ZR_API_Object& o) {
         ZR_API_serverStat_Out out = api.serverStat(ZR_API_serverStat_In());
         o = out.object;
         return out.error;
       },
       22},
      {"dcstat",
       [&api](ZR_API_Object& o) {
         ZR_API_cacheStat_Out out = api.cacheStat(ZR_API_cacheStat_In());
         o = out.object;
         return out.error;
       },
       23},
      {"stat",
       [&api](ZR_API_Object& o) {
         ZR_API_databaseStat_Out out = api.databaseStat(ZR_API_databaseStat_In());
         o = out.object;
         return out.error;
       },
       25},
      {"ftstat",
       [&api](ZR_API_Object& o) {
         ZR_API_fulltextStat_Out out = api.fulltextStat(ZR_API_fulltextStat_In());
         o = out.object;
         return out.error;
       },
       24},
  };
  for (const Case& c : cases) {
    ZR_API_Object object;
    commands[c.command] = "Version=7.1\nSid=0x7f000001\n";
    ftstat = commands[c.command];
    ZR_API_Error e = c.call(object);
    EXPECT_EQ(0, e.count()) << c.command;
    RString v;
    EXPECT_TRUE(object.private_().value("Sid", v)) << c.command;
    EXPECT_STREQ("0x7f000001", v.chars());
    // No answer, or one that is no record (a failure's text), is the
    // operation's reason quoting it.
    for (const char* answer : {"", "Error: ? FtStub", "ERROR:Request pending", "A=1\nno value\n"}) {
      commands[c.command] = ftstat = answer;
      e = c.call(object);
      ZR_API_Reason r;
      ASSERT_TRUE(e.error_reason(r)) << c.command << answer;
      EXPECT_EQ(c.reason, r.code()) << c.command;
      EXPECT_EQ(zrtest::apiText(r.quote()), answer);
      EXPECT_EQ(0, object.count()) << c.command;
    }
  }
}

// "who l": the lines after the empty line; ids right-aligned, several
// blanks, "*" for the asking connection, missing tokens empty.
TEST_F(FindApiTest, WhoLines) {
  ZR_API_KVCSP api("127.0.0.1", peer_->port());
  commands["stat"] = "CustomIndex=Author:Keyword\n";
  commands["who l"] =
      "Id User Host Login Idle Client Version\n\n"
      "*    3 alice host1 2026/12/15 02:00:00  00:01:02  kvtool 7.1\n"
      "    12 bob host2 2026/12/14\n\n";
  ZR_API_who_Out out = api.who();
  ASSERT_EQ(0, out.error.count());
  ASSERT_EQ(2, out.objects.count());
  const auto text = [&out](int i, const char* name) {
    const AttributeList& a = out.objects.private_().objects()[i].attributes();
    return a.has(name) ? std::string(a.value(name).chars()) : std::string("absent");
  };
  const char* const names[] = {"Self",      "Id",       "Username", "Hostname",
                               "Logintime", "Idletime", "Client",   "ClientVersion"};
  const char* const first[] = {"true",     "3",      "alice", "host1", "2026/12/15 02:00:00",
                               "00:01:02", "kvtool", "7.1"};
  const char* const second[] = {"absent", "12", "bob", "host2", "2026/12/14 ", "", "", ""};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(first[i], text(0, names[i])) << names[i];
    EXPECT_EQ(second[i], text(1, names[i])) << names[i];
  }
  EXPECT_STREQ("", out.objects.private_().params().sortOrder().chars());

  for (const char* answer : {"", "Id User Host\n"}) {
    commands["who l"] = answer;
    out = api.who();
    ZR_API_Reason r;
    ASSERT_TRUE(out.error.error_reason(r)) << answer;
    EXPECT_EQ(26, r.code());
  }

  const ZR_API_info_Out info = api.info();
  EXPECT_EQ(0, info.error.count());
  EXPECT_TRUE(info.customIdx.set_().contains("Author"));
  EXPECT_TRUE(info.languages.set_().contains("en"));
  RString type;
  EXPECT_TRUE(info.typeInfo.private_().value("Author", type));
  EXPECT_STREQ("Keyword", type.chars());
}

}  // namespace
