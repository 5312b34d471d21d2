// A configuration saved on one real pair and imported through the import
// driver into an empty collection of a second pair: first with insert
// decisions for everything (the tree, its names, titles, contents,
// versions and anchors read back through the API; the source anchors in
// temporary file 1; a name held on the second server deferred and given
// back), then a second time with decisions that replace and link.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/kestova/objid.h"
#include "kit/apireasons.h"
#include "kit/apitree.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "testmanager.h"

namespace {

using zrtest::ApiTree;

typedef std::vector<std::string> Lines;

std::string listing(const Lines& v) {
  std::string out;
  for (const std::string& l : v) out += l + "\n";
  return out;
}

// A manager for a saved configuration: adaptObject puts this server's id
// into "GOid" and "GDest" and drops the configuration's attributes,
// birthplaces as a restore sets them, and the decisions of the test.
class RoadManager : public zrtest::TestManager {
 public:
  using TestManager::TestManager;
  std::function<int(ZR_API_Object& version, ZRXObjectPtr& history, ZR_API_Object& target)> decide;

  int getState(ZR_API_Object&, ZR_API_Object& version, ZR_API_Object&, ZR_API_ObjectArray&,
               ZRXObjectPtr& history, ZR_API_Object& target) override {
    return decide(version, history, target);
  }
  bool adaptObject(ZR_API_Object& o) override {
    for (const char* key : {"GOid", "GDest"}) {
      const std::string text = ApiTree::valueOf(o, key);
      if (text.empty()) continue;
      GOid id;
      if (!id.fromString(text.c_str())) id = GOid();
      id.high = serverId();
      o.remove(ZR_API_String(key));
      o.insert(ZR_API_Attribute(ZR_API_String(key), ZR_API_String(id.toString())));
    }
    o.remove(ZR_API_String("ZR_ConfigurationVersion"));
    o.remove(ZR_API_String("ZR_Configuration"));
    return true;
  }
  bool setBirthPlace(ZR_API_Object& o) override {
    if (ApiTree::valueOf(o, "ZR_BirthPlaceID").empty())
      o.insert(ZR_API_Attribute(ZR_API_String("ZR_BirthPlaceID"),
                                ZR_API_String(ApiTree::valueOf(o, "GOid").c_str())));
    return true;
  }
  bool setBirthPlaceIfMoved(ZR_API_Object& o, const ZR_API_Object& server) override {
    if (ApiTree::valueOf(o, "GOid") != ApiTree::valueOf(server, "GOid")) setBirthPlace(o);
    return true;
  }
  // Whether another object holds one of the version's names (the names
  // land in the name map for the conflict handlers).
  bool nameTaken(ZR_API_Object& version, ZR_API_Object candidate = ZR_API_Object()) {
    ZRXObjectPtr none;
    return findName(version, candidate, none) == ZRX_NAME_FOUND;
  }
};

class VersionImportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, roadkit::pairsNs());
    roadkit::RoadSpec specA, specB;
    roadkit::pairSpecs(true, &specA, &specB);
    a_.reset(new roadkit::Road(ns_, specA));
    b_.reset(new roadkit::Road(ns_, specB));
    ASSERT_TRUE(a_->start()) << a_->dbLog() << a_->kvLog();
    ASSERT_TRUE(b_->start()) << b_->dbLog() << b_->kvLog();
    ASSERT_TRUE(a_->addOrdinaryAndSystemUsers(password_)) << a_->dbLog();
    ASSERT_TRUE(b_->addOrdinaryAndSystemUsers(password_)) << b_->dbLog();
    apiA_ = connect(*a_);
    apiB_ = connect(*b_);
    ASSERT_TRUE(apiA_ && apiB_);
  }
  void TearDown() override {
    apiA_.reset();
    apiB_.reset();
  }
  std::unique_ptr<ZR_API_KVServer> connect(const roadkit::Road& road) {
    std::unique_ptr<ZR_API_KVServer> api;
    ns_.inside([&] { api.reset(new ZR_API_KVServer(road.address().c_str(), road.port())); });
    ZR_API_identify_In who;
    who.user = "sam";
    who.password = password_.c_str();
    EXPECT_EQ(zrtest::apiReasons(api->identify(who).error), "");
    return api;
  }
  // Imports file into target on the second pair with the decisions.
  std::unique_ptr<RoadManager> import(
      const std::string& file, const std::string& target,
      const std::function<int(RoadManager&, ZR_API_Object&, ZRXObjectPtr&, ZR_API_Object&)>& decide,
      Lines* result) {
    // The file as the applications read it: the content streams wait for
    // its readiness on the event loop.
    KvFilePtr kv = new PlainFile(file.c_str(), O_RDONLY, 0);
    std::unique_ptr<RoadManager> manager(
        new RoadManager(apiB_.get(), TransparentIOPtr(new TransparentFileIO(kv)), &callback_));
    RoadManager* m = manager.get();
    manager->decide = [m, decide](ZR_API_Object& v, ZRXObjectPtr& h, ZR_API_Object& t) {
      return decide(*m, v, h, t);
    };
    ns_.inside([&] {
      ZRExchangeIn in;
      *result = zrtest::reasonLines(*in.import(*manager, target.c_str(), false).impl_());
    });
    return manager;
  }
  ZR_API_Object memberNamed(const std::string& collection, const std::string& name, ApiTree& tree) {
    for (const ZR_API_Object& o : tree.members(collection))
      if (ApiTree::valueOf(o, "Name") == name) return o;
    return ZR_API_Object();
  }

  zrtest::NetNamespace ns_;
  zrtest::EnvScope noDistributed_{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress_{"KVCOMPRESS", nullptr};
  zrtest::TempDir tmp_;
  zrtest::EnvScope tmpdir_{"TMPDIR", tmp_.path().c_str()};
  std::unique_ptr<roadkit::Road> a_, b_;
  zrtest::FreshLoop loop_;
  std::unique_ptr<ZR_API_KVServer> apiA_, apiB_;
  zrtest::ListingCallback callback_;
  const std::string password_ = roadkit::Road::freshPassword();
};

TEST_F(VersionImportRoad, ASavedConfigurationIsInsertedThenReplacedAndLinked) {
  // The tree on the first pair.
  ApiTree treeA(apiA_.get(), ns_);
  ApiTree treeB(apiB_.get(), ns_);
  // The second pair's targets first, and fillers on the first pair: the
  // ids of the saved tree, put into the second server's id space, must not
  // be those of the targets (the driver maps a target to itself).
  const std::string target = treeB.collection("im-target", "rootcollection", "Target");
  const std::string target2 = treeB.collection("im-target2", "rootcollection", "Target 2");
  for (const char* filler : {"im-filler1", "im-filler2", "im-filler3"})
    treeA.collection(filler, "rootcollection", filler);
  const std::string top = treeA.collection("im-top", "rootcollection", "Import top");
  treeA.collection("im-sub", "im-top", "Import sub");
  auto doc = [](const char* name, const char* type, const char* title) {
    return ApiTree::object({{"Type", "Document"},
                            {"DocumentType", type},
                            {"Name", name},
                            {"Title", std::string("en:") + title}});
  };
  const std::string text = "plain text\nof two lines\n";
  std::string binary(3000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7 + 3);
  ZR_API_Object textDoc = doc("im-text", "text", "Import text");
  textDoc.insert(ZR_API_Attribute(ZR_API_String("MimeType"), ZR_API_String("text/plain")));
  const std::string textA = treeA.document(textDoc, "im-sub", text);
  const std::string binA = treeA.document(doc("im-bin", "Generic", "Import bin"), "im-sub", binary);
  const std::string verA =
      treeA.document(doc("im-ver", "Generic", "Import ver"), "im-top", "version 1.0\n", 1);
  {
    ZR_API_checkOut_In out;
    out.object = verA.c_str();
    ZR_API_checkIn_In in;
    in.object = verA.c_str();
    in.version = "1.1";
    in.comment = "second";
    ns_.inside([&] {
      ASSERT_EQ(zrtest::apiReasons(apiA_->checkOut(out).error), "");
      ASSERT_EQ(zrtest::apiReasons(apiA_->checkIn(in).error), "");
    });
  }
  const std::string dstA =
      treeA.anchor(ApiTree::object({{"Position", "1 2"}, {"TAnchor", "Dst"}}), binA);
  treeA.anchor(ApiTree::object({{"Position", "1 2"}, {"TAnchor", "Src"}}), textA, dstA);
  treeA.anchor(
      ApiTree::object({{"Position", "5 6"}, {"TAnchor", "Src"}, {"Hint", "URL:http://x.test/"}}),
      textA);

  const std::string file = tmp_.path() + "/ZRConfiguration_00000777.zrx";
  {
    ZR_API_saveconf_In in;
    in.file = ZR_API_String(file.c_str());
    in.version = "1.0";
    in.configuration = "0x00000777";
    in.objects.insert(ZR_API_String(top.c_str()));
    ZR_API_saveconf_Out out;
    ns_.inside([&] {
      ZR_API_saveconf application(apiA_.get());
      out = application.saveconf(in);
    });
    ASSERT_FALSE(out.error.error()) << zrtest::apiReasons(out.error) << a_->kvLog();
  }

  // The second pair: an empty target, and a document that holds the name
  // of one of the file's documents.
  const std::string holder =
      treeB.document(doc("im-text", "Generic", "Holder"), "rootcollection", "holder\n");

  // First import: insert decisions (without names where one is taken).
  Lines result;
  std::unique_ptr<RoadManager> first = import(
      file, target,
      [](RoadManager& m, ZR_API_Object& v, ZRXObjectPtr& history, ZR_API_Object&) {
        const bool taken = m.nameTaken(v);
        if (ApiTree::valueOf(v, "ZR_Version").empty())
          return taken ? ZRXParseManager::ZRX_INSERT_NONAME : ZRXParseManager::ZRX_INSERT;
        if (history.ptr() == nullptr || history->versions().count() == 0)
          return taken ? ZRXParseManager::ZRX_INSERT_INITIALVERSION_NONAME
                       : ZRXParseManager::ZRX_INSERT_INITIALVERSION;
        return taken ? ZRXParseManager::ZRX_INSERT_VERSION_NONAME
                     : ZRXParseManager::ZRX_INSERT_VERSION;
      },
      &result);
  ASSERT_EQ(result, Lines()) << listing(callback_.errors()) << b_->kvLog();

  // The tree, read back on the second pair.
  const std::vector<ZR_API_Object> targetMembers = treeB.members(target);
  ASSERT_EQ(targetMembers.size(), 1u);
  const std::string topB = ApiTree::valueOf(targetMembers[0], "GOid");
  EXPECT_EQ(ApiTree::valueOf(targetMembers[0], "Name"), "im-top");
  EXPECT_EQ(ApiTree::valueOf(targetMembers[0], "Title"), "en:Import top");
  const ZR_API_Object subB = memberNamed(topB, "im-sub", treeB);
  const ZR_API_Object verB = memberNamed(topB, "im-ver", treeB);
  ASSERT_GT(subB.count(), 0);
  ASSERT_GT(verB.count(), 0);
  EXPECT_EQ(ApiTree::valueOf(subB, "Title"), "en:Import sub");
  const ZR_API_Object binB = memberNamed(ApiTree::valueOf(subB, "GOid"), "im-bin", treeB);
  const ZR_API_Object textB = memberNamed(ApiTree::valueOf(subB, "GOid"), "", treeB);
  ASSERT_GT(binB.count(), 0);
  ASSERT_GT(textB.count(), 0) << "the document whose name is held comes without it";
  EXPECT_EQ(ApiTree::valueOf(textB, "Title"), "en:Import text");
  EXPECT_EQ(ApiTree::valueOf(textB, "MimeType"), "text/plain");
  const std::string binGoid = ApiTree::valueOf(binB, "GOid");
  const std::string textGoid = ApiTree::valueOf(textB, "GOid");
  EXPECT_EQ(treeB.content(binGoid), binary);
  EXPECT_EQ(treeB.content(textGoid), text);
  // The versioned document: its saved version with number and comment.
  const ZR_API_Object ver = treeB.read(ApiTree::valueOf(verB, "GOid"));
  EXPECT_EQ(ApiTree::valueOf(ver, "ZR_Version"), "1.1");
  EXPECT_NE(ApiTree::valueOf(ver, "ZR_VersionComment").find("second"), std::string::npos);
  EXPECT_EQ(treeB.content(ApiTree::valueOf(verB, "GOid")), "version 1.0\n");
  // The destination anchor is on the new document; the source anchors wait
  // in temporary file 1 for the second pass, with the new document's id.
  EXPECT_EQ(treeB.destinationAnchors(binGoid).size(), 1u);
  // (The end of the outline finished the file.)
  const std::string tmp1 = zrtest::str(first->srcAnchorsToInsert().fileName());
  const std::string script = tmp_.path() + "/anchors.py";
  zrtest::writeFile(script,
                    "import sys, xml.etree.ElementTree as E\n"
                    "for l in E.parse(sys.argv[1]).getroot().iter('SRC_ANCHORS'):\n"
                    "    for a in l.iter('ATTRIBUTE'):\n"
                    "        if a.get('NAME') == 'GOid':\n"
                    "            print('saved', int(a.get('VALUE').split()[-1], 16))\n"
                    "for o in E.parse(sys.argv[2]).getroot().iter('OBJECT'):\n"
                    "    a = dict((x.get('N'), x.get('V')) for x in o.iter('A'))\n"
                    "    print('queued', int(a['GOid'].split()[-1], 16), a.get('ZR_DocID'))\n");
  std::string queued;
  const int code =
      zrtest::runShell("python3 " + script + " " + file + " " + tmp1 + " 2>&1", &queued);
  ASSERT_EQ(code, 0) << queued << zrtest::readFile(tmp1);
  std::vector<std::string> expected;
  std::string line, got;
  for (std::istringstream in(queued); std::getline(in, line);) {
    if (line.compare(0, 6, "saved ") == 0)
      expected.push_back("queued " + line.substr(6) + " " + textGoid);
    else
      got += line + "\n";
  }
  ASSERT_FALSE(expected.empty()) << queued;
  EXPECT_EQ(got, listing(expected));

  // The held name: deferred with the new document, refused (warning 22)
  // while the holder has it, given back once the holder lost it.
  ASSERT_EQ(first->noNameObjects().count(), 1);
  ZR_API_Object deferred;
  first->noNameObjects().object(0, deferred);
  EXPECT_EQ(ApiTree::valueOf(deferred, "GOid"), textGoid);
  EXPECT_EQ(ApiTree::valuesOf(deferred, "Name"), "im-text");
  ns_.inside([&] { first->insertNames(); });
  EXPECT_EQ(callback_.warnings().size(), 2u) << listing(callback_.warnings());
  EXPECT_EQ(callback_.warnings().back(), "30013/22 " + textGoid);
  EXPECT_EQ(ApiTree::valueOf(treeB.read(textGoid), "Name"), "");
  {
    ZR_API_Object renamed = treeB.read(holder);
    renamed.remove(ZR_API_String("Name"));
    renamed.insert(ZR_API_Attribute(ZR_API_String("Name"), ZR_API_String("im-holder")));
    ZR_API_replace_In in;
    in.object = holder.c_str();
    in.attributes = renamed;
    ns_.inside([&] { ASSERT_EQ(zrtest::apiReasons(apiB_->replace(in).error), ""); });
  }
  ns_.inside([&] { first->insertNames(); });
  EXPECT_EQ(ApiTree::valueOf(treeB.read(textGoid), "Name"), "im-text");

  // Second import, into the same target: every object replaced where the
  // first import put it, the versioned document linked into its parent
  // again (it was moved out of it to another collection before).
  std::map<std::string, std::string> firstMap;
  for (const auto& e : first->oidMap())
    firstMap[zrtest::str(e.first.toString())] = zrtest::str(e.second.toString());
  const std::string verGoid = ApiTree::valueOf(verB, "GOid");
  {
    ZR_API_Object changed = treeB.read(binGoid);
    changed.remove(ZR_API_String("Title"));
    changed.insert(ZR_API_Attribute(ZR_API_String("Title"), ZR_API_String("en:changed")));
    ZR_API_replace_In replace;
    replace.object = binGoid.c_str();
    replace.attributes = changed;
    ZR_API_link_In link;
    link.object = verGoid.c_str();
    link.destination = target2.c_str();
    ZR_API_remove_In remove;
    remove.object = verGoid.c_str();
    remove.parent = topB.c_str();
    ns_.inside([&] {
      ASSERT_EQ(zrtest::apiReasons(apiB_->replace(replace).error), "");
      ASSERT_EQ(zrtest::apiReasons(apiB_->link(link).error), "");
      ASSERT_EQ(zrtest::apiReasons(apiB_->remove(remove).error), "");
    });
  }
  ASSERT_EQ(treeB.members(topB).size(), 1u);
  std::unique_ptr<RoadManager> second = import(
      file, target,
      [&](RoadManager& m, ZR_API_Object& v, ZRXObjectPtr& history, ZR_API_Object& server) {
        const std::string id = ApiTree::valueOf(v, "GOid");
        if (!firstMap.count(id)) return int(ZRXParseManager::ZRX_ERROR);
        ZR_API_Object here = treeB.read(firstMap[id]);
        if (!ApiTree::valueOf(v, "ZR_Version").empty()) {
          history->clear();
          history->addVersion(new ZRXVersion(here.private_().attributes().toRecord()));
          return int(ZRXParseManager::ZRX_LINK_VERSION);
        }
        server = here;
        return m.nameTaken(v, here) ? int(ZRXParseManager::ZRX_REPLACE_NONAME)
                                    : int(ZRXParseManager::ZRX_REPLACE);
      },
      &result);
  ASSERT_EQ(result, Lines()) << listing(callback_.errors()) << b_->kvLog();
  EXPECT_EQ(treeB.members(target).size(), 1u);
  const ZR_API_Object linked = memberNamed(topB, "im-ver", treeB);
  EXPECT_EQ(ApiTree::valueOf(linked, "GOid"), verGoid);
  EXPECT_EQ(ApiTree::valueOf(memberNamed(target2, "im-ver", treeB), "GOid"), verGoid);
  EXPECT_EQ(ApiTree::valueOf(treeB.read(binGoid), "Title"), "en:Import bin");
  EXPECT_EQ(treeB.content(binGoid), binary);
  EXPECT_EQ(treeB.content(textGoid), text);
  EXPECT_EQ(ApiTree::valueOf(treeB.read(textGoid), "Name"), "im-text");
  // Each replaced object is mapped to itself as the first import made it.
  for (const auto& e : second->oidMap()) {
    const std::string exported = zrtest::str(e.first.toString());
    if (exported == ApiTree::valueOf(treeB.read(target), "GOid")) continue;
    EXPECT_EQ(firstMap[exported], zrtest::str(e.second.toString())) << exported;
  }
}

}  // namespace
