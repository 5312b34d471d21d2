// The document cache's registry file (".dcport"), written from the input and
// read as the cache's clients read it (Registry::find).
//
// Checked: a file that is found holds a host name of 1 to 63 bytes, one
// NUL and only decimal digits, and the answer is that host (this machine's
// name for "localhost") and the digits' value, at most 65535; a file that
// is not found leaves both outputs as they were.
#include <cstdlib>
#include <string>

#include "common/doccache/common/registry.h"
#include "common/utils/environ.h"
#include "kit/fuzzkit.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const std::string file = zrfuzz::scratchDir() + "/.dcport";
  check(zrfuzz::writeFile(file, data, size));
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RString host("unchanged");
  int32_t port = -7;
  if (!Registry::find(RString(file.c_str()), host, port)) {
    check(host == RString("unchanged") && port == -7);
    return 0;
  }
  const size_t nul = bytes.find('\0');
  check(nul != std::string::npos && nul >= 1 && nul <= 63);
  const std::string written = bytes.substr(0, nul);
  const std::string digits = bytes.substr(nul + 1);
  check(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    check(value <= 65535);
  }
  check(port == value);
  const RString expected =
      written == "localhost" ? Environ::hostName_local() : RString(written.c_str());
  check(host == expected);
  return 0;
}
