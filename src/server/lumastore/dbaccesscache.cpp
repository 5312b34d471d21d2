/*
 * Keeps ids_ and values_ as parallel arrays in which index i of both is one entry. find, insert,
 * store and count each run sync_ first; lowerBound_ then places the id, and the two arrays are
 * searched, shifted or grown together.
 */
#include "server/lumastore/dbaccesscache.h"

#include <cstring>

#include "server/lumastore/dbclock.h"

// A new cache copies the current generation into seen_, so it starts in step with it.
uint32_t DBAccessCache::generation_ = 0;

DBAccessCache::DBAccessCache()
    : ids_(nullptr), values_(nullptr), count_(0), capacity_(0), seen_(generation_) {}

DBAccessCache::~DBAccessCache() { clear(); }

void DBAccessCache::clear() {
  delete[] ids_;
  delete[] values_;
  ids_ = nullptr;
  values_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

int32_t DBAccessCache::count() {
  sync_();
  return count_;
}

// Binary search without a branch on the comparison (the ids are read at
// every check).
int32_t DBAccessCache::lowerBound_(uint32_t id) const {
  const uint32_t* base = ids_;
  int32_t n = count_;
  if (n == 0) return 0;
  while (n > 1) {
    const int32_t half = n / 2;
    // Example: with ids {3, 5, 9} and id 5, n=3 keeps base at 3 because 5 is not < 5, n=2 keeps it
    // again, and n=1 ends the loop; 3 < 5 then adds 1, giving position 1.
    base = base[half] < id ? base + half : base;
    n -= half;
  }
  return static_cast<int32_t>(base - ids_) + (*base < id ? 1 : 0);
}

void DBAccessCache::removeAt_(int32_t i) {
  const size_t tail = static_cast<size_t>(count_ - i - 1);
  std::memmove(ids_ + i, ids_ + i + 1, tail * sizeof(uint32_t));
  std::memmove(values_ + i, values_ + i + 1, tail * sizeof(Value));
  --count_;
}

bool DBAccessCache::find(ObjectID id, int32_t& level) {
  sync_();
  const int32_t i = lowerBound_(id.value());
  if (i >= count_ || ids_[i] != id.value()) return false;
  // An expired entry is removed at once, so a later find for it misses without checking the clock.
  if (values_[i].validUntil != 0 && DBClock::reached(values_[i].validUntil)) {
    removeAt_(i);
    return false;
  }
  level = values_[i].level;
  return true;
}

bool DBAccessCache::insert(ObjectID id, int32_t level, uint32_t validUntil) {
  sync_();
  const int32_t i = lowerBound_(id.value());
  if (i < count_ && ids_[i] == id.value()) return false;
  // Capacity goes 1, 2, 4, 8; both arrays are reallocated together and their old contents copied.
  if (count_ == capacity_) {
    const int32_t grown = capacity_ == 0 ? 1 : capacity_ * 2;
    uint32_t* ids = new uint32_t[static_cast<size_t>(grown)];
    Value* values = new Value[static_cast<size_t>(grown)];
    if (count_ > 0) {
      std::memcpy(ids, ids_, static_cast<size_t>(count_) * sizeof(uint32_t));
      std::memcpy(values, values_, static_cast<size_t>(count_) * sizeof(Value));
    }
    delete[] ids_;
    delete[] values_;
    ids_ = ids;
    values_ = values;
    capacity_ = grown;
  }
  // Shifts the tail right by one to open slot i; the growth above guarantees room for it.
  const size_t tail = static_cast<size_t>(count_ - i);
  std::memmove(ids_ + i + 1, ids_ + i, tail * sizeof(uint32_t));
  std::memmove(values_ + i + 1, values_ + i, tail * sizeof(Value));
  ids_[i] = id.value();
  values_[i] = Value{level, validUntil};
  ++count_;
  return true;
}

void DBAccessCache::store(ObjectID id, int32_t level, uint32_t validUntil) {
  sync_();
  // The test is strictly greater, so up to kLimit + 1 entries can be held before the next store
  // empties the cache.
  if (count_ > kLimit) clear();
  insert(id, level, validUntil);
}
