// The version executors end to end: a KvStub client, the real kvserver and
// lumastore, the document cache stand-in holding the stored content. A
// document with content is checked in, checked out (its content copied in
// the cache), checked in unchanged with the changed-only flag (the
// experimental version dropped and its copy removed from the cache), then
// checked out and in for real, and duplicated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/doccache/stub/dcstub.h"
#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace versionsroad {
namespace {

const uint32_t kAny = 0xffffffffu;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Whether one recorded request of the stand-in names the reference number.
bool names(const std::vector<std::string>& lines, uint32_t lrn) {
  const std::string field = " lrn=" + std::to_string(lrn);
  for (const std::string& l : lines)
    if (l.find(field) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(VersionsRoadTest, CheckOutInRevertAndDuplicate) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::StashKeep& cache = *road.stashkeep();
  zrtest::FreshLoop loop;

  // The committed version's content, stored in the cache.
  LRN stored;
  RString checksum;
  SmartPtr<DcStub> dc = new DcStub(RString(""), RString(cache.registry().c_str()), false, 20, true);
  ns.inside(
      [&] { ASSERT_FALSE(dc->put(RString("the first text"), 0, stored, checksum).failed()); });
  ASSERT_TRUE(stored.isSet());

  SmartPtr<KvStub> c = road.client(true, false, false);
  ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
  ObjIdArray tops;
  ASSERT_TRUE(c->getObjByQuery("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  const ObjectID top = tops[0];
  ObjectID document;
  const std::string record =
      "Type=Document\nDocumentType=text\nName=versioned\nTitle=en:Versioned\nPath=" +
      str(stored.toString()) + "\nZR_Checksum=" + str(checksum) + "\n";
  ASSERT_TRUE(
      c->InsertObject(record.c_str(), ("Parent=" + idText(top.value()) + "\n").c_str(), document))
      << c->error();
  ASSERT_TRUE(c->checkInVersion(document, kAny, kAny, "first", false)) << c->error();

  // Check-out: the experimental version points at a copy of the content.
  ObjectID experimental;
  ASSERT_TRUE(c->checkOutVersion(document, experimental)) << c->error();
  ASSERT_NE(experimental, document);
  RString text;
  ASSERT_TRUE(c->GetObject(experimental, text));
  const LRN copy(valueOf(text, "Path="));
  ASSERT_TRUE(copy.isSet()) << str(text);
  EXPECT_NE(copy.number, stored.number);
  EXPECT_EQ(valueOf(text, "ZR_Checksum="), checksum);
  EXPECT_TRUE(names(cache.requests(ProtocolBase::kDUPLICATE), stored.number));

  // Checked in unchanged with the flag: reverted, the copy removed.
  ASSERT_TRUE(c->checkInVersion(experimental, kAny, kAny, "nothing new", true)) << c->error();
  ObjectID none;
  EXPECT_FALSE(c->getExperimentalVersion(document, none));
  ObjIdArray history;
  ASSERT_TRUE(c->getVersionHistory(document, history)) << c->error();
  EXPECT_EQ(history.count(), 1);
  ObjectID committed;
  ASSERT_TRUE(c->getCommittedVersion(document, committed));
  EXPECT_EQ(committed, document);
  EXPECT_TRUE(names(cache.requests(ProtocolBase::kREMOVE), copy.number)) << road.kvLog();
  EXPECT_FALSE(names(cache.requests(ProtocolBase::kREMOVE), stored.number));

  // Without the flag the version is made: two versions, the new one committed.
  ASSERT_TRUE(c->checkOutVersion(document, experimental)) << c->error();
  ASSERT_TRUE(c->checkInVersion(experimental, kAny, kAny, "second", false)) << c->error();
  ASSERT_TRUE(c->getVersionHistory(document, history));
  EXPECT_EQ(history.count(), 2);
  ASSERT_TRUE(c->getCommittedVersion(document, committed));
  EXPECT_EQ(committed, experimental);
  ASSERT_TRUE(c->GetObject(committed, text));
  EXPECT_EQ(valueOf(text, "ZR_Version="), "1.1");

  // Duplicate: a new document in the collection with its own copy.
  ObjectID twin;
  ASSERT_TRUE(c->duplicate(document, top, twin)) << c->error();
  ASSERT_TRUE(c->GetObject(twin, text));
  const LRN twinCopy(valueOf(text, "Path="));
  EXPECT_TRUE(twinCopy.isSet()) << str(text);
  EXPECT_NE(twinCopy.number, stored.number);
  EXPECT_NE(twinCopy.number, copy.number);
  EXPECT_EQ(valueOf(text, "ZR_Checksum="), checksum);

  const std::string log = road.kvLog();
  for (const char* tag : {"TCIV ", "TCOV ", "TGEV ", "TGVH ", "TGCV ", "TDUP "})
    EXPECT_NE(log.find(tag), std::string::npos) << tag;
}

}  // namespace versionsroad
