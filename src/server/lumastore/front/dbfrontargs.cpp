/*
 * Splits credential text into lines and looks up "Key=value" entries by key prefix.
 */
#include "server/lumastore/front/dbfrontargs.h"

#include <cstring>

namespace {

// Calls f(start, length) for each line of text (a last line without a line
// feed too); stops when f answers false.
template <typename F>
void eachLine(const RString& text, F f) {
  const char* p = text.chars();
  const int n = text.length();
  int start = 0;
  // Using <= lets text without a final line feed yield its last line, and makes empty text yield
  // one empty line. For example, "A=1\r\nB=2" gives "A=1" and then "B=2".
  while (start <= n) {
    int end = start;
    while (end < n && p[end] != '\n') ++end;
    int len = end - start;
    if (len > 0 && p[start + len - 1] == '\r') --len;
    if (!f(p + start, len)) return;
    if (end >= n) return;
    start = end + 1;
  }
}

}  // namespace

bool credentialLine(const RString& text, const char* key, RString& value) {
  const int k = static_cast<int>(std::strlen(key));
  bool found = false;
  eachLine(text, [&](const char* line, int len) {
    // len >= k accepts an empty value, so "User=" yields "". credentialLines below requires a
    // longer line and skips it.
    if (len >= k && std::memcmp(line, key, static_cast<size_t>(k)) == 0) {
      value = RString(line + k, len - k);
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

void credentialLines(const RString& text, const char* key, RStringSet& values) {
  const int k = static_cast<int>(std::strlen(key));
  eachLine(text, [&](const char* line, int len) {
    if (len > k && std::memcmp(line, key, static_cast<size_t>(k)) == 0)
      values.insert(RString(line + k, len - k));
    return true;
  });
}
