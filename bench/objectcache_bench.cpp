// The object cache and the access checks against raw baselines, in the
// same run:
//   - Get then checkRead (level found in the reader's access cache) then
//     getClientText, over 10,000 stored collections read in a shuffled
//     order: hot (cache limit above the object count, every object cached)
//     and cold (limit 100, nearly every Get a miss that reads the soup and
//     makes the object), against a raw B-tree get of the object's frame
//     offset plus one pread of the frame plus Base::create of its text.
//     The *AgainstRaw benchmarks run both sides on the same batches of ids
//     in turn (the argument: the batch size) and report the CPU time of each per object and their
//     ratio, so that a loaded machine moves both sides alike, and the
//     soup's getObject alone on the same batches (its own share of a miss);
//     the separate benchmarks give each side alone;
//   - the rights evaluation of a Rights value with 20 entries for a user
//     it does not name (every entry read), against checkRead answered from
//     the access cache.
// Files live in a private directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kit/interleave.h"
#include "kit/smoke.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const uint32_t kObjects = zrbench::scaled(10000, 500);
const int32_t kColdLimit = 100;

// A link destination as the collection classes will check it.
class BenchDest : public DBObject {
 public:
  explicit BenchDest(Base* record) : DBObject(record) {}
  bool isLinkDest() const override { return true; }
  bool checkRead(DBAccessCache& c, const RString& u, const RStringSet& a, const RStringSet& b,
                 bool w) override {
    return linkDestCheckRead(c, u, a, b, w);
  }
};

DBObject* makeDest(Base* record) { return new BenchDest(record); }

std::string tempDir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return std::string(mkdtemp(buf.data())) + "/";
}

void removeDir(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

RStringSet groupSet(std::initializer_list<const char*> names) {
  RStringSet s;
  for (const char* n : names) s.insert(n);
  return s;
}

struct Fixture {
  Fixture() : dir(tempDir("objectcache_bench")) {
    DBObjectPtr::Init();
    RecordFactories f;
    f.collection = makeDest;
    registerRecordClasses(f);
    mkdir((dir + "soups").c_str(), 0755);
    mkdir((dir + "indexes").c_str(), 0755);
    soup = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                            (dir + "soups/").c_str(), (dir + "indexes/").c_str());
    ok = soup->create() && soup->open(false);
    handle = ZRNativeSoupInterface::forName("ZRObjectSoup", soup);
    objects = new DBObjectManager(handle);
    DBRequestState::current().current_managers.objects = objects;
    std::mt19937 rng(3);
    for (uint32_t i = 1; ok && i <= kObjects; ++i) {
      std::string text = "TType=LinkDest\nAuthor=user" + std::to_string(rng() % 50) +
                         "\nTimeCreated=2001/02/03 04:05:06\nRights=R:g staff, u anne;W:u "
                         "bob\nTitle=en:Collection " +
                         std::to_string(i) +
                         " of the archive\nKeyword=en:archive\nTLinkDest=Collection\nName=coll" +
                         std::to_string(i) + "\nNote=" + std::string(60 + rng() % 80, 'n') + "\n";
      BaseObject bo(ObjectID(), RString(text.c_str()), false);
      Base* r = Base::create(&bo);
      ok = handle->insert(r);
      ids.push_back(r->objectId().value());
      delete r;
      if (i % 1000 == 0) handle->commit();
    }
    handle->commit();
    std::shuffle(ids.begin(), ids.end(), rng);
    // The raw side: the ids' frame offsets in a B-tree of its own, and the
    // soup file read directly.
    BSD_BtreeInfo info;
    info.params.flags = 0;
    info.params.cachesize = ZRNativeIndex::kCacheSize;
    ok = ok && raw.open((dir + "raw_oid.db").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644, &info) == 0;
    ZRNativeIndex* oid = soup->objectIdIndex();
    for (uint32_t id : ids) {
      if (!ok) break;
      ZRUnsigned32 key(id), offset(oid->find(key)->id(0));
      BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4},
              d = {const_cast<unsigned char*>(offset.raw()), 4};
      ok = raw.putOver(k, d) == 0;
    }
    fd = ::open(soup->path().chars(), O_RDONLY);
    ok = ok && fd >= 0;
    staff = groupSet({"staff", "admins"});
    // Every level is in the reader's access cache (10,000 entries at most,
    // so it is never emptied).
    DBObjectPtr::setCacheSize(static_cast<int32_t>(kObjects) * 2);
    for (uint32_t id : ids) {
      DBObjectPtr p;
      ok = ok && DBObjectPtr::Get(p, id) && p->checkRead(levels, user, staff, none, false);
    }
  }
  ~Fixture() {
    DBObjectPtr::clearCache();
    DBRequestState::current().reset();
    delete objects;
    handle = ZRSoupInterfacePtr();
    if (fd >= 0) ::close(fd);
    raw.close();
    soup->close();
    soup = ZRNativeSoupPtr();
    removeDir(dir);
  }

  std::string dir;
  ZRNativeSoupPtr soup;
  ZRSoupInterfacePtr handle;
  DBObjectManager* objects = nullptr;
  BSD_BTree raw;
  int fd = -1;
  bool ok = false;
  std::vector<uint32_t> ids;
  DBAccessCache levels;
  RStringSet staff, none;
  const RString user = "carl";
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One request's reads: Get, checkRead, getClientText.
bool readObjects(Fixture& f, const uint32_t* ids, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    DBObjectPtr p;
    if (!DBObjectPtr::Get(p, ids[i]) || !p->checkRead(f.levels, f.user, f.staff, f.none, false))
      return false;
    const RString text = p->getClientText();
    benchmark::DoNotOptimize(text.length());
  }
  return true;
}

// The raw path of a miss: B-tree get, pread of the frame, Base::create.
bool readRaw(Fixture& f, const uint32_t* ids, size_t n) {
  char frame[1024];
  for (size_t i = 0; i < n; ++i) {
    ZRUnsigned32 key(ids[i]);
    BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4}, d = {nullptr, 0};
    if (f.raw.get(k, d, 0) != 0 || d.size != 4) return false;
    ZRUnsigned32 offset;
    offset.setRaw(d.data);
    const ssize_t got = ::pread(f.fd, frame, sizeof frame, offset.value());
    // "ObjectID=0x00000000 0x%08x\nSize=0x%08x\n" then the text.
    const uint32_t size =
        got < 47 ? 0 : static_cast<uint32_t>(std::strtoul(frame + 38, nullptr, 16));
    if (got < 47 || 47 + size > static_cast<uint32_t>(got)) return false;
    BaseObject text(ObjectID(ids[i]), RString(frame + 47, static_cast<int>(size)), false);
    Base* record = Base::create(&text);
    benchmark::DoNotOptimize(record->objectId().value());
    delete record;
  }
  return true;
}

// The soup's own share of a miss: getObject alone.
bool readSoup(Fixture& f, const uint32_t* ids, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Base* record = nullptr;
    if (!f.handle->getObject(ids[i], record) || record == nullptr) return false;
    benchmark::DoNotOptimize(record->objectId().value());
    delete record;
  }
  return true;
}

void readAll(benchmark::State& state, Fixture& f) {
  if (!readObjects(f, f.ids.data(), f.ids.size())) state.SkipWithError("object missing or refused");
}

double cpuNanoseconds() { return zrbench::threadCpuSeconds() * 1e9; }

// The sides over the same batches in turn; CPU time per object and ratio.
// A batch of every id keeps each side's working set as it is when that side
// runs alone; batches of 500 interleave finer and let each side evict the
// other's data from the processor's caches.
void againstRaw(benchmark::State& state, Fixture& f, int32_t limit) {
  if (!f.ok) state.SkipWithError("setup failed");
  DBObjectPtr::setCacheSize(limit);
  DBObjectPtr::clearCache();
  if (limit > static_cast<int32_t>(kObjects)) readAll(state, f);
  const size_t batch = static_cast<size_t>(state.range(0));
  double ours = 0, raw = 0, soup = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < f.ids.size(); at += batch) {
      const size_t n = std::min(batch, f.ids.size() - at);
      const double t0 = cpuNanoseconds();
      const bool a = readObjects(f, f.ids.data() + at, n);
      const double t1 = cpuNanoseconds();
      const bool b = readRaw(f, f.ids.data() + at, n);
      const double t2 = cpuNanoseconds();
      const bool c = readSoup(f, f.ids.data() + at, n);
      const double t3 = cpuNanoseconds();
      if (!a || !b || !c) {
        state.SkipWithError("object missing");
        return;
      }
      ours += t1 - t0;
      raw += t2 - t1;
      soup += t3 - t2;
    }
  }
  const double objects =
      static_cast<double>(state.iterations()) * static_cast<double>(f.ids.size());
  state.counters["ns_per_object"] = ours / objects;
  state.counters["raw_ns_per_object"] = raw / objects;
  state.counters["ratio"] = raw > 0 ? ours / raw : 0;
  // The soup's getObject alone, against the same raw path.
  state.counters["soup_ratio"] = raw > 0 ? soup / raw : 0;
  DBObjectPtr::setCacheSize(static_cast<int32_t>(kObjects) * 2);
}

void BM_HotAgainstRaw(benchmark::State& state) {
  againstRaw(state, fixture(), static_cast<int32_t>(kObjects) * 2);
}
BENCHMARK(BM_HotAgainstRaw)
    ->Arg(kObjects)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

void BM_ColdAgainstRaw(benchmark::State& state) { againstRaw(state, fixture(), kColdLimit); }
BENCHMARK(BM_ColdAgainstRaw)
    ->Arg(kObjects)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

void BM_GetCheckReadText_Hot(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  DBObjectPtr::setCacheSize(static_cast<int32_t>(kObjects) * 2);
  readAll(state, f);  // everything cached
  for (auto _ : state) readAll(state, f);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_GetCheckReadText_Hot)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_GetCheckReadText_Cold(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  DBObjectPtr::setCacheSize(kColdLimit);
  DBObjectPtr::clearCache();
  for (auto _ : state) readAll(state, f);
  DBObjectPtr::setCacheSize(static_cast<int32_t>(kObjects) * 2);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_GetCheckReadText_Cold)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// The raw path of a miss: B-tree get, pread of the frame, Base::create.
void BM_RawGetPreadCreate(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state)
    if (!readRaw(f, f.ids.data(), f.ids.size())) {
      state.SkipWithError("key missing");
      return;
    }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_RawGetPreadCreate)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_SoupGetObject(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state)
    if (!readSoup(f, f.ids.data(), f.ids.size())) {
      state.SkipWithError("object missing");
      return;
    }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_SoupGetObject)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// ---------------------------------------------------------------------------
// Rights evaluation

std::string twentyEntries() {
  std::string r = "R:";
  for (int i = 0; i < 10; ++i)
    r += std::string(i == 0 ? "" : ", ") + "u reader" + std::to_string(i);
  for (int i = 0; i < 5; ++i) r += ", g group" + std::to_string(i) + " team" + std::to_string(i);
  r += ";W:";
  for (int i = 0; i < 5; ++i) r += std::string(i == 0 ? "" : ", ") + "u writer" + std::to_string(i);
  return r;
}

struct RightsFixture {
  RightsFixture() {
    registerRecordClasses();
    const std::string text = "TType=LinkDest\nAuthor=zed\nRights=" + twentyEntries() +
                             "\nTimeOpen=2000/01/01 00:00:00\nTimeExpire=2100/01/01 00:00:00\n";
    BaseObject bo(ObjectID(42), RString(text.c_str()), false);
    object = DBObjectPtr(new BenchDest(Base::create(&bo)));
    a = groupSet({"staff", "admins", "web", "sales", "ops"});
    b = groupSet({"crew", "guests", "team9"});
  }
  DBObjectPtr object;
  RStringSet a, b;
};

RightsFixture& rightsFixture() {
  static RightsFixture f;
  return f;
}

void BM_AccessLevel_Rights20(benchmark::State& state) {
  RightsFixture& f = rightsFixture();
  const RString user("carl");
  for (auto _ : state) benchmark::DoNotOptimize(f.object->accessLevel(user, f.a, f.b));
  if (f.object->accessLevel(user, f.a, f.b) != 0) state.SkipWithError("unexpected level");
}
BENCHMARK(BM_AccessLevel_Rights20)->Apply(zrbench::minTime<1>);

void BM_CheckRead_CacheHit(benchmark::State& state) {
  RightsFixture& f = rightsFixture();
  const RString user("carl");
  DBAccessCache cache;
  for (uint32_t id = 1; id <= 10000; ++id) cache.insert(id * 7, 1);
  f.object->checkRead(cache, user, f.a, f.b, false);
  for (auto _ : state) benchmark::DoNotOptimize(f.object->checkRead(cache, user, f.a, f.b, false));
}
BENCHMARK(BM_CheckRead_CacheHit)->Apply(zrbench::minTime<1>);

}  // namespace
