// The connection's server information against the real pair in a network
// namespace of the test's own: lumastore with a custom index, kvserver with
// the full-text stand-in, and a ZR_Server made inside the namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/cplusplus/private/server_private.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace {

TEST(ServerEndToEnd, StatAndFtstatThroughTheSession) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  road.dbConfig("LUMASTORE::CUSTOMINDEX = Location:Keyword\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();

  zrtest::FreshLoop loop;
  std::unique_ptr<ZR_Server> server;
  ASSERT_TRUE(ns.inside([&] { server.reset(new ZR_Server(road.address().c_str(), road.port())); }));
  ASSERT_EQ(server->error().count(), 0) << server->stub()->error() << road.kvLog();
  EXPECT_EQ(server->stub()->protocolVersion(), 740);

  // "stat" reaches lumastore, whose other lines are passed over.
  EXPECT_EQ(server->typeInfo().toRecord(),
            "Keyword=LangKeyword\nLocation=Keyword\nName=NameKey\nSequence=Integer\n"
            "TimeCreated=Time\nTimeExpire=Time\nTimeModified=Time\nTimeOpen=Time\n"
            "Title=LangKeyword\nZR_BirthTimeCreated=Time\nZR_Version=Float\n");
  ASSERT_EQ(server->customIdx().count(), 1);
  EXPECT_EQ(server->customIdx()[0], "Location");
  // "ftstat" is answered by the full-text stand-in through the session.
  EXPECT_EQ(server->ftstat(), "SearchEngine=seekwell\nDocuments=0\n");
}

}  // namespace
