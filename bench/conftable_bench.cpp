// zrtestconf's scan of a configuration table of 100,000 records, against a
// raw sequential read of the same file doing the same work.
//
//   Scan: scanConfigurationTable, the program's own code: the table opened
//         through the table layer without indexes, every record read with
//         readRecord, its configuration id gathered, duplicates counted,
//         the report (one "#" per record) written to /dev/null.
//   Raw:  the same file read with read() in 64 KiB blocks; the header
//         length taken from its first word, column 1 taken out of each
//         fixed-size slot, the ids sorted and made unique to count the
//         duplicates.
// The ratio of the two is what the table layer's per-record reads cost.
// The file lives in a private directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "tools/conftable/conftable.h"

namespace {

const int kRecords = zrbench::scaled(100000, 100);
// The configuration table's slot: state, root (8), id, major, minor (4
// each), meta information (8), flags (4).
const int kSlot = 1 + 8 + 4 + 4 + 4 + 8 + 4;
const int kCidOffset = 1 + 8;

ZRTableDefinitionPtr configurationDefinition() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(6));
  const char* names[] = {"ZR_ROOT", "ZR_CID", "ZR_MAJOR", "ZR_MINOR", "ZR_METAINFO", "ZR_FLAGS"};
  const int types[] = {3, 1, 1, 1, 3, 1};
  for (int i = 0; i < 6; ++i) d->setColumn(i, names[i], types[i], 0);
  d->setIndex(0, "ZRConfigurationTable_ROOT_INDEX", false);
  d->setIndex(1, "ZRConfigurationTable_CID_INDEX", false);
  return d;
}

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/conftable_bench.XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
    ZRNativeTablePtr t = new ZRNativeTable("ZRConfigurationTable", configurationDefinition(),
                                           dir.c_str(), dir.c_str());
    t->create();
    t->open(true);
    for (int i = 0; i < kRecords; ++i) {
      ZRTablePtr row = new ZRTable(*t->definition());
      row->setValue(0, ZRUnsigned64(0, 2 + i % 50));
      // Every tenth id repeats an earlier one.
      row->setValue(1, ZRUnsigned32(0xff000001u + (i % 10 == 9 ? i / 2 : i)));
      row->setValue(2, ZRUnsigned32(1));
      row->setValue(3, ZRUnsigned32(i));
      t->insertRecordId(row);
    }
    t->commit();
    t->close(false);
    sink = std::fopen("/dev/null", "w");
  }
  ~Fixture() {
    std::fclose(sink);
    for (const char* f : {"ZRConfigurationTable.tbl", "ZRConfigurationTable_ROOT_INDEX.idx",
                          "ZRConfigurationTable_CID_INDEX.idx"})
      unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  FILE* sink;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ConfTableScan(benchmark::State& state) {
  Fixture& f = fixture();
  ConfTableCounts counts;
  for (auto _ : state) {
    if (scanConfigurationTable(f.dir.c_str(), f.sink, counts) != kConfTableDone)
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(counts.overwritten);
  }
  state.counters["records"] = counts.created;
  state.counters["overwritten"] = counts.overwritten;
  state.SetItemsProcessed(state.iterations() * counts.created);
}
BENCHMARK(BM_ConfTableScan)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_ConfTableRawRead(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = f.dir + "ZRConfigurationTable.tbl";
  std::vector<unsigned char> block(64 * 1024);
  std::vector<uint32_t> ids;
  uint32_t records = 0, overwritten = 0;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::string bytes;
    ssize_t n;
    while ((n = read(fd, block.data(), block.size())) > 0)
      bytes.append(reinterpret_cast<char*>(block.data()), n);
    close(fd);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t header =
        (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    const uint32_t counter =
        (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    ids.clear();
    for (uint32_t id = 1; id <= counter; ++id) {
      const unsigned char* c = p + header + static_cast<size_t>(id) * kSlot + kCidOffset;
      ids.push_back((uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3]);
    }
    records = static_cast<uint32_t>(ids.size());
    std::sort(ids.begin(), ids.end());
    overwritten =
        records - static_cast<uint32_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    benchmark::DoNotOptimize(overwritten);
  }
  state.counters["records"] = records;
  state.counters["overwritten"] = overwritten;
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_ConfTableRawRead)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

}  // namespace
