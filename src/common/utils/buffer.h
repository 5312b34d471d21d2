// OBuffer: a growable, counted output byte buffer.
//
// Protocol writers append requests to it, and it is the storage of every
// string representation. Invariants: 0 <= length <= capacity; data is null
// exactly when capacity is 0. The buffer owns its array (new[]/delete[]);
// release() and adopt() move the array out and in without copying.
// Lent storage: a derived class may hand the buffer a fixed array at
// construction (a StringRep keeps its bytes right after itself, one heap
// block for both). The buffer writes there but never frees it; growing,
// reset() and adopt() of another array leave it for an owned array, and
// release() hands out a new[] copy of it, so the caller always gets an
// array it may delete[].
// Growth: capacity 16 first, then doubling; beyond 1 MB each enlargement
// writes the warning "OBuffer::do_enlarge_(): size exceeds 1 Mb!" to stderr.
#ifndef ZR_COMMON_UTILS_BUFFER_H
#define ZR_COMMON_UTILS_BUFFER_H

#include <cstdint>

#include "common/utils/refcount.h"

class RString;

class OBuffer : public virtual RefCounted {
 public:
  explicit OBuffer(int32_t capacity = 0);
  ~OBuffer() override;
  OBuffer(const OBuffer&) = delete;
  OBuffer& operator=(const OBuffer&) = delete;

  void append_char(char c) {
    if (length_ + 1 > capacity_) do_enlarge_(1);
    data_[length_++] = c;
  }
  // p may point into this buffer's own bytes.
  void append(const char* p, int32_t n);
  void append_cstr(const char* s);
  void append_rstring(const RString& s);
  // Overwrites n bytes at pos; REQUIRES: pos < length (unless pos and n are 0).
  void fixup(int32_t pos, const char* p, int32_t n);
  // Hands the array to the caller (null when there is none); the buffer is left empty.
  char* release();
  void reset();
  // Takes ownership of array (new[]); capacity becomes max(capacity, length).
  void adopt(int32_t length, char* array, int32_t capacity);
  void reserve(int32_t n) {
    if (length_ + n > capacity_) do_enlarge_(n);
  }

  int32_t length() const { return length_; }
  char* data() const { return data_; }
  int32_t capacity() const { return capacity_; }
  bool isEmpty() const { return length_ < 1; }
  bool notEmpty() const { return length_ > 0; }
  void clear() { length_ = 0; }

 protected:
  // Starts empty on the capacity bytes at storage, which the buffer uses but
  // does not own. REQUIRES: storage not null and outliving the buffer;
  // capacity > 0.
  OBuffer(char* storage, int32_t capacity)
      : data_(storage), capacity_(capacity), length_(0), owned_(false) {}
  // The capacity that growth from capacity (16 from 0, then doubling)
  // reaches for needed bytes; may exceed the 32-bit range.
  static int64_t grownCapacity_(int32_t capacity, int64_t needed);
  // Sets the length of bytes in use; REQUIRES: 0 <= n <= capacity.
  void setLength_(int32_t n) { length_ = n; }

 private:
  void do_enlarge_(int32_t n);
  bool inside_(const char* p) const;

  // Frees the array unless it is lent storage.
  void free_() {
    if (owned_) delete[] data_;
  }

  char* data_;
  int32_t capacity_;
  int32_t length_;
  bool owned_;  // data_ came from new[] (or is null)
};

#endif
