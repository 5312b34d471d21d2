// Files read at any offset through a small page cache.
//
// ZRPageFile is a read-only file by name with a read position. Every read
// goes through its ZRPageCache: at most maxPages buffers of pageSize bytes,
// each holding one whole page (file offset / pageSize), replaced least
// recently used first. A page is read with one pread call; the bytes after
// those the call delivered are NUL, so a page at or past the end of the file
// reads as NUL bytes (and a failed read call as a page of NULs, unreported).
// Readers of exchange files find the end of what they read from the syntax,
// never from a short read.
//
// How far a reader may go: the cache lets pages 0 to pageCount be had, where
// pageCount starts as size / pageSize + 1 and becomes number + 1 whenever a
// page at or past it is read into a newly allocated buffer (recycled buffers
// do not raise it). A range that needs a page beyond that fails (-1), after
// the bytes of the pages before it have been copied; the position is then
// unchanged.
//
// Ownership: the page file owns its descriptor (opened with close-on-exec,
// so no exchange file leaks into programs a session starts) and its cache;
// the cache reads through the page file's descriptor and never closes it.
// Counted (held through Ref). Not copyable. No locking: the system runs no
// threads.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRPAGEFILE_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRPAGEFILE_H

#include <cstdint>
#include <map>

#include "common/utils/file.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// One page buffer of a cache: its number and pageSize bytes.
class ZRPage : public IntrusiveListNode {
 public:
  ZRPage(uint32_t number, uint32_t size);
  ~ZRPage() override;
  ZRPage(const ZRPage&) = delete;
  ZRPage& operator=(const ZRPage&) = delete;

  uint32_t number() const { return number_; }
  void setNumber(uint32_t number) { number_ = number; }
  uint32_t size() const { return size_; }
  char* data() { return data_; }
  const char* data() const { return data_; }

 private:
  uint32_t number_;
  uint32_t size_;
  char* data_;
};

class ZRPageCache {
 public:
  // Empty and not attached. REQUIRES: pageSize >= 1, maxPages >= 1.
  ZRPageCache(uint32_t pageSize, uint32_t maxPages);
  ~ZRPageCache();
  ZRPageCache(const ZRPageCache&) = delete;
  ZRPageCache& operator=(const ZRPageCache&) = delete;

  // Reads through file (borrowed: it must outlive the cache) and learns its
  // size. False when the file holds no descriptor or its size is unknown.
  bool attach(PlainFile* file);
  // The page, read when it is not cached; nil beyond the page count.
  ZRPage* getPage(uint32_t number);
  // Frees every page.
  void clear();

  uint32_t pageSize() const { return pageSize_; }
  uint32_t maxPages() const { return maxPages_; }
  // The pages a reader may reach: 0 to pageCount (see above).
  uint32_t pageCount() const { return pageCount_; }
  // The page buffers allocated so far.
  uint32_t pages() const { return pages_; }
  // The pages read from the file so far (one read call each).
  uint32_t loads() const { return loads_; }

 private:
  void load_(ZRPage* page);

  uint32_t pageSize_;
  uint32_t maxPages_;
  uint32_t pages_;
  uint32_t pageCount_;
  uint32_t loads_ = 0;
  PlainFile* file_;
  IntrusiveList recency_;  // least recently used first
  std::map<uint32_t, ZRPage*> pageMap_;
};

class ZRPageFile : public RefCounted {
 public:
  static constexpr uint32_t kPageSize = 4096;
  static constexpr uint32_t kMaxPages = 16;

  ZRPageFile();
  ZRPageFile(const RString& name, uint32_t pageSize, uint32_t maxPages);
  ~ZRPageFile() override;
  ZRPageFile(const ZRPageFile&) = delete;
  ZRPageFile& operator=(const ZRPageFile&) = delete;

  // Opens the name read-only at position 0 with a fresh cache. False when
  // it cannot be opened. REQUIRES: not open.
  bool open();
  // Frees the pages and closes the descriptor; true (also when not open).
  bool close();
  bool isOpen() const { return cache_ != nullptr; }

  void seek(uint32_t offset) { position_ = offset; }
  uint32_t tell() const { return position_; }
  // Copies length bytes from the position into buffer and advances the
  // position: length, 0 when not open or length is 0, -1 when a page cannot
  // be had (the position then stays).
  int32_t read(char* buffer, int32_t length);
  // The file's size in bytes, -1 when it cannot be learned. REQUIRES: open.
  int32_t size();

  int fd() const { return file_.fd(); }
  const RString& name() const { return name_; }
  // The setters take effect at the next open.
  void setName(const RString& name) { name_ = name; }
  uint32_t pageSize() const { return pageSize_; }
  void setPageSize(uint32_t pageSize) { pageSize_ = pageSize; }
  uint32_t maxPages() const { return maxPages_; }
  void setMaxPages(uint32_t maxPages) { maxPages_ = maxPages; }
  // Nil while closed.
  const ZRPageCache* cache() const { return cache_; }

 private:
  RString name_;
  uint32_t pageSize_;
  uint32_t maxPages_;
  uint32_t position_;
  PlainFile file_;
  ZRPageCache* cache_;
};

#endif
