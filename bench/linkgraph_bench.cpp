// The link graph against baselines, in the same run:
//   - inserting a named collection (DBObjectPtr::CreateNew, committed)
//     whose name closes one open link by name, with 10,000 open links in
//     the link table, against the same insertion whose name matches no
//     open link: the hint index and openLinks must keep the closing from
//     reading other link objects (target: within 1.5x);
//   - isBelow of a collection ten levels below the target in a graph of
//     10,000 collections with one to three parents each, warm (objects
//     cached, parents loaded), against a breadth-first search over an
//     in-memory adjacency list of the same graph (target: within 3x).
// Files live in a private directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const int kOpenLinks = zrbench::scaled(10000, 100);
const int kCollections = zrbench::scaled(10000, 220);
const int kLevels = 11;  // the target on level 0, the asked collection on 10
const int kInsertions = zrbench::scaled(1000, 5);
// Closings are bounded by the open links of the set-up (one each).

const char* const kTables[] = {"ZRContainerTable", "ZRDocumentTable", "ZRAnchorTable",
                               "ZRLinkTable",      "ZRVersionTable",  "ZRConfigurationTable"};

std::string tempDir() {
  std::string tmpl = "/tmp/linkgraph_bench.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return std::string(mkdtemp(buf.data())) + "/";
}

// A database directory with the six tables, the soup and the managers.
struct Database {
  Database() : dir(tempDir()) {
    // Ids start at 1 in every database: no object of another may stay.
    DBObjectPtr::clearCache();
    DBObjectPtr::Init();
    DBObjectPtr::setCacheSize(4 * kCollections + 100);
    for (const char* sub : {"tables", "indexes", "soups"}) mkdir((dir + sub).c_str(), 0755);
    for (int i = 0; i < 6; ++i) {
      native[i] =
          new ZRNativeTable(kTables[i], DbConfiguration::instance().getTableDefinition(kTables[i]),
                            (dir + "tables/").c_str(), (dir + "indexes/").c_str());
      ok = ok && native[i]->create() && native[i]->open(false);
      tables[i] = new ZRNativeTableInterface(native[i]);
    }
    soupObject = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                                  (dir + "soups/").c_str(), (dir + "indexes/").c_str());
    ok = ok && soupObject->create() && soupObject->open(false);
    soup = ZRNativeSoupInterface::forName("ZRObjectSoup", soupObject);
    cacheInterface = new DBHierarchyCacheInterface(&graph);
    objects.reset(new DBObjectManager(soup));
    hierarchy.reset(new DBHierarchyManager(tables[0], tables[1], cacheInterface));
    hyperlinks.reset(new DBHyperlinkManager(tables[2], tables[3]));
    versions.reset(new DBVersionManager(tables[4]));
    configurations.reset(new DBConfigurationManager(tables[5]));
    database.reset(new DBDatabaseManager(tables[0], tables[1], tables[2], tables[3], tables[4],
                                         tables[5], soup, cacheInterface));
    DBRequestState& r = DBRequestState::current();
    r.current_managers.objects = objects.get();
    r.current_managers.hierarchy = hierarchy.get();
    r.current_managers.hyperlinks = hyperlinks.get();
    r.current_managers.versions = versions.get();
    r.current_managers.configurations = configurations.get();
    r.identified_user = r.effective_user = "system";
    ok = ok && objects->installSystemUser() && objects->installRootCollection();
    database->commitTransaction();
  }
  ~Database() {
    DBObjectPtr::clearCache();
    DBRequestState::current().reset();
    database.reset();
    objects.reset();
    hierarchy.reset();
    hyperlinks.reset();
    versions.reset();
    configurations.reset();
    for (ZRNativeTablePtr& t : native) t->close(false);
    soupObject->close();
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  // A collection under parent through CreateNew; 0 on failure.
  ObjectID collection(const std::string& name, ObjectID parent) {
    DBObjectPtr p;
    const std::string text = "TType=LinkDest\nTLinkDest=Collection\nName=" + name + "\n";
    const std::string params = "Parent=" + std::string(parent.toString().chars()) + "\n";
    if (!DBObjectPtr::CreateNew(p, BaseObject(ObjectID(), text.c_str(), false), params.c_str(),
                                access, 1, "system", none, none))
      return ObjectID();
    return p->objectId();
  }

  std::string dir;
  bool ok = true;
  ZRNativeTablePtr native[6];
  ZRTableInterfacePtr tables[6];
  ZRNativeSoupPtr soupObject;
  ZRSoupInterfacePtr soup;
  DBHierarchyCache graph;
  DBHierarchyCacheInterfacePtr cacheInterface;
  std::unique_ptr<DBObjectManager> objects;
  std::unique_ptr<DBHierarchyManager> hierarchy;
  std::unique_ptr<DBHyperlinkManager> hyperlinks;
  std::unique_ptr<DBVersionManager> versions;
  std::unique_ptr<DBConfigurationManager> configurations;
  std::unique_ptr<DBDatabaseManager> database;
  DBAccessCache access;
  RStringSet none;
};

// ---------------------------------------------------------------------------
// Insertion with open links

struct OpenLinks {
  OpenLinks() {
    ObjectID holder = db.collection("holder", 2);
    db.database->commitTransaction();
    db.ok = db.ok && holder != 0;
    // One source anchor per link, as in documents with a few links each.
    for (int i = 0; db.ok && i < kOpenLinks; ++i) {
      DBAnchorPtr anchor;
      db.ok = DBAnchorPtr::CreateNew(anchor, "Type=Anchor\n", holder);
      if (!db.ok) break;
      DBLinkPtr link;
      const std::string text = "Type=Link\nHint=wanted" + std::to_string(i) + "\n";
      db.ok = DBLinkPtr::CreateNew(link, text.c_str(), anchor->objectId(), ObjectID());
      if (i % 1000 == 999) db.database->commitTransaction();
    }
    db.database->commitTransaction();
    DBObjectPtr::clearCache();
    DBAnchor::loadOpenLinks();
  }
  Database db;
  int closing = 0;
  int plain = 0;
};

// Made on first use, closed at exit (so that the files are released).
OpenLinks& openLinks() {
  static OpenLinks o;
  return o;
}

void insertNamed(benchmark::State& state, bool closes) {
  OpenLinks& o = openLinks();
  if (!o.db.ok) state.SkipWithError("set-up failed");
  for (auto _ : state) {
    const std::string name =
        closes ? "wanted" + std::to_string(o.closing++) : "nothing" + std::to_string(o.plain++);
    const ObjectID id = o.db.collection(name, 2);
    o.db.database->commitTransaction();
    if (id == 0) state.SkipWithError("insertion failed");
  }
  state.counters["open_links"] = static_cast<double>(DBObject::openLinks().count());
}

void BM_InsertClosingOneOpenLink(benchmark::State& state) { insertNamed(state, true); }
void BM_InsertMatchingNoOpenLink(benchmark::State& state) { insertNamed(state, false); }
BENCHMARK(BM_InsertMatchingNoOpenLink)->Iterations(kInsertions);
BENCHMARK(BM_InsertClosingOneOpenLink)->Iterations(kInsertions);

// ---------------------------------------------------------------------------
// isBelow in a graph of collections

struct Hierarchy {
  Hierarchy() {
    std::mt19937 rng(7);
    const int perLevel = kCollections / kLevels;
    std::vector<std::vector<ObjectID>> levels(kLevels);
    for (int l = 0; db.ok && l < kLevels; ++l) {
      for (int i = 0; db.ok && i < perLevel; ++i) {
        // Records go straight into the soup and edges into the hierarchy:
        // the graph is what is measured, not its making.
        const std::string text = "TType=LinkDest\nTLinkDest=Collection\nName=c" +
                                 std::to_string(l) + "_" + std::to_string(i) + "\n";
        BaseObject bo(ObjectID(), text.c_str(), false);
        Base* r = Base::create(&bo);
        db.ok = db.soup->insert(r);
        const ObjectID id = r->objectId();
        delete r;
        levels[l].push_back(id);
        if (parents.size() <= id.value()) parents.resize(id.value() + 1);
        if (l == 0) {
          db.ok = db.ok && db.hierarchy->insertCollection(id, 2, true);
          parents[id.value()].push_back(2);
          continue;
        }
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
          const ObjectID p = levels[l - 1][rng() % levels[l - 1].size()];
          db.ok = db.ok && db.hierarchy->insertCollection(id, p, true);
          parents[id.value()].push_back(p.value());
        }
      }
      db.database->commitTransaction();
    }
    // The asked collection: on the last level, with the target (one of its
    // level-0 ancestors) reached only through ten levels.
    asked = levels[kLevels - 1][0];
    uint32_t walk = asked.value();
    while (!parents[walk].empty() && parents[walk][0] != 2) walk = parents[walk][0];
    target = walk;
    ObjIdArray yes, no;
    yes.insert(target);
    DBCollectionPtr c;
    db.ok = db.ok && DBCollectionPtr::Get(c, asked) && c->isBelow(yes, no);  // warms the cache
  }
  // The baseline: breadth-first over the parents lists.
  bool bfs(uint32_t from, uint32_t to, std::vector<uint32_t>& seen, uint32_t mark) const {
    std::deque<uint32_t> queue{from};
    seen[from] = mark;
    while (!queue.empty()) {
      const uint32_t id = queue.front();
      queue.pop_front();
      if (id == to) return true;
      for (uint32_t p : parents[id])
        if (p < seen.size() && seen[p] != mark) {
          seen[p] = mark;
          queue.push_back(p);
        }
    }
    return false;
  }
  Database db;
  std::vector<std::vector<uint32_t>> parents;
  ObjectID asked, target;
};

Hierarchy& hierarchy() {
  static Hierarchy h;
  return h;
}

void BM_IsBelowTenLevels(benchmark::State& state) {
  Hierarchy& h = hierarchy();
  if (!h.db.ok) state.SkipWithError("set-up failed");
  DBCollectionPtr c;
  DBCollectionPtr::Get(c, h.asked);
  int32_t decided = 0;
  for (auto _ : state) {
    ObjIdArray yes, no;
    yes.insert(h.target);
    const bool below = c->isBelow(yes, no);
    benchmark::DoNotOptimize(below);
    if (!below) state.SkipWithError("not below");
    decided = yes.count() + no.count();
  }
  state.counters["collections_decided"] = decided;
}
BENCHMARK(BM_IsBelowTenLevels)->Apply(zrbench::minTime<1>);

void BM_BreadthFirstBaseline(benchmark::State& state) {
  Hierarchy& h = hierarchy();
  std::vector<uint32_t> seen(h.parents.size() + 1, 0);
  uint32_t mark = 0;
  for (auto _ : state) {
    const bool below = h.bfs(h.asked.value(), h.target.value(), seen, ++mark);
    benchmark::DoNotOptimize(below);
    if (!below) state.SkipWithError("not below");
  }
  int32_t visited = 0;
  for (uint32_t m : seen) visited += m == mark ? 1 : 0;
  state.counters["collections_seen"] = visited;
}
BENCHMARK(BM_BreadthFirstBaseline)->Apply(zrbench::minTime<1>);

}  // namespace
