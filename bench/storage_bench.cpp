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
//   Lookup:   each of the 100,000 link ids: find() against get().
//   Dup:      one key holding 100,000 rows: find() against a cursor walk.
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
#include <random>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/storage/zridcursor.h"
#include "server/lumastore/storage/zrnativeindex.h"

namespace {

const int kRows = zrbench::scaled(100000, 5000);
const int kColumns = 3;
const char* const kNames[kColumns] = {"LINK", "SOURCE", "DESTINATION"};

std::string rawOf(const ZRType& v) { return std::string(reinterpret_cast<const char*>(v.raw()), v.size()); }

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/storage_bench.XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) {
      // Ids of a handful of servers; documents are linked several times.
      ZRUnsigned64 row[kColumns] = {ZRUnsigned64(1 + rng() % 4, rng()), ZRUnsigned64(1, rng() % 20000),
                                    ZRUnsigned64(1, rng() % 20000)};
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
      if (!rawOpen(db[c], f.file("raw", c), O_RDWR | O_CREAT | O_TRUNC, c != 0)) state.SkipWithError("open failed");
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

// Lookups of every row by its link id, in the unique index (one id a key).
void BM_Lookup_ZRNativeIndex(benchmark::State& state) {
  Fixture& f = fixture();
  ZRNativeIndex ix("ix_lookup", 3, true, f.dir.c_str());
  if (!ix.create() || !ix.open()) {
    state.SkipWithError("open failed");
    return;
  }
  for (int i = 0; i < kRows; ++i) ix.insert(f.keys[0][i], static_cast<uint32_t>(i + 1));
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      ZRIDCursorPtr c = ix.find(f.keys[0][i]);
      if (c->empty()) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(c->id(0));
    }
  }
  ix.close();
  unlink(ix.path().chars());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Lookup_ZRNativeIndex)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_Lookup_BSD_DB(benchmark::State& state) {
  Fixture& f = fixture();
  BSD_BTree db;
  std::string path = f.dir + "raw_lookup.db";
  if (!rawOpen(db, path, O_RDWR | O_CREAT | O_TRUNC, false)) {
    state.SkipWithError("open failed");
    return;
  }
  ZRUnsigned32 id;
  for (int i = 0; i < kRows; ++i) {
    id.setValue(static_cast<uint32_t>(i + 1));
    BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
    db.putOver(rec(f.rawKeys[0][i]), data);
  }
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      BSD_DBT data = {nullptr, 0};
      if (db.get(rec(f.rawKeys[0][i]), data, 0) != 0) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(data.data);
    }
  }
  db.close();
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Lookup_BSD_DB)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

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
    for (int rc = db.seq(at, data, BSD_DB::kCursor); rc == 0 && at.size == 8 && std::memcmp(at.data, k.data(), 8) == 0;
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
BENCHMARK(BM_IDCursorFillDescending)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Unique-key lookups at 1,000,000 keys, registered only when ZR_BENCH_LARGE=1
// is in the environment (building the files takes a while): find() of every
// key in a shuffled order with the index's cache, against raw get() with
// that cache (262144 bytes) and with a 64 MiB cache, the figure of what a
// larger cache would change. Keys are distinct 8-byte ids.

namespace {

const int kLargeKeys = 1000000;

struct LargeFixture {
  LargeFixture() {
    char tmpl[] = "/tmp/storage_bench_large.XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    for (int i = 0; i < kLargeKeys; ++i) {
      ZRUnsigned64 k(1 + static_cast<uint32_t>(i) % 4, static_cast<uint32_t>(i) * 2654435761u);
      keys.push_back(k);
      rawKeys.push_back(rawOf(k));
    }
    order.resize(kLargeKeys);
    for (int i = 0; i < kLargeKeys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    ix = new ZRNativeIndex("ix_large", 3, true, dir.c_str());
    ok = ix->create() && ix->open();
    for (int i = 0; ok && i < kLargeKeys; ++i) ok = ix->insert(keys[i], static_cast<uint32_t>(i + 1));
    ok = ok && ix->sync();
    // The raw file is written once, then opened with either cache.
    BSD_BTree db;
    ok = ok && rawOpen(db, rawPath(), O_RDWR | O_CREAT | O_TRUNC, false);
    ZRUnsigned32 id;
    for (int i = 0; ok && i < kLargeKeys; ++i) {
      id.setValue(static_cast<uint32_t>(i + 1));
      BSD_DBT data = {const_cast<unsigned char*>(id.raw()), 4};
      ok = db.putOver(rec(rawKeys[i]), data) == 0;
    }
    db.close();
  }
  ~LargeFixture() {
    delete ix;
    unlink((dir + "ix_large.idx").c_str());
    unlink(rawPath().c_str());
    rmdir(dir.c_str());
  }
  std::string rawPath() const { return dir + "raw_large.db"; }

  std::string dir;
  std::vector<ZRUnsigned64> keys;
  std::vector<std::string> rawKeys;
  std::vector<int> order;
  ZRNativeIndex* ix = nullptr;
  bool ok = false;
};

LargeFixture& largeFixture() {
  static LargeFixture f;
  return f;
}

void BM_Lookup1M_ZRNativeIndex(benchmark::State& state) {
  LargeFixture& f = largeFixture();
  if (!f.ok) state.SkipWithError("setup failed");
  for (auto _ : state) {
    for (int i : f.order) {
      ZRIDCursorPtr c = f.ix->find(f.keys[i]);
      if (c->empty()) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(c->id(0));
    }
  }
  state.SetItemsProcessed(state.iterations() * kLargeKeys);
}

// range(0): the cache in bytes.
void BM_Lookup1M_BSD_DB(benchmark::State& state) {
  LargeFixture& f = largeFixture();
  BSD_BTree db;
  BSD_BtreeInfo info;
  info.params.cachesize = static_cast<uint32_t>(state.range(0));
  if (!f.ok || db.open(f.rawPath().c_str(), O_RDWR, 0644, &info) != 0) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    for (int i : f.order) {
      BSD_DBT data = {nullptr, 0};
      if (db.get(rec(f.rawKeys[i]), data, 0) != 0) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(data.data);
    }
  }
  db.close();
  state.SetItemsProcessed(state.iterations() * kLargeKeys);
}

[[maybe_unused]] const bool kLargeRegistered = [] {
  const char* v = std::getenv("ZR_BENCH_LARGE");
  if (v == nullptr || std::strcmp(v, "1") != 0) return false;
  benchmark::RegisterBenchmark("BM_Lookup1M_ZRNativeIndex", BM_Lookup1M_ZRNativeIndex)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2);
  benchmark::RegisterBenchmark("BM_Lookup1M_BSD_DB", BM_Lookup1M_BSD_DB)
      ->Arg(ZRNativeIndex::kCacheSize)
      ->Arg(64 * 1024 * 1024)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2);
  return true;
}();

}  // namespace
