// DBServColl: a server collection (record class "ServColl"), the node of
// the collection hierarchy that stands for one server of a pool, named by
// its UServer value (indexed; several objects may carry one value).
//
// Rules on top of DBCollection:
//   - only "system" creates one (1), under the existing collection that
//     the parameter text's "Parent=" line names (11, or 8 for an id that
//     names no object) and whose checkWrite it passes (1), with at least
//     one Name (3), each valid and unused (17); Author defaults to the
//     request's identified user;
//   - never a cluster: always recorded as searchable;
//   - UServer is set only at creation: addField and removeField refuse it
//     (20).
// Everything else (rights, membership, erasing) is DBCollection's. Trace
// lines ("ERASE DBServColl", "DBServColl::addField",
// "DBServColl::removeField") only while verbose_flag is set.
#ifndef ZR_SERVER_LUMASTORE_DBSERVCOLL_H
#define ZR_SERVER_LUMASTORE_DBSERVCOLL_H

#include "server/lumastore/dbcollection.h"
#include "server/lumastore/servcollbase.h"

class DBServColl : public DBCollection {
 public:
  // A stored server collection (the record factory): active, no cluster.
  explicit DBServColl(Base* record);
  // DBObjectPtr::CreateNew: checked and inserted; active exactly when the
  // soup took it.
  DBServColl(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBServColl() override {}

  bool isServColl() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  // The UServer value read as an object id.
  ObjectID serverId() const;
};

#endif
