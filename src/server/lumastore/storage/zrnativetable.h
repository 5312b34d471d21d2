// Tables of the database server: ZRNativeTable keeps one relation table in a
// page file with one B-tree index file per indexed column; ZRTableInterface
// is the abstract table that the engine's managers work through (the native
// tables through ZRNativeTableInterface, or an SQL backend).
//
// Page file, tableDir + name + ".tbl" (integers 4 bytes big-endian, texts
// NUL-terminated):
//   0   header length (this field included; written last, so a header torn
//       by a crash reads as length 0 and is refused)
//   4   format, 1 (not checked)
//   8   record counter: the highest record id handed out, as of the last
//       flush or close; the file holds the whole slot of every id up to it
//   12  table name, column count n, then n column entries: name, type id
//       (1..6), indexed (0/1), unique (0/1), index name (may be empty). The
//       table name is the one the file is named after; index names are file
//       names (no "/", neither "." nor ".."), one per indexed column.
//   header length + id * record size: the slot of record id (ids from 1;
//       the slot of id 0 is never written). A slot is the state byte,
//       'N' live or 'D' deleted, then each column's raw value. The record
//       size follows from the column types (text columns hold only the
//       empty text).
// Index files: indexDir + index name + ".idx" (zrnativeindex.h), key = the
// column's raw value, data = the record id.
//
// Changes are two-phase. insert writes the slot ('N') and the index entries
// at once; deleteRecords removes the index entries only. commit logs one
// table-level record per change into the process-wide log (dblog.h; only the
// six relation tables log, and only while a DBLogHolder exists) in the order
// the changes were made, then writes 'D' into the deleted slots. abort puts
// the index entries back, marks the uncommitted inserts 'D' and hands back
// their ids. Crash safety rests on three things: the counter on disk is the
// one of the last flush (a sync point), recovery undoes logged changes with
// markDeleted/markValid (indexes untouched), and reorganize then copies only
// the live slots up to the stored counter into fresh files with fresh
// indexes -- so an insert whose slot was written but never committed is
// dropped.
//
// Failures: a slot or state byte that cannot be written completely stops the
// process: "DISK I/O ERROR : Probably out of disk space, stopping database"
// on standard error, exit code -41. Everything else is reported by result
// (an empty select result when no index can answer), with a line on standard
// error for refused files. open refuses a page file whose header does not
// add up; reorganize never replaces a page file it cannot read.
//
// Ownership and lifetime: tables, interfaces, definitions, records and
// results are reference-counted (the Ptr types); an interface keeps its table
// alive. A table owns its indexes, read buffer and change lists. Close
// before the last reference goes: destroying an open table neither commits
// nor undoes its pending changes and does not write the counter, exactly as
// a crash would leave it. One thread; operations must not interleave.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRNATIVETABLE_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRNATIVETABLE_H

#include <cstdint>
#include <vector>

#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/zridcursor.h"
#include "server/lumastore/storage/zrnativeindex.h"
#include "server/lumastore/storage/zrtable.h"

// The operations every stored table offers the engine.
class ZRTableBase : public virtual RefCounted {
 public:
  ZRTableBase(const RString& name, const ZRTableDefinitionPtr& definition)
      : definition_(definition), name_(name) {}
  ~ZRTableBase() override {}
  ZRTableBase(const ZRTableBase&) = delete;
  ZRTableBase& operator=(const ZRTableBase&) = delete;

  virtual bool create() = 0;
  virtual bool drop() = 0;
  virtual bool reorganizeWith(const ZRTableDefinitionPtr& definition) = 0;
  virtual bool open(bool withoutIndexes) = 0;
  virtual bool close(bool keepIndexes) = 0;
  virtual bool reorganize() = 0;
  virtual bool isOpen() const = 0;
  virtual bool flush() = 0;
  virtual bool insert(const ZRTablePtr& record) = 0;
  virtual bool update(const ZRQuery& query, const ZRTablePtr& record) = 0;
  virtual bool remove(const ZRQuery& query) = 0;
  virtual bool deleteRecords(const ZRQuery& query) = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;
  virtual bool markDeleted(uint32_t id) = 0;
  virtual bool markValid(uint32_t id) = 0;
  virtual ZRTableResultPtr select(const ZRQuery& query) = 0;

  const RString& name() const { return name_; }
  const ZRTableDefinitionPtr& definition() const { return definition_; }

 protected:
  ZRTableDefinitionPtr definition_;
  RString name_;
};

class ZRNativeTable : public ZRTableBase, public ZRRecordSource {
 public:
  static const uint32_t kFormat = 1;

  // path := tableDir + name + ".tbl"; both directories end with "/" (or are
  // empty). Nothing is opened.
  ZRNativeTable(const RString& name, const ZRTableDefinitionPtr& definition,
                const RString& tableDir, const RString& indexDir);
  ~ZRNativeTable() override;

  // A new page file holding only the header (counter 0) and new, empty index
  // files; the table is left closed. No definition: exit code 1.
  bool create() override;
  // Deletes nothing; true.
  bool drop() override;
  // As reorganize, into definition: old columns are copied by position,
  // new ones keep their defaults.
  bool reorganizeWith(const ZRTableDefinitionPtr& definition) override;
  // Opens the page file read-write and takes the definition and counter
  // from its header; opens the indexes unless withoutIndexes. True at once
  // when already open (with or without indexes). False, with the table
  // closed, when the file or an index cannot be opened or the header is
  // damaged: it does not add up, names another table, an index in another
  // directory or one index twice, or its counter goes beyond the slots in
  // the file.
  bool open(bool withoutIndexes) override;
  // Writes the counter (only when it differs from the one in the file, so
  // a table only read keeps its bytes and modification time), commits
  // pending changes, syncs and closes the page file; closes the indexes
  // unless keepIndexes (a later open reuses kept ones). True unless the
  // counter cannot be written or the file synced.
  bool close(bool keepIndexes) override;
  // Copies the live records, up to the stored counter, into a fresh page
  // file ("-new.tbl", then renamed over the old one) with fresh indexes,
  // numbered from 1. Leaves the table closed. False, with the old file left
  // as it was, when the old file exists but cannot be read.
  bool reorganize() override;
  bool isOpen() const override { return isOpen_; }
  // Writes the counter into the header and syncs the page file (index files
  // reach the disk when closed). The counter written leaves out uncommitted
  // inserts (they hold the highest ids). False when either step fails.
  bool flush() override;

  // REQUIRE the table opened with its indexes:
  // insertRecordId(record) != 0.
  bool insert(const ZRTablePtr& record) override;
  // deleteRecords(query), then insert(record) (a new id).
  bool update(const ZRQuery& query, const ZRTablePtr& record) override;
  bool remove(const ZRQuery& query) override { return deleteRecords(query); }
  // Queues every live record that the main term selects (through the index
  // of its column, or for a value term on a column without index a scan of
  // the live slots) and whose mode-0 AND terms match: its index entries go
  // now, its slot is marked at commit. A query without a usable main term
  // deletes nothing. True.
  bool deleteRecords(const ZRQuery& query) override;
  bool commit() override;
  bool abort() override;
  // The records that the main term's index yields (mode 0: equal value, with
  // the mode-0 AND terms checked; mode 1: the greatest value; IN: each value
  // in turn), sorted as the query asks. Never scans: a column without index
  // yields an empty result. The state byte is not looked at.
  ZRTableResultPtr select(const ZRQuery& query) override;

  // Also on a table opened without indexes (recovery, the table tool):
  // Rewrite the state byte of id's slot ('D' / 'N'); false when not open.
  bool markDeleted(uint32_t id) override;
  bool markValid(uint32_t id) override;
  // The work of insert: the new id, or 0 when the table is not open, the
  // record does not fit the table's columns or every id up to 0xFFFFFFFF
  // is taken (then nothing is written).
  uint32_t insertRecordId(const ZRTablePtr& record);
  // The slot of id as a new record of the table's definition (state byte
  // included); a slot beyond the end of the file reads as zero bytes, and
  // a closed table yields a record with state 0.
  ZRTablePtr readRecord(uint32_t id) override;
  uint32_t recordCount() const override { return recordCount_; }
  // 1 .. recordCount(), deleted slots included, with this table attached.
  ZRIDCursorPtr allIds();
  // The raw slots of ids first .. first + count - 1 in one read, into bytes
  // (count * recordSize(); what lies past the end of the file reads as zero
  // bytes, as in readRecord). False, bytes empty, when the table is not
  // open, has no record size or the read fails.
  bool readSlots(uint32_t first, uint32_t count, std::vector<unsigned char>& bytes);

  const RString& path() const { return path_; }
  uint32_t headerLength() const { return headerLength_; }
  uint32_t recordSize() const { return recordSize_; }
  // A file moved aside under another name keeps its header's table name:
  // open then also takes a header that names this one (read only, never
  // reorganised).
  void acceptHeaderName(const RString& name) { headerName_ = name; }
  // Pending changes since the last commit or abort.
  int32_t insertedCount() const { return inserted_.count(); }
  int32_t deletedCount() const { return deleted_.count(); }

 private:
  // readRecord, also telling whether the slot was read whole and decoded.
  bool readSlot_(uint32_t id, ZRTablePtr& record);

  bool writeHeader_();
  bool readHeader_();
  bool openIndexes_();
  void closeIndexes_();
  ZRNativeIndex* newIndex_(int32_t column) const;
  int64_t slot_(uint32_t id) const {
    return static_cast<int64_t>(headerLength_) + static_cast<int64_t>(id) * recordSize_;
  }
  bool fits_(ZRTable& record) const;
  bool andTermsMatch_(const ZRQuery& query, const ZRTable& record) const;
  ZRIDCursorPtr candidates_(const ZRQuery& query);
  void indexInsert_(const ZRTable& record, uint32_t id);
  void indexRemove_(const ZRTable& record, uint32_t id);
  bool markState_(uint32_t id, char state);
  void setPath_(const RString& path);
  bool reorganize_(const ZRTableDefinitionPtr& target);

  ZRRandomAccessFilePtr file_;
  bool isOpen_;
  RString path_;
  uint32_t recordCount_;
  uint32_t headerLength_;
  uint32_t recordSize_;
  std::vector<unsigned char> readBuffer_;
  // One entry per column (null: no index) while the indexes are open.
  std::vector<ZRNativeIndex*> indexes_;
  bool indexesOpen_;
  IntrusiveList inserted_;
  IntrusiveList deleted_;
  uint32_t changeSeq_;  // orders the entries of both lists for the log
  RString tableDir_;
  RString indexDir_;
  RString headerName_;
};

typedef SmartPtr<ZRNativeTable> ZRNativeTablePtr;

// The abstract table of the engine's managers. The argument of createTable
// and reorganizeTable is handed on by an SQL backend; native tables ignore
// it.
class ZRTableInterface : public virtual RefCounted {
 public:
  ZRTableInterface(const RString& name, const ZRTableDefinitionPtr& definition)
      : name_(name), definition_(definition) {}
  ~ZRTableInterface() override {}
  ZRTableInterface(const ZRTableInterface&) = delete;
  ZRTableInterface& operator=(const ZRTableInterface&) = delete;

  virtual bool createTable(int32_t argument) = 0;
  virtual bool tableFlag() = 0;
  virtual bool dropTable() = 0;
  virtual bool tableExists() = 0;
  virtual bool openTable() = 0;
  virtual bool closeTable() = 0;
  virtual bool isOpen() = 0;
  virtual bool reorganizeTable(int32_t argument) = 0;
  virtual bool insertRecord(const ZRTablePtr& record) = 0;
  virtual bool updateRecords(const ZRQuery& query, const ZRTablePtr& record) = 0;
  virtual bool removeRecords(const ZRQuery& query) = 0;
  virtual bool deleteRecords(const ZRQuery& query) = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;
  virtual ZRTableResultPtr select(const ZRQuery& query) = 0;

  const RString& name() const { return name_; }
  const ZRTableDefinitionPtr& definition() const { return definition_; }

 protected:
  RString name_;
  ZRTableDefinitionPtr definition_;
};

typedef SmartPtr<ZRTableInterface> ZRTableInterfacePtr;

// A native table behind ZRTableInterface. tableFlag answers false,
// tableExists true (whether or not the file exists), dropTable deletes
// nothing; openTable opens with indexes, closeTable closes them; the rest
// forward to the table of the same name.
class ZRNativeTableInterface : public ZRTableInterface {
 public:
  explicit ZRNativeTableInterface(const ZRNativeTablePtr& table);

  bool createTable(int32_t argument) override;
  bool tableFlag() override { return false; }
  bool dropTable() override { return table_->drop(); }
  bool tableExists() override { return true; }
  bool openTable() override { return table_->open(false); }
  bool closeTable() override { return table_->close(false); }
  bool isOpen() override { return table_->isOpen(); }
  bool reorganizeTable(int32_t argument) override;
  bool insertRecord(const ZRTablePtr& record) override { return table_->insert(record); }
  bool updateRecords(const ZRQuery& query, const ZRTablePtr& record) override {
    return table_->update(query, record);
  }
  bool removeRecords(const ZRQuery& query) override { return table_->remove(query); }
  bool deleteRecords(const ZRQuery& query) override { return table_->deleteRecords(query); }
  bool commit() override { return table_->commit(); }
  bool abort() override { return table_->abort(); }
  ZRTableResultPtr select(const ZRQuery& query) override { return table_->select(query); }

  const ZRNativeTablePtr& table() const { return table_; }

 private:
  ZRNativeTablePtr table_;
};

#endif
