// Table page files as a crash or another run left them: opened without
// indexes as recovery and the table tool open them, every slot read, the id
// walk, then reorganised as the engine does at start and opened with the
// new indexes. A file that open refuses is never replaced; a reorganised
// file holds the live slots of the old one in order and its indexes find
// them by value; nothing appears outside the table and index directories.
// Inputs beyond 64 KiB are skipped (a page file of that size already holds
// thousands of slots).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/utils/file.h"
#include "kit/fuzzkit.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace {

const size_t kMaxInput = 64 * 1024;
const char kTable[] = "ZRAnchorTable";
// The records looked up through each index after the reorganisation.
const size_t kLookedUp = 32;

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int openDescriptors() { return static_cast<int>(entriesOf("/proc/self/fd").size()); }

// The engine's definition of the anchor table: what the table is built with
// before its header is read.
ZRTableDefinitionPtr anchorDefinition() {
  ZRTableDefinitionPtr d = new ZRTableDefinition(4);
  d->setColumn(0, "ZR_ANCHOR", 3, 0);
  d->setIndex(0, "ZRAnchorTable_ANCHOR_INDEX", true);
  d->setColumn(1, "ZR_DOCUMENT", 3, 0);
  d->setIndex(1, "ZRAnchorTable_DOCUMENT_INDEX", false);
  d->setColumn(2, "ZR_TYPE", 1, 0);
  d->setIndex(2, "ZRAnchorTable_TYPE_INDEX", false);
  d->setColumn(3, "ZR_FLAGS", 1, 0);
  return d;
}

// The encoded bytes of a record (state byte included).
std::string bytesOf(ZRTable& record) {
  const unsigned char* raw = record.encode();
  return std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(record.encodedSize()));
}

void run(const uint8_t* data, size_t size) {
  const std::string root = zrfuzz::freshDir("nativetable");
  const std::string tables = root + "/tables/";
  const std::string indexes = root + "/indexes/";
  mkdir(tables.c_str(), 0700);
  mkdir(indexes.c_str(), 0700);
  const std::string page = tables + kTable + ".tbl";
  if (!zrfuzz::writeFile(page, data, size)) __builtin_trap();
  const std::string input(reinterpret_cast<const char*>(data), size);

  ZRNativeTablePtr t =
      new ZRNativeTable(kTable, anchorDefinition(), tables.c_str(), indexes.c_str());
  const bool opened = t->open(true);
  // The live records, in id order, as the reorganisation must copy them.
  std::vector<std::string> live;
  if (opened) {
    const uint32_t count = t->recordCount();
    if (count > 0 && static_cast<uint64_t>(t->headerLength()) +
                             (static_cast<uint64_t>(count) + 1) * t->recordSize() >
                         size)
      __builtin_trap();  // open took a counter beyond the slots the file holds
    for (uint64_t id = 1; id <= count; ++id) {
      ZRTablePtr r = t->readRecord(static_cast<uint32_t>(id));
      if (r->state() == ZRTable::kValid) live.push_back(bytesOf(*r));
    }
    t->readRecord(count + 1);  // past the counter
    ZRIDCursorPtr ids = t->allIds();
    if (ids->count() < 0 || static_cast<uint32_t>(ids->count()) != count) __builtin_trap();
    if (count > 0 && (ids->id(0) != 1 || ids->id(ids->count() - 1) != count)) __builtin_trap();
    if (!t->close(false)) __builtin_trap();
  }

  const bool reorganized = t->reorganize();
  if (!opened && reorganized) __builtin_trap();  // replaced a file it cannot read
  if (!reorganized) {
    if (contentOf(page) != input) __builtin_trap();  // a refused file stays as it was
  } else {
    // The engine opens the table with its new indexes: the live slots, in
    // order, numbered from 1.
    if (!t->open(false)) __builtin_trap();
    if (t->recordCount() != live.size()) __builtin_trap();
    std::vector<ZRTablePtr> rows;
    for (uint32_t id = 1; id <= t->recordCount(); ++id) {
      rows.push_back(t->readRecord(id));
      if (bytesOf(*rows.back()) != live[id - 1]) __builtin_trap();
    }
    // Each new index finds a record by its value: every record of that value,
    // or for a unique index the last one (an insert overwrites the key). A
    // ZRVarCharHash key holds its entry's id, so those are left out.
    const ZRTableDefinition& d = *t->definition();
    for (int32_t column = 0; column < d.columnCount(); ++column) {
      if (!d.indexed(column) || d.typeId(column) == 6) continue;
      for (size_t i = 0; i < rows.size() && i < kLookedUp; ++i) {
        const ZRType& value = *rows[i]->value(column);
        std::vector<std::string> want;
        for (const ZRTablePtr& r : rows)
          if (value.compare(*r->value(column)) == 0) want.push_back(bytesOf(*r));
        if (d.unique(column)) want.erase(want.begin(), want.end() - 1);
        ZRQuery q;
        q.setTerm(column, 0, &value);
        ZRTableResultPtr result = t->select(q);
        std::vector<std::string> got;
        for (ZRTablePtr r = result->first(); r.ok(); r = result->next()) got.push_back(bytesOf(*r));
        if (got != want) __builtin_trap();
      }
    }
    t->close(false);
  }
  if (entriesOf(root) != std::vector<std::string>({"indexes", "tables"})) __builtin_trap();
  if (entriesOf(tables) != std::vector<std::string>({std::string(kTable) + ".tbl"}))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const int descriptors = openDescriptors();
  const int files = KvFile::instances();
  run(data, size);
  if (openDescriptors() != descriptors || KvFile::instances() != files) __builtin_trap();
  return 0;
}
