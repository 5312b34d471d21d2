// DBStatus: the status of a database (offline, online, in recovery ...) with
// its text names; DBStatusFile: a file holding one such name.
//
// Names, by value: 0 "DB_UNKNOWN", 1 "DB_OFFLINE", 2 "DB_ONLINE",
// 3 "DB_RECOVER", 4 "DB_REORG", 5 "DB_ERROR", 6 "DB_CONNECTED",
// 7 "DB_NOTCONNECTED", 8 "DB_NOINSTANCE", 9 "DB_UPGRADE", 10 "DB_SETUP";
// any other value is named "DB_UNKOWN" (sic, the system's own text).
//
// Status file bytes: exactly one name in ASCII, nothing before or after it
// (no line end, no NUL): "DB_ONLINE" is 9 bytes. A file holding anything
// else (a trailing "\n" included) does not read. Failures are reported by
// result only; nothing is printed. One thread.
#ifndef ZR_SERVER_LUMASTORE_DBSTATUS_H
#define ZR_SERVER_LUMASTORE_DBSTATUS_H

#include <cstdint>

#include "common/utils/str.h"

class DBStatus {
 public:
  enum Value : int32_t {
    DB_UNKNOWN = 0,
    DB_OFFLINE,
    DB_ONLINE,
    DB_RECOVER,
    DB_REORG,
    DB_ERROR,
    DB_CONNECTED,
    DB_NOTCONNECTED,
    DB_NOINSTANCE,
    DB_UPGRADE,
    DB_SETUP
  };

  explicit DBStatus(int32_t value = DB_UNKNOWN) : value_(value) {}
  virtual ~DBStatus() {}

  // Matches text exactly against the eleven names; on a miss the value
  // becomes DB_UNKNOWN and the answer is false.
  bool fromString(const RString& text);
  RString toString() const;

  int32_t value() const { return value_; }
  void setValue(int32_t value) { value_ = value; }

 private:
  int32_t value_;
};

class DBStatusFile {
 public:
  // Remembers the path; touches nothing.
  explicit DBStatusFile(const RString& path) : path_(path) {}
  virtual ~DBStatusFile() {}
  DBStatusFile(const DBStatusFile&) = delete;
  DBStatusFile& operator=(const DBStatusFile&) = delete;

  // The file's whole content through DBStatus::fromString. False, status
  // unchanged, when the file cannot be opened or read whole; false with
  // status DB_UNKNOWN when the content is no name.
  bool read(DBStatus& status);
  // Replaces the content by the status's name (created 0666 less the
  // umask) and syncs it. False when the open, the write or the sync fails.
  bool write(const DBStatus& status);

  const RString& path() const { return path_; }

 private:
  RString path_;
};

#endif
