#include "common/utils/data.h"

#include <cstring>

#include "common/utils/zrassert.h"

int32_t Data::instances_ = 0;

Data::Data(char* block, int32_t size) : data_(block), size_(size) {
  ZR_ASSERT(size >= 1, "Data::Data(): null size", "src/common/utils/data");
  ++instances_;
}

Data::~Data() {
  delete[] data_;
  --instances_;
}

DataPtr Data::copyOf_(const char* p, int32_t n) {
  char* block = new char[n];
  std::memcpy(block, p, n);
  return DataPtr(new Data(block, n));
}

namespace {
// The caller's head, tail or out pointer may be the block's only holder:
// split and slice hold it until the outputs are set. An uncounted block is
// left alone (holding it would delete it on release).
DataPtr holdWhileCounted(Data* d) { return DataPtr(d->count() > 0 ? d : nullptr); }
}  // namespace

bool Data::split(int32_t pos, DataPtr& head, DataPtr& tail) {
  DataPtr keep = holdWhileCounted(this);
  if (pos == 0) {
    head = nullptr;
    tail = this;
    return true;
  }
  if (pos >= size_) {
    head = this;
    tail = nullptr;
    return pos == size_;
  }
  head = copyOf_(data_, pos);
  tail = copyOf_(data_ + pos, size_ - pos);
  return true;
}

bool Data::slice(int32_t n, DataPtr& out, int which) {
  DataPtr keep = holdWhileCounted(this);
  if (n < 0) n = 0;  // a negative count would read before the block
  if (which == 0) {
    if (n >= size_) {
      out = this;
      return n == size_;
    }
    if (n == 0) {
      out = nullptr;
      return true;
    }
    out = copyOf_(data_, n);
    return true;
  }
  if (which == 1) {
    if (n >= size_) {
      out = nullptr;
      return n == size_;
    }
    if (n == 0) {
      out = this;
      return true;
    }
    out = copyOf_(data_ + n, size_ - n);
    return true;
  }
  return true;
}
