/*
 * Implements the B-tree-backed soup index and the cache that batches its insertions. Every key
 * text is parsed into the one scratch_ value of the index's key type before it is inserted or
 * removed, and a text that does not parse is skipped. Lookups clear their output first and deliver
 * nothing while the B-tree is closed. Paged lookups stop at kMaxLookupIds ids. The cache collects
 * (key, id) pairs and hands them to insertKey sorted by key.
 */
#include "server/lumastore/storage/zrsoupindex.h"

#include <algorithm>

namespace {

// The smallest key text of a key type, where an empty low bound means it.
RString smallestKey(int32_t keyType) {
  // Key types 2, 5, 6 and any other type get an empty text, so lookupRange passes an empty low
  // bound through unchanged for them.
  switch (keyType) {
    case 1:
      return "0x00000000";
    case 3:
      return "0x00000000 0x00000000";
    case 4:
      return "0000/01/01 00:00:00";
    default:
      return RString();
  }
}

// The key types a soup index keeps keys of.
bool keepsKeys(int32_t keyType) { return keyType >= 1 && keyType <= 6 && keyType != 5; }

}  // namespace

// ---------------------------------------------------------------------------
// ZRNativeSoupIndex

ZRNativeSoupIndex::ZRNativeSoupIndex(const RString& name, int32_t keyType, int32_t unique,
                                     const RString& directory)
    : ZRSoupIndex(name, keyType, unique),
      index_(new ZRNativeIndex(name, keyType, unique != 0, directory)),
      directory_(directory),
      scratch_(keepsKeys(keyType) ? ZRType::create(keyType) : nullptr) {}

ZRNativeSoupIndex::~ZRNativeSoupIndex() {
  delete index_;
  delete scratch_;
}

bool ZRNativeSoupIndex::create() { return index_->create(); }
bool ZRNativeSoupIndex::drop() { return index_->drop(); }
bool ZRNativeSoupIndex::open() { return index_->open(); }
bool ZRNativeSoupIndex::close() { return index_->close(); }
bool ZRNativeSoupIndex::sync() { return index_->sync(); }

bool ZRNativeSoupIndex::parse_(const RString& text) {
  // setDisplay leaves the value as it was on bad text: a key that does not
  // parse must not stand for the previous one.
  return scratch_ != nullptr && scratch_->setDisplay(text);
}

bool ZRNativeSoupIndex::insertKey(const RString& key, uint32_t id) {
  // The result is true even when the text does not parse and nothing is stored.
  if (parse_(key)) index_->insert(*scratch_, id);
  return true;
}

bool ZRNativeSoupIndex::insertKeys(uint32_t id, const RStringSet& keys) {
  // A key that fails to parse is skipped while the rest of the set still goes in.
  for (int32_t i = 0; i < keys.count(); ++i)
    if (parse_(keys[i])) index_->insert(*scratch_, id);
  return true;
}

bool ZRNativeSoupIndex::removeKeys(uint32_t id, const RStringSet& keys) {
  for (int32_t i = 0; i < keys.count(); ++i)
    if (parse_(keys[i])) index_->remove(*scratch_, id);
  return true;
}

int32_t ZRNativeSoupIndex::lookup(const RString& key, ObjIdArray& ids) {
  ids.clear();
  // On a closed index ids stays empty, so the count returned is 0.
  if (index_->isOpen()) index_->lookup(key, ids);
  return ids.count();
}

bool ZRNativeSoupIndex::lookupPrefix(const RString& prefix, RString& resume, ObjIdArray& ids) {
  ids.clear();
  if (!index_->isOpen()) return true;
  return index_->lookupPrefix(prefix, resume, ids, kMaxLookupIds);
}

bool ZRNativeSoupIndex::lookupPage(const RString& key, RString& resume, ObjIdArray& ids) {
  ids.clear();
  if (!index_->isOpen()) return true;
  return index_->lookupPage(key, resume, ids, kMaxLookupIds);
}

bool ZRNativeSoupIndex::lookupRange(const RString& low, const RString& high, RString& resume,
                                    ObjIdArray& ids) {
  ids.clear();
  if (!index_->isOpen()) return true;
  // For a key type 4 index, an empty low becomes "0000/01/01 00:00:00", so the range starts at the
  // earliest timestamp.
  RString from = low.length() > 0 ? low : smallestKey(keyType());
  return index_->lookupRange(from, high, resume, ids, kMaxLookupIds);
}

// ---------------------------------------------------------------------------
// ZRSoupIndexCache

ZRSoupIndexCache::ZRSoupIndexCache(ZRNativeSoupIndex* index) : count_(0), index_(index) {}

ZRSoupIndexCache::~ZRSoupIndexCache() {}

void ZRSoupIndexCache::add(uint32_t id, const RStringSet& keys) {
  for (int32_t i = 0; i < keys.count(); ++i) pairs_.emplace_back(keys[i], id);
  // With one add of 40000 keys, count_ rises straight past 32768 and all 40000 pairs are flushed
  // together.
  count_ += keys.count();
  if (count_ >= kFlushThreshold) flush();
}

void ZRSoupIndexCache::flush() {
  // Nothing is held, so there is no sort and no index call.
  if (count_ == 0) return;
  // Stable: equal keys keep the order in which they were added.
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const std::pair<RString, uint32_t>& a,
                      const std::pair<RString, uint32_t>& b) { return a.first < b.first; });
  // insertKey always returns true, so its result is ignored; pairs whose text does not parse are
  // dropped here.
  for (const std::pair<RString, uint32_t>& p : pairs_) index_->insertKey(p.first, p.second);
  // The pairs are cleared even when some were skipped, so none is retried.
  pairs_.clear();
  count_ = 0;
}

bool ZRSoupIndexCache::flushAndSync() {
  flush();
  // Only the sync can fail; flush has no result to report.
  return index_->sync();
}
