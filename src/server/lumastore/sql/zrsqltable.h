// ZRSQLTableInterface: a table of the engine (ZRTableInterface) kept as a
// table of an Oracle database. Every operation becomes Oracle SQL text that
// goes to a ZRSQLConnection; the connection's implementation (the client
// library, binding, result conversion) lives outside this system, and the
// database server never constructs this backend.
//
// Ownership: the connection is borrowed. The backend neither counts nor
// frees it; it must outlive the backend. The backend shares the records
// handed to insertRecord (no copy) until they are sent.
//
// SQL text written (the statements and bind names are the contract with any
// connection):
//   - values: ZRType::stored(), except that a ZRUnsigned64 is written as its
//     full 64-bit decimal (its shared stored form carries the low word only);
//     a column without a value (unknown type) is written as NULL;
//   - conditions: " WHERE c=v" with " AND c=v" per AND term, or
//     " WHERE c IN (v1,v2)" (the AND terms of an IN query are not written);
//   - the first column plays the record id: cached deletes, the document
//     table upgrade and iterateTable32 select by it.
//
// Changes: inserts into tables of at most 4 or exactly 6 columns and deletes
// by the first column wait in two caches and go out at commit as one array
// statement each (deletes first, bound to ":v1"; then inserts bound to
// ":v1" to ":vN"); all other changes are sent at once. A delete that a cached
// insert precedes drops that insert from the cache, so that an insert and a
// delete of the same id within one commit leave no row. commit empties the
// caches only when both statements succeed (a failed commit is retried
// whole by the next one); abort and the destructor drop what is cached;
// statements already sent are never undone here. select and the
// statements sent at once do not see cached inserts.
//
// Failures: results are false (0 for iterateTable32, the connection's
// answer for select); while verbose_flag is set every step and failure is
// traced to standard error, a failure as a fixed prefix followed by the
// connection's errorText. A query without a usable condition (no main term,
// a value term without a value, a column out of range) is refused by
// deleteRecords/removeRecords/updateRecords and yields an empty select
// result: it never turns into a statement over the whole table.
//
// Single-threaded: runs in its caller's thread.
#ifndef ZR_SERVER_LUMASTORE_SQL_ZRSQLTABLE_H
#define ZR_SERVER_LUMASTORE_SQL_ZRSQLTABLE_H

#include <cstdint>

#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrtable.h"

// The SQL connection that the backend works through. Only the operations the
// backend calls are declared here; an implementation adds its own (connect,
// transactions, ...) in its subclass.
class ZRSQLConnection : public virtual RefCounted {
 public:
  ZRSQLConnection() {}
  ~ZRSQLConnection() override {}
  ZRSQLConnection(const ZRSQLConnection&) = delete;
  ZRSQLConnection& operator=(const ZRSQLConnection&) = delete;

  // The text and code of the last error; code 0 means none.
  virtual RString errorText() = 0;
  virtual int32_t errorCode() = 0;
  // True when the database holds the table; check errorCode afterwards.
  virtual bool tableExists(const RString& table) = 0;
  // Runs one statement; true on success.
  virtual bool executeStatement(const RString& sql) = 0;
  // Runs a CREATE TABLE or CREATE INDEX; object is the name it creates,
  // argument what createTable received.
  virtual bool executeCreate(const RString& sql, const RString& object, int32_t argument) = 0;
  // Run sql once per record of records, binding its values in definition
  // column order to ":v1", ":v2", ...; true on success.
  virtual bool arrayDelete(const RString& sql, const ZRTableDefinitionPtr& definition,
                           const ZRTableResultPtr& records) = 0;
  virtual bool arrayInsert(const RString& sql, const ZRTableDefinitionPtr& definition,
                           const ZRTableResultPtr& records) = 0;
  // Runs a query; its rows as records built by definition (one value per
  // column, in column order). flags is always 0 here. May return null.
  virtual ZRTableResultPtr selectRows(const RString& sql, const ZRTableDefinitionPtr& definition,
                                      int32_t flags) = 0;
};

typedef SmartPtr<ZRSQLConnection> ZRSQLConnectionPtr;

class ZRSQLTableInterface : public ZRTableInterface {
 public:
  // REQUIRES: definition is not null; connection outlives this object.
  ZRSQLTableInterface(ZRSQLConnection& connection, const RString& name,
                      const ZRTableDefinitionPtr& definition);
  // Drops cached changes without sending them.
  ~ZRSQLTableInterface() override;

  // Creates the table, its primary key (the key columns) and one index per
  // indexed or unique column but the first key column; true without a
  // statement when the table exists. argument goes to every executeCreate.
  bool createTable(int32_t argument) override;
  bool tableFlag() override { return true; }
  // Drops the indexes of indexed columns (but the first key column) and the
  // table; true without a statement when the table does not exist.
  bool dropTable() override;
  // False also when the connection reports an error.
  bool tableExists() override;
  // True when the table exists. The table "ZRDocumentTable" in its old form
  // (2 columns) gets ZR_MAJOR, ZR_MINOR, ZR_FLAGS1 and ZR_FLAGS2, set to 0
  // in committed windows of 10000 ids.
  bool openTable() override;
  bool closeTable() override { return true; }
  bool isOpen() override { return true; }
  // createTable(argument).
  bool reorganizeTable(int32_t argument) override;
  bool insertRecord(const ZRTablePtr& record) override;
  bool updateRecords(const ZRQuery& query, const ZRTablePtr& record) override;
  bool removeRecords(const ZRQuery& query) override;
  bool deleteRecords(const ZRQuery& query) override;
  bool commit() override;
  bool abort() override;
  ZRTableResultPtr select(const ZRQuery& query) override;

  // Delivers into output the next non-empty window of records whose first
  // column lies between position and position + width (both exclusive),
  // ordered by it, and moves position to the window's last id; returns the
  // number delivered, 0 at the end of the table or on error. A width below 2
  // counts as 2. Only ids below 2^32 are reached.
  int32_t iterateTable32(ZRUnsigned32& position, ZRTableResultPtr& output, uint32_t width);

  // The changes waiting for commit (for inspection).
  const ZRTableResultPtr& insertCache() const { return insertCache_; }
  const ZRTableResultPtr& deleteCache() const { return deleteCache_; }

 private:
  bool idRangeEnd_(uint64_t& end);
  bool cacheDeletion_(const ZRType& key);
  void report_(const char* prefix);

  ZRSQLConnection& connection_;
  ZRTableResultPtr insertCache_;
  ZRTableResultPtr deleteCache_;
  ZRTableDefinitionPtr keyDefinition_;
};

typedef SmartPtr<ZRSQLTableInterface> ZRSQLTableInterfacePtr;

#endif
