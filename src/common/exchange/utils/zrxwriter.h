// ZRXWriter: the buffered, append-only writer of one exchange file (or
// temporary object file). It counts every byte handed to it, buffered or
// not, so that a writer notes the offset at which an element begins before
// writing it (offset() is the file offset of the next byte), and it removes
// the file again when it is destroyed before the file was completed.
//
// Use: construct, open, write any number of times, close, destroy. Bytes
// wait in a buffer of 65536 bytes; a write that would take the buffered
// bytes beyond that flushes them first with one write call (a single larger
// piece is buffered whole). The file is opened write-only, created and
// truncated, with the permission bits 0666 less the umask.
//
// A failed or short write of the file is final: after the first flush that
// does not write all its bytes, every later write and flush returns false
// and writes nothing (the bytes that reached the file are never written a
// second time), close returns false and leaves the file unfinished, and the
// destructor removes it. A failed close of the descriptor fails close too.
// A writer whose writes all succeed keeps its file once closed.
//
// openReplacing makes a file that appears under its name only once it is
// complete and on disk, so that a reader never finds a part of it there, a
// writer that dies leaves nothing under the name, and a completed file
// takes the place of an older one at once. The bytes go to an unnamed
// file in the name's directory (O_TMPFILE); where the file system has
// none, to the hidden name "." + base name + ".tmp" in that directory
// (opened without following a link), which the destructor removes when
// the file is not completed. Either is created with mode 0600. close then
// flushes, fsyncs the file, links it under its name (replacing a file of
// that name through a rename), closes the descriptor and fsyncs the
// directory; a failure of any step returns false and leaves no file under
// the name that the writer made.
//
// Mode 0 (a plain file) is the only output mode; any other is a fatal
// assertion "Not implemented yet". Not copyable; one file per writer. Debug
// traces under the topic word "DEB_ZRX_WRITER".
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXWRITER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXWRITER_H

#include <cstdint>

#include "common/utils/buffer.h"
#include "common/utils/file.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRXWriter {
 public:
  static const int32_t kCapacity = 65536;

  ZRXWriter();
  // Flushes and closes an open file; removes it unless close completed it.
  virtual ~ZRXWriter();
  ZRXWriter(const ZRXWriter&) = delete;
  ZRXWriter& operator=(const ZRXWriter&) = delete;

  // False when the file cannot be opened (nothing was touched then).
  // REQUIRES: mode 0.
  bool open(const RString& name, int32_t mode);
  // See above. False when the file cannot be made (nothing was touched).
  bool openReplacing(const RString& name);
  // Tests only: false makes openReplacing take the hidden name at once.
  static void setUnnamedFiles(bool use);
  // Benchmarks only: true makes openReplacing open as open does (the name
  // itself, truncated, no fsync), the form it is weighed against.
  static void setInPlace(bool inPlace);
  // Takes over fd, a descriptor open for writing on the file at name (for
  // instance one that mkstemp created), in mode 0; name is the path that
  // the destructor removes when the file is not completed. The writer
  // closes fd. REQUIRES: fd >= 0 and the writer not yet opened.
  void adopt(int fd, const RString& name);
  // Appends the characters of text. False (nothing appended, offset
  // unchanged) when the flush it needed failed, or after any failed flush.
  bool write(const RString& text);
  bool write(const char* bytes, int32_t length);
  // Writes the buffered bytes to the file.
  bool flush();
  // Completes the file: flushes, closes, and marks it to be kept. False,
  // the file left unfinished, after a failed flush. Releases the buffer.
  bool close();
  int32_t offset() const { return offset_; }
  const RString& name() const { return name_; }

 private:
  // Puts the completed file under name_ (see above).
  bool publish_();

  int32_t capacity_;
  int32_t mode_;
  RString name_;
  bool opened_;
  bool closed_;
  bool failed_;  // a flush wrote less than it had: nothing more is written
  bool replacing_;   // openReplacing: close puts the file under name_
  bool unnamed_;     // the bytes go to an unnamed file
  RString temporary_;  // else the hidden name they go to
  int32_t offset_;
  SmartPtr<OBuffer> buffer_;
  PlainFilePtr file_;
};

#endif
