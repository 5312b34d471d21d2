// DBConfigurationManager: the saved configurations of collections
// ("ZRConfigurationTable").
//
// Columns: ZR_ROOT (64-bit id of the root collection, indexed), ZR_CID (the
// configuration id, 32-bit, indexed), ZR_MAJOR, ZR_MINOR (32-bit),
// ZR_METAINFO (64-bit id of the meta-information object), ZR_FLAGS
// (32-bit). Configuration ids have the high byte 0xff (0xff000001 the
// first): the session server tells a saved configuration's objects by it.
// A new id is one above the greatest ZR_CID of every record the table file
// holds, live or deleted, so an id stays taken after its entry is deleted
// (until a reorganisation drops the deleted rows).
// Rows inserted or removed stay pending until the database manager commits
// (an abort takes them back). The manager keeps its own reference to the
// table.
#ifndef ZR_SERVER_LUMASTORE_DBCONFIGURATIONMANAGER_H
#define ZR_SERVER_LUMASTORE_DBCONFIGURATIONMANAGER_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "server/lumastore/storage/zrnativetable.h"

// One row of the configuration table.
struct DBConfigurationEntry {
  ObjectID root;
  uint32_t cid = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  ObjectID metaInfo;
  uint32_t flags = 0;
};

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
  bool insertConfiguration(ObjectID root, uint32_t major, uint32_t minor, ObjectID metaInfo,
                           uint32_t& cid);
  // The entries of root, in ascending configuration id; their number.
  int32_t getConfigurations(ObjectID root, std::vector<DBConfigurationEntry>& out);
  // The entry of root with that version; false when there is none.
  bool getConfiguration(ObjectID root, uint32_t major, uint32_t minor, DBConfigurationEntry& out);
  // Removes the row of root with that version; false when there is none.
  bool removeConfiguration(ObjectID root, uint32_t major, uint32_t minor);
  // The greatest ZR_CID of every record of the table, deleted ones
  // included (a native table's every slot up to its counter); 0 when none.
  uint32_t greatestCid();

  const ZRTableInterfacePtr& table() const { return configurations_; }

 private:
  ZRTableInterfacePtr configurations_;
};

#endif
