// The collection hierarchy against raw baselines, in the same run:
//   - DBHierarchyCache::build over the container and document tables
//     against a raw sequential read of the same two page files;
//   - getChildCollections from the graph against an indexed lookup of the
//     same children in the container table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"

namespace {

// Full runs build 100,000 collections and 1,000,000 documents; smoke runs build 2,000 and 20,000.
const uint32_t kCollections = zrbench::scaled(100000, 2000);
const uint32_t kDocuments = zrbench::scaled(1000000, 20000);

// The fixture writes both tables through DBHierarchyManager, so the table rows and the cache graph
// are filled together. ok is true only if the tables opened and every insert succeeded.
struct Fixture {
  Fixture() {
    char templ[] = "/tmp/hierarchy_bench.XXXXXX";
    dir = mkdtemp(templ);
    mkdir((dir + "/tables").c_str(), 0755);
    mkdir((dir + "/indexes").c_str(), 0755);
    const char* names[] = {"ZRContainerTable", "ZRDocumentTable"};
    for (int i = 0; i < 2; ++i) {
      native[i] =
          new ZRNativeTable(names[i], DbConfiguration::instance().getTableDefinition(names[i]),
                            (dir + "/tables/").c_str(), (dir + "/indexes/").c_str());
      ok = native[i]->create() && native[i]->open(false);
      tables[i] = new ZRNativeTableInterface(native[i]);
    }
    cacheInterface = new DBHierarchyCacheInterface(&cache);
    DBHierarchyManager h(tables[0], tables[1], cacheInterface);
    std::mt19937 rng(5);
    // A tree: every collection below a random earlier one, the root below 0.
    for (uint32_t c = 1; ok && c <= kCollections; ++c) {
      // Collection c gets id c+1, so ids run from 2 to kCollections+1. The first collection's
      // parent is 0. Any later one picks a parent id from 2 to c, which is always an earlier
      // collection; for example, c=3 picks 2 or 3.
      ok = h.insertCollection(c + 1, c == 1 ? 0 : 2 + rng() % (c - 1), true);
      // Rows are committed in batches of 10,000, and the commits after the loops flush the
      // remainder.
      if (c % 10000 == 0) native[0]->commit();
    }
    for (uint32_t d = 1; ok && d <= kDocuments; ++d) {
      // Document ids start at kCollections+11, above the highest collection id of kCollections+1,
      // so the two id ranges never overlap. Each document's parent is any collection id.
      ok = h.insertDocument(kCollections + 10 + d, 2 + rng() % kCollections);
      if (d % 10000 == 0) native[1]->commit();
    }
    native[0]->commit();
    native[1]->commit();
    cacheInterface->commit();
    // The 1,000 probe parents are drawn from the collection ids, and both child-lookup benchmarks
    // query the same list.
    for (uint32_t i = 0; i < 1000; ++i) probes.push_back(2 + rng() % kCollections);
  }
  ~Fixture() {
    for (ZRNativeTablePtr& t : native) t->close(false);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }

  std::string dir;
  ZRNativeTablePtr native[2];
  ZRTableInterfacePtr tables[2];
  DBHierarchyCache cache;
  DBHierarchyCacheInterfacePtr cacheInterface;
  std::vector<uint32_t> probes;
  bool ok = false;
};

Fixture& fixture() {
  // Built once on first use and shared by every benchmark in this file.
  static Fixture f;  // closed and removed at exit
  return f;
}

void BM_Build_DBHierarchyCache(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state) {
    // The timed part covers the allocation and the build; only the delete is left out.
    DBHierarchyCache* cache = new DBHierarchyCache;
    benchmark::DoNotOptimize(cache->build(f.tables[0], f.tables[1], "Native"));
    state.PauseTiming();  // a server builds once and never frees the graph
    delete cache;
    state.ResumeTiming();
  }
  // One item per collection and document that a build goes over.
  state.SetItemsProcessed(state.iterations() * (kCollections + kDocuments));
}
BENCHMARK(BM_Build_DBHierarchyCache)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// The raw baseline: both page files read front to back in 64 KiB blocks,
// every slot's state byte looked at.
void BM_Build_RawSequentialRead(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  std::vector<char> block(65536);
  for (auto _ : state) {
    size_t live = 0;
    for (ZRNativeTablePtr& t : f.native) {
      const int fd = ::open(t->path().chars(), O_RDONLY);
      const uint32_t size = t->recordSize();
      // Reading skips the file header and slot 0 and starts at slot 1.
      off_t at = t->headerLength() + size;  // slot 1
      ssize_t got;
      // The read length is rounded down to whole slots, so no slot is split across reads. For a
      // record size of 100: 65536 % 100 = 36, so 65,500 bytes are read.
      while ((got = ::pread(fd, block.data(), block.size() - block.size() % size, at)) > 0) {
        // Each whole slot whose state byte is 'N' counts as live. The bound stops at the last
        // whole slot of a short final read.
        for (ssize_t i = 0; i + static_cast<ssize_t>(size) <= got; i += size)
          live += block[i] == 'N';
        at += got;
      }
      ::close(fd);
    }
    benchmark::DoNotOptimize(live);
  }
  state.SetItemsProcessed(state.iterations() * (kCollections + kDocuments));
}
BENCHMARK(BM_Build_RawSequentialRead)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_ChildCollections_Graph(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  // The manager uses the fixture's cache interface, so getChildCollections answers from the graph
  // built during setup.
  DBHierarchyManager h(f.tables[0], f.tables[1], f.cacheInterface);
  for (auto _ : state) {
    for (uint32_t id : f.probes) {
      ObjIdArray children;
      h.getChildCollections(id, children);
      benchmark::DoNotOptimize(children.count());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.probes.size()));
}
BENCHMARK(BM_ChildCollections_Graph)->Unit(benchmark::kMicrosecond);

void BM_ChildCollections_IndexedLookup(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state) {
    for (uint32_t id : f.probes) {
      ObjIdArray children;
      // Selects the container rows whose parent column equals id, then collects each row's own id,
      // which is the same set the graph returns.
      ZRTableResultPtr rows = selectById(*f.tables[0], kContainerParent, id);
      for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
        children.insert(idAt(*row, kContainerId));
      benchmark::DoNotOptimize(children.count());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.probes.size()));
}
BENCHMARK(BM_ChildCollections_IndexedLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
