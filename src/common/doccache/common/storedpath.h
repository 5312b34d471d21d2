// The two ways the document cache names a document it stores, and their texts.
//
// LRN, a local reference number: the number under which the cache's local
// store keeps a document (0: no reference number) and an optional second
// number (-1: none). Text forms, hex digits in lower case:
//   short  "DC0x%08x"          12 characters (the first number only)
//   long   "DC0x%08x 0x%08x"   23 characters (a second number of -1 is
//                              written "ffffffff")
// Reading takes exactly these two forms, "DC0x" and " 0x" as written and the
// hex digits in either case; any other text (another length, a blank, a sign
// or any other character in place of a digit) reads as (0, -1), which callers
// take to mean that the text is no reference number.
//
// QuentaPath, a stored-document path: a file in the cache server's file
// space, whole or a byte range of it. Text form "<file>:<offset> <length>",
// both numbers as object ids ("0x" and 8 lower-case hex digits), so
// <file> + 22 characters; a whole file shows offset and length 0.
// Read from a text (a record's "Path=" value, which any client may set):
//   - "<name>:<number> <number>" anywhere in the text names part of a file
//     (the first such match; each number read as an object id, so "0x" and
//     up to 8 hex digits, anything else 0); any other text names the whole
//     file, the text being its name;
//   - the path is valid only when its name is usable and, for a part, the
//     offset and the length are below 2^31 (their top bit clear).
// A usable name is not empty, holds no NUL byte and has no ".." segment
// (".." between slashes, at the start or the end, or the whole name); a text
// with such a segment anywhere is not valid at all. So no valid path leads
// out of the directory against which the cache server resolves it.
// Paths built from their four values follow the same rule.
//
// Plain values, copied freely; reading reports nothing but the result
// (trace lines only while verbose_flag is set).
#ifndef ZR_COMMON_DOCCACHE_COMMON_STOREDPATH_H
#define ZR_COMMON_DOCCACHE_COMMON_STOREDPATH_H

#include <cstdint>

#include "common/utils/str.h"

class LRN {
 public:
  static constexpr int32_t kShortLength = 12;
  static constexpr int32_t kLongLength = 23;

  LRN() : number(0), second(-1) {}
  explicit LRN(uint32_t n, int32_t s = -1) : number(n), second(s) {}
  // Reads the short or the long text form; (0, -1) for any other text.
  explicit LRN(const RString& text);

  // The long form, for the documents' records and replies.
  RString toString() const;
  // The short form, for cache keys.
  RString toShortString() const;
  bool isSet() const { return number != 0; }

  bool operator==(const LRN& o) const { return number == o.number && second == o.second; }
  bool operator!=(const LRN& o) const { return !(*this == o); }

  uint32_t number;
  int32_t second;
};

class QuentaPath {
 public:
  // Empty name, not valid.
  QuentaPath() : offset_(0), length_(0), valid_(false) {}
  // As given; not valid unless valid is true, the name is usable and offset
  // and length have their top bit clear.
  QuentaPath(const RString& file, uint32_t offset, uint32_t length, bool valid);
  // Reads the text as described above.
  explicit QuentaPath(const RString& text);

  const RString& file() const { return file_; }
  uint32_t offset() const { return offset_; }
  uint32_t length() const { return length_; }
  bool valid() const { return valid_; }
  // "<file>:0x%08x 0x%08x".
  RString toString() const;

  // A name that is not empty, holds no NUL and has no ".." segment.
  static bool usableName(const RString& name);

 private:
  RString file_;
  uint32_t offset_;
  uint32_t length_;
  bool valid_;
};

#endif
