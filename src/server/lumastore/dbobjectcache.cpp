/*
 * Implements the process-wide object cache as two structures kept in step: an open-addressing
 * table from object id to object, and an intrusive recency list whose nodes live inside the
 * objects. Every lookup goes through slotOf_, which probes from home_ until it meets the id or an
 * empty slot. insert_, grow_ and erase_ keep the table at most half full and free of gaps that
 * would stop a probe early. The list owns one reference per listed object, taken in touch and
 * released in unlist_, and add evicts its tail once it holds more than limit_. generation_ marks
 * every object stale after an abort; refresh then reloads or drops each one.
 */
#include "server/lumastore/dbobjectcache.h"

#include "common/utils/zrassert.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

const char kPath[] = "src/server/lumastore/dbobjectcache";
// 64 slots and a shift of 26, so home_ keeps the top 6 bits of the 32-bit product as the slot
// index.
const int kInitialBits = 6;

}  // namespace

// Until setLimit is called, limit_ 0 makes each add unlist the list's last object at once.
DBObjectCache::DBObjectCache()
    : slots_(size_t(1) << kInitialBits, Slot{0, nullptr}),
      used_(0),
      shift_(32 - kInitialBits),
      limit_(0),
      generation_(0) {}

DBObjectCache& DBObjectCache::instance() {
  // Allocated on first use and never deleted, so the cache stays usable until the process ends.
  static DBObjectCache* cache = new DBObjectCache;
  return *cache;
}

size_t DBObjectCache::slotOf_(uint32_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t i = home_(id);
  while (slots_[i].id != 0 && slots_[i].id != id) i = (i + 1) & mask;
  return i;
}

DBObject* DBObjectCache::find(ObjectID id) const {
  // Id 0 marks an empty slot, so it is never a key.
  if (id == 0) return nullptr;
  const Slot& s = slots_[slotOf_(id.value())];
  return s.id != 0 ? s.object : nullptr;
}

bool DBObjectCache::isListed(ObjectID id) const {
  const DBObject* o = find(id);
  // Reads the node flag of the mapped object only; an object that left the map but is still listed
  // reports false.
  return o != nullptr && o->cacheLink_.listed;
}

void DBObjectCache::grow_() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{0, nullptr});
  // One more bit of the product per doubling: 64 slots with shift 26 become 128 with shift 25.
  // Every entry is probed again because its home slot changes.
  --shift_;
  for (const Slot& s : old)
    if (s.id != 0) slots_[slotOf_(s.id)] = s;
}

void DBObjectCache::insert_(uint32_t id, DBObject* object) {
  ZR_ASSERT(id != 0, "DBObjectCache::insert_: id 0", kPath);
  size_t i = slotOf_(id);
  if (slots_[i].id == 0) {
    // Grows before the insertion that would pass half full: with 64 slots and 32 used, the 33rd id
    // gives 66 > 64.
    if ((used_ + 1) * 2 > slots_.size()) {
      grow_();
      // The slot found before growing is stale after the rehash.
      i = slotOf_(id);
    }
    // Replacing the object of an id already present leaves the count unchanged.
    ++used_;
  }
  slots_[i] = Slot{id, object};
}

// Linear probing: the entries after the hole that may not stay behind it
// move into it, so no search ever stops early.
void DBObjectCache::erase_(size_t i) {
  const size_t mask = slots_.size() - 1;
  size_t j = i;
  for (;;) {
    j = (j + 1) & mask;
    if (slots_[j].id == 0) break;
    const size_t k = home_(slots_[j].id);
    // An entry stays when its home k lies cyclically in (i, j], since its probe never crosses the
    // hole. Example with i=5 and j=7: k=6 stays, k=4 moves into 5 and 7 becomes the hole. With a
    // wrap (i=62, j=1, mask 63) it stays when k > 62 or k <= 1.
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{0, nullptr};
  --used_;
}

void DBObjectCache::touch(DBObject* object) {
  DBObject::CacheLink& link = object->cacheLink_;
  if (link.listed) {
    if (list_.first() != &link) {
      list_.remove(&link);
      list_.prepend(&link);
    }
    return;
  }
  // The list's own reference is taken before linking; unlist_ releases it.
  object->ref();
  link.listed = true;
  list_.prepend(&link);
}

void DBObjectCache::unlist_(DBObject* object) {
  DBObject::CacheLink& link = object->cacheLink_;
  if (!link.listed) return;
  list_.remove(&link);
  link.listed = false;
  object->unref();  // may delete the object, whose destructor forgets it
}

void DBObjectCache::add(DBObject* object) {
  touch(object);
  insert_(object->objectId().value(), object);
  // At most one eviction per add, the least recently touched object; a hit never evicts.
  if (list_.count() <= limit_) return;
  DBObject* last = static_cast<DBObject::CacheLink*>(list_.last())->object;
  unlist_(last);
}

void DBObjectCache::forget(DBObject* object) {
  const uint32_t id = object->objectId().value();
  if (id == 0) return;
  const size_t i = slotOf_(id);
  // A newer object of the same id keeps its entry.
  if (slots_[i].id != 0 && slots_[i].object == object) erase_(i);
}

bool DBObjectCache::current(const DBObject* object) const {
  return object->generation_ == generation_;
}

// unlist_ runs last because it may release the final reference and delete the object.
void DBObjectCache::drop_(DBObject* object) {
  object->active_ = false;
  forget(object);
  unlist_(object);
}

bool DBObjectCache::refresh(DBObject* object) {
  int32_t code;
  if (object->refreshFromStore(code)) {
    // Stamped with the current generation so current() accepts it until the next abort.
    object->generation_ = generation_;
    object->insertedHere_ = false;
    return true;
  }
  drop_(object);
  return false;
}

void DBObjectCache::clearList() {
  // unlist_ unlinks the head each time, so the loop re-reads the first node until the list is
  // empty.
  while (IntrusiveListNode* first = list_.first())
    unlist_(static_cast<DBObject::CacheLink*>(first)->object);
}

void DBObjectCache::afterAbort() {
  // Every cached object becomes stale; each one is refreshed lazily at its next lookup.
  ++generation_;
  DBObject::openLinks().clear();
  DBAccessCache::invalidateAll();
  if (DBRequestState::current().soup() == nullptr) return;
  // Objects inserted since they were last seen committed: those whose
  // record the abort took back leave the map now.
  std::vector<DBObject*> inserted;
  // Collected first: refresh may erase entries, and erase_ shifts slots, so walking slots_ while
  // refreshing could skip or revisit entries.
  for (const Slot& s : slots_)
    if (s.id != 0 && s.object->insertedHere_) inserted.push_back(s.object);
  // The extra references keep each object alive while refresh may unlist it; the final unref may
  // delete it.
  for (DBObject* o : inserted) o->ref();
  for (DBObject* o : inserted) refresh(o);
  for (DBObject* o : inserted) o->unref();
}
