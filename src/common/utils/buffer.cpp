/*
 * Implements OBuffer, a growable byte array with a used length, a capacity and a flag telling
 * whether the array is owned or lent. Appends and fixups grow it by doubling through do_enlarge_,
 * which copies the used bytes into a fresh owned array; release and adopt hand arrays out and take
 * them in.
 */
#include "common/utils/buffer.h"

#include <cstring>
#include <iostream>

#include "common/utils/str.h"
#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/utils/buffer";
const int32_t kWarnSize = 1048576;
}  // namespace

OBuffer::OBuffer(int32_t capacity)
    : data_(capacity > 0 ? new char[capacity] : nullptr),
      capacity_(capacity > 0 ? capacity : 0),
      length_(0),
      owned_(true) {}

OBuffer::~OBuffer() { free_(); }

// True when p points into the buffer's array, which growing replaces.
bool OBuffer::inside_(const char* p) const {
  return data_ != nullptr && p >= data_ && p < data_ + capacity_;
}

void OBuffer::append(const char* p, int32_t n) {
  if (n <= 0) return;
  if (inside_(p)) {
    // The offset is taken before reserve because growing replaces data_, which would leave p
    // pointing into the old array; memmove then copies correctly even when source and target
    // overlap.
    const int32_t at = static_cast<int32_t>(p - data_);
    reserve(n);
    p = data_ + at;
  } else {
    reserve(n);
  }
  std::memmove(data_ + length_, p, n);
  length_ += n;
}

void OBuffer::append_cstr(const char* s) {
  if (s) append(s, static_cast<int32_t>(std::strlen(s)));
}

void OBuffer::append_rstring(const RString& s) { append(s.chars(), s.length()); }

void OBuffer::fixup(int32_t pos, const char* p, int32_t n) {
  // An empty fixup at 0 is accepted even on an empty buffer, where the range check below would
  // fail.
  if (pos == 0 && n == 0) return;
  ZR_ASSERT(pos >= 0 && pos < length_, "OBuffer::fixup() pos is not in range", kPath);
  // Writing beyond capacity grows by pos + n - length_, so do_enlarge_ makes room for pos + n
  // bytes in all.
  if (pos + n > capacity_) {
    const bool own = inside_(p);
    const int32_t at = own ? static_cast<int32_t>(p - data_) : 0;
    do_enlarge_(pos + n - length_);
    if (own) p = data_ + at;
  }
  std::memmove(data_ + pos, p, n);
  // A fixup that reaches past the end extends the used length.
  if (pos + n > length_) length_ = pos + n;
}

char* OBuffer::release() {
  char* p = data_;
  if (!p) return nullptr;
  if (!owned_) {
    // Lent storage stays where it is: the caller gets a copy it owns.
    p = new char[capacity_];
    if (length_ > 0) std::memcpy(p, data_, length_);
    owned_ = true;
  }
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return p;
}

void OBuffer::reset() {
  free_();
  owned_ = true;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void OBuffer::adopt(int32_t length, char* array, int32_t capacity) {
  if (array != data_) {
    free_();
    owned_ = true;  // adopting its own array keeps it as it was, lent or owned
  }
  data_ = array;
  length_ = length;
  // Capacity is never below length.
  capacity_ = capacity > length ? capacity : length;
}

int64_t OBuffer::grownCapacity_(int32_t capacity, int64_t needed) {
  // Starts at 16 and doubles: capacity 0 with 40 bytes needed gives 16, 32, then 64. The 64-bit
  // arithmetic keeps the doubling from overflowing before the limit check.
  int64_t cap = capacity == 0 ? 16 : capacity;
  while (cap < needed) cap *= 2;
  return cap;
}

void OBuffer::do_enlarge_(int32_t n) {
  int64_t cap = grownCapacity_(capacity_, static_cast<int64_t>(length_) + n);
  if (cap > kWarnSize) std::cerr << "OBuffer::do_enlarge_(): size exceeds 1 Mb!" << std::endl;
  // Sizes are 32-bit on disk and wire; a buffer may not pass that limit.
  ZR_ASSERT(cap <= INT32_MAX, "OBuffer::do_enlarge_() size exceeds 2 Gb", kPath);
  char* fresh = new char[cap];
  if (length_ > 0) std::memcpy(fresh, data_, length_);
  // free_ runs before owned_ is set, so it sees the old array's ownership.
  free_();
  owned_ = true;
  data_ = fresh;
  capacity_ = static_cast<int32_t>(cap);
}
