// Test helpers for the system's own string types.
#ifndef ZR_TESTS_KIT_STRINGS_H
#define ZR_TESTS_KIT_STRINGS_H

#include <string>
#include <vector>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace zrtest {

typedef std::vector<std::string> Keys;

// The bytes of s, NULs included.
std::string bytes(const RString& s);
// The members of a key set in its order, as plain strings.
Keys keysOf(const RStringSet& keys);

}  // namespace zrtest

#endif
