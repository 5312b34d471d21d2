// The restore manager's identity lookup against the real pair in a network
// namespace of the test's own: birth places as the system stores them, and
// values of a saved file that must not change what the lookup asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/apps/cplusplus/zrloadconf/zrxloadconfmanager.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/file.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/loop.h"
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
    roadkit::RoadSpec spec, otherSpec;
    spec.standins = true;
    if (pairs_) roadkit::pairSpecs(true, &spec, &otherSpec);
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    if (pairs_) {
      other_.reset(new roadkit::Road(ns_, otherSpec));
      ASSERT_TRUE(other_->start()) << other_->dbLog() << other_->kvLog();
    }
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

  // A call of the API made inside the namespace (contents travel through
  // the document cache there).
  template <class F>
  auto in(F f) -> decltype(f()) {
    decltype(f()) out;
    ns_.inside([&] { out = f(); });
    return out;
  }
  std::string check(const ZR_API_Error& e) { return zrtest::apiReasons(e); }
  // Inserts a collection or document (bytes as its content; options 1:
  // checked in as 1.0) below parent; its GOid.
  std::string make(const std::string& name, const std::string& parent, const char* type,
                   const std::string& bytes = "", int32_t options = 0) {
    ZR_API_insert_In i;
    i.object = obj({{"Type", "Document"},
                    {"DocumentType", type},
                    {"Name", name.c_str()},
                    {"Title", ("en:" + name).c_str()}});
    i.parameters = obj({{"Parent", parent.c_str()}});
    if (!bytes.empty()) i.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
    i.options = options;
    const ZR_API_insert_Out o = in([&] { return api_->insert(i); });
    EXPECT_EQ(check(o.error), "") << name;
    return zrtest::firstValue(o.object, "GOid");
  }
  std::string anchor(const std::string& document, const char* position, const char* kind,
                     const std::string& destination = "") {
    ZR_API_insertAnchor_In i;
    i.object = obj({{"Position", position}, {"TAnchor", kind}});
    i.document = document.c_str();
    if (!destination.empty()) i.destination = destination.c_str();
    const ZR_API_insertAnchor_Out o = in([&] { return api_->insertAnchor(i); });
    EXPECT_EQ(check(o.error), "") << document;
    return zrtest::firstValue(o.object, "GOid");
  }
  std::string content(const std::string& goid) {
    ZR_API_content_In i;
    i.object = goid.c_str();
    i.options = 2;
    std::string out;
    ns_.inside([&] {
      ZR_API_content_Out got = api_->content(i);
      if (got.error.error()) {
        out = check(got.error);
        return;
      }
      RString text;
      if (!eat_content(*got.content.impl_(), text).error())
        out = std::string(text.chars(), size_t(text.length()));
    });
    return out;
  }
  ZR_API_ObjectArray list(const char* op, const std::string& goid) {
    const std::string what = op;
    ZR_API_ObjectArray none;
    if (what == "children") {
      ZR_API_children_In i;
      i.object = goid.c_str();
      return in([&] { return api_->children(i); }).objects;
    }
    if (what == "history") {
      ZR_API_history_In i;
      i.object = goid.c_str();
      return in([&] { return api_->history(i); }).objects;
    }
    if (what == "src") {
      ZR_API_srcAnchors_In i;
      i.object = goid.c_str();
      return in([&] { return api_->srcAnchors(i); }).objects;
    }
    ZR_API_dstAnchors_In i;
    i.object = goid.c_str();
    return in([&] { return api_->dstAnchors(i); }).objects;
  }
  // Every object below top, by name: its attributes but times, ids and
  // birth places, its members, its versions, its content, its anchors with
  // their positions and the names of their destinations' documents.
  // A document inserted again gets its first version checked in anew, at
  // the server's clock: a test of such a restore compares without the time.
  bool skipVersionTime_ = false;

  std::string dump(const std::string& top, std::map<std::string, std::string>* ids = nullptr) {
    static const std::set<std::string> skipped = {"GOid",
                                                  "ObjectID",
                                                  "TimeCreated",
                                                  "TimeModified",
                                                  "ZR_BirthPlaceID",
                                                  "TimeOpen",
                                                  "ZR_BirthTimeCreated",
                                                  "Path"};
    std::map<std::string, std::string> lines;
    std::vector<std::string> todo = {top};
    std::set<std::string> seen;
    while (!todo.empty()) {
      const std::string goid = todo.back();
      todo.pop_back();
      if (!seen.insert(goid).second) continue;
      ZR_API_object_In oi;
      oi.object = goid.c_str();
      const ZR_API_Object o = in([&] { return api_->object(oi); }).object;
      const std::string name = zrtest::firstValue(o, "Name");
      if (ids) (*ids)[name] = goid;
      std::string text;
      ZR_API_Attribute a;
      for (int i = 0; o.attribute(i, a); ++i) {
        const std::string key = zrtest::apiText(a.key());
        if (skipped.count(key) || (key == "ZR_VersionTime" && skipVersionTime_)) continue;
        const ZR_API_StringArray values = a.values();
        ZR_API_String v;
        for (int j = 0; values.string(j, v); ++j) text += " " + key + "=" + zrtest::apiText(v);
      }
      ZR_API_Object m;
      std::set<std::string> members;
      if (zrtest::firstValue(o, "DocumentType") == "collection") {
        const ZR_API_ObjectArray children = list("children", goid);
        for (int i = 0; children.object(i, m); ++i) {
          members.insert(zrtest::firstValue(m, "Name"));
          todo.push_back(zrtest::firstValue(m, "GOid"));
        }
        for (const std::string& n : members) text += " member=" + n;
      } else {
        text += " content=" + content(goid);
        const ZR_API_ObjectArray versions = list("history", goid);
        for (int i = 0; versions.object(i, m); ++i)
          text += " version=" + zrtest::firstValue(m, "ZR_Version");
        std::set<std::string> anchors;
        const ZR_API_ObjectArray src = list("src", goid), dst = list("dst", goid);
        for (int i = 0; src.object(i, m); ++i) {
          ZR_API_docOfAnchor_In di;
          di.object = zrtest::firstValue(m, "GDest").c_str();
          const ZR_API_Object d = in([&] { return api_->docOfAnchor(di); }).object;
          anchors.insert(" src " + zrtest::firstValue(m, "Position") + " -> " +
                         zrtest::firstValue(d, "Name"));
        }
        for (int i = 0; dst.object(i, m); ++i)
          anchors.insert(" dst " + zrtest::firstValue(m, "Position"));
        for (const std::string& x : anchors) text += x;
      }
      lines[name] = text;
    }
    std::string out;
    for (const auto& l : lines) out += l.first + ":" + l.second + "\n";
    return out;
  }
  // Restores the configuration saved in path into parent as the restore
  // application runs it; the reasons of both phases. between (if any) runs
  // after the parse, before the second phase.
  // With load, the load manager takes the restore manager's place, as the
  // load application runs it.
  std::string restore(const std::string& path, const std::string& parent,
                      const std::function<void()>& between = nullptr, bool load = false) {
    PlainFile* plain = new PlainFile;
    KvFilePtr opened(plain);
    if (!plain->open(path.c_str(), 0, 0666)) return "cannot open";
    const TransparentIOPtr input(new TransparentFileIO(opened));
    std::unique_ptr<ZRXRestoreConfManager> made(
        load ? new ZRXLoadConfManager(api_.get(), input, &callback_)
             : new ZRXRestoreConfManager(api_.get(), input, "", nullptr, &callback_));
    ZRXRestoreConfManager& manager = *made;
    manager.setScope(2);
    ZRExchangeIn driver;
    std::string reasons = check(in([&] { return driver.import(manager, parent.c_str(), false); }));
    if (!reasons.empty()) return reasons;
    if (between) between();
    return check(in([&] { return driver.remaining(manager); }));
  }
  // Gives the object another name (its type kept).
  void rename(const std::string& goid, const std::string& name, const char* documentType) {
    ZR_API_replace_In r;
    r.object = goid.c_str();
    r.attributes = obj({{"Name", name.c_str()},
                        {"Title", ("en:" + name).c_str()},
                        {"Type", "Document"},
                        {"DocumentType", documentType}});
    EXPECT_EQ(check(in([&] { return api_->replace(r); }).error), "") << name;
  }
  std::string save(const std::string& top) {
    const std::string path = saveDir_.path() + "/ZRConfiguration_0000002a.zrx";
    ZR_API_saveconf_In i;
    i.file = ZR_API_String(path.c_str());
    i.version = "1.0";
    i.configuration = "0x0000002a";
    i.objects.insert(ZR_API_String(top.c_str()));
    ZR_API_saveconf_Out o;
    ns_.inside([&] {
      ZR_API_saveconf application(api_.get());
      o = application.saveconf(i);
    });
    EXPECT_EQ(check(o.error), "") << road_->kvLog();
    return path;
  }

  bool pairs_ = false;  // a second pair (other_) beside the first, as between servers
  zrtest::NetNamespace ns_;
  zrtest::EnvScope noDistributed_{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress_{"KVCOMPRESS", nullptr};
  zrtest::FreshLoop loop_;
  zrtest::TempDir saveDir_;
  std::unique_ptr<roadkit::Road> road_, other_;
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

// A tree saved, changed in every way a restore undoes (an attribute, a
// document deleted with the destination of a link, a member added, a
// version checked in, a link removed and one added), and restored through
// the import driver and its second phase: it reads as before (the deleted
// document with its content and anchors, the links back through the
// source-anchor pass inside the tree and out of it), and restoring the
// unchanged tree changes nothing, ids included.
TEST_F(RestoreRoad, ARestoreBringsTheSavedTreeBack) {
  const std::string top = make("rs-top", "rr-home", "collection");
  const std::string sub = make("rs-sub", "rs-top", "collection");
  const std::string text = make("rs-text", "rs-top", "Generic", "text of rs-text\n");
  const std::string gone = make("rs-gone", "rs-sub", "Generic", "text of rs-gone\n");
  const std::string versioned = make("rs-ver", "rs-top", "Generic", "version 1.0\n", 1);
  const std::string outside = make("rs-out", "rr-home", "Generic", "outside\n");
  const std::string inDst = anchor(gone, "1 2", "Dst");
  const std::string outDst = anchor(outside, "1 2", "Dst");
  anchor(text, "1 2", "Src", inDst);
  const std::string outSrc = anchor(text, "3 4", "Src", outDst);
  auto checkIn = [&](const char* version) {
    ZR_API_checkOut_In o;
    o.object = versioned.c_str();
    ZR_API_checkIn_In i;
    i.object = versioned.c_str();
    i.version = version;
    EXPECT_EQ(check(in([&] { return api_->checkOut(o); }).error), "");
    EXPECT_EQ(check(in([&] { return api_->checkIn(i); }).error), "") << version;
  };
  checkIn("1.1");
  std::map<std::string, std::string> idsBefore;
  const std::string before = dump(top, &idsBefore);
  ASSERT_NE(before.find("rs-text: "), std::string::npos) << before;
  ASSERT_NE(before.find("src 1 2 -> rs-gone"), std::string::npos) << before;
  ASSERT_NE(before.find("src 3 4 -> rs-out"), std::string::npos) << before;
  const std::string path = save(top);

  // The changes.
  {
    ZR_API_replace_In r;
    r.object = text.c_str();
    r.attributes = obj({{"Name", "rs-text"},
                        {"Title", "en:changed"},
                        {"Type", "Document"},
                        {"DocumentType", "Generic"}});
    EXPECT_EQ(check(in([&] { return api_->replace(r); }).error), "");
    ZR_API_remove_In gone1;
    gone1.object = gone.c_str();
    gone1.parent = sub.c_str();
    EXPECT_EQ(check(in([&] { return api_->remove(gone1); }).error), "");
    make("rs-new", "rs-top", "Generic", "new\n");
    checkIn("1.2");
    ZR_API_remove_In src;
    src.object = outSrc.c_str();
    EXPECT_EQ(check(in([&] { return api_->remove(src); }).error), "");
    anchor(text, "7 8", "Src", outDst);
  }
  // Every change is there, else the restore below proves nothing.
  const std::string changed = dump(top);
  for (const char* part : {"Title=en:changed", "rs-new:", "version=1.2", "src 7 8 -> rs-out"})
    ASSERT_NE(changed.find(part), std::string::npos) << part << "\n" << changed;
  for (const char* part : {"rs-gone:", "src 3 4"})
    ASSERT_EQ(changed.find(part), std::string::npos) << part << "\n" << changed;

  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  EXPECT_EQ(dump(top), before);

  std::map<std::string, std::string> idsAfter;
  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  EXPECT_EQ(dump(top, &idsAfter), before);
  std::map<std::string, std::string> idsAgain;
  EXPECT_EQ(restore(path, "rr-home"), "");
  dump(top, &idsAgain);
  EXPECT_EQ(idsAgain, idsAfter);
  for (const char* kept : {"rs-top", "rs-sub", "rs-text", "rs-ver"})
    EXPECT_EQ(idsAfter[kept], idsBefore[kept]) << kept;
}

// Names of the saved tree that objects outside it took meanwhile: the
// restore writes its objects without them (a deleted document and a
// deleted collection inserted, a renamed document and a renamed collection
// replaced; a collection under a stand-in name, as it must have one) and
// gives each name back in its second phase, which warns (22) for every
// name still held. Once the holders let go, the next restore, or the
// second phase of a restore whose holders let go after its parse, brings
// the tree back as saved, the same objects.
TEST_F(RestoreRoad, NamesTakenOutsideTheTreeComeBackOnceReleased) {
  const std::string top = make("rn-top", "rr-home", "collection");
  const std::string sub = make("rn-sub", "rn-top", "collection");
  const std::string text = make("rn-text", "rn-top", "Generic", "text of rn-text\n");
  const std::string gone = make("rn-gone", "rn-sub", "Generic", "text of rn-gone\n");
  std::string box = make("rn-box", "rn-top", "collection");
  // The stand-in name of the box inserted anew: its saved id and its
  // parent's, each an object id.
  const std::string boxStandIn = "zr_tmp_name_" + box.substr(11) + "_" + top.substr(11);
  std::map<std::string, std::string> idsBefore;
  const std::string before = dump(top, &idsBefore);
  const std::string path = save(top);

  auto remove = [&](const std::string& goid, const std::string& parent) {
    ZR_API_remove_In r;
    r.object = goid.c_str();
    r.parent = parent.c_str();
    EXPECT_EQ(check(in([&] { return api_->remove(r); }).error), "");
  };
  // Each name of the tree taken by an object of rr-home: two objects
  // renamed, the box deleted.
  auto takeNames = [&](const std::string& suffix) {
    std::vector<std::string> holders;
    rename(text, "rn-text" + suffix, "Generic");
    rename(sub, "rn-sub" + suffix, "collection");
    remove(box, top);
    for (const char* name : {"rn-text", "rn-sub", "rn-box"})
      holders.push_back(make(name, "rr-home", "Generic", "holder\n"));
    return holders;
  };
  int released = 0;
  auto release = [&](const std::vector<std::string>& holders) {
    for (const std::string& h : holders)
      rename(h, "rn-holder-" + std::to_string(released++), "Generic");
  };
  // The members, in sorted order: "[name title coll]" or "[name title content]".
  auto members = [&](const std::string& goid) {
    std::set<std::string> found;
    ZR_API_Object m;
    const ZR_API_ObjectArray children = list("children", goid);
    for (int i = 0; children.object(i, m); ++i) {
      const std::string id = zrtest::firstValue(m, "GOid");
      found.insert(
          "[" + zrtest::firstValue(m, "Name") + " " + zrtest::firstValue(m, "Title") + " " +
          (zrtest::firstValue(m, "DocumentType") == "collection" ? "coll" : content(id)) + "]");
    }
    std::string out;
    for (const std::string& f : found) out += f;
    return out;
  };

  remove(gone, sub);
  std::vector<std::string> holders = takeNames("-x");
  holders.push_back(make("rn-gone", "rr-home", "Generic", "holder\n"));

  // While the names are held the restore warns for each, the objects are
  // back in their places with their contents, without their names.
  callback_.setWarningMode(1);
  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  std::string warned;
  for (const std::string& w : callback_.warnings())
    if (w.compare(0, 9, "30013/22 ") == 0) warned += w + "\n";
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 4) << warned;
  EXPECT_EQ(members(top), "[ en:rn-text text of rn-text\n][rn-sub-x en:rn-sub coll][" + boxStandIn +
                              " en:rn-box coll]");
  EXPECT_EQ(members(sub), "[ en:rn-gone text of rn-gone\n]");
  EXPECT_EQ(read("rn-gone", "GOid"), holders[3]);  // the holder kept its name

  release(holders);
  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  std::map<std::string, std::string> idsAfter;
  EXPECT_EQ(dump(top, &idsAfter), before);
  for (const char* kept : {"rn-top", "rn-sub", "rn-text"})
    EXPECT_EQ(idsAfter[kept], idsBefore[kept]) << kept;

  // Released between the parse and the second phase: the second phase
  // itself gives the names back, and drops the stand-in.
  box = idsAfter["rn-box"];
  holders = takeNames("-y");
  const size_t warnings = callback_.warnings().size();
  EXPECT_EQ(restore(path, "rr-home", [&] { release(holders); }), "")
      << zrtest::lines(callback_.errors());
  EXPECT_EQ(callback_.warnings().size(), warnings) << zrtest::lines(callback_.warnings());
  std::map<std::string, std::string> idsAgain;
  EXPECT_EQ(dump(top, &idsAgain), before);
  for (const char* kept : {"rn-top", "rn-sub", "rn-text", "rn-gone"})
    EXPECT_EQ(idsAgain[kept], idsAfter[kept]) << kept;
}

// The same for a document under version control, deleted while its name
// was taken: inserted without its name, given it back by the version's
// replace once the holder let go.
TEST_F(RestoreRoad, AVersionedDocumentGetsItsNameBack) {
  const std::string top = make("rv-top", "rr-home", "collection");
  const std::string versioned = make("rv-ver", "rv-top", "Generic", "version 1.0\n", 1);
  skipVersionTime_ = true;
  const std::string before = dump(top);
  ASSERT_NE(before.find("version=1.0"), std::string::npos) << before;
  const std::string path = save(top);

  ZR_API_remove_In r;
  r.object = versioned.c_str();
  r.options = 1;
  ASSERT_EQ(check(in([&] { return api_->remove(r); }).error), "");
  const std::string holder = make("rv-ver", "rr-home", "Generic", "holder\n");
  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  EXPECT_EQ(read("rv-ver", "GOid"), holder);
  std::map<std::string, std::string> ids;
  const std::string held = dump(top, &ids);
  EXPECT_NE(held.find("version=1.0"), std::string::npos) << held;
  EXPECT_EQ(held.find("Name=rv-ver"), std::string::npos) << held;
  bool warned = false;
  for (const std::string& w : callback_.warnings()) warned |= w.compare(0, 9, "30013/22 ") == 0;
  EXPECT_TRUE(warned) << zrtest::lines(callback_.warnings());

  rename(holder, "rv-holder", "Generic");
  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors());
  const std::string nameless = ids[""];
  EXPECT_EQ(dump(top, &ids), before);
  EXPECT_EQ(ids["rv-ver"], nameless);
}

// A tree as a client builds it: a document checked in twice after its
// first version (1.0, 1.1, 1.2) and, on the id that its insert answered
// (version 1.0 by now), a destination anchor that the other document's
// source anchor points at. A load into the unchanged tree adds nothing. A
// restore or a load into the emptied collection brings both documents
// back; the saved file holds the current version in full only, so the
// source anchor's destination is missing (a warning), not a failure.
TEST_F(RestoreRoad, CheckedInDocumentsComeBack) {
  const std::string top = make("rc-top", "rr-home", "collection");
  const std::string versioned = make("rc-ver", "rc-top", "Generic", "version 1.0\n", 1);
  const std::string plain = make("rc-plain", "rc-top", "Generic", "plain\n");
  for (const char* version : {"1.1", "1.2"}) {
    ZR_API_checkOut_In o;
    o.object = versioned.c_str();
    ZR_API_checkIn_In i;
    i.object = versioned.c_str();
    i.version = version;
    ASSERT_EQ(check(in([&] { return api_->checkOut(o); }).error), "");
    ASSERT_EQ(check(in([&] { return api_->checkIn(i); }).error), "") << version;
  }
  anchor(plain, "1 9", "Src", anchor(versioned, "1 2", "Dst"));
  const std::string before = dump(top);
  ASSERT_NE(before.find("src 1 9 -> "), std::string::npos) << before;
  ASSERT_NE(before.find("version=1.2"), std::string::npos) << before;
  const std::string path = save(top);
  // "GOid Name" of every member.
  auto members = [&] {
    std::set<std::string> names;
    ZR_API_Object m;
    const ZR_API_ObjectArray children = list("children", top);
    for (int i = 0; children.object(i, m); ++i)
      names.insert(zrtest::firstValue(m, "GOid") + " " + zrtest::firstValue(m, "Name"));
    return names;
  };
  const std::set<std::string> saved = members();
  ASSERT_EQ(saved.size(), 2u);

  EXPECT_EQ(restore(path, "rr-home", nullptr, true), "") << zrtest::lines(callback_.errors());
  EXPECT_EQ(members(), saved);
  EXPECT_EQ(dump(top), before);

  for (const bool load : {false, true}) {
    SCOPED_TRACE(load ? "load" : "restore");
    // A versioned document goes with its whole history.
    for (std::set<std::string> left = members(); !left.empty(); left = members()) {
      ZR_API_remove_In r;
      const std::string goid = left.begin()->substr(0, left.begin()->find(' ', 11));
      r.object = goid.c_str();
      r.options = 1;
      ASSERT_EQ(check(in([&] { return api_->remove(r); }).error), "") << *left.begin();
    }
    EXPECT_EQ(restore(path, "rr-home", nullptr, load), "") << zrtest::lines(callback_.errors());
    std::set<std::string> names;
    for (const std::string& m : members()) names.insert(m.substr(22));
    EXPECT_EQ(names, (std::set<std::string>{"rc-plain", "rc-ver"}));
    bool warned = false;
    for (const std::string& w : callback_.warnings()) warned |= w == "30026/30";
    EXPECT_TRUE(warned) << zrtest::lines(callback_.warnings());
  }
}

// The first server of two pairs, the second one (other_) holding the
// destinations that the tree's links point at.
class RestoreRoadPairs : public RestoreRoad {
 protected:
  RestoreRoadPairs() { pairs_ = true; }
};

// Links from the tree to another server: a link removed and a document
// deleted with its link are restored through the source-anchor pass, which
// inserts each with the other server's address and the destination's id
// there.
TEST_F(RestoreRoadPairs, LinksToAnotherServerComeBack) {
  // A document with a destination anchor on the other server.
  SmartPtr<KvStub> there = other_->systemClient();
  ASSERT_TRUE(there.ptr() != nullptr) << other_->kvLog();
  ObjectID far;
  ASSERT_TRUE(there->InsertObject(
      "Type=Document\nDocumentType=Generic\nName=rm-far\n",
      ("Parent=" + zrtest::str(there->collectionByName("rootcollection").toString()) + "\n")
          .c_str(),
      far))
      << there->error();
  ObjectID farAnchor;
  ASSERT_TRUE(there->InsertObject("Type=Anchor\nTAnchor=Dst\nPosition=5 6\n",
                                  ("Doc=" + zrtest::str(far.toString()) + "\n").c_str(), farAnchor))
      << there->error() << other_->kvLog();
  char destination[32];
  snprintf(destination, sizeof destination, "0xc000020b 0x%08x", farAnchor.value());

  const std::string top = make("rm-top", "rr-home", "collection");
  const std::string kept = make("rm-kept", "rm-top", "Generic", "kept\n");
  const std::string gone = make("rm-gone", "rm-top", "Generic", "gone\n");
  const std::string keptLink = anchor(kept, "1 2", "Src", destination);
  anchor(gone, "3 4", "Src", destination);
  auto links = [&](const std::string& document) {
    std::string out;
    ZR_API_Object m;
    const ZR_API_ObjectArray src = list("src", document);
    for (int i = 0; src.object(i, m); ++i)
      out +=
          "[" + zrtest::firstValue(m, "Position") + " -> " + zrtest::firstValue(m, "GDest") + "]";
    return out;
  };
  // This server shows each link through its stand-in of the far anchor;
  // the saved file names the far anchor itself, so the restore has to
  // reach the other server.
  const std::string keptLinks = links(kept), goneLinks = links(gone);
  ASSERT_NE(keptLinks, "") << road_->kvLog();
  ASSERT_NE(goneLinks, "") << road_->kvLog();
  const std::string path = save(top);
  const std::string saved = zrtest::readFile(path),
                    farGDest = "NAME=\"GDest\" VALUE=\"" + std::string(destination) + "\"";
  int farLinks = 0;
  for (size_t at = saved.find(farGDest); at != std::string::npos; at = saved.find(farGDest, at + 1))
    ++farLinks;
  ASSERT_EQ(farLinks, 2) << saved;

  ZR_API_remove_In r;
  r.object = keptLink.c_str();
  ASSERT_EQ(check(in([&] { return api_->remove(r); }).error), "");
  r.object = gone.c_str();
  r.parent = top.c_str();
  ASSERT_EQ(check(in([&] { return api_->remove(r); }).error), "");
  ASSERT_EQ(links(kept), "");

  EXPECT_EQ(restore(path, "rr-home"), "") << zrtest::lines(callback_.errors()) << road_->kvLog();
  EXPECT_EQ(links(kept), keptLinks);
  EXPECT_EQ(links(read("rm-gone", "GOid")), goneLinks);
}

}  // namespace
