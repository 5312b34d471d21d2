// Object records from the database as the version comparison reads them
// (versioncompare::recordsDiffer) and the "ZR_Version" value a check-in
// reads its number from (versioncompare::parseVersionNumber).
//
// The input is two records separated by the first NUL byte. Checked: the
// comparison does not depend on the order of its arguments, a record never
// differs from itself when it carries a checksum, and a number that parses
// reads back the same after it is written as "%u.%u".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/kestova/recordtext.h"
#include "server/kvserver/versioncompare.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string first = input.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  const RString a(first.data(), static_cast<int>(first.size()));
  // The comparison reads texts up to their NUL, as records arrive.
  const RString b(second.c_str());
  check(versioncompare::recordsDiffer(a, b) == versioncompare::recordsDiffer(b, a));
  const AttributeList list = versioncompare::comparable(a);
  RString sum;
  if (list.firstValue(RString("ZR_Checksum"), sum) && sum.length() > 0)
    check(!versioncompare::recordsDiffer(a, a));

  uint32_t major = 0, minor = 0;
  const RString version = valueOf(a, RString("ZR_Version="));
  if (versioncompare::parseVersionNumber(version, major, minor)) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u", major, minor);
    uint32_t major2 = 1, minor2 = 1;
    check(versioncompare::parseVersionNumber(RString(text), major2, minor2));
    check(major2 == major && minor2 == minor);
  }
  return 0;
}
