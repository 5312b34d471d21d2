/*
 * Holds one block's byte array: set copies the bytes into a fresh array before freeing the old
 * one, adopt takes the caller's array without a copy, and the destructor frees whatever is held.
 */
#include "common/exchange/utils/zrbytestring.h"

#include <cstring>

#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/common/exchange/utils/zrbytestring";
}

ZRByteString::ZRByteString(const char* data, int32_t length) : data_(nullptr), length_(0) {
  set(data, length);
}

ZRByteString::~ZRByteString() { delete[] data_; }

void ZRByteString::set(const char* data, int32_t length) {
  ZR_ASSERT(length >= 0, "ZRByteString::set: negative length", kPath);
  // Copy first: data may point into the array that is freed here.
  char* copy = nullptr;
  if (length > 0) {
    copy = new char[static_cast<size_t>(length)];
    std::memcpy(copy, data, static_cast<size_t>(length));
  }
  delete[] data_;
  data_ = copy;
  length_ = length;
}

void ZRByteString::adopt(char* data, int32_t length) {
  ZR_ASSERT(length >= 0, "ZRByteString::adopt: negative length", kPath);
  // Adopting the array already held keeps it alive instead of freeing it under the new pointer.
  if (data != data_) delete[] data_;
  data_ = data;
  length_ = length;
}
