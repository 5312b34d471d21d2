// RecursiveModDel against the real kvserver and lumastore in a private
// namespace: removal of a collection tree by unlinking (a filter that
// leaves out a subtree and the start collection itself, a document that
// stays in its other collection, a remote object unlinked through its
// dummy), and locking and releasing a tree with user locks, dummies passed
// over; changes and deletions over a tree; what the database holds
// afterwards and the records the runs leave in the error collector.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/server/recursivemoddel.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace recursivemoddelroad {
namespace {

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The records of the process-wide collector, in arrival order: kind
// letter, source, ":" code, and the object's "Name" taken from the text.
std::vector<std::string> collected() {
  std::vector<std::string> out;
  const ReasonVector& all = ErrorCollector::instance()->reasons();
  for (int32_t i = 0; i < all.count(); ++i) {
    const Reason& r = all[i];
    const char kind = r.type == Reason::kNotice ? 'N' : r.type == Reason::kWarning ? 'W' : 'E';
    std::string line =
        std::string(1, kind) + std::to_string(r.source) + ":" + std::to_string(r.code);
    if (r.source == RecursiveModDel::kSource) {
      // "<title> <name> <goid of two words>"
      const std::string q = r.quote.chars();
      const size_t goid = q.rfind(' ', q.rfind(' ') - 1);
      const size_t name = q.rfind(' ', goid - 1);
      line += " " + q.substr(name + 1, goid - name - 1);
    }
    out.push_back(line);
  }
  return out;
}

class RecursiveModDelRoad : public ::testing::Test {
 protected:
  RecursiveModDelRoad() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
    c->setKeepNotices(true);
  }
  ~RecursiveModDelRoad() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
    c->setKeepNotices(false);
  }

  // Starts the pair and connects an identified client; finds the top
  // collection.
  void open(roadkit::Road& road) {
    ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
    client = road.client(true, false, false);
    ASSERT_TRUE(client.ptr() != nullptr) << road.kvLog();
    ASSERT_TRUE(
        client->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
    ObjIdArray rootChildren;
    ASSERT_TRUE(client->children(ObjectID(0u), rootChildren)) << client->error();
    for (int32_t k = 0; k < rootChildren.count(); ++k) {
      RString record;
      ASSERT_TRUE(client->GetObject(rootChildren[k], record));
      if (valueOf(record, "Name=") == "rootcollection") top = rootChildren[k];
    }
    ASSERT_NE(top.value(), 0u);
  }
  ObjectID insert(const std::string& name, const std::string& type, ObjectID parent,
                  const std::string& extra = "") {
    ObjectID id;
    EXPECT_TRUE(client->InsertObject(("Type=Document\nDocumentType=" + type + "\nName=" + name +
                                      "\nTitle=en:" + name + "\n" + extra)
                                         .c_str(),
                                     ("Parent=" + idText(parent.value()) + "\n").c_str(), id))
        << client->error();
    return id;
  }
  std::vector<uint32_t> parentsOf(ObjectID id) {
    ObjIdArray ids;
    EXPECT_TRUE(client->parents(id, ids)) << client->error();
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < ids.count(); ++i) out.push_back(ids[i].value());
    return out;
  }
  // The tree: C and X in the top collection; D1, D2 and S in C; D3 in S;
  // D2 also in X.
  void tree() {
    c = insert("rmd-c", "collection", top);
    x = insert("rmd-x", "collection", top);
    d1 = insert("rmd-d1", "text", c);
    d2 = insert("rmd-d2", "text", c);
    s = insert("skip-s", "collection", c);
    d3 = insert("rmd-d3", "text", s);
    ObjIdArray one;
    one.insert(d2);
    ASSERT_TRUE(client->MvCpDocsColl(false, c, x, one)) << client->error();
    ASSERT_EQ(parentsOf(d2), (std::vector<uint32_t>{c.value(), x.value()}));
  }

  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  SmartPtr<KvStub> client;
  ObjectID top, c, x, d1, d2, s, d3;
};

TEST_F(RecursiveModDelRoad, RemovalUnlinksTheMatchingTree) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  zrtest::FreshLoop loop;
  open(road);
  tree();
  ErrorCollector::instance()->clear();

  // The filter leaves out S (and so D3 beneath it) and the start
  // collection C itself, which keeps its place.
  const RString filter = "Name=rmd-d1||Name=rmd-d2||Name=rmd-d3";
  EXPECT_TRUE(
      RecursiveModDel::remove(client.ptr(), c, top, filter, false, false, nullptr, 1.0f, nullptr));
  EXPECT_EQ(collected(), (std::vector<std::string>{"N20000:5 rmd-d1", "N20000:3 rmd-d2"}));
  EXPECT_TRUE(parentsOf(d1).empty());
  EXPECT_EQ(parentsOf(d2), (std::vector<uint32_t>{x.value()}));
  EXPECT_EQ(parentsOf(s), (std::vector<uint32_t>{c.value()}));
  EXPECT_EQ(parentsOf(d3), (std::vector<uint32_t>{s.value()}));
  EXPECT_EQ(parentsOf(c), (std::vector<uint32_t>{top.value()}));

  // Without a filter the rest goes, children first: D3 and S, then C.
  ErrorCollector::instance()->clear();
  EXPECT_TRUE(
      RecursiveModDel::remove(client.ptr(), c, top, "", false, false, nullptr, 1.0f, nullptr));
  EXPECT_EQ(collected(),
            (std::vector<std::string>{"N20000:5 rmd-d3", "N20000:5 skip-s", "N20000:5 rmd-c"}));
  ObjIdArray topKids;
  ASSERT_TRUE(client->children(top, topKids));
  EXPECT_FALSE(topKids.contains(c));
  EXPECT_TRUE(topKids.contains(x));
  EXPECT_EQ(parentsOf(d2), (std::vector<uint32_t>{x.value()}));

  // A document in two collections with no parent given: error 12 and no
  // change.
  const ObjectID twice = insert("rmd-twice", "text", x);
  ObjIdArray one;
  one.insert(twice);
  ASSERT_TRUE(client->MvCpDocsColl(false, x, top, one));
  ErrorCollector::instance()->clear();
  EXPECT_TRUE(RecursiveModDel::remove(client.ptr(), twice, ObjectID(0u), "", false, false, nullptr,
                                      1.0f, nullptr));
  EXPECT_EQ(collected(), (std::vector<std::string>{"E20000:12 rmd-twice"}));
  EXPECT_EQ(parentsOf(twice).size(), 2u);
}

TEST_F(RecursiveModDelRoad, ARemoteObjectIsUnlinkedThroughItsDummy) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  zrtest::FreshLoop loop;
  open(road);
  // R's record as a walk meets it on another server ("Serv" set; the
  // database keeps no such line, so the test adds it), outside C; the
  // dummy in C and Z stands for it (its "RemoteID" is R's "GOid").
  c = insert("rmd-c", "collection", top);
  const ObjectID z = insert("rmd-z", "collection", top);
  const ObjectID w = insert("rmd-w", "collection", top);
  const ObjectID r = insert("rmd-far", "text", w);
  ASSERT_NE(r.value(), 0u);
  RString far;
  ASSERT_TRUE(client->GetObject(r, far));
  const ObjectID dummy = insert("rmd-dummy", "text", c,
                                "RemoteID=" + std::string(valueOf(far, "GOid=").chars()) + "\n");
  ASSERT_NE(dummy.value(), 0u);
  ObjIdArray one;
  one.insert(dummy);
  ASSERT_TRUE(client->MvCpDocsColl(false, c, z, one)) << client->error();
  far += "Serv=0xc000020b\n";
  ErrorCollector::instance()->clear();
  ObjIdArray visited;
  EXPECT_TRUE(RecursiveModDel::removeTree(client.ptr(), far, "", true, false, false, c, nullptr,
                                          nullptr, 1.0f, visited));
  // The notice names the record met; the dummy leaves C only.
  EXPECT_EQ(collected(), (std::vector<std::string>{"N20000:3 rmd-far"}));
  EXPECT_EQ(parentsOf(dummy), (std::vector<uint32_t>{z.value()}));
  EXPECT_EQ(parentsOf(r), (std::vector<uint32_t>{w.value()}));
}

TEST_F(RecursiveModDelRoad, LockAndReleaseATree) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  zrtest::FreshLoop loop;
  open(road);
  tree();
  // A dummy of another server's object in C: passed over.
  const ObjectID dummy = insert("rmd-dummy", "text", c, "RemoteID=0xc000020b 0x00000042\n");
  auto lockedIds = [&] {
    std::vector<uint32_t> out;
    for (ObjectID id : {c, d1, d2, s, d3, dummy}) {
      ObjIdArray locks;
      EXPECT_TRUE(client->getObjByQuery(("ZR_LockedObject=" + idText(id.value())).c_str(), locks));
      if (locks.count() > 0) out.push_back(id.value());
    }
    return out;
  };
  ErrorCollector::instance()->clear();
  // S and its tree stay out; the start collection matches.
  const RString filter = "Name=rmd-c||Name=rmd-d1||Name=rmd-d2||Name=rmd-dummy";
  EXPECT_TRUE(RecursiveModDel::lock(client.ptr(), c, filter, nullptr, 1.0f, nullptr));
  EXPECT_EQ(collected(),
            (std::vector<std::string>{"N20000:8 rmd-d1", "N20000:8 rmd-d2", "N20000:8 rmd-c"}));
  EXPECT_EQ(lockedIds(), (std::vector<uint32_t>{c.value(), d1.value(), d2.value()}));

  ErrorCollector::instance()->clear();
  EXPECT_TRUE(RecursiveModDel::unlock(client.ptr(), c, "", nullptr, 1.0f, nullptr));
  EXPECT_EQ(collected(),
            (std::vector<std::string>{"N20000:10 rmd-d1", "N20000:10 rmd-d2", "N20000:10 rmd-d3",
                                      "N20000:10 skip-s", "N20000:10 rmd-c"}));
  EXPECT_TRUE(lockedIds().empty());
}

// Changes over a tree (code 27 for every object, children first) and a
// removal that deletes (code 37): a change naming "Path" is refused with 1
// for the "text" documents and goes through for the collections; a change
// text "DeleteObject" is refused with 23 everywhere; with delete-all every
// object of the tree is deleted, also one that another collection holds.
TEST_F(RecursiveModDelRoad, ChangeAndDeletionRows) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  zrtest::FreshLoop loop;
  open(road);
  tree();
  const std::vector<std::string> order = {"rmd-d1", "rmd-d2", "rmd-d3", "skip-s", "rmd-c"};
  struct Row {
    const char* command;
    int32_t documents;    // the answer for the text documents
    int32_t collections;  // and for the collections
  } rows[] = {{"add Keyword=rmd", 0, 0}, {"add Path x", 1, 0}, {"DeleteObject", 23, 23}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ErrorCollector::instance()->clear();
    RecursiveModDel::change(client.ptr(), c, row.command, "", nullptr, 1.0f, nullptr);
    std::vector<std::string> expected;
    for (const std::string& name : order) {
      expected.push_back("N20000:1 " + name);
      const int32_t answer = name[4] == 'd' ? row.documents : row.collections;
      if (answer != 0) {
        expected.push_back("W1:" + std::to_string(answer));
        expected.push_back("W20000:2 " + name);
      }
    }
    EXPECT_EQ(collected(), expected);
  }
  // The documents kept their (empty) path; the collections took the new one.
  for (ObjectID id : {c, d1, d2, s, d3}) {
    RString record;
    ASSERT_TRUE(client->GetObject(id, record));
    EXPECT_EQ(valueOf(record, "Keyword="), "rmd") << record.chars();
    EXPECT_EQ(valueOf(record, "Path="), id == c || id == s ? "x" : "") << record.chars();
  }

  ErrorCollector::instance()->clear();
  EXPECT_TRUE(
      RecursiveModDel::remove(client.ptr(), c, top, "", true, false, nullptr, 1.0f, nullptr));
  std::vector<std::string> expected;
  for (const std::string& name : order) expected.push_back("N20000:5 " + name);
  EXPECT_EQ(collected(), expected);
  for (ObjectID id : {c, d1, d2, s, d3}) {
    RString record;
    EXPECT_FALSE(client->GetObject(id, record)) << id.value();
  }
  ObjIdArray kids;
  ASSERT_TRUE(client->children(x, kids));
  EXPECT_EQ(kids.count(), 0);
}

}  // namespace
}  // namespace recursivemoddelroad
