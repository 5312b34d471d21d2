// BSD_DB / BSD_Hash: one Berkeley DB file behind the library's dbopen
// interface (the 1.85 call set: close, del, get, put, seq, sync).
//
// Ownership: a BSD_DB is reference-counted (RefCounted) and never copied; it
// owns its open handle and closes it on destruction.
// States: closed (no handle) and open. open() on an open object and close()
// on a closed one are fatal assertions; the other operations expect an open
// file (test isOpen() or open()'s result first).
// Results are the library's: 0 success, 1 not found / already there / no more
// records (lastError unchanged), -1 failure (errno saved in lastError). While
// verbose_flag is set every non-success is logged on standard error.
//
// BSD_DBT has the layout of the library's key/data record (data pointer,
// size); after get/seq it points into the library's memory, valid until the
// next call on the same file. Open parameter records carry a pointer to
// their own embedded parameter block, laid out as the library's block; all
// fields zero (= library default) after construction.
// Files are written in the library's own current on-disk format.
#ifndef ZR_COMMON_BSD_DB_BSD_DB_H
#define ZR_COMMON_BSD_DB_BSD_DB_H

#include <cstddef>
#include <cstdint>

#include "common/utils/refcount.h"

struct BSD_DBT {
  void* data;
  size_t size;
};

// Base of the open parameter records: hands the library the embedded block.
class BSD_DBInfo {
 public:
  const void* block() const { return block_; }

 protected:
  explicit BSD_DBInfo(void* block) : block_(block) {}
  ~BSD_DBInfo() {}
  BSD_DBInfo(const BSD_DBInfo&) = delete;
  BSD_DBInfo& operator=(const BSD_DBInfo&) = delete;

 private:
  void* block_;
};

// Hash open parameters, in the library's order.
struct BSD_HashParams {
  uint32_t bsize;      // bucket size
  uint32_t ffactor;    // fill factor
  uint32_t nelem;      // expected number of elements
  uint32_t cachesize;  // bytes to cache
  uint32_t (*hash)(const void*, size_t);
  int32_t lorder;  // byte order
};

class BSD_HashInfo : public BSD_DBInfo {
 public:
  BSD_HashInfo() : BSD_DBInfo(&params), params() {}
  BSD_HashParams params;
};

// B-tree open parameters, in the library's order. compare orders two keys
// (negative, 0, positive as the first is smaller, equal, greater); prefix
// gives the bytes of the second key needed to tell it from the first. Both
// null mean the library's byte-wise order.
struct BSD_BtreeParams {
  uint32_t flags;       // kDup: keys may repeat
  uint32_t cachesize;   // bytes to cache
  uint32_t maxkeypage;  // maximum keys per page
  uint32_t minkeypage;  // minimum keys per page
  uint32_t psize;       // page size
  int (*compare)(const BSD_DBT*, const BSD_DBT*);
  size_t (*prefix)(const BSD_DBT*, const BSD_DBT*);
  int32_t lorder;  // byte order of the file's metadata; 0 host order

  enum Flag : uint32_t { kDup = 1 };
};

class BSD_BtreeInfo : public BSD_DBInfo {
 public:
  BSD_BtreeInfo() : BSD_DBInfo(&params), params() {}
  BSD_BtreeParams params;
};

class BSD_DB : public virtual RefCounted {
 public:
  // Database types and routine flags, with the library's values.
  enum Type : int32_t { kBTree = 0, kHash = 1, kRecno = 2 };
  enum Flag : uint32_t {
    kCursor = 1,
    kFirst = 3,
    kLast = 6,
    kNext = 7,
    kNoOverwrite = 8,
    kPrev = 9
  };

  BSD_DB();
  // Constructs and opens at once; test isOpen() afterwards.
  BSD_DB(const char* path, int flags, int mode, int type, const BSD_DBInfo* info);
  ~BSD_DB() override;
  BSD_DB(const BSD_DB&) = delete;
  BSD_DB& operator=(const BSD_DB&) = delete;

  // flags and mode as for open(2); 0 or -1.
  int open(const char* path, int flags, int mode, int type, const BSD_DBInfo* info);
  int close();
  int get(const BSD_DBT& key, BSD_DBT& data, uint32_t flags);
  int put(const BSD_DBT& key, const BSD_DBT& data, uint32_t flags);
  int del(const BSD_DBT& key, uint32_t flags);
  int seq(BSD_DBT& key, BSD_DBT& data, uint32_t flags);
  int sync(uint32_t flags);

  int putUnique(const BSD_DBT& key, const BSD_DBT& data) { return put(key, data, kNoOverwrite); }
  int putAtCursor(const BSD_DBT& key, const BSD_DBT& data) { return put(key, data, kCursor); }
  int putOver(const BSD_DBT& key, const BSD_DBT& data) { return put(key, data, 0); }
  int first(BSD_DBT& key, BSD_DBT& data) { return seq(key, data, kFirst); }
  int next(BSD_DBT& key, BSD_DBT& data) { return seq(key, data, kNext); }
  int delAtCursor();
  int delKey(const BSD_DBT& key) { return del(key, 0); }
  int syncAll() { return sync(0); }

  int error() const { return lastError_; }
  bool isOpen() const { return handle_ != nullptr; }

 private:
  void* handle_;  // the library's handle; null while closed
  int32_t lastError_;
};

class BSD_Hash : public BSD_DB {
 public:
  BSD_Hash() {}
  BSD_Hash(const char* path, int flags, int mode, const BSD_HashInfo* info);
  int open(const char* path, int flags, int mode, const BSD_HashInfo* info);
};

#endif
