// ServerBase: the record of a server object (stored "TType=Server"), which
// stands for one server of a pool; its client form is its stored form.
#ifndef ZR_SERVER_LUMASTORE_SERVERBASE_H
#define ZR_SERVER_LUMASTORE_SERVERBASE_H

#include "server/lumastore/storage/base.h"

class ServerBase : public Base {
  ZR_RECORD_CLASS(ServerBase)

 public:
  ServerBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override { return storedHeader(); }
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& server() const { return server_; }
  void setServer(const RString& v) { server_ = v; }

 private:
  RString server_;
};

#endif
