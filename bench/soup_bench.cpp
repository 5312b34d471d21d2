// The object soup against the B-tree calls and file reads underneath it.
//
//   ReadById: 100,000 objects of 150-250 bytes of record text, each read by
//     id in a shuffled order: getObject (object-id index lookup, frame read,
//     record made) against a raw B-tree get of the same 4-byte key plus one
//     pread of the frame.
//   Commit:   10,000 new objects with 10-30 index keys each over five
//     attribute indexes, queued and committed into a fresh soup, against raw
//     B-tree puts of the same keys and ids into five fresh files (RawPuts),
//     and against the whole raw work of a commit (RawWork): those puts, then
//     per object a pwrite of a frame of the soup's length at the end of a
//     file and a put of its id and offset into a unique B-tree. File
//     creation and closing are outside the timing on both sides.
//
// The raw side opens its B-trees with the index's parameters (cache 262144
// bytes, duplicates where the index allows them) and the library's default
// byte order, which agrees with the key order of these keys (4-byte
// big-endian ids, texts). Files live in a private directory under /tmp,
// removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const uint32_t kReadObjects = zrbench::scaled(100000, 5000);
const uint32_t kCommitObjects = zrbench::scaled(10000, 1000);
const char* const kAttributes[] = {"Title", "Keyword", "Author", "Name", "Path"};
const int kAttributeCount = 5;

// A record whose keys were computed when it was made.
class BenchRecord : public Base {
 public:
  BenchRecord(uint32_t id, const RString& text) : Base(id, text) {}
  int32_t getKeys(IndexKeyMap& keys) const override {
    keys = keys_;
    return keys.count();
  }
  IndexKeyMap& keys() { return keys_; }

 private:
  IndexKeyMap keys_;
};

Base* makeBenchRecord(const BaseObject& o) { return new BenchRecord(o.id().value(), o.rest()); }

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

ZRSoupDefinitionPtr benchDefinition() {
  ZRSoupDefinitionPtr d = new ZRSoupDefinition;
  for (int i = 0; i < kAttributeCount; ++i) d->addIndex(kAttributes[i], i + 1, 2, "Keyword", true, false);
  return d;
}

bool rawOpen(BSD_BTree& db, const std::string& path, int flags, bool dup) {
  BSD_BtreeInfo info;
  info.params.flags = dup ? static_cast<uint32_t>(BSD_BtreeParams::kDup) : 0u;
  info.params.cachesize = ZRNativeIndex::kCacheSize;
  return db.open(path.c_str(), flags, 0644, &info) == 0;
}

// ---------------------------------------------------------------------------
// Read by id

struct ReadFixture {
  ReadFixture() : dir(tempDir("soup_bench_read")) {
    Base::setMaker(makeBenchRecord);
    soup = new ZRNativeSoup("ZRObjectSoup", benchDefinition(), dir.c_str(), dir.c_str());
    ok = soup->create() && soup->open(false);
    std::mt19937 rng(11);
    for (uint32_t id = 1; ok && id <= kReadObjects; ++id) {
      // A stored document, so that the record classes have their layers to read.
      std::string text = "TType=LinkDest\nTLinkDest=CollMember\nAuthor=kim\nTitle=en:object " + std::to_string(id) +
                         "\nTCollMember=Document\nName=object" + std::to_string(id) + "\nTDocument=text\nPath=/" +
                         std::to_string(rng()) + "\nNote=";
      text += std::string(80 + rng() % 100, 'n') + "\n";
      Base* r = new BenchRecord(id, text.c_str());
      soup->insert(r);
      delete r;
      if (id % 1000 == 0) soup->commit();
      order.push_back(id);
    }
    std::shuffle(order.begin(), order.end(), rng);
    // The raw side: the same keys and offsets in a B-tree of its own, and
    // the soup file read directly.
    ok = ok && rawOpen(raw, dir + "raw_oid.db", O_RDWR | O_CREAT | O_TRUNC, false);
    ZRNativeIndex* oid = soup->objectIdIndex();
    for (uint32_t id = 1; ok && id <= kReadObjects; ++id) {
      ZRUnsigned32 key(id), offset(oid->find(key)->id(0));
      BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4}, d = {const_cast<unsigned char*>(offset.raw()), 4};
      ok = raw.putOver(k, d) == 0;
    }
    fd = ::open(soup->path().chars(), O_RDONLY);
    ok = ok && fd >= 0;
  }
  ~ReadFixture() {
    if (fd >= 0) ::close(fd);
    raw.close();
    soup->close();
    soup = ZRNativeSoupPtr();
    removeDir(dir);
  }

  std::string dir;
  ZRNativeSoupPtr soup;
  BSD_BTree raw;
  int fd = -1;
  bool ok = false;
  std::vector<uint32_t> order;
};

ReadFixture& readFixture() {
  static ReadFixture f;
  return f;
}

void BM_ReadById_ZRNativeSoup(benchmark::State& state) {
  ReadFixture& f = readFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state) {
    for (uint32_t id : f.order) {
      Base* r = nullptr;
      if (!f.soup->getObject(id, r)) state.SkipWithError("object missing");
      benchmark::DoNotOptimize(r);
      delete r;
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadObjects);
}
BENCHMARK(BM_ReadById_ZRNativeSoup)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// The same reads with the real record classes making the records.
void BM_ReadById_RecordClasses(benchmark::State& state) {
  ReadFixture& f = readFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  registerRecordClasses();
  Base::Maker bench = Base::setMaker(nullptr);
  for (auto _ : state) {
    for (uint32_t id : f.order) {
      Base* r = nullptr;
      if (!f.soup->getObject(id, r) || !r->isA("Document")) state.SkipWithError("object missing");
      benchmark::DoNotOptimize(r);
      delete r;
    }
  }
  Base::setMaker(bench);
  state.SetItemsProcessed(state.iterations() * kReadObjects);
}
BENCHMARK(BM_ReadById_RecordClasses)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_ReadById_RawGetAndPread(benchmark::State& state) {
  ReadFixture& f = readFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  char frame[512];
  for (auto _ : state) {
    for (uint32_t id : f.order) {
      ZRUnsigned32 key(id);
      BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4}, d = {nullptr, 0};
      if (f.raw.get(k, d, 0) != 0 || d.size != 4) state.SkipWithError("key missing");
      ZRUnsigned32 offset;
      offset.setRaw(d.data);
      benchmark::DoNotOptimize(::pread(f.fd, frame, sizeof frame, offset.value()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadObjects);
}
BENCHMARK(BM_ReadById_RawGetAndPread)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// ---------------------------------------------------------------------------
// Commit

struct CommitFixture {
  explicit CommitFixture(uint32_t objects)
      : objectCount(objects), dir(tempDir("soup_bench_commit")), definition(benchDefinition()) {
    std::mt19937 rng(5);
    for (uint32_t id = 1; id <= objects; ++id) {
      BenchRecord* r = new BenchRecord(0, "");
      std::string text;
      uint32_t n = 10 + rng() % 21;
      for (uint32_t k = 0; k < n; ++k) {
        const char* attribute = kAttributes[rng() % kAttributeCount];
        std::string word = "w" + std::to_string(rng() % 50000);
        r->keys().add(attribute, word.c_str());
        text += std::string(attribute) + "=" + word + "\n";
      }
      r->setPers(text.c_str());
      for (int32_t e = 0; e < r->keys().count(); ++e)
        for (int32_t k = 0; k < r->keys().keys(e).count(); ++k)
          keys.push_back({indexOf(r->keys().name(e)), r->keys().keys(e)[k].chars(), id});
      records.push_back(r);
      keyCount += r->keys().keyCount();
      keysEnd.push_back(keys.size());
      // A frame of the soup's length: 47-byte header, record text, "\n".
      frames.push_back(std::string(47, 'h') + r->storedText().chars() + "\n");
    }
  }
  ~CommitFixture() {
    for (Base* r : records) delete r;
    removeDir(dir);
  }

  struct Key {
    int index;  // into kAttributes
    std::string word;
    uint32_t id;
  };
  static int indexOf(const RString& attribute) {
    int i = 0;
    while (attribute != kAttributes[i]) ++i;
    return i;
  }
  uint32_t objectCount;
  std::string dir;
  ZRSoupDefinitionPtr definition;
  std::vector<Base*> records;
  std::vector<Key> keys;  // in the order the soup adds them per object
  std::vector<size_t> keysEnd;      // per object: the end of its keys in keys
  std::vector<std::string> frames;  // per object
  int64_t keyCount = 0;
};

// The fixture of the state's object count; one size lives at a time (the
// largest holds about a gigabyte).
CommitFixture& commitFixture(const benchmark::State& state) {
  static std::unique_ptr<CommitFixture> f;
  const uint32_t objects = static_cast<uint32_t>(state.range(0));
  if (!f || f->objectCount != objects) {
    f.reset();
    f.reset(new CommitFixture(objects));
  }
  return *f;
}

// 10,000 objects by default; 100,000 and 1,000,000 as well when
// ZR_BENCH_LARGE=1.
void commitSizes(benchmark::internal::Benchmark* b) {
  b->Arg(kCommitObjects);
  const char* v = std::getenv("ZR_BENCH_LARGE");
  if (v != nullptr && std::strcmp(v, "1") == 0) b->Arg(100000)->Arg(1000000);
  zrbench::minTime<2>(b);
}

void BM_Commit_ZRNativeSoup(benchmark::State& state) {
  CommitFixture& f = commitFixture(state);
  for (auto _ : state) {
    state.PauseTiming();
    ZRNativeSoupPtr soup = new ZRNativeSoup("ZRObjectSoup", f.definition, f.dir.c_str(), f.dir.c_str());
    if (!soup->create() || !soup->open(false)) state.SkipWithError("open failed");
    for (Base* r : f.records) r->setObjectId(0);
    state.ResumeTiming();
    for (Base* r : f.records) soup->insert(r);
    soup->commit();
    state.PauseTiming();
    soup->close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * f.objectCount);
  state.counters["keys"] = static_cast<double>(f.keyCount);
}
BENCHMARK(BM_Commit_ZRNativeSoup)->Unit(benchmark::kMillisecond)->Apply(commitSizes);

void BM_Commit_RawPuts(benchmark::State& state) {
  CommitFixture& f = commitFixture(state);
  for (auto _ : state) {
    state.PauseTiming();
    BSD_BTree db[kAttributeCount];
    for (int i = 0; i < kAttributeCount; ++i)
      if (!rawOpen(db[i], f.dir + "raw_" + kAttributes[i] + ".db", O_RDWR | O_CREAT | O_TRUNC, true))
        state.SkipWithError("open failed");
    state.ResumeTiming();
    ZRUnsigned32 id;
    for (const CommitFixture::Key& k : f.keys) {
      id.setValue(k.id);
      BSD_DBT key = {const_cast<char*>(k.word.c_str()), k.word.size() + 1};
      BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
      db[k.index].putOver(key, data);
    }
    state.PauseTiming();
    for (BSD_BTree& d : db) d.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * f.objectCount);
  state.counters["keys"] = static_cast<double>(f.keyCount);
}
BENCHMARK(BM_Commit_RawPuts)->Unit(benchmark::kMillisecond)->Apply(commitSizes);

void BM_Commit_RawWork(benchmark::State& state) {
  CommitFixture& f = commitFixture(state);
  for (auto _ : state) {
    state.PauseTiming();
    BSD_BTree db[kAttributeCount];
    BSD_BTree oid;
    for (int i = 0; i < kAttributeCount; ++i)
      if (!rawOpen(db[i], f.dir + "raw_" + kAttributes[i] + ".db", O_RDWR | O_CREAT | O_TRUNC, true))
        state.SkipWithError("open failed");
    if (!rawOpen(oid, f.dir + "raw_oid.db", O_RDWR | O_CREAT | O_TRUNC, false)) state.SkipWithError("open failed");
    const int fd = ::open((f.dir + "raw_soup.obj").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) state.SkipWithError("open failed");
    state.ResumeTiming();
    ZRUnsigned32 id, offset;
    uint32_t end = 19;
    size_t k = 0;
    for (size_t o = 0; o < f.frames.size(); ++o) {
      for (; k < f.keysEnd[o]; ++k) {
        const CommitFixture::Key& key = f.keys[k];
        id.setValue(key.id);
        BSD_DBT kd = {const_cast<char*>(key.word.c_str()), key.word.size() + 1};
        BSD_DBT dd = {const_cast<unsigned char*>(id.raw()), 4};
        db[key.index].putOver(kd, dd);
      }
      const std::string& frame = f.frames[o];
      if (::pwrite(fd, frame.data(), frame.size(), end) != static_cast<ssize_t>(frame.size()))
        state.SkipWithError("write failed");
      id.setValue(static_cast<uint32_t>(o + 1));
      offset.setValue(end);
      BSD_DBT kd = {const_cast<unsigned char*>(id.raw()), 4}, dd = {const_cast<unsigned char*>(offset.raw()), 4};
      oid.putOver(kd, dd);
      end += static_cast<uint32_t>(frame.size());
    }
    state.PauseTiming();
    for (BSD_BTree& d : db) d.close();
    oid.close();
    ::close(fd);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * f.objectCount);
  state.counters["keys"] = static_cast<double>(f.keyCount);
}
BENCHMARK(BM_Commit_RawWork)->Unit(benchmark::kMillisecond)->Apply(commitSizes);

}  // namespace

// ---------------------------------------------------------------------------
// Query page
//
//   QueryPage: one page of the prefix query "#Title=pg*" (getObjByQuery):
//     6,000 ids under 1,200 keys of the prefix, among 50,000 entries of other
//     keys on both sides of it; the page is the first 5,000 ids as a sorted
//     set, with its continuation text. Against a raw cursor scan of a B-tree
//     holding the same entries: seek to the prefix, step while the key
//     starts with it, decode 5,000 ids into a vector.

#include <cstring>

namespace {

const int32_t kPageIds = 5000;
const int kPrefixKeys = 1200;
const int kIdsPerKey = 5;
const int kOtherKeys = zrbench::scaled(25000, 2500);  // on each side of the prefix

struct QueryFixture {
  QueryFixture() : dir(tempDir("soup_bench_query")) {
    soup = new ZRNativeSoup("ZRObjectSoup", benchDefinition(), dir.c_str(), dir.c_str());
    ok = soup->create() && soup->open(false) && rawOpen(raw, dir + "raw_title.db", O_RDWR | O_CREAT | O_TRUNC, true);
    ZRSoupIndex* title = soup->attributeIndex("Title");
    ok = ok && title != nullptr;
    uint32_t id = 0;
    char key[32];
    for (int k = 0; ok && k < kPrefixKeys; ++k) {
      std::snprintf(key, sizeof key, "pg%04d", k);
      for (int j = 0; j < kIdsPerKey; ++j) add(title, key, ++id);
    }
    for (int k = 0; ok && k < kOtherKeys; ++k) {
      std::snprintf(key, sizeof key, "a%05d", k);
      add(title, key, ++id);
      std::snprintf(key, sizeof key, "z%05d", k);
      add(title, key, ++id);
    }
    ok = ok && raw.syncAll() == 0;
  }
  ~QueryFixture() {
    raw.close();
    soup->close();
    soup = ZRNativeSoupPtr();
    removeDir(dir);
  }
  void add(ZRSoupIndex* title, const char* key, uint32_t id) {
    title->insertKey(key, id);
    ZRUnsigned32 value(id);
    BSD_DBT k = {const_cast<char*>(key), std::strlen(key) + 1};
    BSD_DBT d = {const_cast<unsigned char*>(value.raw()), 4};
    if (raw.putOver(k, d) != 0) ok = false;
  }

  std::string dir;
  ZRNativeSoupPtr soup;
  BSD_BTree raw;
  bool ok = false;
};

QueryFixture& queryFixture() {
  static QueryFixture f;
  return f;
}

void BM_QueryPage_ZRNativeSoup(benchmark::State& state) {
  QueryFixture& f = queryFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  const RString query("#Title=pg*");
  for (auto _ : state) {
    RString continuation;
    ObjIdArray ids;
    if (f.soup->getObjByQuery(query, continuation, ids) || ids.count() != kPageIds)
      state.SkipWithError("not one full page");
    benchmark::DoNotOptimize(continuation);
  }
  state.SetItemsProcessed(state.iterations() * kPageIds);
}
BENCHMARK(BM_QueryPage_ZRNativeSoup)->Unit(benchmark::kMicrosecond)->Apply(zrbench::minTime<2>);

void BM_QueryPage_RawCursorScan(benchmark::State& state) {
  QueryFixture& f = queryFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  std::vector<uint32_t> ids;
  ids.reserve(kPageIds);
  for (auto _ : state) {
    ids.clear();
    BSD_DBT k = {const_cast<char*>("pg"), 2}, d = {nullptr, 0};
    int r = f.raw.seq(k, d, BSD_DB::kCursor);
    while (r == 0 && static_cast<int32_t>(ids.size()) < kPageIds && k.size >= 2 &&
           std::memcmp(k.data, "pg", 2) == 0 && d.size == 4) {
      const unsigned char* b = static_cast<const unsigned char*>(d.data);
      ids.push_back(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                    static_cast<uint32_t>(b[2]) << 8 | b[3]);
      r = f.raw.next(k, d);
    }
    if (static_cast<int32_t>(ids.size()) != kPageIds) state.SkipWithError("not one full page");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * kPageIds);
}
BENCHMARK(BM_QueryPage_RawCursorScan)->Unit(benchmark::kMicrosecond)->Apply(zrbench::minTime<2>);

}  // namespace
