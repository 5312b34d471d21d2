// The API frame against the real pair in a network namespace of the test's
// own: identification, the user's object, objects read by name and by
// global id, children with their sort settings, parents, and configuration
// entries, through ZR_API_KVServer as the server's own jobs use it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/kestova/recordtext.h"
#include "kit/apireasons.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace framee2e {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string valueOf(const ZR_API_Object& o, const char* key) {
  return zrtest::apiValue(o, key, "-");
}

using zrtest::apiNames;

ZR_API_StringArray selectorOf(std::initializer_list<const char*> names) {
  ZR_API_StringArray s;
  for (const char* n : names) s.insert(n);
  return s;
}

}  // namespace

TEST(FrameEndToEnd, IdentifyReadNavigateAndConfigure) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;

  const std::string password = roadkit::Road::freshPassword();
  SmartPtr<KvStub> admin = road.systemClient();
  ASSERT_TRUE(admin.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.dbLog();
  const ObjectID root = admin->collectionByName("rootcollection");
  ASSERT_NE(root.value(), 0u);
  ObjectID home;
  ASSERT_TRUE(admin->InsertObject(
      "Type=Document\nDocumentType=collection\nName=frame-home\nRights=W:u olga\n",
      ("Parent=" + str(root.toString()) + "\n").c_str(), home))
      << admin->error();

  std::unique_ptr<ZR_API_KVServer> api;
  std::unique_ptr<ZR_API_KVServer> sysApi;
  ns.inside([&] {
    api.reset(new ZR_API_KVServer(road.address().c_str(), road.port()));
    sysApi.reset(new ZR_API_KVServer(road.address().c_str(), road.port()));
  });
  ASSERT_EQ(zrtest::apiReasons(api->server_()->error()), "");

  // Identification: a wrong password is refused; the right one twice.
  ZR_API_identify_In who;
  who.user = "olga";
  who.password = "wrong";
  EXPECT_EQ(zrtest::apiReasons(api->identify(who).error), "50001:18:");
  who.password = password.c_str();
  EXPECT_EQ(zrtest::apiReasons(api->identify(who).error), "");
  EXPECT_EQ(zrtest::apiReasons(api->identify(who).error), "");
  // The session of the refused identification identified olga once: the
  // second call sent nothing.
  const std::string log = road.kvLog();
  const size_t refused = log.find(" anonymous olga ");
  ASSERT_NE(refused, std::string::npos) << log;
  const size_t lineStart = log.rfind('\n', refused) + 1;
  const std::string session = log.substr(lineStart, 16);  // "TIDE 0x0000000n "
  int identified = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, session.size(), session) == 0 &&
        line.find(" olga olga ") != std::string::npos)
      ++identified;
  EXPECT_EQ(identified, 1) << log;
  ZR_API_identify_In sysWho;
  sysWho.user = "sam";
  sysWho.password = password.c_str();
  EXPECT_EQ(zrtest::apiReasons(sysApi->identify(sysWho).error), "");

  // The users' objects: the system user is marked.
  const ZR_API_user_Out olgaUser = api->user(ZR_API_user_In());
  EXPECT_FALSE(olgaUser.error.error()) << zrtest::apiReasons(olgaUser.error);
  EXPECT_EQ(valueOf(olgaUser.object, "UName"), "olga");
  EXPECT_EQ(valueOf(olgaUser.object, "ZR_IsSystem"), "-");
  const ZR_API_user_Out samUser = sysApi->user(ZR_API_user_In());
  EXPECT_EQ(valueOf(samUser.object, "UName"), "sam");
  EXPECT_EQ(valueOf(samUser.object, "ZR_IsSystem"), "true");

  // Olga's collection (sorted by name, descending) and two documents,
  // inserted on a connection of her own.
  SmartPtr<KvStub> olga = road.client(true, false, false);
  ASSERT_TRUE(olga.ptr() && olga->Identify("olga", password.c_str(), false)) << road.kvLog();
  ObjectID coll, docA, docB;
  ASSERT_TRUE(
      olga->InsertObject("Type=Document\nDocumentType=collection\nName=frame-coll\nSortOrder=-N\n",
                         ("Parent=" + str(home.toString()) + "\n").c_str(), coll))
      << olga->error() << road.kvLog();
  for (auto* d : {&docA, &docB}) {
    const std::string name = d == &docA ? "frame-a" : "frame-b";
    ASSERT_TRUE(olga->InsertObject(
        ("Type=Document\nDocumentType=text\nName=" + name + "\nTitle=en:" + name + "\n").c_str(),
        ("Parent=" + str(coll.toString()) + "\n").c_str(), *d))
        << olga->error() << road.kvLog();
  }

  // object: by name and by global id, with the computed counts.
  ZR_API_object_In byName;
  byName.object = "frame-coll";
  byName.selector = selectorOf({"ZR_RealParentCount", "ZR_RealChildrenCount"});
  const ZR_API_object_Out collOut = api->object(byName);
  ASSERT_EQ(zrtest::apiReasons(collOut.error), "");
  EXPECT_EQ(valueOf(collOut.object, "ZR_RealChildrenCount"), "2");
  EXPECT_EQ(valueOf(collOut.object, "ZR_RealParentCount"), "1");
  ZR_API_object_In byGoid;
  byGoid.object = valueOf(collOut.object, "GOid").c_str();
  EXPECT_EQ(valueOf(api->object(byGoid).object, "Name"), "frame-coll");
  byGoid.version = "ZR_VERSION_EXPERIMENTAL";  // passed on: no such version
  const ZR_API_object_Out noVersion = api->object(byGoid);
  EXPECT_TRUE(noVersion.error.error());
  EXPECT_EQ(noVersion.object.count(), 0);
  ZR_API_object_In missing;
  missing.object = "frame-none";
  EXPECT_EQ(zrtest::apiReasons(api->object(missing).error), "50001:2:frame-none");

  // children: the collection's own order travels with the list.
  ZR_API_children_In kids;
  kids.object = "frame-coll";
  ZR_API_children_Out listed = api->children(kids);
  ASSERT_EQ(zrtest::apiReasons(listed.error), "");
  ASSERT_EQ(listed.objects.count(), 2);
  EXPECT_EQ(listed.objects.private_().params().sortOrder(), "-N");
  EXPECT_TRUE(listed.objects.private_().params().sortOrderPriority());
  EXPECT_TRUE(listed.objects.sort(ZR_API_SortParams()));
  EXPECT_EQ(apiNames(listed.objects), "frame-b frame-a");
  // Of the home collection, without its own order: "#T", a default.
  kids.object = "frame-home";
  listed = api->children(kids);
  EXPECT_EQ(apiNames(listed.objects), "frame-coll");
  EXPECT_EQ(listed.objects.private_().params().sortOrder(), "#T");
  EXPECT_FALSE(listed.objects.private_().params().sortOrderPriority());
  // Refusals: parameters (nothing looked up), no collection.
  kids.object = "frame-a";
  EXPECT_EQ(zrtest::apiReasons(api->children(kids).error), "50001:10:");
  kids.parameters.insert(ZR_API_Attribute("Sort", "x"));
  kids.parameters.insert(ZR_API_Attribute("Depth", "1"));
  EXPECT_EQ(zrtest::apiReasons(api->children(kids).error), "50001:86:Depth; 50001:86:Sort");

  // parents of a document: its collection, with the default order.
  ZR_API_parents_In up;
  up.object = "frame-a";
  const ZR_API_parents_Out parents = api->parents(up);
  ASSERT_EQ(zrtest::apiReasons(parents.error), "");
  EXPECT_EQ(apiNames(parents.objects), "frame-coll");
  EXPECT_EQ(parents.objects.private_().params().sortOrder(), "#T");

  // A configuration entry for the collection, inserted and deleted.
  ZR_API_insertConfiguration_In conf;
  conf.object = "frame-coll";
  conf.comment = "first";
  const ZR_API_insertConfiguration_Out inserted = sysApi->insertConfiguration(conf);
  ASSERT_EQ(zrtest::apiReasons(inserted.error), "") << road.kvLog();
  const std::string entry = zrtest::apiText(inserted.configuration);
  ASSERT_EQ(entry.size(), 10u) << entry;
  EXPECT_EQ(entry.substr(0, 2), "0x");
  EXPECT_EQ(entry.find_first_not_of("0123456789abcdef", 2), std::string::npos) << entry;
  ZR_API_deleteConfiguration_In drop;
  drop.object = "frame-coll";
  const ZR_API_deleteConfiguration_Out deleted = sysApi->deleteConfiguration(drop);
  EXPECT_EQ(zrtest::apiReasons(deleted.error), "") << road.kvLog();
  EXPECT_EQ(zrtest::apiText(deleted.configuration).size(), 10u);
  // Deleting it again fails at the server: the interface error.
  const ZR_API_deleteConfiguration_Out again = sysApi->deleteConfiguration(drop);
  ASSERT_EQ(again.error.count(), 1) << zrtest::apiReasons(again.error);
  ZR_API_Reason r;
  again.error.reason(0, r);
  EXPECT_EQ(r.source(), 1);
  EXPECT_EQ(zrtest::apiText(again.configuration), "");
}

}  // namespace framee2e
