// DBMetaInfo: a meta-information object (record class "MetaInfo"), which
// describes one saved configuration: "Author=" (the identified user of the
// inserting request), "TimeCreated=" and the entry's other lines
// ("ZR_ConfigurationComment="). It has no parents, children, anchors or
// links; its client text is its stored text.
//
// Rules on top of DBObject:
//   - only a "MetaInfo" record makes one (25, nothing inserted);
//   - at insertion an empty TimeCreated becomes the current time (four-digit
//     year) and an empty Author the request's identified user (when there
//     is one);
//   - every user reads it (level 1); "system" and the user whose name
//     equals the whole Author value (exact, case-sensitive) have level 2
//     and pass checkWrite (after the write-stop 18, user-lock 43 and
//     reader-lock 19 tests);
//   - only "system" adds or removes attributes (1), with DBObject's rules.
//
// Three ways in: the record factory (a stored object, active),
// DBObjectPtr::CreateNew and a record text (both checked and inserted;
// active exactly when the soup took it). Failures set the request's
// database error code. No trace lines of its own.
#ifndef ZR_SERVER_LUMASTORE_DBMETAINFO_H
#define ZR_SERVER_LUMASTORE_DBMETAINFO_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/metainfobase.h"

class DBMetaInfo : public DBObject {
 public:
  // A stored object (the record factory): active.
  explicit DBMetaInfo(Base* record) : DBObject(record) {}
  // DBObjectPtr::CreateNew: only the record is used.
  DBMetaInfo(Base* record, const DBObjectPtr::CreateArgs& args);
  // From a record text.
  explicit DBMetaInfo(const RString& text);
  ~DBMetaInfo() override {}

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isMetaInfo() const override { return true; }
  bool Erase() override;
  bool CheckAndInsert() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

 private:
  MetaInfoBase* metaRecord() const { return dynamic_cast<MetaInfoBase*>(record()); }
  // The class test (25), then CheckAndInsert.
  void create_();
  int32_t level_(DBAccessCache& cache, const RString& user);
};

#endif
