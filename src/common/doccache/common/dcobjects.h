// DcObjects: a list of objects as the document cache server answers it (the
// children of a remote collection, for one), made ready to hand on.
//
// The answer is one text: each object a group of attribute lines, objects
// parted by one or more empty lines. The list keeps
//   text     the objects one after the other, every line ending with a
//            newline (one is added to an unterminated last line), each
//            object followed by the suffix its maker gave (say, lines to add
//            to every object); the empty lines are dropped;
//   count    the number of objects;
//   lengths  the length of each object within text, suffix included.
// The lengths add up to the length of text; count is 0 exactly when text is
// empty. Empty lines before the first object and after the last are skipped;
// bytes are copied as they are (NULs included).
//
// An answer whose list would not fit in one string (2^31 - 2 bytes, many
// objects times a long suffix) is refused with a line on standard error: the
// list stays empty and failed() is true.
//
// A value: copies are deep.
#ifndef ZR_COMMON_DOCCACHE_COMMON_DCOBJECTS_H
#define ZR_COMMON_DOCCACHE_COMMON_DCOBJECTS_H

#include <cstdint>
#include <vector>

#include "common/utils/str.h"

class DcObjects {
 public:
  // Empty, count 0.
  DcObjects() : count_(0), failed_(false) {}
  DcObjects(const RString& answer, const RString& suffix);
  // With an empty suffix.
  explicit DcObjects(const RString& answer);

  const RString& text() const { return text_; }
  int32_t count() const { return count_; }
  // count() lengths (none for an empty list).
  const int32_t* lengths() const { return lengths_.data(); }
  // REQUIRES: 0 <= i < count().
  int32_t length(int32_t i) const;
  // The answer was refused as too large.
  bool failed() const { return failed_; }

 private:
  void parse_(const RString& answer, const RString& suffix);

  RString text_;
  int32_t count_;
  std::vector<int32_t> lengths_;
  bool failed_;
};

#endif
