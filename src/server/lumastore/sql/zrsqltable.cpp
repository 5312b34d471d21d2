/*
 * Turns the engine's table operations into Oracle SQL text sent through a borrowed connection. A
 * query becomes a WHERE clause built from its main term and AND terms, with values written as
 * literals. Inserts into tables of up to four or exactly six columns, and deletes by the first
 * column, wait in two caches; commit sends them as array statements, deletes first. The first
 * column serves as the record id: idRangeEnd_ finds one past its maximum, and both the
 * document-table upgrade in openTable and iterateTable32 walk the ids below that end in windows
 * with exclusive bounds.
 */
#include "server/lumastore/sql/zrsqltable.h"

#include <cinttypes>
#include <cstdio>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/server/lumastore/sql/zrsqltable";
const char kDocumentTable[] = "ZRDocumentTable";
const uint32_t kUpgradeWindow = 10000;
// One past the greatest id that a 32-bit position can reach.
const uint64_t kIdLimit = uint64_t(1) << 32;

RString decimal(uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIu64, n);
  return RString(buf);
}

// Joins the two 32-bit halves, high word first: high 1 and low 5 give 4294967301.
uint64_t fullValue(const ZRUnsigned64& v) { return (uint64_t(v.high()) << 32) | v.low(); }

// A value as it stands in SQL text: the stored form, but a 64-bit number in
// full.
RString literal(const ZRType* v) {
  if (v == nullptr) return RString("NULL");
  if (v->typeId() == 3) return decimal(fullValue(*static_cast<const ZRUnsigned64*>(v)));
  return v->stored();
}

// The query's condition as SQL text; empty when it has none that can be
// written (no main term, a value term without value, a column out of range).
RString whereClause(const ZRQuery& query, const ZRTableDefinition& definition) {
  // A column number outside the definition makes the whole clause empty rather than naming an
  // unknown column.
  auto valid = [&definition](int32_t c) { return c >= 0 && c < definition.columnCount(); };
  const ZRQueryTerm* main = query.mainTerm();
  if (main == nullptr || !valid(main->column())) return RString();
  RString out(" WHERE ");
  out += definition.name(main->column());
  // An IN term ends the clause at its value list; the query's AND terms are ignored on this path.
  if (main->kind() == ZRQueryTerm::kIn) {
    const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(main);
    out += " IN (";
    for (int32_t i = 0; i < in->count(); ++i) {
      if (i > 0) out += ",";
      out += literal(in->value(i));
    }
    out += ")";
    return out;
  }
  const ZRQueryValueTerm* term = static_cast<const ZRQueryValueTerm*>(main);
  if (term->value() == nullptr) return RString();
  out += "=";
  out += literal(term->value());
  // Each AND term adds "AND c=v"; a single unusable term discards the whole clause, so no partial
  // condition reaches a statement.
  for (int32_t i = 0; i < query.andTermCount(); ++i) {
    const ZRQueryAndTerm& t = query.andTerm(i);
    if (!valid(t.column()) || t.value() == nullptr) return RString();
    out += " AND ";
    out += definition.name(t.column());
    out += "=";
    out += literal(t.value());
  }
  return out;
}

// The column's SQL type (after its name and a blank in CREATE TABLE).
RString columnType(const ZRTableDefinition& d, int32_t i, const RString& table) {
  // The constraint name carries the column number and the table, e.g. "CONSTRAINT max0_T CHECK
  // (ID" for column 0 of table T; only the number branches below close it.
  RString check =
      RString("CONSTRAINT max") + decimal(uint64_t(i)) + "_" + table + " CHECK (" + d.name(i);
  switch (d.typeId(i)) {
    // Number columns get a check that keeps values below 2^32 (type 1) or below 2^64 (type 3).
    case 1:
      return RString("NUMBER(10) ") + check + " < (4294967296))";
    case 3:
      return RString("NUMBER(20) ") + check + " < (18446744073709551616))";
    case 2:
    case 6:  // the text part only goes to the database
      // A width of 0 gives LONG; otherwise the width, read as unsigned, becomes the VARCHAR
      // length.
      return d.width(i) != 0 ? RString("VARCHAR(") + decimal(uint64_t(uint32_t(d.width(i)))) + ")"
                             : RString("LONG");
    case 4:  // stored as its encoded 32-bit time
      return RString("NUMBER(10)");
    case 5:  // stored as 1 or 0
      return RString("NUMBER(1)");
    default:
      return RString();
  }
}

// " WHERE c>lower AND c<upper" over the first column.
RString window(const RString& column, uint64_t lower, uint64_t upper) {
  // Both bounds are exclusive: lower 0 and upper 10000 select ids 1 to 9999.
  return RString(" WHERE ") + column + ">" + decimal(lower) + " AND " + column + "<" +
         decimal(upper);
}

}  // namespace

// keyDefinition_ is a one-column copy of the first column's name and type; it is the shape of each
// queued deletion and of the array delete's binding.
ZRSQLTableInterface::ZRSQLTableInterface(ZRSQLConnection& connection, const RString& name,
                                         const ZRTableDefinitionPtr& definition)
    : ZRTableInterface(name, definition),
      connection_(connection),
      insertCache_(new ZRTableResult()),
      deleteCache_(new ZRTableResult()),
      keyDefinition_(new ZRTableDefinition(1)) {
  ZR_ASSERT(definition.ok(), "ZRSQLTableInterface: no table definition", kPath);
  zr_trace("ZRSQLTableInterface::ZRSQLTableInterface");
  if (definition->columnCount() > 0)
    keyDefinition_->setColumn(0, definition->name(0), definition->typeId(0), 0);
}

ZRSQLTableInterface::~ZRSQLTableInterface() {}

void ZRSQLTableInterface::report_(const char* prefix) {
  if (!verbose_flag) return;
  zr_trace((RString(prefix) + connection_.errorText()).chars());
}

bool ZRSQLTableInterface::createTable(int32_t argument) {
  zr_trace("ZRSQLTableInterface::createTable()");
  // An existing table is left as it is, so reorganizeTable sends nothing for a table that already
  // exists.
  if (connection_.tableExists(name_)) {
    zr_trace("ZRSQLTableInterface::createTable: table already exists");
    return true;
  }
  const char* prefix = "ZRSQLTableInterface::createTable: ";
  const ZRTableDefinition& d = *definition_;
  RString sql = RString("CREATE TABLE ") + name_ + "(";
  RString keys;
  int32_t firstKey = -1;
  for (int32_t i = 0; i < d.columnCount(); ++i) {
    sql += "\n";
    sql += d.name(i);
    sql += " ";
    sql += columnType(d, i, name_);
    if (i + 1 < d.columnCount()) sql += ",";
    // Key columns are gathered comma-separated in column order; firstKey remembers the first one,
    // which later gets no index of its own.
    if (d.key(i)) {
      if (firstKey < 0)
        firstKey = i;
      else
        keys += ", ";
      keys += d.name(i);
    }
  }
  sql += ")";
  // The table is created before any constraint or index. A failure here sends nothing further,
  // while a later failure leaves the table and whatever was already created in place.
  if (!connection_.executeCreate(sql, name_, argument)) {
    report_(prefix);
    return false;
  }
  RString pk = RString("pk_index_") + name_;
  // The primary key is added disabled, a unique index named like the constraint is built on the
  // key columns, and only then is the constraint enabled; the first of the three to fail stops the
  // rest.
  if (!connection_.executeStatement(RString("ALTER TABLE ") + name_ + " ADD ( CONSTRAINT " + pk +
                                    " PRIMARY KEY (" + keys + ") DISABLE)") ||
      !connection_.executeCreate(
          RString("CREATE UNIQUE INDEX ") + pk + " ON " + name_ + "(" + keys + ")", pk, argument) ||
      !connection_.executeStatement(RString("ALTER TABLE ") + name_ + " ENABLE CONSTRAINT " + pk)) {
    report_(prefix);
    return false;
  }
  for (int32_t i = 0; i < d.columnCount(); ++i) {
    // A unique column gets a unique index even when it is also marked indexed; the first key
    // column is left out.
    if (i == firstKey || !(d.indexed(i) || d.unique(i))) continue;
    RString create = d.unique(i) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    if (!connection_.executeCreate(create + d.indexName(i) + " ON " + name_ + "(" + d.name(i) + ")",
                                   d.indexName(i), argument)) {
      report_(prefix);
      return false;
    }
  }
  if (verbose_flag)
    zr_trace((RString("ZRSQLTableInterface::createTable: table (") + name_ + ") created").chars());
  return true;
}

bool ZRSQLTableInterface::dropTable() {
  zr_trace("ZRSQLTableInterface::dropTable()");
  if (!connection_.tableExists(name_)) {
    zr_trace("ZRSQLTableInterface::dropTable: table does not exist");
    return true;
  }
  const ZRTableDefinition& d = *definition_;
  int32_t firstKey = -1;
  // Finds the first key column the same way createTable does, so the index that createTable
  // skipped is not dropped here.
  for (int32_t i = 0; i < d.columnCount() && firstKey < 0; ++i)
    if (d.key(i)) firstKey = i;
  for (int32_t i = 0; i < d.columnCount(); ++i) {
    // Only columns marked indexed have their index dropped by name, all before the table itself.
    if (i == firstKey || !d.indexed(i)) continue;
    if (!connection_.executeStatement(RString("DROP INDEX ") + d.indexName(i))) {
      report_("");
      return false;
    }
  }
  if (!connection_.executeStatement(RString("DROP TABLE ") + name_)) {
    report_("");
    return false;
  }
  if (verbose_flag)
    zr_trace((RString("ZRSQLTableInterface::dropTable: table (") + name_ + ") dropped").chars());
  return true;
}

bool ZRSQLTableInterface::tableExists() {
  zr_trace("ZRSQLTableInterface::tableExists");
  bool exists = connection_.tableExists(name_);
  if (connection_.errorCode() != 0) {
    report_("ZRSQLTableInterface::tableExists: ");
    return false;
  }
  return exists;
}

// end := one past the greatest id (the first column's MAX + 1), limited to
// what a 32-bit position reaches; 0 for an empty table. False on an error,
// and for a table without columns, which has no ids.
bool ZRSQLTableInterface::idRangeEnd_(uint64_t& end) {
  end = 0;
  if (definition_->columnCount() == 0) return false;
  const RString& id = definition_->name(0);
  ZRTableDefinitionPtr one(new ZRTableDefinition(1));
  one->setColumn(0, id, 3, 0);
  // MAX(id)+1 is read as a 64-bit value: a maximum of 25000 gives end 25001, and a result of 2^32
  // or more is cut to 2^32.
  ZRTableResultPtr rows =
      connection_.selectRows(RString("SELECT MAX(") + id + ") + 1 FROM " + name_, one, 0);
  if (connection_.errorCode() != 0 || !rows.ok()) {
    report_("ZRSQLTableInterface::iterateTable32: ");
    return false;
  }
  ZRTablePtr first = rows->first();
  // When the row carries no 64-bit value, end stays 0 and the call still succeeds.
  if (first.ok() && first->value(0) != nullptr && first->value(0)->typeId() == 3) {
    uint64_t v = fullValue(*static_cast<const ZRUnsigned64*>(first->value(0)));
    end = v < kIdLimit ? v : kIdLimit;
  }
  return true;
}

bool ZRSQLTableInterface::openTable() {
  if (verbose_flag) zr_trace((RString("ZRSQLTableInterface::openTable():") + name_).chars());
  if (!tableExists()) {
    zr_trace("ZRSQLTableInterface::openTable(): table does not exist");
    return false;
  }
  if (name_ != kDocumentTable) {
    zr_trace("ZRSQLTableInterface::openTable(): table exists");
    return true;
  }
  zr_trace("ZRSQLTableInterface::openTable(): OPEN ZRDOCUMENTTABLE");
  ZRTableDefinitionPtr count(new ZRTableDefinition(1));
  count->setColumn(0, "DUMMY", 1, 0);
  // Oracle keeps unquoted table names in upper case, so the dictionary is searched for
  // ZRDOCUMENTTABLE; the count is the table's number of columns.
  ZRTableResultPtr rows = connection_.selectRows(
      "SELECT COUNT(*) FROM USER_TAB_COLUMNS WHERE TABLE_NAME LIKE 'ZRDOCUMENTTABLE'", count, 0);
  if (connection_.errorCode() != 0) {
    report_("ZRSQLTableInterface::openTable(): ");
    return false;
  }
  ZRTablePtr first = rows.ok() ? rows->first() : ZRTablePtr();
  if (!first.ok() || first->value(0) == nullptr) {
    zr_trace("ZRSQLTableInterface::openTable(): could not determine tablesize");
    return false;
  }
  // Only a count of exactly 2 leads to the upgrade; any other count, or an unexpected result type,
  // opens the table unchanged.
  if (first->value(0)->typeId() != 1 ||
      static_cast<const ZRUnsigned32*>(first->value(0))->value() != 2)
    return true;

  zr_trace("ZRSQLTableInterface::openTable(): ALTER ZRDOCUMENTTABLE");
  // Once this succeeds the column count is no longer 2, so a later open does not enter the upgrade
  // again.
  if (!connection_.executeStatement(
          RString("ALTER TABLE ZRDOCUMENTTABLE") +
          " ADD (ZR_MAJOR NUMBER(10), ZR_MINOR NUMBER(10), ZR_FLAGS1 NUMBER(10), "
          "ZR_FLAGS2 NUMBER(10))")) {
    report_("ZRSQLTableInterface::openTable(): could not alter table: ");
    return false;
  }
  uint64_t end;
  if (!idRangeEnd_(end)) return false;
  // Windows of exclusive bounds: ids 1..9999, then the 9999 ids after each.
  const RString& id = definition_->name(0);
  uint64_t start = 0;
  bool last = false;
  while (!last) {
    uint64_t lower = start;
    // Traced with end 25001: windows (0,10000), (9999,19999) and (19998,25001) cover ids 1-9999,
    // 10000-19998 and 19999-25000, and the last is flagged when upper reaches end. With end 0, one
    // empty window runs and the loop stops.
    if (start + 1 >= end) last = true;
    uint64_t upper = start + kUpgradeWindow;
    if (upper > end) {
      upper = end;
      last = true;
    }
    if (!connection_.executeStatement(RString("UPDATE ZRDOCUMENTTABLE SET ZR_MAJOR = 0, ZR_MINOR = "
                                              "0, ZR_FLAGS1 = 0, ZR_FLAGS2 = 0") +
                                      window(id, lower, upper))) {
      report_("ZRSQLTableInterface::openTable(): could not update table: ");
      return false;
    }
    // Each window is committed on its own, so a failure keeps the windows already committed.
    if (!connection_.executeStatement("COMMIT")) {
      report_("ZRSQLTableInterface::openTable(): could not commit: ");
      return false;
    }
    // The next lower bound is this window's last id, so the windows meet without gap or overlap.
    start = upper - 1;
  }
  return true;
}

bool ZRSQLTableInterface::reorganizeTable(int32_t argument) { return createTable(argument); }

bool ZRSQLTableInterface::insertRecord(const ZRTablePtr& record) {
  if (!record.ok()) return false;
  int32_t columns = definition_->columnCount();
  // Queued records go out only at commit; other tables insert at once, with one literal per column
  // of the record itself.
  if (columns <= 4 || columns == 6) {
    insertCache_->add(record.ptr());
    return true;
  }
  RString sql = RString("INSERT INTO ") + name_ + " VALUES (";
  for (int32_t i = 0; i < record->columnCount(); ++i) {
    if (i > 0) sql += ", ";
    sql += literal(record->value(i));
  }
  sql += ")";
  return connection_.executeStatement(sql);
}

bool ZRSQLTableInterface::updateRecords(const ZRQuery& query, const ZRTablePtr& record) {
  RString where = whereClause(query, *definition_);
  if (!record.ok() || where.length() == 0) return false;
  RString sql = RString("UPDATE ") + name_ + " SET ";
  // Only the first n columns are set, n being the smaller of the record's and the definition's
  // counts, matched by position: a 3-column record on a 5-column table sets the first three.
  int32_t n = record->columnCount() < definition_->columnCount() ? record->columnCount()
                                                                 : definition_->columnCount();
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) sql += ", ";
    sql += definition_->name(i);
    sql += "=";
    sql += literal(record->value(i));
  }
  return connection_.executeStatement(sql + where);
}

// Queues the deletion of the record whose first column is key; a cached
// insert of that id made before it is dropped, since the deletion follows it.
// False, nothing queued, when key is not of the first column's type.
bool ZRSQLTableInterface::cacheDeletion_(const ZRType& key) {
  // The key must have the first column's type, since it is bound as that column in the array
  // delete.
  if (key.typeId() != keyDefinition_->typeId(0)) return false;
  ZRTablePtr keyRecord(new ZRTable(*keyDefinition_));
  keyRecord->setValue(0, key);
  deleteCache_->add(keyRecord.ptr());
  ZRTableResultPtr kept(new ZRTableResult());
  bool dropped = false;
  // The insert cache is rebuilt without the entries whose first value equals key in both type and
  // value. For example, queued inserts 5 and 7 and then a delete of 5 leave insert 7 and delete 5
  // queued.
  for (ZRTablePtr r = insertCache_->first(); r.ok(); r = insertCache_->next()) {
    const ZRType* id = r->columnCount() > 0 ? r->value(0) : nullptr;
    if (id != nullptr && id->typeId() == key.typeId() && id->compare(key) == 0) {
      dropped = true;
      continue;
    }
    kept->add(r.ptr());
  }
  if (dropped) insertCache_ = kept;
  return true;
}

bool ZRSQLTableInterface::deleteRecords(const ZRQuery& query) {
  zr_trace("ZRSQLTableInterface::deleteRecords()");
  const ZRQueryTerm* main = query.mainTerm();
  // Only a condition on the first column can be cached: a single value term without AND terms, or
  // an IN term whose values all have the key type.
  if (main != nullptr && main->column() == 0 && definition_->columnCount() > 0) {
    if (main->kind() == ZRQueryTerm::kValue && query.andTermCount() == 0) {
      const ZRType* value = static_cast<const ZRQueryValueTerm*>(main)->value();
      if (value != nullptr && value->typeId() == keyDefinition_->typeId(0))
        return cacheDeletion_(*value);
    } else if (main->kind() == ZRQueryTerm::kIn) {
      const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(main);
      bool sameType = true;
      for (int32_t i = 0; i < in->count(); ++i)
        sameType = sameType && in->value(i)->typeId() == keyDefinition_->typeId(0);
      if (sameType) {
        for (int32_t i = 0; i < in->count(); ++i) cacheDeletion_(*in->value(i));
        return true;
      }
    }
  }
  // Any other condition goes out at once as one DELETE with the query's WHERE clause.
  RString where = whereClause(query, *definition_);
  if (where.length() == 0) {
    zr_trace("ZRSQLTableInterface::deleteRecords(): query has no condition");
    return false;
  }
  return connection_.executeStatement(RString("DELETE FROM ") + name_ + where);
}

bool ZRSQLTableInterface::removeRecords(const ZRQuery& query) { return deleteRecords(query); }

bool ZRSQLTableInterface::commit() {
  if (deleteCache_->count() > 0) {
    // Deletes run first, so a queued delete never removes a row inserted by this same commit.
    RString sql = RString("DELETE FROM ") + name_ + " WHERE " + keyDefinition_->name(0) + "= :v1";
    if (!connection_.arrayDelete(sql, keyDefinition_, deleteCache_)) {
      report_("ZRSQLTableInterface::commit: deleteCache: ");
      return false;
    }
  }
  if (insertCache_->count() > 0) {
    RString sql = RString("INSERT INTO ") + name_ + " VALUES (";
    // The bind list has one name per definition column: with 3 columns the statement ends "VALUES
    // (:v1, :v2, :v3)".
    for (int32_t i = 1; i <= definition_->columnCount(); ++i) {
      if (i > 1) sql += ", ";
      sql += ":v";
      sql += decimal(uint64_t(i));
    }
    sql += ")";
    if (!connection_.arrayInsert(sql, definition_, insertCache_)) {
      report_("ZRSQLTableInterface::commit: insertCache: ");
      return false;
    }
  }
  insertCache_ = new ZRTableResult();
  deleteCache_ = new ZRTableResult();
  return true;
}

bool ZRSQLTableInterface::abort() {
  insertCache_ = new ZRTableResult();
  deleteCache_ = new ZRTableResult();
  return true;
}

ZRTableResultPtr ZRSQLTableInterface::select(const ZRQuery& query) {
  const ZRQueryTerm* main = query.mainTerm();
  // A greatest-value term selects every row holding the column's maximum, through a subquery,
  // instead of a WHERE clause built from the value.
  if (main != nullptr && main->kind() == ZRQueryTerm::kValue &&
      static_cast<const ZRQueryValueTerm*>(main)->mode() == ZRQueryValueTerm::kGreatest &&
      main->column() >= 0 && main->column() < definition_->columnCount()) {
    const RString& c = definition_->name(main->column());
    return connection_.selectRows(RString("SELECT * FROM ") + name_ + " WHERE " + c + "=" +
                                      "(SELECT MAX(" + c + ")" + " FROM " + name_ + ")",
                                  definition_, 0);
  }
  RString where = whereClause(query, *definition_);
  if (where.length() == 0) return ZRTableResultPtr(new ZRTableResult());
  return connection_.selectRows(RString("SELECT * FROM ") + name_ + where, definition_, 0);
}

int32_t ZRSQLTableInterface::iterateTable32(ZRUnsigned32& position, ZRTableResultPtr& output,
                                            uint32_t width) {
  uint64_t end;
  // Without an id range (an error, or no columns) nothing is delivered and output is left as it
  // was.
  if (!idRangeEnd_(end)) return 0;
  output = new ZRTableResult();
  const uint64_t step = width < 2 ? 2 : width;
  const RString& id = definition_->name(0);
  bool last = false;
  // Empty windows are skipped: the loop moves on until a window yields rows or the window that
  // reaches end has been read.
  while (output->count() == 0 && !last) {
    uint64_t lower = position.value();
    // Traced with width 100 and end 250: from position 0, successive calls read ids 1-99, 100-198
    // and 199-249, leaving position at 99, 198 and 249; the next call returns 0 because 249 + 1 >=
    // end.
    if (lower + 1 >= end) return 0;
    uint64_t upper = lower + step;
    if (upper > end) {
      upper = end;
      last = true;
    }
    output = connection_.selectRows(
        RString("SELECT * FROM ") + name_ + window(id, lower, upper) + " ORDER BY " + id,
        definition_, 0);
    if (connection_.errorCode() != 0 || !output.ok()) {
      report_("ZRSQLTableInterface::iterateTable32: ");
      // On error, output is an empty result and position keeps the last value it was set to.
      output = new ZRTableResult();
      return 0;
    }
    // position becomes the window's last possible id, which is the next call's exclusive lower
    // bound.
    position.setValue(static_cast<uint32_t>(upper - 1));
  }
  return output->count();
}
