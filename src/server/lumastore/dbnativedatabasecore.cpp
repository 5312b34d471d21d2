/*
 * Runs the native storage: six table objects and one soup, held as counted references for the
 * core's life. Open, close, create, sync, commit and abort take the tables by index and then the
 * soup, while checkIntegrity takes the soup first. The DBOK mark in the working directory is made
 * and removed with a directory sync, and both recoveries replay recover/recover.log through
 * RSVLog. Status becomes online only after a full open, and offline after close or create.
 */
#include "server/lumastore/dbnativedatabasecore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/kestova/uilanguage.h"
#include "common/utils/file.h"
#include "server/lumastore/rsvlog.h"

const char DBNativeDatabaseCore::kLogPath[] = "recover/recover.log";

namespace {

// Indexed like tables_ and names_, giving each table's word in the progress lines; it must keep
// exactly kTableCount entries.
const char* const kTableWords[DBDatabaseCore::kTableCount] = {
    "container", "document", "anchor", "link", "version", "configuration"};

void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

// A line naming the failed step and the system's reason.
void failure(const char* text) {
  // errno is saved first because the output call may change it.
  const int err = errno;
  std::fprintf(stderr, "ERROR: %s: %s\n", text, std::strerror(err));
  std::fflush(stderr);
}

}  // namespace

DBNativeDatabaseCore::DBNativeDatabaseCore(const RString& databaseName)
    : DBDatabaseCore(databaseName),
      tableDir_("tables"),
      soupDir_("soups"),
      indexDir_("indexes"),
      recoverDir_("recover"),
      configurationsDir_("configurations") {
  kindName_ = "Native";
  // Each table takes its name and definition by index, with directory prefixes such as "tables/"
  // and "indexes/". The soup shares the index directory.
  for (int32_t i = 0; i < kTableCount; ++i)
    tables_[i] =
        new ZRNativeTable(names_[i], tableDefinitions_[i], tableDir_ + "/", indexDir_ + "/");
  soup_ = new ZRNativeSoup(kSoupName, soupDefinition_, soupDir_ + "/", indexDir_ + "/");
}

DBNativeDatabaseCore::~DBNativeDatabaseCore() {
  // Releases the soup first, then the tables in reverse index order.
  soup_ = ZRNativeSoupPtr();
  for (int32_t i = kTableCount - 1; i >= 0; --i) tables_[i] = ZRNativeTablePtr();
}

// Any other value, such as -1 or 7, changes nothing.
void DBNativeDatabaseCore::dropStorageObject(int32_t which) {
  if (which >= 0 && which < kTableCount)
    tables_[which] = ZRNativeTablePtr();
  else if (which == kTableCount)
    soup_ = ZRNativeSoupPtr();
}

ZRTableInterfacePtr DBNativeDatabaseCore::getTable(const RString& name) {
  // A dropped table gives the same empty interface as an unknown name. Each call wraps the table
  // in a new interface.
  for (int32_t i = 0; i < kTableCount; ++i)
    if (name == names_[i] && tables_[i].ok()) return new ZRNativeTableInterface(tables_[i]);
  return ZRTableInterfacePtr();
}

ZRSoupInterfacePtr DBNativeDatabaseCore::getSoup(const RString& name) {
  if (!soup_.ok()) return ZRSoupInterfacePtr();
  return ZRNativeSoupInterface::forName(name, soup_);
}

bool DBNativeDatabaseCore::open() {
  line("Opening database...");
  char text[80];
  for (int32_t i = 0; i < kTableCount; ++i) {
    std::snprintf(text, sizeof text, "  Opening %s table...", kTableWords[i]);
    line(text);
    // Returns at the first failure without setting the status, so the earlier status stays.
    if (!tables_[i].ok() || !tables_[i]->open(false)) return false;
  }
  line("  Opening object soup...");
  if (!soup_.ok() || !soup_->open(false)) return false;
  line("Database online.");
  setStatus(DBStatus::DB_ONLINE);
  return true;
}

bool DBNativeDatabaseCore::close() {
  line("Closing database...");
  bool ok = true;
  char text[80];
  for (int32_t i = 0; i < kTableCount; ++i) {
    std::snprintf(text, sizeof text, "  Closing %s table...", kTableWords[i]);
    line(text);
    // A failure is recorded and the loop goes on, so every table is still tried.
    if (!tables_[i].ok() || !tables_[i]->close(false)) ok = false;
  }
  line("  Closing object soup...");
  // A soup that is not open has nothing to close.
  if (!soup_.ok() || (soup_->isOpen() && !soup_->close())) ok = false;
  line("Database closed.");
  setStatus(DBStatus::DB_OFFLINE);
  return ok;
}

bool DBNativeDatabaseCore::create() {
  line("Creating database...");
  // All directories must exist before any file is created.
  if (!createDirectories()) {
    line("Could not create native database environment");
    return false;
  }
  char text[80];
  for (int32_t i = 0; i < kTableCount; ++i) {
    std::snprintf(text, sizeof text, "  Creating %s table...", kTableWords[i]);
    line(text);
    if (!tables_[i].ok() || !tables_[i]->create()) return false;
  }
  line("  Creating object soup...");
  if (!soup_.ok() || !soup_->create()) return false;
  line("Database created.");
  // A new database is left offline; open must follow before use.
  setStatus(DBStatus::DB_OFFLINE);
  return true;
}

bool DBNativeDatabaseCore::sync() {
  bool ok = true;
  // A failed flush does not stop the later tables or the soup.
  for (int32_t i = 0; i < kTableCount; ++i)
    if (!tables_[i].ok() || !tables_[i]->flush()) ok = false;
  // A closed soup has nothing unwritten.
  if (!soup_.ok() || (soup_->isOpen() && !soup_->sync())) ok = false;
  return ok;
}

bool DBNativeDatabaseCore::hasDBOK() {
  FileStat st;
  // Only the presence of "DBOK" in the working directory is checked, not its content.
  return st.load("DBOK");
}

bool DBNativeDatabaseCore::createDBOK() {
  int fd;
  // Retried on EINTR. O_TRUNC leaves an existing mark empty.
  do fd = ::open("DBOK", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failure("Could not create DBOK");
    return false;
  }
  ::close(fd);
  // The mark counts only once its directory entry is on disk.
  if (!sync_directory(nullptr)) {
    failure("Could not sync the database directory after creating DBOK");
    return false;
  }
  return true;
}

bool DBNativeDatabaseCore::removeDBOK() {
  // ENOENT is not a failure: the mark is already gone.
  if (::unlink("DBOK") != 0 && errno != ENOENT) {
    failure("Could not remove DBOK");
    return false;
  }
  // Synced even when it was absent: an earlier removal may not be on disk,
  // and a power cut must not bring the mark back over changes made after it.
  if (!sync_directory(nullptr)) {
    failure("Could not sync the database directory after removing DBOK");
    return false;
  }
  return true;
}

bool DBNativeDatabaseCore::checkIntegrity() {
  // A missing soup ends the process here, so the code below always has a soup object.
  if (!soup_.ok())
    fatalError("LumaStore: (unrecoverable error) object soup instance could not be constructed",
               -8);
  if (!soup_->open(false)) {
    // A failed open that still left the soup open is closed, so the check never leaves the soup
    // open.
    if (soup_->isOpen()) soup_->close();
    printWarning("LumaStore: (reorganization) object soup is not ok");
    return false;
  }
  // Every object the check opens is closed again, so on success the storage is left closed.
  soup_->close();
  char text[120];
  for (int32_t i = 0; i < kTableCount; ++i) {
    if (!tables_[i].ok()) {
      std::snprintf(text, sizeof text,
                    "LumaStore: (unrecoverable error) %s table object could not be constructed",
                    kTableWords[i]);
      fatalError(text, -8);
    }
    if (!tables_[i]->open(false)) {
      // Closed even after a failed open, before the warning.
      tables_[i]->close(false);
      std::snprintf(text, sizeof text, "LumaStore: (reorganization) %s table is not ok",
                    kTableWords[i]);
      printWarning(text);
      return false;
    }
    tables_[i]->close(false);
  }
  return true;
}

bool DBNativeDatabaseCore::createDirectories() {
  const RString* dirs[] = {&tableDir_, &soupDir_, &indexDir_, &recoverDir_, &configurationsDir_};
  char text[120];
  for (const RString* dir : dirs) {
    // A directory that is already readable and searchable is skipped. One that exists without
    // those rights makes mkdir fail, so the whole call returns false.
    if (::access(dir->chars(), R_OK | X_OK) == 0) continue;
    std::snprintf(text, sizeof text, "Creating directory '%s'...", dir->chars());
    line(text);
    if (::mkdir(dir->chars(), 0755) != 0) {
      std::snprintf(text, sizeof text, "[ERROR] Could not create directory '%s'", dir->chars());
      line(text);
      return false;
    }
  }
  return true;
}

bool DBNativeDatabaseCore::recoverToBackup() {
  RSVLog reader;
  if (!reader.readFrom(recoverDir_ + "/recover.log"))
    fatalError("undefined state: RESTORE_MODE without recover.log", -11);
  // Restore mode is set only for a log version above 1.
  if (reader.version() > 1) reader.setRestoreMode(true);
  bool ok = reader.recover();
  // close runs even when recovery failed; true only when both succeed.
  bool closed = reader.close();
  return ok && closed;
}

bool DBNativeDatabaseCore::recoverToSync() {
  RSVLog reader;
  FileStat st;
  // No log, nothing to roll back (a new database, or one whose log was
  // rotated by a start that did not finish).
  if (!st.load(recoverDir_ + "/recover.log")) return true;
  // An unreadable log also counts as nothing to roll back and returns true.
  if (!reader.readFrom(recoverDir_ + "/recover.log")) return true;
  bool ok = reader.recover();
  bool closed = reader.close();
  return ok && closed;
}

bool DBNativeDatabaseCore::reorganize() {
  line("Reorganizing database...");
  // The directories are made again before the base reorganization, which is skipped when that
  // fails.
  if (!createDirectories()) {
    line("Could not create native database environment");
    return false;
  }
  return DBDatabaseCore::reorganize();
}

bool DBNativeDatabaseCore::commitAll() {
  // The table commit results are ignored; only the soup's commit decides the result.
  for (int32_t i = 0; i < kTableCount; ++i)
    if (tables_[i].ok()) tables_[i]->commit();
  return soup_.ok() && soup_->commit();
}

bool DBNativeDatabaseCore::abortAll() {
  for (int32_t i = 0; i < kTableCount; ++i)
    if (tables_[i].ok()) tables_[i]->abort();
  return soup_.ok() && soup_->abort();
}
