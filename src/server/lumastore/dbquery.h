// DBQuery: a query collection (record class "Query", stored
// "TContainer=Query") with three single-valued attributes of its own:
// ZR_KeyQuery, ZR_ContentQuery and ZR_Subscriber (only the subscriber is
// indexed). The server stores and guards them; it does not run the
// queries.
//
// Rules on top of DBCollection:
//   - created with a key or a content query (3, before the parent is
//     looked at), under the existing collection of the parameter text's
//     "Parent=" line (11 or 8) whose checkWrite passes (1), with at least
//     one valid, unused Name (3, 17), by "system" or the record's author
//     (1; Author defaults to the request's identified user);
//   - never a cluster: always recorded as searchable;
//   - each of the three attributes is added only while empty (22) and
//     removed (cleared) whatever value or mode is named.
// Trace line "ERASE DBQuery" only while verbose_flag is set.
#ifndef ZR_SERVER_LUMASTORE_DBQUERY_H
#define ZR_SERVER_LUMASTORE_DBQUERY_H

#include "server/lumastore/dbcollection.h"
#include "server/lumastore/querybase.h"

class DBQuery : public DBCollection {
 public:
  // A stored query collection (the record factory): active, no cluster.
  explicit DBQuery(Base* record);
  // DBObjectPtr::CreateNew: checked and inserted; active exactly when the
  // soup took it.
  DBQuery(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBQuery() override {}

  bool isQuery() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  RString keyQuery() const;
  RString contentQuery() const;
  RString subscriber() const;

 private:
  QueryBase* queryRecord() const { return dynamic_cast<QueryBase*>(record()); }
};

#endif
