// B-tree index files from typed keys to 32-bit numbers, and the positioned
// file under the table page files and the soup file.
//
// ZRNativeIndex keeps its entries in one B-tree file, indexDir + name +
// ".idx" (the tables' are "indexes/<Table>_<COLUMN>_INDEX.idx"), opened
// through the library's dbopen interface with:
//   flags      R_DUP (kDup) unless the index is unique
//   cachesize  262144 bytes
//   compare    the key type's order (below); other parameters 0 (defaults)
// Entry: key = the raw form of the typed value (zrtype.h), data = the number
// as 4 bytes big-endian. For ZRVarCharHash keys the key's number is always
// the entry's own number, so every (text, id) pair is its own entry, ordered
// by text and then by id.
// Key order by type id: 1 ZRUnsigned32, 3 ZRUnsigned64, 4 ZRTimeStamp
// unsigned numeric (high word first); 2 ZRVarChar byte-wise text, a proper
// prefix first; 6 ZRVarCharHash text as for 2, then the number unsigned;
// 5 ZRBoolean the library's own byte order. The compare functions read only
// the bytes the library hands them, so a damaged key cannot make them read
// beyond it; an empty first key sorts first.
//
// A unique index holds one number per key (insert overwrites); otherwise a
// key holds one entry per insert. find() answers the ids of one key as a
// ZRIDCursor; the lookups answer ids of display-form keys into an
// ObjIdArray, the paged ones at most limit ids per call, naming the key to
// continue from in resume (a key with more than limit ids cannot be paged
// past: a continued call starts again at that key's first entry).
//
// States: constructed closed; open()/close() may repeat; create() leaves
// the file closed; the destructor closes. Every operation except create,
// open, close and the destructor REQUIRES an open index. Keys whose type
// id differs from the index's are refused (false, empty cursor). Failures
// are answered by the results; BSD_DB traces its own while verbose_flag is
// set. Changed pages stay in the library's cache until sync() or close().
// No locking: one thread, and no call on an index while another runs.
//
// ZRRandomAccessFile: a file read and written at explicit offsets; no
// cache, callers seek before every read or write. It remembers the file
// position it left, so a seek to where the last read or write ended (rows
// read or appended one after the other) costs no system call; after any
// failure the position is unknown and the next seek is made. With
// gathering on (a reorganisation's new page file, which nothing else reads
// meanwhile), writes that follow one another are kept and written in large
// pieces: before any other seek, a read, tell, size, sync, close and when
// gathering is switched off; a failure to write them is answered there.
// pageSize (4096) is a setting its owners read.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRNATIVEINDEX_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRNATIVEINDEX_H

#include <cstdint>
#include <vector>

#include "common/bsd-db/bsd-db.h"
#include "common/kestova/objid.h"
#include "common/utils/file.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zridcursor.h"

// A BSD_DB opened as a B-tree file; info null means library defaults.
class BSD_BTree : public BSD_DB {
 public:
  BSD_BTree() {}
  // Opens at once; test isOpen() afterwards.
  BSD_BTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
  int open(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
};

// Always opened with duplicate keys allowed (info's other fields kept).
class BSD_DupBTree : public BSD_BTree {
 public:
  BSD_DupBTree() {}
  BSD_DupBTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
  int open(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
};

// Never opened with duplicates: info asking for kDup is a fatal assertion
// ("BSD_UniqueBTree::open(): R_DUP flag set").
class BSD_UniqueBTree : public BSD_BTree {
 public:
  BSD_UniqueBTree() {}
  BSD_UniqueBTree(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
  int open(const char* path, int flags, int mode, const BSD_BtreeInfo* info);
};

// The key orders, as B-tree compare functions (negative, 0, positive as a
// is smaller, equal, greater). Null for a type without one (5, unknown).
typedef int (*ZRKeyCompare)(const BSD_DBT* a, const BSD_DBT* b);
ZRKeyCompare zrKeyCompare(int32_t typeId);
// Prefix function for ZRVarChar keys: the bytes of b needed to tell it from
// a (common leading bytes + 1, at most b's size). Defined, installed nowhere.
size_t zrVarCharPrefix(const BSD_DBT* a, const BSD_DBT* b);

class ZRIndex {
 public:
  ZRIndex(const RString& name, int32_t typeId, bool unique)
      : name_(name), typeId_(typeId), unique_(unique) {}
  virtual ~ZRIndex() {}
  ZRIndex(const ZRIndex&) = delete;
  ZRIndex& operator=(const ZRIndex&) = delete;

  virtual bool create() = 0;
  virtual bool drop() = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool sync() = 0;
  virtual bool reorganize() = 0;
  virtual bool insert(const ZRType& key, uint32_t id) = 0;
  virtual bool remove(const ZRType& key, uint32_t id) = 0;
  virtual ZRIDCursorPtr find(const ZRType& key) = 0;
  virtual bool last(const ZRType*& key, uint32_t& id) = 0;

  const RString& name() const { return name_; }
  int32_t typeId() const { return typeId_; }
  bool unique() const { return unique_; }

 private:
  RString name_;
  int32_t typeId_;
  bool unique_;
};

class ZRNativeIndex : public ZRIndex {
 public:
  static const uint32_t kCacheSize = 262144;

  // Nothing is opened. indexDir ends with "/" (or is empty).
  ZRNativeIndex(const RString& name, int32_t typeId, bool unique, const RString& indexDir);
  ~ZRNativeIndex() override;

  // Creates or truncates the file and closes it; true when both succeed.
  bool create() override;
  // Not provided: false, nothing happens.
  bool drop() override;
  // Opens the existing file read-write (a missing file fails).
  bool open() override;
  // True when nothing was open or the library's close succeeded.
  bool close() override;
  // Writes the library's cached pages to the file.
  bool sync() override;
  // Not provided: false.
  bool reorganize() override;

  // Stores (key, id); a unique index replaces the key's number.
  bool insert(const ZRType& key, uint32_t id) override;
  // Deletes the one entry (key, id); false when there is none.
  bool remove(const ZRType& key, uint32_t id) override;
  // The ids of all entries whose key compares equal (full compare), as a
  // cursor without a table that no one else holds (the previous find's,
  // emptied, once its holders let it go); empty when none. A unique index
  // answers with one get.
  ZRIDCursorPtr find(const ZRType& key) override;
  // The greatest entry: key points at a value owned by the index (valid
  // until its next operation), id its number. Empty tree: null, 0, false.
  bool last(const ZRType*& key, uint32_t& id) override;

  // All ids of the key given in display form (ZRVarCharHash keys by text
  // only). ids is emptied first. True, also when nothing matched.
  bool lookup(const RString& text, ObjIdArray& ids);
  // As lookup, starting at resume when it is not empty, at most limit ids:
  // false with resume := the display form of the first key not delivered
  // when ids already holds limit ids; true when the key is exhausted.
  bool lookupPage(const RString& text, RString& resume, ObjIdArray& ids, int32_t limit);
  // Ids of all keys from resume (or low) up to and including high (no bound
  // when high is empty), paged as lookupPage.
  bool lookupRange(const RString& low, const RString& high, RString& resume, ObjIdArray& ids,
                   int32_t limit);
  // Ids of all keys whose display form begins with prefix, from resume (or
  // prefix), paged as lookupPage.
  bool lookupPrefix(const RString& prefix, RString& resume, ObjIdArray& ids, int32_t limit);

  const RString& path() const { return path_; }
  bool isOpen() const { return isOpen_; }
  const BSD_BtreeInfo& params() const { return params_; }

 private:
  // want_ := the stored form of key (for ZRVarCharHash with id as its
  // number); false for a key of another type or an index without type.
  bool keyOf_(const ZRType& key, uint32_t id);
  // want_ := the key parsed from its display form; false when it is none.
  bool startAt_(const RString& text);
  // Positions the library cursor at the first entry not smaller than
  // want_; false at the end of the tree, on an error or while closed.
  bool seek_();
  // Steps to the next entry; false at the end or on an error.
  bool next_();
  // Positions the library cursor at the first entry of the tree.
  bool first_();
  // How scan_ judges each entry: same key as start_ (ZRVarCharHash by
  // text), up to high_ (when flag), display form beginning with prefix
  // (flag: the scan began at the prefix itself).
  enum ScanRule_ : int32_t { kSameKey_, kUpToHigh_, kPrefix_ };
  // Collects the ids from the current entry (ok: there is one) on, at most
  // limit of them (limit < 0: no limit); false with resume set when the
  // limit stopped the scan.
  bool scan_(bool ok, int32_t rule, bool flag, const RString& prefix, ObjIdArray& ids,
             int32_t limit, RString& resume);
  // scan_ for a text index (ZRVarChar keys), on the entries' stored bytes.
  bool scanText_(bool ok, int32_t rule, bool flag, const RString& prefix, ObjIdArray& ids,
                 int32_t limit, RString& resume);
  static const int32_t kTextType_ = 2;  // ZRVarChar's type id
  // found_ := the key of the current entry; false for a malformed key.
  bool foundKey_();
  // The number of the current entry; false for malformed data.
  bool idOf_(uint32_t& id) const;

  RString path_;
  bool isOpen_;
  BSD_BTree btree_;
  BSD_BtreeInfo params_;
  ZRType* found_;  // each key read back
  ZRType* start_;  // start key of a lookup; the stored form of insert keys
  ZRType* high_;   // upper bound of a range lookup
  ZRUnsigned32 foundId_;
  BSD_DBT want_;     // the key searched for or stored
  BSD_DBT keyDesc_;  // the entry read back (library memory)
  BSD_DBT dataDesc_;
  ZRKeyCompare compare_;  // the B-tree's order, also for types without a function
  RString indexDir_;
  ZRIDCursorPtr spare_;  // the cursor find hands out again when unshared
};

class ZRRandomAccessFile : public virtual RefCounted {
 public:
  static const int32_t kDefaultPageSize = 4096;
  // Gathered bytes are written once they reach this many.
  static const size_t kGatherLimit = 64 * 1024;

  explicit ZRRandomAccessFile(const RString& path);
  ~ZRRandomAccessFile() override;
  ZRRandomAccessFile(const ZRRandomAccessFile&) = delete;
  ZRRandomAccessFile& operator=(const ZRRandomAccessFile&) = delete;

  // open(path, O_RDWR|O_CREAT|O_TRUNC, 0666).
  bool create();
  // O_RDONLY or O_RDWR, no creation.
  bool open(bool readOnly);
  // fsync, then close; true only when both succeed. True when not open.
  bool close();
  bool sync();
  // Absolute seek; true when the position afterwards equals offset.
  bool seek(int64_t offset);
  // The current position, -1 on error.
  int64_t tell();
  // Seeks to the end and returns that position (which stays), -1 on error.
  int64_t size();
  // True only when exactly count bytes were read / written.
  bool read(void* buffer, int32_t count);
  bool write(const void* buffer, int32_t count);
  // Reads up to count bytes from offset, fewer only at the end of the
  // file: the count read, or -1 on an error (the position is then unknown).
  int32_t readAt(int64_t offset, void* buffer, int32_t count);

  // Switches gathering on or off; off writes what was gathered (false when
  // that fails).
  bool gatherWrites(bool on);

  bool isOpen() const { return file_.isOpen(); }
  const RString& path() const { return path_; }
  int32_t pageSize() const { return pageSize_; }
  void setPageSize(int32_t n) { pageSize_ = n; }

 private:
  bool flush_();

  RString path_;
  PlainFile file_;
  int32_t pageSize_;
  int64_t position_;  // the offset after the last read or write; -1 when not known
  bool gather_;
  std::vector<char> pending_;  // gathered bytes, ending at position_
};

typedef SmartPtr<ZRRandomAccessFile> ZRRandomAccessFilePtr;

#endif
