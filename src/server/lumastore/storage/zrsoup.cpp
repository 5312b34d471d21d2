#include "server/lumastore/storage/zrsoup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/utils/file.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/storage/dblog.h"

const char ZRNativeSoup::kVersionHeader[] = "Version:0x00000001\n";
const char ZRNativeSoup::kLiveMark[] = "ObjectID=";
const char ZRNativeSoup::kDeletedMark[] = "DelObjID=";
const char ZRNativeSoup::kObjectIdIndexName[] = "ZRObjectSoup_ObjectID_INDEX";

namespace {

// Frame layout: offsets within the 47-byte frame header.
const int32_t kMarkLength = 9;
const int32_t kIdAt = 20;
const int32_t kSizeTagAt = 31;
const int32_t kSizeAt = 36;
const char kSizeTag[] = "Size=";
const char kDeleteMark[] = "DelObj";  // what a deletion writes over "Object"
const int32_t kDeleteMarkLength = 6;
// Bytes read together with a frame's header: most frames need one read.
const int32_t kReadAhead = 1024;
// Bytes of the source soup a reorganisation reads at once.
const size_t kReorganizeWindow = 256 * 1024;
// Chunk in which the end of the data is searched backwards.
const int32_t kTailChunk = 4096;

[[noreturn]] void stopOnDiskError() {
  std::fputs("DISK I/O ERROR: Probably out of disk space, stopping database\n", stderr);
  std::fflush(stderr);
  std::exit(-42);
}

// Writes all n bytes at offset (EINTR and partial writes continued).
bool writeAt(int fd, const char* data, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

// Reads up to n bytes at offset, stopping early only at the end of the
// file: the count, or -1 on an error.
int64_t readUpTo(int fd, char* buffer, size_t n, int64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r =
        ::pread(fd, buffer + got, n - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

int64_t fileSizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A 10-character "0x%08x" field of a frame header, read in place (every
// read by id parses two).
bool parseNumber(const char* field, uint32_t& value) { return parseHex32(field, value); }

}  // namespace

// The net effect of one transaction on one object id. before: the keys
// indexed before the transaction (when the object existed then); the last
// queued version is live, or removed. Its two queue entries live in it:
// one allocation per object, and the queues never own them.
struct ZRNativeSoup::NetChange_ {
  NetChange_(uint32_t objectId, bool existed)
      : id(objectId),
        existedBefore(existed),
        live(false),
        deletionQueued(false),
        insertionQueued(false),
        deletion(objectId),
        insertion(objectId) {}
  uint32_t id;
  bool existedBefore;
  IndexKeyMap before;
  bool live;
  bool deletionQueued;   // deletion is in the delete queue
  bool insertionQueued;  // insertion is in the insert queue
  PendingFrame deletion;
  PendingFrame insertion;  // while live: the frame, and all its keys until requeue_
};

// The change of id, null when it has none: open addressing by id in a
// table kept at most half full.
ZRNativeSoup::NetChange_* ZRNativeSoup::findChange_(uint32_t id) const {
  if (changeSlots_.empty()) return nullptr;
  const size_t mask = changeSlots_.size() - 1;
  for (size_t i = slotOf_(id, mask);; i = (i + 1) & mask) {
    NetChange_* c = changeSlots_[i];
    if (c == nullptr || c->id == id) return c;
  }
}

void ZRNativeSoup::placeChange_(std::vector<NetChange_*>& slots, NetChange_* c) {
  const size_t mask = slots.size() - 1;
  size_t i = slotOf_(c->id, mask);
  while (slots[i] != nullptr) i = (i + 1) & mask;
  slots[i] = c;
}

void ZRNativeSoup::addChange_(NetChange_* c) {
  if (2 * (changeList_.size() + 1) > changeSlots_.size()) {
    std::vector<NetChange_*> bigger(changeSlots_.empty() ? 64 : 2 * changeSlots_.size(), nullptr);
    for (NetChange_* old : changeList_) placeChange_(bigger, old);
    changeSlots_.swap(bigger);
  }
  placeChange_(changeSlots_, c);
  changeList_.push_back(c);
}

ZRNativeSoup::ZRNativeSoup(const RString& name, const ZRSoupDefinitionPtr& definition,
                           const RString& soupDir, const RString& indexDir)
    : ZRSoup(name, definition),
      lastObjectId_(0),
      oidIndex_(nullptr),
      cachingEnabled_(false),
      isOpen_(false),
      indexesBuilt_(false),
      dataEnd_(0),
      sourceMode_(false),
      soupDirectory_(soupDir),
      indexDirectory_(indexDir),
      readBuffer_(kReadAhead),
      windowStart_(0),
      windowLength_(0),
      gatherFrames_(false),
      pendingAt_(0) {
  setPath_(soupDir + name + ".obj");
}

ZRNativeSoup::~ZRNativeSoup() {
  if (isOpen_) close();
  dropQueues_();
  for (ZRSoupIndexCache* c : indexCaches_) delete c;
  for (ZRNativeSoupIndex* i : attributeIndexes_) delete i;
  delete oidIndex_;
  if (file_.isOpen()) file_.close();
}

void ZRNativeSoup::setPath_(const RString& path) { path_ = path; }

void ZRNativeSoup::makeIndexes() {
  if (indexesBuilt_) return;
  oidIndex_ = new ZRNativeIndex(kObjectIdIndexName, 1, true, indexDirectory_);
  int32_t n = definition_.ok() ? definition_->count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    const ZRSoupIndexDefinition& e = definition_->entry(i);
    RString indexName = RString("ZRObjectSoup_") + e.name() + "_INDEX";
    attributeIndexes_.push_back(
        new ZRNativeSoupIndex(indexName, e.keyType(), e.unique() ? 1 : 0, indexDirectory_));
  }
  indexesBuilt_ = true;
}

ZRSoupIndex* ZRNativeSoup::attributeIndex(const RString& attribute) {
  makeIndexes();
  int32_t pos;
  if (!definition_.ok() || !definition_->positionOf(attribute, pos)) return nullptr;
  return attributeIndexes_[static_cast<size_t>(pos)];
}

// ---------------------------------------------------------------------------
// Files

bool ZRNativeSoup::create() {
  makeIndexes();
  if (isOpen_) close();
  PlainFile f;
  if (!f.open(path_.chars(), O_RDWR | O_CREAT | O_TRUNC, 0666)) {
    std::fputs("ERROR: Could not create object file\n", stderr);
    return false;
  }
  bool ok = true;
  if (std::strlen(kVersionHeader) != static_cast<size_t>(kHeaderLength)) {
    std::fputs("ERROR: wrong header length (object soup file)\n", stderr);
  } else if (!writeAt(f.fd(), kVersionHeader, kHeaderLength, 0)) {
    std::fputs("ERROR: Could not create object file\n", stderr);
    ok = false;
  }
  ok = f.sync() && ok;
  ok = f.close() && ok;
  if (!ok) return false;
  bool made = oidIndex_->create();
  for (ZRNativeSoupIndex* index : attributeIndexes_) {
    if (!index->create()) {
      made = false;
      break;
    }
  }
  return made;
}

bool ZRNativeSoup::drop() {
  if (isOpen_ && !close()) return false;
  ::unlink(path_.chars());
  return true;
}

bool ZRNativeSoup::closeIndexes_(int32_t attributeCount) {
  bool ok = oidIndex_->close();
  for (int32_t i = 0; i < attributeCount; ++i)
    ok = attributeIndexes_[static_cast<size_t>(i)]->close() && ok;
  return ok;
}

bool ZRNativeSoup::open(bool sourceMode) {
  makeIndexes();
  // A refused open leaves the soup as it is, its mode included.
  if (isOpen_) return false;
  sourceMode_ = sourceMode;
  if (!file_.open(path_.chars(), O_RDWR, 0666)) return false;
  dataEnd_ = findDataEnd();
  if (sourceMode) {
    isOpen_ = true;
    return true;
  }
  bool oidOpen = oidIndex_->open();
  for (size_t i = 0; i < attributeIndexes_.size(); ++i) {
    if (!attributeIndexes_[i]->open()) {
      closeIndexes_(static_cast<int32_t>(i));
      file_.close();
      return false;
    }
  }
  if (!oidOpen) {
    closeIndexes_(static_cast<int32_t>(attributeIndexes_.size()));
    file_.close();
    return false;
  }
  isOpen_ = true;
  const ZRType* key = nullptr;
  uint32_t offset = 0;
  if (oidIndex_->last(key, offset) && key != nullptr)
    lastObjectId_ = static_cast<const ZRUnsigned32*>(key)->value();
  return true;
}

bool ZRNativeSoup::close() {
  if (!isOpen_) return false;
  if (!sync()) {
    std::fputs("ERROR: Could not synchronize object file (while closing the file)\n", stderr);
    return false;
  }
  bool ok = true;
  if (!sourceMode_) {
    ok = oidIndex_->close();
    // Every index is closed even after one failed: a half-closed soup
    // would keep files open that the next open expects closed.
    for (ZRNativeSoupIndex* index : attributeIndexes_) {
      ok = index->sync() && ok;
      ok = index->close() && ok;
    }
  }
  isOpen_ = false;
  return file_.close() && ok;
}

bool ZRNativeSoup::sync() { return isOpen_ && file_.sync(); }

bool ZRNativeSoup::deleteIndexFile(const RString& attribute) {
  RString p = indexDirectory_ + name_ + "_" + attribute + "_INDEX.idx";
  std::fprintf(stderr, "Deleting native index file: %s\n", p.chars());
  return ::unlink(p.chars()) == 0;
}

bool ZRNativeSoup::exists() {
  FileStat st;
  return st.load(path_);
}

int64_t ZRNativeSoup::soupFileSize() { return file_.isOpen() ? fileSizeOf(file_.fd()) : -1; }

uint32_t ZRNativeSoup::findDataEnd() {
  int64_t size = soupFileSize();
  if (size < 0) return 0;
  // Every NUL byte at the end goes, however many there are (a crash can
  // leave whole blocks of them), but never the version header.
  int64_t floor = std::min<int64_t>(size, kHeaderLength);
  char chunk[kTailChunk];
  while (size > floor) {
    int64_t n = std::min<int64_t>(size - floor, kTailChunk);
    if (readUpTo(file_.fd(), chunk, static_cast<size_t>(n), size - n) != n) break;
    int64_t i = n;
    while (i > 0 && chunk[i - 1] == 0) --i;
    size -= n - i;
    if (i > 0) break;
  }
  return size > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------------------
// Index caching

void ZRNativeSoup::enableIndexCaching() {
  makeIndexes();
  if (cachingEnabled_) return;
  for (ZRNativeSoupIndex* index : attributeIndexes_)
    indexCaches_.push_back(new ZRSoupIndexCache(index));
  cachingEnabled_ = true;
  std::fputs("(Index caching enabled)\n", stderr);
}

void ZRNativeSoup::disableIndexCaching() {
  if (!cachingEnabled_) return;
  for (ZRSoupIndexCache* c : indexCaches_) {
    c->flushAndSync();
    delete c;
  }
  indexCaches_.clear();
  cachingEnabled_ = false;
  std::fputs("(Index caching disabled)\n", stderr);
}

// ---------------------------------------------------------------------------
// Queued changes

void ZRNativeSoup::keysOf_(const Base& record, IndexKeyMap& keys) {
  record.getKeys(keys);
  record.getUserKeys(keys);
}

bool ZRNativeSoup::makeFrameText(PendingFrame& node, const Base* record) const {
  if (record == nullptr || node.id == 0) return false;
  const RString text = record->storedText();
  char head[kFrameHeaderLength + 1];
  std::snprintf(head, sizeof head, "%s0x00000000 0x%08x\n%s0x%08x\n", kLiveMark, node.id, kSizeTag,
                static_cast<uint32_t>(text.length()));
  // One array of the frame's final size, filled in place.
  RString frame;
  frame.reserve(kFrameHeaderLength + text.length() + 1);
  frame.append(head, kFrameHeaderLength);
  frame.append(text.chars(), text.length());
  frame += '\n';
  node.frameText = frame;
  return true;
}

ZRNativeSoup::NetChange_& ZRNativeSoup::netChange_(uint32_t id, bool existedBefore,
                                                   const Base* before) {
  if (NetChange_* known = findChange_(id)) return *known;
  NetChange_* c = new NetChange_(id, existedBefore);
  if (existedBefore && before != nullptr) keysOf_(*before, c->before);
  addChange_(c);
  return *c;
}

void ZRNativeSoup::requeue_(NetChange_& c) {
  // While live, c.insertion.keys holds every key of the live version here.
  // An object that existed is deleted once, with the keys it no longer has.
  if (c.existedBefore) {
    if (!c.deletionQueued) {
      deleteQueue_.append(&c.deletion);
      c.deletionQueued = true;
    }
    c.deletion.keys = c.before;
    if (c.live) c.deletion.keys.subtractKeys(c.insertion.keys);
  }
  if (c.live) {
    if (c.existedBefore) c.insertion.keys.subtractKeys(c.before);
  } else if (c.insertionQueued) {
    insertQueue_.remove(&c.insertion);
    c.insertionQueued = false;
    c.insertion.frameText = RString();
    c.insertion.keys.clear();
  }
}

void ZRNativeSoup::queueVersion_(NetChange_& c, const Base& record) {
  if (!c.insertionQueued) {
    insertQueue_.append(&c.insertion);
    c.insertionQueued = true;
  }
  makeFrameText(c.insertion, &record);
  c.live = true;
  c.insertion.keys.clear();
  keysOf_(record, c.insertion.keys);
  requeue_(c);
}

bool ZRNativeSoup::insert(Base*& record) {
  if (record == nullptr) return false;
  if (record->objectId() == 0) record->setObjectId(nextObjectId());
  queueVersion_(netChange_(record->objectId().value(), false, nullptr), *record);
  return true;
}

bool ZRNativeSoup::change(const Base* oldRecord, const Base* newRecord) {
  if (oldRecord == nullptr || newRecord == nullptr || newRecord->objectId() == 0 ||
      oldRecord->objectId() != newRecord->objectId())
    return false;
  queueVersion_(netChange_(newRecord->objectId().value(), true, oldRecord), *newRecord);
  return true;
}

bool ZRNativeSoup::remove(const Base* record) {
  if (record == nullptr || record->objectId() == 0) return false;
  NetChange_& c = netChange_(record->objectId().value(), true, record);
  c.live = false;
  requeue_(c);
  return true;
}

void ZRNativeSoup::dropQueues_() {
  // The queues' entries belong to the changes: unlinked, never deleted here.
  while (insertQueue_.removeFirst() != nullptr) {
  }
  while (deleteQueue_.removeFirst() != nullptr) {
  }
  for (NetChange_* c : changeList_) delete c;
  changeList_.clear();
  // A large transaction's table is given back rather than kept and cleared
  // at every later commit.
  if (changeSlots_.size() > kKeptChangeSlots_)
    std::vector<NetChange_*>().swap(changeSlots_);
  else
    std::fill(changeSlots_.begin(), changeSlots_.end(), nullptr);
}

bool ZRNativeSoup::commit() {
  // Each data record goes to the log before the change it describes: a
  // crash between the two leaves a record whose change recovery finds
  // undone already (a frame still live, or beyond the end of the file),
  // never a change that no record tells recovery about.
  while (IntrusiveListNode* n = deleteQueue_.removeFirst()) {
    PendingFrame* f = static_cast<PendingFrame*>(n);
    if (DBLogHolder::exists()) {
      makeIndexes();
      oidKey_.setValue(f->id);
      ZRIDCursorPtr found = oidIndex_->find(oidKey_);
      uint32_t before = found->count() > 0 ? found->id(0) : 0;
      if (before != 0)
        DBLogHolder::logChange(DBLog::DOBJ, f->id, before);
      else
        std::fputs("ERROR: Could not low-level delete base from object soup\n", stderr);
    }
    nativeDeleteFrame(f->id, f->keys);
  }
  while (IntrusiveListNode* n = insertQueue_.removeFirst()) {
    PendingFrame* f = static_cast<PendingFrame*>(n);
    // The frame goes to the data end; without one nativeInsertFrame refuses
    // the insertion, which is then not logged.
    const bool appendable = dataEnd_ != 0 && file_.isOpen();
    if (appendable && DBLogHolder::exists()) DBLogHolder::logChange(DBLog::IOBJ, f->id, dataEnd_);
    if (nativeInsertFrame(f->id, f->frameText, f->keys) == 0 && DBLogHolder::exists())
      std::fputs("ERROR: Could not low-level insert base into object soup\n", stderr);
  }
  dropQueues_();
  return true;
}

bool ZRNativeSoup::abort() {
  dropQueues_();
  return true;
}

// ---------------------------------------------------------------------------
// Frames

void ZRNativeSoup::flushFrames_() {
  if (pendingFrames_.empty()) return;
  const uint32_t at = pendingAt_;
  const bool written = writeAt(file_.fd(), pendingFrames_.data(), pendingFrames_.size(), at);
  pendingFrames_.clear();
  if (written) return;
  if (::ftruncate(file_.fd(), static_cast<off_t>(at)) != 0)
    std::perror("ZRNativeSoup::nativeInsertFrame:ftruncate");
  stopOnDiskError();
}

void ZRNativeSoup::writeFrameOrStop_(uint32_t offset, const RString& text) {
  if (gatherFrames_) {
    if (!pendingFrames_.empty() && offset != pendingAt_ + pendingFrames_.size()) flushFrames_();
    if (pendingFrames_.empty()) pendingAt_ = offset;
    pendingFrames_.insert(pendingFrames_.end(), text.chars(), text.chars() + text.length());
    if (pendingFrames_.size() >= kReorganizeWindow) flushFrames_();
    return;
  }
  if (writeAt(file_.fd(), text.chars(), static_cast<size_t>(text.length()), offset)) return;
  // A torn frame would end the data for every later reader: cut it off so
  // the file stays readable up to the frames already written.
  if (::ftruncate(file_.fd(), static_cast<off_t>(offset)) != 0)
    std::perror("ZRNativeSoup::nativeInsertFrame:ftruncate");
  stopOnDiskError();
}

uint32_t ZRNativeSoup::nativeInsertFrame(uint32_t id, const RString& frameText,
                                         const IndexKeyMap& keys) {
  makeIndexes();
  for (int32_t i = 0; i < keys.count(); ++i) {
    int32_t pos;
    if (!definition_.ok() || !definition_->positionOf(keys.name(i), pos)) continue;
    if (cachingEnabled_)
      indexCaches_[static_cast<size_t>(pos)]->add(id, keys.keys(i));
    else
      attributeIndexes_[static_cast<size_t>(pos)]->insertKeys(id, keys.keys(i));
  }
  if (dataEnd_ == 0 || !file_.isOpen()) {
    std::fputs("ERROR: seek to end of object file failed\n", stderr);
    return 0;
  }
  // Offsets are 32-bit: a frame that would end beyond them cannot be
  // stored any more than one that finds no room on the disk.
  if (static_cast<uint64_t>(dataEnd_) + static_cast<uint64_t>(frameText.length()) > UINT32_MAX)
    stopOnDiskError();
  writeFrameOrStop_(dataEnd_, frameText);
  oidKey_.setValue(id);
  if (!oidIndex_->insert(oidKey_, dataEnd_))
    std::fprintf(stderr, "ERROR: Could not insert offset into oid index: %u\n", dataEnd_);
  uint32_t offset = dataEnd_;
  dataEnd_ += static_cast<uint32_t>(frameText.length());
  return offset;
}

uint32_t ZRNativeSoup::nativeDeleteFrame(uint32_t id, const IndexKeyMap& keys) {
  makeIndexes();
  for (int32_t i = 0; i < keys.count(); ++i) {
    int32_t pos;
    if (!definition_.ok() || !definition_->positionOf(keys.name(i), pos)) continue;
    zr_tracef("nativeDeleteFrame : before remove keys: %s", keys.name(i).chars());
    attributeIndexes_[static_cast<size_t>(pos)]->removeKeys(id, keys.keys(i));
    zr_tracef("nativeDeleteFrame : after remove keys: %s", keys.name(i).chars());
  }
  oidKey_.setValue(id);
  ZRIDCursorPtr found = oidIndex_->find(oidKey_);
  uint32_t offset = found->count() > 0 ? found->id(0) : 0;
  if (offset == 0) return 0;
  // A deletion that does not reach the file would bring the object back
  // at the next reorganisation: as fatal as a frame that cannot be written.
  if (!file_.isOpen() || !writeAt(file_.fd(), kDeleteMark, kDeleteMarkLength, offset))
    stopOnDiskError();
  if (!oidIndex_->remove(oidKey_, offset))
    std::fputs("ERROR: Could not remove offset from OID-INDEX\n", stderr);
  return offset;
}

bool ZRNativeSoup::readAt_(int64_t offset, char* buffer, int32_t n) {
  return readUpTo(file_.fd(), buffer, static_cast<size_t>(n), offset) == n;
}

const char* ZRNativeSoup::frameHead_(uint32_t offset, size_t n, int64_t* got) {
  if (window_.empty()) {
    *got = readUpTo(file_.fd(), readBuffer_.data(), n, offset);
    return readBuffer_.data();
  }
  const int64_t at = offset;
  const bool windowEndsFile = windowLength_ < static_cast<int64_t>(window_.size());
  if (at < windowStart_ || at > windowStart_ + windowLength_ ||
      (at + static_cast<int64_t>(n) > windowStart_ + windowLength_ && !windowEndsFile)) {
    windowStart_ = at;
    windowLength_ = readUpTo(file_.fd(), window_.data(), window_.size(), at);
    if (windowLength_ < 0) {
      windowLength_ = 0;
      *got = -1;
      return window_.data();
    }
  }
  *got = std::min(static_cast<int64_t>(n), windowStart_ + windowLength_ - at);
  return window_.data() + (at - windowStart_);
}

int32_t ZRNativeSoup::readFrame(uint32_t& offset, Base*& record) {
  record = nullptr;
  if (!file_.isOpen()) return kFrameError;
  int64_t got = 0;
  const char* head = frameHead_(offset, readBuffer_.size(), &got);
  if (got < 0) return kFrameError;
  if (got == 0 || head[0] == 0) return kFrameEnd;
  if (got < kFrameHeaderLength) return kFrameError;
  bool live = std::memcmp(head, kLiveMark, kMarkLength) == 0;
  if (!live && std::memcmp(head, kDeletedMark, kMarkLength) != 0) return kFrameError;
  uint32_t id, size;
  if (!parseNumber(head + kIdAt, id) || std::memcmp(head + kSizeTagAt, kSizeTag, 5) != 0 ||
      !parseNumber(head + kSizeAt, size))
    return kFrameError;
  // The whole frame, its final newline included, must lie in the file
  // before anything is allocated for it.
  int64_t frameLength = static_cast<int64_t>(size) + kFrameHeaderLength + 1;
  if (frameLength > got) {
    if (got < static_cast<int64_t>(readBuffer_.size())) return kFrameError;
    int64_t fileSize = fileSizeOf(file_.fd());
    if (fileSize < 0 || static_cast<int64_t>(offset) + frameLength > fileSize ||
        size > INT32_MAX - 64)
      return kFrameError;
  }
  if (live) {
    RString text;
    if (frameLength <= got) {
      text = RString(head + kFrameHeaderLength, static_cast<int>(size));
    } else {
      std::vector<char> body(size);
      if (!readAt_(static_cast<int64_t>(offset) + kFrameHeaderLength, body.data(),
                   static_cast<int32_t>(size)))
        return kFrameError;
      text = RString(body.data(), static_cast<int>(size));
    }
    const BaseObject stored(id, text, false);
    record = Base::create(&stored);
  }
  offset += static_cast<uint32_t>(frameLength);
  return live ? kFrameLive : kFrameDeleted;
}

bool ZRNativeSoup::getObject(uint32_t id, Base*& record) {
  record = nullptr;
  makeIndexes();
  if (!isOpen_ || sourceMode_) return false;
  oidKey_.setValue(id);
  ZRIDCursorPtr found = oidIndex_->find(oidKey_);
  uint32_t offset = found->count() > 0 ? found->id(0) : 0;
  if (offset == 0) return false;
  Base* got = nullptr;
  if (readFrame(offset, got) == kFrameLive && got != nullptr && got->objectId() == id) {
    record = got;
    return true;
  }
  delete got;
  return false;
}

// ---------------------------------------------------------------------------
// Reorganisation

bool ZRNativeSoup::reorganizeInto_(ZRNativeSoup& source) {
  int64_t end = source.soupFileSize();
  uint32_t pos = static_cast<uint32_t>(kHeaderLength);
  while (static_cast<int64_t>(pos) < end) {
    Base* record = nullptr;
    int32_t r = source.readFrame(pos, record);
    if (r == kFrameEnd) break;
    if (r == kFrameError && source.tornTail_(pos, end)) {
      // A crash in the middle of the last frame's write: that frame was
      // never committed, and the data ends before it.
      std::fprintf(stderr,
                   "WARNING: torn last frame at offset %u ends the object soup (reorganization)\n",
                   pos);
      break;
    }
    if (r == kFrameDeleted) continue;
    PendingFrame node(record != nullptr ? record->objectId().value() : 0);
    // An object that cannot be read or made again would be lost with the
    // old file: the reorganisation stops and the old file stays.
    if (r != kFrameLive || !makeFrameText(node, record)) {
      delete record;
      std::fputs("ERROR: could not read object from source soup (reorganization)\n", stderr);
      return false;
    }
    keysOf_(*record, node.keys);
    delete record;
    if (nativeInsertFrame(node.id, node.frameText, node.keys) == 0) {
      std::fputs("ERROR: could not insert object into new soup (reorganization)\n", stderr);
      return false;
    }
  }
  return true;
}

bool ZRNativeSoup::tornTail_(uint32_t pos, int64_t end) {
  int64_t left = end - static_cast<int64_t>(pos);
  if (left <= 0) return false;
  char head[kFrameHeaderLength];
  int32_t n = static_cast<int32_t>(left < kFrameHeaderLength ? left : kFrameHeaderLength);
  if (!readAt_(pos, head, n)) return false;
  // What there is must be the start of a frame head.
  int32_t m = n < kMarkLength ? n : kMarkLength;
  if (std::memcmp(head, kLiveMark, static_cast<size_t>(m)) != 0 &&
      std::memcmp(head, kDeletedMark, static_cast<size_t>(m)) != 0)
    return false;
  if (n < kFrameHeaderLength) return true;
  uint32_t size;
  if (std::memcmp(head + kSizeTagAt, kSizeTag, 5) != 0 || !parseNumber(head + kSizeAt, size))
    return false;
  return static_cast<int64_t>(pos) + kFrameHeaderLength + static_cast<int64_t>(size) + 1 > end;
}

bool ZRNativeSoup::reorganize() {
  close();
  if (isOpen_) return false;  // the file could not be synced: nothing is replaced
  makeIndexes();
  const RString oldPath = path_;
  // The source is read first: a soup file that exists but cannot be opened
  // is left alone, and so are its index files.
  ZRNativeSoupPtr source = new ZRNativeSoup(name_, definition_, soupDirectory_, indexDirectory_);
  source->setPath_(oldPath);
  // The source is only read, front to back, and nothing else writes it
  // while the reorganisation runs.
  source->window_.resize(kReorganizeWindow);
  FileStat st;
  bool oldExists = st.load(oldPath);
  if (oldExists && !source->open(true)) {
    std::fputs("ERROR: Could not open source soup\n", stderr);
    return false;
  }
  const RString newPath = soupDirectory_ + name_ + "-new.obj";
  setPath_(newPath);
  bool ok = create();
  if (!ok) std::fputs("ERROR: Could not create new soup (reorg)\n", stderr);
  if (ok && !open(false)) {
    std::fputs("ERROR: could not open newly created object soup\n", stderr);
    ok = false;
  }
  if (ok) {
    enableIndexCaching();
    gatherFrames_ = true;
    if (oldExists) ok = reorganizeInto_(*source);
    flushFrames_();
    gatherFrames_ = false;
    disableIndexCaching();
  }
  if (source->isOpen()) source->close();
  if (isOpen_ && !close()) ok = false;
  if (ok && oldExists) {
    // The old file is kept under a second name before the new one takes its
    // place in one rename: at no moment is there no soup file.
    RString kept = oldPath + ".old";
    ::unlink(kept.chars());
    if (::link(oldPath.chars(), kept.chars()) != 0 && !copy_file(oldPath, kept)) {
      std::fprintf(stderr, "ERROR: Could not rename %s to %s\n", oldPath.chars(), kept.chars());
      ok = false;
    }
  }
  if (ok && ::rename(newPath.chars(), oldPath.chars()) != 0) {
    std::fprintf(stderr, "ERROR: Could not rename %s to %s\n", newPath.chars(), oldPath.chars());
    ok = false;
  }
  if (ok) sync_directory(soupDirectory_.chars());
  setPath_(oldPath);
  return ok;
}
