// BSD_Hash against direct dbopen calls: put and get of 200,000 random 8-byte
// keys in a hash file.
//
// Both sides open the file with the same parameters and do the same calls, so
// the ratio of their times is the wrapper's cost. The files live in a private
// directory under /tmp that is removed at the end.
#include <benchmark/benchmark.h>
#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bsd-db/bsd-db.h"
#include "kit/smoke.h"

namespace {

// Number of random keys each side puts and gets; it also sizes the hash table's nelem hint and the
// items-processed count.
const int kKeys = zrbench::scaled(200000, 10000);
const uint32_t kCache = 64u << 20;  // keeps the whole file in the library's cache

// One temporary directory and one key set shared by all four benchmarks; the fixed seed 42 gives
// both sides and every run the same 8-byte keys.
struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/bsddb_bench.XXXXXX";
    // mkdtemp fills the local template in place; dir keeps a copy of the path that outlives the
    // constructor.
    dir = mkdtemp(tmpl);
    std::mt19937_64 rng(42);
    keys.resize(kKeys);
    for (uint64_t& k : keys) k = rng();
  }
  // Removes both sides' files and then the now-empty directory.
  ~Fixture() {
    unlink((dir + "/wrap.db").c_str());
    unlink((dir + "/raw.db").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  std::vector<uint64_t> keys;
};

// A function-local static, so it is built by the first benchmark that needs it and destroyed only
// at program exit, after every benchmark has used the files.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Key and data point at the same 8 bytes inside the keys vector, so that element must outlive the
// record.
BSD_DBT rec(const uint64_t& k) { return BSD_DBT{const_cast<uint64_t*>(&k), sizeof k}; }

// Only nelem and cachesize are set, as in wrapOpen, so both sides build the table with the same
// two parameters.
DB* rawOpen(const std::string& path, int flags) {
  HASHINFO info;
  std::memset(&info, 0, sizeof info);
  info.nelem = kKeys;
  info.cachesize = kCache;
  return dbopen(path.c_str(), flags, 0600, DB_HASH, &info);
}

void wrapOpen(BSD_Hash& db, const std::string& path, int flags) {
  BSD_HashInfo info;
  info.params.nelem = kKeys;
  info.params.cachesize = kCache;
  db.open(path.c_str(), flags, 0600, &info);
}

void BM_Put_BSD_Hash(benchmark::State& state) {
  Fixture& f = fixture();
  std::string path = f.dir + "/wrap.db";
  for (auto _ : state) {
    // Opening with O_TRUNC and closing are kept out of the timing, so each iteration times only
    // kKeys puts into an empty file.
    state.PauseTiming();
    BSD_Hash db;
    wrapOpen(db, path, O_RDWR | O_CREAT | O_TRUNC);
    if (!db.isOpen()) state.SkipWithError("open failed");
    state.ResumeTiming();
    for (const uint64_t& k : f.keys) {
      BSD_DBT key = rec(k);
      // Using the result keeps the put from being dropped as dead code.
      benchmark::DoNotOptimize(db.putOver(key, key));
    }
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Put_BSD_Hash)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_Put_dbopen(benchmark::State& state) {
  Fixture& f = fixture();
  std::string path = f.dir + "/raw.db";
  for (auto _ : state) {
    state.PauseTiming();
    DB* db = rawOpen(path, O_RDWR | O_CREAT | O_TRUNC);
    if (db == nullptr) state.SkipWithError("open failed");
    state.ResumeTiming();
    for (const uint64_t& k : f.keys) {
      DBT key = {const_cast<uint64_t*>(&k), sizeof k};
      benchmark::DoNotOptimize(db->put(db, &key, &key, 0));
    }
    state.PauseTiming();
    db->close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Put_dbopen)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

// Gets read a file filled beforehand through the same side's calls.
void BM_Get_BSD_Hash(benchmark::State& state) {
  Fixture& f = fixture();
  BSD_Hash db;
  // The file is filled once, before the timing loop, so every timed get looks up a key that is
  // present.
  wrapOpen(db, f.dir + "/wrap.db", O_RDWR | O_CREAT | O_TRUNC);
  for (const uint64_t& k : f.keys) {
    BSD_DBT key = rec(k);
    db.putOver(key, key);
  }
  if (!db.isOpen()) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    for (const uint64_t& k : f.keys) {
      // data starts empty; a successful get points it at the stored bytes.
      BSD_DBT key = rec(k), data = {nullptr, 0};
      if (db.get(key, data, 0) != 0) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(data.data);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Get_BSD_Hash)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_Get_dbopen(benchmark::State& state) {
  Fixture& f = fixture();
  DB* db = rawOpen(f.dir + "/raw.db", O_RDWR | O_CREAT | O_TRUNC);
  if (db == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  for (const uint64_t& k : f.keys) {
    DBT key = {const_cast<uint64_t*>(&k), sizeof k};
    db->put(db, &key, &key, 0);
  }
  for (auto _ : state) {
    for (const uint64_t& k : f.keys) {
      DBT key = {const_cast<uint64_t*>(&k), sizeof k}, data = {nullptr, 0};
      if (db->get(db, &key, &data, 0) != 0) state.SkipWithError("missing key");
      benchmark::DoNotOptimize(data.data);
    }
  }
  // Closed after the timing loop, so closing the file is not counted in the get times.
  db->close(db);
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Get_dbopen)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

}  // namespace
