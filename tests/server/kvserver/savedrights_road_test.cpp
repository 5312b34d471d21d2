// Rights on saved configurations end to end: the real lumastore and kvserver
// in a namespace of the test's own, a tree of sam's with a private document,
// a document for the group "readers" and an open one, saved by sam. One
// session names every saved object while identified as sam, then
// identifies as other readers in turn: each reads a saved object only where
// it may read the live one, a refused record answers as the live road does,
// and refused objects are left out of name queries and child lists.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace savedrightsroad {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), static_cast<size_t>(s.length())); }

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

const char* const kNames[] = {"secret", "shared", "open"};

}  // namespace

TEST(SavedRightsRoadTest, ASavedObjectIsReadOnlyByWhoMayReadTheLiveOne) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;  // the documents' texts
  roadkit::Road road(ns, spec);
  road.kvConfig("CONFIGURATION_DIRECTORY = " + saved.path() + "/configurations\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  const std::string password = roadkit::Road::freshPassword();
  {
    SmartPtr<KvStub> sys = road.systemClient();
    ASSERT_TRUE(sys.ptr() != nullptr);
    ObjectID group;
    ASSERT_TRUE(sys->InsertObject("TType=Group\nUGroup=staff\n", "", group));
    ASSERT_TRUE(sys->InsertObject("TType=Group\nUGroup=readers\n", "", group));
    // The tree, which everyone reads and sam writes.
    ObjIdArray tops;
    ASSERT_TRUE(sys->getObjByQuery("Name=rootcollection", tops) && tops.count() == 1);
    ASSERT_TRUE(sys->InsColl("Type=Document\nDocumentType=collection\nName=tree\nRights=W:u sam\n",
                             tops[0], group))
        << sys->error();
  }
  ASSERT_TRUE(road.addUser("sam", "staff", password));
  ASSERT_TRUE(road.addUser("bob", "staff", password));
  ASSERT_TRUE(road.addUser("dana", "readers", password));

  SmartPtr<KvStub> c = road.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr);
  ASSERT_TRUE(c->Identify("sam", password.c_str(), false)) << c->error();
  ObjIdArray trees;
  ASSERT_TRUE(c->getObjByQuery("Name=tree", trees) && trees.count() == 1) << c->error();
  const ObjectID tree = trees[0];
  std::map<std::string, ObjectID> live;
  const std::map<std::string, std::string> rights = {
      {"secret", "Rights=R:u sam;W:u sam\n"}, {"shared", "Rights=R:g readers;W:u sam\n"},
      {"open", ""}};
  for (const char* name : kNames) {
    const std::string record = "Type=Document\nDocumentType=text\nMimeType=text/plain\nName=" +
                               std::string(name) + "\n" + rights.at(name);
    ASSERT_TRUE(c->InsDoc(record.c_str(), tree, (std::string(name) + " text").c_str(), live[name]))
        << c->error();
  }
  ObjectID configuration, progress;
  ASSERT_TRUE(c->saveConfiguration(tree, true, 1, 0, "", configuration, progress))
      << c->error() << road.kvLog();
  const std::string suffix = "-" + hex8(configuration.value());

  // The saved objects, named while sam reads.
  std::map<std::string, ObjectID> savedIds;
  for (const char* name : kNames) {
    ObjIdArray found;
    ASSERT_TRUE(c->getObjByQuery(("Name=" + std::string(name) + suffix).c_str(), found))
        << name << " " << c->error();
    ASSERT_EQ(found.count(), 1) << name;
    savedIds[name] = found[0];
  }
  ObjIdArray savedTrees;
  ASSERT_TRUE(c->getObjByQuery(("Name=tree" + suffix).c_str(), savedTrees) &&
              savedTrees.count() == 1);

  struct Reader {
    const char* label;
    std::string user;
    std::string password;
    std::set<std::string> reads;
  };
  const Reader readers[] = {
      {"the owner", "sam", password, {"secret", "shared", "open"}},
      {"another user", "bob", password, {"open"}},
      {"a member of readers in the database", "dana", password, {"shared", "open"}},
      {"a member of readers by a trusted identification", "carol",
       road.trustedPassword("carol", "readers"), {"shared", "open"}},
      {"an unidentified session", "bob", "not the password", {"open"}},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.label);
    const bool identifies = r.password != "not the password";
    ASSERT_TRUE(c->Identify(r.user.c_str(), r.password.c_str(), false)) << c->error();
    EXPECT_EQ(str(c->identity()), identifies ? r.user : std::string("anonymous"));
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      const bool may = r.reads.count(name) > 0;
      // The live object first: the saved one answers as it does.
      RString record;
      const bool liveRead = c->GetObject(live[name], record);
      const int32_t liveError = c->error();
      ASSERT_EQ(liveRead, may) << liveError;
      EXPECT_EQ(c->GetObject(savedIds[name], record), may);
      EXPECT_EQ(c->error(), liveError);
      if (may) {
        EXPECT_EQ(str(valueOf(record, "Name=")), name + suffix) << str(record);
      }

      ZRDcHeader header;
      RString text;
      const RString textRecord(("ObjectID=" + hex8(savedIds[name].value()) + "\n").c_str());
      EXPECT_EQ(c->getText(textRecord, TextRange(), header, text), may);
      if (may) {
        EXPECT_EQ(str(text), std::string(name) + " text");
      } else {
        EXPECT_EQ(c->error(), 8);
      }

      ObjIdArray found;
      const bool named = c->getObjByQuery(("Name=" + std::string(name) + suffix).c_str(), found);
      EXPECT_EQ(named && found.count() == 1, may) << c->error();
      if (!may) {
        EXPECT_EQ(found.count(), 0);
      }
    }
    ObjIdArray children;
    ASSERT_TRUE(c->children(savedTrees[0], children)) << c->error();
    std::set<uint32_t> listed, expected;
    for (int32_t k = 0; k < children.count(); ++k) listed.insert(children[k].value());
    for (const std::string& name : r.reads) expected.insert(savedIds[name].value());
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace savedrightsroad
