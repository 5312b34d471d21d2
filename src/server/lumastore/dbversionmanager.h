// DBVersionManager: the version table ("ZRVersionTable"): one row per
// object under version control.
//
// Columns: ZR_OID (64-bit id), ZR_MAJOR, ZR_MINOR (32-bit), ZR_NEXT,
// ZR_PREVIOUS, ZR_INITIAL, ZR_COMMITTED, ZR_EXPERIMENTAL, ZR_FINAL,
// ZR_BRANCH_LEFT, ZR_BRANCH_RIGHT (64-bit ids), ZR_MAX_VERSIONS,
// ZR_ACTIVE_VERSIONS, ZR_FLAGS (32-bit); indexed by ZR_OID and ZR_INITIAL.
// The manager keeps its own reference to the table.
#ifndef ZR_SERVER_LUMASTORE_DBVERSIONMANAGER_H
#define ZR_SERVER_LUMASTORE_DBVERSIONMANAGER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "server/lumastore/storage/zrnativetable.h"

// The entries of one version-table row, each unsigned 32-bit; ids are 0
// when absent. Major and minor both 4294967295 mark the experimental
// version.
struct DBVersionInfo {
  static const uint32_t kExperimental = 4294967295u;

  uint32_t objectId = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t next = 0;
  uint32_t previous = 0;
  uint32_t initial = 0;
  uint32_t committed = 0;
  uint32_t experimental = 0;
  uint32_t final = 0;
};

class DBVersionManager {
 public:
  enum Column : int32_t {
    kOid = 0,
    kMajor = 1,
    kMinor = 2,
    kNext = 3,
    kPrevious = 4,
    kInitial = 5,
    kCommitted = 6,
    kExperimental = 7,
    kFinal = 8,
    kBranchLeft = 9,
    kBranchRight = 10,
    kMaxVersions = 11,
    kActiveVersions = 12,
    kFlags = 13
  };

  explicit DBVersionManager(const ZRTableInterfacePtr& versionTable);
  ~DBVersionManager();
  DBVersionManager(const DBVersionManager&) = delete;
  DBVersionManager& operator=(const DBVersionManager&) = delete;

  static ZRTableDefinitionPtr versionTableDefinition();

  // The object's row; false, info unchanged, when it has none.
  bool getVersionInfo(ObjectID object, DBVersionInfo& info);

  const ZRTableInterfacePtr& table() const { return versions_; }

 private:
  ZRTableInterfacePtr versions_;
};

#endif
