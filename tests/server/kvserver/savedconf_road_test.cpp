// Saved configurations end to end: a KvStub client of the real kvserver
// (with lumastore and the stand-ins, in a network namespace of the test's
// own) in distributed mode reads the objects of a saved configuration that
// the test put into kvserver's configuration directory, the default one or
// the one ".db.contr.rc" names, and has its document delivered. The
// listener keeps no descriptor of a configuration file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "common/kestova/recordtext.h"
#include "kit/faketree.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "kit/savedconf.h"
#include "server/kvserver/kvtest.h"

namespace savedconfroad {
namespace {

const uint32_t kConf = 0xff000001u;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string body() {
  std::string s(50000, '\0');
  for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 13 + 5) & 0xff);
  return s;
}

// Collection 1 ("top") holding document 3 ("report", an anchor 0x21, the
// content) whose path ends in the content size.
zrtest::SavedConfiguration savedFile() {
  zrtest::SavedConfiguration c(kConf);
  zrtest::SavedObject top, report, anchor;
  top.collection = true;
  top.versions.resize(1);
  top.versions[0].id = 1;
  top.versions[0].childDocuments = {3};
  top.versions[0].meta = {{"Type", "Document"}, {"DocumentType", "collection"}, {"Name", "top"}};
  anchor.versions.resize(1);
  anchor.versions[0].id = 0x21;
  anchor.versions[0].meta = {{"Type", "Anchor"}, {"Position", "0,4"}};
  report.versions.resize(1);
  zrtest::SavedVersion& v = report.versions[0];
  v.id = 3;
  v.document = true;
  v.parents = {1};
  v.anchors = {0x21};
  char path[64];
  std::snprintf(path, sizeof path, "conf/report 0x%08zx", body().size());
  v.meta = {{"Type", "Document"}, {"DocumentType", "text"}, {"Name", "report"}, {"Path", path}};
  v.sourceAnchors = {anchor};
  v.hasContent = true;
  v.content = body();
  top.children = {report};
  c.outline = {top};
  return c;
}

// The descriptors of a process that name a file in directory.
std::vector<std::string> openIn(pid_t pid, const std::string& directory) {
  std::vector<std::string> found;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return {"unreadable " + fds};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string fd = entry->d_name;
    if (fd == "." || fd == "..") continue;
    char target[4096];
    const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<size_t>(n));
    if (t.compare(0, directory.size(), directory) == 0) found.push_back(t);
  }
  ::closedir(dir);
  return found;
}

}  // namespace

TEST(SavedConfigurationRoadTest, AClientReadsASavedConfigurationFromTheFile) {
  for (bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "directory from .db.contr.rc" : "default directory");
    zrtest::NetNamespace ns;
    ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
    zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
    zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
    roadkit::RoadSpec spec;
    spec.standins = true;
    roadkit::Road road(ns, spec);
    zrtest::TempDir other;
    std::string directory = road.kvHome().configurationDirectory();
    if (elsewhere) {
      directory = other.path() + "/saved";
      road.kvConfig("CONFIGURATION_DIRECTORY = " + directory + "\n");
    }
    ::mkdir(directory.c_str(), 0755);
    zrtest::SavedConfiguration file = savedFile();
    ASSERT_TRUE(file.write(directory + "/" + file.fileName()));
    ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
    zrtest::FreshLoop loop;
    SmartPtr<KvStub> c = road.client(true, true, false);
    ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
    ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
    // A directory made 0755 (as older starts made it) is only the account's
    // once the server serves.
    struct stat st;
    ASSERT_EQ(::stat(directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ObjIdArray found;
    ASSERT_TRUE(c->getObjByQuery("Name=top-0xff000001", found)) << c->error() << road.kvLog();
    ASSERT_EQ(found.count(), 1);
    const ObjectID top = found[0];
    RString record;
    ASSERT_TRUE(c->GetObject(top, record)) << c->error();
    EXPECT_EQ(str(valueOf(record, "Name=")), "top-0xff000001") << str(record);

    ObjIdArray children, documents, collections;
    ASSERT_TRUE(c->children(top, children)) << c->error();
    ASSERT_EQ(children.count(), 1);
    const ObjectID report = children[0];
    ASSERT_TRUE(c->childDocs(top, documents));
    EXPECT_EQ(documents.count(), 1);
    ASSERT_TRUE(c->childColls(top, collections));
    EXPECT_EQ(collections.count(), 0);
    ASSERT_TRUE(c->GetObject(report, record));
    EXPECT_EQ(str(valueOf(record, "Name=")), "report-0xff000001") << str(record);

    ObjIdArray parents, anchors;
    ASSERT_TRUE(c->parents(report, parents));
    ASSERT_EQ(parents.count(), 1);
    EXPECT_EQ(parents[0].value(), top.value());
    ASSERT_TRUE(c->anchors(report, anchors));
    ASSERT_EQ(anchors.count(), 1);
    ASSERT_TRUE(c->GetObject(anchors[0], record));
    EXPECT_EQ(str(valueOf(record, "Position=")), "0,4") << str(record);

    {
      roadkit::Receiver r(ns);
      TextRange whole;
      ASSERT_TRUE(c->pipeDocumentRef("127.0.0.1", r.port(), report, whole, 7)) << c->error();
      const zrtest::Delivery& d = r.wait();
      ASSERT_TRUE(d.arrived);
      EXPECT_EQ(d.header.size(), static_cast<int32_t>(body().size()));
      EXPECT_TRUE(d.bytes == body());
    }
    EXPECT_TRUE(openIn(road.kvPid(), directory).empty()) << "the listener opened a file";
  }
}

// A file written by the configuration save (over the tests' scripted API)
// serves the session like any saved configuration: the root by its name in
// the configuration's space, its two child collections, the document of
// the tree with its source anchors.
TEST(SavedConfigurationRoadTest, AFileTheSaveWroteServesTheSession) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  const std::string directory = road.kvHome().configurationDirectory();
  ::mkdir(directory.c_str(), 0755);
  {
    zrtest::FakeApi api;
    zrtest::FakeTree tree;
    tree.build(api);
    char name[64];
    std::snprintf(name, sizeof name, "/ZRConfiguration_%08x.zrx", kConf);
    ZR_API_saveconf_In in;
    in.file = ZR_API_String((directory + name).c_str());
    in.version = "1.0";
    in.configuration = "0xff000001";
    in.objects.insert(ZR_API_String(tree.root.c_str()));
    ZR_API_saveconf application(&api);
    ASSERT_FALSE(application.saveconf(in).error.error());
  }
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> c = road.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
  ObjIdArray found;
  ASSERT_TRUE(c->getObjByQuery("Name=Root-0xff000001", found)) << c->error() << road.kvLog();
  ASSERT_EQ(found.count(), 1);
  RString record;
  ASSERT_TRUE(c->GetObject(found[0], record)) << c->error();
  EXPECT_EQ(str(valueOf(record, "Name=")), "Root-0xff000001") << str(record);
  ObjIdArray collections;
  ASSERT_TRUE(c->childColls(found[0], collections)) << c->error();
  EXPECT_EQ(collections.count(), 2);
  ObjIdArray d1;
  ASSERT_TRUE(c->getObjByQuery("Name=D1-0xff000001", d1)) << c->error();
  ASSERT_EQ(d1.count(), 1);
  ASSERT_TRUE(c->GetObject(d1[0], record)) << c->error();
  EXPECT_EQ(str(valueOf(record, "MimeType=")), "text/plain") << str(record);
}

}  // namespace savedconfroad
