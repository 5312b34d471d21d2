/*
 * Opens exchange input files by path and keeps at most a limit of unused ones open. fileMap_ holds
 * the manager's single reference to each file, and recency_ links the same objects with the least
 * recently used first. getFile moves a file to the end on a hit and evicts before it opens a new
 * one.
 */
#include "common/exchange/utils/zrxinputfile.h"

#include <cstdint>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/exchange/utils/zrxinputfile";
}  // namespace

ZRXInputFile::ZRXInputFile(const RString& name)
    : name_(name), pageFile_(name, ZRPageFile::kPageSize, ZRPageFile::kMaxPages), isOpen_(false) {}

ZRXInputFile::~ZRXInputFile() { close(); }

bool ZRXInputFile::open() {
  ZRMutexGuard guard(lock_);
  if (!isOpen_) isOpen_ = pageFile_.open();
  return isOpen_;
}

void ZRXInputFile::close() {
  ZRMutexGuard guard(lock_);
  if (isOpen_) pageFile_.close();
  isOpen_ = false;
}

bool ZRXInputFile::read(int32_t& position, RString& text, int32_t length) {
  ZRMutexGuard guard(lock_);
  // With position >= 0 this comparison cannot overflow; position 10 with length INT32_MAX - 5 is
  // refused.
  if (!isOpen_ || position < 0 || length < 1 || length > INT32_MAX - position) return false;
  // Read straight into the string's array: one NUL more ends it.
  char* bytes = new char[static_cast<size_t>(length) + 1];
  pageFile_.seek(static_cast<uint32_t>(position));
  int32_t got = pageFile_.read(bytes, length);
  if (got < 1) {
    delete[] bytes;
    return false;
  }
  bytes[got] = '\0';
  // On success the buffer goes to the string, and position advances by the bytes actually read.
  text = RString(EAT_ADOPT, bytes, got + 1);
  position += got;
  return true;
}

int32_t ZRXInputFile::size() { return pageFile_.size(); }

ZRXInputFileManager::ZRXInputFileManager(int32_t limit) : limit_(limit) {
  ZR_ASSERT(limit >= 1, "ZRXInputFileManager::ZRXInputFileManager(): no file may be open", kPath);
}

ZRXInputFileManager::~ZRXInputFileManager() {
  while (IntrusiveListNode* node = recency_.removeLast()) {
    RString name = static_cast<ZRXInputFile*>(node)->name();  // outlives the file
    fileMap_.erase(name);
  }
}

ZRXInputFile* ZRXInputFileManager::getFile(const RString& name) {
  auto found = fileMap_.find(name);
  if (found != fileMap_.end()) {
    recency_.remove(found->second.ptr());
    recency_.append(found->second.ptr());
    return found->second.ptr();
  }
  // Eviction runs even when the open below then fails; the failed file goes with its last Ref and
  // is not recorded.
  evict_();
  Ref<ZRXInputFile> file = new ZRXInputFile(name);
  if (!file->open()) return nullptr;
  fileMap_[name] = file;
  recency_.append(file.ptr());
  return file.ptr();
}

void ZRXInputFileManager::evict_() {
  IntrusiveListNode* node = recency_.first();
  while (node != nullptr && openCount() >= limit_) {
    // next is taken before node may be unlinked. Example: with limit 2, an older file held by a
    // reader (count 2) is skipped, the newer one is dropped, and one file stays open.
    IntrusiveListNode* next = recency_.next(node);
    ZRXInputFile* file = static_cast<ZRXInputFile*>(node);
    // The manager's own reference is the only one of a file without users.
    if (file->count() == 1) {
      RString name = file->name();  // outlives the file
      recency_.remove(node);
      fileMap_.erase(name);
    }
    node = next;
  }
}
