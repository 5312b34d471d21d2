// Data: an immutable counted block of bytes adopted from the heap, held
// through DataPtr; DataPtrArray is a queue of such blocks (the chunks of the
// buffered streams). Data::instances counts the live blocks.
#ifndef ZR_COMMON_UTILS_DATA_H
#define ZR_COMMON_UTILS_DATA_H

#include <cstdint>

#include "common/utils/rarray.h"
#include "common/utils/refcount.h"

class Data;
typedef SmartPtr<Data> DataPtr;

class Data : public virtual RefCounted {
 public:
  // Adopts block (allocated with new[]); REQUIRES: size >= 1.
  Data(char* block, int32_t size);
  ~Data() override;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  int32_t size() const { return size_; }
  char* data() const { return data_; }
  static int32_t instances() { return instances_; }

  // Splits at pos into copies of head and tail; pos 0 and pos >= size hand
  // out this block itself (true only when pos == size for the latter).
  bool split(int32_t pos, DataPtr& head, DataPtr& tail);
  // which 0: the first n bytes; which 1: the bytes from n on.
  bool slice(int32_t n, DataPtr& out, int which);

 private:
  static DataPtr copyOf_(const char* p, int32_t n);

  char* data_;
  int32_t size_;
  static int32_t instances_;
};

typedef RArray<DataPtr> DataPtrArray;

#endif
