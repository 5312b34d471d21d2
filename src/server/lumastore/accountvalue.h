// AccountValue: an unsigned 32-bit amount of a user's account or a
// document's price, with the text form "0x" and eight lower-case
// hexadecimal digits.
//
// A text parses when it begins with "0x" or "0X" and eight hexadecimal
// digits of either case (anything after them is ignored); otherwise the
// amount is 0 and parsing answers false. A debit never takes the value below
// 0 and a credit never wraps: both refuse, changing nothing (a credit of 0
// to 0 is refused too).
#ifndef ZR_SERVER_LUMASTORE_ACCOUNTVALUE_H
#define ZR_SERVER_LUMASTORE_ACCOUNTVALUE_H

#include <cstdint>

#include "common/utils/str.h"

class AccountValue {
 public:
  AccountValue() : value_(0) {}
  explicit AccountValue(uint32_t value) : value_(value) {}
  explicit AccountValue(const RString& text) : value_(0) { parse(text); }

  bool parse(const RString& text);
  bool debit(uint32_t amount);
  bool debit(const RString& text);
  bool credit(uint32_t amount);
  bool credit(const RString& text);
  RString toString() const;
  uint32_t value() const { return value_; }

 private:
  uint32_t value_;
};

#endif
