/*
 * Converts between a uint32_t and its fixed eight-digit hexadecimal text. parse shifts in four
 * bits per digit and refuses any other length or character, while print fills the digits from the
 * last one backward.
 */
#include "common/exchange/utils/zrxul32.h"

namespace {

int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ZRXUL32::ZRXUL32(const RString& text) : value_(0) { parse(text); }

bool ZRXUL32::parse(const RString& text, uint32_t& value) {
  return parse(text.chars(), static_cast<size_t>(text.length()), value);
}

bool ZRXUL32::parse(const char* text, size_t length, uint32_t& value) {
  if (text == nullptr || length != static_cast<size_t>(kDigits)) return false;
  uint32_t v = 0;
  for (size_t k = 0; k < length; ++k) {
    const int d = digitOf(text[k]);
    if (d < 0) return false;
    // For "0000001f", the digits shift in to give 0x1f, which is 31.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

void ZRXUL32::print(uint32_t value, char* out) {
  static const char kHex[] = "0123456789abcdef";
  // For example, 255 gives "000000ff".
  for (int k = kDigits - 1; k >= 0; --k) {
    out[k] = kHex[value & 0xfu];
    value >>= 4;
  }
}

RString ZRXUL32::text(uint32_t value) {
  char out[kDigits];
  print(value, out);
  return RString(out, kDigits);
}
