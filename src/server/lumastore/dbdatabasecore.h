// DBDatabaseCore: the database of one lumastore process as a whole -- the six
// tables and the object soup, their definitions, the in-memory hierarchy
// cache -- and the factories of the managers that work on it.
//
// Storage names (fixed): "ZRContainerTable", "ZRDocumentTable",
// "ZRAnchorTable", "ZRLinkTable", "ZRVersionTable", "ZRConfigurationTable"
// and "ZRObjectSoup". Table definitions come from the managers that own the
// tables, the soup definition from DBObjectManager. A concrete core (the
// native one, dbnativedatabasecore.h) implements the storage operations;
// this class implements the reorganisation of all storage objects, the
// hierarchy-cache build, the manager factories and the two upgrade flag
// files "DBUPGRADE" and "DBUPGRADE_4_2" (relative to the working
// directory, which is the database directory).
//
// Ownership: the core owns the hierarchy cache and the status file object;
// the cache interface is counted and shared with every database and
// hierarchy manager, which must be gone before the core. Each factory
// returns a new manager that the caller owns. One process-wide core
// (setInstance/instance), not owned by the pointer. One thread.
#ifndef ZR_SERVER_LUMASTORE_DBDATABASECORE_H
#define ZR_SERVER_LUMASTORE_DBDATABASECORE_H

#include "common/utils/str.h"
#include "server/lumastore/dbstatus.h"
#include "server/lumastore/hierarchy/dbhierarchycache.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrsoupdef.h"
#include "server/lumastore/storage/zrsoupinterface.h"

class DBDatabaseManager;
class DBObjectManager;
class DBHierarchyManager;
class DBHyperlinkManager;
class DBVersionManager;
class DBConfigurationManager;

class DBDatabaseCore {
 public:
  // Table positions, in the order every walk over the tables keeps.
  enum TableIndex : int32_t {
    kContainer = 0,
    kDocument,
    kAnchor,
    kLink,
    kVersion,
    kConfiguration,
    kTableCount
  };
  static const char* const kTableNames[kTableCount];
  static const char kSoupName[];  // "ZRObjectSoup"

  // Opens nothing. The status file object is for name + ".sta".
  explicit DBDatabaseCore(const RString& databaseName);
  virtual ~DBDatabaseCore();
  DBDatabaseCore(const DBDatabaseCore&) = delete;
  DBDatabaseCore& operator=(const DBDatabaseCore&) = delete;

  static void setInstance(DBDatabaseCore* core) { instance_ = core; }
  static DBDatabaseCore* instance() { return instance_; }

  // Access objects by storage name; empty for any other name.
  virtual ZRTableInterfacePtr getTable(const RString& name) = 0;
  virtual ZRSoupInterfacePtr getSoup(const RString& name) = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool create() = 0;
  virtual bool sync() = 0;
  // The clean-close mark "DBOK". create and remove answer true only once
  // the change is on disk: a start that finds the mark skips recovery.
  virtual bool hasDBOK() = 0;
  virtual bool createDBOK() = 0;
  virtual bool removeDBOK() = 0;
  virtual bool checkIntegrity() = 0;
  virtual bool createDirectories() = 0;
  virtual bool recoverToBackup() = 0;
  virtual bool recoverToSync() = 0;
  virtual bool prepareOnline() = 0;
  virtual bool finishOnline() = 0;
  // Reorganises the six tables in table order, then the soup, with a line
  // before each ("Reorganizing container table..." ... "Reorganizing object
  // soup..."); stops at the first failure ("Could not reorganize <x>
  // table"), leaving the tables before it reorganised.
  virtual bool reorganize();
  virtual bool commitAll() = 0;
  virtual bool abortAll() = 0;

  // Builds the hierarchy cache from the container and document tables
  // (which must be open), read the way the kind name says.
  bool buildHierarchyCache();

  DBDatabaseManager* createDatabaseManager();
  DBObjectManager* createObjectManager();
  DBHierarchyManager* createHierarchyManager();
  DBHyperlinkManager* createHyperlinkManager();
  DBVersionManager* createVersionManager();
  DBConfigurationManager* createConfigurationManager();

  // The upgrade flag files.
  bool hasDBUPGRADE();
  bool createDBUPGRADE();
  bool removeDBUPGRADE();
  bool hasDBUPGRADE_4_2();
  bool createDBUPGRADE_4_2();
  bool removeDBUPGRADE_4_2();

  const DBStatus& status() const { return status_; }
  void setStatus(int32_t value) { status_.setValue(value); }
  const RString& kindName() const { return kindName_; }
  const RString& databaseName() const { return databaseName_; }
  const RString& storageName(int32_t table) const { return names_[table]; }
  const RString& soupName() const { return names_[kTableCount]; }
  const ZRTableDefinitionPtr& tableDefinition(int32_t table) const {
    return tableDefinitions_[table];
  }
  const ZRSoupDefinitionPtr& soupDefinition() const { return soupDefinition_; }
  const DBHierarchyCacheInterfacePtr& cacheInterface() const { return cacheInterface_; }
  DBStatusFile* statusFile() { return statusFile_; }
  // Reorganisation definitions: empty unless set; the native storage
  // objects do not use them.
  const ZRTableDefinitionPtr& tableReorgDefinition(int32_t table) const {
    return tableReorg_[table];
  }
  void setTableReorgDefinition(int32_t table, const ZRTableDefinitionPtr& d) {
    tableReorg_[table] = d;
  }
  const ZRSoupDefinitionPtr& soupReorgDefinition() const { return soupReorg_; }
  void setSoupReorgDefinition(const ZRSoupDefinitionPtr& d) { soupReorg_ = d; }

 protected:
  DBHierarchyCache* cache_;
  DBHierarchyCacheInterfacePtr cacheInterface_;
  RString kindName_;
  RString names_[kTableCount + 1];
  ZRTableDefinitionPtr tableDefinitions_[kTableCount];
  ZRSoupDefinitionPtr soupDefinition_;
  ZRTableDefinitionPtr tableReorg_[kTableCount];
  ZRSoupDefinitionPtr soupReorg_;
  RString databaseName_;
  DBStatus status_;
  DBStatusFile* statusFile_;

 private:
  static DBDatabaseCore* instance_;
};

#endif
