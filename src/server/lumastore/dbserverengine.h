// DBServerEngine: the database engine's share of the database server's main
// program -- opening the database for service and stopping it cleanly. The
// front end's main and the crash-test program drive the engine through it.
//
// open (ends the process on every failure):
//   1. DBObjectPtr::Init; 2. the native core "lumastore", installed as the
//   process-wide core; 3. startDatabase without a log; 4. "DBOK" required
//   (fatal "database not OK!", 41) and removed with the directory synced
//   (fatal "couldn't unlink DBOK!", 41), so that a crash or a power cut
//   from here on leaves no flag; 5. ".UpdTime"
//   read when present; 6. the SVLog (complex transactions as given),
//   installed as the process-wide log and opened on "recover/recover.log"
//   with truncation (failure: exit status 1); 7. table-level logging on;
//   8. the core opened, the hierarchy cache built, the five managers and one
//   database manager (with the log) made.
// The configuration (stop lists above all) must be applied before open:
// the start procedure's reorganisation computes index keys.
//
// stop: when the log is pending, an open complex transaction is ended, the
// core synced and a sync mark written; the core closed (fatal "Database
// core: close failed", -10, with no "DBOK"); the object cache emptied;
// "DBOK" created last, its directory synced (fatal "Could not create DBOK",
// 41). Nothing else may create "DBOK": a stop signal only asks the main loop
// to call stop.
//
// Ownership: the engine owns the core, the log and the managers; it
// uninstalls the process-wide core and log when it goes. One thread.
#ifndef ZR_SERVER_LUMASTORE_DBSERVERENGINE_H
#define ZR_SERVER_LUMASTORE_DBSERVERENGINE_H

#include <cstdint>
#include <memory>

#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/svlog.h"

class DBServerEngine {
 public:
  DBServerEngine();
  ~DBServerEngine();
  DBServerEngine(const DBServerEngine&) = delete;
  DBServerEngine& operator=(const DBServerEngine&) = delete;

  void open(bool complexTransactions);
  void stop();

  DBNativeDatabaseCore* core() { return core_.get(); }
  SVLog* log() { return log_.get(); }
  DBObjectManager* objects() { return objects_.get(); }
  DBHierarchyManager* hierarchy() { return hierarchy_.get(); }
  DBHyperlinkManager* hyperlinks() { return hyperlinks_.get(); }
  DBVersionManager* versions() { return versions_.get(); }
  DBConfigurationManager* configurations() { return configurations_.get(); }
  DBDatabaseManager* database() { return database_.get(); }
  // The value of ".UpdTime" at open; 0 when it had none.
  uint32_t updateTime() const { return updateTime_; }

 private:
  void releaseManagers_();

  std::unique_ptr<DBNativeDatabaseCore> core_;
  std::unique_ptr<SVLog> log_;
  std::unique_ptr<DBObjectManager> objects_;
  std::unique_ptr<DBHierarchyManager> hierarchy_;
  std::unique_ptr<DBHyperlinkManager> hyperlinks_;
  std::unique_ptr<DBVersionManager> versions_;
  std::unique_ptr<DBConfigurationManager> configurations_;
  std::unique_ptr<DBDatabaseManager> database_;
  uint32_t updateTime_;
  bool open_;
};

#endif
