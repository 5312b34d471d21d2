// ZRXUL32: the exchange format's text of an unsigned 32-bit number, exactly
// eight hexadecimal digits (no prefix, no blanks). Reading takes either
// case; writing gives lower case. Only the conversions live here; the
// number itself is a plain uint32_t.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXUL32_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXUL32_H

#include <cstddef>
#include <cstdint>

#include "common/utils/str.h"

class ZRXUL32 {
 public:
  static const int kDigits = 8;

  // True with the number in value when text is exactly eight hexadecimal
  // digits of either case; false (value untouched) otherwise.
  static bool parse(const RString& text, uint32_t& value);
  // The same for the length bytes at text (which need no terminating NUL;
  // nothing outside them is read).
  static bool parse(const char* text, size_t length, uint32_t& value);
  // Eight lower-case hexadecimal digits.
  static RString text(uint32_t value);
};

#endif
