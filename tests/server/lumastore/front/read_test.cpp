// The reading requests of the database server through the test peer: a new
// database's installed objects, a seeded graph read by users with and
// without rights (objects one by one and in batches, children, parents,
// anchors, links, collection tests, replicas, groups, the access and lock
// lines), and a prefix query paged through its continuation texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumastorekit.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/storage/baseobject.h"

namespace lumaread {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;
using lumatest::roundTrip;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", id);
  return t;
}

std::vector<uint32_t> idList(const ObjIdArray& ids) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < ids.count(); ++i) v.push_back(ids[i].value());
  return v;
}

std::vector<uint32_t> idList(const ObjectIDVector& ids) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < ids.count(); ++i) v.push_back(ids[i].value());
  return v;
}

ObjIdArray ids(std::initializer_list<uint32_t> list) {
  ObjIdArray a;
  for (uint32_t v : list) a.insert(v);
  return a;
}

// The records of a records reply cut at their lengths.
std::vector<std::string> records(const DbReply& r) {
  std::vector<std::string> out;
  size_t at = 0;
  const std::string text = str(r.text);
  for (int32_t i = 0; i < r.lengths.count(); ++i) {
    out.push_back(text.substr(at, static_cast<size_t>(r.lengths[i])));
    at += static_cast<size_t>(r.lengths[i]);
  }
  EXPECT_EQ(at, text.size()) << "the lengths cover the text";
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

DbReply ask(DbPeer& peer, int32_t code, std::initializer_list<DbArg> args) {
  DbReply r;
  EXPECT_TRUE(roundTrip(peer, code, args, r)) << dbRequestName(code);
  return r;
}

std::string trustedLogin(DbPeer& peer, const LumastoreHome& home, const std::string& name,
                         const std::string& group = "") {
  return lumatest::identifyTrusted(peer, home, name, group);
}

// A new database answers its installed objects and its special
// collections; the root collection's parent 0 is listed.
TEST(LumastoreReadTest, NewDatabaseServesTheInstalledObjects) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  for (bool binary : {true, false}) {
    DbPeer peer;
    ASSERT_TRUE(peer.connect(server.port(), binary));
    ASSERT_EQ(trustedLogin(peer, home, "boss", "system"), "0x00000000 boss(system)");
    const std::vector<std::pair<uint32_t, std::string>> installed = {
        {1, "Group=system"}, {2, "Name=rootcollection"}, {3, "UGroup=system"}};
    for (const auto& object : installed) {
      const DbReply r = ask(peer, DbCode::GETOBJECT, {DbArg::u(object.first)});
      EXPECT_EQ(r.error, 0) << object.first;
      EXPECT_TRUE(hasLine(str(r.text), object.second)) << str(r.text);
    }
    const DbReply root = ask(peer, DbCode::GETOBJBYQUERY, {DbArg::s("Name=rootcollection")});
    EXPECT_EQ(root.flag, 1u);
    EXPECT_EQ(idList(root.ids), std::vector<uint32_t>{2});
    EXPECT_TRUE(root.hasText) << "the continuation text is always sent";
    for (const char* query : {"Name=dummyparent", "Name=zr_temporary_objects"})
      EXPECT_EQ(ask(peer, DbCode::GETOBJBYQUERY, {DbArg::s(query)}).ids.count(), 1) << query;
    EXPECT_EQ(idList(ask(peer, DbCode::GETPARENTCOLL, {DbArg::u(2)}).ids),
              std::vector<uint32_t>{0});
  }
  EXPECT_EQ(server.stop(), 0);
}

// The seeded graph (ids in seeding order, from 4):
//   4 group staff, 5 group editors (in staff), 6 user anne (in editors),
//   7 user kim, 8 collection "open" (under 2), 9 collection "closed"
//   (read: anne), 10 document one in 8, 11 document two in 9 (read: anne),
//   12 anchor of 10, 13 link 12 -> 11, 14 collection "sub" in 8,
//   15 document three in 14, 16 collection "replica" (Repl 7/9) under 2,
//   17 anne's user lock on 10.
class ReadWorld : public ::testing::Test {
 protected:
  static std::string collection(const std::string& more) {
    return "TType=LinkDest\nTLinkDest=Collection\n" + more;
  }
  // The link-destination lines (titles, rights) belong before the member's
  // type line in the stored form.
  static std::string document(const std::string& more) {
    return "TType=LinkDest\nTLinkDest=CollMember\n" + more +
           "TCollMember=Document\nTDocument=text\n";
  }
  void SetUp() override {
    ASSERT_TRUE(lumatest::seedObjects(
        home, {{"TType=Group\nUGroup=staff\n", ""},
               {"TType=Group\nUGroup=editors\nGroup=staff\n", ""},
               {"TType=User\nUName=anne\nGroup=editors\n", ""},
               {"TType=User\nUName=kim\n", ""},
               {collection("Name=open\n"), "Parent=0x00000002\n"},
               {collection("Name=closed\nRights=R:u anne\n"), "Parent=0x00000002\n"},
               {document("Title=en:One\n"), "Parent=0x00000008\n"},
               {document("Title=en:Two\nRights=R:u anne\n"), "Parent=0x00000009\n"},
               {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n", "Doc=0x0000000a\n"},
               {"TType=Link\n", "Src=0x0000000c\nDest=0x0000000b\n"},
               {collection("Name=sub\n"), "Parent=0x00000008\n"},
               {document("Title=en:Three\n"), "Parent=0x0000000e\n"},
               {collection("Name=replica\nRepl=0x00000007 0x00000009\n"), "Parent=0x00000002\n"},
               {"TType=UserLock\nZR_LockedObject=0x0000000a\nAuthor=anne\n", ""}}))
        << home.log();
    ASSERT_TRUE(server.start(home)) << home.log();
    ASSERT_TRUE(anne.connect(server.port(), true));
    ASSERT_TRUE(kim.connect(server.port(), false));
    ASSERT_TRUE(boss.connect(server.port(), true));
    ASSERT_TRUE(nobody.connect(server.port(), false));
    ASSERT_EQ(trustedLogin(anne, home, "anne"), "0x00000006 anne");
    ASSERT_EQ(trustedLogin(kim, home, "kim"), "0x00000007 kim");
    ASSERT_EQ(trustedLogin(boss, home, "boss", "system"), "0x00000000 boss(system)");
  }
  void TearDown() override { EXPECT_EQ(server.stop(), 0); }

  LumastoreHome home;
  LumastoreProgram server;
  DbPeer anne, kim, boss, nobody;  // nobody stays anonymous
};

// GETOBJECT and GETOBJECTS: the read check per object, unreadable and
// missing ids left out, ids, lengths and records one to one, each record
// the text GETOBJECT gives.
TEST_F(ReadWorld, ObjectsAreDeliveredOnlyWhenReadable) {
  struct Case {
    DbPeer* peer;
    uint32_t id;
    int32_t error;
  };
  const std::vector<Case> single = {
      {&kim, 10, 0}, {&kim, 11, 1},   {&anne, 11, 0}, {&nobody, 11, 1}, {&kim, 0x7777, 8},
      {&kim, 0, 8},  {&nobody, 6, 1}, {&kim, 6, 0},   {&anne, 9, 0},    {&kim, 0x80000001u, 8}};
  for (const Case& c : single) {
    const DbReply r = ask(*c.peer, DbCode::GETOBJECT, {DbArg::u(c.id)});
    EXPECT_EQ(r.error, c.error) << c.id;
    EXPECT_EQ(r.hasText, c.error == 0) << c.id;
    if (c.error == 0) {
      EXPECT_TRUE(hasLine(str(r.text), "ObjectID=" + hex(c.id))) << str(r.text);
    }
  }

  const ObjIdArray asked = ids({8, 9, 10, 11, 12, 0x7777, 0x80000001u});
  for (DbPeer* peer : {&kim, &anne}) {
    const DbReply r = ask(*peer, DbCode::GETOBJECTS, {DbArg::i(1), DbArg::a(asked)});
    const std::vector<uint32_t> want =
        peer == &kim ? std::vector<uint32_t>{8, 10, 12} : std::vector<uint32_t>{8, 9, 10, 11, 12};
    ASSERT_EQ(idList(r.ids), want);
    ASSERT_EQ(r.count, static_cast<int32_t>(want.size()));
    const std::vector<std::string> parts = records(r);
    ASSERT_EQ(parts.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_TRUE(hasLine(parts[k], "ObjectID=" + hex(want[k]))) << parts[k];
      EXPECT_EQ(parts[k], str(ask(*peer, DbCode::GETOBJECT, {DbArg::u(want[k])}).text)) << want[k];
    }
    // ZR_RETRIEVE_OBJECTS without the access bit gives the same records.
    const DbReply same = ask(*peer, DbCode::ZR_RETRIEVE_OBJECTS, {DbArg::u(1), DbArg::a(asked)});
    EXPECT_EQ(str(same.text), str(r.text));
  }
  // The anchor names its link's destination; nothing at all for anonymous
  // where nothing is readable.
  EXPECT_TRUE(hasLine(str(ask(kim, DbCode::GETOBJECT, {DbArg::u(12)}).text), "Dest=0x0000000b"));
  EXPECT_EQ(ask(nobody, DbCode::GETOBJECTS, {DbArg::i(0), DbArg::a(ids({6, 7, 11}))}).count, 0);
}

// The access and lock lines of ZR_RETRIEVE_OBJECT(S) (selection bit 1) and
// GETOBJECTSTATS.
TEST_F(ReadWorld, AccessAndLockLines) {
  // kim reads "open" but may not write it; "system" writes and may lock.
  std::string text = str(ask(kim, DbCode::ZR_RETRIEVE_OBJECT, {DbArg::u(2), DbArg::u(8)}).text);
  EXPECT_TRUE(hasLine(text, "Name=open")) << text;
  EXPECT_TRUE(hasLine(text, "ZR_EffectiveAccess=READ_ACCESS")) << text;
  EXPECT_FALSE(hasLine(text, "ZR_ExtendedAccess=LOCK_ACCESS")) << text;
  text = str(ask(boss, DbCode::ZR_RETRIEVE_OBJECT, {DbArg::u(2), DbArg::u(8)}).text);
  EXPECT_TRUE(hasLine(text, "ZR_EffectiveAccess=WRITE_ACCESS")) << text;
  EXPECT_TRUE(hasLine(text, "ZR_ExtendedAccess=LOCK_ACCESS")) << text;
  // Other bits add nothing.
  text = str(ask(kim, DbCode::ZR_RETRIEVE_OBJECT, {DbArg::u(1 | 4 | 8), DbArg::u(8)}).text);
  EXPECT_EQ(text.find("ZR_EffectiveAccess="), std::string::npos) << text;
  // Anne's user lock on 10: her name for everyone; "system" may not lock it.
  text = str(ask(boss, DbCode::ZR_RETRIEVE_OBJECT, {DbArg::u(2), DbArg::u(10)}).text);
  EXPECT_TRUE(hasLine(text, "ZR_UserLock=anne")) << text;
  EXPECT_FALSE(hasLine(text, "ZR_ExtendedAccess=LOCK_ACCESS")) << text;
  // A reader's lock shows as its session lock (GETANDLOCK by boss).
  const DbReply locked = ask(boss, DbCode::GETANDLOCK, {DbArg::u(14)});
  ASSERT_EQ(locked.error, 0);
  const DbReply r =
      ask(kim, DbCode::ZR_RETRIEVE_OBJECTS, {DbArg::u(2), DbArg::a(ids({8, 11, 14}))});
  ASSERT_EQ(idList(r.ids), (std::vector<uint32_t>{8, 14}));
  const std::vector<std::string> parts = records(r);
  EXPECT_TRUE(hasLine(parts[0], "Name=open") && hasLine(parts[0], "ZR_EffectiveAccess=READ_ACCESS"))
      << parts[0];
  EXPECT_EQ(parts[0].find("ZR_SessionLock="), std::string::npos) << parts[0];
  EXPECT_NE(parts[1].find("\nZR_SessionLock="), std::string::npos) << parts[1];

  // GETOBJECTSTATS: every existing object, readable or not, with the
  // lines only; missing ids left out.
  const DbReply stats = ask(kim, DbCode::GETOBJECTSTATS, {DbArg::a(ids({8, 10, 11, 0x7777}))});
  ASSERT_EQ(idList(stats.ids), (std::vector<uint32_t>{8, 10, 11}));
  const std::vector<std::string> lines = records(stats);
  EXPECT_EQ(lines[0], "ZR_EffectiveAccess=READ_ACCESS\n");
  EXPECT_EQ(lines[1], "ZR_EffectiveAccess=READ_ACCESS\nZR_UserLock=anne\n");
  EXPECT_EQ(lines[2], "ZR_EffectiveAccess=NO_ACCESS\n");
}

// Children, parents, anchors and links of readable objects; 8 for a
// missing id, 11 for a container that is no collection, 1 (or an empty
// list) without the right.
TEST_F(ReadWorld, ChildrenParentsAnchorsAndLinks) {
  struct ListCase {
    const char* what;
    DbPeer* peer;
    int32_t code;
    uint32_t id;
    int32_t error;
    std::vector<uint32_t> ids;
  };
  const std::vector<ListCase> cases = {
      {"child collections", &kim, DbCode::GETCHILDCOLL, 8, 0, {14}},
      {"child documents", &kim, DbCode::GETCHILDDOCCOLL, 8, 0, {10}},
      {"children", &kim, DbCode::GETCHILDREN, 8, 0, {10, 14}},
      {"children of the root", &kim, DbCode::GETCHILDCOLL, 2, 0, {8, 9, 16, 19}},
      {"children, no right", &kim, DbCode::GETCHILDREN, 9, 1, {}},
      {"children, right", &anne, DbCode::GETCHILDREN, 9, 0, {11}},
      {"children of a document", &kim, DbCode::GETCHILDREN, 10, 11, {}},
      {"children of nothing", &kim, DbCode::GETCHILDDOCCOLL, 0x7777, 8, {}},
      {"parents of a collection", &kim, DbCode::GETPARENTCOLL, 14, 0, {8}},
      {"parents of a document", &kim, DbCode::GETPARENTDOCCOLL, 15, 0, {14}},
      {"parents, no right", &kim, DbCode::GETPARENTDOCCOLL, 11, 0, {}},
      {"parents of nothing", &kim, DbCode::GETPARENTCOLL, 0x7777, 0, {}},
      {"anchors", &kim, DbCode::GETANCHORS, 10, 0, {12}},
      {"anchors of nothing", &kim, DbCode::GETANCHORS, 0x7777, 0, {}},
  };
  for (const ListCase& c : cases) {
    const DbReply r = ask(*c.peer, c.code, {DbArg::u(c.id)});
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(idList(r.ids), c.ids) << c.what;
  }
  EXPECT_EQ(ask(kim, DbCode::GETDOCBYANCHOR, {DbArg::u(12)}).id, 10u);
  EXPECT_EQ(ask(kim, DbCode::GETDOCBYANCHOR, {DbArg::u(10)}).id, 0u) << "not an anchor";
  EXPECT_EQ(ask(kim, DbCode::GETDOCBYANCHOR, {DbArg::u(0x7777)}).id, 0u);

  // The link 13 from anchor 12 to document 11 (which kim may not read).
  for (int32_t code : {DbCode::GETLINKBYSRC, DbCode::GETLINKBYDST}) {
    const uint32_t id = code == DbCode::GETLINKBYSRC ? 12 : 11;
    const DbReply r = ask(anne, code, {DbArg::u(id)});
    ASSERT_EQ(r.links.count(), 1) << code;
    EXPECT_EQ(r.links[0].link, 13u);
    EXPECT_EQ(r.links[0].source, 12u);
    EXPECT_EQ(r.links[0].destination, 11u);
    EXPECT_EQ(r.links[0].value, 0);
    EXPECT_EQ(ask(anne, code, {DbArg::u(0x7777)}).count, 0) << code;
  }
  EXPECT_EQ(ask(kim, DbCode::GETLINKBYDST, {DbArg::u(11)}).count, 0)
      << "no right on the destination";

  // ZR_RETRIEVE_CHILDREN: one record per child, each beginning with the
  // 49 characters the session rewrites.
  const DbReply children = ask(kim, DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(8)});
  ASSERT_EQ(children.error, 0);
  ASSERT_EQ(children.count, 2);
  const std::vector<std::string> parts = records(children);
  const uint32_t want[] = {10, 14};
  for (size_t k = 0; k < 2; ++k) {
    const std::string head = "ObjectID=" + hex(want[k]) + "\nZR_GOID=0x00000000 " + hex(want[k]);
    ASSERT_EQ(head.size(), 49u);
    EXPECT_EQ(parts[k].substr(0, 49), head);
  }
  EXPECT_EQ(ask(kim, DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(14)}).count, 1);
  EXPECT_EQ(ask(anne, DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(15)}).count, 0)
      << "a document has none";
  for (const auto& c : std::vector<std::pair<uint32_t, int32_t>>{{0x7777, 8}, {10, 11}, {9, 1}}) {
    const DbReply r = ask(kim, DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(c.first)});
    EXPECT_EQ(r.error, c.second) << c.first;
  }
}

// INCOLLECTIONS (both flags), INCOLLSCLUSTER and CHK_REPL.
TEST_F(ReadWorld, CollectionTestsAndReplicas) {
  struct Case {
    const char* what;
    DbPeer* peer;
    int32_t flag;
    ObjIdArray first, second;
    std::vector<uint32_t> want;
  };
  const std::vector<Case> cases = {
      {"below sub", &anne, 0, ids({10, 11, 15}), ids({14}), {15}},
      {"below open", &anne, 0, ids({10, 11, 15}), ids({8}), {10, 15}},
      {"below the root", &anne, 0, ids({10, 11, 15, 0x7777}), ids({2}), {10, 11, 15}},
      {"unreadable left out", &kim, 0, ids({10, 11, 15}), ids({2}), {10, 15}},
      {"a collection is below itself", &kim, 0, ids({8, 14}), ids({14}), {14}},
      {"collections holding one", &anne, 1, ids({15}), ids({8, 9, 14}), {8, 14}},
      {"collections holding none", &anne, 1, ids({11}), ids({8, 14}), {}},
  };
  for (const Case& c : cases) {
    const DbReply r = ask(*c.peer, DbCode::INCOLLECTIONS,
                          {DbArg::i(c.flag), DbArg::a(c.first), DbArg::a(c.second)});
    EXPECT_EQ(idList(r.ids), c.want) << c.what;
  }
  EXPECT_EQ(
      idList(ask(anne, DbCode::INCOLLSCLUSTER, {DbArg::a(ids({10, 15})), DbArg::a(ids({14}))}).ids),
      std::vector<uint32_t>{15});
  EXPECT_EQ(idList(ask(kim, DbCode::INCOLLSCLUSTER, {DbArg::a(ids({11})), DbArg::a(ids({9}))}).ids),
            std::vector<uint32_t>{});

  // CHK_REPL: per id, in order, the replica of (7, id) or 0.
  const DbReply r = ask(kim, DbCode::CHK_REPL, {DbArg::u(7), DbArg::a(ids({9, 10}))});
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(idList(r.idVector), (std::vector<uint32_t>{16, 0}));
  EXPECT_EQ(idList(ask(kim, DbCode::CHK_REPL, {DbArg::u(8), DbArg::a(ids({9}))}).idVector),
            std::vector<uint32_t>{0});
}

// USERINGROUPS and ZR_GET_GROUPS_OF_USER: own and nested groups, unknown
// users (8), and anonymous readers, who may not read users (1).
TEST_F(ReadWorld, GroupsOfUsers) {
  struct Case {
    DbPeer* peer;
    const char* user;
    const char* groups;
    int32_t error;
  };
  const std::vector<Case> member = {
      {&kim, "anne", "editors", 0},      {&kim, "Anne", "  other  staff ", 0},
      {&kim, "anne", "other system", 1}, {&kim, "anne", "", 1},
      {&kim, "kim", "staff", 1},         {&kim, "ghost", "staff", 8},
      {&nobody, "anne", "staff", 1},     {&boss, "anne", "STAFF", 0},
  };
  for (const Case& c : member) {
    const DbReply r = ask(*c.peer, DbCode::USERINGROUPS, {DbArg::c(c.user), DbArg::c(c.groups)});
    EXPECT_EQ(r.error, c.error) << c.user << " in '" << c.groups << "'";
  }
  DbReply r = ask(kim, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c("anne"), DbArg::u(0)});
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(str(r.text), "Group=editors\n");
  r = ask(kim, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c("anne"), DbArg::u(1)});
  EXPECT_EQ(str(r.text), "Group=editors\nGroup=staff\n");
  r = ask(kim, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c("kim"), DbArg::u(1)});
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(str(r.text), "");
  EXPECT_EQ(ask(kim, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c("ghost"), DbArg::u(0)}).error, 8);
  EXPECT_EQ(ask(nobody, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c("anne"), DbArg::u(0)}).error, 1);
}

// A prefix query of more than 5,000 hits comes in pages: flag 0 and a
// continuation text until the last page (flag 1); the pages together are
// every hit once.
TEST(LumastoreReadTest, PrefixQueryPagesThroughItsContinuation) {
  const int kGroups = 5300;
  LumastoreHome home;
  const std::string made =
      lumatest::inspectDatabase(home, [&](DBServerEngine& engine) -> std::string {
        engine.database()->beginTransaction(17);
        RStringSet none;
        DBAccessCache cache;
        int n = 0;
        for (int i = 0; i < kGroups; ++i) {
          char text[64];
          std::snprintf(text, sizeof text, "TType=Group\nUGroup=pg%05d\n", i);
          DBObjectPtr p;
          if (DBObjectPtr::CreateNew(p, BaseObject(0, text, false), "", cache, 1, "system", none,
                                     none))
            ++n;
        }
        engine.database()->commitTransaction();
        return std::to_string(n);
      });
  ASSERT_EQ(made, std::to_string(kGroups));
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer peer;
  ASSERT_TRUE(peer.connect(server.port(), false));
  std::set<uint32_t> seen;
  std::string query = "UGroup=pg*";
  int pages = 0;
  for (;;) {
    ASSERT_LT(++pages, 10) << "the paging does not end";
    const DbReply r = ask(peer, DbCode::GETOBJBYQUERY, {DbArg::s(query.c_str())});
    ASSERT_TRUE(r.hasText);
    ASSERT_LE(r.ids.count(), 5000);
    for (uint32_t id : idList(r.ids)) EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
    if (r.flag == 1) break;
    EXPECT_EQ(r.ids.count(), 5000);
    query = str(r.text);
    ASSERT_FALSE(query.empty());
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kGroups));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace lumaread
