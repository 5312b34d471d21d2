// The relation files of the previous server generation, as the old-database
// upgrade reads them (readRelationRecords): 22-byte pair records and
// 33-byte link records of any content and any length.
//
// Oracle: the rows handed out are exactly the whole records whose byte 1 is
// "x" and whose numbers are "0x" and eight hexadecimal digits, in file
// order, with those numbers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbobjectfile26.h"

namespace {

const size_t kMaxInput = 1 << 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  zrfuzz::Input in(data, size);
  const bool links = (in.byte() & 1) != 0;
  const std::string bytes = in.rest();
  const int32_t length = links ? 33 : 22;
  const int32_t numbers = links ? 3 : 2;
  std::vector<uint32_t> expected;
  for (size_t at = 0; at + static_cast<size_t>(length) <= bytes.size();
       at += static_cast<size_t>(length)) {
    if (bytes[at + 1] != 'x') continue;
    uint32_t n[3] = {0, 0, 0};
    bool ok = true;
    for (int32_t i = 0; i < numbers && ok; ++i)
      ok = zrfuzz::hex8(bytes, at + 11 * static_cast<size_t>(i), n[i]);
    if (ok) expected.insert(expected.end(), n, n + numbers);
  }
  const std::string path = zrfuzz::freshDir("rel") + "/file.rel";
  if (!zrfuzz::writeFile(path, bytes.data(), bytes.size())) std::abort();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<uint32_t> got;
  readRelationRecords(fd, "file.rel", length, numbers,
                      [&](const uint32_t* n) { got.insert(got.end(), n, n + numbers); });
  ::close(fd);
  if (got != expected) std::abort();
  return 0;
}
