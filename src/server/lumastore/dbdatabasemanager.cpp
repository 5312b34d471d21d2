/*
 * Implements the transaction bracket. The constructor stores the six table references in
 * container-to-configuration order. Begin only logs; commit and abort walk the tables, the soup
 * and the cache in one fixed order. The destructor drops the references in reverse.
 */
#include "server/lumastore/dbdatabasemanager.h"

#include "server/lumastore/dbobjectptr.h"

DBDatabaseManager::DBDatabaseManager(
    const ZRTableInterfacePtr& containerTable, const ZRTableInterfacePtr& documentTable,
    const ZRTableInterfacePtr& anchorTable, const ZRTableInterfacePtr& linkTable,
    const ZRTableInterfacePtr& versionTable, const ZRTableInterfacePtr& configurationTable,
    const ZRSoupInterfacePtr& soup, const DBHierarchyCacheInterfacePtr& cache)
    : tables_{containerTable, documentTable, anchorTable,
              linkTable,      versionTable,  configurationTable},
      soup_(soup),
      cache_(cache),
      log_(nullptr) {}

DBDatabaseManager::~DBDatabaseManager() {
  // Released in reverse order.
  cache_ = DBHierarchyCacheInterfacePtr();
  soup_ = ZRSoupInterfacePtr();
  for (int i = kTables - 1; i >= 0; --i) tables_[i] = ZRTableInterfacePtr();
}

void DBDatabaseManager::beginTransaction(int32_t type) {
  // Beginning touches no storage; only the log records it, and without a log it does nothing.
  if (log_ != nullptr) log_->logSVTransBeg(type);
}

void DBDatabaseManager::beginTransaction_oid(int32_t type, ObjectID object) {
  if (log_ != nullptr) log_->logSVTransBeg(type, object.value());
}

void DBDatabaseManager::commitTransaction() {
  for (ZRTableInterfacePtr& table : tables_)
    if (table.ok() && table->isOpen()) table->commit();
  if (soup_.ok() && soup_->isOpen()) soup_->commit();
  if (cache_.ok()) cache_->commit();
  // The end record: written only after the core is on disk.
  if (log_ != nullptr) log_->logSVTransEnd();
}

void DBDatabaseManager::abortTransaction() {
  for (ZRTableInterfacePtr& table : tables_)
    if (table.ok() && table->isOpen()) table->abort();
  if (soup_.ok() && soup_->isOpen()) soup_->abort();
  if (cache_.ok()) cache_->undo();
  if (log_ != nullptr) log_->logSVTransAbort();
  // Cached objects must not keep what the aborted transaction changed.
  DBObjectPtr::refreshAfterAbort();
}
