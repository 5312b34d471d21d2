// DBVersionManager: the version table ("ZRVersionTable"): one row per
// object under version control.
//
// Columns: ZR_OID (64-bit id), ZR_MAJOR, ZR_MINOR (32-bit), ZR_NEXT,
// ZR_PREVIOUS, ZR_INITIAL, ZR_COMMITTED, ZR_EXPERIMENTAL, ZR_FINAL,
// ZR_BRANCH_LEFT, ZR_BRANCH_RIGHT (64-bit ids), ZR_MAX_VERSIONS,
// ZR_ACTIVE_VERSIONS, ZR_FLAGS (32-bit); indexed by ZR_OID and ZR_INITIAL.
// The manager keeps its own reference to the table.
//
// getVersionInfo answers from a memo of the rows it read (an id without
// row is looked up in the index each time, which reads no record), so that
// reading many versioned objects costs one record read per object once. The memo follows the
// manager's own row changes, is emptied when a transaction aborts (the object cache's generation
// moves on) and when it holds more than kMemoLimit ids. Every change of the version table must
// therefore go through insertRow, changeRow and removeRow.
#ifndef ZR_SERVER_LUMASTORE_DBVERSIONMANAGER_H
#define ZR_SERVER_LUMASTORE_DBVERSIONMANAGER_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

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

  // The row changes of the version requests, pending until the database
  // manager commits (an abort takes them back); false when the table
  // refuses one. The five columns not in DBVersionInfo are written 0.
  // A new row for info.objectId.
  bool insertRow(const DBVersionInfo& info);
  // The object's row replaced by info (same object id).
  bool changeRow(const DBVersionInfo& info);
  bool removeRow(ObjectID object);
  // The rows whose ZR_INITIAL is initial (one sequence), appended to out
  // in table order; their number.
  int32_t getSequence(ObjectID initial, std::vector<DBVersionInfo>& out);

  const ZRTableInterfacePtr& table() const { return versions_; }

  static const size_t kMemoLimit = 100000;

 private:
  struct Memo {
    bool present = false;
    DBVersionInfo info;
  };
  // The memo, emptied first when an abort happened since it was filled.
  std::unordered_map<uint32_t, Memo>& memo_();

  ZRTableInterfacePtr versions_;
  std::unordered_map<uint32_t, Memo> memo_map_;
  uint32_t memoGeneration_ = 0;
};

#endif
