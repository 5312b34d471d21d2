// ZRRangeSpec: the part of a document that a fetch or a delivery wants.
//
// Three signed 32-bit values, in this order on the wire and in memory:
// range type, begin, end. The whole document is type 0, begin 0, end -1
// (what a default-constructed range holds). In the suffix form the suffix
// length is held in end. Only the cache server interprets the other types;
// this side carries the three numbers unchanged.
//
// A plain value, copied freely.
#ifndef ZR_COMMON_UTILS_ZRRANGESPEC_H
#define ZR_COMMON_UTILS_ZRRANGESPEC_H

#include <cstdint>

class ZRRangeSpec {
 public:
  // The whole document.
  ZRRangeSpec() : type(0), begin(0), end(-1) {}
  ZRRangeSpec(int32_t t, int32_t b, int32_t e) : type(t), begin(b), end(e) {}

  static ZRRangeSpec whole() { return ZRRangeSpec(); }
  bool isWhole() const { return type == 0 && begin == 0 && end == -1; }
  // The suffix length of the suffix form (held in end).
  int32_t suffix() const { return end; }

  bool operator==(const ZRRangeSpec& o) const {
    return type == o.type && begin == o.begin && end == o.end;
  }
  bool operator!=(const ZRRangeSpec& o) const { return !(*this == o); }

  int32_t type;
  int32_t begin;
  int32_t end;
};

#endif
