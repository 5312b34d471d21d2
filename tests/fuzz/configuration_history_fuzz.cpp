// The database's answers that a session reads while it dismantles a
// collection or a document: the configuration history (a list of entry
// lengths and the entries back to back) read by
// kvsexec::configurationVersions, and the "getRemoteSurface" answer (one id
// text a line) read by kvsexec::idLines.
//
// Input: the first byte is the number of lengths (up to 255), then each
// length as four bytes (little-endian, any value, negative ones included),
// then the text, also given whole to idLines. Checked: never more versions
// than entries, and no id 0 among the ids.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/kvserver/kvsexec_move.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = data[0];
  size_t pos = 1;
  DbLengths lengths;
  for (size_t k = 0; k < n && pos + 4 <= size; ++k, pos += 4) {
    const uint32_t v =
        static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
        (static_cast<uint32_t>(data[pos + 2]) << 16) | (static_cast<uint32_t>(data[pos + 3]) << 24);
    lengths.append(static_cast<int32_t>(v));
  }
  const RString text(reinterpret_cast<const char*>(data) + pos, static_cast<int>(size - pos));
  std::vector<kvsexec::ConfigurationVersion> versions;
  kvsexec::configurationVersions(text, lengths, versions);
  check(versions.size() <= static_cast<size_t>(lengths.count()));
  ObjIdArray ids;
  kvsexec::idLines(text, ids);
  for (int32_t k = 0; k < ids.count(); ++k) check(ids[k].value() != 0);
  return 0;
}
