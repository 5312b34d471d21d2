// Two session server pairs side by side in one namespace, each with its own
// cache and full-text stand-ins: each kvserver on port 418 of its own
// address serves its own database, whose root names that address.
#include <gtest/gtest.h>

#include <string>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

TEST(KvPairsTest, TwoPairsServeTheirOwnDatabases) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(true, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  ASSERT_NE(a.stashkeep(), nullptr);
  ASSERT_NE(b.seekwell(), nullptr);

  const struct {
    roadkit::Road* road;
    const char* goid;
  } rows[] = {{&a, "0xc000020a 0x00000000"}, {&b, "0xc000020b 0x00000000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.road->address());
    zrtest::FreshLoop loop;
    EXPECT_EQ(row.road->port(), 418);
    SmartPtr<KvStub> c = row.road->client(true, true, false);
    ASSERT_TRUE(c.ptr() != nullptr) << row.road->kvLog();
    ASSERT_TRUE(
        c->Identify("writer", row.road->trustedPassword("writer", "system").c_str(), false));
    RString root;
    ASSERT_TRUE(c->GetObject(ObjectID(0u), root));
    EXPECT_EQ(valueOf(root, "GOid="), row.goid);
  }
}
