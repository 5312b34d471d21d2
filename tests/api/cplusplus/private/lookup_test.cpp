// Object identification, retrieval, attribute changes and the title check
// against a session-server peer of the test's own: the requests each
// protocol costs (counted by the peer), the bytes they carry, and what the
// answers become.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/maketitle.h"
#include "api/cplusplus/private/objectid.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/kvstubkit.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvRequest;

// "source:code:type:quote" per reason, joined by "; ".
std::string describe(const ErrorPrivate& e) {
  std::string out;
  for (int32_t i = 0; i < e.reasons().count(); ++i) {
    const Reason& r = e.reasons()[i];
    if (i) out += "; ";
    out += std::to_string(r.source) + ":" + std::to_string(r.code) + ":" + std::to_string(r.type) +
           ":" + r.quote.chars();
  }
  return out;
}

// Text-encoded reply fields: an id list, and the records of requests 11,
// 49 and 80 (error, ids, one length per id, the bytes).
std::string idList(const std::vector<uint32_t>& ids) {
  std::string out = std::to_string(ids.size()) + " ";
  for (uint32_t id : ids) out += std::to_string(id) + " ";
  return out;
}
std::string recordList(const std::vector<std::pair<uint32_t, std::string>>& records) {
  std::string ids = std::to_string(records.size()) + " ", lengths, bytes;
  for (const auto& r : records) {
    ids += std::to_string(r.first) + " ";
    lengths += std::to_string(r.second.size()) + " ";
    bytes += r.second;
  }
  return "0 " + ids + lengths + bytes;
}

RStringSet selectorOf(std::initializer_list<const char*> names) {
  RStringSet s;
  for (const char* n : names) s.insert(n);
  return s;
}

class LookupTest : public zrtest::KvStubTestBase {
 protected:
  // A peer of protocol version, the stub identified with the identity text.
  void startAs(uint32_t version, const std::string& identity = "alice") {
    if (stub) stub->unref();
    stub = nullptr;
    start(version);
    answer(24, [identity](const KvRequest&) { return KvPeer::str("0x0000002a " + identity); });
    ASSERT_TRUE(stub->Identify("alice", KvStub::kNoPassword, false));
    ASSERT_EQ(stub->identity(), identity.c_str());
  }
  // The requests after the identification, as "code:body".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const KvRequest& r : peer->requests())
      if (r.code != 24) out.push_back(std::to_string(r.code) + ":" + r.body);
    return out;
  }
  static std::string s(const char* text) { return std::string(text) + std::string(1, '\0'); }
};

// ---- identification -----------------------------------------------------

TEST(ParseGoid, TheStrictForm) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t first, second;
  } cases[] = {
      {"0x0a000005 0x0000002a", true, 0x0a000005, 0x2a},
      {"0x0a000005_0x0000002a", true, 0x0a000005, 0x2a},
      {"0xDEADbeef 0xFFFFFFFF", true, 0xdeadbeef, 0xffffffff},
      {"0x0a000005 0x0000002a and more", true, 0x0a000005, 0x2a},
      {"0x0a000005 0x0000002", false, 0, 0},    // seven digits in the second word
      {"0x0a00005 0x0000002a", false, 0, 0},    // seven in the first
      {"0x0000002a", false, 0, 0},              // the local id form
      {"0x0a000005  0x0000002a", false, 0, 0},  // two blanks
      {"0x0a000005-0x0000002a", false, 0, 0},
      {"0X0a000005 0x0000002a", false, 0, 0},
      {"0x0a000005 0X0000002a", false, 0, 0},
      {"0x0a00000g 0x0000002a", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t first = 7, second = 9;
    EXPECT_EQ(parse_goid(c.text, first, second), c.ok);
    EXPECT_EQ(first, c.ok ? c.first : 7u);
    EXPECT_EQ(second, c.ok ? c.second : 9u);
  }
}

TEST(UserIdentityTest, NameAndSystemFlag) {
  struct Case {
    const char* identity;
    const char* name;
    bool system;
  } cases[] = {{"alice(system)", "alice", true},
               {"alice", "alice", false},
               {"(system)", "", true},
               {"bob(x)(y)", "bob", true},
               {"", "", false}};
  for (const Case& c : cases) {
    const UserIdentity u{RString(c.identity)};
    EXPECT_EQ(u.name, c.name) << c.identity;
    EXPECT_EQ(u.isSystem, c.system) << c.identity;
  }
}

TEST_F(LookupTest, IdentifierFormsAndTheirRequests) {
  startAs(740);
  answer(9, [](const KvRequest& q) {
    // Several objects answer the root query; none is called "nobody".
    if (q.body == s("Name=nobody")) return "0 " + idList({});
    return "0 " + idList({17, 5, 9});
  });
  answer(43, [](const KvRequest&) { return std::string("0 33 "); });
  struct Case {
    const char* name;
    std::vector<std::string> requests;
    uint32_t id;          // 0: the out id stays 0
    const char* reasons;  // describe() of the error
  } cases[] = {
      {"", {"9:" + s("Name=rootcollection")}, 5, ""},
      {"mixed", {"9:" + s("Name=mixed")}, 5, ""},
      {"0X0a000005", {"9:" + s("Name=0X0a000005")}, 5, ""},
      {"0x0a000005 0x0000002a", {"43:167772165 42 "}, 33, ""},
      {"0x0a000005_0x0000002A!", {"43:167772165 42 "}, 33, ""},
      {"0x0a000005 0x0000002", {}, 0, "50001:3:0:0x0a000005 0x0000002"},
      {"0x0000002a", {}, 0, "50001:3:0:0x0000002a"},
      {"nobody", {"9:" + s("Name=nobody")}, 0, "50001:2:0:nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sent().size();
    ObjectID id;
    const ErrorPrivate e = get_objectid(*stub, c.name, id, "");
    EXPECT_EQ(describe(e), c.reasons);
    EXPECT_EQ(id.value(), c.id);
    std::vector<std::string> now = sent();
    EXPECT_EQ(std::vector<std::string>(now.begin() + long(before), now.end()), c.requests);
  }
}

// A name never changes the key query that looks it up: "a||Name=b" would
// find "a" or "b", "big red" the object named "big", "do*" every name that
// starts so. Such names give reason 2 and send nothing; others, even with
// the session's other query characters, go out unchanged.
TEST_F(LookupTest, NamesThatWouldChangeTheQueryAreNotSent) {
  startAs(740);
  answer(9, [](const KvRequest&) { return "0 " + idList({12}); });
  const char* refused[] = {"big red", "a||Name=b", "a&&Name=b", "a&!Name=b",
                           "do*",     "do^",       "a\nb",      "a\rb"};
  for (const char* name : refused) {
    ObjectID id;
    EXPECT_EQ(describe(get_objectid(*stub, name, id, "")), std::string("50001:2:0:") + name);
    EXPECT_EQ(id.value(), 0u) << name;
  }
  EXPECT_TRUE(sent().empty());
  const char* looked[] = {"a|b", "a&b", "*do", "^do", "x=y", "a+", "tab\there"};
  for (const char* name : looked) {
    ObjectID id;
    EXPECT_EQ(describe(get_objectid(*stub, name, id, "")), "") << name;
    EXPECT_EQ(id.value(), 12u) << name;
    EXPECT_EQ(sent().back(), "9:" + s((std::string("Name=") + name).c_str())) << name;
  }
}

TEST_F(LookupTest, VersionSelections) {
  startAs(740);
  answer(9, [](const KvRequest&) { return "0 " + idList({5}); });
  for (int32_t code : {53, 54, 55, 57})
    answer(code, [code](const KvRequest&) { return "0 " + std::to_string(100 + code) + " "; });
  struct Case {
    const char* version;
    std::string request;
    uint32_t id;
  } cases[] = {{"ZR_VERSION_EXPERIMENTAL", "55:5 ", 155}, {"ZR_VERSION_COMMITTED", "54:5 ", 154},
               {"ZR_VERSION_ACTUAL", "57:5 ", 157},       {"2.10", "53:5 2 10 ", 153},
               {"0x10.010", "53:5 16 8 ", 153},           {"zr_version_actual", "53:5 0 0 ", 153}};
  for (const Case& c : cases) {
    ObjectID id;
    EXPECT_EQ(describe(get_objectid(*stub, "doc", id, c.version)), "") << c.version;
    EXPECT_EQ(id.value(), c.id) << c.version;
    EXPECT_EQ(sent().back(), c.request) << c.version;
  }
  // A failed version request: the stub's code, and the object's own id out.
  answer(55, [](const KvRequest&) { return std::string("44 "); });
  ObjectID id;
  EXPECT_EQ(describe(get_objectid(*stub, "doc", id, "ZR_VERSION_EXPERIMENTAL")), "1:44:0:");
  EXPECT_EQ(id.value(), 5u);
}

TEST_F(LookupTest, FailedRequestsBecomeOneInterfaceError) {
  startAs(740);
  answer(9, [](const KvRequest&) { return "23 " + idList({}); });
  answer(43, [](const KvRequest&) { return std::string("38 "); });
  ObjectID id;
  EXPECT_EQ(describe(get_objectid(*stub, "", id, "")), "1:23:0:");
  EXPECT_EQ(describe(get_objectid(*stub, "doc", id, "")), "1:23:0:");
  EXPECT_EQ(describe(get_objectid(*stub, "0x00000001 0x00000002", id, "")), "1:38:0:");
  EXPECT_EQ(id.value(), 0u);
  // get_object passes the error on and leaves the record alone.
  RString record("untouched");
  EXPECT_EQ(describe(get_object(*stub, "doc", RStringSet(), record, "")), "1:23:0:");
  EXPECT_EQ(record, "untouched");
}

// ---- retrieval ---------------------------------------------------------

const char kDocument[] =
    "Title=en:Doc\nObjectID=0x00000005\nTType=ignored\nDocumentType=text\nParent=0x00000001\n";
const char kCollection[] = "ObjectID=0x00000006\nDocumentType=collection\nName=c\n";

TEST_F(LookupTest, OneObjectByProtocol) {
  struct Case {
    uint32_t version;
    std::vector<const char*> selector;
    std::vector<int32_t> codes;
    std::string record;
  } cases[] = {
      // Below 736 the access and lock attributes cost a statistics request;
      // the entries the selector does not name are dropped.
      {735,
       {},
       {7},
       "TType=ignored\nDocumentType=text\nObjectID=0x00000005\nParent=0x00000001\n"
       "Title=en:Doc\n"},
      {735,
       {"ZR_UserLock"},
       {7, 49},
       "TType=ignored\nDocumentType=text\nObjectID=0x00000005\nParent=0x00000001\n"
       "Title=en:Doc\nZR_UserLock=bob\n"},
      // From 736 one request with flag 2; the server's attributes all stay.
      {740,
       {"ZR_UserLock"},
       {79},
       "TType=ignored\nDocumentType=text\nObjectID=0x00000005\nParent=0x00000001\n"
       "Title=en:Doc\nZR_SessionLock=s\nZR_UserLock=bob\n"},
      {740,
       {"ZR_RealParentCount", "ZR_RealChildrenCount"},
       {79, 4},
       "TType=ignored\nDocumentType=text\nObjectID=0x00000005\nParent=0x00000001\n"
       "Title=en:Doc\nZR_RealParentCount=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    startAs(c.version);
    answer(7, [](const KvRequest&) { return "0 " + KvPeer::str(kDocument); });
    answer(79, [](const KvRequest& q) {
      const bool flagged = q.body == "2 5 ";
      return "0 " + KvPeer::str(std::string(kDocument) +
                                (flagged ? "ZR_UserLock=bob\nZR_SessionLock=s\n" : ""));
    });
    answer(49, [](const KvRequest&) {
      return recordList({{5, "ZR_UserLock=bob\nZR_SessionLock=s\nOther=x\n"}});
    });
    // Parent ids 0 are not counted.
    answer(4, [](const KvRequest&) { return "0 " + idList({0, 1, 3}); });
    RString record;
    RStringSet chosen;
    for (const char* n : c.selector) chosen.insert(n);
    EXPECT_EQ(describe(get_object_by_id(*stub, ObjectID(5u), chosen, record)), "");
    EXPECT_EQ(record, c.record.c_str());
    std::vector<int32_t> codes;
    for (const KvRequest& r : peer->requests())
      if (r.code != 24) codes.push_back(r.code);
    EXPECT_EQ(codes, c.codes);
  }
  EXPECT_EQ(sent()[0], "79:0 5 ");
}

TEST_F(LookupTest, CountsOnlyWhereTheyApply) {
  startAs(740);
  answer(79, [](const KvRequest& q) {
    return "0 " + KvPeer::str(q.body == "0 6 " ? std::string(kCollection)
                                               : "ObjectID=0x00000007\nDocumentType=text\n"
                                                 "ZR_RealChildrenCount=stale\n");
  });
  answer(4, [](const KvRequest&) { return "0 " + idList({}); });
  answer(44, [](const KvRequest&) { return "0 " + idList({8, 9, 10}); });
  const RStringSet both = selectorOf({"ZR_RealParentCount", "ZR_RealChildrenCount"});
  RString record;
  EXPECT_EQ(describe(get_object_by_id(*stub, ObjectID(6u), both, record)), "");
  EXPECT_EQ(record,
            "DocumentType=collection\nName=c\nObjectID=0x00000006\nZR_RealChildrenCount=3\n"
            "ZR_RealParentCount=0\n");
  // A document gets no child count of its own making: what the server sent
  // stays, and no children request goes out.
  EXPECT_EQ(describe(get_object_by_id(*stub, ObjectID(7u), both, record)), "");
  EXPECT_EQ(record,
            "DocumentType=text\nObjectID=0x00000007\nZR_RealChildrenCount=stale\n"
            "ZR_RealParentCount=0\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"79:0 6 ", "4:6 ", "44:6 ", "79:0 7 ", "4:7 "}));
  // A failed count request fails the retrieval.
  answer(44, [](const KvRequest&) { return "1 " + idList({}); });
  EXPECT_EQ(describe(get_object_by_id(*stub, ObjectID(6u), both, record)), "1:1:0:");
}

TEST_F(LookupTest, FailedObjectRequests) {
  for (uint32_t version : {735u, 740u}) {
    startAs(version);
    answer(7, [](const KvRequest&) { return std::string("8 "); });
    answer(79, [](const KvRequest&) { return std::string("1 "); });
    RString record;
    EXPECT_EQ(describe(get_object_by_id(*stub, ObjectID(5u), RStringSet(), record)),
              version == 735 ? "1:8:0:" : "1:1:0:");
  }
  startAs(735);
  answer(7, [](const KvRequest&) { return "0 " + KvPeer::str(kDocument); });
  answer(49, [](const KvRequest&) { return std::string("1 0 "); });
  RString record;
  EXPECT_EQ(
      describe(get_object_by_id(*stub, ObjectID(5u), selectorOf({"ZR_EffectiveAccess"}), record)),
      "1:1:0:");
}

std::string keysOf(const RArray<SortedObject>& objects) {
  std::string out;
  for (int32_t i = 0; i < objects.count(); ++i) {
    out += "[";
    for (int32_t k = 0; k < objects[i].attributes().count(); ++k)
      out += (k ? " " : "") + std::string(objects[i].attributes()[k].key().chars());
    out += "]";
  }
  return out;
}

TEST_F(LookupTest, ListsByProtocol) {
  struct Case {
    uint32_t version;
    std::vector<const char*> selector;
    std::vector<std::string> requests;
    const char* objects;
  } cases[] = {
      // Below 730 request 11 with flag byte 0, the caller's flag ignored.
      {729, {}, {"11:0 3 5 6 7 Title=x" + std::string(1, '\0')}, "[Title][DocumentType Name]"},
      // From 730 request 80 with the caller's flags; statistics per object.
      {730,
       {"ZR_UserLock", "ObjectID"},
       {"80:1 3 5 6 7 Title=x" + std::string(1, '\0'), "49:1 5 ", "49:1 6 "},
       "[ObjectID Title ZR_UserLock][DocumentType Name ObjectID ZR_UserLock]"},
      // From 736 flag 2 added, no statistics requests; counts per object.
      {740,
       {"ZR_UserLock", "ZR_RealChildrenCount"},
       {"80:3 3 5 6 7 Title=x" + std::string(1, '\0'), "44:6 "},
       "[Title ZR_UserLock][DocumentType Name ZR_RealChildrenCount ZR_UserLock]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    startAs(c.version);
    // The filter drops object 7; the records carry synthetic attributes.
    const std::string doc = "ObjectID=0x00000005\nParent=0x00000001\nTitle=en:D\nZR_UserLock=u\n";
    const std::string coll = std::string(kCollection) + "ZR_UserLock=u\n";
    for (int32_t code : {11, 80})
      answer(code, [doc, coll](const KvRequest&) { return recordList({{5, doc}, {6, coll}}); });
    answer(49, [](const KvRequest&) { return recordList({{1, "ZR_UserLock=u\nZR_Other=o\n"}}); });
    answer(44, [](const KvRequest&) { return "0 " + idList({9}); });
    ObjIdArray ids;
    for (uint32_t id : {5u, 6u, 7u}) ids.insert(ObjectID(id));
    RStringSet chosen;
    for (const char* n : c.selector) chosen.insert(n);
    RArray<SortedObject> objects;
    objects.append(SortedObject(RString("Stale=1\n")));
    EXPECT_EQ(describe(get_objects(*stub, ids, "Title=x", chosen, objects, 1)), "");
    EXPECT_EQ(keysOf(objects), c.objects);
    ASSERT_EQ(ids.count(), 2);
    EXPECT_EQ(ids[1].value(), 6u);
    EXPECT_EQ(sent(), c.requests);
  }
}

TEST_F(LookupTest, EmptyAndFailedLists) {
  startAs(740);
  answer(80, [](const KvRequest&) { return std::string("0 0 "); });
  // An earlier failure stays in the stub's error: an empty id list still
  // sends nothing and succeeds.
  answer(79, [](const KvRequest&) { return std::string("8 "); });
  RString record;
  get_object_by_id(*stub, ObjectID(1u), RStringSet(), record);
  ASSERT_EQ(stub->error(), 8);
  ObjIdArray ids;
  RArray<SortedObject> objects;
  objects.append(SortedObject(RString("Stale=1\n")));
  EXPECT_EQ(describe(get_objects(*stub, ids, "", selectorOf({"ZR_UserLock"}), objects, 0)), "");
  EXPECT_EQ(objects.count(), 0);
  EXPECT_EQ(sent().size(), 1u);
  // Nothing returned: empty and no error.
  ids.insert(ObjectID(3u));
  EXPECT_EQ(describe(get_objects(*stub, ids, "", RStringSet(), objects, 0)), "");
  EXPECT_EQ(objects.count(), 0);
  EXPECT_EQ(ids.count(), 0);
  // A failure ends the list with the interface error.
  answer(80, [](const KvRequest&) { return std::string("1 0 "); });
  ids.insert(ObjectID(3u));
  EXPECT_EQ(describe(get_objects(*stub, ids, "", RStringSet(), objects, 0)), "1:1:0:");
}

TEST_F(LookupTest, TraceLinesOnlyWithTheVerboseFlag) {
  startAs(740);
  answer(9, [](const KvRequest&) { return "0 " + idList({}); });
  for (int flag : {0, 1}) {
    zrtest::VerboseScope verbose(flag);
    zrtest::StderrCapture err;
    ObjectID id;
    get_objectid(*stub, "", id, "");
    // The stub writes lines of its own between them.
    const std::string text = err.text();
    if (flag) {
      EXPECT_NE(text.find("get_objectid(): name or id: \n"), std::string::npos) << text;
      EXPECT_NE(text.find("get_objectid(): no object returned\n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// ---- attribute changes -------------------------------------------------

const char kCurrent[] =
    "ObjectID=0x00000005\nDocumentType=text\nAuthor=old\nAccount=acc\nKeyword=a\nTitle=en:T\n"
    "TimeModified=t1\n";

TEST_F(LookupTest, ChangesByUserAndMode) {
  struct Case {
    const char* identity;
    bool strict, keepTimeModified;
    const char* wanted;
    const char* command;  // "": nothing sent
  } cases[] = {
      // A system user: a missing "Author" is kept, an equal one not sent, a
      // different one exchanged.
      {"root(system)", true, false, "Account=acc\nKeyword=a\nTitle=en:T\n", ""},
      {"root(system)", true, false, "Author=old\nAccount=acc\nKeyword=a\nTitle=en:T\n", ""},
      {"root(system)", true, false, "Author=new\nAccount=acc\nKeyword=a\nTitle=en:T\n",
       "\nrem Author=old\nadd Author=new"},
      {"root(system)", false, false, "Author=new\n", "\nrem Author=old\nadd Author=new"},
      {"root(system)", true, false, "Author=old\nKeyword=a\nTitle=en:T\n", "\nrem Account=acc"},
      // An ordinary user never sends "Author" or "Account".
      {"alice", true, false, "Author=new\nAccount=x\nKeyword=b\nTitle=en:T\n",
       "\nrem Keyword=a\nadd Keyword=b"},
      {"alice", false, false, "Author=new\nAccount=x\n", ""},
      // Strict: what the wanted list lacks goes; not strict: it stays.
      {"alice", true, false, "Keyword=a\n", "\nrem Title=en:T"},
      {"alice", false, false, "Keyword=b\n", "\nadd Keyword=b"},
      // "TimeModified" only with its flag, in strict mode.
      {"alice", true, true, "Keyword=a\nTitle=en:T\nTimeModified=t2\n",
       "\nrem TimeModified=t1\nadd TimeModified=t2"},
      {"alice", true, false, "Keyword=a\nTitle=en:T\nTimeModified=t2\n", ""},
      {"alice", false, false, "TimeModified=t2\n", ""},
      // Equal lists send nothing.
      {"alice", true, false, kCurrent, ""},
      {"root(system)", true, true, kCurrent, ""},
  };
  const AttributeList current{RString(kCurrent)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity) + (c.strict ? " strict " : " ") + c.wanted);
    startAs(740, c.identity);
    answer(59, [](const KvRequest&) { return std::string("0 "); });
    const ErrorPrivate e = change_object(*stub, kCurrent, current, AttributeList(RString(c.wanted)),
                                         c.strict, false, c.keepTimeModified, false);
    EXPECT_EQ(describe(e), "");
    const std::vector<std::string> requests = sent();
    if (*c.command == 0) {
      EXPECT_TRUE(requests.empty());
    } else {
      EXPECT_EQ(requests, (std::vector<std::string>{"59:5 " + s(c.command)}));
    }
  }
}

TEST_F(LookupTest, ChangeRequestByProtocolAndFailures) {
  const AttributeList current{RString(kCurrent)};
  const AttributeList wanted{RString("Keyword=b\nTitle=en:T\n")};
  struct Case {
    uint32_t version;
    bool changeVersion;
    int32_t code;         // 0: nothing sent
    const char* reasons;  // describe() of the error
  } cases[] = {{720, false, 27, ""}, {720, true, 27, ""}, {740, false, 59, ""},
               {740, true, 74, ""},  {728, true, 74, ""}, {727, true, 0, "1:37:0:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.changeVersion ? " version" : ""));
    startAs(c.version);
    for (int32_t code : {27, 59, 74})
      answer(code, [](const KvRequest&) { return std::string("0 "); });
    for (bool strict : {true, false}) {
      EXPECT_EQ(describe(change_object(*stub, kCurrent, current, wanted, strict, false, false,
                                       c.changeVersion)),
                c.reasons);
    }
    std::vector<int32_t> codes;
    for (const KvRequest& r : peer->requests())
      if (r.code != 24) codes.push_back(r.code);
    const std::vector<int32_t> expected(c.code ? 2 : 0, c.code);
    EXPECT_EQ(codes, expected);
  }
  startAs(740);
  answer(59, [](const KvRequest&) { return std::string("1 "); });
  EXPECT_EQ(describe(change_object(*stub, kCurrent, current, wanted, true, false, false, false)),
            "1:1:0:");
}

// A value given as a set keeps its line breaks; it never reaches the session
// as a command line of its own, in either mode.
TEST_F(LookupTest, ValueWithALineBreakIsRefused) {
  const AttributeList current{RString(kCurrent)};
  RStringSet values;
  values.insert("x\nadd Author=y");
  AttributeList wanted{RString("Title=en:T\n")};
  wanted.addEntry(AttributeEntry("Keyword", values));
  startAs(740);
  answer(59, [](const KvRequest&) { return std::string("0 "); });
  for (bool strict : {true, false}) {
    EXPECT_EQ(
        describe(change_object(*stub, kCurrent, current, wanted, strict, false, false, false)),
        "1:38:0:");
  }
  EXPECT_TRUE(sent().empty());
}

// ---- title check -------------------------------------------------------

TEST(MakeTitle, WarningsOnly) {
  struct Case {
    const char* templ;
    const char* reasons;
  } cases[] = {
      {"Title=en:Doc\n", ""},
      {"Title=en:a:b\nTitle=de:c\n", ""},
      {"Name=x\n", "50001:39:1:"},
      // Values in their order: no colon, a colon first, three letters.
      {"Title=Doc\nTitle=eng:Doc\nTitle=en:ok\nTitle=:Doc\n",
       "50001:40:1::Doc; 50001:40:1:Doc; 50001:40:1:eng:Doc"},
  };
  for (const Case& c : cases) {
    const ErrorPrivate e = make_title(AttributeList(RString(c.templ)));
    EXPECT_EQ(describe(e), c.reasons) << c.templ;
    EXPECT_FALSE(e.error()) << c.templ;
  }
}

// The change traces: the lists on standard error with the verbose flag and
// in the "DEB_API" log; the "Author" exchange on standard error only; the
// strict mode's lines in the log only.
TEST_F(LookupTest, ChangeTraces) {
  const AttributeList current{RString("ObjectID=0x00000005\nAuthor=old\n")};
  const AttributeList wanted{RString("Author=new\n")};
  const std::string lists =
      "change_object(): orig\nAuthor=old\nObjectID=0x00000005\n\nnew:\nAuthor=new\n\n";
  const std::string exchange = "change_object(): exchanging Author=old with Author=new\n";
  const std::string strict = "change_object(): strict_replace==true\n";
  const std::string changes =
      "change_object(): add: Author=new\n\nchange_object(): rem: Author=old\n\n";
  struct Case {
    int flag;
    const char* topics;
    std::vector<std::string> present, absent;
  } cases[] = {
      {1, "", {lists, exchange}, {strict}},
      {0, "DEB_API", {lists, strict, changes}, {exchange}},
      {0, "", {}, {lists, exchange, strict}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + c.topics);
    startAs(740, "root(system)");
    answer(59, [](const KvRequest&) { return std::string("0 "); });
    zrtest::VerboseScope verbose(c.flag);
    Verbose::instance()->setTopics(c.topics);
    zrtest::StderrCapture err;
    EXPECT_EQ(describe(change_object(*stub, "ObjectID=0x00000005\nAuthor=old\n", current, wanted,
                                     true, false, false, false)),
              "");
    Verbose::instance()->setTopics("");
    const std::string text = err.text();
    for (const std::string& line : c.present) EXPECT_NE(text.find(line), std::string::npos) << text;
    for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << text;
  }
}

}  // namespace
