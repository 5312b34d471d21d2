// DBNativeDatabaseCore: the database core over the storage engine's native
// files, laid out below the working directory (the database directory):
//
//   tables/<table>.tbl            one page file per table (zrnativetable.h)
//   soups/ZRObjectSoup.obj        the object soup (zrsoup.h)
//   indexes/                      every B-tree index file
//   recover/recover.log           the transaction log (svlog.h) and its
//                                 rotated copies
//   configurations/               made with the others, used by nobody here
//   DBOK                          empty; present = closed cleanly
//
// The core holds one table object per table and the soup object for its
// whole life (counted references); getTable/getSoup hand out new counted
// interfaces over them. Nothing touches the disk at construction. Progress
// and error lines go to standard error whatever the verbose flag says.
// Fatal paths end the process through fatalError: a storage object missing
// in checkIntegrity (-8), RESTORE_MODE without a readable log (-11).
// One thread.
#ifndef ZR_SERVER_LUMASTORE_DBNATIVEDATABASECORE_H
#define ZR_SERVER_LUMASTORE_DBNATIVEDATABASECORE_H

#include "server/lumastore/dbdatabasecore.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrsoup.h"

class DBNativeDatabaseCore : public DBDatabaseCore {
 public:
  static const char kLogPath[];  // "recover/recover.log"

  explicit DBNativeDatabaseCore(const RString& databaseName);
  ~DBNativeDatabaseCore() override;

  ZRTableInterfacePtr getTable(const RString& name) override;
  ZRSoupInterfacePtr getSoup(const RString& name) override;
  // Opens the six tables with their indexes, then the soup; stops at the
  // first failure (what opened stays open).
  bool open() override;
  // Closes all seven, even after a failure; true when all closed.
  bool close() override;
  bool create() override;
  // Writes every table's counter and syncs every file, the soup's too; all
  // seven are tried; true when all succeeded.
  bool sync() override;
  bool hasDBOK() override;
  // Each syncs the database directory after its change, so that the mark's
  // presence survives a power cut as the caller saw it; false, with an
  // "ERROR: ..." line naming the reason, when the file or the directory
  // sync fails. A missing "DBOK" counts as removed.
  bool createDBOK() override;
  bool removeDBOK() override;
  // Opens and closes the soup, then each table; false (with a warning) at
  // the first that does not open.
  bool checkIntegrity() override;
  // "tables", "soups", "indexes", "recover", "configurations" (0755); stops
  // at the first that cannot be made.
  bool createDirectories() override;
  bool recoverToBackup() override;
  bool recoverToSync() override;
  bool prepareOnline() override { return true; }
  bool finishOnline() override { return true; }
  bool reorganize() override;
  bool commitAll() override;
  bool abortAll() override;

  const RString& tableDirectory() const { return tableDir_; }
  const RString& soupDirectory() const { return soupDir_; }
  const RString& indexDirectory() const { return indexDir_; }
  const RString& recoverDirectory() const { return recoverDir_; }
  // The storage objects themselves (crash recovery works on them directly).
  const ZRNativeTablePtr& nativeTable(int32_t table) const { return tables_[table]; }
  const ZRNativeSoupPtr& nativeSoup() const { return soup_; }
  // Test hook: drops one storage object (0..5 tables, 6 the soup), as if it
  // could not be constructed.
  void dropStorageObject(int32_t which);

 private:
  ZRNativeTablePtr tables_[kTableCount];
  ZRNativeSoupPtr soup_;
  RString tableDir_;
  RString soupDir_;
  RString indexDir_;
  RString recoverDir_;
  RString configurationsDir_;
};

#endif
