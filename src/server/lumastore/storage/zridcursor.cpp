#include "server/lumastore/storage/zridcursor.h"

#include <ostream>

template <>
void RArrayBase<uint32_t>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

ZRIDCursor::ZRIDCursor() : sorted_(true), table_(nullptr) {}

ZRIDCursor::~ZRIDCursor() {}

void ZRIDCursor::reset() {
  ids_.clearKeepingRoom();
  sorted_ = true;
  table_ = nullptr;
}

void ZRIDCursor::insert(uint32_t id) {
  int32_t n = ids_.count();
  if (n > 0 && ids_[n - 1] == id) return;  // a B-tree repeats an id in a row
  // Appending keeps the set sorted while ids arrive ascending; anything
  // else is put right once, by one merge sort before the next read.
  if (n > 0 && !(ids_[n - 1] < id)) sorted_ = false;
  ids_.append(id);
}

void ZRIDCursor::unite(const ZRIDCursor& other) {
  ids_.sortIfUnsorted();
  sorted_ = true;
  ids_.unite(other.ids());
}

const ZRIDSet& ZRIDCursor::ids() const {
  if (!sorted_) {
    ids_.sortIfUnsorted();
    sorted_ = true;
  }
  return ids_;
}

ZRTablePtr ZRIDCursor::record(uint32_t id) const {
  if (table_ == nullptr) return ZRTablePtr();
  return table_->readRecord(id);
}

uint32_t ZRIDCursor::lastId() const { return table_ == nullptr ? 0 : table_->recordCount(); }
