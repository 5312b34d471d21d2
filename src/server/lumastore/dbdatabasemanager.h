// DBDatabaseManager: the transaction bracket of the database server.
//
// It holds the access objects of the six tables, the object soup and the
// hierarchy-cache interface (its own references, shared with every other
// manager over the same storage objects). The managers that change data
// leave their changes pending in those objects; commit makes them final in
// the order container, document, anchor, link, version and configuration
// table, then the soup (each only when open), then drops the cache's undo
// entries; abort takes them back in the same order, undoes the cache and,
// last, has the object cache make its objects current again
// (DBObjectPtr::refreshAfterAbort). A closed table or soup keeps its pending
// changes through both.
//
// Instances are made by the database core; the server, every connection
// reader and the start procedure each own one. One thread: one request's
// transaction ends before the next request is handled.
//
// The transaction log (not owned; none after construction): with a log,
// begin writes the begin record, commit ends with logSVTransEnd (the core is
// synced, then the end record written) and abort calls logSVTransAbort
// before the object cache's refresh. Without one, nothing is logged
// around the transaction (the storage objects' data records still go to the
// process-wide log while table-level logging is on).
#ifndef ZR_SERVER_LUMASTORE_DBDATABASEMANAGER_H
#define ZR_SERVER_LUMASTORE_DBDATABASEMANAGER_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "server/lumastore/hierarchy/dbhierarchycache.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrsoupinterface.h"
#include "server/lumastore/svlog.h"

class DBDatabaseManager {
 public:
  DBDatabaseManager(const ZRTableInterfacePtr& containerTable,
                    const ZRTableInterfacePtr& documentTable,
                    const ZRTableInterfacePtr& anchorTable, const ZRTableInterfacePtr& linkTable,
                    const ZRTableInterfacePtr& versionTable,
                    const ZRTableInterfacePtr& configurationTable, const ZRSoupInterfacePtr& soup,
                    const DBHierarchyCacheInterfacePtr& cache);
  virtual ~DBDatabaseManager();
  DBDatabaseManager(const DBDatabaseManager&) = delete;
  DBDatabaseManager& operator=(const DBDatabaseManager&) = delete;

  void setLog(SVLog* log) { log_ = log; }
  SVLog* log() const { return log_; }

  void beginTransaction(int32_t type);
  void beginTransaction_oid(int32_t type, ObjectID object);
  void commitTransaction();
  void abortTransaction();

  const ZRTableInterfacePtr& containerTable() const { return tables_[0]; }
  const ZRTableInterfacePtr& documentTable() const { return tables_[1]; }
  const ZRTableInterfacePtr& anchorTable() const { return tables_[2]; }
  const ZRTableInterfacePtr& linkTable() const { return tables_[3]; }
  const ZRTableInterfacePtr& versionTable() const { return tables_[4]; }
  const ZRTableInterfacePtr& configurationTable() const { return tables_[5]; }
  const ZRSoupInterfacePtr& soup() const { return soup_; }
  const DBHierarchyCacheInterfacePtr& cacheInterface() const { return cache_; }

 private:
  static const int kTables = 6;
  ZRTableInterfacePtr tables_[kTables];
  ZRSoupInterfacePtr soup_;
  DBHierarchyCacheInterfacePtr cache_;
  SVLog* log_;
};

#endif
