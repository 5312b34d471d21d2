// The object soup against the B-tree calls and file reads underneath it.
// Each comparison runs the soup and its raw baseline in turn in one process,
// batch by batch (which goes first alternates), timed by this thread's CPU
// time, so that a loaded machine moves both sides alike. Counters per
// batch: soup_s and raw_s (CPU), soup_wall_s and raw_wall_s; ratio = soup /
// raw in CPU time. Manual time: the soup's CPU time.
//
//   ReadByIdVsRaw: objects of 150-250 bytes of record text (10,000 and
//     100,000; 1,000,000 as well with ZR_BENCH_LARGE=1), each read by id in
//     a shuffled order: getObject (object-id index lookup, frame read,
//     record made) against a raw B-tree get of the same 4-byte key plus one
//     pread of as many bytes of the frame as the soup reads (1024).
//   CommitVsRaw: new objects with 10-30 index keys each over five attribute
//     indexes (10,000; 100,000 and 1,000,000 with ZR_BENCH_LARGE=1), queued
//     and committed into a fresh soup, and in turn the whole raw work of
//     that commit on fresh files: per object the B-tree puts of its keys
//     into five files, a pwrite of its frame (the soup's very bytes) at the
//     end of a file and a put of its id and offset into a unique B-tree.
//     File creation and closing (with their syncs) are outside the timing
//     on both sides.
//   QueryPageVsRaw: one page of 5,000 ids of a prefix query against a raw
//     cursor scan of a B-tree holding the same entries (below).
//
// The raw side opens its B-trees with the index's parameters (cache 262144
// bytes, duplicates where the index allows them) and installs a plain
// byte-order compare, as the soup's indexes have a compare of their own:
// the library truncates keys on internal pages only under its default
// order, so otherwise the two sides would build differently shaped trees.
// For the keys stored here (4-byte big-endian ids, NUL-ended texts) byte
// order is the index's order, so both trees hold the same entries in the
// same order. Files live in a private directory under /tmp, removed at the
// end.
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

#include "kit/interleave.h"
#include "kit/rawbtree.h"
#include "kit/smoke.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const uint32_t kReadObjects = zrbench::scaled(100000, 1000);  // the record classes' reads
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
  for (int i = 0; i < kAttributeCount; ++i)
    d->addIndex(kAttributes[i], i + 1, 2, "Keyword", true, false);
  return d;
}

using zrbench::Clock;

// The commit's raw side's cache (the read and query sides keep the index's).
uint32_t rawCommitCache() { return zrbench::rawCacheBytes(ZRNativeIndex::kCacheSize); }

// With byteOrder installed; commit: the commit's cache, else the index's.
bool rawOpen(BSD_BTree& db, const std::string& path, int flags, bool dup, bool commit = false) {
  BSD_BtreeInfo info;
  info.params.flags = dup ? static_cast<uint32_t>(BSD_BtreeParams::kDup) : 0u;
  info.params.cachesize = commit ? rawCommitCache() : ZRNativeIndex::kCacheSize;
  info.params.compare = zrbench::byteOrder;
  return db.open(path.c_str(), flags, 0644, &info) == 0;
}

// 10,000 and 100,000; 1,000,000 as well when ZR_BENCH_LARGE=1. A smoke run
// takes one small size.
void readSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("objects");
  if (zrbench::smoke()) {
    b->Arg(kReadObjects);
    return;
  }
  b->Arg(10000)->Arg(100000);
  const char* v = std::getenv("ZR_BENCH_LARGE");
  if (v != nullptr && std::strcmp(v, "1") == 0) b->Arg(1000000);
  zrbench::minTime<2>(b);
}

// ---------------------------------------------------------------------------
// Read by id

// Objects 1..objects in a soup, and the raw side's B-tree of the same ids
// and offsets; order: the ids in a shuffled order, read by both sides.
struct ReadFixture {
  explicit ReadFixture(uint32_t objects) : objectCount(objects), dir(tempDir("soup_bench_read")) {
    Base::setMaker(makeBenchRecord);
    soup = new ZRNativeSoup("ZRObjectSoup", benchDefinition(), dir.c_str(), dir.c_str());
    ok = soup->create() && soup->open(false);
    std::mt19937 rng(11);
    for (uint32_t id = 1; ok && id <= objects; ++id) {
      // A stored document, so that the record classes have their layers to read.
      std::string text = "TType=LinkDest\nTLinkDest=CollMember\nAuthor=kim\nTitle=en:object " +
                         std::to_string(id) + "\nTCollMember=Document\nName=object" +
                         std::to_string(id) + "\nTDocument=text\nPath=/" + std::to_string(rng()) +
                         "\nNote=";
      text += std::string(80 + rng() % 100, 'n') + "\n";
      Base* r = new BenchRecord(id, text.c_str());
      soup->insert(r);
      delete r;
      if (id % 1000 == 0 || id == objects) soup->commit();
      order.push_back(id);
    }
    std::shuffle(order.begin(), order.end(), rng);
    // The raw side: the same keys and offsets, put in the same order, in a
    // B-tree of its own, and the soup file read directly.
    ok = ok && rawOpen(raw, dir + "raw_oid.db", O_RDWR | O_CREAT | O_TRUNC, false);
    ZRNativeIndex* oid = soup->objectIdIndex();
    for (uint32_t id = 1; ok && id <= objects; ++id) {
      ZRUnsigned32 key(id), offset(oid->find(key)->id(0));
      BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4},
              d = {const_cast<unsigned char*>(offset.raw()), 4};
      ok = offset.value() != 0 && raw.putOver(k, d) == 0;
    }
    ok = ok && raw.syncAll() == 0 && oid->sync();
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

  uint32_t objectCount;
  std::string dir;
  ZRNativeSoupPtr soup;
  BSD_BTree raw;
  int fd = -1;
  bool ok = false;
  std::vector<uint32_t> order;
};

// The fixture of that many objects; one size lives at a time.
ReadFixture& readFixture(uint32_t objects) {
  static std::unique_ptr<ReadFixture> f;
  if (!f || f->objectCount != objects) {
    f.reset();
    f.reset(new ReadFixture(objects));
  }
  return *f;
}

// The soup's side: every object by id, the record made and dropped.
bool soupReads(ReadFixture& f) {
  for (uint32_t id : f.order) {
    Base* r = nullptr;
    if (!f.soup->getObject(id, r)) return false;
    benchmark::DoNotOptimize(r);
    delete r;
  }
  return true;
}

// The raw side: the get of each id's offset and a pread of as many bytes
// as the soup reads at a frame (its read-ahead, 1024).
bool rawReads(ReadFixture& f) {
  char frame[1024];
  ZRUnsigned32 key, offset;
  for (uint32_t id : f.order) {
    key.setValue(id);
    BSD_DBT k = {const_cast<unsigned char*>(key.raw()), 4}, d = {nullptr, 0};
    if (f.raw.get(k, d, 0) != 0 || d.size != 4) return false;
    offset.setRaw(d.data);
    if (::pread(f.fd, frame, sizeof frame, offset.value()) <= 0) return false;
    benchmark::DoNotOptimize(frame[0]);
  }
  return true;
}

void BM_ReadByIdVsRaw(benchmark::State& state) {
  ReadFixture& f = readFixture(static_cast<uint32_t>(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  zrbench::interleaved(state, "soup", f.objectCount, zrbench::timed([&f] { return soupReads(f); }),
                       zrbench::timed([&f] { return rawReads(f); }));
}
BENCHMARK(BM_ReadByIdVsRaw)->Apply(readSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// The soup's reads with the real record classes making the records.
void BM_ReadById_RecordClasses(benchmark::State& state) {
  ReadFixture& f = readFixture(kReadObjects);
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

// ---------------------------------------------------------------------------
// Commit

struct CommitFixture {
  explicit CommitFixture(uint32_t objects)
      : objectCount(objects), dir(tempDir("soup_bench_commit")), definition(benchDefinition()) {
    std::mt19937 rng(5);
    ZRNativeSoupPtr framer = new ZRNativeSoup("ZRObjectSoup", definition, dir.c_str(), dir.c_str());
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
      // The frame the soup writes for the object, made by the soup itself.
      PendingFrame frame(id);
      framer->makeFrameText(frame, r);
      frames.push_back(
          std::string(frame.frameText.chars(), static_cast<size_t>(frame.frameText.length())));
      dataEnd += static_cast<uint32_t>(frames.back().size());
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
  std::vector<Key> keys;            // in the order the soup adds them per object
  std::vector<size_t> keysEnd;      // per object: the end of its keys in keys
  std::vector<std::string> frames;  // per object
  int64_t keyCount = 0;
  uint32_t dataEnd = ZRNativeSoup::kHeaderLength;  // after every frame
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

// The soup's side of one round: a fresh soup, every record queued and
// committed; the time of the queueing and the commit. False on failure.
bool soupCommit(CommitFixture& f, Clock& took) {
  ZRNativeSoupPtr soup =
      new ZRNativeSoup("ZRObjectSoup", f.definition, f.dir.c_str(), f.dir.c_str());
  if (!soup->create() || !soup->open(false)) return false;
  for (Base* r : f.records) r->setObjectId(0);
  const Clock t0 = Clock::now();
  for (Base* r : f.records) soup->insert(r);
  soup->commit();
  took = Clock::now().since(t0);
  return soup->dataEnd() == f.dataEnd && soup->close();
}

// The raw side of one round, on fresh files: per object the puts of its
// keys, the pwrite of its frame at the end of the file and the put of its
// id and offset; the time of that work. False on failure.
bool rawCommit(CommitFixture& f, Clock& took) {
  BSD_BTree db[kAttributeCount];
  BSD_BTree oid;
  bool ok = true;
  for (int i = 0; i < kAttributeCount; ++i)
    ok = rawOpen(db[i], f.dir + "raw_" + kAttributes[i] + ".db", O_RDWR | O_CREAT | O_TRUNC, true,
                 true) &&
         ok;
  ok = rawOpen(oid, f.dir + "raw_oid.db", O_RDWR | O_CREAT | O_TRUNC, false, true) && ok;
  const int fd = ::open((f.dir + "raw_soup.obj").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ok = fd >= 0 &&
       ::pwrite(fd, ZRNativeSoup::kVersionHeader, ZRNativeSoup::kHeaderLength, 0) ==
           ZRNativeSoup::kHeaderLength &&
       ok;
  const Clock t0 = Clock::now();
  ZRUnsigned32 id, offset;
  uint32_t end = ZRNativeSoup::kHeaderLength;
  size_t k = 0;
  for (size_t o = 0; ok && o < f.frames.size(); ++o) {
    for (; k < f.keysEnd[o]; ++k) {
      const CommitFixture::Key& key = f.keys[k];
      id.setValue(key.id);
      BSD_DBT kd = {const_cast<char*>(key.word.c_str()), key.word.size() + 1};
      BSD_DBT dd = {const_cast<unsigned char*>(id.raw()), 4};
      db[key.index].putOver(kd, dd);
    }
    const std::string& frame = f.frames[o];
    ok = ::pwrite(fd, frame.data(), frame.size(), end) == static_cast<ssize_t>(frame.size());
    id.setValue(static_cast<uint32_t>(o + 1));
    offset.setValue(end);
    BSD_DBT kd = {const_cast<unsigned char*>(id.raw()), 4},
            dd = {const_cast<unsigned char*>(offset.raw()), 4};
    oid.putOver(kd, dd);
    end += static_cast<uint32_t>(frame.size());
  }
  took = Clock::now().since(t0);
  for (BSD_BTree& d : db)
    if (d.isOpen()) d.close();
  if (oid.isOpen()) oid.close();
  if (fd >= 0) ok = ::fsync(fd) == 0 && ::close(fd) == 0 && ok;
  return ok && end == f.dataEnd;
}

// The soup's commit and the raw work in turn on fresh files of the same
// size (which goes first alternates), compared by this thread's CPU time,
// so that a loaded machine moves both alike. Manual time: the soup's CPU
// time. Counters per round: soup_s and raw_s (CPU), soup_wall_s and
// raw_wall_s; ratio = soup / raw in CPU time. 10,000 objects; 100,000 and
// 1,000,000 as well when ZR_BENCH_LARGE=1.
void BM_CommitVsRaw(benchmark::State& state) {
  CommitFixture& f = commitFixture(state);
  zrbench::interleaved(
      state, "soup", f.objectCount, [&f](Clock& took) { return soupCommit(f, took); },
      [&f](Clock& took) { return rawCommit(f, took); });
  state.counters["keys"] = static_cast<double>(f.keyCount);
}

void commitSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("objects")->Arg(kCommitObjects);
  const char* v = std::getenv("ZR_BENCH_LARGE");
  if (v != nullptr && std::strcmp(v, "1") == 0) b->Arg(100000)->Arg(1000000);
  zrbench::minTime<2>(b);
}
BENCHMARK(BM_CommitVsRaw)->Apply(commitSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ---------------------------------------------------------------------------
// Query page
//
//   QueryPage: one page of the prefix query "#Title=pg*" (getObjByQuery):
//     6,000 ids under 1,200 keys of the prefix, among 50,000 entries of other
//     keys on both sides of it; the page is the first 5,000 ids as a sorted
//     set, with its continuation text. Against a raw cursor scan of a B-tree
//     holding the same entries, put in the same order: seek to the prefix,
//     step while the key starts with it, decode 5,000 ids into a vector.
//     Interleaved as above, 20 pages a side per batch.

#include <cstring>

namespace {

const int32_t kPageIds = 5000;
const int kPrefixKeys = 1200;
const int kIdsPerKey = 5;
const int kOtherKeys = zrbench::scaled(25000, 2500);  // on each side of the prefix

struct QueryFixture {
  QueryFixture() : dir(tempDir("soup_bench_query")) {
    soup = new ZRNativeSoup("ZRObjectSoup", benchDefinition(), dir.c_str(), dir.c_str());
    ok = soup->create() && soup->open(false) &&
         rawOpen(raw, dir + "raw_title.db", O_RDWR | O_CREAT | O_TRUNC, true);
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

// The soup's side: the first page of the prefix query, its ids and its
// continuation text.
bool soupPage(QueryFixture& f) {
  static const RString query("#Title=pg*");
  RString continuation;
  ObjIdArray ids;
  if (f.soup->getObjByQuery(query, continuation, ids) || ids.count() != kPageIds) return false;
  benchmark::DoNotOptimize(continuation);
  return true;
}

// The raw side: seek to the prefix, step while the key starts with it,
// decode 5,000 ids into a vector.
bool rawPage(QueryFixture& f, std::vector<uint32_t>& ids) {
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
  benchmark::DoNotOptimize(ids.data());
  return static_cast<int32_t>(ids.size()) == kPageIds;
}

// A batch is kQueryBatch pages on each side.
const int kQueryBatch = zrbench::scaled(20, 1);

void BM_QueryPageVsRaw(benchmark::State& state) {
  QueryFixture& f = queryFixture();
  if (!f.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<uint32_t> ids;
  ids.reserve(kPageIds);
  zrbench::interleaved(state, "soup", int64_t{kPageIds} * kQueryBatch, zrbench::timed([&f] {
                         bool ok = true;
                         for (int i = 0; ok && i < kQueryBatch; ++i) ok = soupPage(f);
                         return ok;
                       }),
                       zrbench::timed([&f, &ids] {
                         bool ok = true;
                         for (int i = 0; ok && i < kQueryBatch; ++i) ok = rawPage(f, ids);
                         return ok;
                       }));
}
BENCHMARK(BM_QueryPageVsRaw)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
