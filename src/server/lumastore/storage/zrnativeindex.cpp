#include "server/lumastore/storage/zrnativeindex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/utils/zrassert.h"
#include "server/lumastore/storage/zrtable.h"

namespace {

const char kPath[] = "src/server/lumastore/storage/zrnativeindex";

const unsigned char* bytesOf(const BSD_DBT* k) {
  return static_cast<const unsigned char*>(k->data);
}

// Byte-wise over the common length, then the shorter first: the library's
// own order, and the fallback for keys not of their type's length.
int compareBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
  size_t n = na < nb ? na : nb;
  int r = n == 0 ? 0 : std::memcmp(a, b, n);
  if (r != 0) return r < 0 ? -1 : 1;
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

// An empty first key sorts first (two empty keys are equal).
bool emptyFirst(const BSD_DBT* a, const BSD_DBT* b, int& r) {
  if (a->size != 0) return false;
  r = b->size == 0 ? 0 : -1;
  return true;
}

int compareDefault(const BSD_DBT* a, const BSD_DBT* b) {
  int r;
  if (emptyFirst(a, b, r)) return r;
  return compareBytes(bytesOf(a), a->size, bytesOf(b), b->size);
}

uint32_t loadBE32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// ZRUnsigned32 and ZRTimeStamp: 4 bytes big-endian, unsigned.
int compareU32(const BSD_DBT* a, const BSD_DBT* b) {
  int r;
  if (emptyFirst(a, b, r)) return r;
  if (a->size != 4 || b->size != 4) return compareBytes(bytesOf(a), a->size, bytesOf(b), b->size);
  uint32_t x = loadBE32(bytesOf(a));
  uint32_t y = loadBE32(bytesOf(b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ZRUnsigned64: high word, then low word, each big-endian: byte order is
// numeric order.
int compareU64(const BSD_DBT* a, const BSD_DBT* b) {
  int r;
  if (emptyFirst(a, b, r)) return r;
  return compareBytes(bytesOf(a), a->size, bytesOf(b), b->size);
}

// The length of the text at the start of a key: up to its NUL, or the whole
// key when it has none.
size_t textLength(const BSD_DBT* k) {
  const void* nul = std::memchr(k->data, 0, k->size);
  return nul == nullptr ? k->size
                        : static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytesOf(k));
}

// The texts up to their NULs, in one pass: the first differing byte
// decides (a text that ends there is the shorter one), or where both end.
int compareVarChar(const BSD_DBT* a, const BSD_DBT* b) {
  int r;
  if (emptyFirst(a, b, r)) return r;
  const unsigned char* x = bytesOf(a);
  const unsigned char* y = bytesOf(b);
  const size_t n = a->size < b->size ? a->size : b->size;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char cx = x[i], cy = y[i];
    if (cx != cy) {
      if (cx == 0) return -1;
      if (cy == 0) return 1;
      return cx < cy ? -1 : 1;
    }
    if (cx == 0) return 0;
  }
  // The first n bytes agree and hold no NUL; one key has no more bytes, so
  // its text ends here: the other is longer when its text goes on.
  if (a->size > n && x[n] != 0) return 1;
  if (b->size > n && y[n] != 0) return -1;
  return 0;
}

// ZRVarCharHash: the texts, then the numbers (host byte order) unsigned.
int compareVarCharHash(const BSD_DBT* a, const BSD_DBT* b) {
  int r;
  if (emptyFirst(a, b, r)) return r;
  size_t ta = textLength(a), tb = textLength(b);
  r = compareBytes(bytesOf(a), ta, bytesOf(b), tb);
  if (r != 0) return r;
  const unsigned char* ra = bytesOf(a) + ta;  // the NUL and what follows
  const unsigned char* rb = bytesOf(b) + tb;
  size_t na = a->size - ta, nb = b->size - tb;
  if (na == 5 && nb == 5) {
    uint32_t x, y;
    std::memcpy(&x, ra + 1, 4);
    std::memcpy(&y, rb + 1, 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return compareBytes(ra, na, rb, nb);
}

}  // namespace

ZRKeyCompare zrKeyCompare(int32_t typeId) {
  switch (typeId) {
    case 1:
    case 4:
      return compareU32;
    case 2:
      return compareVarChar;
    case 3:
      return compareU64;
    case 6:
      return compareVarCharHash;
    default:
      return nullptr;
  }
}

size_t zrVarCharPrefix(const BSD_DBT* a, const BSD_DBT* b) {
  size_t n = a->size < b->size ? a->size : b->size;
  const unsigned char* x = bytesOf(a);
  const unsigned char* y = bytesOf(b);
  size_t i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i < b->size ? i + 1 : b->size;
}

// ---------------------------------------------------------------------------
// B-tree flavours

BSD_BTree::BSD_BTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  open(path, flags, mode, info);
}

int BSD_BTree::open(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  return BSD_DB::open(path, flags, mode, kBTree, info);
}

BSD_DupBTree::BSD_DupBTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  open(path, flags, mode, info);
}

int BSD_DupBTree::open(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  BSD_BtreeInfo dup;
  if (info != nullptr) dup.params = info->params;
  dup.params.flags |= BSD_BtreeParams::kDup;
  return BSD_BTree::open(path, flags, mode, &dup);
}

BSD_UniqueBTree::BSD_UniqueBTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  open(path, flags, mode, info);
}

int BSD_UniqueBTree::open(const char* path, int flags, int mode, const BSD_BtreeInfo* info) {
  ZR_ASSERT(info == nullptr || (info->params.flags & BSD_BtreeParams::kDup) == 0,
            "BSD_UniqueBTree::open(): R_DUP flag set", kPath);
  return BSD_BTree::open(path, flags, mode, info);
}

// ---------------------------------------------------------------------------
// ZRNativeIndex

ZRNativeIndex::ZRNativeIndex(const RString& name, int32_t typeId, bool unique,
                             const RString& indexDir)
    : ZRIndex(name, typeId, unique),
      path_(indexDir + name + ".idx"),
      isOpen_(false),
      found_(ZRType::create(typeId)),
      start_(ZRType::create(typeId)),
      high_(ZRType::create(typeId)),
      want_{nullptr, 0},
      keyDesc_{nullptr, 0},
      dataDesc_{nullptr, 0},
      compare_(nullptr),
      indexDir_(indexDir) {
  params_.params.flags = unique ? 0u : static_cast<uint32_t>(BSD_BtreeParams::kDup);
  params_.params.cachesize = kCacheSize;
  params_.params.compare = zrKeyCompare(typeId);
  compare_ = params_.params.compare != nullptr ? params_.params.compare : compareDefault;
}

ZRNativeIndex::~ZRNativeIndex() {
  close();
  delete found_;
  delete start_;
  delete high_;
}

bool ZRNativeIndex::create() {
  close();
  // The B-tree library makes a new file as "__db.<name>" beside it and
  // renames it into place. One left by a create that a crash cut short
  // looks to it like a create under way in another process, which it waits
  // for (100 s) and then refuses: remove it first.
  {
    const char* slash = std::strrchr(path_.chars(), '/');
    const int32_t dirLength =
        slash != nullptr ? static_cast<int32_t>(slash + 1 - path_.chars()) : 0;
    const RString temp = RString(path_.chars(), dirLength) + "__db." + (path_.chars() + dirLength);
    ::unlink(temp.chars());
  }
  if (btree_.open(path_.chars(), O_RDWR | O_CREAT | O_TRUNC, 0644, &params_) != 0) return false;
  return btree_.close() == 0;
}

bool ZRNativeIndex::drop() { return false; }

bool ZRNativeIndex::open() {
  if (isOpen_) return true;
  isOpen_ = btree_.open(path_.chars(), O_RDWR, 0644, &params_) == 0;
  return isOpen_;
}

bool ZRNativeIndex::close() {
  isOpen_ = false;
  if (!btree_.isOpen()) return true;
  return btree_.close() == 0;
}

bool ZRNativeIndex::sync() { return isOpen_ && btree_.syncAll() == 0; }

bool ZRNativeIndex::reorganize() { return false; }

bool ZRNativeIndex::keyOf_(const ZRType& key, uint32_t id) {
  if (start_ == nullptr || key.typeId() != typeId()) return false;
  const ZRType* k = &key;
  if (key.typeId() == 6) {
    // The entry's own number goes into the key; the caller's value stays.
    start_->assign(key);
    static_cast<ZRVarCharHash*>(start_)->setNumber(id);
    k = start_;
  }
  want_.data = const_cast<unsigned char*>(k->raw());
  want_.size = static_cast<size_t>(k->size());
  return true;
}

bool ZRNativeIndex::idOf_(uint32_t& id) const {
  if (dataDesc_.size != 4) return false;
  id = loadBE32(static_cast<const unsigned char*>(dataDesc_.data));
  return true;
}

bool ZRNativeIndex::seek_() {
  keyDesc_ = want_;
  return isOpen_ && btree_.seq(keyDesc_, dataDesc_, BSD_DB::kCursor) == 0;
}

bool ZRNativeIndex::next_() { return btree_.seq(keyDesc_, dataDesc_, BSD_DB::kNext) == 0; }

bool ZRNativeIndex::foundKey_() {
  if (found_ == nullptr ||
      zrRawLength(*found_, keyDesc_.data, static_cast<int32_t>(keyDesc_.size)) < 0)
    return false;
  found_->setRaw(keyDesc_.data);
  return true;
}

bool ZRNativeIndex::insert(const ZRType& key, uint32_t id) {
  if (!isOpen_ || !keyOf_(key, id)) return false;
  foundId_.setValue(id);
  BSD_DBT data = {const_cast<unsigned char*>(foundId_.raw()), 4};
  return btree_.put(want_, data, 0) == 0;
}

bool ZRNativeIndex::remove(const ZRType& key, uint32_t id) {
  if (!keyOf_(key, id)) return false;
  for (bool ok = seek_(); ok; ok = next_()) {
    if (compare_(&want_, &keyDesc_) != 0) return false;
    uint32_t n;
    if (idOf_(n) && n == id) return btree_.delAtCursor() == 0;
  }
  return false;
}

ZRIDCursorPtr ZRNativeIndex::find(const ZRType& key) {
  if (spare_.ok() && spare_->unique()) {
    spare_->reset();
  } else {
    spare_ = new ZRIDCursor;
  }
  ZRIDCursorPtr cursor = spare_;
  if (!keyOf_(key, key.typeId() == 6 ? static_cast<const ZRVarCharHash&>(key).number() : 0))
    return cursor;
  if ((params_.params.flags & BSD_BtreeParams::kDup) == 0) {
    // At most one entry a key: the exact get finds it.
    uint32_t n;
    dataDesc_ = BSD_DBT{nullptr, 0};
    if (isOpen_ && btree_.get(want_, dataDesc_, 0) == 0 && idOf_(n)) cursor->insert(n);
    return cursor;
  }
  for (bool ok = seek_(); ok && compare_(&want_, &keyDesc_) == 0; ok = next_()) {
    uint32_t n;
    if (idOf_(n)) cursor->insert(n);
  }
  return cursor;
}

bool ZRNativeIndex::last(const ZRType*& key, uint32_t& id) {
  key = nullptr;
  id = 0;
  keyDesc_ = BSD_DBT{nullptr, 0};
  dataDesc_ = BSD_DBT{nullptr, 0};
  if (!isOpen_ || btree_.seq(keyDesc_, dataDesc_, BSD_DB::kLast) != 0) return false;
  uint32_t n;
  if (!foundKey_() || !idOf_(n)) return false;
  foundId_.setValue(n);
  key = found_;
  id = n;
  return true;
}

// ---------------------------------------------------------------------------
// Lookups by display text

namespace {

// The ids a lookup collects: a set that counts distinct ids as they come
// (in any order) and is sorted once at the end. The ids seen are kept in an
// open-addressing table of id + 1 (0: free), kept at most half full.
class IdCollector {
 public:
  IdCollector(ObjIdArray& ids, int32_t limit) : ids_(ids), slots_(initialSlots(limit), 0) {
    ids_.clear();
  }
  ~IdCollector() { ids_.sortIfUnsorted(); }
  int32_t count() const { return count_; }
  void add(uint32_t id) {
    if (2 * (static_cast<size_t>(count_) + 1) > slots_.size()) grow_();
    if (place_(slots_, static_cast<uint64_t>(id) + 1)) {
      ++count_;
      ids_.append(ObjectID(id));
    }
  }

 private:
  static size_t initialSlots(int32_t limit) {
    size_t n = 64;
    while (limit > 0 && n < 2 * static_cast<size_t>(limit) + 2 && n < (size_t(1) << 16)) n *= 2;
    return n;
  }
  // Puts v into the table; false when it is there already.
  static bool place_(std::vector<uint64_t>& slots, uint64_t v) {
    const size_t mask = slots.size() - 1;
    for (size_t i = (v * 0x9E3779B97F4A7C15ull) >> 40 & mask;; i = (i + 1) & mask) {
      if (slots[i] == v) return false;
      if (slots[i] == 0) {
        slots[i] = v;
        return true;
      }
    }
  }
  void grow_() {
    std::vector<uint64_t> bigger(2 * slots_.size(), 0);
    for (uint64_t v : slots_)
      if (v != 0) place_(bigger, v);
    slots_.swap(bigger);
  }

  ObjIdArray& ids_;
  std::vector<uint64_t> slots_;
  int32_t count_ = 0;
};

// The key relation a lookup stops on: ZRVarCharHash keys by text only.
int compareKeys(const ZRType& a, const ZRType& b) {
  if (a.typeId() == 6) return static_cast<const ZRVarCharHash&>(a).compareText(b);
  return a.compare(b);
}

}  // namespace

bool ZRNativeIndex::startAt_(const RString& text) {
  if (start_ == nullptr || !start_->setDisplay(text)) return false;
  want_.data = const_cast<unsigned char*>(start_->raw());
  want_.size = static_cast<size_t>(start_->size());
  return true;
}

bool ZRNativeIndex::scan_(bool ok, int32_t rule, bool flag, const RString& prefix, ObjIdArray& ids,
                          int32_t limit, RString& resume) {
  if (typeId() == kTextType_) return scanText_(ok, rule, flag, prefix, ids, limit, resume);
  IdCollector got(ids, limit);
  bool matched = false;
  for (; ok; ok = next_()) {
    if (!foundKey_()) break;
    RString shown;
    if (rule == kSameKey_) {
      if (compareKeys(*start_, *found_) != 0) break;
    } else if (rule == kUpToHigh_) {
      if (flag && compareKeys(*found_, *high_) > 0) break;
    } else {
      // flag: the scan started at the prefix itself, so the first key
      // without it ends the scan; otherwise keys before the first match
      // are skipped.
      if (flag && compareKeys(*found_, *start_) < 0) break;
      shown = found_->display();
      if (!shown.startsWith(prefix)) {
        if (flag || matched) break;
        continue;
      }
      matched = true;
    }
    uint32_t n;
    if (!idOf_(n)) continue;
    if (limit >= 0 && got.count() >= limit) {
      resume = rule == kPrefix_ ? shown : found_->display();
      return false;
    }
    got.add(n);
  }
  return true;
}

bool ZRNativeIndex::scanText_(bool ok, int32_t rule, bool flag, const RString& prefix,
                              ObjIdArray& ids, int32_t limit, RString& resume) {
  // The same judgement as scan_, made on the stored bytes of each entry:
  // its text up to the NUL orders as the key values do (unsigned bytes,
  // the shorter first), so no key value is made per entry.
  IdCollector got(ids, limit);
  bool matched = false;
  const bool useStart = rule == kSameKey_ || (rule == kPrefix_ && flag);
  const bool useHigh = rule == kUpToHigh_ && flag;
  BSD_DBT start = {nullptr, 0}, high = {nullptr, 0};
  if (useStart)
    start = BSD_DBT{const_cast<unsigned char*>(start_->raw()), static_cast<size_t>(start_->size())};
  if (useHigh)
    high = BSD_DBT{const_cast<unsigned char*>(high_->raw()), static_cast<size_t>(high_->size())};
  const size_t prefixLength = static_cast<size_t>(prefix.length());
  for (; ok; ok = next_()) {
    const char* key = static_cast<const char*>(keyDesc_.data);
    const void* nul = keyDesc_.size == 0 ? nullptr : std::memchr(key, 0, keyDesc_.size);
    if (nul == nullptr) break;  // no key of this type
    const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - key);
    if (rule == kSameKey_) {
      if (compare_(&start, &keyDesc_) != 0) break;
    } else if (rule == kUpToHigh_) {
      if (useHigh && compare_(&keyDesc_, &high) > 0) break;
    } else {
      if (flag && compare_(&keyDesc_, &start) < 0) break;
      if (length < prefixLength || std::memcmp(key, prefix.chars(), prefixLength) != 0) {
        if (flag || matched) break;
        continue;
      }
      matched = true;
    }
    uint32_t n;
    if (!idOf_(n)) continue;
    if (limit >= 0 && got.count() >= limit) {
      resume = RString(key, static_cast<int>(length));
      return false;
    }
    got.add(n);
  }
  return true;
}

bool ZRNativeIndex::first_() {
  keyDesc_ = BSD_DBT{nullptr, 0};
  return isOpen_ && btree_.first(keyDesc_, dataDesc_) == 0;
}

bool ZRNativeIndex::lookup(const RString& text, ObjIdArray& ids) {
  RString resume;
  lookupPage(text, resume, ids, -1);
  return true;
}

bool ZRNativeIndex::lookupPage(const RString& text, RString& resume, ObjIdArray& ids,
                               int32_t limit) {
  ids.clear();
  // A text that is no key of this type matches nothing.
  if (!startAt_(resume.length() > 0 ? resume : text)) return true;
  return scan_(seek_(), kSameKey_, false, RString(), ids, limit, resume);
}

bool ZRNativeIndex::lookupRange(const RString& low, const RString& high, RString& resume,
                                ObjIdArray& ids, int32_t limit) {
  ids.clear();
  const RString& from = resume.length() > 0 ? resume : low;
  bool bounded = high.length() > 0;
  if (bounded && (high_ == nullptr || !high_->setDisplay(high))) return true;
  if (from.length() == 0 && (start_ == nullptr || !start_->setDisplay(from))) {
    // No lower bound (and the type has no empty key): from the first entry.
    return scan_(first_(), kUpToHigh_, bounded, RString(), ids, limit, resume);
  }
  if (!startAt_(from)) return true;
  return scan_(seek_(), kUpToHigh_, bounded, RString(), ids, limit, resume);
}

bool ZRNativeIndex::lookupPrefix(const RString& prefix, RString& resume, ObjIdArray& ids,
                                 int32_t limit) {
  ids.clear();
  if (startAt_(resume.length() > 0 ? resume : prefix))
    return scan_(seek_(), kPrefix_, true, prefix, ids, limit, resume);
  // A prefix that is no whole key (a part of a number's display form): the
  // scan starts at the first entry.
  if (start_ == nullptr) return true;
  return scan_(first_(), kPrefix_, false, prefix, ids, limit, resume);
}

// ---------------------------------------------------------------------------
// ZRRandomAccessFile

ZRRandomAccessFile::ZRRandomAccessFile(const RString& path)
    : path_(path), pageSize_(kDefaultPageSize), position_(-1), gather_(false) {}

ZRRandomAccessFile::~ZRRandomAccessFile() { flush_(); }

bool ZRRandomAccessFile::flush_() {
  if (pending_.empty()) return true;
  const int64_t at = position_ - static_cast<int64_t>(pending_.size());
  const int32_t n = static_cast<int32_t>(pending_.size());
  const bool ok = file_.isOpen() && file_.seek(static_cast<off_t>(at), SEEK_SET) == at &&
                  file_.write(pending_.data(), n) == n;
  pending_.clear();
  if (!ok) position_ = -1;
  return ok;
}

bool ZRRandomAccessFile::gatherWrites(bool on) {
  bool ok = flush_();
  gather_ = on;
  return ok;
}

bool ZRRandomAccessFile::create() {
  flush_();
  if (file_.isOpen()) file_.close();
  position_ = -1;
  return file_.open(path_.chars(), O_RDWR | O_CREAT | O_TRUNC, 0666);
}

bool ZRRandomAccessFile::open(bool readOnly) {
  flush_();
  if (file_.isOpen()) file_.close();
  position_ = -1;
  return file_.open(path_.chars(), readOnly ? O_RDONLY : O_RDWR, 0666);
}

bool ZRRandomAccessFile::close() {
  bool flushed = flush_();
  position_ = -1;
  if (!file_.isOpen()) return flushed;
  bool synced = file_.sync();
  bool closed = file_.close();
  return flushed && synced && closed;
}

bool ZRRandomAccessFile::sync() { return flush_() && file_.isOpen() && file_.sync(); }

bool ZRRandomAccessFile::seek(int64_t offset) {
  if (!file_.isOpen() || offset < 0) return false;
  if (offset == position_) return true;
  if (!flush_()) return false;
  position_ = file_.seek(static_cast<off_t>(offset), SEEK_SET);
  if (position_ == offset) return true;
  position_ = -1;
  return false;
}

int64_t ZRRandomAccessFile::tell() {
  if (!flush_() || !file_.isOpen()) return -1;
  position_ = file_.seek(0, SEEK_CUR);
  return position_;
}

int64_t ZRRandomAccessFile::size() {
  if (!flush_() || !file_.isOpen()) return -1;
  position_ = file_.seek(0, SEEK_END);
  return position_;
}

bool ZRRandomAccessFile::read(void* buffer, int32_t count) {
  if (!flush_() || !file_.isOpen() || count < 0) return false;
  char* p = static_cast<char*>(buffer);
  int32_t got = 0;
  while (got < count) {
    int n = file_.read(p + got, count - got);
    if (n <= 0) {
      position_ = -1;
      return false;
    }
    got += n;
  }
  if (position_ >= 0) position_ += count;
  return true;
}

int32_t ZRRandomAccessFile::readAt(int64_t offset, void* buffer, int32_t count) {
  if (count < 0 || !flush_() || !seek(offset)) return -1;
  char* p = static_cast<char*>(buffer);
  int32_t got = 0;
  while (got < count) {
    int n = file_.read(p + got, count - got);
    if (n < 0) {
      position_ = -1;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  position_ += got;
  return got;
}

bool ZRRandomAccessFile::write(const void* buffer, int32_t count) {
  if (!file_.isOpen() || count < 0) return false;
  if (count == 0) return true;
  if (gather_ && position_ >= 0) {
    const char* p = static_cast<const char*>(buffer);
    pending_.insert(pending_.end(), p, p + count);
    position_ += count;
    return pending_.size() < kGatherLimit || flush_();
  }
  if (file_.write(static_cast<const char*>(buffer), count) != count) {
    position_ = -1;
    return false;
  }
  if (position_ >= 0) position_ += count;
  return true;
}
