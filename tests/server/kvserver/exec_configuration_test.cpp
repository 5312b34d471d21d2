// The saved-configuration branches of the main-road executors, in-process
// against the scripted fake database (which must see no request for them)
// and a configuration access of the test's own: object retrieval (7, 79),
// the name lookup of key queries (9), records by id (11) mixed with own
// ids, children (3, 5, 44) and parents (4, 6).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/savedconf.h"
#include "kit/zrxversion.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace execconfigtest {
namespace {

using namespace fakedb;
typedef sessionkit::Session Session;
using sessionkit::Wire;

const uint32_t kDistributed = 0x80000000u;
const uint32_t kConf = 0xff000042u;  // a saved configuration's server word

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
std::string hexId(uint32_t v) { return str(kvsexec::idText(v)); }

std::vector<uint32_t> idsOf(const Wire& w, Wire::Reply& r) {
  std::vector<uint32_t> ids(w.getU32(r));
  for (uint32_t& id : ids) id = w.getU32(r);
  return ids;
}

// One saved configuration: collection 1 holds document 10 and collections
// 20, 21; document 5 ("home") links to document 9; every object's parent
// is 1. Objects without a text are missing.
class TestAccess : public ZRXConfigurationAccess {
 public:
  TestAccess() : ZRXConfigurationAccess(nullptr) {
    add(1, "Type=Document\nDocumentType=collection\nName=top-0xff000042\n");
    add(5,
        "Type=Document\nName=home-0xff000042\nTitle=en:Home\nDest=0x00000009\nGDest=0xff000042 "
        "0x00000009\n");
    add(9, "Type=Document\nName=away-0xff000042\nTitle=en:Away\n");
  }
  Ref<ZRXObject> retrieveObject(const GOid& id) override {
    auto it = elements_.find({id.high, id.low});
    return it == elements_.end() ? Ref<ZRXObject>() : it->second;
  }
  bool getAnchors(const GOid& id, GOidVector& out) override {
    if (id.low != 5) return false;
    out.append(GOid(30, kConf));
    return true;
  }
  bool getParents(const GOid&, GOidVector& out) override {
    out.append(GOid(1, kConf));
    return true;
  }
  bool getChildContainers(const GOid& id, GOidVector& out) override {
    if (id.low != 1) return false;
    out.append(GOid(20, kConf));
    out.append(GOid(21, kConf));
    return true;
  }
  bool getChildDocuments(const GOid& id, GOidVector& out) override {
    if (id.low != 1) return false;
    out.append(GOid(10, kConf));
    return true;
  }
  bool getObjectByName(uint32_t conf, const char* name, GOidVector& out) override {
    names.push_back(name);
    if (conf != kConf || std::string(name) != "home") return false;
    out.append(GOid(5, kConf));
    return true;
  }
  std::vector<std::string> names;

 private:
  void add(uint32_t id, const char* text) {
    elements_[{kConf, id}] = zrtest::objectOfRecord(GOid(id, kConf), text);
  }
  std::map<std::pair<uint32_t, uint32_t>, Ref<ZRXObject>> elements_;
};

// The own server address for the sessions.
class OwnAddress {
 public:
  OwnAddress() : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = 0xc000020au;
  }
  ~OwnAddress() { ServerSettings::instance().serverId = saved_; }

 private:
  uint32_t saved_;
};

}  // namespace

// Object retrieval and key queries: the record in client form ("ObjectID="
// with the local id first, "Dest=" taken from "GDest=", "GOid=" with the
// configuration's server word last); a missing object and a failed name
// lookup answer 8; a dash and a number without "0xff" is an ordinary key
// query of the own database.
TEST(ExecConfigurationTest, ObjectsAndNames) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  Session s(expect(10, 740, {fakedb::s("Home-0x00000042")}) +
            reply(10, 740, {u(1), a({33}), fakedb::s("")}));
  ASSERT_TRUE(s.ok);
  TestAccess* access = new TestAccess;
  s.reader->setConfigurationAccess(access);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  const uint32_t missing = map.toLocal(GlobalOid(kConf, 7));
  s.run(s.ready(740 | kDistributed) + s.wire.request(1, 7, s.wire.u32(five)) +
        s.wire.request(2, 79, s.wire.u32(0) + s.wire.u32(five)) +
        s.wire.request(3, 7, s.wire.u32(missing)) +
        s.wire.request(4, 9, Wire::str("home-0xff000042")) +
        s.wire.request(5, 9, Wire::str("gone-0xff000042")) +
        s.wire.request(6, 9, Wire::str("Home-0x00000042")));
  ASSERT_EQ(s.reply().code, 25);
  const uint32_t nine = map.toLocal(GlobalOid(kConf, 9));
  const std::string expected =
      "ObjectID=" + hexId(five) +
      "\nType=Document\nName=home-0xff000042\nTitle=en:Home\nDest=" + hexId(nine) +
      "\nGDest=0xff000042 0x00000009\nGOid=0xff000042 0x00000005\n";
  for (int32_t code : {7, 79}) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getStr(r), expected);
  }
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, 3u);
  EXPECT_EQ(s.wire.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");

  r = s.reply();
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{five});
  r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 8);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{});
  r = s.reply();
  EXPECT_EQ(r.ref, 6u);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{map.toLocal(GlobalOid(0, 33))});
  EXPECT_EQ(access->names, (std::vector<std::string>{"home", "gone"}));
  EXPECT_EQ(s.finish(), "ok");
}

// Records by id of saved objects come from the store with the filter
// applied (a missing one is left out), beside own objects from the
// database, one entry per local id in ascending order.
TEST(ExecConfigurationTest, RecordsById) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  const std::string ownRecord = "ObjectID=0x00000003\nTitle=en:Home\n";
  Session s(
      expect(4, 740, {i(0), a({3})}) +
      reply(4, 740, {i(1), i(3), i(static_cast<int32_t>(ownRecord.size())), fakedb::s(ownRecord)}));
  ASSERT_TRUE(s.ok);
  s.reader->setConfigurationAccess(new TestAccess);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t nine = map.toLocal(GlobalOid(kConf, 9));
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  const uint32_t seven = map.toLocal(GlobalOid(kConf, 7));
  const uint32_t three = map.toLocal(GlobalOid(0, 3));
  s.run(s.ready(740 | kDistributed) +
        s.wire.request(
            1, 11,
            s.wire.u32(0) + s.wire.ids({three, five, seven, nine}) + Wire::str("Title=en:Home")) +
        s.wire.request(2, 11, s.wire.u32(0) + s.wire.ids({nine, five, seven})));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  // Local ids in the order handed out: nine, five, seven, three.
  ASSERT_EQ(idsOf(s.wire, r), (std::vector<uint32_t>{five, three}));
  const std::string ownShown =
      "ObjectID=" + hexId(three) + "\nTitle=en:Home\nGOid=0xc000020a 0x00000003\n";
  const std::string fiveShown =
      "ObjectID=" + hexId(five) +
      "\nType=Document\nName=home-0xff000042\nTitle=en:Home\nDest=" + hexId(nine) +
      "\nGDest=0xff000042 0x00000009\nGOid=0xff000042 0x00000005\n";
  EXPECT_EQ(s.wire.getU32(r), fiveShown.size());
  EXPECT_EQ(s.wire.getU32(r), ownShown.size());
  EXPECT_EQ(s.wire.getStr(r), fiveShown + ownShown);

  r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  ASSERT_EQ(idsOf(s.wire, r), (std::vector<uint32_t>{nine, five}));
  s.wire.getU32(r);
  s.wire.getU32(r);
  const std::string text = s.wire.getStr(r);
  EXPECT_NE(text.find("Name=away-0xff000042\nTitle=en:Away\nGOid=0xff000042 0x00000009\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(s.finish(), "ok");
}

// Children of a saved collection by kind, parents and anchors of a saved
// object; children of an object that is no collection there answer 8.
TEST(ExecConfigurationTest, ChildrenParentsAndAnchors) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->setConfigurationAccess(new TestAccess);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t top = map.toLocal(GlobalOid(kConf, 1));
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  s.run(s.ready(740 | kDistributed) + s.wire.request(1, 44, s.wire.u32(top)) +
        s.wire.request(2, 3, s.wire.u32(top)) + s.wire.request(3, 5, s.wire.u32(top)) +
        s.wire.request(4, 44, s.wire.u32(five)) + s.wire.request(5, 4, s.wire.u32(five)) +
        s.wire.request(6, 8, s.wire.u32(five)) + s.wire.request(7, 6, s.wire.u32(five)));
  ASSERT_EQ(s.reply().code, 25);
  const uint32_t ten = map.toLocal(GlobalOid(kConf, 10));
  const uint32_t twenty = map.toLocal(GlobalOid(kConf, 20));
  const uint32_t twentyOne = map.toLocal(GlobalOid(kConf, 21));
  const uint32_t anchor = map.toLocal(GlobalOid(kConf, 30));
  const struct {
    int32_t code, err;
    std::vector<uint32_t> ids;
  } expected[] = {
      {44, 0, {ten, twenty, twentyOne}},
      {3, 0, {twenty, twentyOne}},
      {5, 0, {ten}},
      {44, 8, {}},
      {4, 0, {top}},
      {8, 0, {anchor}},
  };
  for (const auto& e : expected) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(s.wire.getI32(r), e.err) << e.code;
    EXPECT_EQ(idsOf(s.wire, r), e.ids) << e.code;
  }
  Wire::Reply r = s.reply();  // code 6: the ids only
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{top});
  EXPECT_EQ(s.finish(), "ok");
}

// The same branches over a saved configuration's file, read through the
// session's own access (a reader over a configuration file manager).
namespace {

zrtest::SavedVersion savedVersion(uint32_t id, bool document, std::vector<uint32_t> parents,
                                  zrtest::SavedMeta meta) {
  zrtest::SavedVersion v;
  v.id = id;
  v.document = document;
  v.parents = std::move(parents);
  v.meta = std::move(meta);
  return v;
}

zrtest::SavedObject savedObject(const zrtest::SavedVersion& v) {
  zrtest::SavedObject o;
  o.collection = !v.document;
  o.versions = {v};
  return o;
}

// What TestAccess answers, as a file: collection 1 lists document 10 and
// collections 20, 21; document 5 ("home", an anchor 30) links to 9.
zrtest::SavedConfiguration savedFile() {
  zrtest::SavedConfiguration c(kConf);
  zrtest::SavedVersion top = savedVersion(
      1, false, {}, {{"Type", "Document"}, {"DocumentType", "collection"}, {"Name", "top"}});
  top.childDocuments = {10};
  top.childContainers = {20, 21};
  zrtest::SavedVersion home = savedVersion(5, true, {1},
                                           {{"Type", "Document"},
                                            {"Name", "home"},
                                            {"Title", "en:Home"},
                                            {"Dest", "0x00000009"},
                                            {"GDest", "0xff000042 0x00000009"}});
  home.anchors = {30};
  home.sourceAnchors = {savedObject(savedVersion(30, true, {}, {{"Position", "0,4"}}))};
  zrtest::SavedObject root = savedObject(top);
  root.children = {
      savedObject(savedVersion(10, true, {1}, {{"Type", "Document"}})),
      savedObject(savedVersion(20, false, {1}, {})),
      savedObject(savedVersion(21, false, {1}, {})),
      savedObject(home),
      savedObject(savedVersion(9, true, {1},
                               {{"Type", "Document"}, {"Name", "away"}, {"Title", "en:Away"}})),
  };
  c.outline = {root};
  return c;
}

}  // namespace

TEST(ExecConfigurationTest, ObjectsAndNamesFromAFile) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  zrtest::SavedDirectory directory;
  zrtest::SavedConfiguration file = savedFile();
  ASSERT_TRUE(directory.add(file));
  Session s("", 'l', sessionkit::StubServers(), &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  const uint32_t missing = map.toLocal(GlobalOid(kConf, 7));
  s.run(s.ready(740 | kDistributed) + s.wire.request(1, 7, s.wire.u32(five)) +
        s.wire.request(2, 79, s.wire.u32(0) + s.wire.u32(five)) +
        s.wire.request(3, 7, s.wire.u32(missing)) +
        s.wire.request(4, 9, Wire::str("Name=home-0xff000042")) +
        s.wire.request(5, 9, Wire::str("Name=gone-0xff000042")) +
        s.wire.request(6, 9, Wire::str("Name=home-0xff000043")));
  ASSERT_EQ(s.reply().code, 25);
  const uint32_t nine = map.toLocal(GlobalOid(kConf, 9));
  const std::string expected =
      "ObjectID=" + hexId(five) +
      "\nType=Document\nName=home-0xff000042\nTitle=en:Home\nDest=" + hexId(nine) +
      "\nGDest=0xff000042 0x00000009\nGOid=0xff000042 0x00000005\n";
  for (int32_t code : {7, 79}) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getStr(r), expected);
  }
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, 3u);
  EXPECT_EQ(s.wire.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");
  // Found; a name the file does not hold (found nothing: 0 hits); a
  // configuration without a file (8).
  const struct {
    int32_t err;
    std::vector<uint32_t> ids;
  } names[] = {{0, {five}}, {0, {}}, {8, {}}};
  for (const auto& n : names) {
    r = s.reply();
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(s.wire.getI32(r), n.err);
    EXPECT_EQ(idsOf(s.wire, r), n.ids);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// Three ids, the second missing: two records, two end offsets.
TEST(ExecConfigurationTest, RecordsByIdFromAFile) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  zrtest::SavedDirectory directory;
  zrtest::SavedConfiguration file = savedFile();
  ASSERT_TRUE(directory.add(file));
  Session s("", 'l', sessionkit::StubServers(), &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t nine = map.toLocal(GlobalOid(kConf, 9));
  const uint32_t seven = map.toLocal(GlobalOid(kConf, 7));
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  s.run(s.ready(740 | kDistributed) +
        s.wire.request(1, 11, s.wire.u32(0) + s.wire.ids({nine, seven, five})));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  ASSERT_EQ(idsOf(s.wire, r), (std::vector<uint32_t>{nine, five}));
  const std::string nineShown = "ObjectID=" + hexId(nine) +
                                "\nType=Document\nName=away-0xff000042\nTitle=en:Away\nGOid="
                                "0xff000042 0x00000009\n";
  const std::string fiveShown =
      "ObjectID=" + hexId(five) +
      "\nType=Document\nName=home-0xff000042\nTitle=en:Home\nDest=" + hexId(nine) +
      "\nGDest=0xff000042 0x00000009\nGOid=0xff000042 0x00000005\n";
  EXPECT_EQ(s.wire.getU32(r), nineShown.size());
  EXPECT_EQ(s.wire.getU32(r), fiveShown.size());
  EXPECT_EQ(s.wire.getStr(r), nineShown + fiveShown);
  EXPECT_EQ(s.finish(), "ok");
}

// Children by kind, parents and anchors from the file. A document holds no
// child lists: its children are none (0); an object the file does not
// hold answers 8.
TEST(ExecConfigurationTest, ChildrenParentsAndAnchorsFromAFile) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  zrtest::SavedDirectory directory;
  zrtest::SavedConfiguration file = savedFile();
  ASSERT_TRUE(directory.add(file));
  Session s("", 'l', sessionkit::StubServers(), &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t top = map.toLocal(GlobalOid(kConf, 1));
  const uint32_t five = map.toLocal(GlobalOid(kConf, 5));
  const uint32_t gone = map.toLocal(GlobalOid(kConf, 77));
  s.run(s.ready(740 | kDistributed) + s.wire.request(1, 44, s.wire.u32(top)) +
        s.wire.request(2, 3, s.wire.u32(top)) + s.wire.request(3, 5, s.wire.u32(top)) +
        s.wire.request(4, 44, s.wire.u32(gone)) + s.wire.request(5, 44, s.wire.u32(five)) +
        s.wire.request(6, 4, s.wire.u32(five)) + s.wire.request(7, 8, s.wire.u32(five)) +
        s.wire.request(8, 6, s.wire.u32(five)));
  ASSERT_EQ(s.reply().code, 25);
  const uint32_t ten = map.toLocal(GlobalOid(kConf, 10));
  const uint32_t twenty = map.toLocal(GlobalOid(kConf, 20));
  const uint32_t twentyOne = map.toLocal(GlobalOid(kConf, 21));
  const uint32_t anchor = map.toLocal(GlobalOid(kConf, 30));
  const struct {
    int32_t code, err;
    std::vector<uint32_t> ids;
  } expected[] = {
      {44, 0, {ten, twenty, twentyOne}},
      {3, 0, {twenty, twentyOne}},
      {5, 0, {ten}},
      {44, 8, {}},
      {44, 0, {}},
      {4, 0, {top}},
      {8, 0, {anchor}},
  };
  for (const auto& e : expected) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(s.wire.getI32(r), e.err) << e.code;
    EXPECT_EQ(idsOf(s.wire, r), e.ids) << e.code;
  }
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{top});
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace execconfigtest
