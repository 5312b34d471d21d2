// The string instances of the array templates (common/utils/rarray.h).
//
//   RStringArray  RArray<RString>: strings in insertion order.
//   RStringSet    RSortedArray<RString>: unique strings in unsigned byte order.
//   RStringMap    RSortedArray<RStringPair>: key/value pairs ordered and
//                 compared by key only; insert() of an existing key returns
//                 false and keeps the old value.
//
// Elements are RString handles: copying a container takes one count per
// string and copies no bytes. Lookups are binary searches that allocate
// nothing. print() is defined for RStringArray and RStringSet.
#ifndef ZR_COMMON_UTILS_STRCONTAINERS_H
#define ZR_COMMON_UTILS_STRCONTAINERS_H

#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

typedef RArray<RString> RStringArray;
typedef RSortedArray<RString> RStringSet;

// One entry of an RStringMap. Two pairs with equal keys are equal whatever
// their values; pairs order by key.
struct RStringPair {
  RStringPair() {}
  // A pair with an empty value, for look-ups by key.
  explicit RStringPair(const RString& k) : key(k) {}
  RStringPair(const RString& k, const RString& v) : key(k), value(v) {}

  bool operator==(const RStringPair& o) const;
  bool operator!=(const RStringPair& o) const;
  bool operator<(const RStringPair& o) const;

  RString key;
  RString value;
};

typedef RSortedArray<RStringPair> RStringMap;

// Writes each string followed by one blank, then newline and flush.
template <>
void RArrayBase<RString>::print(std::ostream& os) const;

#endif
