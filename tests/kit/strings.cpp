/*
 * Converts between std::string and the system's RString, and builds the byte strings tests compare
 * against: raw bytes, regex-escaped text, hex dumps and big-endian 32-bit words.
 */
#include "kit/strings.h"

#include <cstring>

namespace zrtest {

std::string str(const RString& s) { return std::string(s.chars(), s.length()); }

RString rstring(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

Keys keysOf(const RStringSet& keys) {
  Keys out;
  for (int32_t i = 0; i < keys.count(); ++i) out.push_back(str(keys[i]));
  return out;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string literal(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    // Each regex metacharacter gets a backslash, so "a.b" becomes "a\.b"; strchr would also match
    // the terminating NUL, but the loop stops before it.
    if (std::strchr("()[]{}.*+?|^$\\", *p) != nullptr) out += '\\';
    out += *p;
  }
  return out;
}

std::string hex(const std::string& bytes, const char* after) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first: byte 0x3c with after ":" yields "3c:".
    out += digits[c >> 4];
    out += digits[c & 15];
    out += after;
  }
  return out;
}

std::string be(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) {
    // Each char cast keeps only the low byte, so 0x01020304 becomes the bytes 01 02 03 04, which
    // wordAt reads back.
    s += static_cast<char>(w >> 24);
    s += static_cast<char>(w >> 16);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w);
  }
  return s;
}

uint32_t wordAt(const std::string& bytes, size_t at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace zrtest
