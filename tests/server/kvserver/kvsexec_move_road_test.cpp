// Moving, copying and unlinking across two real session server pairs (each
// kvserver on port 418 of its own address, with its lumastore and the cache
// and full-text stand-ins), with "poolupdate" off and on: documents of the
// second server copied into local collections through local dummies and a
// dummy of the destination inside the second server's "dummyparent",
// unlinked again (the emptied dummy parent leaves "dummyparent"), moved
// into another collection, and a local document and collection dismantled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace moveroadtest {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

ObjIdArray ids(std::initializer_list<ObjectID> list) {
  ObjIdArray a;
  for (const ObjectID& id : list) a.insert(id);
  return a;
}

const char kFirst[] = "0xc000020a";   // 192.0.2.10
const char kSecond[] = "0xc000020b";  // 192.0.2.11

// The object word of a record's "GOid=" line.
uint32_t objectWord(const RString& record) {
  const std::string goid = str(valueOf(record, "GOid="));
  return goid.size() == 21 ? static_cast<uint32_t>(std::stoul(goid.substr(13), nullptr, 16)) : 0;
}

// The number of objects a key query finds (-1 when the query fails).
int found(KvStub& c, const std::string& query) {
  ObjIdArray hits;
  if (!c.getObjByQuery(query.c_str(), hits)) return -1;
  return hits.count();
}

int childCount(KvStub& c, ObjectID collection) {
  ObjIdArray children;
  if (!c.children(collection, children)) return -1;
  return children.count();
}

void copiesMovesAndUnlinks(bool poolUpdate) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(true, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  const std::string config =
      std::string("KVSERVER::POOLUPDATE = ") + (poolUpdate ? "on" : "off") + "\n";
  a.kvConfig(config);
  b.kvConfig(config);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("mover", "system", password)) << a.dbLog();
  ASSERT_TRUE(b.addUser("mover", "system", password)) << b.dbLog();

  // The second server: a collection with two documents.
  SmartPtr<KvStub> cb = b.client(true, false, false);
  ASSERT_TRUE(cb.ptr() != nullptr) << b.kvLog();
  ASSERT_TRUE(cb->Identify("mover", password.c_str(), false)) << cb->error() << b.dbLog();
  const ObjectID topB = cb->collectionByName("rootcollection");
  ASSERT_NE(topB.value(), 0u);
  ObjectID bdocs, d1, d2;
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=collection\nName=bdocs\n",
                               ("Parent=" + idText(topB.value()) + "\n").c_str(), bdocs));
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=text\nName=d1\nTitle=en:One\n",
                               ("Parent=" + idText(bdocs.value()) + "\n").c_str(), d1));
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=text\nName=d2\nTitle=en:Two\n",
                               ("Parent=" + idText(bdocs.value()) + "\n").c_str(), d2));

  // The first server knows the second by its server object.
  { ASSERT_TRUE(a.knowServer(roadkit::kAddress2)) << a.dbLog(); }

  // A distributed client of the first server finds the second's documents
  // through the root.
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr) << a.kvLog();
  ASSERT_TRUE(c->Identify("mover", password.c_str(), false));
  const ObjectID topA = roadkit::childWith(*c, ObjectID(0u), "Name=rootcollection");
  const ObjectID rootB =
      roadkit::childWith(*c, ObjectID(0u), std::string("GOid=") + kSecond + " 0x00000000");
  ASSERT_NE(topA.value(), 0u);
  ASSERT_NE(rootB.value(), 0u) << a.kvLog();
  const ObjectID bdocsL = roadkit::childWith(*c, rootB, "Name=bdocs");
  ASSERT_NE(bdocsL.value(), 0u) << a.kvLog();
  const ObjectID d1L = roadkit::childWith(*c, bdocsL, "Name=d1");
  const ObjectID d2L = roadkit::childWith(*c, bdocsL, "Name=d2");
  ASSERT_NE(d1L.value(), 0u);
  ASSERT_NE(d2L.value(), 0u);
  ObjectID ca, cbColl;
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=collection\nName=ca\n",
                              ("Parent=" + idText(topA.value()) + "\n").c_str(), ca));
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=collection\nName=cb\n",
                              ("Parent=" + idText(topA.value()) + "\n").c_str(), cbColl));
  RString record;
  ASSERT_TRUE(c->GetObject(ca, record));
  const uint32_t caOid = objectWord(record);
  ASSERT_TRUE(c->GetObject(cbColl, record));
  const uint32_t cbOid = objectWord(record);
  const std::string dummyOfCa = std::string("RemoteID=") + kFirst + " " + idText(caOid);
  const std::string dummyOfCb = std::string("RemoteID=") + kFirst + " " + idText(cbOid);
  const std::string dummiesOf1 = std::string("RemoteID=") + kSecond + " " + idText(d1.value());
  const std::string dummiesOf2 = std::string("RemoteID=") + kSecond + " " + idText(d2.value());

  // Copy both into ca: a local dummy each; on the second server a dummy of
  // ca inside "dummyparent" holding both documents.
  ASSERT_TRUE(c->MvCpDocsColl(false, topA, ca, ids({d1L, d2L}))) << c->error() << a.kvLog();
  EXPECT_EQ(childCount(*c, ca), 2);
  EXPECT_EQ(found(*c, dummiesOf1), 1);
  EXPECT_EQ(found(*c, dummiesOf2), 1);
  ObjIdArray hits;
  ASSERT_TRUE(cb->getObjByQuery(dummyOfCa.c_str(), hits));
  ASSERT_EQ(hits.count(), 1) << b.kvLog();
  const ObjectID caDummy = hits[0];
  EXPECT_EQ(childCount(*cb, caDummy), 2);
  ObjectID special = cb->collectionByName("dummyparent");
  ASSERT_NE(special.value(), 0u);
  ObjIdArray specialChildren;
  ASSERT_TRUE(cb->children(special, specialChildren));
  EXPECT_TRUE(specialChildren.contains(caDummy));

  // The second copy reuses the local dummy.
  ASSERT_TRUE(c->MvCpDocsColl(false, topA, cbColl, ids({d1L}))) << c->error();
  EXPECT_EQ(found(*c, dummiesOf1), 1);
  EXPECT_EQ(childCount(*c, cbColl), 1);
  EXPECT_EQ(found(*cb, dummyOfCb), 1);

  // Unlinking from ca: the local dummy of d2 goes with its last parent; on
  // the second server d2 leaves the dummy of ca, and once that is empty the
  // dummy leaves "dummyparent".
  ASSERT_TRUE(c->MvCpDocsColl(true, ca, ObjectID(0u), ids({d2L}))) << c->error();
  EXPECT_EQ(found(*c, dummiesOf2), 0);
  EXPECT_EQ(childCount(*cb, caDummy), 1);
  ASSERT_TRUE(c->MvCpDocsColl(true, ca, ObjectID(0u), ids({d1L}))) << c->error();
  EXPECT_EQ(found(*c, dummiesOf1), 1);  // still in cb
  EXPECT_EQ(childCount(*c, ca), 0);
  EXPECT_EQ(found(*cb, dummyOfCa), 0) << b.kvLog();
  // The documents themselves stay where they are on their server.
  EXPECT_EQ(childCount(*cb, bdocs), 2);

  // A move into a destination really moves: out of cb, into ca.
  ASSERT_TRUE(c->MvCpDocsColl(true, cbColl, ca, ids({d1L}))) << c->error();
  EXPECT_EQ(childCount(*c, cbColl), 0);
  EXPECT_EQ(childCount(*c, ca), 1);
  EXPECT_EQ(found(*c, dummiesOf1), 1);
  EXPECT_EQ(found(*cb, dummyOfCb), 0);
  EXPECT_EQ(found(*cb, dummyOfCa), 1);

  // An unlink of another server's document that has no local dummy here.
  EXPECT_FALSE(c->MvCpDocsColl(true, ca, ObjectID(0u), ids({d2L})));
  EXPECT_EQ(c->error(), 8);

  // Collections of the second server: one copied through a local dummy
  // collection (the second server learns of it), its root made from the
  // local server object (the second server is not told).
  ASSERT_TRUE(c->MvCpCollsColl(false, topA, cbColl, ids({bdocsL}))) << c->error() << a.kvLog();
  EXPECT_EQ(found(*c, std::string("RemoteID=") + kSecond + " " + idText(bdocs.value())), 1);
  ASSERT_TRUE(cb->getObjByQuery(dummyOfCb.c_str(), hits));
  ASSERT_EQ(hits.count(), 1);
  ObjIdArray cbDummyChildren;
  ASSERT_TRUE(cb->children(hits[0], cbDummyChildren));
  EXPECT_TRUE(cbDummyChildren.contains(bdocs));
  ASSERT_TRUE(c->MvCpCollsColl(false, topA, cbColl, ids({rootB}))) << c->error() << a.kvLog();
  ASSERT_TRUE(c->getObjByQuery((std::string("RemoteID=") + kSecond + " 0x00000000").c_str(), hits));
  ASSERT_EQ(hits.count(), 1);
  EXPECT_EQ(childCount(*c, cbColl), 2);
  EXPECT_EQ(found(*cb, std::string("RemoteID=") + kFirst + " 0x00000000"), 0);

  // The pool update told the first database of the second server's dummies
  // (it keeps no server collection for it, so it says so in its log).
  EXPECT_EQ(a.dbLog().find("no server collection for 192.0.2.11") != std::string::npos, poolUpdate)
      << a.dbLog();

  // A local document with a stored text and a link to it, dismantled: the
  // link becomes a hint, the text leaves the full-text and cache servers.
  ObjectID loc, src, anchor;
  ASSERT_TRUE(c->InsertObject(
      "Type=Document\nDocumentType=text\nName=loc\nTitle=en:Local\nPath=DC0x00000010\n",
      ("Parent=" + idText(ca.value()) + "\n").c_str(), loc));
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=text\nName=src\n",
                              ("Parent=" + idText(ca.value()) + "\n").c_str(), src));
  ASSERT_TRUE(c->InsertObject(
      "Type=Anchor\nTAnchor=Src\n",
      ("Doc=" + idText(src.value()) + "\nDest=" + idText(loc.value()) + "\n").c_str(), anchor))
      << c->error();
  const int ftRemovals = a.seekwell()->count("17");
  const size_t dcRequests = a.stashkeep()->requests().size();
  ASSERT_TRUE(c->MvCpDocsColl(true, ca, ObjectID(0u), ids({loc}))) << c->error() << a.kvLog();
  EXPECT_FALSE(c->GetObject(loc, record));
  ASSERT_TRUE(c->GetObject(anchor, record));
  EXPECT_NE(str(record).find("Hint="), std::string::npos) << str(record);
  EXPECT_EQ(a.seekwell()->count("17"), ftRemovals + 1);
  EXPECT_GT(a.stashkeep()->requests().size(), dcRequests);

  // A collection losing its last parent goes; one with another parent only
  // leaves the source.
  ObjectID gone, kept;
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=collection\nName=gone\n",
                              ("Parent=" + idText(ca.value()) + "\n").c_str(), gone));
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=collection\nName=kept\n",
                              ("Parent=" + idText(ca.value()) + "\n").c_str(), kept));
  ASSERT_TRUE(c->MvCpCollsColl(false, ca, cbColl, ids({kept}))) << c->error();
  ASSERT_TRUE(c->MvCpCollsColl(true, ca, ObjectID(0u), ids({gone, kept})))
      << c->error() << a.kvLog();
  EXPECT_FALSE(c->GetObject(gone, record));
  EXPECT_TRUE(c->GetObject(kept, record));
  ObjIdArray cbChildren;
  ASSERT_TRUE(c->children(cbColl, cbChildren));
  EXPECT_TRUE(cbChildren.contains(kept));
}

}  // namespace

TEST(MoveCopyRoadTest, AcrossTwoPairsWithoutPoolUpdate) { copiesMovesAndUnlinks(false); }

TEST(MoveCopyRoadTest, AcrossTwoPairsWithPoolUpdate) { copiesMovesAndUnlinks(true); }

}  // namespace moveroadtest
