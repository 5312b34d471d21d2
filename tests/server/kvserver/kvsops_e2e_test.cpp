// The session's object operations against the real lumastore (in a
// network namespace of the test's own): fixtures made through the database
// stub, then children, record lists in batches, key queries, a link
// destination, a lock, the root record of another server and a deletion;
// object stats in batches.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/roadkit.h"
#include "kvsopstest.h"
#include "server/kvserver/kvtest.h"

using namespace kvsopstest;

namespace kvsops_e2e_helpers {

std::string hexText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// A session reader whose database stub is connected to the real server
// from inside the namespace and identified as a writer.
class RealSession {
 public:
  RealSession(const zrtest::NetNamespace& ns, const roadkit::Road& road) {
    ok = zrtest::loopbackPair(&client, &server) && ::write(client, "Tl", 2) == 2;
    if (!ok) return;
    writer = new Writer(server);
    ns.inside([&] { db = new KVDBStub(kvtest::kNsAddress, roadkit::kDbPort, nullptr, true); });
    ok = db.ptr() != nullptr && db->error() == 0;
    if (!ok) return;
    db->Identify(0, "writer", road.trustedPassword("writer", "system").c_str(), "", "localhost");
    ft = new FtStub("127.0.0.1", 1, false, false);
    dc = new DcStub(RString("ServId=0x00000000\n"), RString(".dcport"), false, 20, true);
    reader.reset(new KVSReader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(), 10,
                               "127.0.0.1", nullptr));
  }
  ~RealSession() {
    reader.reset();
    db = nullptr;
    writer = nullptr;
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  // Inserts a record below parent; 0 on failure.
  uint32_t insert(const std::string& record, uint32_t parent) {
    ObjectID id;
    if (!db->InsertObject(record.c_str(), ("Parent=" + hexText(parent) + "\n").c_str(), id))
      return 0;
    return id.value();
  }

  bool ok = false;
  int client = -1, server = -1;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
};

}  // namespace kvsops_e2e_helpers

using namespace kvsops_e2e_helpers;

TEST(KvsOpsEndToEndTest, OperationsOnARealDatabase) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog();
  zrtest::FreshLoop loop;
  SettingsScope settings(2);
  RealSession s(ns, road);
  ASSERT_TRUE(s.ok);
  KVSReader& r = *s.reader;

  ObjIdArray tops;
  ASSERT_TRUE(r.queryIds("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  const uint32_t top = tops[0].value();
  const uint32_t coll =
      s.insert("Type=Document\nDocumentType=collection\nName=e2e-coll\nTitle=en:Things\n", top);
  ASSERT_NE(coll, 0u);
  std::vector<uint32_t> docs;
  for (int k = 0; k < 3; ++k) {
    docs.push_back(s.insert("Type=Document\nDocumentType=text\nName=e2e-doc-" + std::to_string(k) +
                                "\nTitle=en:Doc\nKeyword=alpha\n",
                            coll));
    ASSERT_NE(docs.back(), 0u);
  }

  // Children (default-server mode: local ids are the objects' ids).
  GlobalOid g(0, coll);
  ObjIdArray children;
  EXPECT_EQ(r.PrepGetChildDocs(g, children), 0);
  EXPECT_EQ(dbtest::values(children), docs);

  // Records in batches of 2, one id that does not exist dropped.
  ObjIdArray wanted = children;
  wanted.insert(ObjectID(0x7ffffff0u));
  ObjectRecordList list;
  EXPECT_EQ(r.fetchObjectList("", wanted, list, 0), 0);
  EXPECT_EQ(dbtest::values(wanted), docs);
  EXPECT_EQ(listIds(list), docs);

  // Key queries and a link destination by name and keyword.
  ObjIdArray found;
  EXPECT_TRUE(r.queryIds("Name=e2e-doc-1||Name=e2e-doc-2", found));
  EXPECT_EQ(dbtest::values(found), (std::vector<uint32_t>{docs[1], docs[2]}));
  EXPECT_TRUE(r.queryIds("Keyword=alpha&!Name=e2e-doc-0", found));
  EXPECT_EQ(dbtest::values(found), (std::vector<uint32_t>{docs[1], docs[2]}));
  ObjIdArray dest;
  EXPECT_EQ(r.resolveDest("e2e-coll", dest), 1);
  EXPECT_EQ(dbtest::values(dest), (std::vector<uint32_t>{coll}));

  // A lock held for the client, then released.
  RString record;
  EXPECT_TRUE(r.GetAndLock(docs[0], record));
  EXPECT_EQ(dbtest::values(r.lockList), (std::vector<uint32_t>{docs[0]}));
  r.unlock(docs[0]);
  EXPECT_EQ(r.lockList.count(), 0);

  // Deletion.
  EXPECT_EQ(r.deleteObjectFt(docs[2]), 0);
  EXPECT_FALSE(r.GetObject(docs[2], record));
  children.clear();
  EXPECT_EQ(r.PrepGetChildDocs(g, children), 0);
  EXPECT_EQ(dbtest::values(children), (std::vector<uint32_t>{docs[0], docs[1]}));
}

// Object stats against the real database, in batches of two ids, with own
// ids under two server words (0 and a server id that is no own address):
// the second batch holds an id smaller than the first batch's and one of
// them again. Every record the client gets is the one the database gives
// for that id alone.
TEST(KvsOpsEndToEndTest, ObjectStatsKeepEachRecordWithItsId) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog();
  zrtest::FreshLoop loop;
  SettingsScope settings(200, 1);
  RealSession s(ns, road);
  ASSERT_TRUE(s.ok);
  KVSReader& r = *s.reader;
  ObjIdArray tops;
  ASSERT_TRUE(r.queryIds("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  std::vector<uint32_t> docs;
  for (int k = 0; k < 3; ++k) {
    docs.push_back(
        s.insert("Type=Document\nDocumentType=text\nName=stats-" + std::to_string(k) + "\n",
                 tops[0].value()));
    ASSERT_NE(docs.back(), 0u);
  }
  // Three different records: a session lock, a user lock, neither.
  RString locked;
  ASSERT_TRUE(s.db->GetAndLock(docs[0], locked));
  ASSERT_TRUE(s.db->setUserLock(docs[1]));
  // Each object's record on its own.
  std::vector<std::string> alone;
  for (uint32_t id : docs) {
    ObjIdArray one;
    one.insert(ObjectID(id));
    DbLengths lengths;
    RString text;
    ASSERT_EQ(s.db->GetObjectStats(one, lengths, text), 1);
    ASSERT_EQ(lengths.count(), 1);
    alone.push_back(std::string(text.chars(), static_cast<size_t>(lengths[0])));
  }
  ASSERT_NE(alone[0], alone[1]);
  ASSERT_NE(alone[1], alone[2]);
  ASSERT_NE(alone[0], alone[2]);

  OidMap& map = r.oidMap();
  map.setDistributed();
  ObjIdArray local;
  local.insert(ObjectID(map.toLocal(GlobalOid(0, docs[1]))));
  local.insert(ObjectID(map.toLocal(GlobalOid(0, docs[2]))));
  local.insert(ObjectID(map.toLocal(GlobalOid(kServerId, docs[0]))));
  local.insert(ObjectID(map.toLocal(GlobalOid(kServerId, docs[1]))));
  KvsRequest q(7, 49);
  q.ids = GlobalOidList(local, map);
  q.idsKnown = true;
  r.r_GetObjectStats(&q);

  // The reply on the client's side, after the negotiation answer "Tl".
  const clientwire::Wire wire('l');
  std::string buf;
  auto readMore = [&] {
    if (!zrtest::readableWithin(s.client, 10000)) return false;
    const std::string more = zrtest::receivedSoFar(s.client);
    buf += more;
    return !more.empty();
  };
  while (buf.size() < 2 && readMore()) {
  }
  ASSERT_EQ(buf.substr(0, 2), "Tl");
  buf.erase(0, 2);
  clientwire::Wire::Reply reply;
  bool whole = false;
  while (!(whole = wire.next(buf, reply)) && readMore()) {
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(reply.ref, 7u);
  EXPECT_EQ(reply.code, 49);
  EXPECT_EQ(wire.getI32(reply), 0);
  std::vector<uint32_t> ids(wire.getU32(reply));
  for (uint32_t& id : ids) id = wire.getU32(reply);
  EXPECT_EQ(ids, docs);
  std::vector<uint32_t> lengths(ids.size());
  for (uint32_t& length : lengths) length = wire.getU32(reply);
  const std::string text = wire.getStr(reply);
  size_t at = 0;
  for (size_t k = 0; k < lengths.size() && k < alone.size(); ++k) {
    EXPECT_EQ(text.substr(at, lengths[k]), alone[k]) << k;
    at += lengths[k];
  }
  EXPECT_EQ(at, text.size());
}
