// The raw side of the storage comparisons: B-trees opened as the indexes
// open theirs.
//
// byteOrder is plain byte order, the shorter key first (the library's own
// order). The raw side installs it as a compare function because the
// indexes have one: the library keeps whole keys on its internal pages
// then (it shortens them only under its default order), so both sides
// build the same trees, page for page.
//
// rawCacheBytes is the cache the raw side gets: the given one (the
// index's), or ZR_BENCH_RAW_CACHE_MB mebibytes (1 to 1024) to see what a
// larger cache would change while the index keeps its own.
#ifndef ZR_BENCH_KIT_RAWBTREE_H
#define ZR_BENCH_KIT_RAWBTREE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/lumastore/storage/zrnativeindex.h"

namespace zrbench {

inline int byteOrder(const BSD_DBT* a, const BSD_DBT* b) {
  const size_t n = a->size < b->size ? a->size : b->size;
  const int r = n == 0 ? 0 : std::memcmp(a->data, b->data, n);
  if (r != 0) return r;
  return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
}

inline uint32_t rawCacheBytes(uint32_t indexCache) {
  const char* v = std::getenv("ZR_BENCH_RAW_CACHE_MB");
  const long mb = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  return mb > 0 && mb <= 1024 ? static_cast<uint32_t>(mb) << 20 : indexCache;
}

}  // namespace zrbench

#endif
