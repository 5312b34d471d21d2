// Locks, commands and remote children through the real kvserver and
// lumastore in a network namespace of the test's own, spoken by KvStub
// clients: edit and version locks between two sessions of one pair, user
// locks, the session's own commands; then two pairs (kvserver on port 418
// of each address, the second with its cache stand-in) for locks and
// remote-children listings of the other server's objects.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace locksroad {
namespace {

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// A client of one pair identified as user of group (trusted form); null
// when that failed.
SmartPtr<KvStub> identified(const roadkit::Road& road, bool distributed, const std::string& user,
                            const std::string& group) {
  SmartPtr<KvStub> c = road.client(true, distributed, false);
  if (!c.ptr() || !c->Identify(user.c_str(), road.trustedPassword(user, group).c_str(), false))
    return nullptr;
  return c;
}

// A password made at run time, and its stored (DES crypt) form.
std::string freshPassword() {
  std::mt19937 random{std::random_device{}()};
  const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 8; ++i) p += letters[random() % (sizeof letters - 1)];
  return p;
}
std::string storedForm(const std::string& password) {
  crypt_data data{};
  const char* hash = crypt_r(password.c_str(), "kv", &data);
  return hash ? hash : "";
}

// A new document below the database's top collection (0 on failure).
uint32_t newDocument(KvStub& c, const std::string& record) {
  ObjIdArray tops;
  if (!c.getObjByQuery("Name=rootcollection", tops) || tops.count() != 1) return 0;
  ObjectID id;
  if (!c.InsertObject(record.c_str(), ("Parent=" + idText(tops[0].value()) + "\n").c_str(), id))
    return 0;
  return id.value();
}

}  // namespace

// Two sessions of one pair: a lock shuts the other session out until its
// unlock, for edit and version locks alike; the locked record comes in
// client form; user locks are set and released; the session answers
// "kvstat" itself, passes other commands to the database, and refuses the
// cache's freeze to a session that is not a system user.
TEST(LockRoadTest, LocalLocksBetweenTwoSessions) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> first = identified(road, false, "writer", "system");
  SmartPtr<KvStub> second = identified(road, false, "other", "system");
  ASSERT_TRUE(first.ptr() && second.ptr()) << road.kvLog();
  const uint32_t doc =
      newDocument(*first, "Type=Document\nDocumentType=text\nName=locked\nTitle=en:locked\n");
  ASSERT_NE(doc, 0u) << road.kvLog();

  RString record;
  ASSERT_TRUE(first->GetAndLock(ObjectID(doc), record)) << first->error();
  EXPECT_EQ(str(valueOf(record, "GOid=")), "0xc000020a " + idText(doc)) << str(record);
  EXPECT_EQ(str(valueOf(record, "Name=")), "locked");
  EXPECT_FALSE(second->GetAndLock(ObjectID(doc), record));
  EXPECT_NE(second->error(), 0);
  EXPECT_TRUE(first->Unlock(ObjectID(doc)));
  ASSERT_TRUE(second->GetAndLock(ObjectID(doc), record)) << second->error();
  EXPECT_TRUE(second->Unlock(ObjectID(doc)));
  // Unlocking what one does not hold is answered 0 all the same.
  EXPECT_TRUE(second->Unlock(ObjectID(doc)));
  EXPECT_EQ(second->error(), 0);

  ASSERT_TRUE(first->lockVersion(ObjectID(doc), record)) << first->error();
  EXPECT_EQ(str(valueOf(record, "GOid=")), "0xc000020a " + idText(doc));
  EXPECT_FALSE(second->lockVersion(ObjectID(doc), record));
  EXPECT_TRUE(first->unlockVersion(ObjectID(doc)));
  EXPECT_TRUE(second->lockVersion(ObjectID(doc), record)) << second->error();
  EXPECT_TRUE(second->unlockVersion(ObjectID(doc)));

  EXPECT_TRUE(first->setUserLock(ObjectID(doc))) << first->error();
  EXPECT_TRUE(first->releaseUserLock(ObjectID(doc))) << first->error();
  EXPECT_EQ(kvtest::occurrences(road.kvLog(), "TGAL "), 3) << road.kvLog();

  RString answer;
  ASSERT_TRUE(first->Command("kvstat", answer));
  EXPECT_EQ(str(answer).find("Version="), 0u) << str(answer);
  EXPECT_NE(str(answer).find("\nSid=0xc000020a\n"), std::string::npos) << str(answer);
  ASSERT_TRUE(first->Command("stat", answer));
  EXPECT_NE(str(answer), "");
  EXPECT_EQ(str(answer).find("Error"), std::string::npos) << str(answer);
  SmartPtr<KvStub> reader = identified(road, false, "reader", "users");
  ASSERT_TRUE(reader.ptr()) << road.kvLog();
  ASSERT_TRUE(reader->Command("DCSfreeze", answer));
  EXPECT_EQ(str(answer), "Error: access denied");
}

// Two pairs: a client of the first locks an object of the second (reached
// through a dummy whose "RemoteID=" names it): the record carries the other
// server's "Serv=" line and identity, and a session of the second pair is
// shut out until the unlock; a user lock of that object is refused with
// 37. Remote children of a record naming the second server (by "GOid=" or
// "ServId=") come from the second pair's cache; an unreachable server
// answers 34.
TEST(LockRoadTest, RemoteLocksAndChildrenBetweenTwoPairs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec specA;
  specA.kvPort = 418;
  roadkit::RoadSpec specB;
  specB.address = roadkit::kAddress2;
  specB.kvPort = 418;
  specB.dbPort = roadkit::kDbPort + 1;
  specB.standins = true;
  roadkit::Road a(ns, specA), b(ns, specB);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;

  SmartPtr<KvStub> atB = identified(b, false, "writer", "system");
  SmartPtr<KvStub> makerA = identified(a, false, "writer", "system");
  ASSERT_TRUE(atB.ptr() && makerA.ptr()) << a.kvLog() << b.kvLog();
  const uint32_t there =
      newDocument(*atB, "Type=Document\nDocumentType=text\nName=there\nTitle=en:there\n");
  ASSERT_NE(there, 0u) << b.kvLog();
  ASSERT_NE(
      newDocument(*makerA, "Type=Document\nDocumentType=text\nName=dummy\nRemoteID=0xc000020b " +
                               idText(there) + "\n"),
      0u)
      << a.kvLog();

  // The same user with the same password on both servers: the first
  // session identifies the second as the client's user.
  const std::string password = freshPassword();
  const std::string user =
      "TType=User\nUName=carl\nPasswd=" + storedForm(password) + "\nGroup=system\n";
  ASSERT_NE(newDocument(*atB, "Type=User\n" + user), 0u) << b.kvLog();
  ASSERT_NE(newDocument(*makerA, "Type=User\n" + user), 0u) << a.kvLog();
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() && c->Identify("carl", password.c_str(), false)) << a.kvLog();
  ObjIdArray found;
  ASSERT_TRUE(c->getObjByQuery("Name=dummy", found));
  ASSERT_EQ(found.count(), 1);
  RString shown;
  ASSERT_TRUE(c->GetObject(found[0], shown));
  const ObjectID remote(valueOf(shown, "ObjectID="));
  ASSERT_NE(remote.value(), found[0].value()) << "the dummy stands for the other server's object";

  RString record;
  ASSERT_TRUE(c->GetAndLock(remote, record)) << c->error() << a.kvLog();
  EXPECT_EQ(str(valueOf(record, "GOid=")), "0xc000020b " + idText(there)) << str(record);
  EXPECT_NE(str(valueOf(record, "Serv=")), "") << str(record);
  EXPECT_EQ(str(valueOf(record, "ObjectID=")), idText(remote.value())) << str(record);
  RString blocked;
  EXPECT_FALSE(atB->GetAndLock(ObjectID(there), blocked));
  EXPECT_TRUE(c->Unlock(remote));
  ASSERT_TRUE(atB->GetAndLock(ObjectID(there), blocked)) << atB->error();
  EXPECT_TRUE(atB->Unlock(ObjectID(there)));
  ASSERT_TRUE(c->lockVersion(remote, record)) << c->error();
  EXPECT_EQ(str(valueOf(record, "GOid=")), "0xc000020b " + idText(there)) << str(record);
  EXPECT_TRUE(c->unlockVersion(remote));
  const int sessionsAtB = kvtest::occurrences(b.kvLog(), "TGAL ");
  EXPECT_FALSE(c->setUserLock(remote));
  EXPECT_EQ(c->error(), 37);
  EXPECT_EQ(kvtest::occurrences(b.kvLog(), "TSUL "), 0) << b.kvLog();
  EXPECT_EQ(kvtest::occurrences(b.kvLog(), "TGAL "), sessionsAtB);

  const std::string collection =
      "Type=Document\nDocumentType=collection\nProtocol=gopher\nHost=127.0.0.1\nPort=70\nPath=/"
      "pub\n";
  for (const std::string& naming :
       {"GOid=0xc000020b " + idText(there) + "\n", std::string("ServId=0xc000020b\n")}) {
    SCOPED_TRACE(naming);
    RStringArray children;
    ASSERT_TRUE(c->getRemoteChildren((collection + naming).c_str(), "x=y", children)) << c->error();
    ASSERT_EQ(children.count(), 3);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(str(valueOf(children[k], "Path=")), "/pub/child" + std::to_string(k + 1));
      EXPECT_EQ(str(valueOf(children[k], "ServId=")), "0xc000020b") << str(children[k]);
    }
    ASSERT_FALSE(b.stashkeep()->requests(23).empty());
    const std::string asked = b.stashkeep()->requests(23).back();
    const std::string tail = " additional=x=y";
    ASSERT_GE(asked.size(), tail.size());
    EXPECT_EQ(asked.substr(asked.size() - tail.size()), tail) << asked;
  }
  RStringArray none;
  EXPECT_FALSE(c->getRemoteChildren((collection + "ServId=0xc000020c\n").c_str(), "", none));
  EXPECT_EQ(c->error(), 34);
  EXPECT_EQ(none.count(), 0);
}

}  // namespace locksroad
