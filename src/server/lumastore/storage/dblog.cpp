/*
 * Writes and reads the database change log, a file of fixed-size records made of 32-bit big-endian
 * words whose first record holds only the format version. logTo attaches a file or descriptor for
 * writing, and descriptor 2 switches to one text line per record. log fills rec_ and writes it
 * whole; readFrom attaches a file for reading, after which print lists the records forward or
 * backward and recover walks them newest first. The version in the first word decides the record
 * width: versions 1 and 2 use four words, any other kMaxWords. A torn tail shorter than one record
 * is dropped when appending and skipped when reading, and DBLogHolder keeps one process-wide
 * holder and log that logChange writes to.
 */
#include "server/lumastore/storage/dblog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/utils/file.h"
#include "common/utils/zrassert.h"

// One argument word of a record's text line.
#define ZR_LOG_WORD " 0x%08" PRIx32

namespace {
// Location passed to ZR_ASSERT.
const char* const kPath = "src/server/lumastore/storage/dblog";

// Index i names record type i; typeName and the print and recover paths read this table.
const char* const kTypeNames[DBLog::kTypeCount] = {"IOBJ", "DOBJ", "IHCT", "DHCT", "IHDT",
                                                   "DHDT", "IHAT", "DHAT", "IHLT", "DHLT",
                                                   "IVCT", "DVCT", "ICMT", "DCMT"};

// The relation tables and their row insert types (the delete type follows).
struct TableLogTypes {
  const char* name;
  int32_t insertType;
};
// tableTypes takes each delete type to be its insert type + 1, so ZRDocumentTable gives IHDT and
// the type after it.
const TableLogTypes kTableTypes[] = {
    {"ZRContainerTable", DBLog::IHCT}, {"ZRDocumentTable", DBLog::IHDT},
    {"ZRAnchorTable", DBLog::IHAT},    {"ZRLinkTable", DBLog::IHLT},
    {"ZRVersionTable", DBLog::IVCT},   {"ZRConfigurationTable", DBLog::ICMT},
};

// Flushing makes the message appear before a following abort.
void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace

// The log starts with no file; print writes to stdout.
DBLog::DBLog()
    : fd_(-1),
      owned_(false),
      text_mode_(false),
      version_(kVersion),
      words_(kMaxWords),
      out_(stdout) {
  std::memset(text_, 0, sizeof text_);
  std::memset(rec_, 0, sizeof rec_);
}

DBLog::~DBLog() { close(); }

const char* DBLog::typeName(int32_t type) {
  return (type >= 0 && type < kTypeCount) ? kTypeNames[type] : nullptr;
}

bool DBLog::tableTypes(const RString& tableName, int32_t& insertType, int32_t& deleteType) {
  for (const TableLogTypes& t : kTableTypes) {
    if (tableName == t.name) {
      insertType = t.insertType;
      deleteType = t.insertType + 1;
      return true;
    }
  }
  return false;
}

// The previous descriptor is closed only if this log opened it, and the state returns to the
// current version with the widest record.
void DBLog::attach_(int fd, bool owned) {
  if (owned_ && fd_ != -1) ::close(fd_);
  fd_ = fd;
  owned_ = owned;
  text_mode_ = false;
  version_ = kVersion;
  words_ = kMaxWords;
  fileChanged();
}

void DBLog::adjustWords_() {
  // For example, version 2 gives 4 words and version 3 gives kMaxWords.
  words_ = (version_ == 1 || version_ == 2) ? 4 : kMaxWords;
  fileChanged();
}

// If recordBytes() is 16, a length of 45 gives 32.
off_t DBLog::wholeRecords_(off_t length) const { return length - length % recordBytes(); }

// A descriptor handed to logTo(int) is left open, since owned_ is false for it.
void DBLog::close() {
  if (owned_ && fd_ != -1) ::close(fd_);
  fd_ = -1;
  owned_ = false;
  text_mode_ = false;
  version_ = kVersion;
  fileChanged();
}

bool DBLog::logTo(int fd) {
  if (fd < 0) {
    line("DBLog::logTo: fd < 0");
    std::abort();
  }
  attach_(fd, false);
  // Only standard error gets text lines; any other descriptor receives binary records.
  text_mode_ = (fd == 2);
  fileChanged();
  return true;
}

bool DBLog::logTo(const RString& path, bool truncate) {
  // O_APPEND makes every write land at the end, even after readVersion moves the offset to 0.
  int flags = O_RDWR | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0);
  int fd = ::open(path.chars(), flags, 0666);
  if (fd < 0) {
    std::perror("DBLog::logTo:open");
    return false;
  }
  attach_(fd, true);
  if (!truncate) {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
      std::perror("DBLog::logTo:seek");
      return false;
    }
    // An existing file keeps its own version and width, so the records appended match the ones
    // already there.
    if (end > 0) {
      if (!readVersion()) return false;
      adjustWords_();
      off_t whole = wholeRecords_(end);
      if (whole != end) {
        // A crash tore the last record: appending after it would shift every
        // later record, so the torn bytes go.
        std::fprintf(stderr, "WARNING: DBLog::logTo: dropping a torn last record of %ld bytes\n",
                     static_cast<long>(end - whole));
        if (::ftruncate(fd_, whole) != 0) {
          std::perror("DBLog::logTo:truncate");
          return false;
        }
      }
      // The file already starts with a version record.
      if (whole > 0) return true;
      // The file was shorter than one record and is now empty, so it starts again with the current
      // version.
      version_ = kVersion;
      words_ = kMaxWords;
      fileChanged();
    }
  }
  // The header record has the version in word 0 and zeros in the rest.
  std::memset(rec_, 0, sizeof rec_);
  rec_[0] = static_cast<uint32_t>(kVersion);
  doLogRec();
  return true;
}

int DBLog::log(int32_t type, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  ZR_ASSERT(type >= 0 && type < kTypeCount, "DBLog::log(): unknown record type", kPath);
  if (text_mode_) {
    std::snprintf(text_, sizeof text_, "%4s" ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD "\n",
                  kTypeNames[type], w1, w2, w3, w4);
    return doLogStrings(static_cast<int>(std::strlen(text_)));
  }
  // Without a file the record is dropped and 0 returned; the holder's fileless log relies on this.
  if (fd_ < 0) return 0;
  // Word 0 combines the DB class and the type; printRecord_ and recoverRecord_ split them again
  // with kClassMask and kTypeMask.
  rec_[0] = kClassDB | static_cast<uint32_t>(type);
  rec_[1] = w1;
  rec_[2] = w2;
  rec_[3] = w3;
  rec_[4] = w4;
  return doLogRec();
}

int DBLog::writeAll_(const char* data, int n, const char* prefix) {
  for (;;) {
    // EINTR retries the write; any other error or a short write aborts, and a partial record left
    // behind is dropped by the next logTo.
    ssize_t w = ::write(fd_, data, static_cast<size_t>(n));
    if (w < 0) {
      int err = errno;
      std::perror(prefix);
      if (err == EINTR) continue;
      std::abort();
    }
    if (w != n) {
      std::fprintf(stderr, "%s short write of %ld of %d bytes\n", prefix, static_cast<long>(w), n);
      std::abort();
    }
    return n;
  }
}

int DBLog::doLogStrings(int n) { return writeAll_(text_, n, "DBLog::doLogStrings:"); }

int DBLog::encodeRecord(const uint32_t* words, char* out) const {
  // Only words_ words are encoded, so four-word versions leave out rec_[4].
  for (int32_t i = 0; i < words_; ++i) {
    const uint32_t big = htonl(words[i]);
    std::memcpy(out + 4 * i, &big, 4);
  }
  return recordBytes();
}

int DBLog::doLogBytes(const char* data, int n) { return writeAll_(data, n, "DBLog::doLogRec:"); }

int DBLog::doLogRec() {
  // The buffer is sized for the widest record.
  char bytes[4 * kMaxWords];
  return doLogBytes(bytes, encodeRecord(rec_, bytes));
}

bool DBLog::readVersion() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    std::perror("DBLog::readVersion:seek");
    return false;
  }
  unsigned char b[4];
  int n = read_all(fd_, reinterpret_cast<char*>(b), 4);
  if (n < 0) {
    std::perror("DBLog::readVersion:read");
    return false;
  }
  if (n < 4) {
    line("DBLog::readVersion:no version info");
    return false;
  }
  // The bytes 00 00 00 03, for example, give version 3, so only versions 1 to 3 pass the checks
  // below.
  uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  if (v >= 4) {
    line("DBLog::readVersion:version too high");
    return false;
  }
  if (v == 0) {
    line("DBLog::readVersion:version too low");
    return false;
  }
  version_ = static_cast<int32_t>(v);
  fileChanged();
  return true;
}

bool DBLog::readFrom(const RString& path) {
  int fd = ::open(path.chars(), O_RDONLY);
  if (fd < 0) {
    std::perror("DBLog::readFrom:open");
    return false;
  }
  attach_(fd, true);
  if (!readVersion()) return false;
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    std::perror("DBLog::readFrom:seek");
    return false;
  }
  adjustWords_();
  off_t whole = wholeRecords_(end);
  // The file holds less than one whole record.
  if (whole == 0) {
    line("DBLog::readFrom:wrong file size");
    return false;
  }
  if (whole != end) {
    std::fprintf(stderr,
                 "WARNING: DBLog::readFrom:wrong file size: ignoring a torn last record of %ld "
                 "bytes\n",
                 static_cast<long>(end - whole));
  }
  return true;
}

bool DBLog::rewind() {
  // The file offset moves past the version record at offset 0.
  if (::lseek(fd_, recordBytes(), SEEK_SET) != recordBytes()) {
    std::perror("DBLog::rewind:seek");
    return false;
  }
  return true;
}

bool DBLog::readRecordAt_(off_t pos) {
  // A pos of -1 reads at the current offset, which the forward print uses.
  if (pos >= 0 && ::lseek(fd_, pos, SEEK_SET) != pos) return false;
  rec_[kMaxWords - 1] = 0;  // a 4-word record leaves the last word empty
  if (read_all(fd_, reinterpret_cast<char*>(rec_), recordBytes()) != recordBytes()) return false;
  // Only the words actually read are converted.
  for (int32_t i = 0; i < words_; ++i) rec_[i] = ntohl(rec_[i]);
  return true;
}

void DBLog::printRecord_() {
  uint32_t cls = rec_[0] & kClassMask;
  if (cls == kClassDB)
    printDB();
  else if (cls == kClassSV)
    printSV();
  else
    std::fprintf(out_, "Unkown LogType: %08" PRIx32 "\n", cls);
}

int DBLog::recoverRecord_() {
  uint32_t cls = rec_[0] & kClassMask;
  if (cls == kClassDB) return recoverDB();
  if (cls == kClassSV) return recoverSV();
  std::fprintf(stderr, "Unkown LogType: %08" PRIx32 "\n", cls);
  return 2;
}

off_t DBLog::lastRecord_(const char* seekError) {
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    std::perror(seekError);
    return -1;
  }
  // A torn tail is skipped: the walk starts at the newest whole record.
  off_t last = wholeRecords_(end) - recordBytes();
  // A file holding only the header gives 0, so the backward walks below handle no records.
  return last > 0 ? last : 0;
}

bool DBLog::print(bool backwards) {
  if (fd_ < 0) {
    line("DBLog::print:no file");
    return false;
  }
  std::fprintf(out_, "Version: %d\n", static_cast<int>(version_));
  if (!backwards) {
    if (!rewind()) return false;
    while (readRecordAt_(-1)) printRecord_();
    std::fflush(out_);
    return true;
  }
  off_t last = lastRecord_("DBLog::print:seek");
  if (last < 0) return false;
  // The loop stops before offset 0 so the version record is never printed.
  for (off_t pos = last; pos > 0; pos -= recordBytes()) {
    if (!readRecordAt_(pos)) break;
    printRecord_();
  }
  std::fflush(out_);
  return true;
}

bool DBLog::recover() {
  if (fd_ < 0) {
    line("DBLog::recover:no file");
    return false;
  }
  off_t last = lastRecord_("DBLog::recover:seek");
  if (last < 0) return false;
  // recoverRecord_ returns 0 to go on, 1 to stop with success and 2 to fail; a failed read ends
  // the walk as a success.
  for (off_t pos = last; pos > 0; pos -= recordBytes()) {
    if (!readRecordAt_(pos)) return true;
    int r = recoverRecord_();
    if (r == 2) return false;
    if (r == 1) return true;
  }
  return true;
}

void DBLog::printDB() {
  uint32_t type = rec_[0] & kTypeMask;
  if (type >= static_cast<uint32_t>(kTypeCount)) {
    std::fprintf(out_, "Unknown DBLogType: %08" PRIx32 "\n", type);
  } else if (words_ == 4) {
    std::fprintf(out_, "%4s" ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD "\n", kTypeNames[type], rec_[1],
                 rec_[2], rec_[3]);
  } else {
    std::fprintf(out_, "%4s" ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD "\n", kTypeNames[type],
                 rec_[1], rec_[2], rec_[3], rec_[4]);
  }
}

void DBLog::printSV() {
  std::fprintf(out_, "Unknown SVLogType: %08" PRIx32 "\n", rec_[0] & kTypeMask);
}

int DBLog::recoverDB() {
  uint32_t type = rec_[0] & kTypeMask;
  if (type >= static_cast<uint32_t>(kTypeCount)) {
    std::fprintf(stderr, "recdb: Unknown DBLogType: %08" PRIx32 "\n", type);
    return 2;
  }
  // All four words are printed; for four-word versions rec_[4] is zero from readRecordAt_.
  std::fprintf(stderr, "recdb: %4s" ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD ZR_LOG_WORD "\n",
               kTypeNames[type], rec_[1], rec_[2], rec_[3], rec_[4]);
  return 0;
}

int DBLog::recoverSV() {
  std::fprintf(stderr, "recsv: Unknown SVLogType: %08" PRIx32 "\n", rec_[0] & kTypeMask);
  // Any SV record makes recover return false.
  return 2;
}

// ---------------------------------------------------------------------------

DBLogHolder* DBLogHolder::holder_ = nullptr;
DBLog* DBLogHolder::log_ = nullptr;

// The first call creates the holder and, if no log is set, a DBLog without a file whose log()
// discards records.
DBLogHolder* DBLogHolder::instance() {
  if (!holder_) {
    holder_ = new DBLogHolder;
    if (!log_) {
      static DBLog* const fileless = new DBLog;  // kept for the process's life
      log_ = fileless;
    }
  }
  return holder_;
}

void DBLogHolder::setInstance(DBLogHolder* h) {
  // Replacing the holder deletes the old one but leaves log_ as it is.
  if (h == holder_) return;
  delete holder_;
  holder_ = h;
}

void DBLogHolder::logChange(int32_t type, uint32_t w1, uint32_t w2) {
  // Nothing is logged until some holder exists.
  if (!holder_) return;
  instance();
  // The last two argument words are always 0.
  if (log_) log_->log(type, w1, w2, 0, 0);
}
