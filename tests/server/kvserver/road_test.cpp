// The first road end to end, client -> kvserver -> lumastore, with a KvStub
// client in every mode (text and binary encoding, compression, distributed
// ids): it identifies, finds the database's top collection among the
// root's children, inserts a collection into it and a document into that,
// reads both back, lists the children, finds both by key query and reads
// their records by id; then the parents lead back up to the root.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "server/kvserver/roadkit.h"

namespace roadtest {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), static_cast<size_t>(s.length())); }

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

struct Mode {
  const char* name;
  bool binary, distributed, compress;
};

}  // namespace

TEST(KvRoadTest, IdentifyInsertReadListAndFind) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  const Mode modes[] = {{"text", false, false, false},
                        {"binary", true, false, false},
                        {"compressed", true, false, true},
                        {"distributed", true, true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    zrtest::FreshLoop loop;
    SmartPtr<KvStub> c = road.client(m.binary, m.distributed, m.compress);
    ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
    ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
    EXPECT_NE(str(c->identity()).find("writer"), std::string::npos) << str(c->identity());

    // The root's children hold the database's top collection.
    ObjIdArray rootChildren;
    ASSERT_TRUE(c->children(ObjectID(0u), rootChildren)) << c->error();
    uint32_t top = 0;
    for (int32_t k = 0; k < rootChildren.count(); ++k) {
      RString record;
      ASSERT_TRUE(c->GetObject(rootChildren[k], record));
      if (valueOf(record, "Name=") == "rootcollection") top = rootChildren[k].value();
    }
    ASSERT_NE(top, 0u);
    RString rootRecord;
    ASSERT_TRUE(c->GetObject(ObjectID(0u), rootRecord));
    EXPECT_EQ(valueOf(rootRecord, "Name="), "zephroot");
    EXPECT_EQ(valueOf(rootRecord, "GOid="), "0xc000020a 0x00000000");

    const std::string coll = std::string("road-") + m.name;
    const std::string doc = std::string("doc-") + m.name;
    ObjectID collId, docId;
    ASSERT_TRUE(c->InsertObject(("Type=Document\nDocumentType=collection\nName=" + coll + "\n").c_str(),
                                ("Parent=" + idText(top) + "\n").c_str(), collId))
        << c->error();
    ASSERT_TRUE(c->InsertObject(("Type=Document\nDocumentType=text\nName=" + doc + "\nTitle=en:Road\n").c_str(),
                                ("Parent=" + idText(collId.value()) + "\n").c_str(), docId))
        << c->error();

    RString record;
    ASSERT_TRUE(c->GetObject(collId, record));
    EXPECT_EQ(valueOf(record, "Name="), coll.c_str());
    EXPECT_EQ(valueOf(record, "ObjectID="), idText(collId.value()).c_str());
    EXPECT_TRUE(valueOf(record, "GOid=").startsWith("0xc000020a 0x")) << str(record);
    ASSERT_TRUE(c->GetObject(docId, record));
    EXPECT_EQ(valueOf(record, "Title="), "en:Road");

    ObjIdArray kids;
    ASSERT_TRUE(c->children(collId, kids));
    ASSERT_EQ(kids.count(), 1);
    EXPECT_EQ(kids[0], docId);

    ObjIdArray found;
    ASSERT_TRUE(c->getObjByQuery(("Name=" + doc).c_str(), found));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0], docId);
    ASSERT_TRUE(c->getObjByQuery(("Name=" + coll).c_str(), found));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0], collId);

    ObjIdArray both;
    both.insert(collId);
    both.insert(docId);
    RStringArray records;
    ASSERT_TRUE(c->ObjectByIdQuery(both, "", records, 0));
    ASSERT_EQ(records.count(), 2);
    ASSERT_EQ(both.count(), 2);
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_EQ(valueOf(records[k], "ObjectID="), idText(both[k].value()).c_str()) << str(records[k]);

    // Up again: the collection's parent is the top collection, whose
    // parent is the session's root.
    ObjIdArray parents;
    ASSERT_TRUE(c->parents(collId, parents));
    ASSERT_EQ(parents.count(), 1);
    EXPECT_EQ(parents[0].value(), top);
    ASSERT_TRUE(c->parents(ObjectID(top), parents));
    ASSERT_EQ(parents.count(), 1);
    EXPECT_EQ(parents[0].value(), 0u);
  }
  const std::string log = road.kvLog();
  EXPECT_NE(log.find("TIOB "), std::string::npos);
  EXPECT_NE(log.find(" DST CPR 0x000002e4 0x000002e4"), std::string::npos) << log;
}

}  // namespace roadtest
