// ZRIDCursor: the record ids a table-layer lookup found, as an ascending,
// duplicate-free set, and optionally the table they number.
//
// Filling: insert() adds ids in whatever order the source delivers them
// (B-tree duplicates come in insertion order, a scan in id order). Ids are
// appended; when they arrive out of order the set is sorted and made unique
// once, by merge sort, before it is next read. Filling n ids therefore costs
// O(n log n) at worst and O(n) when they arrive ascending -- never one
// insertion into the middle per id.
//
// Reading (count, id, contains, ids, the set operations) always sees the
// sorted, unique set; ids print in decimal, each followed by a blank, then a
// newline.
//
// Ownership: reference-counted, held through ZRIDCursorPtr; a cursor is
// independent of the index or scan that filled it. The table is not owned:
// whoever attaches one keeps it alive while record() and lastId() are used.
// No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRIDCURSOR_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRIDCURSOR_H

#include <cstdint>
#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "server/lumastore/storage/zrtable.h"

// The ids in decimal, each followed by one blank, then newline and flush.
template <>
void RArrayBase<uint32_t>::print(std::ostream& os) const;

// The sorted-array instance of record ids.
class ZRIDSet : public RSortedArray<uint32_t> {
 public:
  // Sorts and drops duplicates unless already strictly ascending.
  void sortIfUnsorted() { sort_<true>(); }
  // Empties the set, keeping its room.
  void clearKeepingRoom() { this->truncate_(0); }
};

// What a cursor reads records through: the native table implements it.
class ZRRecordSource {
 public:
  // The record stored under id.
  virtual ZRTablePtr readRecord(uint32_t id) = 0;
  // The highest record id handed out.
  virtual uint32_t recordCount() const = 0;

 protected:
  ~ZRRecordSource() {}
};

class ZRIDCursor : public virtual RefCounted {
 public:
  // An empty set and no table.
  ZRIDCursor();
  ~ZRIDCursor() override;
  ZRIDCursor(const ZRIDCursor&) = delete;
  ZRIDCursor& operator=(const ZRIDCursor&) = delete;

  // Back to an empty set without a table (the room of the ids stays).
  void reset();
  // Adds id; an id already present is held once.
  void insert(uint32_t id);
  // Adds every id of other.
  void unite(const ZRIDCursor& other);

  int32_t count() const { return ids().count(); }
  bool empty() const { return count() == 0; }
  // The i-th smallest id. REQUIRES: 0 <= i < count().
  uint32_t id(int32_t i) const { return ids()[i]; }
  bool contains(uint32_t id) const { return ids().contains(id); }
  // The sorted, unique set.
  const ZRIDSet& ids() const;
  void print(std::ostream& os) const { ids().print(os); }

  // The table whose records the ids number (not owned); null for none.
  void setTable(ZRRecordSource* table) { table_ = table; }
  ZRRecordSource* table() const { return table_; }
  // The record with that id, read from the table; null without a table.
  ZRTablePtr record(uint32_t id) const;
  // The table's record counter; 0 without a table.
  uint32_t lastId() const;

 private:
  mutable ZRIDSet ids_;
  mutable bool sorted_;  // false after an out-of-order insert
  ZRRecordSource* table_;
};

typedef SmartPtr<ZRIDCursor> ZRIDCursorPtr;

#endif
