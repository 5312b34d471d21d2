// The version operations against the real pair in a network namespace of
// the test's own, with the cache server's stand-in taking every upload
// from its passive port. The fixture's documents are made through the
// client stub (InsertObject and the content's upload); the test program
// calls the API as the ordinary user "olga".
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/insertkit.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace versionse2e {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

ZR_API_Content textContent(const std::string& bytes) {
  return ZR_API_Content(ContentPrivate(
      ContentImplPtr(new ContentImpl_RString(RString(bytes.data(), int32_t(bytes.size())))),
      nullptr));
}

// The sha256sum(1) digest of bytes.
std::string sha256(const std::string& bytes) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/data";
  zrtest::writeFile(path, bytes);
  FILE* p = popen(("sha256sum " + path).c_str(), "r");
  if (!p) return "";
  char digest[65] = {0};
  const size_t n = std::fread(digest, 1, 64, p);
  pclose(p);
  return std::string(digest, n);
}

std::string value(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  o.value(key, v);
  return zrtest::apiText(v);
}

class VersionsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road.reset(new roadkit::Road(ns, spec));
    ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
    const std::string password = roadkit::Road::freshPassword();
    ASSERT_TRUE(road->addOrdinaryAndSystemUsers(password)) << road->dbLog();
    ns.inside([&] { api.reset(new ZR_API_KVCSP(road->address().c_str(), road->port())); });
    ZR_API_identify_In who;
    who.user = "olga";
    who.password = password.c_str();
    ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "");
    SmartPtr<KvStub> admin = road->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr);
    root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
  }
  void TearDown() override { api.reset(); }

  KvStub& stub() { return *api->server_()->stub(); }

  // A collection named name below parent.
  ObjectID collection(const std::string& name, ObjectID parent) {
    ObjectID id;
    EXPECT_TRUE(stub().InsertObject(
        ("Type=Document\nDocumentType=collection\nName=" + name + "\nTitle=en:" + name + "\n")
            .c_str(),
        parent_parameter(parent), id))
        << stub().error();
    return id;
  }
  // A "Generic" document named name below parent with bytes as content.
  ObjectID document(const std::string& name, ObjectID parent, const std::string& bytes) {
    ObjectID id;
    EXPECT_TRUE(stub().InsertObject(
        ("Type=Document\nDocumentType=Generic\nName=" + name + "\nTitle=en:" + name + "\n").c_str(),
        parent_parameter(parent), id))
        << stub().error();
    ns.inside([&] {
      EXPECT_EQ(zrtest::typedReasons(
                    upload_content(stub(), id,
                                   ContentPrivate(ContentImplPtr(new ContentImpl_RString(RString(
                                                      bytes.data(), int32_t(bytes.size())))),
                                                  nullptr),
                                   false, "fixture")),
                "");
    });
    return id;
  }
  // The content of the object named name, read whole.
  std::string contentOf(const std::string& name) {
    ZR_API_content_In in;
    in.object = name.c_str();
    std::string out;
    ns.inside([&] {
      ZR_API_content_Out got = api->content(in);
      EXPECT_EQ(zrtest::apiReasons(got.error), "") << name;
      RString text;
      EXPECT_FALSE(eat_content(*got.content.impl_(), text).error());
      out = str(text);
    });
    return out;
  }
  // The version of name selected by version (see get_objectid).
  ZR_API_Object object(const std::string& name, const char* version = "") {
    ZR_API_object_In in;
    in.object = name.c_str();
    in.version = version;
    const ZR_API_object_Out out = api->object(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "") << name << " " << version;
    return out.object;
  }
  // The "ZR_Version" values of name's history, in the array's order.
  std::vector<std::string> history(const std::string& name) {
    ZR_API_history_In in;
    in.object = name.c_str();
    const ZR_API_history_Out out = api->history(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "") << name;
    std::vector<std::string> versions;
    for (int32_t i = 0; i < out.objects.count(); ++i) {
      ZR_API_Object o;
      out.objects.object(i, o);
      versions.push_back(value(o, "ZR_Version"));
    }
    return versions;
  }
  std::string checkIn(const std::string& name, const char* version, int32_t options,
                      const char* comment = "") {
    ZR_API_checkIn_In in;
    in.object = name.c_str();
    in.version = version;
    in.comment = comment;
    in.options = options;
    return zrtest::apiReasons(api->checkIn(in).error);
  }
  std::string checkOut(const std::string& name, int32_t options) {
    ZR_API_checkOut_In in;
    in.object = name.c_str();
    in.options = options;
    return zrtest::apiReasons(api->checkOut(in).error);
  }
  ZR_API_insertVersion_Out insertVersion(const std::string& name, const char* version,
                                         const std::string& bytes, const char* comment,
                                         int32_t options, const char* timeModified = nullptr) {
    ZR_API_insertVersion_In in;
    in.object = name.c_str();
    in.version = version;
    in.attributes.insert(ZR_API_Attribute("Type", "Document"));
    in.attributes.insert(ZR_API_Attribute("DocumentType", "Generic"));
    in.attributes.insert(ZR_API_Attribute("Title", ("en:" + name + " " + version).c_str()));
    if (timeModified) in.attributes.insert(ZR_API_Attribute("TimeModified", timeModified));
    in.content = textContent(bytes);
    in.comment = comment;
    in.options = options;
    ZR_API_insertVersion_Out out;
    ns.inside([&] { out = api->insertVersion(in); });
    return out;
  }

  zrtest::NetNamespace ns;
  zrtest::EnvScope noDistributed{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress{"KVCOMPRESS", nullptr};
  std::unique_ptr<roadkit::Road> road;
  zrtest::FreshLoop loop;
  std::unique_ptr<ZR_API_KVCSP> api;
  ObjectID root;
};

TEST_F(VersionsEndToEnd, VersionsOfADocument) {
  const ObjectID home = collection("v-home", root);
  collection("v-other", root);
  document("v-doc", home, "first content");
  ASSERT_EQ(checkIn("v-doc", "1.0", 2), "");
  std::fprintf(stderr, "after checkin: %s\n",
               str(object("v-doc").private_().attributes().toRecord()).c_str());

  // 1 MiB as version 1.1, with a comment of two lines.
  const std::string bytes = randomBytes(1 << 20, 11);
  ZR_API_insertVersion_Out v11 = insertVersion("v-doc", "1.1", bytes, "first\nline", 1);
  ASSERT_EQ(zrtest::apiReasons(v11.error), "");
  std::fprintf(stderr, "v11: %s\n", str(v11.object.private_().attributes().toRecord()).c_str());
  EXPECT_EQ(value(v11.object, "ZR_Version"), "1.1");
  EXPECT_EQ(value(v11.object, "ZR_VersionComment"), "firstline");
  EXPECT_EQ(sha256(contentOf(value(v11.object, "GOid"))), sha256(bytes));
  for (auto v : history("v-doc")) std::fprintf(stderr, "hist %s\n", v.c_str());
}

}  // namespace
}  // namespace versionse2e
