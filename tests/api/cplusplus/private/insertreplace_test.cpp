// ZR_API_KVCSP::insert and ::replace against a session-server peer of the
// test's own: the steps in order, the version requests the option bits
// ask for, the refusals before anything is sent, the step that ends the
// operation, and the kept "TimeModified".
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/insertkit.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;
using zrtest::listOf;

const char kServerTime[] = "2026/12/15 04:00:00";
const char kGivenTime[] = "1999/01/02 03:04:05";

// Group 43 is what an insert makes; version 60 is its checked-out copy.
// Group "staff" (30) is controlled, with committed version 20 and no
// experimental one; "loose" (31) is not controlled.
std::string record(uint32_t id) {
  const std::map<uint32_t, std::string> kRecords = {
      {20, "TType=Group\nUGroup=staff\nTitle=en:s\nZR_Version=1.0\n"},
      {30, "TType=Group\nUGroup=staff\nTitle=en:s\n"},
      {31, "TType=Group\nUGroup=loose\nTitle=en:l\n"},
      {40, "TType=Group\nUGroup=staff\nTitle=en:s\nZR_Version=experimental\n"},
      {43, "TType=Group\nUGroup=new\n"},
      {60, "TType=Group\nUGroup=new\nZR_Version=experimental\n"},
  };
  if (!kRecords.count(id)) return "";
  char line[32];
  std::snprintf(line, sizeof line, "ObjectID=0x%08x\n", id);
  return line + kRecords.at(id) + "TimeModified=" + kServerTime + "\n";
}

class InsertReplaceTest : public ::testing::Test {
 protected:
  InsertReplaceTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}

  // refused: request codes answered with error 12.
  void start(std::vector<int32_t> refused = {}) {
    KvPeer::Ready ready;
    ready.word = 740;
    api_.reset();
    peer_.reset(new KvPeer(false, ready));
    answer(24, [](const KvRequest&) { return KvPeer::str("0x0000002a alice"); });
    answer(26, [](const KvRequest&) { return KvPeer::str(""); });
    answer(9, [](const KvRequest& q) {
      if (q.body.find("Name=staff") != std::string::npos) return std::string("0 1 30 ");
      if (q.body.find("Name=loose") != std::string::npos) return std::string("0 1 31 ");
      return std::string("0 0 ");
    });
    answer(79, [](const KvRequest& q) {
      const std::string r = record(uint32_t(std::stoul(q.body.substr(q.body.find(' ') + 1))));
      return r.empty() ? std::string("3 ") : "0 " + KvPeer::str(r);
    });
    answer(7, [](const KvRequest& q) {
      return "0 " + KvPeer::str(record(uint32_t(std::stoul(q.body))));
    });
    // Committed version (54), experimental version (55).
    answer(54, [](const KvRequest& q) {
      return std::stoul(q.body) == 30 ? std::string("0 20 ") : std::string("44 ");
    });
    answer(55, [](const KvRequest&) { return std::string("46 "); });
    answer(32, [](const KvRequest&) { return std::string("0 43 "); });
    answer(50, [](const KvRequest&) { return std::string("0 "); });
    answer(51, [](const KvRequest& q) {
      return std::stoul(q.body) == 20 ? std::string("0 40 ") : std::string("0 60 ");
    });
    for (int32_t code : {59, 74}) answer(code, [](const KvRequest&) { return "0 "; });
    for (int32_t code : refused) answer(code, [](const KvRequest&) { return "12 "; });
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
    ASSERT_EQ(zrtest::apiReasons(api_->server_()->error()), "");
    from_ = peer_->requests().size();
  }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  // The requests of the operation as "code", the change requests (59, 74)
  // with their body.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    const std::vector<KvRequest> all = peer_->requests();
    for (size_t i = from_; i < all.size(); ++i) {
      if (all[i].code == 26) continue;
      std::string s = std::to_string(all[i].code);
      if (all[i].code == 59 || all[i].code == 74) s += ":" + all[i].body;
      out.push_back(s);
    }
    return out;
  }
  static ZR_API_Object object(const AttributeList& list) {
    return ZR_API_Object(ZR_Private_Object(list));
  }
  static std::string value(const ZR_API_Object& o, const char* key) {
    ZR_API_String v;
    return o.value(key, v) ? zrtest::apiText(v) : "";
  }

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
  size_t from_ = 0;
};

typedef std::vector<std::string> Requests;

TEST_F(InsertReplaceTest, InsertRunsTheVersionStepsItsBitsAskFor) {
  struct Case {
    const char* name;
    int32_t options;
    std::vector<int32_t> refused;
    const char* reasons;
    Requests sent;
    const char* ugroup;  // of the returned object; "" for none
    const char* version;
  } cases[] = {
      {"no bits", 0, {}, "", {"32", "79"}, "new", ""},
      {"check-out without check-in does nothing", 2, {}, "", {"32", "79"}, "new", ""},
      {"check-in", 1, {}, "", {"32", "50", "79"}, "new", ""},
      {"check-in and out: the checked-out copy",
       3,
       {},
       "",
       {"32", "50", "51", "79"},
       "new",
       "experimental"},
      {"bit 4 refused", 16, {}, "50001:85:", {}, "", ""},
      // The inserted object stays; the failure comes back without one.
      {"check-in refused", 3, {50}, "1:12:", {"32", "50"}, "", ""},
      {"insert refused", 1, {32}, "1:12:", {"32"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.refused);
    ZR_API_insert_In in;
    in.object = object(listOf({{"TType", "Group"}, {"UGroup", "new"}}));
    in.options = c.options;
    const ZR_API_insert_Out out = api_->insert(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), c.reasons);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(value(out.object, "UGroup"), c.ugroup);
    EXPECT_EQ(value(out.object, "ZR_Version"), c.version);
  }
}

TEST_F(InsertReplaceTest, InsertWarningsComeBackWithTheObject) {
  start();
  ZR_API_insert_In in;
  in.object = object(listOf({{"TType", "Group"}, {"UGroup", "new"}}));
  in.content = ZR_API_Content(ZR_API_String("never read"));
  const ZR_API_insert_Out out = api_->insert(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "50001:67:");
  EXPECT_FALSE(out.error.error());
  EXPECT_EQ(value(out.object, "UGroup"), "new");
}

TEST_F(InsertReplaceTest, ReplaceReadsItsParametersInOrderBeforeSendingAnything) {
  struct Case {
    const char* name;
    AttributeList params;
    int32_t options;
    const char* reasons;
  } cases[] = {
      {"bit 6", {}, 64, "50001:85:"},
      {"unknown key after a known one", listOf({{"HTML_Base", "http://h/"}, {"other", "x"}}), 0,
       "50001:86:other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ZR_API_replace_In in;
    in.object = "staff";
    in.attributes = object(listOf({{"TType", "Group"}, {"UGroup", "changed"}}));
    in.parameters = object(c.params);
    in.options = c.options;
    const ZR_API_replace_Out out = api_->replace(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), c.reasons);
    EXPECT_EQ(sent(), Requests());
    EXPECT_EQ(out.object.count(), 0);
  }
}

TEST_F(InsertReplaceTest, ReplaceIsStrictUnlessTheParameterIsExactlyFalse) {
  struct Case {
    const char* value;
    bool strict;
  } cases[] = {{"", true}, {"False", true}, {"no", true}, {"false", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    start();
    ZR_API_replace_In in;
    in.object = "loose";
    // Without "Title": a strict replace removes it, a merge keeps it.
    in.attributes =
        object(listOf({{"TType", "Group"}, {"UGroup", "loose"}, {"Keywords", "changed"}}));
    in.parameters = object(listOf({{"strictreplace", c.value}}));
    const ZR_API_replace_Out out = api_->replace(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    const Requests s = sent();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0] + " " + s[1] + " " + s[2] + " " + s[4], "9 54 79 79");
    EXPECT_EQ(s[3].find("Title") != std::string::npos, c.strict) << s[3];
    EXPECT_NE(s[3].find("changed"), std::string::npos) << s[3];
  }
}

TEST_F(InsertReplaceTest, ReplaceChecksOutFirstAndLeavesTheCopyCheckedOutWhenTheChangeFails) {
  start();
  ZR_API_replace_In in;
  in.object = "staff";
  in.attributes = object(listOf({{"TType", "Group"}, {"UGroup", "staff"}, {"Title", "en:t"}}));
  in.options = 2;
  ZR_API_replace_Out out = api_->replace(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  Requests s = sent();
  ASSERT_EQ(s.size(), 8u);
  // The committed version's state, the check-out, then the change of the
  // checked-out copy, which is the object returned.
  EXPECT_EQ(s[0] + " " + s[1] + " " + s[2] + " " + s[3] + " " + s[4] + " " + s[5],
            "9 54 7 55 51 79");
  EXPECT_EQ(s[6].substr(0, 3), "59:");
  EXPECT_EQ(s[7], "79");
  EXPECT_EQ(value(out.object, "ZR_Version"), "experimental");

  // With check-in asked for, a refused change ends it before the check-in.
  start({59});
  in.options = 2 | 4;
  out = api_->replace(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:12:");
  EXPECT_EQ(out.object.count(), 0);
  s = sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back().substr(0, 3), "59:");
  for (const std::string& r : s) EXPECT_NE(r, "50");
}

TEST_F(InsertReplaceTest, KeptTimeModifiedIsOneStrictChangeAfterTheReadBack) {
  struct Case {
    const char* name;
    bool insert;
    int32_t options;
    const char* given;
    std::vector<int32_t> refused;
    const char* reasons;
    const char* change;  // the last request's code; "" for no kept change
  } cases[] = {
      {"insert", true, 8, kGivenTime, {}, "", "59"},
      // Checked in: the change goes to the version.
      {"insert checked in", true, 8 | 1, kGivenTime, {}, "", "74"},
      {"insert without a value", true, 8, "", {}, "", ""},
      {"replace", false, 32, kGivenTime, {}, "", "59"},
      {"replace with forced control", false, 32 | 1, kGivenTime, {}, "", "74"},
      {"replace refused", false, 32, kGivenTime, {74, 59}, "1:12:", "59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    AttributeList attributes = listOf({{"TType", "Group"}, {"UGroup", "new"}});
    if (*c.given) attributes.setValue("TimeModified", c.given);
    ZR_API_Object out;
    ZR_API_Error error;
    if (c.insert) {
      ZR_API_insert_In in;
      in.object = object(attributes);
      in.options = c.options;
      const ZR_API_insert_Out r = api_->insert(in);
      out = r.object;
      error = r.error;
    } else {
      ZR_API_replace_In in;
      in.object = "loose";
      in.attributes = object(attributes);
      in.options = c.options;
      // The replace's own change passes; the kept one is refused.
      if (!c.refused.empty()) {
        auto calls = std::make_shared<int>(0);
        for (int32_t code : c.refused)
          answer(code, [calls](const KvRequest&) { return ++*calls > 1 ? "12 " : "0 "; });
      }
      const ZR_API_replace_Out r = api_->replace(in);
      out = r.object;
      error = r.error;
    }
    EXPECT_EQ(zrtest::apiReasons(error), c.reasons);
    const Requests s = sent();
    ASSERT_FALSE(s.empty());
    if (!*c.change) {
      EXPECT_EQ(s.back(), "79");
      continue;
    }
    // One change of "TimeModified" alone, to the given value, after the
    // object was read back.
    EXPECT_EQ(s[s.size() - 2], "79");
    const std::string& change = s.back();
    EXPECT_EQ(change.substr(0, change.find(':')), c.change);
    EXPECT_NE(change.find(std::string("TimeModified=") + kGivenTime), std::string::npos) << change;
    EXPECT_NE(change.find(std::string("TimeModified=") + kServerTime), std::string::npos) << change;
    EXPECT_EQ(change.find("UGroup"), std::string::npos) << change;
    // The object returned is the one read before: the server's time.
    EXPECT_EQ(value(out, "TimeModified"), *c.reasons ? "" : kServerTime);
  }
}

}  // namespace
