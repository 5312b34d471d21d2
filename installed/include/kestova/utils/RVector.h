// RVector<T>: a small growable vector whose element access checks the index.
//
// Ownership: the vector owns its element array (new[]) and the elements in
// it, held by value in insertion order; destruction destroys them. Not
// copyable. Growth: when full, the capacity becomes 4 (from 0) or four times
// larger, and the elements are copied into the new array.
// operator[] with an index outside 0..count-1 is a fatal assertion.
// No locking: a vector belongs to one thread of control.
#ifndef KESTOVA_UTILS_RVECTOR_H
#define KESTOVA_UTILS_RVECTOR_H

#include <cstdint>

#include "common/utils/zrassert.h"

namespace kestova_detail {

// The storage shared by RVector and RStack: elements by value, a count and a
// capacity growing to 4, then four times larger.
template <class T>
class SmallVector {
 public:
  SmallVector() : elems_(nullptr), count_(0), capacity_(0) {}
  ~SmallVector() { delete[] elems_; }
  SmallVector(const SmallVector&) = delete;
  SmallVector& operator=(const SmallVector&) = delete;

  void add(const T& x) {
    if (count_ == capacity_) {
      T v(x);  // x may live in the array about to be replaced
      grow_();
      elems_[count_++] = v;
    } else {
      elems_[count_++] = x;
    }
  }
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  bool valid(int32_t i) const { return i >= 0 && i < count_; }
  T& at(int32_t i) { return elems_[i]; }
  const T& at(int32_t i) const { return elems_[i]; }
  // Removes the last element, leaving its value in the entry.
  void drop() { --count_; }
  void clear() {
    delete[] elems_;
    elems_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  void grow_() {
    int32_t cap = capacity_ == 0 ? 4 : capacity_ * 4;
    T* fresh = new T[cap]();
    for (int32_t i = 0; i < count_; ++i) fresh[i] = elems_[i];
    delete[] elems_;
    elems_ = fresh;
    capacity_ = cap;
  }

  T* elems_;
  int32_t count_;
  int32_t capacity_;
};

}  // namespace kestova_detail

template <class T>
class RVector {
 public:
  void append(const T& x) { v_.add(x); }

  // REQUIRES: 0 <= i < count (fatal assertion otherwise).
  T& operator[](int32_t i) { return v_.at(checked_(i)); }
  const T& operator[](int32_t i) const { return v_.at(checked_(i)); }

  int32_t count() const { return v_.count(); }
  int32_t capacity() const { return v_.capacity(); }

  // REQUIRES: count > 0 (fatal assertion otherwise). The element is dropped,
  // not destroyed: a pointer element stays the caller's to delete.
  void removeLast() {
    checked_(v_.count() - 1);
    v_.drop();
  }
  // Drops every element and the storage.
  void clear() { v_.clear(); }

  // Position of the first element equal to x, or -1.
  int32_t index(const T& x) const {
    for (int32_t i = 0; i < v_.count(); ++i)
      if (v_.at(i) == x) return i;
    return -1;
  }

 private:
  int32_t checked_(int32_t i) const {
    ZR_ASSERT(v_.valid(i), "RVector<T>::operator[] : index out of bounds",
              "installed/include/kestova/utils/RVector");
    return i;
  }

  kestova_detail::SmallVector<T> v_;
};

#endif
