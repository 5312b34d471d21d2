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

#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/keeptime.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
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
    admin = road->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr);
    root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
  }
  void TearDown() override { api.reset(); }

  KvStub& stub() { return *api->server_()->stub(); }

  // A collection named name below parent (an id of olga's session, root
  // the system user's), olga's to change; below the root made by the
  // system user.
  ObjectID collection(const std::string& name, ObjectID parent) {
    ObjectID id;
    KvStub& c = parent == root ? *admin : stub();
    EXPECT_TRUE(c.InsertObject(("Type=Document\nDocumentType=collection\nName=" + name +
                                "\nTitle=en:" + name + "\nRights=W:u olga\n")
                                   .c_str(),
                               parent_parameter(parent), id))
        << c.error();
    // Ids are the session's own: olga's id of the collection.
    return stub().collectionByName(name.c_str());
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
  SmartPtr<KvStub> admin;
  ObjectID root;
};

TEST_F(VersionsEndToEnd, VersionsOfADocument) {
  const ObjectID home = collection("v-home", root);
  const ObjectID other = collection("v-other", root);
  document("v-doc", home, "first content");
  // Put under version control as 1.0.
  ASSERT_EQ(checkIn("v-doc", "1.0", 2, "the first"), "");
  EXPECT_EQ(value(object("v-doc"), "ZR_Version"), "1.0");
  // The comment is stored as given, not with its key a second time.
  EXPECT_EQ(value(object("v-doc"), "ZR_VersionComment"), "the first");

  // 1 MiB as version 1.1, with a comment of two lines.
  const std::string bytes = randomBytes(1 << 20, 11);
  const ZR_API_insertVersion_Out v11 = insertVersion("v-doc", "1.1", bytes, "first\nline", 1);
  ASSERT_EQ(zrtest::apiReasons(v11.error), "");
  EXPECT_EQ(value(v11.object, "ZR_Version"), "1.1");
  EXPECT_EQ(value(v11.object, "ZR_VersionComment"), "firstline");
  EXPECT_EQ(value(v11.object, "Path"), value(object("v-doc", "1.1"), "Path"));
  EXPECT_EQ(sha256(contentOf(value(v11.object, "GOid"))), sha256(bytes));

  // 2.0 with the client's "TimeModified" kept: the object returned shows
  // the server's time, a second read the given one.
  const char kGiven[] = "2001/02/03 04:05:06";
  const ZR_API_insertVersion_Out v20 = insertVersion("v-doc", "2.0", "two", "second", 3, kGiven);
  ASSERT_EQ(zrtest::apiReasons(v20.error), "");
  EXPECT_NE(value(v20.object, "TimeModified"), kGiven);
  EXPECT_EQ(value(object("v-doc", "2.0"), "TimeModified"), kGiven);
  EXPECT_EQ(value(object("v-doc", "2.0"), "ZR_VersionComment"), "second");

  // The history: every version, sorted by "-$".
  {
    ZR_API_history_In in;
    in.object = "v-doc";
    const ZR_API_history_Out out = api->history(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(out.objects.count(), 3);
    EXPECT_EQ(out.objects.private_().params().sortOrder(), "-$");
    EXPECT_TRUE(out.objects.private_().params().sortOrderPriority());
    const std::vector<std::string> all = history("v-doc");
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              std::set<std::string>({"1.0", "1.1", "2.0"}));
  }

  // Refusals on the road: not plain, no version, a bad option.
  EXPECT_EQ(zrtest::apiReasons(insertVersion("v-doc", "3.0", "x", "", 0).error),
            "50001:1:insertVersion() with  not plain");
  EXPECT_EQ(zrtest::apiReasons(insertVersion("v-doc", "", "x", "", 1).error), "50001:28:");
  EXPECT_EQ(history("v-doc").size(), 3u);

  // Version 1.1's attributes replaced, not strictly; an unknown parameter
  // is not looked at.
  {
    ZR_API_replaceVersion_In in;
    in.object = "v-doc";
    in.version = "1.1";
    in.attributes.insert(ZR_API_Attribute("Title", "en:changed"));
    in.parameters.insert(ZR_API_Attribute("strictreplace", "false"));
    in.parameters.insert(ZR_API_Attribute("Whatever", "x"));
    in.options = 1;
    ZR_API_replaceVersion_Out out;
    ns.inside([&] { out = api->replaceVersion(in); });
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(value(out.object, "Title"), "en:changed");
    EXPECT_EQ(value(object("v-doc", "1.1"), "ZR_VersionComment"), "firstline");
  }

  // 2.0 linked into another collection.
  {
    ZR_API_linkVersion_In in;
    in.object = "v-doc";
    in.destination = "v-other";
    in.version = "2.0";
    ASSERT_EQ(zrtest::apiReasons(api->linkVersion(in).error), "");
    ZR_API_children_In children;
    children.object = "v-other";
    const ZR_API_children_Out out = api->children(children);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    ASSERT_EQ(out.objects.count(), 1);
    ZR_API_Object child;
    out.objects.object(0, child);
    EXPECT_EQ(value(child, "ZR_LinkedVersion"), "2.0");
  }
  (void)other;

  // 1.1 removed, then everything up to 1.1 purged.
  {
    ZR_API_removeVersion_In in;
    in.object = "v-doc";
    in.version = "1.1";
    ASSERT_EQ(zrtest::apiReasons(api->removeVersion(in).error), "");
    std::vector<std::string> left = history("v-doc");
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              std::set<std::string>({"1.0", "2.0"}));
    in.options = 1;
    ASSERT_EQ(zrtest::apiReasons(api->removeVersion(in).error), "");
    left = history("v-doc");
    EXPECT_EQ(left, std::vector<std::string>({"2.0"}));
  }

  // 2.0 freed on a document without an experimental version: the object
  // answered is the one read back.
  {
    ZR_API_freeVersion_In in;
    in.object = "v-doc";
    in.version = "2.0";
    const ZR_API_freeVersion_Out out = api->freeVersion(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(value(out.object, "GOid"), value(object(value(out.object, "GOid")), "GOid"));
    EXPECT_EQ(value(out.object, "ZR_Version"), "");
    EXPECT_EQ(value(out.object, "TimeModified"), kGiven);
  }
}

// A tree checked in, out and reverted recursively, the reasons collected;
// the experimental version of a document freed is refused and every
// version stays.
TEST_F(VersionsEndToEnd, TreesAndTheExperimentalVersion) {
  const ObjectID tree = collection("v-tree", root);
  document("t-a", tree, "a");
  document("t-b", tree, "b");
  EXPECT_EQ(checkIn("v-tree", "1.0", 3), "");
  EXPECT_EQ(value(object("t-a"), "ZR_Version"), "1.0");
  EXPECT_EQ(value(object("t-b"), "ZR_Version"), "1.0");
  EXPECT_EQ(checkOut("v-tree", 1), "");
  EXPECT_EQ(value(object("t-a", "ZR_VERSION_EXPERIMENTAL"), "ZR_Version"), "experimental");
  {
    ZR_API_revert_In in;
    in.object = "v-tree";
    in.version = "1.0";
    in.options = 1;
    EXPECT_EQ(zrtest::apiReasons(api->revert(in).error), "");
    EXPECT_EQ(history("t-a"), std::vector<std::string>({"1.0"}));
    // A version that does not exist: the walker's records, in order.
    EXPECT_EQ(checkOut("v-tree", 1), "");
    in.version = "9.9";
    // One pair of records per document (each naming its version's id).
    const std::string r = zrtest::apiReasons(api->revert(in).error);
    EXPECT_EQ(r.substr(0, 11), "30006:13:0x") << r;
    EXPECT_EQ(r.substr(r.size() - 11), "; 30006:14:") << r;
    size_t pairs = 0;
    for (size_t at = r.find("30006:14:"); at != std::string::npos; at = r.find("30006:14:", at + 1))
      ++pairs;
    EXPECT_EQ(pairs, 2u) << r;
  }

  // The experimental version of t-b freed: refused, every version stays.
  EXPECT_EQ(checkOut("t-b", 0), "");
  const std::vector<std::string> before = history("t-b");
  ZR_API_freeVersion_In in;
  in.object = "t-b";
  in.version = "ZR_VERSION_EXPERIMENTAL";
  EXPECT_EQ(zrtest::apiReasons(api->freeVersion(in).error), "1:8:");
  EXPECT_EQ(history("t-b"), before);

  // Check-in with the object's own "TimeModified" kept (options bit 3),
  // against one without.
  const char kGiven[] = "2001/02/03 04:05:06";
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    const std::string name = keep ? "k-kept" : "k-server";
    document(name, tree, "k");
    // The document's "TimeModified" set to the given value first.
    RString record;
    ASSERT_EQ(zrtest::typedReasons(get_object(stub(), name.c_str(), RStringSet(), record, "")), "");
    ASSERT_EQ(zrtest::typedReasons(keep_time_modified(stub(), "test", record, kGiven, false)), "");
    ASSERT_EQ(value(object(name), "TimeModified"), kGiven);
    EXPECT_EQ(checkIn(name, "1.0", keep ? 2 | 8 : 2), "");
    if (keep) {
      EXPECT_EQ(value(object(name), "TimeModified"), kGiven);
    } else {
      EXPECT_NE(value(object(name), "TimeModified"), kGiven);
    }
  }
}

// A replace that keeps the client's "TimeModified" (bit 5) sets it on the
// version it changed and read back. With forced version control (bit 0)
// and no check-in (bit 2) that is the new experimental version, so a read
// without a version selection (the committed 1.0) shows neither the change
// nor the kept time; with the check-in it is the new committed version.
TEST_F(VersionsEndToEnd, KeptTimeModifiedGoesToTheReplacedVersion) {
  const ObjectID home = collection("kt-home", root);
  const char kGiven[] = "2001/02/03 04:05:06";
  struct Case {
    int32_t options;
    const char* returned;  // "ZR_Version" of the object returned
    const char* keptIn;    // the selection that reads the changed version
  } const cases[] = {
      {32, "", ""},
      {33, "experimental", "ZR_VERSION_EXPERIMENTAL"},
      {32 | 4 | 1, "1.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string name = "kt-" + std::to_string(c.options);
    document(name, home, "k");
    ZR_API_replace_In in;
    in.object = name.c_str();
    in.attributes.insert(ZR_API_Attribute("DocumentType", "Generic"));
    in.attributes.insert(ZR_API_Attribute("Keywords", "kw"));
    in.attributes.insert(ZR_API_Attribute("TimeModified", kGiven));
    in.parameters.insert(ZR_API_Attribute("strictreplace", "false"));
    in.options = c.options;
    ZR_API_replace_Out out;
    ns.inside([&] { out = api->replace(in); });
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(value(out.object, "ZR_Version"), c.returned);
    EXPECT_EQ(value(out.object, "Keywords"), "kw");
    EXPECT_NE(value(out.object, "TimeModified"), kGiven);
    const ZR_API_Object changed = object(name, c.keptIn);
    EXPECT_EQ(value(changed, "ZR_Version"), c.returned);
    EXPECT_EQ(value(changed, "Keywords"), "kw");
    EXPECT_EQ(value(changed, "TimeModified"), kGiven);
    if (c.options == 33) {
      const ZR_API_Object committed = object(name);
      EXPECT_EQ(value(committed, "ZR_Version"), "1.0");
      EXPECT_EQ(value(committed, "Keywords"), "");
      EXPECT_NE(value(committed, "TimeModified"), kGiven);
    }
  }
}

}  // namespace
}  // namespace versionse2e
