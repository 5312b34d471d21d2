/*
 * Gives the server-collection record its header text and index keys, and rebuilds it from stored
 * lines. Both headers extend the collection base's header with a subtype line and the UServer
 * value. makeObject parses one layer and keeps that value, and getKeys adds it to the collection
 * keys.
 */
#include "server/lumastore/servcollbase.h"

#include <iostream>

#include "common/utils/zrassert.h"

ZR_RECORD_CLASS_DEFINE(ServCollBase, CollectionBase, "ServColl")

RString ServCollBase::storedHeader() const {
  RString out = CollectionBase::storedHeader();
  out += "TCollection=ServColl\n";
  appendValue(out, "UServer", server_);
  return out;
}

RString ServCollBase::clientHeader() const {
  RString out = CollectionBase::clientHeader();
  out += "CollectionType=ServColl\n";
  appendValue(out, "UServer", server_);
  return out;
}

// Each UServer line overwrites server, so when there are several the last one is merged into the
// result. Any other line is answered kRemainder instead of being taken.
Base* ServCollBase::makeObject(const BaseObject* bo, int32_t position) const {
  traceParse("\n===ServCollBase::makeObject\n", bo);
  RString server;
  ServCollBase* result =
      parseLayer<ServCollBase>(bo, position, [&server](const Line& line, const Base*&) {
        if (!line.is("UServer")) return kRemainder;
        server = line.value();
        if (verbose_flag)
          std::cerr << "server_address (UServer) = " << line.value().chars() << std::endl;
        return kTaken;
      });
  mergeValue(result->server_, server);
  return result;
}

int32_t ServCollBase::getKeys(IndexKeyMap& keys) const {
  addCollectionKeys(keys);
  // The count returned is of the whole map, including keys it held before the call.
  addKeys(keys, "UServer", server_);
  return keys.count();
}
