// ZRXUL32: the exchange format's unsigned 32-bit number (file offsets,
// sizes, version numbers, index values), whose text is exactly eight
// hexadecimal digits (no prefix, no blanks). Reading takes either case;
// writing gives lower case.
//
// An object holds one value; the static forms convert a plain uint32_t
// for callers that need no object.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXUL32_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXUL32_H

#include <cstddef>
#include <cstdint>

#include "common/utils/str.h"

class ZRXUL32 {
 public:
  static const int kDigits = 8;

  ZRXUL32() : value_(0) {}
  explicit ZRXUL32(uint32_t value) : value_(value) {}
  // The value that parse gives, 0 when text does not parse.
  explicit ZRXUL32(const RString& text);
  virtual ~ZRXUL32() {}

  // True, with the value stored, when text is exactly eight hexadecimal
  // digits of either case; false with the value unchanged otherwise.
  bool parse(const RString& text) { return parse(text, value_); }
  // Eight lower-case hexadecimal digits ("00000000" for 0).
  RString text() const { return text(value_); }

  uint32_t value() const { return value_; }
  void setValue(uint32_t value) { value_ = value; }

  bool operator==(const ZRXUL32& o) const { return value_ == o.value_; }
  bool operator!=(const ZRXUL32& o) const { return value_ != o.value_; }
  bool operator<(const ZRXUL32& o) const { return value_ < o.value_; }
  bool operator<=(const ZRXUL32& o) const { return value_ <= o.value_; }
  bool operator>(const ZRXUL32& o) const { return value_ > o.value_; }
  bool operator>=(const ZRXUL32& o) const { return value_ >= o.value_; }

  // True with the number in value when text is exactly eight hexadecimal
  // digits of either case; false (value untouched) otherwise.
  static bool parse(const RString& text, uint32_t& value);
  // The same for the length bytes at text (which need no terminating NUL;
  // nothing outside them is read).
  static bool parse(const char* text, size_t length, uint32_t& value);
  // Eight lower-case hexadecimal digits.
  static RString text(uint32_t value);
  // Writes the eight lower-case digits of value to out (no NUL).
  static void print(uint32_t value, char* out);

 private:
  uint32_t value_;
};

#endif
