// RStack<T>: a small growable stack whose element access checks the index.
//
// Ownership: the stack owns its element array (new[]) and the elements in
// it, bottom first; destruction or clear() destroys them. Not copyable.
// pop() leaves the popped value in its entry: a counted object popped from
// the stack is released only when a later push overwrites the entry, or on
// clear() or destruction. Growth as RVector: 4 entries, then four times more.
// operator[] with an index outside 0..count-1 is a fatal assertion.
// No locking: a stack belongs to one thread of control.
#ifndef KESTOVA_UTILS_RSTACK_H
#define KESTOVA_UTILS_RSTACK_H

#include <cstdint>

#include "common/utils/zrassert.h"
#include "kestova/utils/RVector.h"

template <class T>
class RStack {
 public:
  RStack() {}
  virtual ~RStack() {}
  RStack(const RStack&) = delete;
  RStack& operator=(const RStack&) = delete;

  void push(const T& x) { v_.add(x); }

  // False (out unchanged) when empty; otherwise copies the top into out.
  bool pop(T& out) {
    if (v_.count() == 0) return false;
    v_.drop();
    out = v_.at(v_.count());
    return true;
  }

  int32_t count() const { return v_.count(); }
  int32_t capacity() const { return v_.capacity(); }

  // Element i from the bottom. REQUIRES: 0 <= i < count (fatal assertion).
  T& operator[](int32_t i) { return v_.at(checked_(i)); }
  const T& operator[](int32_t i) const { return v_.at(checked_(i)); }

  // Destroys the elements and frees the array; count and capacity 0.
  void clear() { v_.clear(); }

 private:
  int32_t checked_(int32_t i) const {
    ZR_ASSERT(v_.valid(i), "RStack<T>::operator[] : index out of bounds",
              "installed/include/kestova/utils/RStack");
    return i;
  }

  kestova_detail::SmallVector<T> v_;
};

#endif
