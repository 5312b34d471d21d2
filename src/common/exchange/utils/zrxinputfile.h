// The exchange layer's input files and the manager that keeps a bounded
// number of them open.
//
// ZRXInputFile is one file by path, read through a page file of 16 pages of
// 4096 bytes (zrpagefile.h) at a position the caller keeps, so several
// readers can read one file at different offsets. Reads at or past the end
// of the file deliver NUL bytes as far as the page count allows.
//
// ZRXInputFileManager hands out the open file for a name: the same object
// for the same exact bytes of name (no path is normalised), at most `limit`
// of them open, the least recently used one closed when another must be
// opened. A name that cannot be opened gives nil and is tried again at the
// next call.
//
// Users. A file from getFile may be used only until the next getFile, unless
// its reader holds it through Ref<ZRXInputFile> (a document transfer keeps
// its file across many calls). The manager holds one reference of every
// file it keeps; a file held by anybody else is in use and never closed by
// the manager: only files without users are evicted, and while every open
// file is in use the manager opens one more. The files over the limit are
// closed by later calls of getFile as soon as their users are gone. A file
// whose holders outlive the manager stays open until the last holder drops
// it.
//
// Processes: each process opens its own files. A process that creates a
// manager before forking (the session server's listener) must not open
// anything through it, so that no descriptor and no shared file position
// crosses the fork. No locking: the system runs no threads.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXINPUTFILE_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXINPUTFILE_H

#include <cstdint>
#include <map>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrpagefile.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRXInputFile : public IntrusiveListNode, public RefCounted {
 public:
  explicit ZRXInputFile(const RString& name);
  ~ZRXInputFile() override;
  ZRXInputFile(const ZRXInputFile&) = delete;
  ZRXInputFile& operator=(const ZRXInputFile&) = delete;

  // True when open (also when it already was).
  bool open();
  void close();
  bool isOpen() const { return isOpen_; }
  // Reads length bytes at position into text (exactly those bytes, NULs
  // included) and advances position by them. False, with both arguments
  // unchanged, when the file is not open, position is negative, length is
  // below 1, the range ends beyond the largest int32_t position, or a page
  // beyond the page count is needed.
  bool read(int32_t& position, RString& text, int32_t length);
  // The size in bytes, -1 when unknown. REQUIRES: open.
  int32_t size();
  const RString& name() const { return name_; }
  // The page file the reads go through.
  const ZRPageFile& pageFile() const { return pageFile_; }

 private:
  RString name_;
  ZRPageFile pageFile_;
  bool isOpen_;
  ZRMutexLock lock_;
};

class ZRXInputFileManager {
 public:
  // No files. REQUIRES: limit >= 1.
  explicit ZRXInputFileManager(int32_t limit);
  // Releases every file, most recently used first; each closes when it has
  // no other holder.
  virtual ~ZRXInputFileManager();
  ZRXInputFileManager(const ZRXInputFileManager&) = delete;
  ZRXInputFileManager& operator=(const ZRXInputFileManager&) = delete;

  // The open file for name (see above), nil when it cannot be opened.
  virtual ZRXInputFile* getFile(const RString& name);

  int32_t limit() const { return limit_; }
  // The files the manager holds open (more than limit only while the ones
  // over it are in use).
  int32_t openCount() const { return static_cast<int32_t>(fileMap_.size()); }

 private:
  // Closes least recently used files without users until fewer than limit
  // remain or every remaining one is in use.
  void evict_();

  int32_t limit_;
  std::map<RString, Ref<ZRXInputFile>> fileMap_;
  IntrusiveList recency_;  // least recently used first
};

#endif
