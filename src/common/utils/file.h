// Files: descriptors, ordinary files opened by path, and file status.
//
// KvFile is the counted owner of one descriptor (-1 when none) and the base
// of PlainFile and of the socket classes. Reads and writes go straight to
// the system calls, repeated when a signal interrupts them (EINTR); a failed
// call is reported by the result (false or -1) and the error number is kept
// in the object (error()). perror lines appear only while verbose_flag is
// set, except KvFile::write's, which is always written. Misuse (I/O without a
// descriptor, attaching over one) is a fatal assertion. The destructor
// closes a held descriptor. Not copyable; shared through KvFilePtr.
//
// PlainFile is a KvFile for an ordinary file opened by path, with sync,
// truncation and seeking. FileStat answers whether a path exists and whether
// the effective user may execute, read or write it; find_in_path searches
// PATH with it. The free functions work on raw descriptors and paths.
#ifndef ZR_COMMON_UTILS_FILE_H
#define ZR_COMMON_UTILS_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class KvFile : public virtual RefCounted {
 public:
  KvFile();
  explicit KvFile(int fd);
  ~KvFile() override;
  KvFile(const KvFile&) = delete;
  KvFile& operator=(const KvFile&) = delete;

  // Takes over an open descriptor. REQUIRES: fd >= 0 and none held.
  void attach(int fd);
  // True without a descriptor; on failure keeps the descriptor, false.
  virtual bool close();
  // Writes all n bytes (EINTR repeated); the count written, -1 for none.
  virtual int write(const char* data, int n);
  // One read of up to n bytes (EINTR repeated); 0 at end of file, -1 on error.
  virtual int read(char* buf, int n);

  int fd() const { return fd_; }
  int error() const { return error_; }
  void setError(int e) { error_ = e; }
  bool isOpen() const { return fd_ >= 0; }
  bool notOpen() const { return fd_ < 0; }
  // The number of live file objects of every kind.
  static int instances() { return instances_; }

 protected:
  // perror(text) while verbose_flag is set.
  static void report_(const char* text);
  // Forgets the descriptor without closing it.
  void setFd_(int fd) { fd_ = fd; }

 private:
  int fd_;
  int error_;
  static int instances_;
};

typedef SmartPtr<KvFile> KvFilePtr;

// An ordinary file opened by path. Every operation but open REQUIRES a
// descriptor; open REQUIRES none. open is not repeated on EINTR.
class PlainFile : public KvFile {
 public:
  PlainFile();
  explicit PlainFile(int fd);
  // Opens at once; test isOpen() for the outcome.
  PlainFile(const char* path, int flags, int mode);
  ~PlainFile() override;

  // open(2) with the given flags and creation mode.
  bool open(const char* path, int flags, int mode);
  // fsync(2).
  bool sync();
  // ftruncate(2) to length bytes.
  bool trunc(off_t length);
  // lseek(2); the new offset, or -1.
  off_t seek(off_t offset, int whence);
};

typedef SmartPtr<PlainFile> PlainFilePtr;

// The status of one path, as of the last load. The permission tests use the
// effective user and group ids and the permission bits only: owner first,
// then group, then others, so a clear owner bit can still pass through the
// group or the others' bit (and root gets no special treatment).
class FileStat {
 public:
  FileStat();

  // stat(2) of path (EINTR repeated); false, and exists() false, when it
  // fails. Prints nothing.
  bool load(const RString& path);

  bool exists() const { return exists_; }
  // Valid after a successful load.
  const struct stat& status() const { return status_; }
  bool isRegular() const { return exists_ && S_ISREG(status_.st_mode); }

  bool executable() const { return allows_(S_IXUSR, S_IXGRP, S_IXOTH); }
  bool readable() const { return allows_(S_IRUSR, S_IRGRP, S_IROTH); }
  bool writable() const { return allows_(S_IWUSR, S_IWGRP, S_IWOTH); }

 private:
  bool allows_(mode_t owner, mode_t group, mode_t others) const;

  bool exists_;
  struct stat status_;
};

// Locates an executable regular file: name itself when it is one (so a name
// with a slash, or one in the current directory), else the first
// element/name along PATH (empty elements skipped). False, result unchanged,
// when none is found; PATH unset is reported on standard error.
bool find_in_path(const RString& name, RString& result);

// Copies source to target (created or truncated) through stdio. False when
// either cannot be opened; read and write errors are not reported.
bool copy_file(const RString& source, const RString& target);

// Writes all n bytes to fd (EINTR repeated): n, or -1 as soon as a call
// fails otherwise.
int write_all(int fd, const char* data, int n);

// Reads until n bytes or end of file (EINTR repeated): the count, or -1 as
// soon as a call fails otherwise.
int read_all(int fd, char* buf, int n);

// Makes renames and creations of entries of the directory dir (null or
// empty: ".") survive a crash by syncing the directory itself. False when
// it cannot be opened or synced.
bool sync_directory(const char* dir);

#endif
