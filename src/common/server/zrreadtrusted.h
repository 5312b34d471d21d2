// ZRReadTrusted: finds and reads the trusted-identification file.
//
// The database server writes a fresh random value into ".trusted" (mode
// 0600) in its directory at every start; a process of the suite that proves
// its identity to the database server sends that value back. The reader
// knows where such files may lie and reads the newest one.
//
// Candidates, kept as a set sorted by unsigned byte value: $DIRdbs/.trusted
// (when DIRdbs is set), $HOME/lumastore/.trusted and
// $HOME/lumaoracle/.trusted (when HOME is set), and every path added with
// addFile. read() examines each with stat and takes the one whose
// modification time is strictly the latest (on equal times the earlier path
// in byte order wins; a time of 0 is never chosen), then reads all its bytes,
// a line end included.
//
// Results of read and read_file_: 0 the value was read; 1 the file could
// not be opened or positioned (the error number is kept, error()); 2 no
// candidate exists; 3 the file is empty; 4 fewer bytes than its size could
// be read. The value is never traced. A plain value: no resources are held
// between calls; single-threaded.
#ifndef ZR_COMMON_SERVER_ZRREADTRUSTED_H
#define ZR_COMMON_SERVER_ZRREADTRUSTED_H

#include <cstdint>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class ZRReadTrusted {
 public:
  enum Result { OK = 0, CANNOT_OPEN = 1, NONE = 2, EMPTY = 3, SHORT = 4 };

  // The standard candidates, from the environment as it is now.
  ZRReadTrusted();

  // Adds a candidate path; a path already present is kept once.
  void addFile(const RString& path);
  // The content of the newest existing candidate.
  int32_t read(RString& value);
  // The content of one file.
  int32_t read_file_(const RString& path, RString& value);

  const RStringSet& candidates() const { return candidates_; }
  // The error number of the last failed open or positioning (0: none).
  int error() const { return error_; }

 private:
  RStringSet candidates_;
  int error_;
};

#endif
