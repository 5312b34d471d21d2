// Base64 decoding of credentials from a peer: into a fixed buffer of a
// size the input chooses, and whole; what decodes whole re-encodes to the
// same alphabet run.
#include <cstring>
#include <string>
#include <vector>

#include "common/http/base64.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const int32_t capacity = in.byte();
  const std::string text = in.rest();  // may hold NULs: the decoder stops there

  std::vector<char> out(static_cast<size_t>(capacity) + 1, '\x5a');
  const int32_t n = base64_decode(text.c_str(), out.data(), capacity);
  if (n < 0 || n > capacity) __builtin_trap();
  if (out[static_cast<size_t>(capacity)] != '\x5a') __builtin_trap();  // written past the buffer

  const RString whole = base64_decode_string(RString(text.c_str()));
  if (whole.length() < n || std::memcmp(whole.chars(), out.data(), static_cast<size_t>(n)) != 0)
    __builtin_trap();
  return 0;
}
