// SpoolDataPtr: one chunk of document data as it travels from a spool
// source to its sinks.
//
// A chunk is a counted reference to an immutable Data block (nil in a marker
// that carries only flags) and a flag word:
//   1 kHeader   the bytes are the text of a document data header
//   2 kEnd      the read that made this chunk reached the end of the data
//   4 kFailed   that read failed
// Chunks are copied by value and share their bytes; nobody changes the bytes
// of a chunk once it is made. Every chunk queue of the spool library is a
// SpoolDataList used first in, first out (append at the end, take from the
// front, put back at the front).
#ifndef ZR_COMMON_SPOOL_SPOOLDATA_H
#define ZR_COMMON_SPOOL_SPOOLDATA_H

#include <cstdint>

#include "common/utils/data.h"
#include "common/utils/rarray.h"

class SpoolDataPtr {
 public:
  enum Flags { kHeader = 1, kEnd = 2, kFailed = 4 };

  SpoolDataPtr() : flags_(0) {}
  SpoolDataPtr(const DataPtr& data, int32_t flags) : data_(data), flags_(flags) {}
  // Adopts block (new[], size >= 1) as a new chunk, without copying.
  SpoolDataPtr(char* block, int32_t size, int32_t flags)
      : data_(new Data(block, size)), flags_(flags) {}

  // The chunk holds bytes.
  bool ok() const { return data_.ok(); }
  const DataPtr& data() const { return data_; }
  const char* bytes() const { return data_.ok() ? data_->data() : nullptr; }
  // 0 for a marker without bytes.
  int32_t size() const { return data_.ok() ? data_->size() : 0; }
  int32_t flags() const { return flags_; }
  bool has(int32_t flag) const { return (flags_ & flag) != 0; }
  void setFlag(int32_t flag) { flags_ |= flag; }
  // Back to a nil chunk without flags.
  void clear() {
    data_ = DataPtr();
    flags_ = 0;
  }

 private:
  DataPtr data_;
  int32_t flags_;
};

typedef RArray<SpoolDataPtr> SpoolDataList;

#endif
