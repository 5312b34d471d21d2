// DBConfigurationManager: the saved configurations of collections
// ("ZRConfigurationTable").
//
// Columns: ZR_ROOT (64-bit id of the root collection, indexed), ZR_CID (the
// configuration id, 32-bit, indexed), ZR_MAJOR, ZR_MINOR (32-bit),
// ZR_METAINFO (64-bit id of the meta-information object), ZR_FLAGS
// (32-bit). Configuration ids have the high byte 0xff (0xff000001 the
// first): the session server tells a saved configuration's objects by it.
// The manager keeps its own reference to the table.
#ifndef ZR_SERVER_LUMASTORE_DBCONFIGURATIONMANAGER_H
#define ZR_SERVER_LUMASTORE_DBCONFIGURATIONMANAGER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "server/lumastore/storage/zrnativetable.h"

class DBConfigurationManager {
 public:
  enum Column : int32_t { kRoot = 0, kCid = 1, kMajor = 2, kMinor = 3, kMetaInfo = 4, kFlags = 5 };
  static const uint32_t kFirstCid = 0xff000001u;

  explicit DBConfigurationManager(const ZRTableInterfacePtr& configurationTable);
  ~DBConfigurationManager();
  DBConfigurationManager(const DBConfigurationManager&) = delete;
  DBConfigurationManager& operator=(const DBConfigurationManager&) = delete;

  static ZRTableDefinitionPtr configurationTableDefinition();

  // Whether the collection holds saved configurations.
  bool hasConfiguration(ObjectID collection);
  // A new row for a configuration of root with its numbers and the
  // meta-information object just created for it; its configuration id (one
  // above the greatest in the table) goes to cid. False when the table
  // refuses the row or no id is left.
  bool insertConfiguration(ObjectID root, uint32_t major, uint32_t minor, ObjectID metaInfo, uint32_t& cid);

  const ZRTableInterfacePtr& table() const { return configurations_; }

 private:
  ZRTableInterfacePtr configurations_;
};

#endif
