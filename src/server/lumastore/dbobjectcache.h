// DBObjectCache: the process-wide object cache behind DBObjectPtr, which
// keeps recently used objects alive and lets every holder share one object
// per id.
//
//   map          object id -> the live object of that id. An entry holds
//                no reference. An object's destructor removes the entry of
//                its id when the entry names that object. Open addressing
//                (linear probing, backward-shift removal); entries move on
//                every insertion and removal.
//   recency list most recently used first. Each object carries its own
//                node (DBObject::CacheLink); a listed object is held by the
//                list with one reference. After a miss (add) the list holds
//                at most limit objects: the last one is unlisted (its
//                reference released, which may delete it).
//
// So an object is absent (no entry), listed (entry and node linked) or
// unlisted (entry, node not linked: alive only through other references;
// listed again at its next hit). An object that left the map (erased) may
// still be listed until it is evicted; a newer object of its id has its
// own entry and node.
//
// After an aborted transaction (afterAbort) the cache's generation moves
// on: an object of an older generation is made current from its stored
// record, in place, at its next hit (refresh), and leaves the map when the
// soup has no record of its class for it any more. Objects inserted since
// they were last seen committed are checked against the soup at once, so
// an object inserted by the aborted transaction is inactive and out of the
// map right after the abort. afterAbort also empties openLinks and every
// reader's access cache.
//
// One thread. The cache is made on first use and lives until the process
// ends.
#ifndef ZR_SERVER_LUMASTORE_DBOBJECTCACHE_H
#define ZR_SERVER_LUMASTORE_DBOBJECTCACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/utils/intrusivelist.h"

class DBObject;

class DBObjectCache {
 public:
  static DBObjectCache& instance();

  // The object the map names for id, or null.
  DBObject* find(ObjectID id) const;
  // A hit: the object moves to the front of the list, or is listed there
  // anew (no eviction).
  void touch(DBObject* object);
  // A new object of the cache: listed at the front, entered in the map,
  // then at most one eviction.
  void add(DBObject* object);
  // Removes the map entry of object's id when it names object.
  void forget(DBObject* object);
  // Whether the object is of the current generation.
  bool current(const DBObject* object) const;
  // Makes an object of an older generation current from its stored record;
  // false (the object made inactive, out of the map and unlisted) when
  // that cannot be done.
  bool refresh(DBObject* object);

  // Unlists every object.
  void clearList();
  void afterAbort();

  void setLimit(int32_t limit) { limit_ = limit; }
  int32_t limit() const { return limit_; }
  uint32_t generation() const { return generation_; }
  int32_t listedCount() const { return list_.count(); }
  int32_t mappedCount() const { return static_cast<int32_t>(used_); }
  // For tests: whether id has a map entry, and whether its object is listed.
  bool isMapped(ObjectID id) const { return find(id) != nullptr; }
  bool isListed(ObjectID id) const;

 private:
  struct Slot {
    uint32_t id;  // 0: empty
    DBObject* object;
  };

  DBObjectCache();
  // The slot of id, or the empty slot where it would go.
  size_t slotOf_(uint32_t id) const;
  size_t home_(uint32_t id) const { return static_cast<size_t>((id * 0x9E3779B1u) >> shift_); }
  void insert_(uint32_t id, DBObject* object);
  void erase_(size_t slot);
  void grow_();
  // Unlinks a listed object and releases the list's reference.
  void unlist_(DBObject* object);
  // Out of the map and the list; the object made inactive.
  void drop_(DBObject* object);

  std::vector<Slot> slots_;
  size_t used_;
  int shift_;
  IntrusiveList list_;
  int32_t limit_;
  uint32_t generation_;
};

#endif
