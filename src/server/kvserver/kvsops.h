// The session's object operations (KVSReader, see kvsreader.h) share these
// types: ObjectRecordItem, one object record in the record lists that
// KVSReader::fetchObjectList and its kin fill, and the fixed record of the
// root collection.
//
// Record lists are IntrusiveLists of ObjectRecordItem owned by the caller
// (clear() deletes the items).
#ifndef ZR_SERVER_KVSERVER_KVSOPS_H
#define ZR_SERVER_KVSERVER_KVSOPS_H

#include <cstdint>

#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

// The record of the root collection (id 0) in distributed mode.
extern const char kKvsRootRecord[];

class ObjectRecordItem : public IntrusiveListNode {
 public:
  ObjectRecordItem(uint32_t serverNumber, uint32_t objectId, const RString& text)
      : server(serverNumber), id(objectId), record(text) {}
  // Orders by id as numbers.
  bool lessThan(const IntrusiveListNode* other) const override;

  uint32_t server;  // 0: this server; top byte 0xff: a saved configuration
  uint32_t id;
  RString record;
};

// A record list that deletes its items with itself.
class ObjectRecordList : public IntrusiveList {
 public:
  ObjectRecordList() {}
  ~ObjectRecordList() { clear(); }
};

#endif
