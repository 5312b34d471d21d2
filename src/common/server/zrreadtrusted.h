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
// addFile. read() examines each path itself with lstat (a symbolic link is
// not followed) and takes the one whose modification time is strictly the
// latest (on equal times the earlier path in byte order wins; a time of 0
// is never chosen), then reads all its bytes, a line end included.
//
// Only a file that no one else could have written or read is taken: it is
// opened without following a symbolic link (O_NOFOLLOW, and without
// blocking on a FIFO), and the opened file must be a regular file owned by
// the effective user, with no permission bit for group or others, of at
// most kMaxSize bytes. Otherwise one warning line on standard error (the
// program's log) names the path and the reason, never the value.
//
// Results of read and read_file_: 0 the value was read; 1 the file could
// not be opened or examined (the error number is kept, error()); 2 no
// candidate exists; 3 the file is empty; 4 fewer bytes than its size could
// be read; 5 the file was refused (see above). The value is never traced.
// A plain value: no resources are held between calls; single-threaded.
#ifndef ZR_COMMON_SERVER_ZRREADTRUSTED_H
#define ZR_COMMON_SERVER_ZRREADTRUSTED_H

#include <cstdint>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class ZRReadTrusted {
 public:
  enum Result { OK = 0, CANNOT_OPEN = 1, NONE = 2, EMPTY = 3, SHORT = 4, REFUSED = 5 };
  // The largest trusted file taken, in bytes.
  static const int32_t kMaxSize = 4096;

  // The standard candidates, from the environment as it is now.
  ZRReadTrusted();

  // Adds a candidate path; a path already present is kept once.
  void addFile(const RString& path);
  // The content of the newest existing candidate.
  int32_t read(RString& value);
  // The content of one file, under the checks above.
  int32_t read_file_(const RString& path, RString& value);

  const RStringSet& candidates() const { return candidates_; }
  // The error number of the last failed open or examination (0: none).
  int error() const { return error_; }

 private:
  // The warning line of a refused file.
  static void refuse_(const RString& path, const char* why);

  RStringSet candidates_;
  int error_;
};

#endif
