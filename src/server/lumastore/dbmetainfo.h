// DBMetaInfo: a meta-information object (record class "MetaInfo"), which
// describes one saved configuration: "Author=" (the identified user of the
// inserting request, in the text it is made from), "TimeCreated=" (filled
// in at insertion when the text has none) and the entry's other lines
// ("ZR_ConfigurationComment="). Its client text is its stored text.
//
// Two ways in: the record factory (a stored object, active) and
// DBObjectPtr::CreateNew (a new object, inserted; active exactly when the
// soup took it). Rights are DBObject's own: only "system" reads or writes
// it directly; the configuration requests reach it through their root
// collection's rights.
#ifndef ZR_SERVER_LUMASTORE_DBMETAINFO_H
#define ZR_SERVER_LUMASTORE_DBMETAINFO_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"

class DBMetaInfo : public DBObject {
 public:
  explicit DBMetaInfo(Base* record) : DBObject(record) {}
  DBMetaInfo(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBMetaInfo() override {}

  bool isMetaInfo() const override { return true; }
};

#endif
