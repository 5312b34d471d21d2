// ".UpdTime", the time of the last start that rolled back or reorganised,
// as the database server's main program reads it back at open
// (readUpdateTime): any bytes a crash, an editor or another tool may have
// left in the file.
//
// Oracle: the file reads exactly when it is "0x" and eight lower-case
// hexadecimal digits, nothing more; the value is then those digits, and a
// file that does not read leaves the value untouched. The first input also
// checks the writer: what writeUpdateTime writes reads back as a time
// between the two clock readings around it.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbstart.h"

namespace {

const size_t kMaxInput = 64;
const uint32_t kUntouched = 0xdeadbeef;

bool wellFormed(const std::string& text, uint32_t& value) {
  if (text.size() != 10 || text.compare(0, 2, "0x") != 0) return false;
  value = 0;
  for (size_t i = 2; i < 10; ++i) {
    const char c = text[i];
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

void checkWriter() {
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  writeUpdateTime();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  uint32_t value = kUntouched;
  if (!readUpdateTime(value) || value < before || value > after) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (::chdir(zrfuzz::scratchDir().c_str()) != 0) std::abort();
    checkWriter();
    ready = true;
  }
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!zrfuzz::writeFile(".UpdTime", data, size)) std::abort();
  uint32_t value = kUntouched, want = 0;
  const bool read = readUpdateTime(value);
  if (read != wellFormed(text, want)) std::abort();
  if (read ? value != want : value != kUntouched) std::abort();
  return 0;
}
