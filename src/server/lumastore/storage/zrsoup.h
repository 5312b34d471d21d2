// The object soup: every object of the database as one text frame in an
// append-only file, found by id through a B-tree object-id index and by
// attribute keys through one B-tree index per soup definition entry.
//
// Soup file, soupDir + name + ".obj" ("soups/ZRObjectSoup.obj"):
//   0   "Version:0x00000001\n" (19 bytes)
//   19  frames, each appended at the data end:
//       0  "ObjectID=" (live) or "DelObjID=" (deleted; only the first 6
//          bytes are ever rewritten, to "DelObj")
//       9  "0x00000000 "   20 the object id "0x%08x"   30 "\n"
//       31 "Size="         36 the record length S "0x%08x"  46 "\n"
//       47 the record text (Base::storedTypeText + attribute text), S bytes
//       47 + S  "\n"; the next frame starts at frame + S + 48.
//   A frame whose first byte is NUL ends the data. At open the data end is
//   the file size less every NUL byte at its end.
// Indexes in indexDir: "ZRObjectSoup_ObjectID_INDEX" (unique; key the id as
// ZRUnsigned32, data the offset of the id's live frame) and, per definition
// entry, "ZRObjectSoup_" + attribute + "_INDEX" (zrsoupindex.h). Offsets
// are 32-bit: a soup file never grows beyond 4 GiB.
//
// Transactions: insert, change and remove only queue; commit writes. Per
// object id the queued changes fold into one net change against what was
// indexed before the transaction: keys removed and added are the
// difference between those keys and the last queued version's; an object
// inserted and removed again writes nothing. commit applies all deletions
// (mark "DelObj", remove keys and the object-id entry, log DOBJ) before all
// insertions (keys, frame, object-id entry, log IOBJ); log records go to the
// process-wide log while a DBLogHolder exists (dblog.h). abort drops the
// queues; an id handed out is not handed out again before a reopen.
//
// Crash safety: each DOBJ/IOBJ record is logged before its mark or frame
// is written (the offset taken from the object-id index, or the data end),
// so a crash between the two leaves a record whose change recovery finds
// not made and leaves alone. A last frame cut off by the end of the file
// (a torn write) ends the data for the reorganisation, with a warning; a
// malformed frame with data after it fails it. A frame
// that cannot be written completely ends the process (exit code -42) after
// the file has been cut back to the frame's start. Frames and marks reach
// the disk at sync/close, the attribute indexes at close. reorganize
// rewrites the file without deleted frames and rebuilds every index; it
// never replaces a soup file that exists but cannot be read, keeps the old
// file as name + ".obj.old" and switches by one rename over the old name.
//
// States: closed after construction, create, close and reorganize; open
// (with indexes) or open in source mode (file only, for reading frames).
// Every entry point that touches an index constructs the index objects
// first. The destructor closes an open soup; queued changes are dropped.
// Messages go to standard error as the operations below say. One thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRSOUP_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRSOUP_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/utils/file.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/base.h"
#include "server/lumastore/storage/zrnativeindex.h"
#include "server/lumastore/storage/zrsoupdef.h"
#include "server/lumastore/storage/zrsoupindex.h"

// The abstract soup the database engine works with.
class ZRSoup : public virtual RefCounted {
 public:
  ZRSoup(const RString& name, const ZRSoupDefinitionPtr& definition)
      : name_(name), definition_(definition) {}
  ~ZRSoup() override {}
  ZRSoup(const ZRSoup&) = delete;
  ZRSoup& operator=(const ZRSoup&) = delete;

  virtual bool create() = 0;
  virtual bool drop() = 0;
  virtual bool open(bool sourceMode) = 0;
  virtual bool close() = 0;
  virtual bool sync() = 0;
  virtual bool reorganize() = 0;
  virtual bool deleteIndexFile(const RString& attribute) = 0;
  virtual bool isEmpty() = 0;
  virtual bool exists() = 0;
  virtual bool isOpen() = 0;
  virtual void enableIndexCaching() = 0;
  virtual void disableIndexCaching() = 0;
  virtual bool insert(Base*& record) = 0;
  virtual bool getObject(uint32_t id, Base*& record) = 0;
  virtual bool change(const Base* oldRecord, const Base* newRecord) = 0;
  virtual bool remove(const Base* record) = 0;
  virtual bool getObjByQuery(const RString& query, RString& continuation, ObjIdArray& ids) = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;

  RString name() const { return name_; }
  ZRSoupDefinitionPtr definition() const { return definition_; }

 protected:
  RString name_;
  ZRSoupDefinitionPtr definition_;
};

typedef SmartPtr<ZRSoup> ZRSoupPtr;

// A queued frame: the object id, the complete frame text (empty for a
// deletion) and the keys to add or remove, per index name.
class PendingFrame : public IntrusiveListNode {
 public:
  explicit PendingFrame(uint32_t objectId) : id(objectId) {}
  uint32_t id;
  RString frameText;
  IndexKeyMap keys;
};

class ZRNativeSoup : public ZRSoup {
 public:
  static const char kVersionHeader[];  // "Version:0x00000001\n"
  static const int32_t kHeaderLength = 19;
  static const int32_t kFrameHeaderLength = 47;
  static const char kLiveMark[];           // "ObjectID="
  static const char kDeletedMark[];        // "DelObjID="
  static const char kObjectIdIndexName[];  // "ZRObjectSoup_ObjectID_INDEX"
  // readFrame results.
  enum FrameResult : int32_t { kFrameError = 0, kFrameLive = 1, kFrameDeleted = 2, kFrameEnd = 3 };

  // path := soupDir + name + ".obj"; both directories end with "/" (or are
  // empty). Nothing is opened or made.
  ZRNativeSoup(const RString& name, const ZRSoupDefinitionPtr& definition, const RString& soupDir,
               const RString& indexDir);
  ~ZRNativeSoup() override;

  // A new soup file holding the version header, and new empty index files
  // (the object-id index, then each attribute index). Leaves it closed.
  bool create() override;
  // Closes when open (false when that fails) and unlinks the soup file;
  // the index files stay.
  bool drop() override;
  // Opens the file (and, unless sourceMode, every index; then reads the
  // greatest id). False when already open or anything fails (then nothing
  // stays open).
  bool open(bool sourceMode) override;
  // Syncs the file (false, staying open, when that fails), syncs and
  // closes the indexes, closes the file. False when not open.
  bool close() override;
  // fsync of the soup file; false when not open.
  bool sync() override;
  // Closes, rewrites the soup without deleted frames into soupDir + name +
  // "-new.obj" with every index rebuilt, keeps the old file as its path +
  // ".old" and renames the new file over the old path. A soup file that
  // does not exist counts as empty; one that exists but cannot be opened
  // or read fails the reorganisation and stays as it is. Leaves it closed.
  bool reorganize() override;
  // Unlinks indexDir + name + "_" + attribute + "_INDEX.idx".
  bool deleteIndexFile(const RString& attribute) override;
  bool isEmpty() override { return lastObjectId_ == 0; }
  bool exists() override;
  bool isOpen() override { return isOpen_; }
  // Caching batches attribute-index insertions (reorganisation).
  void enableIndexCaching() override;
  void disableIndexCaching() override;

  // Queues record (an id of 0 is replaced by nextObjectId, written into the
  // record). False for a null record.
  bool insert(Base*& record) override;
  // The object's live frame as a new record owned by the caller; false (and
  // record null) when the id has no entry, the frame is not live, belongs
  // to another id or the record cannot be made.
  bool getObject(uint32_t id, Base*& record) override;
  // Queues old's replacement by new (same id). False for a null record.
  bool change(const Base* oldRecord, const Base* newRecord) override;
  // Queues the removal of record's object. False for a null record.
  bool remove(const Base* record) override;
  // Key queries over the attribute indexes (the soup's query unit).
  bool getObjByQuery(const RString& query, RString& continuation, ObjIdArray& ids) override;
  // Applies the queued changes (deletions first); always true.
  bool commit() override;
  // Drops the queued changes; true.
  bool abort() override;

  // Constructs the index objects once.
  void makeIndexes();
  uint32_t nextObjectId() { return ++lastObjectId_; }
  // node.frameText := the frame of record under node.id; false when record
  // is null or the id is 0.
  bool makeFrameText(PendingFrame& node, const Base* record) const;
  // Adds keys to the attribute indexes (through the caches while caching),
  // appends the frame at the data end and enters it into the object-id
  // index. The frame's offset, or 0 when the soup was never opened.
  uint32_t nativeInsertFrame(uint32_t id, const RString& frameText, const IndexKeyMap& keys);
  // Removes keys from the attribute indexes, marks id's live frame deleted
  // and removes its object-id entry. The frame's offset, or 0 when the id
  // has none.
  uint32_t nativeDeleteFrame(uint32_t id, const IndexKeyMap& keys);
  // Reads the frame at offset: kFrameLive (record := a new record; null
  // when no class matches) or kFrameDeleted, offset advanced past the
  // frame; kFrameEnd at a NUL byte or the end of the file; kFrameError for a
  // malformed frame or one that runs past the end of the file.
  int32_t readFrame(uint32_t& offset, Base*& record);
  // The file size less all NUL bytes at its end.
  uint32_t findDataEnd();

  // The soup file's size, -1 when it is not open.
  int64_t soupFileSize();
  int32_t headerLength() const { return kHeaderLength; }
  uint32_t dataEnd() const { return dataEnd_; }
  uint32_t lastObjectId() const { return lastObjectId_; }
  const RString& path() const { return path_; }
  const RString& soupDirectory() const { return soupDirectory_; }
  const RString& indexDirectory() const { return indexDirectory_; }
  bool sourceMode() const { return sourceMode_; }
  bool cachingEnabled() const { return cachingEnabled_; }
  // The attribute index of a definition entry, by attribute name; null
  // when the definition has no such entry.
  ZRSoupIndex* attributeIndex(const RString& attribute);
  ZRNativeIndex* objectIdIndex() { return oidIndex_; }
  // Queued frames of the open transaction.
  int32_t queuedInsertions() const { return insertQueue_.count(); }
  int32_t queuedDeletions() const { return deleteQueue_.count(); }

 private:
  struct NetChange_;

  // Both key maps of record: system keys, then user keys.
  static void keysOf_(const Base& record, IndexKeyMap& keys);
  // The net change of id, made when the id is first queued.
  NetChange_& netChange_(uint32_t id, bool existedBefore, const Base* before);
  NetChange_* findChange_(uint32_t id) const;
  static size_t slotOf_(uint32_t id, size_t mask) {
    return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  static void placeChange_(std::vector<NetChange_*>& slots, NetChange_* c);
  void addChange_(NetChange_* c);
  // Brings the queued frames of change in line with its state.
  void requeue_(NetChange_& change);
  // record becomes the live version of change.
  void queueVersion_(NetChange_& change, const Base& record);
  void dropQueues_();
  void setPath_(const RString& path);
  bool closeIndexes_(int32_t attributeCount);
  // Reads n bytes at offset; false unless all arrived.
  bool readAt_(int64_t offset, char* buffer, int32_t n);
  // Up to n bytes of the file from offset (fewer only at its end) for
  // readFrame: read into readBuffer_, or, for a reorganisation's source,
  // served from window_, which is refilled from offset when it does not
  // hold them. *got is the count, -1 on a read error.
  const char* frameHead_(uint32_t offset, size_t n, int64_t* got);
  // Writes the frames writeFrameOrStop_ has gathered (a reorganisation's
  // new soup only); stops the process when they cannot be written.
  void flushFrames_();
  // Writes text at offset or ends the process (exit code -42).
  void writeFrameOrStop_(uint32_t offset, const RString& text);
  bool reorganizeInto_(ZRNativeSoup& source);
  // Whether the frame at pos is the start of a frame cut off by the end of
  // the file at end (a write torn by a crash), not a malformed one.
  bool tornTail_(uint32_t pos, int64_t end);

  uint32_t lastObjectId_;
  ZRNativeIndex* oidIndex_;
  std::vector<ZRNativeSoupIndex*> attributeIndexes_;
  std::vector<ZRSoupIndexCache*> indexCaches_;
  bool cachingEnabled_;
  PlainFile file_;
  RString path_;
  bool isOpen_;
  bool indexesBuilt_;
  IntrusiveList insertQueue_;
  IntrusiveList deleteQueue_;
  // The open transaction's changes: changeList_ owns them, in the order
  // they were made; changeSlots_ finds them by id (open addressing, at most
  // half full, a power of two in size).
  std::vector<NetChange_*> changeList_;
  std::vector<NetChange_*> changeSlots_;
  static const size_t kKeptChangeSlots_ = 4096;
  uint32_t dataEnd_;
  bool sourceMode_;
  RString soupDirectory_;
  RString indexDirectory_;
  std::vector<char> readBuffer_;
  // The reorganisation source's read-ahead: window_ holds windowLength_
  // bytes of the file from windowStart_ (the file ends there when fewer
  // than its size). Empty for every other soup, whose file may change.
  std::vector<char> window_;
  int64_t windowStart_;
  int64_t windowLength_;
  // A reorganisation's new soup gathers its frames, written one after the
  // other, in pendingFrames_ (from offset pendingAt_) and writes them in
  // large pieces; nothing reads that file before the reorganisation ends.
  bool gatherFrames_;
  std::vector<char> pendingFrames_;
  uint32_t pendingAt_;
  ZRUnsigned32 oidKey_;
};

typedef SmartPtr<ZRNativeSoup> ZRNativeSoupPtr;

#endif
