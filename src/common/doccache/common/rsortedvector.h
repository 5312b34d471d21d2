// RSortedVector<T>: a small ordered set, a growable array whose elements are
// kept strictly ascending (hence unique) by T's operator<, with binary
// search, insertion and removal by value, adoption of an unsorted buffer
// (merge sort with removal of duplicates), slices, and union, intersection
// and difference by merging.
//
// It is the foundation's RSortedArray (common/utils/rarray.h) with these
// differences of its own:
//   - growing (insert, append) that cannot allocate is a fatal assertion
//     ("RSortedVector::grow(): out of memory"): the process stops rather
//     than going on with a vector that lost its elements;
//   - adopt() with no elements and no capacity keeps no storage (the buffer
//     is released);
//   - the char instance is also a set of characters made from a string;
//     the char and int32_t instances print themselves.
//
// Ownership: the vector owns its element array and the elements, held by
// value (strings and smart pointers take counts). Growth: capacity 1 first,
// then doubling; copies and slices hold exactly their count. operator[] is
// unchecked (REQUIRES: 0 <= i < count). No virtual operations, no locking.
#ifndef ZR_COMMON_DOCCACHE_COMMON_RSORTEDVECTOR_H
#define ZR_COMMON_DOCCACHE_COMMON_RSORTEDVECTOR_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <new>

#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/zrassert.h"
#include "kestova/utils/RVector.h"

template <class T>
class RSortedVector : public RSortedArray<T> {
 public:
  RSortedVector() {}
  RSortedVector(const RSortedVector& o) : RSortedArray<T>(o) {}
  // Elements index..index+n-1 of o: an index below 0 counts as 0; empty when
  // index >= o.count or n <= 0; n is cut to what o holds from index.
  RSortedVector(const RSortedVector& o, int32_t index, int32_t n) : RSortedArray<T>(o, index, n) {}

  // The char instance only: the set of the distinct characters of a C
  // string (up to its NUL; null gives the empty set) or of an RString (all
  // its characters); the set of the characters of v that are not in s.
  explicit RSortedVector(const char* s);
  explicit RSortedVector(const RString& s);
  RSortedVector(const RVector<char>& v, const RSortedVector& s);

  RSortedVector& operator=(const RSortedVector& o) {
    RSortedArray<T>::operator=(o);
    return *this;
  }
  // The char instance only: becomes the set of the characters of s.
  RSortedVector& operator=(const char* s);
  // The slice of the constructor above.
  RSortedVector& assign(const RSortedVector& o, int32_t index, int32_t n) {
    RSortedArray<T>::assign(o, index, n);
    return *this;
  }

  // Inserts x in order; false, changing nothing, when it is present.
  bool insert(const T& x) {
    int32_t pos;
    if (this->find(x, pos)) return false;
    T v(x);  // x may be an element of this vector
    reserveOne_();
    this->insertAt_(pos, v);
    return true;
  }
  // Stores x after the last element unchecked: the caller keeps the order.
  void append(const T& x) {
    T v(x);
    reserveOne_();
    this->append_(v);
  }
  // Takes buffer (new[], n elements, bufferCapacity entries whose unused
  // ones hold default values) as the storage, then sorts it and drops
  // duplicates unless it is strictly ascending. No storage when both n and
  // bufferCapacity are 0.
  void adopt(int32_t n, T* buffer, int32_t bufferCapacity) {
    if (n <= 0 && bufferCapacity <= 0) {
      if (buffer != this->elems_) delete[] buffer;
      this->clear();
      return;
    }
    RSortedArray<T>::adopt(n, buffer, bufferCapacity);
  }

  bool operator==(const RSortedVector& o) const { return this->equals_(o); }
  bool operator!=(const RSortedVector& o) const { return !this->equals_(o); }

  // Each element with "%c" (char) or "%d" (int32_t), each followed by a
  // blank, then "\n" and a flush. Defined for those two instances.
  void printFile(FILE* f) const;

 private:
  // Makes room for one more element: the capacity doubles (1 from 0).
  void reserveOne_() {
    if (this->count_ < this->capacity_) return;
    ZR_ASSERT(this->capacity_ <= INT32_MAX / 2, "RSortedVector::grow(): too many elements",
              "src/common/doccache/common/rsortedvector");
    const int32_t cap = this->capacity_ == 0 ? 1 : this->capacity_ * 2;
    T* fresh = new (std::nothrow) T[cap]();
    ZR_ASSERT(fresh != nullptr, "RSortedVector::grow(): out of memory",
              "src/common/doccache/common/rsortedvector");
    for (int32_t i = 0; i < this->count_; ++i) fresh[i] = this->elems_[i];
    delete[] this->elems_;
    this->elems_ = fresh;
    this->capacity_ = cap;
  }
};

// Output: each element followed by one blank, then an end of line (characters as
// characters, integers in decimal), and a flush.
template <>
RSortedVector<char>::RSortedVector(const char* s);
template <>
RSortedVector<char>::RSortedVector(const RString& s);
template <>
RSortedVector<char>::RSortedVector(const RVector<char>& v, const RSortedVector<char>& s);
template <>
RSortedVector<char>& RSortedVector<char>::operator=(const char* s);

template <>
void RArrayBase<char>::print(std::ostream& os) const;
template <>
void RArrayBase<int32_t>::print(std::ostream& os) const;
template <>
void RSortedVector<char>::printFile(FILE* f) const;
template <>
void RSortedVector<int32_t>::printFile(FILE* f) const;

#endif
