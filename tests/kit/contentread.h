// Reads an API content implementation to its end for test expectations:
// reads of chunk bytes until one returns 0 or less (bounded). Header-only,
// as the kit library does not link the API.
#ifndef ZR_TESTS_KIT_CONTENTREAD_H
#define ZR_TESTS_KIT_CONTENTREAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "api/cplusplus/private/content.h"

namespace zrtest {

inline std::string readContent(const ContentImplPtr& c, int32_t chunk) {
  std::string got;
  std::vector<char> buf(static_cast<size_t>(chunk));
  for (int i = 0; i < 1000000; ++i) {
    const int32_t n = c->read(buf.data(), chunk);
    if (n <= 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  return got;
}

}  // namespace zrtest

#endif
