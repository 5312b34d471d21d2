// Test helpers for byte strings and the system's own string types.
#ifndef ZR_TESTS_KIT_STRINGS_H
#define ZR_TESTS_KIT_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace zrtest {

typedef std::vector<std::string> Keys;

// The bytes of s, NULs included.
std::string str(const RString& s);
// An RString holding exactly the bytes of s (NULs included).
RString rstring(const std::string& s);
// The members of a key set in its order, as plain strings.
Keys keysOf(const RStringSet& keys);

// The texts of an array of RStrings (each up to its first NUL), in order.
template <class A>
std::vector<std::string> texts(const A& a) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < a.count(); ++i) v.push_back(a[i].chars());
  return v;
}

// One byte per value (each taken modulo 256).
std::string bytes(std::initializer_list<int> values);

// text as a regular expression (ECMAScript or POSIX extended) that matches
// itself.
std::string literal(const char* text);

// Two lower-case hex digits per byte, each pair followed by after.
std::string hex(const std::string& bytes, const char* after = "");

// 32-bit words as files hold them: most significant byte first.
std::string be(std::initializer_list<uint32_t> words);
// The most-significant-first word at offset at. REQUIRES: four bytes there.
uint32_t wordAt(const std::string& bytes, size_t at);

}  // namespace zrtest

#endif
