// ServCollBase: the record of a server collection, which stands for a
// server of a pool (subtype ServColl, its server in UServer).
#ifndef ZR_SERVER_LUMASTORE_SERVCOLLBASE_H
#define ZR_SERVER_LUMASTORE_SERVCOLLBASE_H

#include "server/lumastore/collectionbase.h"

class ServCollBase : public CollectionBase {
  ZR_RECORD_CLASS(ServCollBase)

 public:
  ServCollBase() {}

  bool isA(const RString& n) const override { return n == name() || CollectionBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& server() const { return server_; }
  void setServer(const RString& v) { server_ = v; }

 private:
  RString server_;
};

#endif
