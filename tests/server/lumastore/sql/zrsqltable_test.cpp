/*
 * Exercises ZRSQLTableInterface against RecordingConnection, a fake ZRSQLConnection that logs each
 * call as one text line and keeps rows in memory keyed by their first column. The tests compare
 * the logged statements word for word for these paths: creating and dropping tables, opening
 * (including widening the document table), cached inserts and deletes that commit flushes, deletes
 * run at once, updates, selects and windowed iteration by 32-bit id. Setting failWhen makes any
 * call whose text contains that substring fail and set an error code. The tests then check how
 * many calls were made before the interface gave up and what it wrote to stderr under a
 * VerboseScope.
 */
#include "server/lumastore/sql/zrsqltable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

// Type id 1 is read as a ZRUnsigned32 and 3 as a ZRUnsigned64, whose high and low halves are
// joined; for example high 1, low 5 gives 4294967301. Null and every other type give 0.
uint64_t idOf(const ZRType* v) {
  if (v == nullptr) return 0;
  if (v->typeId() == 1) return static_cast<const ZRUnsigned32*>(v)->value();
  if (v->typeId() == 3) {
    const ZRUnsigned64* w = static_cast<const ZRUnsigned64*>(v);
    return (uint64_t(w->high()) << 32) | w->low();
  }
  return 0;
}

// Renders one value for arrayLine_. Null becomes NULL, numbers are written in decimal through
// idOf, and anything else uses its stored text, which the expected rows show arriving already
// quoted, as in 'a'.
std::string text(const ZRType* v) {
  if (v == nullptr) return "NULL";
  if (v->typeId() == 1 || v->typeId() == 3) return std::to_string(idOf(v));
  return v->stored().chars();
}

// Type 1 keeps only the low 32 bits of id. Type 3 is split into halves, so 2^32+6 becomes set(1,
// 6). Values of any other type are left unchanged.
void setId(ZRType* v, uint64_t id) {
  if (v->typeId() == 1) static_cast<ZRUnsigned32*>(v)->setValue(static_cast<uint32_t>(id));
  if (v->typeId() == 3)
    static_cast<ZRUnsigned64*>(v)->set(static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id));
}

// A connection that records every call as one line of text and answers from
// an in-memory table whose first column is the record id. A call whose text
// contains failWhen fails (once, when failOnce is set) with an Oracle-like
// error.
class RecordingConnection : public ZRSQLConnection {
 public:
  // Every call is logged in order, including calls that then fail, so the exact format of each
  // line is what the expectations match against.
  std::vector<std::string> calls;
  // Names that tableExists reports as present; CREATE TABLE adds a name and DROP TABLE removes it.
  std::set<std::string> tables;
  // The stored table: arrayInsert appends copies, arrayDelete removes rows by first-column id, and
  // the MAX and ranged selects read it.
  std::vector<ZRTablePtr> rows;
  // Definition addRow builds rows from; Fixture sets it to the table's definition.
  ZRTableDefinitionPtr rowDefinition;
  // Value returned by the USER_TAB_COLUMNS count. With the default, the document table counts as
  // already widened and no ALTER follows; the upgrade tests set 2.
  uint32_t columnCountAnswer = 6;
  // When set, the count query returns no row at all, which openTable reports as being unable to
  // determine the table size.
  bool answerNoCount = false;
  // Substring that makes a call fail; empty disables failing.
  std::string failWhen;
  // Clears failWhen after its first match, so a retried call succeeds.
  bool failOnce = false;

  // Any nonzero code gives the same Oracle-style text, which the tests look for on stderr.
  RString errorText() override { return error_ ? "ORA-00942: table or view does not exist" : ""; }
  int32_t errorCode() override { return error_; }

  // A failed check answers false like an absent table, but leaves error_ set so the caller can
  // report it.
  bool tableExists(const RString& table) override {
    calls.push_back(std::string("tableExists: ") + table.chars());
    if (fails_(table)) return false;
    return tables.count(table.chars()) > 0;
  }

  // Only DROP TABLE changes state; 11 is the length of "DROP TABLE ", so the rest of the statement
  // is taken as the table name. ALTER, UPDATE, COMMIT and literal DELETE statements are only
  // logged.
  bool executeStatement(const RString& sql) override {
    calls.push_back(std::string("executeStatement: ") + sql.chars());
    if (fails_(sql)) return false;
    std::string s = sql.chars();
    if (s.rfind("DROP TABLE ", 0) == 0) tables.erase(s.substr(11));
    return true;
  }

  // The table name is the text between the 13-character "CREATE TABLE " prefix and the first '(',
  // so "CREATE TABLE T(\nA ..." registers T. Index creations are only logged.
  bool executeCreate(const RString& sql, const RString& object, int32_t argument) override {
    calls.push_back(std::string("executeCreate: ") + sql.chars() + " | " + object.chars() + " | " +
                    std::to_string(argument));
    if (fails_(sql)) return false;
    std::string s = sql.chars();
    if (s.rfind("CREATE TABLE ", 0) == 0) tables.insert(s.substr(13, s.find('(') - 13));
    return true;
  }

  // The WHERE clause is ignored: every stored row whose first-column id matches the first column
  // of any record is removed. The delete test passes only because the definition handed over has
  // as many columns as the statement has bind variables.
  bool arrayDelete(const RString& sql, const ZRTableDefinitionPtr& definition,
                   const ZRTableResultPtr& records) override {
    calls.push_back(arrayLine_("arrayDelete: ", sql, records));
    if (fails_(sql) || !allBound_(sql, *definition)) return false;
    for (ZRTablePtr r = records->first(); r.ok(); r = records->next()) {
      uint64_t id = idOf(r->value(0));
      rows.erase(std::remove_if(rows.begin(), rows.end(),
                                [id](const ZRTablePtr& x) { return idOf(x->value(0)) == id; }),
                 rows.end());
    }
    return true;
  }

  // Nothing is stored when the statement fails or its bind count does not match the definition.
  bool arrayInsert(const RString& sql, const ZRTableDefinitionPtr& definition,
                   const ZRTableResultPtr& records) override {
    calls.push_back(arrayLine_("arrayInsert: ", sql, records));
    if (fails_(sql) || !allBound_(sql, *definition)) return false;
    for (ZRTablePtr r = records->first(); r.ok(); r = records->next())
      rows.push_back(new ZRTable(*r));
    return true;
  }

  // Recognises three statement shapes: the column count, MAX(...) + 1, and a ranged SELECT * with
  // ORDER BY. Any other select, and any failed one, returns an empty but valid result, with error_
  // telling the two apart.
  ZRTableResultPtr selectRows(const RString& sql, const ZRTableDefinitionPtr& definition,
                              int32_t flags) override {
    calls.push_back(std::string("selectRows: ") + sql.chars() + (flags != 0 ? " flags!=0" : ""));
    ZRTableResultPtr out(new ZRTableResult());
    if (fails_(sql)) return out;
    std::string s = sql.chars();
    if (s.rfind("SELECT COUNT(*) FROM USER_TAB_COLUMNS", 0) == 0) {
      // One row whose first column holds the count, built from the definition the caller passed.
      if (!answerNoCount) out->add(one_(*definition, columnCountAnswer));
    } else if (s.rfind("SELECT MAX(", 0) == 0 && s.find(") + 1 FROM ") != std::string::npos) {
      uint64_t max = 0;  // what a connection makes of NULL for an empty table
      // One more than the greatest id, so rows 1 and 25000 answer 25001, which becomes the
      // exclusive upper bound of the last document-table window.
      for (const ZRTablePtr& r : rows) max = std::max(max, idOf(r->value(0)) + 1);
      out->add(one_(*definition, max));
    } else if (s.rfind("SELECT * FROM ", 0) == 0 && s.find(" ORDER BY ") != std::string::npos) {
      // " WHERE ID>lower AND ID<upper ORDER BY ID"
      uint64_t lower = std::stoull(s.substr(s.find('>') + 1)),
               upper = std::stoull(s.substr(s.find('<') + 1));
      // Bounds come from the first '>' and first '<', and stoull stops at the first non-digit;
      // "ID>0 AND ID<100" keeps ids 1 to 99, since both ends are strict.
      std::vector<ZRTablePtr> hits;
      for (const ZRTablePtr& r : rows)
        if (idOf(r->value(0)) > lower && idOf(r->value(0)) < upper) hits.push_back(r);
      // Ascending by id, as the ORDER BY asks.
      std::sort(hits.begin(), hits.end(), [](const ZRTablePtr& a, const ZRTablePtr& b) {
        return idOf(a->value(0)) < idOf(b->value(0));
      });
      // Each hit is handed out as a new ZRTable built from the stored row, not the stored object
      // itself.
      for (const ZRTablePtr& r : hits) out->add(new ZRTable(*r));
    }
    return out;
  }

  // Seeds a row without logging a call; columns other than the id keep what a fresh ZRTable holds.
  void addRow(uint64_t id) {
    ZRTablePtr r(new ZRTable(*rowDefinition));
    setId(r->value(0), id);
    rows.push_back(r);
  }
  // Sorted, so expectations do not depend on insert or delete order.
  std::vector<uint64_t> rowIds() const {
    std::vector<uint64_t> ids;
    for (const ZRTablePtr& r : rows) ids.push_back(idOf(r->value(0)));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

 private:
  // error_ is reset on every call, so an earlier failure does not show up in a later successful
  // call.
  bool fails_(const RString& s) {
    error_ = 0;
    if (failWhen.empty() || std::string(s.chars()).find(failWhen) == std::string::npos)
      return false;
    if (failOnce) failWhen.clear();
    error_ = 942;
    return true;
  }
  // A real connection binds one value per column of the definition: a
  // statement that names another number of bind variables fails.
  bool allBound_(const RString& sql, const ZRTableDefinition& definition) {
    std::string s = sql.chars();
    int32_t n = 0;
    // Counts the ":v" markers; ":v1, :v2, :v3" gives 3, which must equal the definition's column
    // count.
    for (size_t at = s.find(":v"); at != std::string::npos; at = s.find(":v", at + 1)) ++n;
    if (n == definition.columnCount()) return true;
    // Any nonzero code yields the same errorText, so a bind mismatch looks like the injected
    // failure on stderr.
    error_ = 1008;
    return false;
  }
  // Each record becomes "(...)" with values joined by commas without spaces, as in rows=(3)(8)(9).
  // The walk uses first/next, and the array calls start again from first() afterwards.
  static std::string arrayLine_(const char* op, const RString& sql,
                                const ZRTableResultPtr& records) {
    std::string s = std::string(op) + sql.chars() + " rows=";
    for (ZRTablePtr r = records->first(); r.ok(); r = records->next()) {
      s += "(";
      for (int32_t i = 0; i < r->columnCount(); ++i) s += (i ? "," : "") + text(r->value(i));
      s += ")";
    }
    return s;
  }
  // Single-row answer with v in the first column, used for both the count and the MAX query.
  static ZRTable* one_(const ZRTableDefinition& d, uint64_t v) {
    ZRTable* r = new ZRTable(d);
    setId(r->value(0), v);
    return r;
  }

  // Code of the last call; 0 means it succeeded.
  int32_t error_ = 0;
};

// One column as passed to setColumn. The tests show a type-2 column with width 64 rendered as
// VARCHAR(64) and with width 0 as LONG.
struct Column {
  const char* name;
  int32_t type;
  int32_t width;
};

// Columns are set in vector order, so index i in the vector is column i of the definition.
ZRTableDefinitionPtr table(const std::vector<Column>& columns) {
  ZRTableDefinitionPtr d(new ZRTableDefinition(static_cast<int32_t>(columns.size())));
  for (size_t i = 0; i < columns.size(); ++i)
    d->setColumn(static_cast<int32_t>(i), columns[i].name, columns[i].type, columns[i].width);
  return d;
}

// Three columns: a 64-bit id, a text and a 32-bit number.
ZRTableDefinitionPtr idTextNumber() { return table({{"ID", 3, 0}, {"B", 2, 20}, {"C", 1, 0}}); }

// Text and number are written only when columns 1 and 2 exist with the matching type ids, so the
// helper fits any definition. The defaults appear in the log as '' and 0.
ZRTablePtr record(const ZRTableDefinitionPtr& d, uint64_t id, const char* b = "", uint32_t c = 0) {
  ZRTablePtr r(new ZRTable(*d));
  setId(r->value(0), id);
  if (d->columnCount() > 1 && r->value(1)->typeId() == 2)
    static_cast<ZRVarChar*>(r->value(1))->setText(b);
  if (d->columnCount() > 2 && r->value(2)->typeId() == 1)
    static_cast<ZRUnsigned32*>(r->value(2))->setValue(c);
  return r;
}

// Registers the table name as existing, so existence checks succeed. The interface holds the
// connection by reference; because connection is declared before backend, it is built first and
// destroyed last.
struct Fixture {
  explicit Fixture(const ZRTableDefinitionPtr& d, const char* name = "T") {
    connection.rowDefinition = d;
    connection.tables.insert(name);
    backend = new ZRSQLTableInterface(connection, name, d);
  }
  // Deletes by a 64-bit id in the first column.
  bool deleteId(uint64_t id) {
    ZRQuery q;
    // The id is split into halves for the term value, so deleteId(3) binds (0, 3). Term kind 0 is
    // what the tests render as "=".
    ZRUnsigned64 v(static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id));
    q.setTerm(0, 0, &v);
    return backend->deleteRecords(q);
  }
  RecordingConnection connection;
  ZRSQLTableInterfacePtr backend;
};

// Expected order: existence check, CREATE TABLE with a range check on the 32-bit column, the key
// constraint added disabled, its unique index, enabling the constraint, then the remaining
// indexes. The key column's own index T_A is not created, while T_C still gets a unique index
// after setIndexed(2, false). The dropTable expectation names only T_B among the indexes.
TEST(ZRSQLTableCreateTest, StatementsForColumnsKeysAndIndexes) {
  ZRTableDefinitionPtr d = table({{"A", 1, 0}, {"B", 2, 64}, {"C", 2, 0}});
  d->setPrimaryKey(0);
  d->setIndex(0, "T_A", false);  // the primary key's index serves it
  d->setIndex(1, "T_B", false);
  d->setIndex(2, "T_C", true);
  d->setIndexed(2, false);  // unique alone still gets its index
  RecordingConnection c;
  ZRSQLTableInterfacePtr t(new ZRSQLTableInterface(c, "T", d));
  // The argument 7 travels into every executeCreate line.
  ASSERT_TRUE(t->createTable(7));
  EXPECT_EQ(
      c.calls,
      (std::vector<std::string>{
          "tableExists: T",
          "executeCreate: CREATE TABLE T(\nA NUMBER(10) CONSTRAINT max0_T CHECK (A < (4294967296)),"
          "\nB VARCHAR(64),\nC LONG) | T | 7",
          "executeStatement: ALTER TABLE T ADD ( CONSTRAINT pk_index_T PRIMARY KEY (A) DISABLE)",
          "executeCreate: CREATE UNIQUE INDEX pk_index_T ON T(A) | pk_index_T | 7",
          "executeStatement: ALTER TABLE T ENABLE CONSTRAINT pk_index_T",
          "executeCreate: CREATE INDEX T_B ON T(B) | T_B | 7",
          "executeCreate: CREATE UNIQUE INDEX T_C ON T(C) | T_C | 7",
      }));

  c.calls.clear();
  EXPECT_TRUE(t->reorganizeTable(7));  // exists now: nothing to do
  EXPECT_EQ(c.calls, std::vector<std::string>{"tableExists: T"});

  c.calls.clear();
  ASSERT_TRUE(t->dropTable());
  EXPECT_EQ(c.calls, (std::vector<std::string>{"tableExists: T", "executeStatement: DROP INDEX T_B",
                                               "executeStatement: DROP TABLE T"}));
  c.calls.clear();
  EXPECT_TRUE(t->dropTable());  // gone: nothing to do
  EXPECT_EQ(c.calls, std::vector<std::string>{"tableExists: T"});
}

// The two 64-bit key columns get NUMBER(20) with bound 2^64 and are listed together as "X, Y". The
// six calls are: existence check, create, key constraint, key index, enable, L_Y; the fifth, the
// enable, is not checked.
TEST(ZRSQLTableCreateTest, WideKeysOtherTypesAndNoKey) {
  ZRTableDefinitionPtr d =
      table({{"X", 3, 0}, {"Y", 3, 0}, {"Z", 5, 0}, {"W", 4, 0}, {"V", 6, 10}, {"U", 9, 0}});
  d->setPrimaryKey(0);
  d->setPrimaryKey(1);
  d->setIndex(1, "L_Y", false);
  RecordingConnection c;
  ZRSQLTableInterfacePtr t(new ZRSQLTableInterface(c, "L", d));
  ASSERT_TRUE(t->createTable(0));
  ASSERT_EQ(c.calls.size(), 6u);
  EXPECT_EQ(c.calls[1],
            "executeCreate: CREATE TABLE L(\nX NUMBER(20) CONSTRAINT max0_L CHECK (X < "
            "(18446744073709551616)),"
            "\nY NUMBER(20) CONSTRAINT max1_L CHECK (Y < (18446744073709551616)),\nZ NUMBER(1),\nW "
            "NUMBER(10),"
            "\nV VARCHAR(10),\nU ) | L | 0");
  EXPECT_EQ(
      c.calls[2],
      "executeStatement: ALTER TABLE L ADD ( CONSTRAINT pk_index_L PRIMARY KEY (X, Y) DISABLE)");
  EXPECT_EQ(c.calls[3],
            "executeCreate: CREATE UNIQUE INDEX pk_index_L ON L(X, Y) | pk_index_L | 0");
  EXPECT_EQ(c.calls[5], "executeCreate: CREATE INDEX L_Y ON L(Y) | L_Y | 0");

  // Without a key column the key list is empty and the first column is
  // indexed like any other.
  ZRTableDefinitionPtr n = table({{"A", 1, 0}});
  // A table without key columns still gets the constraint and unique index statements, with empty
  // parentheses.
  n->setIndex(0, "N_A", false);
  RecordingConnection c2;
  ZRSQLTableInterfacePtr t2(new ZRSQLTableInterface(c2, "N", n));
  ASSERT_TRUE(t2->createTable(0));
  EXPECT_EQ(c2.calls[2],
            "executeStatement: ALTER TABLE N ADD ( CONSTRAINT pk_index_N PRIMARY KEY () DISABLE)");
  EXPECT_EQ(c2.calls[3], "executeCreate: CREATE UNIQUE INDEX pk_index_N ON N() | pk_index_N | 0");
  EXPECT_EQ(c2.calls[5], "executeCreate: CREATE INDEX N_A ON N(A) | N_A | 0");
}

// Each case fails one statement, and the call count equals its position. For example, failing
// "INDEX T_B" stops at call 6, so T_C is never created. The interface's error report reaches
// stderr at verbose level 1, where StderrCapture collects it.
TEST(ZRSQLTableCreateTest, FirstFailingStatementEndsCreateAndDrop) {
  struct Case {
    const char* failWhen;
    size_t calls;  // made before giving up, the failing one included
  } cases[] = {{"CREATE TABLE", 2},
               {"PRIMARY KEY", 3},
               {"INDEX pk_index", 4},
               {"ENABLE", 5},
               {"INDEX T_B", 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failWhen);
    ZRTableDefinitionPtr d = table({{"A", 1, 0}, {"B", 1, 0}, {"C", 1, 0}});
    d->setPrimaryKey(0);
    d->setIndex(1, "T_B", false);
    d->setIndex(2, "T_C", false);
    RecordingConnection c;
    c.failWhen = k.failWhen;
    ZRSQLTableInterfacePtr t(new ZRSQLTableInterface(c, "T", d));
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_FALSE(t->createTable(0));
    EXPECT_EQ(c.calls.size(), k.calls);
    EXPECT_NE(err.text().find(
                  "ZRSQLTableInterface::createTable: ORA-00942: table or view does not exist\n"),
              std::string::npos);
  }

  // Dropping stops at the failing DROP INDEX, so DROP TABLE is never sent and T stays registered.
  ZRTableDefinitionPtr d = table({{"A", 1, 0}, {"B", 1, 0}});
  d->setIndex(1, "T_B", false);
  Fixture f(d);
  f.connection.failWhen = "DROP INDEX";
  EXPECT_FALSE(f.backend->dropTable());
  EXPECT_EQ(f.connection.calls.back(), "executeStatement: DROP INDEX T_B");
  EXPECT_EQ(f.connection.tables.count("T"), 1u);
}

// Both calls check only existence, because T is not the document table. A failing check is told
// apart from an absent table by the report it leaves on stderr.
TEST(ZRSQLTableOpenTest, ExistenceAndConnectionErrors) {
  Fixture f(idTextNumber());
  EXPECT_TRUE(f.backend->tableExists());
  EXPECT_TRUE(f.backend->openTable());  // not the document table: untouched
  EXPECT_EQ(f.connection.calls, (std::vector<std::string>{"tableExists: T", "tableExists: T"}));

  // Every statement naming T now fails, including the check inside openTable.
  f.connection.failWhen = "T";
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_FALSE(f.backend->tableExists());
    EXPECT_NE(err.text().find("ZRSQLTableInterface::tableExists: ORA-00942"), std::string::npos);
  }
  EXPECT_FALSE(f.backend->openTable());

  // The document table name is not registered in c.tables, so openTable fails after its single
  // existence check and attempts no upgrade.
  RecordingConnection c;
  ZRSQLTableInterfacePtr missing(new ZRSQLTableInterface(c, "ZRDocumentTable", idTextNumber()));
  EXPECT_FALSE(missing->openTable());
  EXPECT_EQ(c.calls.size(), 1u);
}

// The document table before the upgrade, with its two columns; the tests answer the column count
// with 2 to make openTable add four more.
ZRTableDefinitionPtr oldDocumentTable() {
  return table({{"ZR_DOCUMENT", 1, 0}, {"ZR_OBJECT", 3, 0}});
}

// The MAX query gives 25001, and updates run in windows of 10000 ids, each followed by COMMIT.
// Each lower bound is the previous upper bound minus 1, so the windows cover ids 1–9999,
// 10000–19998 and 19999–25000. The ALTER, UPDATE and LIKE use the upper-cased name, while the MAX
// query keeps the name as given.
TEST(ZRSQLTableOpenTest, DocumentTableGetsItsFourColumnsInCommittedWindows) {
  Fixture f(oldDocumentTable(), "ZRDocumentTable");
  f.connection.columnCountAnswer = 2;
  f.connection.addRow(1);
  f.connection.addRow(25000);
  ASSERT_TRUE(f.backend->openTable());
  const std::string update =
      "executeStatement: UPDATE ZRDOCUMENTTABLE SET ZR_MAJOR = 0, ZR_MINOR = 0, ZR_FLAGS1 = 0, "
      "ZR_FLAGS2 = 0 WHERE ";
  EXPECT_EQ(f.connection.calls, (std::vector<std::string>{
                                    "tableExists: ZRDocumentTable",
                                    "selectRows: SELECT COUNT(*) FROM USER_TAB_COLUMNS WHERE "
                                    "TABLE_NAME LIKE 'ZRDOCUMENTTABLE'",
                                    "executeStatement: ALTER TABLE ZRDOCUMENTTABLE ADD (ZR_MAJOR "
                                    "NUMBER(10), ZR_MINOR NUMBER(10), "
                                    "ZR_FLAGS1 NUMBER(10), ZR_FLAGS2 NUMBER(10))",
                                    "selectRows: SELECT MAX(ZR_DOCUMENT) + 1 FROM ZRDocumentTable",
                                    update + "ZR_DOCUMENT>0 AND ZR_DOCUMENT<10000",
                                    "executeStatement: COMMIT",
                                    update + "ZR_DOCUMENT>9999 AND ZR_DOCUMENT<19999",
                                    "executeStatement: COMMIT",
                                    update + "ZR_DOCUMENT>19998 AND ZR_DOCUMENT<25001",
                                    "executeStatement: COMMIT",
                                }));

  // Already in the new form: only the count is asked.
  Fixture g(oldDocumentTable(), "ZRDocumentTable");
  // The default count answer means no ALTER, MAX or UPDATE is sent.
  ASSERT_TRUE(g.backend->openTable());
  EXPECT_EQ(g.connection.calls.size(), 2u);
}

// With the single row 12000, MAX gives 12001, so the windows are (0, 10000) and (9999, 12001).
// Failing ">9999" hits the seventh call: exists, count, alter, max, update, commit, update. A MAX
// failure is reported under the iterateTable32 name.
TEST(ZRSQLTableOpenTest, DocumentTableUpgradeStopsAtTheFirstFailure) {
  struct Case {
    const char* failWhen;
    const char* report;
    size_t calls;
  } cases[] = {
      {"COUNT(*)", "ZRSQLTableInterface::openTable(): ORA-00942", 2},
      {"ALTER", "ZRSQLTableInterface::openTable(): could not alter table: ORA-00942", 3},
      {"MAX(", "ZRSQLTableInterface::iterateTable32: ORA-00942", 4},
      {">9999", "ZRSQLTableInterface::openTable(): could not update table: ORA-00942", 7},
      {"COMMIT", "ZRSQLTableInterface::openTable(): could not commit: ORA-00942", 6},
      {"", "ZRSQLTableInterface::openTable(): could not determine tablesize", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.report);
    Fixture f(oldDocumentTable(), "ZRDocumentTable");
    f.connection.columnCountAnswer = 2;
    // The case with an empty failWhen injects no failure; the count query simply returns no row.
    f.connection.answerNoCount = *k.failWhen == '\0';
    f.connection.addRow(12000);
    f.connection.failWhen = k.failWhen;
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_FALSE(f.backend->openTable());
    EXPECT_EQ(f.connection.calls.size(), k.calls);
    EXPECT_NE(err.text().find(k.report), std::string::npos) << err.text();
  }
}

// For 1 to 7 columns of type 1, one record is inserted. With 1–4 or 6 columns it waits in the
// insert cache until commit, which sends one arrayInsert with bind variables. With 5 or 7 columns
// a literal INSERT goes out at once.
TEST(ZRSQLTableChangeTest, SmallTablesWaitForCommitOthersInsertAtOnce) {
  for (int32_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    std::vector<Column> columns;
    static const char* names[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7"};
    for (int32_t i = 0; i < n; ++i) columns.push_back({names[i], 1, 0});
    Fixture f(table(columns));
    ZRTablePtr r = record(f.connection.rowDefinition, 40 + n);
    ASSERT_TRUE(f.backend->insertRecord(r));
    bool cached = n <= 4 || n == 6;
    std::string values = "40";
    // Replaces the second digit, so n = 3 gives "43", then ", 0" is added per extra column: "43,
    // 0, 0".
    values[1] = static_cast<char>('0' + n);
    for (int32_t i = 1; i < n; ++i) values += ", 0";
    if (!cached) {
      EXPECT_EQ(f.connection.calls, std::vector<std::string>{
                                        "executeStatement: INSERT INTO T VALUES (" + values + ")"});
      continue;
    }
    EXPECT_TRUE(f.connection.calls.empty());
    EXPECT_EQ(f.backend->insertCache()->first().ptr(), r.ptr());  // shared, not copied
    ASSERT_TRUE(f.backend->commit());
    std::string binds = ":v1";
    for (int32_t i = 2; i <= n; ++i) binds += ", :v" + std::to_string(i);
    std::string row = values;
    row.erase(std::remove(row.begin(), row.end(), ' '), row.end());
    EXPECT_EQ(f.connection.calls, std::vector<std::string>{"arrayInsert: INSERT INTO T VALUES (" +
                                                           binds + ") rows=(" + row + ")"});
    EXPECT_EQ(f.connection.rowIds(), std::vector<uint64_t>{uint64_t(40 + n)});
  }
}

// Five columns, so the insert goes out at once as literals: the 64-bit (1, 5) as 4294967301, the
// quote doubled as 'it''s', true as 1 and the value of type 4 as 9.
TEST(ZRSQLTableChangeTest, LiteralsWriteEveryTypeAndFull64BitNumbers) {
  ZRTableDefinitionPtr d = table({{"A", 1, 0}, {"B", 3, 0}, {"C", 2, 9}, {"D", 5, 0}, {"E", 4, 0}});
  Fixture f(d);
  ZRTablePtr r(new ZRTable(*d));
  static_cast<ZRUnsigned32*>(r->value(0))->setValue(7);
  static_cast<ZRUnsigned64*>(r->value(1))->set(1, 5);
  static_cast<ZRVarChar*>(r->value(2))->setText("it's");
  static_cast<ZRBoolean*>(r->value(3))->setValue(true);
  static_cast<ZRTimeStamp*>(r->value(4))->setValue(9);
  ASSERT_TRUE(f.backend->insertRecord(r));
  EXPECT_EQ(f.connection.calls.back(),
            "executeStatement: INSERT INTO T VALUES (7, 4294967301, 'it''s', 1, 9)");
  f.connection.failWhen = "INSERT";
  EXPECT_FALSE(f.backend->insertRecord(r));
}

// Cached deletes from deleteId and from an IN term on column 0 are sent together as one
// arrayDelete before one arrayInsert. Ids 3, 8 and 9 are removed and 5 and big are added.
TEST(ZRSQLTableChangeTest, CommitSendsDeletesThenInsertsAndEmptiesBothCaches) {
  Fixture f(idTextNumber());
  for (uint64_t id : {3, 8, 9}) f.connection.addRow(id);
  const uint64_t big = (uint64_t(1) << 32) + 6;
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 5, "a", 1)));
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, big, "b", 2)));
  ASSERT_TRUE(f.deleteId(3));
  ZRQuery in;
  ZRUnsigned64 eight(0, 8), nine(0, 9);
  in.setInTerm(0, {&eight, &nine});
  ASSERT_TRUE(f.backend->removeRecords(in));
  EXPECT_TRUE(f.connection.calls.empty());

  ASSERT_TRUE(f.backend->commit());
  EXPECT_EQ(f.connection.calls,
            (std::vector<std::string>{
                "arrayDelete: DELETE FROM T WHERE ID= :v1 rows=(3)(8)(9)",
                "arrayInsert: INSERT INTO T VALUES (:v1, :v2, :v3) rows=(5,'a',1)(" +
                    std::to_string(big) + ",'b',2)"}));
  EXPECT_EQ(f.connection.rowIds(), (std::vector<uint64_t>{5, big}));
  EXPECT_EQ(f.backend->insertCache()->count(), 0);
  EXPECT_EQ(f.backend->deleteCache()->count(), 0);

  f.connection.calls.clear();
  EXPECT_TRUE(f.backend->commit());  // nothing waits: nothing is sent
  EXPECT_TRUE(f.connection.calls.empty());
}

// A failed commit keeps both caches, and failOnce lets the retry send the delete and the insert
// again. With INSERT failing the delete had already gone out, yet it is resent; removing the
// absent id 4 changes nothing, so only 5 remains.
TEST(ZRSQLTableChangeTest, FailedCommitKeepsChangesAbortDropsThem) {
  struct Case {
    const char* failWhen;
    const char* report;
    size_t calls;
  } cases[] = {{"DELETE", "ZRSQLTableInterface::commit: deleteCache: ORA-00942", 1},
               {"INSERT", "ZRSQLTableInterface::commit: insertCache: ORA-00942", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failWhen);
    Fixture f(idTextNumber());
    ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 5)));
    ASSERT_TRUE(f.deleteId(4));
    f.connection.failWhen = k.failWhen;
    f.connection.failOnce = true;
    {
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture err;
      EXPECT_FALSE(f.backend->commit());
      EXPECT_NE(err.text().find(k.report), std::string::npos);
    }
    EXPECT_EQ(f.connection.calls.size(), k.calls);
    EXPECT_EQ(f.backend->insertCache()->count(), 1);
    EXPECT_EQ(f.backend->deleteCache()->count(), 1);
    f.connection.calls.clear();
    ASSERT_TRUE(f.backend->commit());  // the whole change goes out again
    EXPECT_EQ(f.connection.calls.size(), 2u);
    EXPECT_EQ(f.connection.rowIds(), std::vector<uint64_t>{5});
  }

  // abort empties both caches, so the following commit sends nothing and no row is stored.
  Fixture f(idTextNumber());
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 5)));
  ASSERT_TRUE(f.deleteId(4));
  EXPECT_TRUE(f.backend->abort());
  EXPECT_TRUE(f.backend->commit());
  EXPECT_TRUE(f.connection.calls.empty());
  EXPECT_TRUE(f.connection.rows.empty());
}

// Deleting a pending insert (id 5) drops it from the insert cache, so it is never sent. Deleting 7
// and then inserting 7 keeps both: the arrayDelete removes the stored 7 before the arrayInsert
// adds the new one.
TEST(ZRSQLTableChangeTest, DeleteOfAPendingInsertLeavesNoRow) {
  Fixture f(idTextNumber());
  f.connection.addRow(7);
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 5, "new")));
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 6)));
  ASSERT_TRUE(f.deleteId(5));
  // Replacing a record: its delete comes first, the insert stays.
  ASSERT_TRUE(f.deleteId(7));
  ASSERT_TRUE(f.backend->insertRecord(record(f.connection.rowDefinition, 7, "again")));
  ASSERT_TRUE(f.backend->commit());
  EXPECT_EQ(f.connection.calls.back(),
            "arrayInsert: INSERT INTO T VALUES (:v1, :v2, :v3) rows=(6,'',0)(7,'again',0)");
  EXPECT_EQ(f.connection.rowIds(), (std::vector<uint64_t>{6, 7}));
}

// Deletes that cannot be cached as key records are sent at once with a literal WHERE, or refused
// without any call. deleteRecords and removeRecords behave the same in every case, and the delete
// cache never grows.
TEST(ZRSQLTableChangeTest, DeletesThatCannotWaitRunAtOnceOrAreRefused) {
  ZRUnsigned64 five(0, 5), wide(2, 0);
  ZRUnsigned32 two(2), narrowFive(5);
  ZRVarChar quoted("o'k", 0);
  struct Case {
    const char* name;
    void (*build)(ZRQuery&, const ZRType*, const ZRType*, const ZRType*);
    const char* statement;  // null: refused without a statement
  };
  const ZRType* values[] = {&five, &two, &wide};
  // The lambdas capture nothing, so they convert to the build function pointer; they receive five,
  // two and wide in that order.
  Case cases[] = {
      {"first column with an AND term",
       [](ZRQuery& q, const ZRType* a, const ZRType* b, const ZRType*) {
         q.setTerm(0, 0, a);
         q.addTerm(2, 0, b);
       },
       "DELETE FROM T WHERE ID=5 AND C=2"},
      {"other column",
       [](ZRQuery& q, const ZRType*, const ZRType* b, const ZRType*) { q.setTerm(2, 0, b); },
       "DELETE FROM T WHERE C=2"},
      {"IN on another column",
       [](ZRQuery& q, const ZRType*, const ZRType* b, const ZRType*) {
         q.setInTerm(2, {b, b});
       },
       "DELETE FROM T WHERE C IN (2,2)"},
      {"64-bit value in full",
       [](ZRQuery& q, const ZRType*, const ZRType*, const ZRType* c) {
         ZRUnsigned64 one(0, 1);
         q.setTerm(0, 0, &one);
         q.addTerm(0, 0, c);
       },
       "DELETE FROM T WHERE ID=1 AND ID=8589934592"},
      {"no main term", [](ZRQuery&, const ZRType*, const ZRType*, const ZRType*) {}, nullptr},
      {"greatest without a value",
       [](ZRQuery& q, const ZRType*, const ZRType*, const ZRType*) { q.setTerm(0, 1, nullptr); },
       nullptr},
      {"column out of range",
       [](ZRQuery& q, const ZRType*, const ZRType* b, const ZRType*) { q.setTerm(9, 0, b); },
       nullptr},
  };
  for (const Case& k : cases) {
    for (bool remove : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (remove ? " (remove)" : " (delete)"));
      Fixture f(idTextNumber());
      ZRQuery q;
      // wide is (2, 0), which is 2·2^32 = 8589934592 in the expected statement.
      k.build(q, values[0], values[1], values[2]);
      bool ok = remove ? f.backend->removeRecords(q) : f.backend->deleteRecords(q);
      EXPECT_EQ(ok, k.statement != nullptr);
      EXPECT_EQ(f.backend->deleteCache()->count(), 0);
      if (k.statement)
        EXPECT_EQ(f.connection.calls,
                  std::vector<std::string>{std::string("executeStatement: ") + k.statement});
      else
        EXPECT_TRUE(f.connection.calls.empty());
    }
  }

  // A key of another type than the first column cannot be bound as a key
  // record: it is deleted at once by its literal.
  Fixture f(idTextNumber());
  // narrowFive is a 32-bit value against the 64-bit ID column, so the delete runs at once.
  ZRQuery q;
  q.setTerm(0, 0, &narrowFive);
  ASSERT_TRUE(f.backend->deleteRecords(q));
  EXPECT_EQ(f.connection.calls,
            std::vector<std::string>{"executeStatement: DELETE FROM T WHERE ID=5"});
  ZRQuery in;
  // An IN list mixing a number with text is also run at once; the text is quoted with its quote
  // doubled.
  in.setInTerm(0, {&five, &quoted});
  ASSERT_TRUE(f.backend->deleteRecords(in));
  EXPECT_EQ(f.connection.calls.back(), "executeStatement: DELETE FROM T WHERE ID IN (5,'o''k')");
  EXPECT_EQ(f.backend->deleteCache()->count(), 0);
}

// An update writes every column of the record as SET and takes the WHERE from the query; key (1,
// 1) is 4294967297. An empty query is refused without a call, and select(none) returns an empty
// result without a call, leaving 3 calls in all.
TEST(ZRSQLTableChangeTest, UpdateAndSelectStatements) {
  Fixture f(idTextNumber());
  const uint64_t big = (uint64_t(1) << 32) + 1;
  ZRUnsigned64 key(1, 1), other(1, 0), three(0, 3);
  ZRQuery byKey;
  byKey.setTerm(0, 0, &key);
  ASSERT_TRUE(f.backend->updateRecords(byKey, record(f.connection.rowDefinition, big, "x'y", 3)));
  EXPECT_EQ(f.connection.calls.back(),
            "executeStatement: UPDATE T SET ID=4294967297, B='x''y', C=3 WHERE ID=4294967297");
  ZRQuery none;
  EXPECT_FALSE(f.backend->updateRecords(none, record(f.connection.rowDefinition, 1)));
  EXPECT_EQ(f.connection.calls.size(), 1u);

  ZRQuery greatest;
  greatest.setTerm(2, 1, nullptr);
  f.backend->select(greatest);
  EXPECT_EQ(f.connection.calls.back(),
            "selectRows: SELECT * FROM T WHERE C=(SELECT MAX(C) FROM T)");
  ZRQuery in;
  in.setInTerm(0, {&three, &other});
  f.backend->select(in);
  EXPECT_EQ(f.connection.calls.back(), "selectRows: SELECT * FROM T WHERE ID IN (3,4294967296)");
  ZRTableResultPtr empty = f.backend->select(none);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->count(), 0);
  EXPECT_EQ(f.connection.calls.size(), 3u);
}

// Calls iterateTable32 until it returns 0 (at most limit times); the ids of
// each delivery.
std::vector<std::vector<uint64_t>> walk(ZRSQLTableInterface& t, ZRUnsigned32& position,
                                        uint32_t width, int limit = 20) {
  // The limit stops the loop if iterateTable32 never returns 0. Each count it returns must match
  // the rows it delivered.
  std::vector<std::vector<uint64_t>> out;
  for (int i = 0; i < limit; ++i) {
    ZRTableResultPtr result;
    int32_t n = t.iterateTable32(position, result, width);
    if (n == 0) break;
    std::vector<uint64_t> ids;
    for (ZRTablePtr r = result->first(); r.ok(); r = result->next())
      ids.push_back(idOf(r->value(0)));
    EXPECT_EQ(static_cast<int32_t>(ids.size()), n);
    out.push_back(ids);
  }
  return out;
}

// Inclusive at both ends.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> v;
  for (uint64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// 250 ids with width 100: MAX gives 251, and each window starts after the last id delivered,
// giving (0, 100), (99, 199) and then 199–250. The position ends on the last delivered id.
TEST(ZRSQLTableIterateTest, WindowsOfIds) {
  ZRTableDefinitionPtr d = table({{"ID", 1, 0}, {"B", 1, 0}});
  Fixture f(d);
  for (uint64_t id = 1; id <= 250; ++id) f.connection.addRow(id);
  ZRUnsigned32 position(0);
  EXPECT_EQ(walk(*f.backend, position, 100),
            (std::vector<std::vector<uint64_t>>{range(1, 99), range(100, 198), range(199, 250)}));
  EXPECT_EQ(position.value(), 250u);
  EXPECT_EQ(f.connection.calls[0], "selectRows: SELECT MAX(ID) + 1 FROM T");
  EXPECT_EQ(f.connection.calls[1], "selectRows: SELECT * FROM T WHERE ID>0 AND ID<100 ORDER BY ID");

  // Empty windows are skipped within one call; widths below 2 still move on.
  struct Case {
    // Ids 1, 2, 3, 100 and 101: with width 10 the empty windows between 3 and 100 are passed over
    // within one call, so 100 and 101 arrive together. Widths 1 and 0 deliver one id per call.
    uint32_t width;
    std::vector<std::vector<uint64_t>> deliveries;
  } cases[] = {
      {10, {{1, 2, 3}, {100, 101}}},
      {1, {{1}, {2}, {3}, {100}, {101}}},
      {0, {{1}, {2}, {3}, {100}, {101}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    Fixture g(d);
    for (uint64_t id : {1, 2, 3, 100, 101}) g.connection.addRow(id);
    ZRUnsigned32 p(0);
    EXPECT_EQ(walk(*g.backend, p, k.width, 10), k.deliveries);
  }

  // An empty table makes MAX answer 0; the call returns 0 and still hands back a valid, empty
  // result.
  Fixture empty(d);
  ZRUnsigned32 p(0);
  ZRTableResultPtr result;
  EXPECT_EQ(empty.backend->iterateTable32(p, result, 100), 0);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->count(), 0);
}

// Near the top of the 32-bit range the window's upper bound is capped at 4294967296 rather than
// position + width, so the row at 2^33 is never delivered and the position stops at 4294967295.
TEST(ZRSQLTableIterateTest, TopOfThe32BitRangeAndErrors) {
  Fixture f(table({{"ID", 3, 0}}));
  f.connection.addRow(4294967290u);
  f.connection.addRow(4294967295u);
  f.connection.addRow(uint64_t(1) << 33);  // beyond what a 32-bit position reaches
  ZRUnsigned32 position(4294967200u);
  EXPECT_EQ(walk(*f.backend, position, 1000),
            (std::vector<std::vector<uint64_t>>{{4294967290u, 4294967295u}}));
  EXPECT_EQ(f.connection.calls[1],
            "selectRows: SELECT * FROM T WHERE ID>4294967200 AND ID<4294967296 ORDER BY ID");
  EXPECT_EQ(position.value(), 4294967295u);

  // A failure of either the MAX query or the ranged select makes the call return 0 and print the
  // report.
  for (const char* failWhen : {"MAX(", "ORDER BY"}) {
    SCOPED_TRACE(failWhen);
    Fixture g(table({{"ID", 1, 0}}));
    g.connection.addRow(5);
    g.connection.failWhen = failWhen;
    ZRUnsigned32 p(0);
    ZRTableResultPtr result;
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_EQ(g.backend->iterateTable32(p, result, 100), 0);
    EXPECT_NE(err.text().find("ZRSQLTableInterface::iterateTable32: ORA-00942"), std::string::npos);
  }
}

// Under verbose level 1 the constructor traces its name. When the interface is destroyed at the
// end of the scope, the pending insert is dropped without any call to the connection.
TEST(ZRSQLTableTest, TracesAndDropsPendingChangesAtTheEnd) {
  RecordingConnection c;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    ZRSQLTableInterfacePtr t(new ZRSQLTableInterface(c, "T", idTextNumber()));
    EXPECT_EQ(err.text(), "ZRSQLTableInterface::ZRSQLTableInterface\n");
    EXPECT_TRUE(t->tableFlag());
    EXPECT_TRUE(t->isOpen());
    EXPECT_TRUE(t->closeTable());
    EXPECT_TRUE(t->insertRecord(record(idTextNumber(), 1)));
  }
  EXPECT_TRUE(c.calls.empty());
  EXPECT_EQ(c.count(), 0);  // borrowed, never counted
}

}  // namespace
