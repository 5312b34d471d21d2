// DBObjectFile_2_6: the object file of the previous server generation
// ("../vaultkeep/Object.db"), read once by the old-database upgrade.
//
// Bytes: a 19-byte header (skipped unread), then one frame per object:
//   0  "ObjectID=" (live) or "DbjectID=" (deleted)
//   9  the object number, "0x" and eight hexadecimal digits
//   19 one byte, not read
//   20 "Size="
//   25 the text length L, "0x" and eight hexadecimal digits
//   35 one byte, not read
//   36 the attribute text, L bytes; then one byte, not read.
// The next frame starts 37 + L bytes later. A frame whose first byte is 0,
// or the end of the file, ends the data.
//
// The file is only read (it is opened read-write, never created, and never
// written). One thread; close before destruction or let the destructor do it.
//
// The relation files of the same generation ("Collection-Collection.rel",
// "Document-Collection.rel", "Anchor-Document.rel": 22-byte records of two
// numbers at bytes 0 and 11; "Link-Anchor.rel": 33-byte records of three,
// at 0, 11 and 22; each number "0x" and eight hexadecimal digits) are read
// by readRelationRecords.
#ifndef ZR_SERVER_LUMASTORE_DBOBJECTFILE26_H
#define ZR_SERVER_LUMASTORE_DBOBJECTFILE26_H

#include <cstdint>
#include <functional>
#include <vector>

#include "server/lumastore/storage/baseobject.h"

class DBObjectFile_2_6 {
 public:
  static const int64_t kFirstFrame = 19;
  enum ReadResult : int32_t { kError = 0, kLive = 1, kDeleted = 2, kEnd = 3 };

  // name within directory (directory ends with "/"); nothing is opened.
  DBObjectFile_2_6(const RString& name, const RString& directory);
  ~DBObjectFile_2_6();
  DBObjectFile_2_6(const DBObjectFile_2_6&) = delete;
  DBObjectFile_2_6& operator=(const DBObjectFile_2_6&) = delete;

  bool open();
  // The file's length; -1 when not open.
  int64_t size();
  // Reads the frame at offset. kLive: object gets the frame's number and
  // text, offset moves to the next frame; kDeleted: offset moves on;
  // kEnd: offset unchanged; kError: a frame that is cut off or whose
  // fields are malformed, offset unchanged.
  ReadResult readObject(int64_t& offset, BaseObject& object);
  void close();

 private:
  static const int64_t kWindow = 1 << 16;
  // n bytes at offset through the read window; the number read.
  int64_t readAt_(void* buffer, int64_t n, int64_t offset);

  RString path_;
  int fd_;
  std::vector<char> window_;
  int64_t windowStart_;
};

// Reads records of recordLength bytes (at most 33) holding `numbers`
// numbers (1 to 3) from fd until the end, calling row for each valid one. A
// record whose byte 1 is not "x" is skipped silently; one whose numbers are
// malformed, and a short last record, are skipped with a warning on
// standard error naming file and the record's number (from 1).
void readRelationRecords(int fd, const char* file, int32_t recordLength, int32_t numbers,
                         const std::function<void(const uint32_t* numbers)>& row);

#endif
