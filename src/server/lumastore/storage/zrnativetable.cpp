#include "server/lumastore/storage/zrnativetable.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "common/utils/file.h"
#include "server/lumastore/storage/dblog.h"

namespace {

// Header bounds: the fixed part (length, format, counter, an empty name, the
// column count) and the smallest column entry (empty name, type, indexed,
// unique, empty index name). A header beyond kMaxHeaderLength is damage.
const uint32_t kFixedHeader = 4 + 4 + 4 + 1 + 4;
const uint32_t kMinColumnEntry = 1 + 4 + 4 + 4 + 1;
const uint32_t kMaxHeaderLength = 1u << 20;
const int64_t kCounterOffset = 8;
// Bytes of old slots read at once by a reorganisation.
const uint64_t kReorganizeRun = 64 * 1024;

// A slot or state byte that did not reach the file: the database cannot go
// on with a page file that no longer says what was committed.
[[noreturn]] void stopOnDiskError() {
  std::fputs("DISK I/O ERROR : Probably out of disk space, stopping database\n", stderr);
  std::fflush(stderr);
  std::exit(-41);
}

void putU32(std::vector<unsigned char>& out, uint32_t v) {
  ZRUnsigned32 u(v);
  out.insert(out.end(), u.raw(), u.raw() + u.size());
}

void putText(std::vector<unsigned char>& out, const RString& s) {
  ZRVarChar t(s, 0);
  out.insert(out.end(), t.raw(), t.raw() + t.size());
}

// The index names of a header become file names in the index directory:
// none may name another directory.
bool isFileName(const RString& name) {
  return name.index('/') < 0 && !(name == ".") && !(name == "..");
}

// Reads the header fields in order, never past its end.
class HeaderReader {
 public:
  explicit HeaderReader(const std::vector<unsigned char>& bytes)
      : bytes_(bytes), at_(0), ok_(true) {}

  uint32_t u32() {
    if (!ok_ || bytes_.size() - at_ < 4) return fail_();
    ZRUnsigned32 u;
    u.setRaw(&bytes_[at_]);
    at_ += 4;
    return u.value();
  }
  RString text() {
    if (!ok_) return RString();
    for (size_t end = at_; end < bytes_.size(); ++end) {
      if (bytes_[end] == 0) {
        RString s(reinterpret_cast<const char*>(&bytes_[at_]), static_cast<int>(end - at_));
        at_ = end + 1;
        return s;
      }
    }
    fail_();
    return RString();
  }
  bool ok() const { return ok_; }
  size_t consumed() const { return at_; }
  size_t left() const { return bytes_.size() - at_; }

 private:
  uint32_t fail_() {
    ok_ = false;
    return 0;
  }
  const std::vector<unsigned char>& bytes_;
  size_t at_;
  bool ok_;
};

}  // namespace

// One pending change: the record id, a copy of the record, and the change's
// place in the transaction (both lists share one sequence).
class ZRTableChange : public IntrusiveListNode {
 public:
  ZRTableChange(uint32_t recordId, const ZRTable& copyOf, uint32_t sequence)
      : id(recordId), record(new ZRTable(copyOf)), seq(sequence) {}
  uint32_t id;
  ZRTablePtr record;
  uint32_t seq;
};

namespace {
ZRTableChange* change(IntrusiveListNode* n) { return static_cast<ZRTableChange*>(n); }
}  // namespace

ZRNativeTable::ZRNativeTable(const RString& name, const ZRTableDefinitionPtr& definition,
                             const RString& tableDir, const RString& indexDir)
    : ZRTableBase(name, definition),
      isOpen_(false),
      recordCount_(0),
      headerLength_(0),
      recordSize_(0),
      indexesOpen_(false),
      changeSeq_(0),
      tableDir_(tableDir),
      indexDir_(indexDir) {
  RString p(tableDir);
  p += name;
  p += ".tbl";
  setPath_(p);
}

ZRNativeTable::~ZRNativeTable() {
  // Like a crash: pending changes are dropped, nothing is written.
  inserted_.clear();
  deleted_.clear();
  closeIndexes_();
}

void ZRNativeTable::setPath_(const RString& path) {
  path_ = path;
  file_ = new ZRRandomAccessFile(path);
}

ZRNativeIndex* ZRNativeTable::newIndex_(int32_t column) const {
  return new ZRNativeIndex(definition_->indexName(column), definition_->typeId(column),
                           definition_->unique(column), indexDir_);
}

// ---------------------------------------------------------------------------
// Header

bool ZRNativeTable::writeHeader_() {
  std::vector<unsigned char> h;
  putU32(h, 0);  // the length goes in last
  putU32(h, kFormat);
  putU32(h, recordCount_);
  putText(h, name_);
  int32_t n = definition_->columnCount();
  putU32(h, static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    putText(h, definition_->name(i));
    putU32(h, static_cast<uint32_t>(definition_->typeId(i)));
    putU32(h, definition_->indexed(i) ? 1 : 0);
    putU32(h, definition_->unique(i) ? 1 : 0);
    putText(h, definition_->indexName(i));
  }
  headerLength_ = static_cast<uint32_t>(h.size());
  std::vector<unsigned char> length;
  putU32(length, headerLength_);
  return file_->seek(0) && file_->write(h.data(), static_cast<int32_t>(h.size())) &&
         file_->seek(0) && file_->write(length.data(), 4);
}

bool ZRNativeTable::readHeader_() {
  int64_t fileSize = file_->size();
  std::vector<unsigned char> h(4);
  if (fileSize < 0 || !file_->seek(0) || !file_->read(h.data(), 4)) return false;
  uint32_t length = HeaderReader(h).u32();
  if (length < kFixedHeader || length > kMaxHeaderLength || length > fileSize) return false;
  h.resize(length);
  if (!file_->seek(0) || !file_->read(h.data(), static_cast<int32_t>(length))) return false;

  HeaderReader r(h);
  r.u32();  // length
  r.u32();  // format, not checked
  uint32_t counter = r.u32();
  RString name = r.text();
  uint32_t n = r.u32();
  // The header of another table (or a damaged name) is refused: the name
  // picks the log records of the table's changes and, in reorganisation,
  // the files that are read and replaced.
  if (!r.ok() || (name != name_ && (headerName_.length() == 0 || name != headerName_)) ||
      n > r.left() / kMinColumnEntry)
    return false;
  ZRTableDefinitionPtr def = new ZRTableDefinition(static_cast<int32_t>(n));
  std::set<RString> indexNames;
  for (int32_t i = 0; i < static_cast<int32_t>(n); ++i) {
    RString column = r.text();
    uint32_t typeId = r.u32();
    uint32_t indexed = r.u32();
    uint32_t unique = r.u32();
    RString indexName = r.text();
    // A type outside the known ones has no record size: the file is damaged.
    if (!r.ok() || ZRType::nameOfType(static_cast<int>(typeId)).length() == 0) return false;
    if (!isFileName(indexName)) return false;
    // Two indexes in one file would each write their own pages over the
    // other's.
    if (indexed != 0 && !indexNames.insert(indexName).second) return false;
    def->setColumn(i, column, static_cast<int32_t>(typeId), 0);
    if (indexed != 0) def->setIndex(i, indexName, unique != 0);
  }
  if (r.consumed() != length) return false;
  ZRTable probe(*def);
  probe.encode();
  const uint32_t recordSize = static_cast<uint32_t>(probe.encodedSize());
  // Every id up to the counter has its whole slot in the file (the slot of
  // id 0 included): a larger counter is damage, and would have readers walk
  // ids the file never held.
  const int64_t slots = (fileSize - static_cast<int64_t>(length)) / recordSize;
  if (counter != 0 && static_cast<int64_t>(counter) >= slots) return false;
  definition_ = def;
  recordCount_ = counter;
  headerLength_ = length;
  recordSize_ = recordSize;
  return true;
}

// ---------------------------------------------------------------------------
// Files

bool ZRNativeTable::create() {
  if (!definition_.ok()) {
    std::fputs("ERROR: ZRNativeTable::create: no table definition\n", stderr);
    std::exit(1);
  }
  if (isOpen_) close(false);
  if (!file_->create()) {
    std::fputs("COULD NOT CREATE PAGE FILE\n", stderr);
    return false;
  }
  recordCount_ = 0;
  recordSize_ = 0;
  bool written = writeHeader_();
  bool closed = file_->close();  // syncs first
  if (!written || !closed) {
    std::fputs("COULD NOT CREATE PAGE FILE\n", stderr);
    return false;
  }
  for (int32_t i = 0; i < definition_->columnCount(); ++i) {
    if (!definition_->indexed(i)) continue;
    ZRNativeIndex* index = newIndex_(i);
    bool made = index->create();
    delete index;
    if (!made) {
      std::fprintf(stderr, "Error: Could not create b-tree file for index: %s\n",
                   definition_->indexName(i).chars());
      return false;
    }
  }
  return true;
}

bool ZRNativeTable::drop() { return true; }

bool ZRNativeTable::openIndexes_() {
  size_t n = static_cast<size_t>(definition_->columnCount());
  if (indexesOpen_) {
    if (indexes_.size() == n) return true;  // kept open by close(true)
    closeIndexes_();
  }
  indexes_.assign(n, nullptr);
  indexesOpen_ = true;
  for (size_t i = 0; i < n; ++i) {
    if (!definition_->indexed(static_cast<int32_t>(i))) continue;
    indexes_[i] = newIndex_(static_cast<int32_t>(i));
    if (!indexes_[i]->open()) {
      std::fprintf(stderr, "ERROR: ZRNativeTable::open: cannot open index %s\n",
                   indexes_[i]->path().chars());
      return false;
    }
  }
  return true;
}

void ZRNativeTable::closeIndexes_() {
  for (ZRNativeIndex* index : indexes_) delete index;  // closes it
  indexes_.clear();
  indexesOpen_ = false;
}

bool ZRNativeTable::open(bool withoutIndexes) {
  if (isOpen_) return true;
  if (!file_->open(false)) return false;
  if (!readHeader_()) {
    std::fprintf(stderr, "ERROR: ZRNativeTable::open: damaged header in %s\n", path_.chars());
    file_->close();
    return false;
  }
  isOpen_ = true;
  readBuffer_.assign(recordSize_, 0);
  if (!withoutIndexes && !openIndexes_()) {
    // Half-open tables answer lookups wrongly: close everything again.
    closeIndexes_();
    file_->close();
    isOpen_ = false;
    return false;
  }
  return true;
}

bool ZRNativeTable::close(bool keepIndexes) {
  bool ok = true;
  if (isOpen_) {
    isOpen_ = false;
    ZRUnsigned32 counter(recordCount_);
    // An unchanged counter is not written again: a table only read (the
    // table tool, recovery's look) keeps its bytes and modification time.
    unsigned char stored[4];
    if (!file_->seek(kCounterOffset) || !file_->read(stored, 4) ||
        std::memcmp(stored, counter.raw(), 4) != 0)
      ok = file_->seek(kCounterOffset) && file_->write(counter.raw(), 4);
    commit();
    ok = file_->close() && ok;  // syncs first
  }
  if (!keepIndexes) closeIndexes_();
  return ok;
}

bool ZRNativeTable::flush() {
  if (!isOpen_) return true;
  // Uncommitted inserts hold the highest ids; the stored counter stops below
  // them, so a crash before their commit leaves them out of a reorganisation.
  ZRUnsigned32 counter(recordCount_ - static_cast<uint32_t>(inserted_.count()));
  return file_->seek(kCounterOffset) && file_->write(counter.raw(), 4) && file_->sync();
}

bool ZRNativeTable::reorganize() { return reorganize_(ZRTableDefinitionPtr()); }

bool ZRNativeTable::reorganizeWith(const ZRTableDefinitionPtr& definition) {
  return reorganize_(definition.ok() ? definition : definition_);
}

bool ZRNativeTable::reorganize_(const ZRTableDefinitionPtr& target) {
  close(false);
  const RString oldPath = path_;
  const ZRTableDefinitionPtr before = definition_;

  // The old file is read through a second table. A file that exists but
  // cannot be read stays exactly as it is.
  ZRNativeTablePtr old = new ZRNativeTable(name_, definition_, tableDir_, indexDir_);
  FileStat stat;
  bool oldExists = stat.load(old->path());
  if (oldExists && !old->open(true)) {
    std::fprintf(stderr, "ERROR: ZRNativeTable::reorganize: cannot read %s; left as it is\n",
                 old->path().chars());
    return false;
  }

  if (target.ok()) definition_ = target;
  RString newPath(tableDir_);
  newPath += name_;
  newPath += "-new.tbl";
  setPath_(newPath);
  bool ok = create() && open(false);
  // The new file's rows are written in large pieces.
  if (ok) file_->gatherWrites(true);
  if (ok && oldExists) {
    // The old slots are read in runs, one read for each; a run that cannot
    // be read whole is read slot by slot, to find the slot at fault.
    const uint64_t slotSize = old->recordSize_;
    const uint64_t runSlots = slotSize == 0 ? 0 : std::max<uint64_t>(1, kReorganizeRun / slotSize);
    std::vector<unsigned char> run;
    uint64_t runFirst = 1, runCount = 0;
    for (uint64_t next = 1; next <= old->recordCount(); ++next) {
      const uint32_t id = static_cast<uint32_t>(next);
      if (runSlots > 0 && next >= runFirst + runCount) {
        runFirst = next;
        runCount = std::min<uint64_t>(runSlots, old->recordCount() - next + 1);
        run.resize(static_cast<size_t>(runCount * slotSize));
        if (!old->file_->seek(old->slot_(id)) ||
            !old->file_->read(run.data(), static_cast<int32_t>(runCount * slotSize)))
          runCount = 0;
      }
      // A slot that cannot be read whole, or does not decode, means a
      // damaged file: it is not replaced by a copy that lacks the row.
      ZRTablePtr record;
      bool read;
      if (next < runFirst + runCount) {
        record = old->definition_.ok() ? new ZRTable(*old->definition_) : new ZRTable();
        read = record->decode(run.data() + (next - runFirst) * slotSize,
                              static_cast<int32_t>(slotSize));
      } else {
        read = old->readSlot_(id, record);
      }
      if (!read) {
        std::fprintf(
            stderr,
            "ERROR: ZRNativeTable::reorganize: cannot read record %u of %s; left as it is\n", id,
            old->path().chars());
        ok = false;
        break;
      }
      if (record->state() != ZRTable::kValid) continue;
      if (target.ok()) {
        ZRTablePtr converted = new ZRTable(*definition_);
        int32_t n = std::min(before->columnCount(), record->columnCount());
        for (int32_t i = 0; i < n; ++i)
          if (record->value(i) != nullptr) converted->setValue(i, *record->value(i));
        record = converted;
      }
      if (insertRecordId(record) == 0) {
        ok = false;
        break;
      }
      commit();
    }
  }
  if (oldExists) old->close(false);
  // Rows that cannot be written fail the reorganisation here.
  if (!file_->gatherWrites(false)) ok = false;
  if (isOpen_) ok = close(false) && ok;
  if (ok && ::rename(newPath.chars(), oldPath.chars()) != 0) {
    std::perror("ZRNativeTable::reorganize:rename");
    ok = false;
  }
  if (ok) sync_directory(tableDir_.chars());
  if (!ok) {
    ::unlink(newPath.chars());
    definition_ = before;
  }
  setPath_(oldPath);
  return ok;
}

// ---------------------------------------------------------------------------
// Records

bool ZRNativeTable::fits_(ZRTable& record) const {
  if (record.columnCount() != definition_->columnCount()) return false;
  uint32_t size = 1;
  for (int32_t i = 0; i < record.columnCount(); ++i) {
    const ZRType* v = record.value(i);
    if (v == nullptr || v->typeId() != definition_->typeId(i)) return false;
    size += static_cast<uint32_t>(v->size());
  }
  return size == recordSize_;
}

ZRTablePtr ZRNativeTable::readRecord(uint32_t id) {
  ZRTablePtr record;
  readSlot_(id, record);
  return record;
}

bool ZRNativeTable::readSlot_(uint32_t id, ZRTablePtr& record) {
  record = definition_.ok() ? new ZRTable(*definition_) : new ZRTable();
  if (!isOpen_ || recordSize_ == 0) {
    record->setState(0);  // nothing was read: neither live nor deleted
    return false;
  }
  // A slot past the end of the file reads as zero bytes (state 0), never as
  // whatever the buffer held before.
  std::fill(readBuffer_.begin(), readBuffer_.end(), 0);
  bool whole =
      file_->seek(slot_(id)) && file_->read(readBuffer_.data(), static_cast<int32_t>(recordSize_));
  bool decoded = record->decode(readBuffer_.data(), static_cast<int32_t>(recordSize_));
  return whole && decoded;
}

ZRIDCursorPtr ZRNativeTable::allIds() {
  ZRIDCursorPtr ids = new ZRIDCursor;
  for (uint64_t id = 1; id <= recordCount_; ++id) ids->insert(static_cast<uint32_t>(id));
  ids->setTable(this);
  return ids;
}

bool ZRNativeTable::readSlots(uint32_t first, uint32_t count, std::vector<unsigned char>& bytes) {
  bytes.clear();
  const uint64_t n = static_cast<uint64_t>(count) * recordSize_;
  if (!isOpen_ || recordSize_ == 0 || n > static_cast<uint64_t>(INT32_MAX)) return false;
  bytes.assign(static_cast<size_t>(n), 0);
  if (file_->readAt(slot_(first), bytes.data(), static_cast<int32_t>(n)) >= 0) return true;
  bytes.clear();
  return false;
}

void ZRNativeTable::indexInsert_(const ZRTable& record, uint32_t id) {
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (indexes_[i] != nullptr) indexes_[i]->insert(*record.value(static_cast<int32_t>(i)), id);
}

void ZRNativeTable::indexRemove_(const ZRTable& record, uint32_t id) {
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (indexes_[i] != nullptr) indexes_[i]->remove(*record.value(static_cast<int32_t>(i)), id);
}

bool ZRNativeTable::markState_(uint32_t id, char state) {
  if (!file_->isOpen()) return false;
  if (!file_->seek(slot_(id)) || !file_->write(&state, 1)) stopOnDiskError();
  return true;
}

bool ZRNativeTable::markDeleted(uint32_t id) { return markState_(id, ZRTable::kDeleted); }

bool ZRNativeTable::markValid(uint32_t id) { return markState_(id, ZRTable::kValid); }

uint32_t ZRNativeTable::insertRecordId(const ZRTablePtr& record) {
  if (!isOpen_ || !record.ok()) return 0;
  if (!fits_(*record)) {
    std::fprintf(stderr, "ERROR: ZRNativeTable::insert: record does not fit a slot of %s\n",
                 name_.chars());
    return 0;
  }
  if (recordCount_ == UINT32_MAX) {
    // The next id would be 0, the slot no record has.
    std::fprintf(stderr, "ERROR: ZRNativeTable::insert: no record id left in %s\n", name_.chars());
    return 0;
  }
  const unsigned char* bytes = record->encode();
  uint32_t id = ++recordCount_;
  indexInsert_(*record, id);
  if (!file_->seek(slot_(id)) || !file_->write(bytes, static_cast<int32_t>(recordSize_)))
    stopOnDiskError();
  inserted_.append(new ZRTableChange(id, *record, ++changeSeq_));
  return id;
}

bool ZRNativeTable::insert(const ZRTablePtr& record) { return insertRecordId(record) != 0; }

bool ZRNativeTable::update(const ZRQuery& query, const ZRTablePtr& record) {
  deleteRecords(query);
  return insert(record);
}

bool ZRNativeTable::andTermsMatch_(const ZRQuery& query, const ZRTable& record) const {
  for (int32_t i = 0; i < query.andTermCount(); ++i) {
    const ZRQueryAndTerm& t = query.andTerm(i);
    if (t.mode() != ZRQueryValueTerm::kEqual) continue;
    if (t.column() < 0 || t.column() >= record.columnCount()) return false;
    const ZRType* v = record.value(t.column());
    if (v == nullptr || t.value() == nullptr || t.value()->compare(*v) != 0) return false;
  }
  return true;
}

ZRIDCursorPtr ZRNativeTable::candidates_(const ZRQuery& query) {
  ZRIDCursorPtr ids = new ZRIDCursor;
  const ZRQueryTerm* term = query.mainTerm();
  if (term == nullptr) return ids;
  int32_t column = term->column();
  if (column < 0 || column >= definition_->columnCount()) return ids;
  ZRNativeIndex* index = static_cast<size_t>(column) < indexes_.size() ? indexes_[column] : nullptr;
  if (term->kind() == ZRQueryTerm::kValue) {
    const ZRType* value = static_cast<const ZRQueryValueTerm*>(term)->value();
    if (value == nullptr) return ids;
    if (index != nullptr) return index->find(*value);
    // No index: every slot whose column holds the value (dead ones are
    // skipped by the caller).
    for (uint64_t next = 1; next <= recordCount_; ++next) {
      const uint32_t id = static_cast<uint32_t>(next);
      ZRTablePtr record = readRecord(id);
      const ZRType* v = record->value(column);
      if (v != nullptr && value->compare(*v) == 0) ids->insert(id);
    }
  } else if (term->kind() == ZRQueryTerm::kIn && index != nullptr) {
    const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(term);
    for (int32_t i = 0; i < in->count(); ++i) ids->unite(*index->find(*in->value(i)));
  }
  return ids;
}

bool ZRNativeTable::deleteRecords(const ZRQuery& query) {
  if (!isOpen_) return false;
  ZRIDCursorPtr ids = candidates_(query);
  ZRIDCursor queued;
  for (IntrusiveListNode* n = deleted_.first(); n != nullptr; n = deleted_.next(n))
    queued.insert(change(n)->id);
  for (int32_t i = 0; i < ids->count(); ++i) {
    uint32_t id = ids->id(i);
    ZRTablePtr record = readRecord(id);
    // Only live rows not yet queued are deleted (and so logged): logging a
    // dead row would let a roll-back bring it back.
    if (record->state() != ZRTable::kValid || queued.contains(id)) continue;
    if (!andTermsMatch_(query, *record)) continue;
    indexRemove_(*record, id);
    deleted_.append(new ZRTableChange(id, *record, ++changeSeq_));
  }
  return true;
}

bool ZRNativeTable::commit() {
  int32_t insertType = 0, deleteType = 0;
  if (DBLogHolder::exists() && DBLog::tableTypes(name_, insertType, deleteType)) {
    // In the order the changes were made, so that undoing the log backwards
    // undoes them in reverse (a row inserted and deleted stays deleted).
    IntrusiveListNode* d = deleted_.first();
    IntrusiveListNode* n = inserted_.first();
    while (d != nullptr || n != nullptr) {
      if (n == nullptr || (d != nullptr && change(d)->seq < change(n)->seq)) {
        DBLogHolder::logChange(deleteType, change(d)->id, 0);
        d = deleted_.next(d);
      } else {
        DBLogHolder::logChange(insertType, change(n)->id, 0);
        n = inserted_.next(n);
      }
    }
  }
  while (IntrusiveListNode* d = deleted_.removeFirst()) {
    markState_(change(d)->id, ZRTable::kDeleted);
    delete d;
  }
  inserted_.clear();
  changeSeq_ = 0;
  return true;
}

bool ZRNativeTable::abort() {
  while (IntrusiveListNode* d = deleted_.removeLast()) {
    indexInsert_(*change(d)->record, change(d)->id);
    delete d;
  }
  while (IntrusiveListNode* n = inserted_.removeLast()) {
    uint32_t id = change(n)->id;
    indexRemove_(*change(n)->record, id);
    markState_(id, ZRTable::kDeleted);
    if (id == recordCount_) --recordCount_;
    delete n;
  }
  changeSeq_ = 0;
  return true;
}

ZRTableResultPtr ZRNativeTable::select(const ZRQuery& query) {
  ZRTableResultPtr result = new ZRTableResult(query.sortOrder(), query.sortColumns());
  const ZRQueryTerm* term = query.mainTerm();
  if (term == nullptr) return result;
  int32_t column = term->column();
  if (column < 0 || static_cast<size_t>(column) >= indexes_.size() || indexes_[column] == nullptr)
    return result;
  ZRNativeIndex* index = indexes_[column];
  if (term->kind() == ZRQueryTerm::kValue) {
    const ZRQueryValueTerm* vt = static_cast<const ZRQueryValueTerm*>(term);
    if (vt->mode() == ZRQueryValueTerm::kEqual && vt->value() != nullptr) {
      ZRIDCursorPtr ids = index->find(*vt->value());
      for (int32_t i = 0; i < ids->count(); ++i) {
        ZRTablePtr record = readRecord(ids->id(i));
        if (andTermsMatch_(query, *record)) result->add(record.ptr());
      }
    } else if (vt->mode() == ZRQueryValueTerm::kGreatest) {
      const ZRType* key = nullptr;
      uint32_t id = 0;
      if (index->last(key, id)) result->add(readRecord(id).ptr());
    }
  } else if (term->kind() == ZRQueryTerm::kIn) {
    const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(term);
    for (int32_t v = 0; v < in->count(); ++v) {
      ZRIDCursorPtr ids = index->find(*in->value(v));
      for (int32_t i = 0; i < ids->count(); ++i) result->add(readRecord(ids->id(i)).ptr());
    }
  }
  return result;
}

// ---------------------------------------------------------------------------

ZRNativeTableInterface::ZRNativeTableInterface(const ZRNativeTablePtr& table)
    : ZRTableInterface(table->name(), table->definition()), table_(table) {}

bool ZRNativeTableInterface::createTable(int32_t) { return table_->create(); }

bool ZRNativeTableInterface::reorganizeTable(int32_t) { return table_->reorganize(); }
