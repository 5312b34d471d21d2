// ZRByteString: a counted block of bytes, held through Ref<ZRByteString>.
// Document bodies travel in such blocks between the file and the base64
// filter (zrbase64filter.h), which replaces a block's bytes in place.
//
// The object owns its array (allocated with new char[]) and frees it when it
// is destroyed or given other bytes. data() is nil while the block holds no
// array; nothing ends the bytes with a NUL.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRBYTESTRING_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRBYTESTRING_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/utils/refcount.h"

class ZRByteString : public RefCounted {
 public:
  ZRByteString() : data_(nullptr), length_(0) {}
  // A copy of the length bytes at data.
  ZRByteString(const char* data, int32_t length);
  ~ZRByteString() override;
  ZRByteString(const ZRByteString&) = delete;
  ZRByteString& operator=(const ZRByteString&) = delete;

  // Frees the old array and holds a copy of the length bytes at data (which
  // may lie inside the old array). A length of 0 leaves no array.
  // REQUIRES: length >= 0, and data points to length bytes when length > 0.
  void set(const char* data, int32_t length);
  // Frees the old array and takes data, an array from new char[], as its own
  // without copying. REQUIRES: length >= 0.
  void adopt(char* data, int32_t length);

  char* data() { return data_; }
  const char* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  char* data_;
  int32_t length_;
};

typedef Ref<ZRByteString> ZRByteStringPtr;

#endif
