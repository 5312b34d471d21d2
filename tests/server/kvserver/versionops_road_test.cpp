// Versions inserted, purged, freed and deleted, and children as records, end
// to end: two real kvserver/lumastore pairs with their cache and full-text
// stand-ins; a distributed KvStub client of the first pair, the second pair
// the other server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/doccache/stub/dcstub.h"
#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace versionopsroad {
namespace {

const uint32_t kAny = 0xffffffffu;  // the experimental version's number

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Whether one recorded request of the cache stand-in names the number.
bool names(const std::vector<std::string>& lines, uint32_t lrn) {
  const std::string field = " lrn=" + std::to_string(lrn);
  for (const std::string& l : lines)
    if (l.find(field) != std::string::npos) return true;
  return false;
}

// The record of records that begins with "ObjectID=" and the id; empty when
// none does.
std::string recordOf(const RStringArray& records, ObjectID id) {
  const std::string head = "ObjectID=" + idText(id.value()) + "\n";
  for (int32_t k = 0; k < records.count(); ++k)
    if (str(records[k]).compare(0, head.size(), head) == 0) return str(records[k]);
  return "";
}

}  // namespace

TEST(VersionOpsRoadTest, VersionsAndChildrenAcrossTwoServers) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(true, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("keeper", "system", password)) << a.dbLog();
  ASSERT_TRUE(b.addUser("keeper", "system", password)) << b.dbLog();
  { ASSERT_TRUE(a.knowServer(roadkit::kAddress2)) << a.dbLog(); }
  {
    SmartPtr<KvStub> cb = b.client(true, false, false);
    ASSERT_TRUE(cb.ptr() != nullptr) << b.kvLog();
    ASSERT_TRUE(cb->Identify("keeper", password.c_str(), false)) << cb->error();
    const ObjectID topB = cb->collectionByName("rootcollection");
    ASSERT_NE(topB.value(), 0u);
    ObjectID there;
    ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=collection\nName=there\n",
                                 ("Parent=" + idText(topB.value()) + "\n").c_str(), there));
  }
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr) << a.kvLog();
  ASSERT_TRUE(c->Identify("keeper", password.c_str(), false)) << c->error();
  const ObjectID top = c->collectionByName("rootcollection");
  ASSERT_NE(top.value(), 0u);

  // The texts of six versions, stored in the first pair's cache.
  zrtest::StashKeep& cache = *a.stashkeep();
  SmartPtr<DcStub> dc = new DcStub(RString(""), RString(cache.registry().c_str()), false, 20, true);
  std::vector<LRN> texts(6);
  for (size_t k = 0; k < texts.size(); ++k) {
    RString checksum;
    ns.inside([&] {
      ASSERT_FALSE(
          dc->put(RString(("version text " + std::to_string(k)).c_str()), 0, texts[k], checksum)
              .failed());
    });
  }
  auto record = [&](size_t k) {
    return "Type=Document\nDocumentType=text\nTitle=en:Versioned\nPath=" +
           str(texts[k].toString()) + "\n";
  };

  // A document checked in as 1.0, then versions 1.5, 2.0, 2.1, 3.0 inserted.
  ObjectID document;
  ASSERT_TRUE(c->InsertObject(record(0).c_str(), ("Parent=" + idText(top.value()) + "\n").c_str(),
                              document))
      << c->error();
  ASSERT_TRUE(c->checkInVersion(document, kAny, kAny, "first", false)) << c->error();
  RString text;
  ASSERT_TRUE(c->GetObject(document, text));
  ASSERT_EQ(str(valueOf(text, "ZR_Version=")), "1.0");
  struct Number {
    uint32_t major, minor;
  } const numbers[] = {{1, 5}, {2, 0}, {2, 1}, {3, 0}};
  std::vector<ObjectID> versions = {document};
  for (size_t k = 0; k < 4; ++k) {
    ObjectID made;
    ASSERT_TRUE(c->insertVersion(document, numbers[k].major, numbers[k].minor,
                                 record(k + 1).c_str(), "ZR_VersionComment=inserted\n", made))
        << c->error() << a.kvLog();
    versions.push_back(made);
  }
  ObjIdArray history;
  ASSERT_TRUE(c->getVersionHistory(document, history)) << c->error();
  EXPECT_EQ(history.count(), 5);

  // Purged up to 2.0: 1.0, 1.5 and 2.0 go, their texts leave the full-text
  // index and the cache; 2.1 and 3.0 stay.
  const int ftRemovals = a.seekwell()->count("17");
  ASSERT_TRUE(c->purgeVersions(document, 2, 0)) << c->error() << a.kvLog();
  const ObjectID kept = versions[4];  // 3.0, the committed version
  ASSERT_TRUE(c->getVersionHistory(kept, history)) << c->error();
  EXPECT_EQ(history.count(), 2);
  EXPECT_TRUE(history.contains(versions[3]));
  EXPECT_TRUE(history.contains(versions[4]));
  EXPECT_EQ(a.seekwell()->count("17"), ftRemovals + 3);
  std::vector<std::string> removed = cache.requests(ProtocolBase::kREMOVE);
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(names(removed, texts[k].number)) << k;
  for (size_t k = 3; k < 5; ++k) EXPECT_FALSE(names(removed, texts[k].number)) << k;

  // An experimental version: freeing a number no version carries, or the
  // experimental version, removes nothing (8); deleting it removes its text.
  ObjectID experimental;
  ASSERT_TRUE(c->insertVersion(kept, kAny, kAny, record(5).c_str(), "", experimental))
      << c->error();
  ObjectID freed;
  EXPECT_FALSE(c->freeVersion(kept, 9, 9, freed));
  EXPECT_EQ(c->error(), 8);
  EXPECT_FALSE(c->freeVersion(kept, kAny, kAny, freed));
  EXPECT_EQ(c->error(), 8);
  ASSERT_TRUE(c->getVersionHistory(kept, history)) << c->error();
  EXPECT_EQ(history.count(), 3);
  ObjectID gone;
  ASSERT_TRUE(c->deleteVersion(kept, kAny, kAny, gone)) << c->error() << a.kvLog();
  EXPECT_TRUE(names(cache.requests(ProtocolBase::kREMOVE), texts[5].number));

  // Freeing 3.0 deletes 2.1 (its text leaves the cache) and answers 3.0.
  ASSERT_TRUE(c->freeVersion(kept, 3, 0, freed)) << c->error() << a.kvLog();
  EXPECT_EQ(freed, kept);
  EXPECT_FALSE(c->GetObject(versions[3], text));
  removed = cache.requests(ProtocolBase::kREMOVE);
  EXPECT_TRUE(names(removed, texts[3].number));
  EXPECT_FALSE(names(removed, texts[4].number));
  ASSERT_TRUE(c->GetObject(kept, text));

  // Children as records: the top level, an own collection, the other
  // server's root (its object 2 there).
  RStringArray records;
  ASSERT_TRUE(c->retrieveChildren(ObjectID(0u), records)) << c->error() << a.kvLog();
  EXPECT_NE(recordOf(records, top), "");
  bool other = false;
  ObjectID rootB;
  for (int32_t k = 0; k < records.count(); ++k) {
    if (str(records[k]).find("\nZR_GOID=0xc000020b 0x00000000\n") == std::string::npos) continue;
    other = true;
    rootB = ObjectID(valueOf(records[k], "ObjectID="));
  }
  EXPECT_TRUE(other) << records.count();
  ObjIdArray ids;
  ASSERT_TRUE(c->children(top, ids));
  ASSERT_TRUE(c->retrieveChildren(top, records)) << c->error();
  ASSERT_EQ(records.count(), ids.count());
  const std::string own = recordOf(records, kept);
  // The database's record is its id lines alone.
  EXPECT_EQ(own.find("\nZR_GOID=0xc000020a 0x"), 19u) << own;
  EXPECT_EQ(own.size(), 50u) << own;
  ASSERT_TRUE(other);
  ASSERT_TRUE(c->children(rootB, ids)) << c->error();
  ASSERT_TRUE(c->retrieveChildren(rootB, records)) << c->error() << a.kvLog() << b.kvLog();
  ASSERT_EQ(records.count(), ids.count());
  for (int32_t k = 0; k < ids.count(); ++k) {
    const std::string rec = recordOf(records, ids[k]);
    EXPECT_EQ(rec.find("\nZR_GOID=0xc000020b 0x"), 19u) << rec;
    EXPECT_EQ(rec.size(), 51u) << rec;  // ended by an empty line
  }
  const ObjectID there = roadkit::childWith(*c, rootB, "Name=there");
  ASSERT_NE(there.value(), 0u);
  EXPECT_NE(recordOf(records, there), "");

  const std::string log = a.kvLog();
  for (const char* tag : {"TIVN ", "TPVS ", "TFVN ", "TDVN ", "TRCH "})
    EXPECT_NE(log.find(tag), std::string::npos) << tag;
}

}  // namespace versionopsroad
