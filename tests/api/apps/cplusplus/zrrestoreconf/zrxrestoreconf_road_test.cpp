// The restore manager's identity lookup against the real pair in a network
// namespace of the test's own: birth places as the system stores them, and
// values of a saved file that must not change what the lookup asks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/roadkit.h"
#include "restorekit.h"

namespace {

using zrtest::obj;
typedef ZRXRestoreConfManager M;

class RestoreRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    ASSERT_TRUE(road_->addOrdinaryAndSystemUsers(password_)) << road_->dbLog();
    SmartPtr<KvStub> admin = road_->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr) << road_->kvLog();
    const ObjectID root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
    ObjectID home;
    ASSERT_TRUE(admin->InsertObject(
        "Type=Document\nDocumentType=collection\nName=rr-home\nRights=W:u olga\n",
        ("Parent=" + zrtest::str(root.toString()) + "\n").c_str(), home))
        << admin->error();
    ns_.inside([&] { api_.reset(new ZR_API_KVCSP(road_->address().c_str(), road_->port())); });
    ZR_API_identify_In who;
    who.user = "olga";
    who.password = password_.c_str();
    ASSERT_EQ(zrtest::apiReasons(api_->identify(who).error), "");
    manager_.reset(new ZRXRestoreConfManager(api_.get(), TransparentIOPtr(new zrtest::MemoryIO), "",
                                             nullptr, &callback_));
    manager_->setScope(2);
  }
  void TearDown() override {
    manager_.reset();
    api_.reset();
  }

  // Inserts a document of rr-home with the extra record lines; its record
  // as the server answers it.
  ZR_API_Object insert(const std::string& name, const std::string& extra) {
    KvStub& stub = *api_->server_()->stub();
    ObjectID id;
    const std::string record = "Type=Document\nDocumentType=Generic\nName=" + name + "\n" + extra;
    EXPECT_TRUE(stub.InsertObject(record.c_str(),
                                  ("Parent=" + read("rr-home", "ObjectID") + "\n").c_str(), id))
        << stub.error() << road_->kvLog();
    ZR_API_object_In in;
    in.object = name.c_str();
    return api_->object(in).object;
  }
  std::string read(const std::string& name, const char* key) {
    ZR_API_object_In in;
    in.object = name.c_str();
    in.selector.insert(key);
    const ZR_API_object_Out out = api_->object(in);
    return out.error.error() ? zrtest::apiReasons(out.error) : zrtest::firstValue(out.object, key);
  }

  zrtest::NetNamespace ns_;
  std::unique_ptr<roadkit::Road> road_;
  std::unique_ptr<ZR_API_KVCSP> api_;
  zrtest::ListingCallback callback_;
  std::unique_ptr<ZRXRestoreConfManager> manager_;
  const std::string password_ = roadkit::Road::freshPassword();
};

// An object that another server's configuration brought here carries that
// server's GOid as its birth place, with the blank. Its next restore finds it
// there and replaces it (the same object), instead of inserting a copy.
TEST_F(RestoreRoad, AnObjectIsFoundByItsBirthPlaceAsStored) {
  const char* const kBirth = "0x0a000001 0x00000012";
  const ZR_API_Object here = insert("rr-moved", std::string("ZR_BirthPlaceID=") + kBirth + "\n");
  const std::string time = zrtest::firstValue(here, "TimeCreated");
  ASSERT_NE(time, "");
  ASSERT_EQ(zrtest::firstValue(here, "ZR_BirthPlaceID"), kBirth);

  // How the database server's GOid index is asked: a blank ends the value,
  // "_" stands for it.
  for (const char* form : {"0x0a000001_0x00000012", "0x0a000001 0x00000012"}) {
    ZR_API_find_In raw;
    raw.keyQuery = (std::string("ZR_BirthPlaceID=") + form).c_str();
    raw.languages.insert(ZR_API_String("en"));
    EXPECT_EQ(api_->find(raw).objects.count(), form[10] == '_' ? 1 : 0) << form;
  }
  for (const char* goid : {kBirth, "0x0a000001_0x00000012"}) {
    SCOPED_TRACE(goid);
    ZR_API_Object record = obj({{"GOid", goid}, {"TimeCreated", time.c_str()}}), found;
    EXPECT_EQ(manager_->findID(record, found, true), M::ZRX_ID_FOUND)
        << zrtest::lines(callback_.errors());
    EXPECT_EQ(zrtest::firstValue(found, "Name"), "rr-moved");
  }
  // Another time is another object.
  ZR_API_Object other = obj({{"GOid", kBirth}, {"TimeCreated", "19990101000000"}}), found;
  EXPECT_EQ(manager_->findID(other, found, true), M::ZRX_ID_NOTFOUND);

  ZR_API_Object parent,
      object = obj({{"GOid", kBirth}, {"TimeCreated", time.c_str()}, {"Name", "rr-moved"}}), src,
      target;
  ZR_API_ObjectArray dest;
  ZRXObjectPtr history(new ZRXObject);
  callback_.setErrorMode(1);  // the file's parent is not mapped here
  EXPECT_EQ(manager_->getState(parent, object, src, dest, history, target), M::ZRX_REPLACE);
  EXPECT_EQ(zrtest::firstValue(target, "GOid"), zrtest::firstValue(here, "GOid"));
}

// A saved birth place that reads as a key query of its own: the restore
// must not take the object it names for the imported one.
TEST_F(RestoreRoad, ABirthPlaceNeverChangesTheQuery) {
  const ZR_API_Object victim = insert("target", "Title=en:keep me\n");
  const std::string time = zrtest::firstValue(victim, "TimeCreated");
  const std::string birth = "x||Name=target";
  // What the query would have been: it finds the object named target.
  ZR_API_find_In raw;
  raw.keyQuery = ("ZR_BirthPlaceID=" + birth + "&&TimeCreated=" + time).c_str();
  raw.languages.insert(ZR_API_String("en"));
  const ZR_API_find_Out hit = api_->find(raw);
  ZR_API_Object first;
  ASSERT_TRUE(hit.objects.object(0, first)) << zrtest::apiReasons(hit.error);
  ASSERT_EQ(zrtest::firstValue(first, "Name"), "target");

  ZR_API_Object parent, src, target;
  ZR_API_Object object = obj({{"GOid", "0x0a000001 0x00000077"},
                              {"ZR_BirthPlaceID", birth.c_str()},
                              {"TimeCreated", time.c_str()},
                              {"Name", "imported"}});
  ZR_API_ObjectArray dest;
  ZRXObjectPtr history(new ZRXObject);
  EXPECT_EQ(manager_->getState(parent, object, src, dest, history, target), M::ZRX_INSERT);
  EXPECT_EQ(target.count(), 0);
  EXPECT_EQ(read("target", "Title"), "en:keep me");
  EXPECT_EQ(read("target", "GOid"), zrtest::firstValue(victim, "GOid"));
}

}  // namespace
