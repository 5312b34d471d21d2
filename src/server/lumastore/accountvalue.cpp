/*
 * Parses, adjusts and prints a 32-bit amount written as "0x" and eight hexadecimal digits. parse
 * resets the value to 0 first, so a failed parse leaves 0. The text overloads of debit and credit
 * parse the amount, then apply the numeric checks, and change nothing when either step fails.
 */
#include "server/lumastore/accountvalue.h"

#include <cstdio>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseAmount(const RString& text, uint32_t& amount) {
  // For example, "0x0000001f" parses to 31, while "0x1f" is too short and fails.
  if (text.length() < 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint32_t v = 0;
  for (int i = 2; i < 10; ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  amount = v;
  return true;
}

}  // namespace

bool AccountValue::parse(const RString& text) {
  value_ = 0;
  return parseAmount(text, value_);
}

bool AccountValue::debit(uint32_t amount) {
  if (amount > value_) return false;
  value_ -= amount;
  return true;
}

bool AccountValue::debit(const RString& text) {
  uint32_t amount;
  return parseAmount(text, amount) && debit(amount);
}

bool AccountValue::credit(uint32_t amount) {
  const uint32_t sum = value_ + amount;  // modulo 2^32
  const uint32_t smaller = value_ < amount ? value_ : amount;
  // A wrapped sum is no larger than the smaller operand: 0xffffffff plus 2 gives 1, which is not
  // above 2, so it is refused. 0 plus 0 gives 0 and is refused too.
  if (sum <= smaller) return false;
  value_ = sum;
  return true;
}

bool AccountValue::credit(const RString& text) {
  uint32_t amount;
  return parseAmount(text, amount) && credit(amount);
}

RString AccountValue::toString() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", value_);
  return RString(buf);
}
