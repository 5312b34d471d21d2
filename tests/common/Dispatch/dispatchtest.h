// Hand-made requests for the suites of the request streams and readers:
// the wire form of a request with any argument bytes, and the two requests
// cut short in their last argument.
#ifndef ZR_TESTS_COMMON_DISPATCH_DISPATCHTEST_H
#define ZR_TESTS_COMMON_DISPATCH_DISPATCHTEST_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace dispatchtest {

// Reference 1, request 2, one argument "5" without the blank that ends a
// number (16 bytes).
inline const std::string kCutShortText("        16 1 2 5");
// Reference 1, request 2, one argument byte where a 32-bit number is read
// (13 bytes, little-endian).
inline const std::string kCutShortBinary("\x0d\0\0\0\x01\0\0\0\x02\0\0\0\x05", 13);

// Four bytes of v in this host's order.
inline std::string hostWord(uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  return std::string(b, 4);
}

// A request with the given argument bytes: text "%10d ref req " or binary
// length, reference and request in this host's order.
inline std::string wireRequest(bool binary, uint32_t reference, int32_t request,
                               const std::string& args) {
  if (binary) {
    const uint32_t length = static_cast<uint32_t>(12 + args.size());
    return hostWord(length) + hostWord(reference) + hostWord(static_cast<uint32_t>(request)) + args;
  }
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%u %d ", reference, request);
  const std::string body = numbers + args;
  char length[16];
  std::snprintf(length, sizeof length, "%10d ", static_cast<int>(11 + body.size()));
  return length + body;
}

}  // namespace dispatchtest

#endif
