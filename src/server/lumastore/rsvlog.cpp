/*
 * Rolls back one logged database change during recovery and closes what recovery opened. recoverDB
 * reads the record type from rec_[0]. For object inserts and deletes it opens the object soup file
 * once, keeps it in the static soupFd_, checks the id of the frame at offset rec_[2], and rewrites
 * that frame's 8-byte mark. For table record types it maps the type to one of six tables and marks
 * slot rec_[1] deleted or valid. close releases the soup descriptor, closes every open native
 * table and then the base log.
 */
#include "server/lumastore/rsvlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/utils/file.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/dbnativedatabasecore.h"

const char RSVLog::kSoupPath[] = "soups/ZRObjectSoup.obj";
// Static, so one descriptor serves every replayed record until close resets it to -1.
int RSVLog::soupFd_ = -1;

namespace {

// Each frame head starts with one of these eight-byte marks, live or deleted, and compare_ accepts
// either.
const char kLive[] = "ObjectID";
const char kDeleted[] = "DelObjID";
const int32_t kMarkLength = 8;

// The tables of data records 2..13, in record-type pairs.
const char* const kTableFiles[] = {"ZRContainerTable.tbl", "ZRDocumentTable.tbl",
                                   "ZRAnchorTable.tbl",    "ZRLinkTable.tbl",
                                   "ZRVersionTable.tbl",   "ZRConfigurationTable.tbl"};
// Indexed like kTableFiles by table number, for the messages in close and recoverDB.
const char* const kTableWords[] = {"container", "document", "anchor",
                                   "link",      "version",  "configuration"};

// Prints only when verbose_flag is set, while fail below always prints.
void trace(const char* text) {
  if (!verbose_flag) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void fail(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace

RSVLog::RSVLog() : SVLog() {}

RSVLog::~RSVLog() { close(); }

bool RSVLog::close() {
  bool ok = true;
  if (soupFd_ >= 0) {
    ::close(soupFd_);
    soupFd_ = -1;
  }
  DBNativeDatabaseCore* core = dynamic_cast<DBNativeDatabaseCore*>(DBDatabaseCore::instance());
  if (core != nullptr) {
    char label[80];
    // A table that fails to close is reported and the loop goes on, so each open table gets its
    // close call; ok reports whether any failed.
    for (int32_t i = 0; i < DBDatabaseCore::kTableCount; ++i) {
      const ZRNativeTablePtr& table = core->nativeTable(i);
      if (!table.ok() || !table->isOpen()) continue;
      if (!table->close(false)) {
        std::snprintf(label, sizeof label, "RSVLog: error on closing %s table", kTableWords[i]);
        std::perror(label);
        ok = false;
      }
    }
  }
  // The base log is closed last, whatever the table results.
  DBLog::close();
  return ok;
}

int RSVLog::recoverDB() {
  const uint32_t type = rec_[0] & kTypeMask;
  char text[120];
  if (type == static_cast<uint32_t>(IOBJ) || type == static_cast<uint32_t>(DOBJ)) {
    if (soupFd_ < 0) {
      soupFd_ = ::open(kSoupPath, O_RDWR | O_SYNC);
      if (soupFd_ < 0) {
        std::perror(type == static_cast<uint32_t>(IOBJ)
                        ? "RSVLog::recoverDB: ZRObjectSoup.obj (roll back insert)"
                        : "RSVLog::recoverDB: ZRObjectSoup.obj (roll back delete)");
        return 2;
      }
    }
    // An insert is rolled back by marking its frame deleted, and a delete by marking its frame
    // live again.
    if (!(type == static_cast<uint32_t>(IOBJ) ? undoObj(soupFd_) : redoObj(soupFd_))) return 2;
  } else if (type >= static_cast<uint32_t>(IHCT) && type <= static_cast<uint32_t>(DCMT)) {
    // Types IHCT to DCMT come in insert/delete pairs per table, so halving the offset picks the
    // table and an even offset means an insert; for example, IHCT + 3 gives table 1
    // (kTableFiles[1]) and a delete.
    const int32_t table = static_cast<int32_t>(type - IHCT) / 2;
    const bool inserted = (type - IHCT) % 2 == 0;
    DBNativeDatabaseCore* core = dynamic_cast<DBNativeDatabaseCore*>(DBDatabaseCore::instance());
    ZR_ASSERT(core != nullptr, "RSVLog::recoverDB: no native database core",
              "src/server/lumastore/rsvlog");
    const ZRNativeTablePtr& t = core->nativeTable(table);
    // A table not yet open is opened here on demand, and close closes it later.
    if (!t.ok() || (!t->isOpen() && !t->open(true))) {
      std::snprintf(text, sizeof text, "RSVLog::recoverDB : could not open %s", kTableFiles[table]);
      std::perror(text);
      return 2;
    }
    // Rolling back an insert marks slot rec_[1] deleted; rolling back a delete marks it valid.
    if (!(inserted ? t->markDeleted(rec_[1]) : t->markValid(rec_[1]))) {
      std::snprintf(text, sizeof text, "RSVLog::recoverDB: %s table (roll back %s)",
                    kTableWords[table], inserted ? "insert" : "delete");
      std::perror(text);
      return 2;
    }
  } else {
    std::fprintf(stderr, "recdb: Unknown DBLogType: %08" PRIx32 "\n", type);
    std::fflush(stderr);
    return 2;
  }
  // Returns 0 after tracing the type and the two record words in verbose mode; every failure above
  // returns 2 after printing a message.
  std::snprintf(text, sizeof text, "recdb: 0x%08" PRIx32 " 0x%08" PRIx32 " 0x%08" PRIx32 "\n", type,
                rec_[1], rec_[2]);
  trace(text);
  return 0;
}

// Reads one frame head and retries on EINTR. It returns 1 for a full head, 0 when the first byte
// read is zero (the end of the used page file, treated as nothing to do), and -1 on a read error
// or a short read, including end of file.
int RSVLog::readHead_(int fd, char* head, const char* who) {
  char label[64];
  ssize_t got;
  do {
    got = ::read(fd, head, kFrameHeadLength);
  } while (got < 0 && errno == EINTR);
  if (got > 0 && head[0] == 0) {
    trace("NULL-BYTE (EOF page file)\n");
    return 0;
  }
  if (got < 0) {
    std::snprintf(label, sizeof label, "RSVLog::%s:read", who);
    std::perror(label);
    return -1;
  }
  if (got < kFrameHeadLength) {
    std::snprintf(label, sizeof label, "RSVLog::%s:read eof\n", who);
    fail(label);
    return -1;
  }
  return 1;
}

bool RSVLog::compare_(const char* head, const char* who) {
  char expected[32];
  // The expected id text comes from rec_[3] and rec_[1]; for example, 0 and 2 give "=0x00000000
  // 0x00000002", 22 characters, which must follow a live or deleted mark in the head.
  std::snprintf(expected, sizeof expected, "=0x%08" PRIx32 " 0x%08" PRIx32, rec_[3], rec_[1]);
  if (verbose_flag) {
    std::fprintf(stderr, "(%s) COMPARING: %.8s and OID: %.22s : %s\n",
                 std::strcmp(who, "undoObj") == 0 ? "undo" : "redo", head, head + kMarkLength,
                 expected);
    std::fflush(stderr);
  }
  bool marked =
      std::memcmp(head, kLive, kMarkLength) == 0 || std::memcmp(head, kDeleted, kMarkLength) == 0;
  if (!marked || std::memcmp(head + kMarkLength, expected, kFrameHeadLength - kMarkLength) != 0) {
    std::fprintf(stderr, "RSVLog::%s:wrong entry\n", who);
    std::fflush(stderr);
    return false;
  }
  return true;
}

// Overwrites only the first eight bytes of the frame at rec_[2], leaving the id text after them
// unchanged.
bool RSVLog::mark_(int fd, const char* mark, const char* who) {
  char label[64];
  std::snprintf(label, sizeof label, "RSVLog::%s:lseek", who);
  if (::lseek(fd, static_cast<off_t>(rec_[2]), SEEK_SET) < 0) {
    std::perror(label);
    return false;
  }
  if (write_all(fd, mark, kMarkLength) != kMarkLength) {
    std::snprintf(label, sizeof label, "RSVLog::%s:write", who);
    std::perror(label);
    return false;
  }
  return true;
}

bool RSVLog::undoObj(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) {
    std::perror("RSVLog::undoObj:seek end");
    return false;
  }
  const off_t offset = static_cast<off_t>(rec_[2]);
  // The frame never reached the file: nothing to take back.
  if (offset + kFrameHeadLength > size) return true;
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    std::perror("RSVLog::undoObj:lseek");
    return false;
  }
  char head[kFrameHeadLength];
  int r = readHead_(fd, head, "undoObj");
  if (r <= 0) return r == 0;
  if (!compare_(head, "undoObj")) return false;
  // A frame already marked deleted needs no write, so replaying the same record again changes
  // nothing.
  if (std::memcmp(head, kLive, kMarkLength) != 0) return true;
  return mark_(fd, kDeleted, "undoObj");
}

bool RSVLog::redoObj(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) {
    std::perror("RSVLog::redoObj:seek end");
    return false;
  }
  const off_t offset = static_cast<off_t>(rec_[2]);
  // A frame that lies past the end of the file gives true with nothing to do.
  if (offset + kFrameHeadLength > size) return true;
  int s = seekpos(fd, offset, kFrameHeadLength);
  if (s < 0) {
    fail("RSVLog::redoObj:seekpos failed\n");
    return false;
  }
  // seekpos returns 0 only in restore mode when the range lies past the end; that case also counts
  // as nothing to do.
  if (s == 0) return true;
  char head[kFrameHeadLength];
  int r = readHead_(fd, head, "redoObj");
  if (r <= 0) return r == 0;
  if (!compare_(head, "redoObj")) return false;
  // Only a deleted frame is rewritten; a live one is left as it is.
  if (std::memcmp(head, kDeleted, kMarkLength) != 0) return true;
  return mark_(fd, kLive, "redoObj");
}

// Positions fd at offset and returns 1 when offset plus length lies within the file. When it does
// not, it returns 0 in restore mode and -1 otherwise; it also returns -1 on seek errors.
int RSVLog::seekpos(int fd, off_t offset, int32_t length) {
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) {
    std::perror("RSVLog::seekpos:lseekEOF");
    return -1;
  }
  if (size < offset + length) {
    if (restoreMode()) return 0;
    fail("RSVLog::seekpos:seek beyond eof\n");
    return -1;
  }
  if (::lseek(fd, offset, SEEK_SET) < 0) {
    std::perror("RSVLog::seekpos:lseek");
    return -1;
  }
  return 1;
}
