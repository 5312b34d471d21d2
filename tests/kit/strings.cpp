#include "kit/strings.h"

namespace zrtest {

std::string bytes(const RString& s) { return std::string(s.chars(), s.length()); }

Keys keysOf(const RStringSet& keys) {
  Keys out;
  for (int32_t i = 0; i < keys.count(); ++i) out.push_back(bytes(keys[i]));
  return out;
}

}  // namespace zrtest
