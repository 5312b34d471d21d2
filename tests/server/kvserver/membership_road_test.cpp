// Membership, changes, deletion and id mapping end to end: two kvserver and
// lumastore pairs in a namespace of the test's own, the second pair being
// the other server; a distributed client of the first pair asks about
// objects of both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace membershiproad {
namespace {

const uint32_t kFirst = 0xc000020au;
const uint32_t kSecond = 0xc000020bu;
const uint32_t kAdded = 0xc000020cu;  // in the first server's ADD_SERVER_ADDRS

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
std::vector<uint32_t> values(const ObjIdArray& a) {
  std::vector<uint32_t> v;
  for (int32_t k = 0; k < a.count(); ++k) v.push_back(a[k].value());
  return v;
}
ObjIdArray idsOf(std::initializer_list<ObjectID> list) {
  ObjIdArray a;
  for (ObjectID id : list) a.insert(id);
  return a;
}

// A new object under parent (0 on failure).
ObjectID insert(KvStub& c, ObjectID parent, const std::string& record) {
  ObjectID id;
  if (!c.InsertObject(record.c_str(), ("Parent=" + idText(parent.value()) + "\n").c_str(), id))
    return ObjectID(0u);
  return id;
}
std::string document(const std::string& name, const std::string& type) {
  return "Type=Document\nDocumentType=" + type + "\nName=" + name + "\nTitle=en:" + name + "\n";
}

}  // namespace

TEST(MembershipRoadTest, MembershipChangesDeletionAndMappingAcrossTwoPairs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(false, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  a.kvConfig("KVSERVER::POOLUPDATE = on\nCONFIGURATION_DIRECTORY = " + saved.path() + "\n");
  ASSERT_TRUE(a.start({}, {"ADD_SERVER_ADDRS=192.0.2.12", "MAXINCOLL=2"}))
      << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("member", "system", password)) << a.dbLog();
  ASSERT_TRUE(b.addUser("member", "system", password)) << b.dbLog();

  // The second server: a collection holding b1 and b2; b3 outside it.
  SmartPtr<KvStub> cb = b.client(true, false, false);
  ASSERT_TRUE(cb.ptr() && cb->Identify("member", password.c_str(), false)) << b.kvLog();
  const ObjectID topB = cb->collectionByName("rootcollection");
  const ObjectID bcoll = insert(*cb, topB, document("bcoll", "collection"));
  const ObjectID bempty = insert(*cb, topB, document("bempty", "collection"));
  const ObjectID b1 = insert(*cb, bcoll, document("b1", "text"));
  const ObjectID b2 = insert(*cb, bcoll, document("b2", "text"));
  const ObjectID b3 = insert(*cb, topB, document("b3", "text"));
  ASSERT_TRUE(bcoll.value() && bempty.value() && b1.value() && b2.value() && b3.value());

  // The first server, through a distributed client: a collection holding
  // a1 (text), a2 (html) and a4; a3 outside it; a dummy of b3.
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() && c->Identify("member", password.c_str(), false)) << a.kvLog();
  const ObjectID topA = roadkit::childWith(*c, ObjectID(0u), "Name=rootcollection");
  ASSERT_NE(topA.value(), 0u);
  const ObjectID acoll = insert(*c, topA, document("acoll", "collection"));
  const ObjectID aempty = insert(*c, topA, document("aempty", "collection"));
  const ObjectID a1 = insert(*c, acoll, document("a1", "text") + "Path=DC0x00000001\n");
  const ObjectID a2 = insert(*c, acoll, document("a2", "html"));
  const ObjectID a4 = insert(*c, acoll, document("a4", "text"));
  const ObjectID a3 = insert(*c, topA, document("a3", "text"));
  const ObjectID dummy = insert(*c, topA,
                                document("b3-dummy", "text") + "RemoteID=" + idText(kSecond) + " " +
                                    idText(b3.value()) + "\n");
  ASSERT_TRUE(acoll.value() && aempty.value() && a1.value() && a2.value() && a4.value() &&
              a3.value() && dummy.value())
      << c->error() << a.kvLog();

  // The second server's objects by global id; this server's by its own
  // address and by an address of ADD_SERVER_ADDRS.
  const ObjectID lb1 = c->mapId(kSecond, b1.value());
  const ObjectID lb2 = c->mapId(kSecond, b2.value());
  const ObjectID lb3 = c->mapId(kSecond, b3.value());
  const ObjectID lbcoll = c->mapId(kSecond, bcoll.value());
  const ObjectID lbempty = c->mapId(kSecond, bempty.value());
  ASSERT_EQ(c->error(), 0);
  RString record;
  ASSERT_TRUE(c->GetObject(a1, record));
  const std::string goid = str(valueOf(record, "GOid="));
  ASSERT_EQ(goid.substr(0, 11), idText(kFirst) + " ") << goid;
  const uint32_t a1Word = static_cast<uint32_t>(std::stoul(goid.substr(13), nullptr, 16));
  EXPECT_EQ(c->mapId(kFirst, a1Word), a1);
  EXPECT_EQ(c->mapId(kAdded, a1Word), a1);

  // Membership over both servers (this server's part in slices of 2).
  ObjIdArray objects = idsOf({a1, a2, a3, a4, lb1, lb2, lb3});
  const ObjIdArray collections = idsOf({acoll, lbcoll});
  const std::vector<uint32_t> inside = values(idsOf({a1, a2, a4, lb1, lb2}));
  ASSERT_TRUE(c->InCollsCluster(objects, collections)) << c->error();
  EXPECT_EQ(values(objects), inside);
  objects = idsOf({a1, a2, a3, a4, lb1, lb2, lb3});
  ASSERT_TRUE(c->InCollections(objects, collections)) << c->error();
  EXPECT_EQ(values(objects), inside);
  // With the flag: the collections that hold one of the objects.
  ObjIdArray holders = idsOf({acoll, aempty, lbcoll, lbempty});
  ASSERT_TRUE(c->InCollections_sync(idsOf({a1, lb2}), holders)) << c->error();
  EXPECT_EQ(values(holders), values(idsOf({acoll, lbcoll})));

  // Changes: "Path" named as the database reads the lines.
  struct Change {
    int32_t code;
    ObjectID object;
    const char* text;
    int32_t err;
  } changes[] = {
      {27, a1, "add Path x", 1},
      {27, a1, "rem Path", 1},
      {59, a1, "add Title=en:q\nrem Path=DC0x00000001", 1},
      {27, a1, "add Keyword=k\\add Path=y", 1},
      {59, a1, "add Keyword=k\\add Path=y", 0},
      {27, a1, "add Note=a Path=b", 0},
      {27, a2, "add Path=/moved", 0},
      {74, a4, "add Keyword=version", 0},
      {74, a4, "add Path=z", 1},
      {27, a1, "DeleteObject", 23},
      {59, lb1, "add Keyword=x", 37},
  };
  for (const Change& ch : changes) {
    SCOPED_TRACE(testing::Message() << ch.code << " " << ch.text);
    const bool ok = ch.code == 27   ? c->ChangeObject(ch.object, ch.text)
                    : ch.code == 59 ? c->ChangeObject2(ch.object, ch.text)
                                    : c->changeVersion(ch.object, ch.text);
    EXPECT_EQ(ok, ch.err == 0);
    EXPECT_EQ(c->error(), ch.err);
  }
  ASSERT_TRUE(c->GetObject(a1, record));
  EXPECT_EQ(str(valueOf(record, "Path=")), "DC0x00000001") << str(record);
  EXPECT_EQ(str(valueOf(record, "Keyword=")), "k\\add Path=y") << str(record);
  EXPECT_NE(str(record).find("Note=a Path=b\n"), std::string::npos) << str(record);
  ASSERT_TRUE(c->GetObject(a2, record));
  EXPECT_EQ(str(valueOf(record, "Path=")), "/moved") << str(record);
  ASSERT_TRUE(c->GetObject(a4, record));
  EXPECT_EQ(str(valueOf(record, "Keyword=")), "version") << str(record);

  // Deletion: another server's object through its dummy (the object there
  // stays); without a dummy 37; an own collection with a saved
  // configuration, whose file goes with it (pool update on).
  EXPECT_TRUE(c->DeleteObject(lb3)) << c->error();
  ObjIdArray found;
  ASSERT_TRUE(
      c->getObjByQuery(("RemoteID=" + idText(kSecond) + " " + idText(b3.value())).c_str(), found));
  EXPECT_EQ(found.count(), 0);
  EXPECT_TRUE(cb->GetObject(b3, record)) << cb->error();
  EXPECT_FALSE(c->DeleteObject(lb2));
  EXPECT_EQ(c->error(), 37);
  ObjectID configuration;
  ASSERT_TRUE(c->insertConfiguration(aempty, 1, 2, "kept", configuration)) << c->error();
  char name[48];
  std::snprintf(name, sizeof name, "/ZRConfiguration_%08x.zrx", configuration.value());
  const std::string file = saved.path() + name;
  zrtest::writeFile(file, "saved");
  EXPECT_TRUE(c->DeleteObject(aempty)) << c->error();
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(c->GetObject(aempty, record));
  EXPECT_TRUE(c->DeleteObject(a3)) << c->error();
  EXPECT_FALSE(c->GetObject(a3, record));

  const std::string log = a.kvLog();
  for (const char* tag : {"TCCI ", "TCOI ", "TCOB ", "TCOB2 ", "TCVN ", "TDOB ", "TMID "})
    EXPECT_GT(kvtest::occurrences(log, tag), 0) << tag;
}

}  // namespace membershiproad
