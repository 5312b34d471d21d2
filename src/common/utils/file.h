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
#ifndef ZR_COMMON_UTILS_FILE_H
#define ZR_COMMON_UTILS_FILE_H

#include <sys/stat.h>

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

#endif
