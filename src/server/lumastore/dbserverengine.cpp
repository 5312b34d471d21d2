/*
 * Opens the database for service and stops it cleanly. open installs the native core as the
 * process-wide core, runs startDatabase, and consumes "DBOK" so that a crash while serving leaves
 * no flag. It then opens the truncated transaction log, the core and the hierarchy cache, and
 * makes the managers. stop ends any pending work with a sync, closes the core and recreates "DBOK"
 * last. The destructor frees the managers before the log and the core, and clears the process-wide
 * pointers only while they still point at this engine's objects.
 */
#include "server/lumastore/dbserverengine.h"

#include <cstdio>

#include "common/kestova/uilanguage.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbstart.h"

DBServerEngine::DBServerEngine() : updateTime_(0), open_(false) {}

DBServerEngine::~DBServerEngine() {
  // The managers were made by the core and the database manager holds the log, so they go first.
  releaseManagers_();
  // Another log installed since open is left in place.
  if (DBLogHolder::log() == log_.get()) {
    DBLogHolder::setInstance(nullptr);
    DBLogHolder::setLog(nullptr);
  }
  log_.reset();
  if (DBDatabaseCore::instance() == core_.get()) DBDatabaseCore::setInstance(nullptr);
  core_.reset();
}

void DBServerEngine::releaseManagers_() {
  database_.reset();
  configurations_.reset();
  versions_.reset();
  hyperlinks_.reset();
  hierarchy_.reset();
  objects_.reset();
}

void DBServerEngine::open(bool complexTransactions) {
  DBObjectPtr::Init();
  core_.reset(new DBNativeDatabaseCore("lumastore"));
  DBDatabaseCore::setInstance(core_.get());
  startDatabase(nullptr);
  if (!core_->hasDBOK()) fatalError("database not OK!", 41);
  // From here on only stop recreates the flag, so an unclean end forces recovery at the next
  // start.
  if (!core_->removeDBOK()) fatalError("couldn't unlink DBOK!", 41);
  uint32_t t = 0;
  // When ".UpdTime" is missing or malformed, updateTime_ keeps its 0.
  if (readUpdateTime(t)) updateTime_ = t;
  log_.reset(new SVLog(complexTransactions));
  DBLogHolder::setLog(log_.get());
  if (!log_->logTo(RString(DBNativeDatabaseCore::kLogPath), true)) {
    std::fputs("Could not open the transaction log recover/recover.log\n", stderr);
    std::fflush(stderr);
    // This step exits with status 1 rather than calling fatalError.
    std::exit(1);
  }
  DBLogHolder::instance();
  if (!core_->open()) fatalError("Could not open database", -10);
  if (!core_->buildHierarchyCache()) fatalError("Could not build the container graph", -10);
  objects_.reset(core_->createObjectManager());
  hierarchy_.reset(core_->createHierarchyManager());
  hyperlinks_.reset(core_->createHyperlinkManager());
  versions_.reset(core_->createVersionManager());
  configurations_.reset(core_->createConfigurationManager());
  database_.reset(core_->createDatabaseManager());
  database_->setLog(log_.get());
  // Each failure before this line ends the process, so a return from open means every manager
  // exists.
  open_ = true;
}

void DBServerEngine::stop() {
  // open_ is cleared first, so a second call does nothing.
  if (!open_) return;
  open_ = false;
  if (log_->isPending()) {
    // The complex transaction is closed before the sync, so the sync mark follows a complete
    // transaction.
    if (log_->inComplexTransaction()) log_->logSVCplxTransEnd();
    if (!core_->sync()) fatalError("Database core: sync failed", -10);
    if (!log_->logSVSync()) fatalError("SVLog:fsync", -10);
  }
  releaseManagers_();
  const bool closed = core_->close();
  // The cache is emptied whether or not the close succeeded.
  DBObjectPtr::clearCache();
  // A file not closed (and so not synced) leaves no mark: the next start
  // recovers.
  if (!closed) fatalError("Database core: close failed", -10);
  // Only now is the database closed cleanly.
  if (!core_->createDBOK()) fatalError("Could not create DBOK", 41);
}
