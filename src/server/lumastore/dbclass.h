// DBClass: a class object (record class "Class", stored
// "TContainer=Class"), a collection that names a class with
// ZR_DC_ClassName (indexed). The server gives the name no meaning.
//
// Rules on top of DBCollection:
//   - created under the existing collection of the parameter text's
//     "Parent=" line (11 or 8) whose checkWrite passes (1), with at least
//     one valid, unused Name (3, 17; tested before the class name), a
//     class name (3) that no object carries (17), by "system" or the
//     record's author (1; Author defaults to the request's identified
//     user);
//   - never a cluster: always recorded as searchable;
//   - ZR_DC_ClassName is never added or removed (20).
// Trace line "ERASE DBClass" only while verbose_flag is set.
#ifndef ZR_SERVER_LUMASTORE_DBCLASS_H
#define ZR_SERVER_LUMASTORE_DBCLASS_H

#include "server/lumastore/classbase.h"
#include "server/lumastore/dbcollection.h"

class DBClass : public DBCollection {
 public:
  // A stored class object (the record factory): active, no cluster.
  explicit DBClass(Base* record);
  // DBObjectPtr::CreateNew: checked and inserted; active exactly when the
  // soup took it.
  DBClass(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBClass() override {}

  bool isClass() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  RString dcClassName() const;
};

#endif
