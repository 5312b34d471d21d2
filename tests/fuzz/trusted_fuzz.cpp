// The trusted-identification file (".trusted"), written from the input as
// the database server writes it (a regular file of this account, mode 0600)
// and read through ZRReadTrusted's file-reading entry, as a process of the
// suite reads it before it identifies itself.
//
// Checked: a read that succeeds gives the file's bytes exactly; an empty
// file is never a value; a failed read leaves the value empty.
#include <cstdlib>
#include <string>

#include "common/server/zrreadtrusted.h"
#include "kit/fuzzkit.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const std::string file = zrfuzz::freshDir("trusted") + "/.trusted";
  check(zrfuzz::writeFile(file, data, size));
  ZRReadTrusted reader;
  RString value;
  const int32_t result = reader.read_file_(RString(file.c_str()), value);
  if (result == ZRReadTrusted::OK) {
    check(size > 0);
    check(value.length() == static_cast<int32_t>(size) &&
          std::string(value.chars(), size) ==
              std::string(reinterpret_cast<const char*>(data), size));
  } else {
    check(value.length() == 0);
  }
  return 0;
}
