// Attribute indexes of the object soup, and the cache that batches their
// insertions during a rebuild.
//
// ZRSoupIndex is the abstract soup index: keys arrive as text (the display
// form of the index's key type) and map to object ids. ZRNativeSoupIndex
// keeps one on a B-tree file (zrnativeindex.h): the soup's are named
// "ZRObjectSoup_" + attribute + "_INDEX", so the file is directory + that
// name + ".idx"; each entry is (typed key, object id).
//
// Key texts are parsed with the key type's setDisplay: 1 ZRUnsigned32
// "0x" + 8 hex digits, 3 ZRUnsigned64 "0x%08x 0x%08x", 4 ZRTimeStamp
// "YYYY/MM/DD hh:mm:ss", 2 ZRVarChar and 6 ZRVarCharHash the text as it is.
// A key text that does not parse for the type is skipped (it names no key
// of the index). An index of any other type (5, or beyond 6) ignores keys.
// Insertion and removal never report failure.
//
// Lookups deliver ids into a sorted ObjIdArray (cleared first). lookup is
// unlimited; lookupPrefix, lookupPage and lookupRange stop before the id
// that would exceed maxLookupIds() (5000), answer false and name the first
// key not delivered in resume, from which a later call continues. An index
// that is closed or cannot be read delivers nothing.
//
// ZRSoupIndexCache holds (key text, id) pairs in memory and writes them to
// its index in ascending byte order of the key (insertion order among equal
// keys) when 32768 or more are held, or on flush. Lookups do not see held
// pairs. Destroying a cache without flush discards them.
//
// Ownership: a soup owns its indexes and caches; a cache does not own its
// index and must go before it. Every operation but create/open/close and
// destruction REQUIRES an open index. No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPINDEX_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPINDEX_H

#include <cstdint>
#include <utility>
#include <vector>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrnativeindex.h"

class ZRSoupIndex {
 public:
  // Ids one paged lookup delivers at most.
  static const int32_t kMaxLookupIds = 5000;
  static int32_t maxLookupIds() { return kMaxLookupIds; }

  ZRSoupIndex(const RString& name, int32_t keyType, int32_t unique)
      : name_(name), keyType_(keyType), unique_(unique) {}
  virtual ~ZRSoupIndex() {}
  ZRSoupIndex(const ZRSoupIndex&) = delete;
  ZRSoupIndex& operator=(const ZRSoupIndex&) = delete;

  virtual bool create() = 0;
  virtual bool drop() = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool sync() = 0;
  // Stores (key, id); true.
  virtual bool insertKey(const RString& key, uint32_t id) = 0;
  // insertKey for every key of the set; true.
  virtual bool insertKeys(uint32_t id, const RStringSet& keys) = 0;
  // Removes (key, id) for every key of the set (absent pairs change
  // nothing); true.
  virtual bool removeKeys(uint32_t id, const RStringSet& keys) = 0;
  // All ids stored under key; returns their number.
  virtual int32_t lookup(const RString& key, ObjIdArray& ids) = 0;
  // The ids of every key that starts with prefix, from resume when it is
  // not empty; paged.
  virtual bool lookupPrefix(const RString& prefix, RString& resume, ObjIdArray& ids) = 0;
  // The ids of key, from resume when it is not empty; paged.
  virtual bool lookupPage(const RString& key, RString& resume, ObjIdArray& ids) = 0;
  // The ids of the keys from resume (or low) up to and including high (no
  // bound when high is empty); an empty low is the type's smallest key
  // ("0x00000000", "0x00000000 0x00000000", "0000/01/01 00:00:00"); paged.
  virtual bool lookupRange(const RString& low, const RString& high, RString& resume,
                           ObjIdArray& ids) = 0;

  const RString& name() const { return name_; }
  int32_t keyType() const { return keyType_; }
  int32_t unique() const { return unique_; }

 private:
  RString name_;
  int32_t keyType_;
  int32_t unique_;
};

class ZRNativeSoupIndex : public ZRSoupIndex {
 public:
  // The B-tree file is directory + name + ".idx"; nothing is opened.
  ZRNativeSoupIndex(const RString& name, int32_t keyType, int32_t unique, const RString& directory);
  ~ZRNativeSoupIndex() override;

  bool create() override;
  // Not provided by the B-tree index: false.
  bool drop() override;
  bool open() override;
  bool close() override;
  bool sync() override;
  bool insertKey(const RString& key, uint32_t id) override;
  bool insertKeys(uint32_t id, const RStringSet& keys) override;
  bool removeKeys(uint32_t id, const RStringSet& keys) override;
  int32_t lookup(const RString& key, ObjIdArray& ids) override;
  bool lookupPrefix(const RString& prefix, RString& resume, ObjIdArray& ids) override;
  bool lookupPage(const RString& key, RString& resume, ObjIdArray& ids) override;
  bool lookupRange(const RString& low, const RString& high, RString& resume,
                   ObjIdArray& ids) override;

  ZRNativeIndex& index() { return *index_; }
  const RString& directory() const { return directory_; }
  const RString& path() const { return index_->path(); }

 private:
  // scratch_ := the key parsed from text; false when the type has no keys
  // or the text does not parse.
  bool parse_(const RString& text);

  ZRNativeIndex* index_;
  RString directory_;
  ZRType* scratch_;  // null for a type that ignores keys
};

class ZRSoupIndexCache {
 public:
  static const int32_t kFlushThreshold = 32768;

  explicit ZRSoupIndexCache(ZRNativeSoupIndex* index);
  ~ZRSoupIndexCache();
  ZRSoupIndexCache(const ZRSoupIndexCache&) = delete;
  ZRSoupIndexCache& operator=(const ZRSoupIndexCache&) = delete;

  // Holds (key, id) for every key of the set; flushes when 32768 or more
  // pairs are then held.
  void add(uint32_t id, const RStringSet& keys);
  // Writes the held pairs in key order through insertKey and empties the
  // cache.
  void flush();
  // flush, then the index's sync; the sync's result.
  bool flushAndSync();
  int32_t count() const { return count_; }

 private:
  int32_t count_;
  std::vector<std::pair<RString, uint32_t>> pairs_;  // sorted at flush
  ZRNativeSoupIndex* index_;
};

#endif
