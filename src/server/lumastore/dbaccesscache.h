// DBAccessCache: one connection reader's memory of the access levels (0 no
// access, 1 read, 2 read and write) that the access checks computed for its
// user, so that a level is computed once per reader and object.
//
// A sorted array of entries (object id, level, valid-until), unique by id,
// found by binary search on the id (unsigned 32-bit order). The ids are
// kept in an array of their own beside the (level, valid-until) pairs, so
// that a search reads 4 bytes per step. The arrays start empty and double
// their capacity when full (1 first). The checks
// empty it wholesale before they store a level while it holds more than
// kLimit entries (store); it is never trimmed.
//
// An entry stops counting (find answers no, and drops it) when:
//   - its valid-until time, an encoded time (DBClock), has been reached: a
//     level that depended on a time window holds only until the window's
//     next boundary; 0 means no boundary;
//   - invalidateAll was called after the cache last looked: a change of a
//     field that levels derive from (Author, Rights, RemoteID, TimeOpen,
//     TimeExpire) or an aborted transaction empties every reader's cache
//     before its next use, through one process-wide generation number.
//
// The reader owns its cache; the front end also empties it (clear) when a
// user identifies and in its administrative and session re-checks. One
// thread.
#ifndef ZR_SERVER_LUMASTORE_DBACCESSCACHE_H
#define ZR_SERVER_LUMASTORE_DBACCESSCACHE_H

#include <cstdint>

#include "common/kestova/objid.h"

class DBAccessCache {
 public:
  // More entries than this are dropped before the next level is stored.
  static const int32_t kLimit = 10000;

  DBAccessCache();
  ~DBAccessCache();
  DBAccessCache(const DBAccessCache&) = delete;
  DBAccessCache& operator=(const DBAccessCache&) = delete;

  // The level stored for id; false when none counts.
  bool find(ObjectID id, int32_t& level);
  // Stores (id, level, validUntil) in order; false, storing nothing, when
  // id has an entry.
  bool insert(ObjectID id, int32_t level, uint32_t validUntil = 0);
  // What the checks do with a level they computed: empty the cache when it
  // holds more than kLimit entries, then insert.
  void store(ObjectID id, int32_t level, uint32_t validUntil);
  // Frees the array.
  void clear();

  int32_t count();
  int32_t capacity() const { return capacity_; }

  // Every reader's cache is emptied before its next use.
  static void invalidateAll() { ++generation_; }

 private:
  struct Value {
    int32_t level;
    uint32_t validUntil;
  };
  // Empties the cache when the process-wide generation moved on.
  void sync_() {
    if (seen_ != generation_) {
      clear();
      seen_ = generation_;
    }
  }
  // The position of id, or where it would go.
  int32_t lowerBound_(uint32_t id) const;
  void removeAt_(int32_t i);

  uint32_t* ids_;
  Value* values_;
  int32_t count_;
  int32_t capacity_;
  uint32_t seen_;
  static uint32_t generation_;
};

#endif
