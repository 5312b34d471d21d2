// The configuration table tool's scan over any file named
// "ZRConfigurationTable.tbl": it either refuses the file or reports one
// record per slot up to the header's counter, never more records
// overwritten than read, and leaves the file's bytes as they were. Inputs
// beyond 64 KiB are skipped (thousands of slots already).
#include <cstdio>
#include <string>

#include "common/utils/file.h"
#include "kit/fuzzkit.h"
#include "tools/conftable/conftable.h"

namespace {

const size_t kMaxInput = 64 * 1024;

std::string contentOf(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    std::fclose(f);
  }
  return bytes;
}

// The record counter of a page file header (big-endian at offset 8).
uint32_t counterOf(const std::string& bytes) {
  if (bytes.size() < 12) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 8;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) __builtin_trap();
  const std::string dir = zrfuzz::freshDir("conftable") + "/";
  const std::string file = dir + "ZRConfigurationTable.tbl";
  if (!zrfuzz::writeFile(file, data, size)) __builtin_trap();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const int files = KvFile::instances();

  ConfTableCounts counts;
  const int32_t result = scanConfigurationTable(dir.c_str(), sink, counts);
  if (result != kConfTableDone && result != kConfTableNoTable) __builtin_trap();
  if (result == kConfTableDone) {
    if (counts.created != counterOf(input)) __builtin_trap();
    if (counts.overwritten > counts.created) __builtin_trap();
  }
  if (contentOf(file) != input) __builtin_trap();  // only read
  if (KvFile::instances() != files) __builtin_trap();
  return 0;
}
