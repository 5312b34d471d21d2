// Saved-configuration store over a stand-in of the configuration access:
// version choice, record lists with their end offsets, children, names.
#include "server/kvserver/configurationstore.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "kit/capture.h"
#include "kit/savedconf.h"
#include "kit/zrxversion.h"

namespace {

// Every GOid in this file pairs an object number with this configuration; the tests use kConf + 1
// to stand for a configuration that holds nothing.
const uint32_t kConf = 0x00000042;

// Objects by (server, object) with their versions; child documents and
// collections per object; a switch to fail the child documents.
class StandInAccess : public ZRXConfigurationAccess {
 public:
  // The base gets no reader; each override below answers without it, while the test at the end
  // shows the bare base answering "missing" for everything.
  StandInAccess() : ZRXConfigurationAccess(nullptr) {}

  // The lookup uses both halves of the GOid, so GOid(7, kConf + 1) misses. A miss returns an empty
  // Ref, not null.
  Ref<ZRXObject> retrieveObject(const GOid& id) override {
    auto it = elements.find(key(id));
    return it == elements.end() ? Ref<ZRXObject>() : it->second;
  }
  // The call is counted before the failure switch is checked, and a failure returns false without
  // appending anything.
  bool getChildDocuments(const GOid&, GOidVector& out) override {
    ++documentCalls;
    if (failDocuments) return false;
    out.append(GOid(10, kConf));
    return true;
  }
  // containerCalls lets a test check that getChildren stops once the child documents fail: the
  // count stays at 1 after the second, failing call.
  bool getChildContainers(const GOid&, GOidVector& out) override {
    ++containerCalls;
    out.append(GOid(20, kConf));
    out.append(GOid(21, kConf));
    return true;
  }
  bool getParents(const GOid&, GOidVector& out) override {
    out.append(GOid(1, kConf));
    return true;
  }
  // Only this exact configuration and name match; anything else returns false and leaves out
  // untouched.
  bool getObjectByName(uint32_t conf, const char* name, GOidVector& out) override {
    if (conf != kConf || RString(name) != "Home-0x00000042") return false;
    out.append(GOid(5, kConf));
    return true;
  }

  static std::pair<uint32_t, uint32_t> key(const GOid& g) { return {g.high, g.low}; }
  // The first add for an element creates its object, and later adds append versions in call order.
  // In the first test, element 7 holds version 6 ("old") and then version 7 ("new").
  void add(const GOid& elementId, const GOid& versionId, const char* text) {
    Ref<ZRXObject>& e = elements[key(elementId)];
    if (!e.ok()) e = new ZRXObject;
    e->addVersion(zrtest::versionOfRecord(versionId, text));
  }

  std::map<std::pair<uint32_t, uint32_t>, Ref<ZRXObject>> elements;
  bool failDocuments = false;
  int documentCalls = 0;
  int containerCalls = 0;
};

}  // namespace

// The store must choose the version whose id equals the requested id, not the first one stored.
// Misses must leave record as it was and must not set error().
TEST(ConfigurationStoreTest, RetrieveObjectPicksTheVersionAskedFor) {
  StandInAccess access;
  access.add(GOid(7, kConf), GOid(6, kConf), "Name=old\n");
  access.add(GOid(7, kConf), GOid(7, kConf), "Name=new\n");
  ConfigurationStore store(&access);
  RString record = "kept";
  ASSERT_TRUE(store.retrieveObject(GOid(7, kConf), record));
  EXPECT_EQ(record, "Name=new\n");
  record = "kept";
  EXPECT_FALSE(store.retrieveObject(GOid(8, kConf), record));
  EXPECT_FALSE(store.retrieveObject(GOid(7, kConf + 1), record));
  EXPECT_EQ(record, "kept");
  EXPECT_EQ(store.error(), 0);
}

// Each record is appended with an extra "\n", and the offsets do not count the text's existing
// "x". For example, "A=1\n\n" is 5 characters, giving offsets[0] = 5, and "B=22\nC=3\n\n" adds 10,
// giving 15. The missing id 2 is removed from ids.
TEST(ConfigurationStoreTest, RetrieveObjectsGivesFoundIdsAndEndOffsets) {
  StandInAccess access;
  access.add(GOid(1, kConf), GOid(1, kConf), "A=1\n");
  access.add(GOid(3, kConf), GOid(3, kConf), "B=22\nC=3\n");
  ConfigurationStore store(&access);
  GOidVector ids;
  ids.append(GOid(1, kConf));
  ids.append(GOid(2, kConf));
  ids.append(GOid(3, kConf));
  int32_t* offsets = nullptr;
  RString text = "x";
  ASSERT_EQ(store.retrieveObjects(ids, offsets, text), 2);
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[0], GOid(1, kConf));
  EXPECT_EQ(ids[1], GOid(3, kConf));
  EXPECT_EQ(text, "xA=1\n\nB=22\nC=3\n\n");
  EXPECT_EQ(offsets[0], 5);
  EXPECT_EQ(offsets[1], 5 + 10);
  delete[] offsets;

  GOidVector none;
  offsets = nullptr;
  text = "unchanged";
  // Even with no ids, an offsets array is allocated and the caller must delete[] it; the text is
  // left alone.
  EXPECT_EQ(store.retrieveObjects(none, offsets, text), 0);
  EXPECT_NE(offsets, nullptr);
  EXPECT_EQ(text, "unchanged");
  delete[] offsets;
}

// Child documents come first, then containers: 10, then 20 and 21.
TEST(ConfigurationStoreTest, ChildrenParentsAndNames) {
  StandInAccess access;
  ConfigurationStore store(&access);
  GOidVector out;
  ASSERT_TRUE(store.getChildren(GOid(1, kConf), out));
  ASSERT_EQ(out.count(), 3);
  EXPECT_EQ(out[0], GOid(10, kConf));
  EXPECT_EQ(out[2], GOid(21, kConf));

  access.failDocuments = true;
  GOidVector failed;
  EXPECT_FALSE(store.getChildren(GOid(1, kConf), failed));
  EXPECT_EQ(access.containerCalls, 1);  // not asked after the documents failed

  GOidVector parents;
  // parents is not cleared between these two calls.
  EXPECT_EQ(store.getParentColl(GOid(3, kConf), parents), 1);
  EXPECT_EQ(store.getParentDocColl(GOid(3, kConf), parents), 2);

  RString query = "old";
  GOidVector named;
  EXPECT_TRUE(store.getObjectByName(kConf, "Home-0x00000042", query, named));
  // query is emptied whether or not the name is found.
  EXPECT_EQ(query, "");
  EXPECT_EQ(named.count(), 1);
  query = "old";
  EXPECT_FALSE(store.getObjectByName(kConf, "Other", query, named));
  EXPECT_EQ(query, "");
}

TEST(ConfigurationStoreTest, AccessWithoutReaderAnswersMissing) {
  ZRXConfigurationAccess access(nullptr);
  ConfigurationStore store(&access);
  RString record;
  GOidVector out;
  EXPECT_FALSE(store.retrieveObject(GOid(1, kConf), record));
  EXPECT_EQ(store.getAnchors(GOid(1, kConf), out), 0);
  EXPECT_FALSE(store.getChildren(GOid(1, kConf), out));
  EXPECT_FALSE(store.content(GOid(1, kConf)).ok());
}

// The same answers from a saved configuration's file, read through the
// session's own access over a configuration file manager.
namespace {

// document defaults to true; the collections below pass false.
zrtest::SavedVersion storeVersion(uint32_t id, zrtest::SavedMeta meta, bool document = true) {
  zrtest::SavedVersion v;
  v.id = id;
  v.document = document;
  v.meta = std::move(meta);
  return v;
}

// Collection 1 with child collections 20 and 21 and child document 10; a
// document 7 of two versions, 6 and 7; records 1 and 3.
class SavedFiles {
 public:
  // Members are initialised in declaration order, and each one uses the one before it: manager
  // reads dir's path, access wraps manager, and store wraps access.
  SavedFiles() : conf(kConf), manager(dir.path().c_str(), 16), access(&manager), store(&access) {
    zrtest::SavedObject root;
    root.collection = true;
    root.versions = {storeVersion(1, {{"A", "1"}}, false)};
    root.versions[0].childContainers = {20, 21};
    root.versions[0].childDocuments = {10};
    zrtest::SavedObject c20, c21, d10, d7, d3;
    c20.collection = c21.collection = true;
    c20.versions = {storeVersion(20, {}, false)};
    c21.versions = {storeVersion(21, {}, false)};
    d10.versions = {storeVersion(10, {{"Name", "Home"}})};
    d10.versions[0].parents = {1};
    d7.versions = {storeVersion(6, {{"Name", "old"}}), storeVersion(7, {{"Name", "new"}})};
    d3.versions = {storeVersion(3, {{"B", "22"}, {"C", "3"}})};
    root.children = {c20, c21, d10, d7, d3};
    conf.outline = {root};
    // The file is written only after the outline is complete. It is named by the configuration,
    // inside the temporary directory.
    EXPECT_TRUE(conf.write(dir.path() + "/" + conf.fileName()));
  }

  zrtest::TempDir dir;
  zrtest::SavedConfiguration conf;
  ZRXConfigurationFileManager manager;
  ZRXConfigurationAccess access;
  ConfigurationStore store;
};

}  // namespace

// Read from the file, Name values come back with the configuration in hex appended, while the
// values in records 1 and 3 stay as written.
TEST(ConfigurationStoreTest, SavedFilesGiveTheSameAnswers) {
  SavedFiles f;
  ConfigurationStore& store = f.store;
  RString record = "kept";
  ASSERT_TRUE(store.retrieveObject(GOid(7, kConf), record));
  EXPECT_EQ(record, "Name=new-0x00000042\n") << "the version asked for, not the first";
  ASSERT_TRUE(store.retrieveObject(GOid(6, kConf), record));
  EXPECT_EQ(record, "Name=old-0x00000042\n");
  record = "kept";
  EXPECT_FALSE(store.retrieveObject(GOid(8, kConf), record));
  EXPECT_FALSE(store.retrieveObject(GOid(7, kConf + 1), record));
  EXPECT_EQ(record, "kept");

  GOidVector ids;
  ids.append(GOid(1, kConf));
  ids.append(GOid(2, kConf));
  ids.append(GOid(3, kConf));
  int32_t* offsets = nullptr;
  RString text = "x";
  ASSERT_EQ(store.retrieveObjects(ids, offsets, text), 2);
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[1], GOid(3, kConf));
  EXPECT_EQ(text, "xA=1\n\nB=22\nC=3\n\n");
  EXPECT_EQ(offsets[0], 5);
  EXPECT_EQ(offsets[1], 5 + 10);
  delete[] offsets;

  GOidVector children;
  ASSERT_TRUE(store.getChildren(GOid(1, kConf), children));
  ASSERT_EQ(children.count(), 3);
  EXPECT_EQ(children[0], GOid(10, kConf));
  EXPECT_EQ(children[1], GOid(20, kConf));
  EXPECT_EQ(children[2], GOid(21, kConf));
  GOidVector parents;
  // Document 10's only parent is collection 1, taken from the parents list of its saved version.
  EXPECT_EQ(store.getParentColl(GOid(10, kConf), parents), 1);
  EXPECT_EQ(parents[0], GOid(1, kConf));

  RString query = "old";
  GOidVector named;
  EXPECT_TRUE(store.getObjectByName(kConf, "Name=Home", query, named));
  ASSERT_EQ(named.count(), 1);
  EXPECT_EQ(named[0], GOid(10, kConf));
  EXPECT_FALSE(store.getObjectByName(kConf + 1, "Name=Home", query, named));
}
