// Index files of the link-table layout through ZRNativeIndex, against the
// same B-tree calls made directly through BSD_DB.
//
// A link-table row is three ZRUnsigned64 values (server id and object id):
// the link, its source and its destination, each column with its own B-tree
// index (the link's unique, the others with duplicates). Both sides open
// their files with the index's parameters (cache 262144 bytes; duplicates
// where the index allows them) and store the same 8-byte keys and 4-byte
// record ids, so the ratio of their times is what the index layer adds:
// typed keys, the per-type compare function and the id cursor. The raw side
// uses the library's default byte order, which agrees with the key order.
//
//   Insert:   100,000 rows into three fresh index files, closed at the end.
//   Dup:      one key holding 100,000 rows: find() against a cursor walk.
//   LookupVsRaw (below): unique-key lookups at 10,000 to 1,000,000 keys,
//             interleaved with the raw gets in one process.
//
// Files live in a private directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/interleave.h"
#include "kit/rawbtree.h"
#include "kit/smoke.h"
#include "server/lumastore/storage/zridcursor.h"
#include "server/lumastore/storage/zrnativeindex.h"

namespace {

const int kRows = zrbench::scaled(100000, 5000);
const int kColumns = 3;
const char* const kNames[kColumns] = {"LINK", "SOURCE", "DESTINATION"};

std::string rawOf(const ZRType& v) {
  return std::string(reinterpret_cast<const char*>(v.raw()), v.size());
}

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/storage_bench.XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) {
      // Ids of a handful of servers; documents are linked several times.
      ZRUnsigned64 row[kColumns] = {ZRUnsigned64(1 + rng() % 4, rng()),
                                    ZRUnsigned64(1, rng() % 20000), ZRUnsigned64(1, rng() % 20000)};
      for (int c = 0; c < kColumns; ++c) {
        keys[c].push_back(row[c]);
        rawKeys[c].push_back(rawOf(row[c]));
      }
    }
  }
  ~Fixture() {
    for (int c = 0; c < kColumns; ++c) {
      unlink(file("ix", c).c_str());
      unlink(file("raw", c).c_str());
    }
    unlink((dir + "ixdup.idx").c_str());
    unlink((dir + "rawdup.db").c_str());
    rmdir(dir.c_str());
  }
  std::string file(const char* side, int c) const { return dir + side + "_" + kNames[c] + ".idx"; }
  std::string name(int c) const { return std::string("ix_") + kNames[c]; }

  std::string dir;
  std::vector<ZRUnsigned64> keys[kColumns];
  std::vector<std::string> rawKeys[kColumns];
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

BSD_DBT rec(const std::string& s) { return BSD_DBT{const_cast<char*>(s.data()), s.size()}; }

// The raw side: a B-tree with the parameters an index of that kind uses,
// minus the compare function.
bool rawOpen(BSD_BTree& db, const std::string& path, int flags, bool dup) {
  BSD_BtreeInfo info;
  info.params.flags = dup ? static_cast<uint32_t>(BSD_BtreeParams::kDup) : 0u;
  info.params.cachesize = ZRNativeIndex::kCacheSize;
  return db.open(path.c_str(), flags, 0644, &info) == 0;
}

void BM_InsertRows_ZRNativeIndex(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ZRNativeIndex* ix[kColumns];
    for (int c = 0; c < kColumns; ++c) {
      ix[c] = new ZRNativeIndex(f.name(c).c_str(), 3, c == 0, f.dir.c_str());
      if (!ix[c]->create() || !ix[c]->open()) state.SkipWithError("open failed");
    }
    for (int i = 0; i < kRows; ++i)
      for (int c = 0; c < kColumns; ++c) ix[c]->insert(f.keys[c][i], static_cast<uint32_t>(i + 1));
    for (ZRNativeIndex* x : ix) delete x;  // closes
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertRows_ZRNativeIndex)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_InsertRows_BSD_DB(benchmark::State& state) {
  Fixture& f = fixture();
  ZRUnsigned32 id;
  for (auto _ : state) {
    BSD_BTree db[kColumns];
    for (int c = 0; c < kColumns; ++c)
      if (!rawOpen(db[c], f.file("raw", c), O_RDWR | O_CREAT | O_TRUNC, c != 0))
        state.SkipWithError("open failed");
    for (int i = 0; i < kRows; ++i) {
      id.setValue(static_cast<uint32_t>(i + 1));
      BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
      for (int c = 0; c < kColumns; ++c) db[c].putOver(rec(f.rawKeys[c][i]), data);
    }
    for (BSD_BTree& d : db) d.close();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_InsertRows_BSD_DB)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// One destination linked from 100,000 rows, with a few other keys around.
const uint32_t kDupHigh = 2, kDupLow = 0x12345678;

void BM_DupLookup_ZRNativeIndex(benchmark::State& state) {
  Fixture& f = fixture();
  ZRNativeIndex ix("ixdup", 3, false, f.dir.c_str());
  if (!ix.create() || !ix.open()) {
    state.SkipWithError("open failed");
    return;
  }
  ZRUnsigned64 key(kDupHigh, kDupLow);
  ix.insert(ZRUnsigned64(kDupHigh, kDupLow - 1), 1);
  ix.insert(ZRUnsigned64(kDupHigh, kDupLow + 1), 1);
  for (int i = 0; i < kRows; ++i) ix.insert(key, static_cast<uint32_t>(i + 1));
  for (auto _ : state) {
    ZRIDCursorPtr c = ix.find(key);
    if (c->count() != kRows) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(c->id(kRows - 1));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DupLookup_ZRNativeIndex)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_DupWalk_BSD_DB(benchmark::State& state) {
  Fixture& f = fixture();
  BSD_BTree db;
  if (!rawOpen(db, f.dir + "rawdup.db", O_RDWR | O_CREAT | O_TRUNC, true)) {
    state.SkipWithError("open failed");
    return;
  }
  ZRUnsigned64 key(kDupHigh, kDupLow);
  std::string k = rawOf(key);
  ZRUnsigned32 id(1);
  BSD_DBT one = {const_cast<unsigned char*>(id.raw()), 4};
  db.putOver(rec(rawOf(ZRUnsigned64(kDupHigh, kDupLow - 1))), one);
  db.putOver(rec(rawOf(ZRUnsigned64(kDupHigh, kDupLow + 1))), one);
  for (int i = 0; i < kRows; ++i) {
    id.setValue(static_cast<uint32_t>(i + 1));
    BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
    db.putOver(rec(k), data);
  }
  std::vector<uint32_t> ids;
  ids.reserve(kRows);
  for (auto _ : state) {
    ids.clear();
    BSD_DBT at = rec(k), data = {nullptr, 0};
    for (int rc = db.seq(at, data, BSD_DB::kCursor);
         rc == 0 && at.size == 8 && std::memcmp(at.data, k.data(), 8) == 0;
         rc = db.next(at, data)) {
      id.setRaw(data.data);
      ids.push_back(id.value());
    }
    if (static_cast<int>(ids.size()) != kRows) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DupWalk_BSD_DB)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

}  // namespace

// A result set filled in descending order with repeats (the worst order for
// insertion into a sorted array): collected, then sorted once.
void BM_IDCursorFillDescending(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    ZRIDCursor c;
    for (uint32_t i = n; i >= 1; --i) c.insert(i / 2);
    benchmark::DoNotOptimize(c.count());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IDCursorFillDescending)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Unique-key lookups against raw gets, interleaved in one process.
//
//   LookupVsRaw: distinct 8-byte ids (10,000 and 100,000 keys; 1,000,000
//     as well with ZR_BENCH_LARGE=1) in a unique index, each looked up once
//     per batch in a shuffled order: find() and the id read from its cursor,
//     against get() of the same key in a B-tree holding the same entries
//     (put in the same order) and the id decoded. The raw side opens its
//     file with the index's parameters (cache 262144 bytes, or
//     ZR_BENCH_RAW_CACHE_MB mebibytes to see what a larger cache would
//     change) and installs a byte-order compare, as the index has a compare
//     of its own: the library truncates keys on internal pages only under
//     its default order, so otherwise the trees would be shaped differently.
//     Byte order is the index's order for these keys.
//   Each batch runs both sides in turn (which goes first alternates), timed
//   by this thread's CPU time, so that a loaded machine moves both alike.
//   Counters: index_s and raw_s (CPU per batch), index_wall_s, raw_wall_s,
//   ratio = index / raw in CPU time. Manual time: the index's CPU time.

namespace {

uint32_t rawLookupCache() { return zrbench::rawCacheBytes(ZRNativeIndex::kCacheSize); }

struct LookupFixture {
  explicit LookupFixture(int n) : keyCount(n) {
    char tmpl[] = "/tmp/storage_bench_lookup.XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    for (int i = 0; i < n; ++i) {
      ZRUnsigned64 k(1 + static_cast<uint32_t>(i) % 4, static_cast<uint32_t>(i) * 2654435761u);
      keys.push_back(k);
      rawKeys.push_back(rawOf(k));
    }
    order.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    ix = new ZRNativeIndex("ix_lookup", 3, true, dir.c_str());
    ok = ix->create() && ix->open();
    for (int i = 0; ok && i < n; ++i) ok = ix->insert(keys[i], static_cast<uint32_t>(i + 1));
    ok = ok && ix->sync();
    BSD_BtreeInfo info;
    info.params.cachesize = rawLookupCache();
    info.params.compare = zrbench::byteOrder;
    ok = ok && raw.open(rawPath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644, &info) == 0;
    ZRUnsigned32 id;
    for (int i = 0; ok && i < n; ++i) {
      id.setValue(static_cast<uint32_t>(i + 1));
      BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
      ok = raw.putOver(rec(rawKeys[i]), data) == 0;
    }
    ok = ok && raw.syncAll() == 0;
  }
  ~LookupFixture() {
    delete ix;
    if (raw.isOpen()) raw.close();
    unlink((dir + "ix_lookup.idx").c_str());
    unlink(rawPath().c_str());
    rmdir(dir.c_str());
  }
  std::string rawPath() const { return dir + "raw_lookup.db"; }

  int keyCount;
  std::string dir;
  std::vector<ZRUnsigned64> keys;
  std::vector<std::string> rawKeys;
  std::vector<int> order;
  ZRNativeIndex* ix = nullptr;
  BSD_BTree raw;
  bool ok = false;
};

// The fixture of that many keys; one size lives at a time.
LookupFixture& lookupFixture(int n) {
  static std::unique_ptr<LookupFixture> f;
  if (!f || f->keyCount != n) {
    f.reset();
    f.reset(new LookupFixture(n));
  }
  return *f;
}

bool indexLookups(LookupFixture& f) {
  for (int i : f.order) {
    ZRIDCursorPtr c = f.ix->find(f.keys[i]);
    if (c->count() != 1) return false;
    benchmark::DoNotOptimize(c->id(0));
  }
  return true;
}

bool rawLookups(LookupFixture& f) {
  for (int i : f.order) {
    BSD_DBT data = {nullptr, 0};
    if (f.raw.get(rec(f.rawKeys[i]), data, 0) != 0 || data.size != 4) return false;
    const unsigned char* b = static_cast<const unsigned char*>(data.data);
    benchmark::DoNotOptimize(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                             static_cast<uint32_t>(b[2]) << 8 | b[3]);
  }
  return true;
}

void BM_LookupVsRaw(benchmark::State& state) {
  LookupFixture& f = lookupFixture(static_cast<int>(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  zrbench::interleaved(state, "index", f.keyCount, zrbench::timed([&f] { return indexLookups(f); }),
                       zrbench::timed([&f] { return rawLookups(f); }));
  state.counters["raw_cache_bytes"] = static_cast<double>(rawLookupCache());
}

// 10,000 and 100,000; 1,000,000 as well when ZR_BENCH_LARGE=1. A smoke run
// takes one small size.
void lookupSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("keys");
  if (zrbench::smoke()) {
    b->Arg(2000);
    return;
  }
  b->Arg(10000)->Arg(100000);
  const char* v = std::getenv("ZR_BENCH_LARGE");
  if (v != nullptr && std::strcmp(v, "1") == 0) b->Arg(1000000);
  zrbench::minTime<2>(b);
}
BENCHMARK(BM_LookupVsRaw)->Apply(lookupSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
