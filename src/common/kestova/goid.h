// Global object ids: an object's number together with its server.
//
// Text form: the two words in the object-id text form, server (high word)
// first, separated by one blank: "0x%08x 0x%08x", always 21 characters, lower
// case. Texts carried in HTML forms use '_' instead of the blank.
//
// GOid: low word (the object's number on its server), high word (the
// server), and a virtual destructor. Used by the exchange format, the
// configuration code and GOidArray. GOid::fromString reads the strict
// 21-character form (either separator, either case); stream input accepts
// only the blank and gives the zero id for anything else, always consuming
// 21 characters.
//
// ObjectGOid: a plain pair, first = high word (server), second = low word
// (object), read leniently from object records ("GOid=" line) and form texts;
// each number is read like an ObjectID (objid.h), so malformed parts give 0.
//
// Order (both types): by the high word, then the low word, both unsigned.
//
// GOidArray: a set of GOids, strictly ascending in that order (so
// duplicate-free), with the operations and growth rules of ObjIdArray
// (objid.h): binary search, insert/remove, unchecked append restored by
// sortIfUnsorted, adopt (sorted and made unique on arrival), slices, and
// linear-merge union, intersection and difference. Freed slots hold the zero
// id. It owns its buffer (new GOid[]); a buffer handed to adopt() becomes its.
//
// Values only; no shared state. Malformed input is never reported: false or
// the zero id.
#ifndef ZR_COMMON_KESTOVA_GOID_H
#define ZR_COMMON_KESTOVA_GOID_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

class GOid {
 public:
  GOid() : low(0), high(0) {}
  GOid(uint32_t lowWord, uint32_t highWord) : low(lowWord), high(highWord) {}
  virtual ~GOid() {}
  GOid(const GOid&) = default;
  GOid& operator=(const GOid&) = default;

  // Reads the exact 21-character form: "0x", 8 hex digits, blank or '_',
  // "0x", 8 hex digits (digits of either case). False for anything else;
  // when only the part after the first number is bad, the high word has
  // already been set and the low word is unchanged.
  bool fromString(const RString& text);
  // The 21-character form with a blank.
  RString toString() const;

  bool operator==(const GOid& o) const { return low == o.low && high == o.high; }
  bool operator!=(const GOid& o) const { return !(*this == o); }
  bool operator<(const GOid& o) const { return high < o.high || (high == o.high && low < o.low); }

  uint32_t low;
  uint32_t high;
};

// Writes the 21 characters, nothing else.
std::ostream& operator<<(std::ostream& os, const GOid& id);
// Reads exactly 21 characters; only the form with a blank is accepted, any
// other text (or a short read) gives both words 0.
std::istream& operator>>(std::istream& is, GOid& id);

class ObjectGOid {
 public:
  ObjectGOid() : first(0), second(0) {}
  ObjectGOid(uint32_t high, uint32_t low) : first(high), second(low) {}
  // From a text: split at the first '_' after any leading '_'s when the text
  // has a '_', else at the first blank after any leading blanks; a text with
  // neither gives (0, 0).
  explicit ObjectGOid(const RString& text);
  // From the value of the record's "GOid=" line, split at its first blank
  // (leading blanks skipped); (0, 0) without that line.
  static ObjectGOid fromRecord(const RString& record);

  bool operator==(const ObjectGOid& o) const { return first == o.first && second == o.second; }
  bool operator!=(const ObjectGOid& o) const { return !(*this == o); }
  bool operator<(const ObjectGOid& o) const {
    return first < o.first || (first == o.first && second < o.second);
  }
  bool operator>(const ObjectGOid& o) const { return o < *this; }
  bool operator<=(const ObjectGOid& o) const { return !(o < *this); }
  bool operator>=(const ObjectGOid& o) const { return !(*this < o); }

  // "0x%08x 0x%08x" of first and second (21 characters).
  RString toString() const;
  // The same 21 characters on a stdio stream.
  void print(FILE* f) const;

  uint32_t first;   // the server
  uint32_t second;  // the object
};

std::ostream& operator<<(std::ostream& os, const ObjectGOid& id);

// Each id in text form followed by one blank, then newline and flush.
template <>
void RArrayBase<GOid>::print(std::ostream& os) const;

class GOidArray : public RSortedArray<GOid> {
 public:
  GOidArray() {}
  GOidArray(const GOidArray& o) : RSortedArray<GOid>(o) {}
  // The ids o[start] .. o[start+n-1]: start is raised to 0, n cut to what o
  // holds; empty when start >= o.count() or n <= 0.
  GOidArray(const GOidArray& o, int32_t start, int32_t n) : RSortedArray<GOid>(o, start, n) {}
  GOidArray& operator=(const GOidArray& o) {
    RSortedArray<GOid>::operator=(o);
    return *this;
  }
  GOidArray& assignSlice(const GOidArray& o, int32_t start, int32_t n) {
    assign(o, start, n);
    return *this;
  }

  // Inherited: insert(id) false when present; append(id) unchecked;
  // remove(id) false when absent; contains(id); find(id, pos); clear();
  // adopt(count, buffer, capacity) takes the buffer, then sorts uniquely;
  // unite/intersect/subtract(other); operator==; count(); operator[].

  // REQUIRES: 0 <= index < count (an index a successful find returned).
  void removeAt(int32_t index) { removeAt_(index); }
  // Sorts and drops duplicates unless the ids are strictly ascending.
  void sortIfUnsorted() { sort_<true>(); }
  // Sorts and drops duplicates (merge sort); the count becomes the number of
  // distinct ids.
  void sortUnique() { sort_<true>(); }
  // Each id's toString() followed by one blank, then a line feed; flushes.
  void printFile(FILE* f) const;
};

#endif
