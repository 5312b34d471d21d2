/*
 * Implements the table layer's value classes: column definitions, records with their binary form,
 * results walked in sorted order, and query terms. A record is built from a definition, which
 * gives it one ZRType per column. It is filled through setValue or decode and written out with
 * encode into a buffer it reuses. A result takes a reference on every record added and sorts
 * lazily on first(). A query owns copies made by copyOf, which whereClause and keyTerm read back.
 */
#include "server/lumastore/storage/zrtable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/server/lumastore/storage/zrtable";

// A new value of v's type holding v's contents; null for null (or a type
// the factory does not know).
ZRType* copyOf(const ZRType* v) {
  if (v == nullptr) return nullptr;
  // The copy is made through the factory by type id and then assigned, so it has v's own type; a
  // type id the factory rejects gives null, which callers such as ZRQueryInTerm drop.
  ZRType* c = ZRType::create(v->typeId());
  if (c != nullptr) c->assign(*v);
  return c;
}

}  // namespace

int32_t zrRawLength(const ZRType& v, const void* bytes, int32_t avail) {
  // A negative avail answers -1 before any byte is read.
  if (avail < 0) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  int32_t tail;  // bytes after the text's NUL
  // Only type ids 2 and 6 vary in length: the text up to and including its NUL, plus 4 more bytes
  // for type 6. For type 6 with avail 10 and the NUL at offset 2, n = 2 + 1 + 4 = 7, which fits;
  // with avail 6 the same bytes give -1.
  switch (v.typeId()) {
    case 2:
      tail = 0;
      break;
    case 6:
      tail = 4;
      break;
    default:  // fixed-size types: the size never changes
      return v.size() <= avail ? v.size() : -1;
  }
  // memchr looks at no more than avail bytes, so a text with no NUL inside them gives -1.
  const void* nul = std::memchr(p, 0, static_cast<size_t>(avail));
  if (nul == nullptr) return -1;
  int32_t n = static_cast<int32_t>(static_cast<const unsigned char*>(nul) - p) + 1 + tail;
  return n <= avail ? n : -1;
}

// ---------------------------------------------------------------------------
// ZRTableDefinition

ZRTableDefinition::ZRTableDefinition(int32_t n) : columns_(nullptr), count_(n > 0 ? n : 0) {
  // A zero or negative n leaves columns_ null and count_ 0, so every index is out of range and
  // every setter does nothing.
  if (count_ > 0) columns_ = new ZRColumnDefinition[count_];
}

ZRTableDefinition::~ZRTableDefinition() { delete[] columns_; }

const ZRColumnDefinition& ZRTableDefinition::column(int32_t i) const {
  ZR_ASSERT(inRange_(i), "ZRTableDefinition::column(): index out of range", kPath);
  return columns_[i];
}

ZRColumnDefinition& ZRTableDefinition::column_(int32_t i) {
  ZR_ASSERT(inRange_(i), "ZRTableDefinition::column(): index out of range", kPath);
  return columns_[i];
}

void ZRTableDefinition::setColumn(int32_t i, const RString& name, int32_t typeId, int32_t width) {
  if (!inRange_(i)) return;
  columns_[i].name = name;
  columns_[i].typeId = typeId;
  columns_[i].width = width;
}

void ZRTableDefinition::setPrimaryKey(int32_t i) {
  if (inRange_(i)) columns_[i].key = true;
}

void ZRTableDefinition::setIndex(int32_t i, const RString& indexName, bool unique) {
  if (!inRange_(i)) return;
  columns_[i].indexed = true;
  if (indexName.length() > 0) columns_[i].indexName = indexName;
  columns_[i].unique = unique;
}

void ZRTableDefinition::setColumnReference(int32_t i, const RString& tableName,
                                           const ZRTableDefinition& other, int32_t otherColumn) {
  if (!inRange_(i) || !other.inRange_(otherColumn)) return;
  // The column owns its reference, so a replacement deletes the old one first; the other column's
  // name is copied now, and renaming it later is not seen here.
  delete columns_[i].reference;
  columns_[i].reference = new ZRColumnReference(tableName, other.columns_[otherColumn].name);
}

// ---------------------------------------------------------------------------
// ZRTable

ZRTable::ZRTable(const ZRTableDefinition& definition)
    : values_(static_cast<size_t>(definition.columnCount()), nullptr),
      encodedSize_(0),
      encodeBuffer_(nullptr),
      state_(kValid) {
  // reported limits the message to one line per record, however many columns have unknown types.
  bool reported = false;
  for (int32_t i = 0; i < definition.columnCount(); ++i) {
    values_[i] = ZRType::create(definition.typeId(i));
    if (values_[i] == nullptr && !reported) {
      std::fputs("ZRTypeFactory::newObject == NULL\n", stderr);
      reported = true;
    }
  }
}

ZRTable::ZRTable(const ZRTable& record)
    : RefCounted(),
      values_(record.values_.size(), nullptr),
      encodedSize_(0),
      encodeBuffer_(nullptr),
      state_(kValid) {
  // copyOf keeps each value's type and leaves a null slot null; the state is reset rather than
  // copied, and the new record starts with no encode buffer of its own.
  for (size_t i = 0; i < values_.size(); ++i) values_[i] = copyOf(record.values_[i]);
}

ZRTable::ZRTable() : encodedSize_(0), encodeBuffer_(nullptr), state_(kValid) {}

ZRTable::~ZRTable() {
  for (ZRType* v : values_) delete v;
  delete[] encodeBuffer_;
}

ZRType* ZRTable::value(int32_t i) const {
  ZR_ASSERT(i >= 0 && i < columnCount(), "ZRTable::value(): index out of range", kPath);
  return values_[i];
}

void ZRTable::setValue(int32_t i, const ZRType& v) {
  if (i < 0 || i >= columnCount()) {
    std::fputs("ASSERTION: index >= size_\n", stderr);
    return;
  }
  // A null slot, from an unknown type, ignores the value without any message.
  if (values_[i] != nullptr) values_[i]->assign(v);
}

const unsigned char* ZRTable::encode() {
  // The 1 is the state byte; values of sizes 4 and 6 give 11.
  int32_t size = 1;
  for (const ZRType* v : values_)
    if (v != nullptr) size += v->size();
  // The buffer is made once; it is only made again when a text value has
  // changed its length since, so the form never overruns it.
  if (encodeBuffer_ == nullptr || size != encodedSize_) {
    delete[] encodeBuffer_;
    encodeBuffer_ = new unsigned char[size];
    encodedSize_ = size;
  }
  unsigned char* p = encodeBuffer_;
  *p++ = static_cast<unsigned char>(state_);
  // Null slots add no bytes, as decode also skips them, so both sides agree on where each column
  // starts.
  for (const ZRType* v : values_) {
    if (v == nullptr) continue;
    std::memcpy(p, v->raw(), static_cast<size_t>(v->size()));
    p += v->size();
  }
  return encodeBuffer_;
}

bool ZRTable::decode(const void* bytes) {
  if (bytes == nullptr) return false;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  state_ = static_cast<char>(*p++);
  for (ZRType* v : values_) {
    if (v == nullptr) continue;
    // The value's size after setRaw decides where the next column begins, so a text's length
    // shifts every later column.
    v->setRaw(p);
    p += v->size();
  }
  return true;
}

bool ZRTable::decode(const void* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) return false;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  // at starts past the state byte; each value is measured against the bytes left before setRaw
  // reads it.
  int32_t at = 1;
  for (ZRType* v : values_) {
    if (v == nullptr) continue;
    int32_t n = zrRawLength(*v, p + at, length - at);
    if (n < 0) return false;
    v->setRaw(p + at);
    at += n;
  }
  // The state is taken only after every value fit, so a false return leaves the state unchanged
  // even though earlier values may already be replaced.
  state_ = static_cast<char>(p[0]);
  return true;
}

// ---------------------------------------------------------------------------
// ZRTableResult

ZRTableResult::ZRTableResult() : currentIndex_(-1), sortedCount_(0), order_(kInsertion) {}

ZRTableResult::ZRTableResult(int32_t sortOrder, const std::vector<int32_t>& sortColumns)
    : currentIndex_(-1), sortedCount_(0), order_(sortOrder), columns_(sortColumns) {}

ZRTableResult::~ZRTableResult() {
  // Releases the one reference add() took on each record.
  for (ZRTable* r : records_) r->unref();
}

void ZRTableResult::add(ZRTable* record) {
  if (record == nullptr) return;
  record->ref();
  records_.push_back(record);
}

void ZRTableResult::sort_() {
  // No records added since the last first() means no new sort; any later add makes the next
  // first() stably re-sort all records.
  if (sortedCount_ == count()) return;
  sortedCount_ = count();
  // Insertion order, an unknown order or an empty column list leave records as added, yet still
  // mark them as in order.
  if ((order_ != kAscending && order_ != kDescending) || columns_.empty()) return;
  // compare() answers -1 when a's value is smaller; ascending with a = 3 and b = 5 gives -1 ==
  // before, so a goes first.
  const int32_t before = order_ == kAscending ? -1 : 1;  // compare() result that puts a first
  const std::vector<int32_t>& cols = columns_;
  // Stable: equal records keep the order in which they were added.
  std::stable_sort(records_.begin(), records_.end(),
                   [before, &cols](const ZRTable* a, const ZRTable* b) {
                     for (int32_t c : cols) {
                       // Columns out of range and null values are skipped, so records that differ
                       // only there compare equal and keep their added order.
                       if (c < 0 || c >= a->columnCount() || c >= b->columnCount()) continue;
                       const ZRType* x = a->value(c);
                       const ZRType* y = b->value(c);
                       if (x == nullptr || y == nullptr) continue;
                       int r = x->compare(*y);
                       if (r != 0) return r == before;
                     }
                     return false;
                   });
}

ZRTablePtr ZRTableResult::first() {
  sort_();
  currentIndex_ = 0;
  return current();
}

ZRTablePtr ZRTableResult::next() {
  // Without a prior first() there is no position to advance from, so next() answers null.
  if (currentIndex_ < 0) return ZRTablePtr();
  // The index stops at count(), so every call after the last record keeps answering null.
  if (currentIndex_ < count()) ++currentIndex_;
  return current();
}

ZRTablePtr ZRTableResult::current() const {
  if (currentIndex_ < 0 || currentIndex_ >= count()) return ZRTablePtr();
  return ZRTablePtr(records_[currentIndex_]);
}

// ---------------------------------------------------------------------------
// Query terms

ZRQueryValueTerm::ZRQueryValueTerm(int32_t column, int32_t mode, const ZRType* value)
    : ZRQueryTerm(kValue, column), mode_(mode), value_(copyOf(value)) {}

ZRQueryValueTerm::~ZRQueryValueTerm() { delete value_; }

ZRQueryInTerm::ZRQueryInTerm(int32_t column, const std::vector<const ZRType*>& values)
    : ZRQueryTerm(kIn, column) {
  values_.reserve(values.size());
  for (const ZRType* v : values) {
    ZRType* c = copyOf(v);
    if (c != nullptr) values_.push_back(c);
  }
}

ZRQueryInTerm::~ZRQueryInTerm() {
  for (ZRType* v : values_) delete v;
}

ZRQueryAndTerm::ZRQueryAndTerm(int32_t column, int32_t mode, const ZRType& value)
    : column_(column), mode_(mode), value_(copyOf(&value)) {}

ZRQueryAndTerm::~ZRQueryAndTerm() { delete value_; }

// ---------------------------------------------------------------------------
// ZRQuery

ZRQuery::ZRQuery() : main_(nullptr), sortOrder_(0) {}

ZRQuery::~ZRQuery() {
  delete main_;
  for (ZRQueryAndTerm* t : andTerms_) delete t;
}

void ZRQuery::setTerm(int32_t column, int32_t mode, const ZRType* value) {
  // An equality term with no value is refused and the current main term kept; any other mode
  // replaces the main term even without a value.
  if (mode == ZRQueryValueTerm::kEqual && value == nullptr) return;
  delete main_;
  main_ = new ZRQueryValueTerm(column, mode, value);
}

int32_t ZRQuery::setInTerm(int32_t column, const std::vector<const ZRType*>& values) {
  // The previous main term of either kind is deleted; the count leaves out values copyOf could not
  // copy, so it may be less than values.size().
  delete main_;
  ZRQueryInTerm* t = new ZRQueryInTerm(column, values);
  main_ = t;
  return t->count();
}

void ZRQuery::addTerm(int32_t column, int32_t mode, const ZRType* value) {
  if (value == nullptr) return;
  andTerms_.push_back(new ZRQueryAndTerm(column, mode, *value));
}

RString ZRQuery::whereClause(const ZRTableDefinition& definition) const {
  auto valid = [&definition](int32_t c) { return c >= 0 && c < definition.columnCount(); };
  if (main_ == nullptr || !valid(main_->column())) return RString();
  const RString& name = definition.name(main_->column());
  RString out(" WHERE ");
  out += name;
  // An IN term writes its values joined by commas with no blanks and ignores every AND term.
  if (main_->kind() == ZRQueryTerm::kIn) {
    const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(main_);
    out += " IN (";
    for (int32_t i = 0; i < in->count(); ++i) {
      if (i > 0) out += ",";
      out += in->value(i)->stored();
    }
    out += ")";
    return out;
  }
  const ZRQueryValueTerm* term = static_cast<const ZRQueryValueTerm*>(main_);
  // A value term without a value gives no clause, and one bad AND term discards the whole clause
  // rather than writing part of it.
  if (term->value() == nullptr) return RString();
  out += "=";
  out += term->value()->stored();
  for (const ZRQueryAndTerm* t : andTerms_) {
    if (!valid(t->column()) || t->value() == nullptr) return RString();
    out += " AND ";
    out += definition.name(t->column());
    out += "=";
    out += t->value()->stored();
  }
  return out;
}

bool ZRQuery::keyTerm(uint32_t& value, int32_t& column) const {
  // Only a lone value term qualifies: an IN term or any AND term rules out this answer.
  if (main_ == nullptr || main_->kind() != ZRQueryTerm::kValue || !andTerms_.empty()) return false;
  const ZRQueryValueTerm* term = static_cast<const ZRQueryValueTerm*>(main_);
  if (term->mode() != ZRQueryValueTerm::kEqual || term->value() == nullptr ||
      term->value()->typeId() != 1)
    return false;
  // The cast rests on the type id 1 check just above.
  value = static_cast<const ZRUnsigned32*>(term->value())->value();
  column = term->column();
  return true;
}
