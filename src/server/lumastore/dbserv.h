// DBServ: a server object (record class "Server"), the entry that stands
// for one server of a pool, named by its UServer value (the server's
// address; the soup indexes it, so "UServer=<address>" finds it).
//
// Rules on top of DBObject:
//   - only "system" creates one (1), and no object of the soup, server
//     collections included, may carry the same UServer value then (9);
//   - every user reads it (level 1; "system" 2), only "system" writes it;
//   - only "system" changes attributes (1), and UServer is never added or
//     removed (20, after the user test);
//   - Erase writes "ESER <reader> <time> <id>" to standard error first.
//
// Two ways in: the record factory (a stored object, active) and
// DBObjectPtr::CreateNew (checked and inserted; active exactly when the
// soup took it). Failures set the request's database error code.
#ifndef ZR_SERVER_LUMASTORE_DBSERV_H
#define ZR_SERVER_LUMASTORE_DBSERV_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/serverbase.h"

class DBServ : public DBObject {
 public:
  // A stored server object (the record factory): active.
  explicit DBServ(Base* record) : DBObject(record) {}
  // DBObjectPtr::CreateNew: only the record and the user are used.
  DBServ(Base* record, const DBObjectPtr::CreateArgs& args);
  // From an object text: the type and uniqueness checks, then the
  // insertion (no user test).
  explicit DBServ(const RString& text);
  ~DBServ() override {}

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isServer() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  RString server() const;

 private:
  ServerBase* serverRecord() const { return dynamic_cast<ServerBase*>(record()); }
  // Only "system" changes a server's fields, and never "UServer"; false
  // (error 1 or 20 set) otherwise.
  bool fieldChangeAllowed_(const RString& user, const RString& name);
  // The type (25) and uniqueness (9) checks and the insertion.
  void checkAndInsertNew_(bool checkUser, const RString& user);
  int32_t level_(DBAccessCache& cache, const RString& user);
};

#endif
