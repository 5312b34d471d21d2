/*
 * Forwards each operation to the function pointers of the handle that dbopen returns, kept as
 * void* so the header needs no library types. The static_asserts check that the mirrored records
 * and constants match the library's. That makes the casts between BSD_DBT and DBT, and the
 * unchanged passing of flags and types, valid. Every wrapper returns the library's result as it
 * is, tracing 1 and -1 and saving errno on -1.
 */
#include "common/bsd-db/bsd-db.h"

#include <db_185.h>

#include <cerrno>

#include "common/utils/zrassert.h"

// The header mirrors the library's records and values without including its
// header (which clashes with the native one); keep the two in step.
static_assert(sizeof(BSD_DBT) == sizeof(DBT), "BSD_DBT layout");
static_assert(offsetof(BSD_DBT, data) == offsetof(DBT, data), "BSD_DBT layout");
static_assert(offsetof(BSD_DBT, size) == offsetof(DBT, size), "BSD_DBT layout");
static_assert(sizeof(BSD_HashParams) == sizeof(HASHINFO), "BSD_HashParams layout");
static_assert(offsetof(BSD_HashParams, bsize) == offsetof(HASHINFO, bsize), "HASHINFO layout");
static_assert(offsetof(BSD_HashParams, ffactor) == offsetof(HASHINFO, ffactor), "HASHINFO layout");
static_assert(offsetof(BSD_HashParams, nelem) == offsetof(HASHINFO, nelem), "HASHINFO layout");
static_assert(offsetof(BSD_HashParams, cachesize) == offsetof(HASHINFO, cachesize),
              "HASHINFO layout");
static_assert(offsetof(BSD_HashParams, hash) == offsetof(HASHINFO, hash), "HASHINFO layout");
static_assert(offsetof(BSD_HashParams, lorder) == offsetof(HASHINFO, lorder), "HASHINFO layout");
static_assert(sizeof(BSD_BtreeParams) == sizeof(BTREEINFO), "BSD_BtreeParams layout");
static_assert(offsetof(BSD_BtreeParams, flags) == offsetof(BTREEINFO, flags), "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, cachesize) == offsetof(BTREEINFO, cachesize),
              "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, maxkeypage) == offsetof(BTREEINFO, maxkeypage),
              "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, minkeypage) == offsetof(BTREEINFO, minkeypage),
              "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, psize) == offsetof(BTREEINFO, psize), "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, compare) == offsetof(BTREEINFO, compare),
              "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, prefix) == offsetof(BTREEINFO, prefix), "BTREEINFO layout");
static_assert(offsetof(BSD_BtreeParams, lorder) == offsetof(BTREEINFO, lorder), "BTREEINFO layout");
static_assert(BSD_BtreeParams::kDup == R_DUP, "B-tree flags");
static_assert(static_cast<int>(BSD_DB::kBTree) == static_cast<int>(DB_BTREE) &&
                  static_cast<int>(BSD_DB::kHash) == static_cast<int>(DB_HASH) &&
                  static_cast<int>(BSD_DB::kRecno) == static_cast<int>(DB_RECNO),
              "database types");
static_assert(BSD_DB::kCursor == R_CURSOR && BSD_DB::kFirst == R_FIRST && BSD_DB::kLast == R_LAST &&
                  BSD_DB::kNext == R_NEXT && BSD_DB::kNoOverwrite == R_NOOVERWRITE &&
                  BSD_DB::kPrev == R_PREV,
              "routine flags");

namespace {

const char kPath[] = "src/common/bsd-db/bsd-db";

// These casts rely on the layout assertions above; a record pointer is handed to the library as if
// it were its own.
DB* db(void* h) { return static_cast<DB*>(h); }
const DBT* dbt(const BSD_DBT& r) { return reinterpret_cast<const DBT*>(&r); }
DBT* dbt(BSD_DBT& r) { return reinterpret_cast<DBT*>(&r); }

}  // namespace

BSD_DB::BSD_DB() : handle_(nullptr), lastError_(0) {}

BSD_DB::BSD_DB(const char* path, int flags, int mode, int type, const BSD_DBInfo* info)
    : handle_(nullptr), lastError_(0) {
  open(path, flags, mode, type, info);
}

BSD_DB::~BSD_DB() {
  if (handle_ != nullptr) close();
}

int BSD_DB::open(const char* path, int flags, int mode, int type, const BSD_DBInfo* info) {
  ZR_ASSERT(handle_ == nullptr, "BSD_DB::open(): already opened", kPath);
  // A null info passes a null parameter block, so the library uses its defaults; the type cast
  // relies on the matching enum values checked above.
  DB* h = dbopen(path, flags, mode, static_cast<DBTYPE>(type), info ? info->block() : nullptr);
  if (h == nullptr) {
    // errno is saved before the trace, whose output calls could change it.
    lastError_ = errno;
    zr_tracef("BSD_DB::open(): dbopen() failed (%d)", lastError_);
    return -1;
  }
  // The handle is kept only on success, so a failed open leaves the object closed and open may be
  // tried again.
  handle_ = h;
  return 0;
}

int BSD_DB::close() {
  ZR_ASSERT(handle_ != nullptr, "BSD_DB::close(): not yet initialized", kPath);
  DB* h = db(handle_);
  // Cleared before closing, so even a failed close leaves the object closed and the destructor
  // does not close the handle a second time.
  handle_ = nullptr;
  int rc = h->close(h);
  if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::close(): close() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::get(const BSD_DBT& key, BSD_DBT& data, uint32_t flags) {
  DB* h = db(handle_);
  int rc = h->get(h, dbt(key), dbt(data), flags);
  if (rc == 1) {
    zr_trace("BSD_DB::get(): not found");
  } else if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::get(): get() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::put(const BSD_DBT& key, const BSD_DBT& data, uint32_t flags) {
  DB* h = db(handle_);
  // The library's put takes a non-const key only for cursor puts of record
  // numbers, which these files never use.
  int rc = h->put(h, const_cast<DBT*>(dbt(key)), dbt(data), flags);
  if (rc == 1) {
    zr_trace("BSD_DB::put(): key already exists");
  } else if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::put(): put() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::del(const BSD_DBT& key, uint32_t flags) {
  DB* h = db(handle_);
  int rc = h->del(h, dbt(key), flags);
  if (rc == 1) {
    zr_trace("BSD_DB::del(): not found");
  } else if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::del(): del() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::seq(BSD_DBT& key, BSD_DBT& data, uint32_t flags) {
  DB* h = db(handle_);
  int rc = h->seq(h, dbt(key), dbt(data), flags);
  if (rc == 1) {
    zr_trace("BSD_DB::seq(): no more entries");
  } else if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::seq(): seq() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::sync(uint32_t flags) {
  DB* h = db(handle_);
  int rc = h->sync(h, flags);
  // Only -1 is checked here; any other value is returned untraced.
  if (rc == -1) {
    lastError_ = errno;
    zr_tracef("BSD_DB::sync(): sync() failed (%d)", lastError_);
  }
  return rc;
}

int BSD_DB::delAtCursor() {
  // kCursor deletes the record the cursor last reached through seq; the key is given only because
  // del needs one.
  BSD_DBT ignored = {nullptr, 0};  // the library ignores the key of a cursor delete
  return del(ignored, kCursor);
}

// The type is fixed to kHash, so info's block is always read as hash parameters.
BSD_Hash::BSD_Hash(const char* path, int flags, int mode, const BSD_HashInfo* info)
    : BSD_DB(path, flags, mode, kHash, info) {}

// Declaring this open hides the base's five-argument one, so a BSD_Hash called by name can only
// open hash files.
int BSD_Hash::open(const char* path, int flags, int mode, const BSD_HashInfo* info) {
  return BSD_DB::open(path, flags, mode, kHash, info);
}
