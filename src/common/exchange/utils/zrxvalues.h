// The exchange format's texts of a pair of words and of a plain text value
// (ZRXUL32, the single number, is in zrxul32.h).
//
// ZRXUL64: two unsigned 32-bit words, written as the high word in eight
// hexadecimal digits, ":" and the low word in eight more (17 characters,
// lower case when written, either case when read). The file carries global
// object ids in this form: the high word is the server part (for saved
// configurations the configuration id), the low word the object number.
//
// ZRXString: a text value whose exchange form is the text itself.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXVALUES_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXVALUES_H

#include <cstdint>

#include "common/utils/str.h"

class ZRXUL64 {
 public:
  static const int kLength = 17;

  ZRXUL64() : high_(0), low_(0) {}
  ZRXUL64(uint32_t high, uint32_t low) : high_(high), low_(low) {}
  // The words that parse gives, (0, 0) when text does not parse.
  explicit ZRXUL64(const RString& text);
  virtual ~ZRXUL64() {}

  // True, with both words stored, for exactly eight hexadecimal digits, ":"
  // and eight more. False otherwise, with nothing changed, except that a
  // text of 17 characters whose first eight are digits stores its high
  // word before the rest is refused.
  bool parse(const RString& text);
  // "hhhhhhhh:llllllll" in lower case ("00000000:00000000" for (0, 0)).
  RString text() const;

  uint32_t high() const { return high_; }
  uint32_t low() const { return low_; }
  void set(uint32_t high, uint32_t low) {
    high_ = high;
    low_ = low;
  }

  // Equal in both words; ordered by the high word, then the low word.
  bool operator==(const ZRXUL64& o) const { return high_ == o.high_ && low_ == o.low_; }
  bool operator!=(const ZRXUL64& o) const { return !(*this == o); }
  bool operator<(const ZRXUL64& o) const {
    return high_ != o.high_ ? high_ < o.high_ : low_ < o.low_;
  }
  bool operator>(const ZRXUL64& o) const { return o < *this; }
  bool operator<=(const ZRXUL64& o) const { return !(o < *this); }
  bool operator>=(const ZRXUL64& o) const { return !(*this < o); }

 private:
  uint32_t high_;
  uint32_t low_;
};

class ZRXString {
 public:
  ZRXString() {}
  explicit ZRXString(const RString& text) : value_(text) {}
  virtual ~ZRXString() {}

  // Stores the text; always true.
  bool parse(const RString& text) {
    value_ = text;
    return true;
  }
  RString text() const { return value_; }

 private:
  RString value_;
};

#endif
