/*
 * Serves reads at any offset of a file from a bounded cache of page buffers. ZRPageFile opens the
 * descriptor, creates a ZRPageCache attached to it and splits each read into the pages it spans.
 * The cache finds pages in its map, recycles the least recently used buffer once maxPages exist,
 * and fills buffers with pread. The page file deletes the cache before it closes the descriptor
 * the cache borrows.
 */
#include "common/exchange/utils/zrpagefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/exchange/utils/zrpagefile";
}  // namespace

ZRPage::ZRPage(uint32_t number, uint32_t size)
    : number_(number), size_(size), data_(new char[size]) {}

ZRPage::~ZRPage() { delete[] data_; }

ZRPageCache::ZRPageCache(uint32_t pageSize, uint32_t maxPages)
    : pageSize_(pageSize), maxPages_(maxPages), pages_(0), pageCount_(0), file_(nullptr) {
  ZR_ASSERT(pageSize >= 1 && maxPages >= 1,
            "ZRPageCache::ZRPageCache(): a cache needs at least one page of one byte", kPath);
}

ZRPageCache::~ZRPageCache() { clear(); }

bool ZRPageCache::attach(PlainFile* file) {
  if (file == nullptr || file->notOpen()) return false;
  off_t size = file->seek(0, SEEK_END);
  if (size < 0) return false;
  file_ = file;
  // The extra page lets a reader reach one page past the one holding the end: a 5000-byte file
  // with 4096-byte pages gives 2, so pages 0 to 2 may be requested.
  pageCount_ = static_cast<uint32_t>(static_cast<uint64_t>(size) / pageSize_ + 1);
  return true;
}

void ZRPageCache::clear() {
  recency_.clear();
  pageMap_.clear();
  pages_ = 0;
}

ZRPage* ZRPageCache::getPage(uint32_t number) {
  auto it = pageMap_.find(number);
  if (it != pageMap_.end()) {
    // A hit moves the page to the end of the recency list, making it the most recently used.
    recency_.remove(it->second);
    recency_.append(it->second);
    return it->second;
  }
  if (number > pageCount_ || file_ == nullptr) return nullptr;
  ZRPage* page;
  if (pages_ < maxPages_) {
    page = new ZRPage(number, pageSize_);
    ++pages_;
    if (number >= pageCount_) pageCount_ = number + 1;
  } else {
    // With every buffer allocated, the least recently used page is recycled; its old number leaves
    // the map before the buffer is renumbered, so no stale entry points at it.
    page = static_cast<ZRPage*>(recency_.removeFirst());
    pageMap_.erase(page->number());
    page->setNumber(number);
  }
  pageMap_[number] = page;
  recency_.append(page);
  load_(page);
  return page;
}

// One call reads the page at its offset without moving the descriptor's
// shared position, so a descriptor that two processes hold (after a fork)
// cannot mix their reads.
void ZRPageCache::load_(ZRPage* page) {
  ++loads_;
  const off_t at = static_cast<off_t>(page->number()) * static_cast<off_t>(pageSize_);
  ssize_t got;
  do {
    got = ::pread(file_->fd(), page->data(), pageSize_, at);
  } while (got < 0 && errno == EINTR);
  // A failed read counts as zero bytes delivered, so the whole page is cleared to NUL.
  if (got < 0) got = 0;
  std::memset(page->data() + got, 0, pageSize_ - static_cast<size_t>(got));
}

ZRPageFile::ZRPageFile() : ZRPageFile(RString(), kPageSize, kMaxPages) {}

ZRPageFile::ZRPageFile(const RString& name, uint32_t pageSize, uint32_t maxPages)
    : name_(name), pageSize_(pageSize), maxPages_(maxPages), position_(0), cache_(nullptr) {}

ZRPageFile::~ZRPageFile() {
  if (cache_ != nullptr) close();
}

bool ZRPageFile::open() {
  ZR_ASSERT(cache_ == nullptr, "ZRPageFile::open(): already open", kPath);
  position_ = 0;
  if (!file_.open(name_.chars(), O_RDONLY | O_CLOEXEC, 0666)) return false;
  cache_ = new ZRPageCache(pageSize_, maxPages_);
  if (cache_->attach(&file_)) return true;
  // Closing here frees the new cache and the descriptor opened above.
  close();
  return false;
}

bool ZRPageFile::close() {
  if (cache_ == nullptr) return true;
  delete cache_;
  cache_ = nullptr;
  file_.close();
  return true;
}

int32_t ZRPageFile::read(char* buffer, int32_t length) {
  if (cache_ == nullptr || length <= 0) return 0;
  const uint64_t size = pageSize_;
  // The last byte to read, inclusive; length is positive here, so end is at least the position.
  const uint64_t end = static_cast<uint64_t>(position_) + static_cast<uint64_t>(length) - 1;
  const uint64_t firstPage = position_ / size;
  const uint64_t lastPage = end / size;
  // Page numbers have 32 bits; a range ending beyond them fails before any copy.
  if (lastPage > UINT32_MAX) return -1;
  char* out = buffer;
  for (uint64_t n = firstPage; n <= lastPage; ++n) {
    ZRPage* page = cache_->getPage(static_cast<uint32_t>(n));
    if (page == nullptr) return -1;
    const uint64_t from = (n == firstPage) ? position_ % size : 0;
    const uint64_t to = (n == lastPage) ? end % size : size - 1;
    std::memcpy(out, page->data() + from, static_cast<size_t>(to - from + 1));
    out += to - from + 1;
  }
  // Reached only when every page was had, so a failed read leaves the position unchanged.
  position_ += static_cast<uint32_t>(length);
  return length;
}

int32_t ZRPageFile::size() {
  off_t size = file_.seek(0, SEEK_END);
  return size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}
