// Reading back the text of a float or double argument exactly as the
// senders write it (printf "%g"): [-]digits[.digits][e(+|-)digits], or
// [-]inf and [-]nan for infinities and NaNs. Shared by the value streams
// (iostreamb) and the ZR request objects, which send the same form.
//
// Also taken: a '+' sign, a mantissa with no digits before or after the
// point ("5.", ".5") and an upper-case "E". Nothing else: no "infinity",
// no "nan(...)", no hexadecimal floats.
#ifndef ZR_COMMON_DISPATCH_FLOATTEXT_H
#define ZR_COMMON_DISPATCH_FLOATTEXT_H

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zrfloattext {

// Room for the longest text a sender writes (precision 100) and its NUL.
constexpr int kMaxText = 160;

// Takes the text of one value from in, a byte at a time, into text
// (NUL-terminated); true when it is well formed. Each byte that fits the
// form is consumed before the next is looked at, so a malformed text has
// consumed its bytes up to the first that does not fit. Source has
// int peek() (the next byte as unsigned char, or -1 at the end) and
// void next() (consumes it).
template <typename Source>
bool scan(Source& in, char (&text)[kMaxText]) {
  int n = 0;
  auto take = [&]() -> bool {
    if (n >= kMaxText - 1) return false;
    text[n++] = static_cast<char>(in.peek());
    in.next();
    return true;
  };
  auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
  text[0] = '\0';
  if (in.peek() == '+' || in.peek() == '-') take();
  const int c = in.peek();
  if (c == 'i' || c == 'n') {
    const char* word = c == 'i' ? "inf" : "nan";
    for (const char* w = word; *w != '\0'; ++w) {
      if (in.peek() != *w) return false;
      take();
    }
    text[n] = '\0';
    return true;
  }
  int digits = 0;
  while (isDigit(in.peek())) {
    if (!take()) return false;
    ++digits;
  }
  if (in.peek() == '.') {
    if (!take()) return false;
    while (isDigit(in.peek())) {
      if (!take()) return false;
      ++digits;
    }
  }
  if (digits == 0) return false;
  if (in.peek() == 'e' || in.peek() == 'E') {
    if (!take()) return false;
    if ((in.peek() == '+' || in.peek() == '-') && !take()) return false;
    int expDigits = 0;
    while (isDigit(in.peek())) {
      if (!take()) return false;
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  text[n] = '\0';
  return true;
}

// The value of a text scan() accepted; false when a finite text is out of
// the type's range (an overflow; an underflow gives zero or a subnormal).
template <typename T>
bool convert(const char* text, T& out) {
  errno = 0;
  T v;
  if (sizeof(T) == sizeof(float))
    v = static_cast<T>(std::strtof(text, nullptr));
  else
    v = static_cast<T>(std::strtod(text, nullptr));
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

// A source over bytes in memory, from pos up to size.
struct MemorySource {
  const char* data;
  int size;
  int pos;
  int peek() const { return pos < size ? static_cast<unsigned char>(data[pos]) : -1; }
  void next() { ++pos; }
};

}  // namespace zrfloattext

#endif
