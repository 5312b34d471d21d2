// The value classes of the table layer: what a table looks like
// (ZRTableDefinition), one row of it (ZRTable), the rows a select returns
// (ZRTableResult) and what a select, delete or update works on (ZRQuery).
//
// Ownership: definitions, records and results are reference-counted and held
// through ZRTableDefinitionPtr, ZRTablePtr and ZRTableResultPtr. A query is a
// plain object owned by its creator (usually a local); it owns copies of
// every value put into it. A record owns its values and its binary form.
//
// Binary form of a record (one page-file slot): the state byte ('N' valid,
// 'D' deleted), then the raw form of each value in column order (zrtype.h:
// big-endian integers, NUL-terminated texts). Its size is 1 + the sum of the
// values' sizes. A column whose type id is unknown holds no value (null) and
// takes no bytes in the binary form.
//
// Results: records are kept in insertion order (order 0) or stably sorted by
// the sort columns, compared in turn with ZRType::compare, ascending (1) or
// descending (2); equal records keep the order in which they were added. The
// order is established lazily: add all records, then walk with first/next
// (first() after further adds takes them into the order).
//
// Errors are reported as the table layer always has: out-of-range setters of
// a definition are ignored, ZRTable::setValue out of range writes
// "ASSERTION: index >= size_" on standard error; accessors by column index
// REQUIRE a valid index. No locking: the server's one thread uses these.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRTABLE_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRTABLE_H

#include <cstdint>
#include <vector>

#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/zrtype.h"

// The length of the raw form of a value of v's type stored at bytes, when
// it fits in avail bytes (a text needs its NUL there); -1 when it does not.
int32_t zrRawLength(const ZRType& v, const void* bytes, int32_t avail);

struct ZRColumnReference {
  ZRColumnReference(const RString& table, const RString& column)
      : tableName(table), columnName(column) {}
  RString tableName;
  RString columnName;
};

class ZRColumnDefinition {
 public:
  ZRColumnDefinition()
      : width(0), indexed(false), unique(false), key(false), typeId(0), reference(nullptr) {}
  virtual ~ZRColumnDefinition() { delete reference; }
  ZRColumnDefinition(const ZRColumnDefinition&) = delete;
  ZRColumnDefinition& operator=(const ZRColumnDefinition&) = delete;

  RString name;       // e.g. "ZR_LINK"
  RString indexName;  // file name of the column's index, without ".idx"
  int32_t width;      // declared width; kept in memory only
  bool indexed;
  bool unique;                   // the index holds one record per value
  bool key;                      // part of the table's key
  int32_t typeId;                // ZRType id 1..6
  ZRColumnReference* reference;  // owned; null when the column refers nowhere
};

class ZRTableDefinition : public virtual RefCounted {
 public:
  // n columns with empty names, type id 0, no index.
  explicit ZRTableDefinition(int32_t n);
  ~ZRTableDefinition() override;
  ZRTableDefinition(const ZRTableDefinition&) = delete;
  ZRTableDefinition& operator=(const ZRTableDefinition&) = delete;

  // The setters ignore a column index outside 0..count-1.
  void setColumn(int32_t i, const RString& name, int32_t typeId, int32_t width);
  void setPrimaryKey(int32_t i);
  // indexed := true, unique := unique; indexName only when not empty.
  void setIndex(int32_t i, const RString& indexName, bool unique);
  // Column i refers to column otherColumn of other (called tableName);
  // ignored when either index is out of range.
  void setColumnReference(int32_t i, const RString& tableName, const ZRTableDefinition& other,
                          int32_t otherColumn);

  int32_t columnCount() const { return count_; }
  // REQUIRES: 0 <= i < columnCount() (fatal assertion otherwise).
  const ZRColumnDefinition& column(int32_t i) const;
  const RString& name(int32_t i) const { return column(i).name; }
  const RString& indexName(int32_t i) const { return column(i).indexName; }
  int32_t typeId(int32_t i) const { return column(i).typeId; }
  int32_t width(int32_t i) const { return column(i).width; }
  bool indexed(int32_t i) const { return column(i).indexed; }
  bool unique(int32_t i) const { return column(i).unique; }
  bool key(int32_t i) const { return column(i).key; }
  const ZRColumnReference* reference(int32_t i) const { return column(i).reference; }
  // REQUIRES: 0 <= i < columnCount().
  void setIndexed(int32_t i, bool b) { column_(i).indexed = b; }
  void setUnique(int32_t i, bool b) { column_(i).unique = b; }
  void setKey(int32_t i, bool b) { column_(i).key = b; }

 private:
  ZRColumnDefinition& column_(int32_t i);
  bool inRange_(int32_t i) const { return i >= 0 && i < count_; }

  ZRColumnDefinition* columns_;
  int32_t count_;
};

typedef SmartPtr<ZRTableDefinition> ZRTableDefinitionPtr;

class ZRTable : public virtual RefCounted {
 public:
  static const char kValid = 'N';
  static const char kDeleted = 'D';

  // One default value per column (ZRType::create of the column's type); an
  // unknown type id leaves a null slot and writes
  // "ZRTypeFactory::newObject == NULL\n" on standard error (once per record).
  explicit ZRTable(const ZRTableDefinition& definition);
  // Values of the same types assigned from record's; the state is 'N'
  // whatever record's is.
  ZRTable(const ZRTable& record);
  // A record with no columns at all.
  ZRTable();
  ~ZRTable() override;
  ZRTable& operator=(const ZRTable&) = delete;

  int32_t columnCount() const { return static_cast<int32_t>(values_.size()); }
  // The value object of column i; null for a column of unknown type.
  // REQUIRES: 0 <= i < columnCount() (fatal assertion otherwise).
  ZRType* value(int32_t i) const;
  // Assigns v to column i (ZRType::assign: only from the same type). Out of
  // range: "ASSERTION: index >= size_\n" on standard error, nothing changes.
  void setValue(int32_t i, const ZRType& v);

  char state() const { return state_; }
  void setState(char s) { state_ = s; }

  // The binary form, in a buffer the record owns and reuses; valid until
  // the next encode or the record's end. encodedSize() is its size (0 before
  // the first encode).
  const unsigned char* encode();
  int32_t encodedSize() const { return encodedSize_; }
  // Reads a binary form (state byte included); false for a null pointer.
  // REQUIRES: bytes hold a whole, well-formed form.
  bool decode(const void* bytes);
  // As decode, reading no more than length bytes: false, with the record
  // possibly partly changed, when the form does not fit them.
  bool decode(const void* bytes, int32_t length);

 private:
  std::vector<ZRType*> values_;
  int32_t encodedSize_;
  unsigned char* encodeBuffer_;
  char state_;
};

typedef SmartPtr<ZRTable> ZRTablePtr;

class ZRTableResult : public virtual RefCounted {
 public:
  enum Order : int32_t { kInsertion = 0, kAscending = 1, kDescending = 2 };

  ZRTableResult();
  ZRTableResult(int32_t sortOrder, const std::vector<int32_t>& sortColumns);
  ~ZRTableResult() override;
  ZRTableResult(const ZRTableResult&) = delete;
  ZRTableResult& operator=(const ZRTableResult&) = delete;

  // Takes one reference on record; a null record is ignored.
  void add(ZRTable* record);
  // current := the first record in order (null when empty); returns it.
  ZRTablePtr first();
  // current := the record after current (null after the last, and stays
  // null); returns it. REQUIRES: first() was called.
  ZRTablePtr next();
  ZRTablePtr current() const;
  // The number of records added.
  int32_t count() const { return static_cast<int32_t>(records_.size()); }
  int32_t sortOrder() const { return order_; }
  const std::vector<int32_t>& sortColumns() const { return columns_; }

 private:
  void sort_();

  std::vector<ZRTable*> records_;  // one reference each
  int32_t currentIndex_;           // -1 before first(), count() past the end
  int32_t sortedCount_;            // records_[0..sortedCount_) are in order
  int32_t order_;
  std::vector<int32_t> columns_;
};

typedef SmartPtr<ZRTableResult> ZRTableResultPtr;

// What selects candidate records: a value term (kind 1) or an IN term (2).
class ZRQueryTerm {
 public:
  enum Kind : int32_t { kValue = 1, kIn = 2 };
  virtual ~ZRQueryTerm() {}
  ZRQueryTerm(const ZRQueryTerm&) = delete;
  ZRQueryTerm& operator=(const ZRQueryTerm&) = delete;

  int32_t kind() const { return kind_; }
  int32_t column() const { return column_; }

 protected:
  ZRQueryTerm(int32_t kind, int32_t column) : kind_(kind), column_(column) {}

 private:
  int32_t kind_;
  int32_t column_;
};

class ZRQueryValueTerm : public ZRQueryTerm {
 public:
  // kEqual: the column equals value; kGreatest: the record with the greatest
  // value in the column (no value needed).
  enum Mode : int32_t { kEqual = 0, kGreatest = 1 };
  // Keeps a copy of value (none when null).
  ZRQueryValueTerm(int32_t column, int32_t mode, const ZRType* value);
  ~ZRQueryValueTerm() override;

  int32_t mode() const { return mode_; }
  const ZRType* value() const { return value_; }

 private:
  int32_t mode_;
  ZRType* value_;
};

class ZRQueryInTerm : public ZRQueryTerm {
 public:
  // Keeps copies of the non-null values, in their order.
  ZRQueryInTerm(int32_t column, const std::vector<const ZRType*>& values);
  ~ZRQueryInTerm() override;

  int32_t count() const { return static_cast<int32_t>(values_.size()); }
  // REQUIRES: 0 <= i < count().
  const ZRType* value(int32_t i) const { return values_[i]; }

 private:
  std::vector<ZRType*> values_;
};

// A further condition: mode 0 means the column must equal value; tables
// ignore other modes.
class ZRQueryAndTerm {
 public:
  ZRQueryAndTerm(int32_t column, int32_t mode, const ZRType& value);
  ~ZRQueryAndTerm();
  ZRQueryAndTerm(const ZRQueryAndTerm&) = delete;
  ZRQueryAndTerm& operator=(const ZRQueryAndTerm&) = delete;

  int32_t column() const { return column_; }
  int32_t mode() const { return mode_; }
  const ZRType* value() const { return value_; }

 private:
  int32_t column_;
  int32_t mode_;
  ZRType* value_;
};

class ZRQuery {
 public:
  ZRQuery();
  virtual ~ZRQuery();
  ZRQuery(const ZRQuery&) = delete;
  ZRQuery& operator=(const ZRQuery&) = delete;

  // Mode 0 with a null value does nothing; otherwise the main term becomes
  // a value term on column with a copy of value (none when null).
  void setTerm(int32_t column, int32_t mode, const ZRType* value);
  // The main term becomes an IN term over copies of the values; returns
  // their number (null entries are skipped).
  int32_t setInTerm(int32_t column, const std::vector<const ZRType*>& values);
  // Appends an AND term with a copy of value; nothing for a null value.
  void addTerm(int32_t column, int32_t mode, const ZRType* value);

  int32_t sortOrder() const { return sortOrder_; }
  void setSortOrder(int32_t order) { sortOrder_ = order; }
  void addSortColumn(int32_t column) { sortColumns_.push_back(column); }
  const std::vector<int32_t>& sortColumns() const { return sortColumns_; }

  // Null when there is none.
  const ZRQueryTerm* mainTerm() const { return main_; }
  int32_t andTermCount() const { return static_cast<int32_t>(andTerms_.size()); }
  // REQUIRES: 0 <= i < andTermCount().
  const ZRQueryAndTerm& andTerm(int32_t i) const { return *andTerms_[i]; }

  // The query as an SQL condition, for the SQL backend:
  //   value term: " WHERE name=v" then " AND name=v" per AND term;
  //   IN term:    " WHERE name IN (v1,v2,...)" (AND terms not written);
  // names from definition, values in their stored form. Empty when there is
  // no main term, a value term has no value, or a column is out of range.
  RString whereClause(const ZRTableDefinition& definition) const;

  // True, with value and column, when the query is exactly one value term of
  // mode 0 over a ZRUnsigned32 and has no AND terms.
  bool keyTerm(uint32_t& value, int32_t& column) const;

 private:
  ZRQueryTerm* main_;
  std::vector<ZRQueryAndTerm*> andTerms_;
  int32_t sortOrder_;
  std::vector<int32_t> sortColumns_;
};

#endif
