/*
 * Works like the server-collection record, for a plain server object: the header is a type line
 * plus UServer, parsing keeps the last UServer line, and the keys are the base keys plus UServer.
 */
#include "server/lumastore/serverbase.h"

ZR_RECORD_CLASS_DEFINE(ServerBase, Base, "Server")

RString ServerBase::storedHeader() const {
  RString out("TType=Server\n");
  appendValue(out, "UServer", server_);
  return out;
}

Base* ServerBase::makeObject(const BaseObject* bo, int32_t position) const {
  RString server;
  ServerBase* result =
      parseLayer<ServerBase>(bo, position, [&server](const Line& line, const Base*&) {
        if (!line.is("UServer")) return kRemainder;
        server = line.value();
        return kTaken;
      });
  mergeValue(result->server_, server);
  return result;
}

int32_t ServerBase::getKeys(IndexKeyMap& keys) const {
  // The base keys go in first, so the returned count covers them as well.
  Base::getKeys(keys);
  addKeys(keys, "UServer", server_);
  return keys.count();
}
