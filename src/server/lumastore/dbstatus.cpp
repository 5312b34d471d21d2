/*
 * Maps database status values to and from their names, and stores one status as the sole content
 * of a small file. fromString and toString use the same table, so a value written by
 * DBStatusFile::write reads back through read unchanged. The file is written truncated and synced,
 * and read only when its size could hold a name.
 */
#include "server/lumastore/dbstatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/utils/file.h"

namespace {

// A name's position is its value: "DB_ONLINE" parses to 2, and toString(2) gives it back.
const char* const kNames[] = {"DB_UNKNOWN",    "DB_OFFLINE", "DB_ONLINE",    "DB_RECOVER",
                              "DB_REORG",      "DB_ERROR",   "DB_CONNECTED", "DB_NOTCONNECTED",
                              "DB_NOINSTANCE", "DB_UPGRADE", "DB_SETUP"};
const int32_t kNameCount = static_cast<int32_t>(sizeof kNames / sizeof kNames[0]);

}  // namespace

bool DBStatus::fromString(const RString& text) {
  for (int32_t i = 0; i < kNameCount; ++i) {
    // The whole text: a name followed by a NUL and more is none.
    if (text.length() == static_cast<int32_t>(std::strlen(kNames[i])) && text == kNames[i]) {
      value_ = i;
      return true;
    }
  }
  value_ = DB_UNKNOWN;
  return false;
}

RString DBStatus::toString() const {
  // A value outside the table, such as -1 or 11, gives a fixed text instead of reading past
  // kNames.
  if (value_ < 0 || value_ >= kNameCount) return RString("DB_UNKOWN");
  return RString(kNames[value_]);
}

bool DBStatusFile::read(DBStatus& status) {
  PlainFile file;
  if (!file.open(path_.chars(), O_RDONLY, 0666)) return false;
  // The size comes from seeking to the end; the rewind must land on 0 before reading.
  off_t size = file.seek(0, SEEK_END);
  if (size < 0 || file.seek(0, SEEK_SET) != 0) {
    file.close();
    return false;
  }
  // Only this case and a failed parse set DB_UNKNOWN; open, seek and short-read failures leave
  // status untouched.
  if (size > 64) {
    // Longer than any name: no need to read it to know it is none.
    file.close();
    status.setValue(DBStatus::DB_UNKNOWN);
    return false;
  }
  // The extra byte keeps data() valid for an empty file, which then parses as no name and gives
  // DB_UNKNOWN.
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  int got = size > 0 ? read_all(file.fd(), buffer.data(), static_cast<int>(size)) : 0;
  file.close();
  if (got != static_cast<int>(size)) return false;
  return status.fromString(RString(buffer.data(), static_cast<int>(size)));
}

bool DBStatusFile::write(const DBStatus& status) {
  PlainFile file;
  if (!file.open(path_.chars(), O_RDWR | O_CREAT | O_TRUNC, 0666)) return false;
  const RString text = status.toString();
  bool ok = write_all(file.fd(), text.chars(), text.length()) == text.length();
  // The sync runs even after a short write, and true requires both the full write and the sync.
  ok = file.sync() && ok;
  file.close();
  return ok;
}
