// Object ids and the containers that hold many of them.
//
// ObjectID: the 32-bit number that names an object inside its server; 0
// means no object and is what every failed text conversion gives. Ids
// compare as unsigned 32-bit numbers (0xffffffff is the greatest).
// Text form: "0x" and exactly eight lower-case hex digits ("0x0000002a"),
// always 10 characters. Reading text accepts "0x" (lower-case x) followed by
// up to eight hex digits of either case; reading stops at the first other
// character or after the eighth digit, and the rest is ignored.
//
// ObjIdArray: a set of ids, strictly ascending (so duplicate-free), with
// binary search and linear-merge union, intersection and difference. append()
// alone may break the order (adding unchecked at the end, for bulk loading);
// sortIfUnsorted() restores it, and adopt() does so on arrival, so ids that
// come in out of order or twice are sorted and made unique (merge sort,
// O(n log n), skipped when already ascending).
// ObjectIDVector: ids in the order they were put in, duplicates allowed.
//
// Both own one buffer of ids (new[]); copies are deep and hold exactly their
// count; growth doubles the capacity (1 first); slots beyond the count hold 0.
// A buffer handed to adopt() must come from new ObjectID[] and becomes the
// container's. No locking: a container belongs to one thread of control.
#ifndef ZR_COMMON_KESTOVA_OBJID_H
#define ZR_COMMON_KESTOVA_OBJID_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

class ObjectID {
 public:
  ObjectID() : id(0) {}
  ObjectID(uint32_t n) : id(n) {}  // NOLINT: an id is its number
  // Parses the text form; 0 for a null pointer or malformed text.
  explicit ObjectID(const char* text);
  explicit ObjectID(const RString& text);

  // The 10-character text form "0x%08x".
  RString toString() const;
  uint32_t value() const { return id; }

  bool operator==(const ObjectID& o) const { return id == o.id; }
  bool operator!=(const ObjectID& o) const { return id != o.id; }
  bool operator<(const ObjectID& o) const { return id < o.id; }
  bool operator>(const ObjectID& o) const { return id > o.id; }
  bool operator<=(const ObjectID& o) const { return id <= o.id; }
  bool operator>=(const ObjectID& o) const { return id >= o.id; }

  uint32_t id;
};

// Writes the 10-character text form, nothing before or after.
std::ostream& operator<<(std::ostream& os, const ObjectID& id);
void printObjectID(FILE* f, const ObjectID& id);
// Reads an unsigned number whose base follows its own prefix ("0x" hex,
// leading "0" octal, else decimal); the stream's base flags are cleared.
std::istream& operator>>(std::istream& is, ObjectID& id);

// Each id in text form followed by one blank, then newline and flush.
template <>
void RArrayBase<ObjectID>::print(std::ostream& os) const;

class ObjIdArray : public RSortedArray<ObjectID> {
 public:
  ObjIdArray() {}
  ObjIdArray(const ObjIdArray& o) : RSortedArray<ObjectID>(o) {}
  // The ids o[start] .. o[start+n-1]: start is raised to 0, n cut to what o
  // holds; empty when start >= o.count() or n <= 0.
  ObjIdArray(const ObjIdArray& o, int32_t start, int32_t n) : RSortedArray<ObjectID>(o, start, n) {}
  ObjIdArray& operator=(const ObjIdArray& o) {
    RSortedArray<ObjectID>::operator=(o);
    return *this;
  }
  // The contents become a slice of o (as the slice constructor).
  ObjIdArray& assignSlice(const ObjIdArray& o, int32_t start, int32_t n) {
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
  // As print(), on a stdio stream, which is then flushed.
  void printFile(FILE* f) const;
};

class ObjectIDVector : public RArray<ObjectID> {
 public:
  ObjectIDVector() {}
  ObjectIDVector(const ObjectIDVector& o) : RArray<ObjectID>(o) {}
  ObjectIDVector(const ObjectIDVector& o, int32_t start, int32_t n)
      : RArray<ObjectID>(o, start, n) {}
  ObjectIDVector& operator=(const ObjectIDVector& o) {
    RArray<ObjectID>::operator=(o);
    return *this;
  }
  ObjectIDVector& assignSlice(const ObjectIDVector& o, int32_t start, int32_t n) {
    assign(o, start, n);
    return *this;
  }

  // Inherited: append(id); clear(); adopt(count, buffer, capacity) without
  // sorting; operator== (same ids, same order); operator< (lexicographic, a
  // proper prefix is less); count(); operator[].

  // Inserts before index (index == count appends); false outside 0..count.
  bool insertAt(int32_t index, const ObjectID& id) { return insert(index, id); }
  // False outside 0..count-1.
  bool removeAt(int32_t index) { return remove(index); }
  // Appends all of o's ids after the own ones.
  void appendAll(const ObjectIDVector& o) { *this += o; }
  // Sorts ascending, keeping duplicates, unless already strictly ascending.
  void sortIfUnsorted() { sort(); }
  void printFile(FILE* f) const;
};

#endif
