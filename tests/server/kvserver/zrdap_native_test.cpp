// The session's native user and group operations and the version-1
// directory actions over them, against the scripted fake database (every
// query, change command and new record checked byte for byte; a script
// without requests proves that nothing was sent).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/cplusplus/zrdap/zrdap.h"
#include "kit/strings.h"
#include "kit/zrdap.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/szrdap_v1_dap2native.h"

namespace zrdapnativetest {
namespace {

using namespace fakedb;
using kvsopstest::objByQuery;
using kvsopstest::OpsSession;
using zrtest::str;

// Script pieces at version 740.
std::string getObject(uint32_t id, const std::string& record) {
  return expect(3, 740, {u(id)}) + reply(3, 740, {i(0), s(record)});
}
std::string changeObject(uint32_t id, const std::string& text, int32_t error = 0) {
  return expect(50, 740, {u(id), s(text)}) + reply(50, 740, {i(error)});
}
std::string insertObject(const std::string& record, int32_t error = 0) {
  return expect(29, 740, {s(record), s("")}) +
         (error ? reply(29, 740, {i(error)}) : reply(29, 740, {i(0), i(77)}));
}
std::string deleteObject(uint32_t id, int32_t error = 0) {
  return expect(34, 740, {u(id)}) +
         (error ? reply(34, 740, {i(error)}) : reply(34, 740, {i(0), i(0)}));
}
const std::string kLost = "close\n";

RStringSet setOf(const std::vector<std::string>& v) {
  RStringSet set;
  for (const std::string& e : v) set.insert(RString(e.c_str()));
  return set;
}
std::vector<std::string> vec(const RStringSet& set) {
  std::vector<std::string> v;
  for (int32_t k = 0; k < set.count(); ++k) v.push_back(str(set[k]));
  return v;
}

struct Row {
  const char* what;
  std::string script;
  std::function<void(KVSReader&)> check;
};

void runRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpsSession session(row.script);
    ASSERT_SESSION(session);
    row.check(session.r());
    EXPECT_EQ(session.close(), "ok");
  }
}

TEST(ZrdapNativeTest, ReadingOperations) {
  const std::string ann = "UName=ann\nGroup=staff\nGroup=web\nPasswd=x\n";
  const std::string bob = "UName=bob\nGroup=staff\n";
  runRows({
      {"getUsers: whole records with an empty selector, in byte order",
       objByQuery("UName=*", {9, 7}) + getObject(7, bob) + getObject(9, ann),
       [&](KVSReader& r) {
         RStringSet out = setOf({"stale"});
         EXPECT_EQ(r.ZRDAP_getUsers(RStringSet(), out), 0);
         EXPECT_EQ(vec(out), (std::vector<std::string>{ann, bob}));
       }},
      {"getUsers: repeated lines pass the selector, equal texts appear once",
       objByQuery("UName=*", {7, 9}) + getObject(7, "UName=a\nGroup=staff\nGroup=web\n") +
           getObject(9, "UName=b\nGroup=staff\nGroup=web\n"),
       [](KVSReader& r) {
         RStringSet out;
         EXPECT_EQ(r.ZRDAP_getUsers(setOf({"Group"}), out), 0);
         EXPECT_EQ(vec(out), (std::vector<std::string>{"Group=staff\nGroup=web\n"}));
       }},
      {"getGroups: a record that cannot be fetched stops the list with 5",
       objByQuery("UGroup=*", {3, 4}) + getObject(3, "UGroup=staff\n") + kLost,
       [](KVSReader& r) {
         RStringSet out;
         EXPECT_EQ(r.ZRDAP_getGroups(setOf({"UGroup"}), out), 5);
       }},
      {"navigate: the first UGroup or UName line of each member; the name is not read",
       objByQuery("Group=*", {3, 4, 5}) + getObject(3, "UGroup=staff\nGroup=all\n") +
           getObject(4, "Group=staff\nUName=bob\nUGroup=odd\n") + getObject(5, "Group=x\n"),
       [](KVSReader& r) {
         RStringSet groups, users;
         EXPECT_EQ(r.ZRDAP_navigate("whatever", groups, users), 0);
         EXPECT_EQ(vec(groups), (std::vector<std::string>{"staff"}));
         EXPECT_EQ(vec(users), (std::vector<std::string>{"bob"}));
       }},
      {"getUser: the first id of the key query, filtered; another case finds it too",
       objByQuery("UName=JOHN", {12, 8}) + getObject(8, "UName=john\nGroup=a\nTitle=t\n"),
       [](KVSReader& r) {
         RString out;
         EXPECT_EQ(r.ZRDAP_getUser("JOHN", setOf({"UName", "Title"}), out), 0);
         EXPECT_EQ(str(out), "UName=john\nTitle=t\n");
       }},
      {"getGroup: nothing found is 5 and leaves the output", objByQuery("UGroup=none", {}),
       [](KVSReader& r) {
         RString out("kept");
         EXPECT_EQ(r.ZRDAP_getGroup("none", RStringSet(), out), 5);
         EXPECT_EQ(str(out), "kept");
       }},
      {"userInGroups: names joined by single blanks; success 1, failure 2",
       expect(53, 740, {c("ann"), c("a b")}) + reply(53, 740, {i(0)}) +
           expect(53, 740, {c("ann"), c("")}) + reply(53, 740, {i(1)}),
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_userInGroups("ann", setOf({"b", "a"})), 1);
         EXPECT_EQ(r.ZRDAP_userInGroups("ann", RStringSet()), 2);
       }},
      {"getGroupsOfUser: the mode goes on, the Group values come back",
       expect(84, 740, {c("ann"), u(1)}) + reply(84, 740, {i(0), s("Group=web\nGroup=a\n")}) +
           kLost,
       [](KVSReader& r) {
         RStringSet out = setOf({"stale"});
         EXPECT_EQ(r.ZRDAP_getGroupsOfUser("ann", 1, out), 0);
         EXPECT_EQ(vec(out), (std::vector<std::string>{"a", "web"}));
         EXPECT_EQ(r.ZRDAP_getGroupsOfUser("ann", 0, out), 5);
         EXPECT_EQ(out.count(), 0);
       }},
      {"bind and search are not offered", "",
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_bind("a", "b"), 3);
         EXPECT_EQ(r.ZRDAP_search("a", RStringSet()), 3);
       }},
  });
}

TEST(ZrdapNativeTest, ChangingOperations) {
  runRows({
      {"addUser: type first, the given lines, then UName and Group when missing",
       insertObject("TType=User\nTitle=en:Ann\nUName=ann\nGroup=staff\n") +
           insertObject("TType=User\nUName=x\nGroup=staff\n") +
           insertObject("TType=User\nUName=x\nGroup=other\nGroup=staff\n"),
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_addUser("ann", "staff", "Title=en:Ann\n"), 0);
         EXPECT_EQ(r.ZRDAP_addUser("ann", "staff", "UName=x\nGroup=staff\n"), 0);
         EXPECT_EQ(r.ZRDAP_addUser("ann", "staff", "UName=x\nGroup=other\n"), 0);
       }},
      {"addGroup: empty names are still appended", insertObject("TType=Group\nUGroup=\nGroup=\n"),
       [](KVSReader& r) { EXPECT_EQ(r.ZRDAP_addGroup("", "", ""), 0); }},
      {"addUser: access denied is 4, a lost connection 5",
       insertObject("TType=User\nUName=a\nGroup=g\n", 1) + kLost,
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_addUser("a", "g", ""), 4);
         EXPECT_EQ(r.ZRDAP_addUser("a", "g", ""), 5);
       }},
      {"membership commands: add/rem Group= without a line feed, on the first id",
       objByQuery("UName=ann", {5, 6}) + changeObject(5, "add Group=staff") +
           objByQuery("UGroup=staff", {8}) + changeObject(8, "add Group=all") +
           objByQuery("UName=ann", {5}) + changeObject(5, "rem Group=staff") +
           objByQuery("UGroup=staff", {8}) + changeObject(8, "rem Group=all", 1),
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_addUserToGroup("ann", "staff"), 0);
         EXPECT_EQ(r.ZRDAP_addGroupToGroup("staff", "all"), 0);
         EXPECT_EQ(r.ZRDAP_removeUserFromGroup("ann", "staff"), 0);
         EXPECT_EQ(r.ZRDAP_removeGroupFromGroup("staff", "all"), 4);
       }},
      {"addUserToGroup of an unknown user: 5 and no change sent", objByQuery("UName=nobody", {}),
       [](KVSReader& r) { EXPECT_EQ(r.ZRDAP_addUserToGroup("nobody", "staff"), 5); }},
      {"changeUser joins the lines by line feeds; changeGroup of nothing is 5",
       objByQuery("UName=ann", {5}) + changeObject(5, "add Title=en:A\nrem Title=en:B") +
           objByQuery("UGroup=none", {}),
       [](KVSReader& r) {
         RStringArray lines;
         lines.append("add Title=en:A");
         lines.append("rem Title=en:B");
         EXPECT_EQ(r.ZRDAP_changeUser("ann", lines), 0);
         EXPECT_EQ(r.ZRDAP_changeGroup("none", lines), 5);
       }},
      {"deleteUser and deleteGroup: the first id; refused is 4, lost is 5",
       objByQuery("UName=ann", {5}) + deleteObject(5) + objByQuery("UGroup=staff", {8}) +
           deleteObject(8, 1) + objByQuery("UGroup=web", {9}) + kLost,
       [](KVSReader& r) {
         EXPECT_EQ(r.ZRDAP_deleteUser("ann"), 0);
         EXPECT_EQ(r.ZRDAP_deleteGroup("staff"), 4);
         EXPECT_EQ(r.ZRDAP_deleteGroup("web"), 5);
       }},
  });
}

// A name that would change a key query or a change command is refused
// before anything is sent: the database keys a query by its first word,
// reads a final '*' as a prefix match and '^' and '{...}' as paging marks,
// and a line feed would add change lines of the client's choosing.
TEST(ZrdapNativeTest, NamesNeverChangeAQueryOrACommand) {
  const std::vector<std::string> bad = {
      "*", "a*", "x^", "john smith", "staff\nrem Group=admin", "a{1}", "tab\there", "cr\r"};
  const std::vector<std::pair<const char*, std::function<int32_t(KVSReader&, const RString&)>>>
      ops = {
          {"getUser",
           [](KVSReader& r, const RString& n) {
             RString out;
             return r.ZRDAP_getUser(n, RStringSet(), out);
           }},
          {"getGroup",
           [](KVSReader& r, const RString& n) {
             RString out;
             return r.ZRDAP_getGroup(n, RStringSet(), out);
           }},
          {"changeUser",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_changeUser(n, RStringArray()); }},
          {"changeGroup",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_changeGroup(n, RStringArray()); }},
          {"deleteUser", [](KVSReader& r, const RString& n) { return r.ZRDAP_deleteUser(n); }},
          {"deleteGroup", [](KVSReader& r, const RString& n) { return r.ZRDAP_deleteGroup(n); }},
          {"addUserToGroup (user)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addUserToGroup(n, "staff"); }},
          {"addUserToGroup (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addUserToGroup("ann", n); }},
          {"addGroupToGroup (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addGroupToGroup(n, "all"); }},
          {"addGroupToGroup (parent)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addGroupToGroup("staff", n); }},
          {"removeUserFromGroup (user)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_removeUserFromGroup(n, "g"); }},
          {"removeUserFromGroup (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_removeUserFromGroup("ann", n); }},
          {"removeGroupFromGroup (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_removeGroupFromGroup(n, "g"); }},
          {"removeGroupFromGroup (parent)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_removeGroupFromGroup("g", n); }},
          {"addUser (user)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addUser(n, "staff", ""); }},
          {"addUser (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addUser("ann", n, ""); }},
          {"addGroup (group)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addGroup(n, "all", ""); }},
          {"addGroup (parent)",
           [](KVSReader& r, const RString& n) { return r.ZRDAP_addGroup("staff", n, ""); }},
      };
  // One session for all: its script holds no request at all.
  OpsSession session("");
  ASSERT_SESSION(session);
  for (const auto& op : ops)
    for (const std::string& name : bad) {
      SCOPED_TRACE(std::string(op.first) + " of \"" + name + "\"");
      EXPECT_EQ(op.second(session.r(), RString(name.data(), static_cast<int32_t>(name.size()))), 5);
    }
  EXPECT_EQ(session.close(), "ok");
}

// ---- the version-1 actions through the engine

std::string head(size_t length, int reasons) {
  std::string h =
      "HTTP/1.0 200 Ok\r\nContent-length: " + std::to_string(length) + "\r\nZRDAP-Version: 1\r\n";
  if (reasons) h += "ZRDAP_ReasonCount: " + std::to_string(reasons) + "\r\n";
  return h + "\r\n";
}
std::string nativeError(int code) {
  return "ZR_DAP_TYPE=Error\nCount=1\n\nZR_DAP_TYPE=Reason\nZR_Reason_source=10006\n"
         "ZR_Reason_code=" +
         std::to_string(code) + "\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n";
}
std::string replyOf(const std::string& body, int reasons = 0) {
  return head(body.size(), reasons) + body;
}
std::string request(const std::string& action, const std::string& body, int version = 1) {
  return "POST " + action + " HTTP/1.0\r\nZRDAP-Version: " + std::to_string(version) +
         "\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kS = "ZR_DAP_TYPE=String\n";
const std::string kA = "ZR_DAP_TYPE=StringArray\n";
const std::string kO = "ZR_DAP_TYPE=Object\n\n";
const std::string kEmptyA = "ZR_DAP_TYPE=StringArray\n\n";
const std::string kEmptyS = "ZR_DAP_TYPE=String\n\n";
const std::string kEmptyL = "ZR_DAP_TYPE=ObjectArray\nCount=0\n\n";

std::string through(KVSReader& reader, const std::string& text) {
  SZRDAProtocolUserPtr user(new SZRDAProtocolUser_DAP2Native(&reader));
  return zrtest::runRequest(user, new ContentImpl_RString(RString(text.data(), text.size())));
}

struct ActionRow {
  const char* what;
  std::string script;
  std::string request;
  std::string reply;
};

TEST(ZrdapNativeActionsTest, ActionsOverTheSession) {
  const std::vector<ActionRow> rows = {
      {"getUsers: objects keep synthetic attributes, ascending byte order, once each",
       objByQuery("UName=*", {4, 5, 6}) + getObject(4, "UName=zed\nObjectID=0x4\n") +
           getObject(5, "UName=amy\nObjectID=0x5\n") + getObject(6, "UName=amy\nObjectID=0x5\n"),
       request("ZR_DAP_GETUSERS", kEmptyA + kO),
       replyOf("ZR_DAP_TYPE=ObjectArray\nCount=2\n\n"
               "ZR_DAP_TYPE=Object\nObjectID=0x5\nUName=amy\n\n"
               "ZR_DAP_TYPE=Object\nObjectID=0x4\nUName=zed\n\n" +
               kO)},
      {"getGroups failing part way: code 5 and an empty list",
       objByQuery("UGroup=*", {3, 4}) + getObject(3, "UGroup=a\n") + kLost,
       request("ZR_DAP_GETGROUPS", kA + "UGroup\n\n" + kO),
       replyOf(nativeError(5) + kEmptyL + kO, 1)},
      {"navigate: the request's name on success",
       objByQuery("Group=*", {3}) + getObject(3, "UName=bob\nGroup=g\n"),
       request("ZR_DAP_NAVIGATE", kS + "top\n\n" + kO),
       replyOf(kS + "top\n\n" + kA + "bob\n\n" + kEmptyA + kO)},
      {"navigate failing: no name", objByQuery("Group=*", {3}) + kLost,
       request("ZR_DAP_NAVIGATE", kS + "top\n\n" + kO),
       replyOf(nativeError(5) + kEmptyS + kEmptyA + kEmptyA + kO, 1)},
      {"getUser of nobody: 5 and an empty user", objByQuery("UName=nobody", {}),
       request("ZR_DAP_GETUSER", kS + "nobody\n\n" + kEmptyA + kO),
       replyOf(nativeError(5) + kO + kO, 1)},
      {"userInGroups: always one reason, 1 when in a group",
       expect(53, 740, {c("ann"), c("a b")}) + reply(53, 740, {i(0)}),
       request("ZR_DAP_USERINGROUPS", kS + "ann\n\n" + kA + "b\na\n\n" + kO),
       replyOf(nativeError(1) + kO, 1)},
      {"getGroupsOfUser: the Group values",
       expect(84, 740, {c("ann"), u(1)}) + reply(84, 740, {i(0), s("Group=web\nGroup=a\n")}),
       request("ZR_DAP_GETGROUPSOFUSER", kS + "ann\n\nZR_DAP_TYPE=Integer\n1\n\n" + kO),
       replyOf(kA + "a\nweb\n\n" + kO)},
      {"addUser: the record's attributes, then the operation's lines",
       insertObject("TType=User\nTitle=en:A\nUName=ann\nGroup=staff\n"),
       request("ZR_DAP_ADDUSER",
               kS + "ann\n\n" + kS + "staff\n\nZR_DAP_TYPE=Object\nTitle=en:A\n\n" + kO),
       replyOf(kO)},
      {"deleteGroup refused: 4", objByQuery("UGroup=staff", {8}) + deleteObject(8, 1),
       request("ZR_DAP_DELETEGROUP", kS + "staff\n\n" + kO), replyOf(nativeError(4) + kO, 1)},
      {"bind: 3 whatever its arguments", "",
       request("ZR_DAP_BIND", kS + "a\n\n" + kS + "b\n\n" + kO), replyOf(nativeError(3) + kO, 1)},
      {"search: 3 and two empty lists", "", request("ZR_DAP_SEARCH", kS + "a\n\n" + kEmptyA + kO),
       replyOf(nativeError(3) + kEmptyL + kEmptyL + kO, 1)},
      {"identify: not offered over the session, nothing sent", "",
       request("ZR_DAP_IDENTIFY", kS + "system\n\n" + kS + "wrong\n\n"),
       replyOf(nativeError(3) + kEmptyS + kEmptyA, 1)},
      {"version 0 is served by version 1", objByQuery("UName=ann", {5}) + deleteObject(5),
       request("ZR_DAP_DELETEUSER", kS + "ann\n\n" + kO, 0), replyOf(kO)},
  };
  for (const ActionRow& row : rows) {
    SCOPED_TRACE(row.what);
    OpsSession session(row.script);
    ASSERT_SESSION(session);
    EXPECT_EQ(through(session.r(), row.request), row.reply);
    EXPECT_EQ(session.close(), "ok");
  }
}

TEST(ZrdapNativeActionsTest, ProtocolObjectsAndReleases) {
  OpsSession session("");
  ASSERT_SESSION(session);
  const int32_t users = SZRDAProtocolUser_DAP2Native::alive();
  const int32_t protocols = SZRDAPv1_DAP2Native::alive();
  {
    SmartPtr<SZRDAProtocolUser_DAP2Native> user = new SZRDAProtocolUser_DAP2Native(&session.r());
    for (int32_t version : {-1, 2, 7}) EXPECT_TRUE(user->protocol(version).ptr() == nullptr);
    for (int32_t version : {0, 1}) {
      SZRDAPBasePtr p = user->protocol(version);
      ASSERT_TRUE(p.ptr() != nullptr);
      EXPECT_EQ(p->version(), 1);
      EXPECT_EQ(str(p->className()), "SZRDAPv1_DAP2Native");
    }
    // changeUser and changeGroup called directly change nothing.
    SZRDAPBasePtr p = user->protocol(1);
    EXPECT_EQ(p->changeUser(ZRDAP_changeUser_In()).error.count(), 0);
    EXPECT_EQ(p->changeGroup(ZRDAP_changeGroup_In()).error.count(), 0);
    // A whole request: the user, the driver and the protocol object go
    // when it ends.
    EXPECT_NE(through(session.r(), request("ZR_DAP_BIND", kS + "a\n\n" + kS + "b\n\n" + kO)), "");
    EXPECT_EQ(SZRDAProtocolUser_DAP2Native::alive(), users + 1);
    EXPECT_EQ(SZRDAPv1_DAP2Native::alive(), protocols + 1);
  }
  EXPECT_EQ(SZRDAProtocolUser_DAP2Native::alive(), users);
  EXPECT_EQ(SZRDAPv1_DAP2Native::alive(), protocols);
  EXPECT_EQ(session.close(), "ok");
}

}  // namespace
}  // namespace zrdapnativetest
