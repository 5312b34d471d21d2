/*
 * File-descriptor wrappers and helpers. KvFile holds one descriptor, which is attached once and
 * closed by the destructor; its read and write retry system calls interrupted by signals and keep
 * the last errno in error_. PlainFile adds opening by path, fsync, truncation and seeking; each
 * records errno and prints it only while verbose_flag is set. FileStat keeps one stat result and
 * answers permission questions against the effective user and group. The free functions search
 * PATH for an executable, copy a file, loop whole reads and writes on raw descriptors, and fsync a
 * directory.
 */
#include "common/utils/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/utils/file";
}

int KvFile::instances_ = 0;

KvFile::KvFile() : fd_(-1), error_(0) { ++instances_; }

KvFile::KvFile(int fd) : KvFile() { attach(fd); }

KvFile::~KvFile() {
  if (fd_ >= 0) KvFile::close();
  --instances_;
}

void KvFile::report_(const char* text) {
  if (verbose_flag) std::perror(text);
}

void KvFile::attach(int fd) {
  ZR_ASSERT(fd >= 0, "KvFile::attach(): invalid file number", kPath);
  // A held descriptor is never replaced; the caller must close it first.
  ZR_ASSERT(fd_ < 0, "KvFile::attach(): already using a file number", kPath);
  fd_ = fd;
}

// Closing with no descriptor succeeds; when ::close fails, fd_ keeps its number and error_ holds
// errno.
bool KvFile::close() {
  if (fd_ < 0) return true;
  if (::close(fd_) != 0) {
    error_ = errno;
    return false;
  }
  fd_ = -1;
  return true;
}

// Loops because ::write may take fewer bytes than asked. On an error it returns the bytes already
// written if there are any: with n 100, a first write of 60 and then a failure, the result is 60,
// so callers compare it with n.
int KvFile::write(const char* data, int n) {
  ZR_ASSERT(fd_ >= 0, "KvFile::write: invalid file number", kPath);
  int done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, data + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) {
        zr_trace("KvFile::write(): interrupted system call; restarting");
        continue;
      }
      error_ = errno;
      std::perror("KvFile::write(): ::write()");
      return done > 0 ? done : -1;
    }
    done += static_cast<int>(w);
  }
  return done;
}

// One ::read, repeated only when a signal interrupts it; the result may be short, and it is 0 at
// end of file.
int KvFile::read(char* buf, int n) {
  ZR_ASSERT(fd_ >= 0, "KvFile::read(): invalid file number", kPath);
  for (;;) {
    ssize_t r = ::read(fd_, buf, static_cast<size_t>(n));
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    error_ = errno;
    report_("KvFile::read()");
    return -1;
  }
}

// ---- PlainFile

PlainFile::PlainFile() {}

PlainFile::PlainFile(int fd) : KvFile(fd) {}

// If the open fails, the object stays not open with its error set, so callers test isOpen().
PlainFile::PlainFile(const char* path, int flags, int mode) { open(path, flags, mode); }

PlainFile::~PlainFile() {
  if (isOpen()) KvFile::close();
}

bool PlainFile::open(const char* path, int flags, int mode) {
  ZR_ASSERT(notOpen(), "PlainFile::open(): already using a file number", kPath);
  int fd = ::open(path, flags, static_cast<mode_t>(mode));
  if (fd < 0) {
    setError(errno);
    report_("PlainFile::open(): ::open()");
    return false;
  }
  setFd_(fd);
  return true;
}

bool PlainFile::sync() {
  ZR_ASSERT(isOpen(), "PlainFile::sync(): not using a file number yet", kPath);
  if (::fsync(fd()) != 0) {
    setError(errno);
    report_("PlainFile::sync(): ::fsync()");
    return false;
  }
  return true;
}

bool PlainFile::trunc(off_t length) {
  ZR_ASSERT(isOpen(), "PlainFile::trunc(): not using a file number yet", kPath);
  if (::ftruncate(fd(), length) != 0) {
    setError(errno);
    report_("PlainFile::trunc(): ::ftruncate()");
    return false;
  }
  return true;
}

off_t PlainFile::seek(off_t offset, int whence) {
  ZR_ASSERT(isOpen(), "PlainFile::seek(): not using a file number yet", kPath);
  off_t at = ::lseek(fd(), offset, whence);
  if (at < 0) {
    setError(errno);
    report_("PlainFile::seek(): lseek()");
    return -1;
  }
  return at;
}

// ---- FileStat

FileStat::FileStat() : exists_(false), status_() {}

bool FileStat::load(const RString& path) {
  int r;
  do {
    r = ::stat(path.chars(), &status_);
  } while (r != 0 && errno == EINTR);
  exists_ = (r == 0);
  return exists_;
}

// Owner bits count only when the owner is the effective user, and group bits only for the
// effective group. A failed test falls through to the next class, so mode 0001 on the caller's own
// file passes on the others bit.
bool FileStat::allows_(mode_t owner, mode_t group, mode_t others) const {
  if (!exists_) return false;
  if (status_.st_uid == ::geteuid() && (status_.st_mode & owner)) return true;
  if (status_.st_gid == ::getegid() && (status_.st_mode & group)) return true;
  return (status_.st_mode & others) != 0;
}

// ---- Free functions

namespace {

bool isExecutableFile(const RString& path) {
  FileStat st;
  return st.load(path) && st.isRegular() && st.executable();
}

}  // namespace

bool find_in_path(const RString& name, RString& result) {
  RString path;
  if (!Environ::getenv("PATH", path)) {
    std::fprintf(stderr, "Environment variable PATH doesn't exist\n");
    std::fflush(stderr);
    return false;
  }
  // The name as given, relative to the working directory or absolute, is tried before any PATH
  // element.
  if (isExecutableFile(name)) {
    result = name;
    return true;
  }
  const char* p = path.chars();
  const char* end = p + path.length();
  while (p < end) {
    const char* colon = p;
    while (colon < end && *colon != ':') ++colon;
    if (colon > p) {  // an empty element names no directory
      RString candidate(p, static_cast<int>(colon - p));
      candidate += "/";
      candidate += name;
      if (isExecutableFile(candidate)) {
        result = candidate;
        return true;
      }
    }
    // When the last element ends the string, p steps one past end and the loop stops.
    p = colon + 1;
  }
  return false;
}

bool copy_file(const RString& source, const RString& target) {
  FILE* in = std::fopen(source.chars(), "r");
  if (!in) return false;
  FILE* out = std::fopen(target.chars(), "w");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buf[2048];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return true;
}

// Returns n only when everything was written; any error other than EINTR gives -1 even after a
// partial write.
int write_all(int fd, const char* data, int n) {
  int done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<int>(w);
  }
  return n;
}

// End of file stops early and returns the short count; an error gives -1 and drops the bytes
// counted so far.
int read_all(int fd, char* buf, int n) {
  int done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, buf + done, static_cast<size_t>(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<int>(r);
  }
  return done;
}

bool sync_directory(const char* dir) {
  // A null or empty name means the working directory.
  if (dir == nullptr || *dir == '\0') dir = ".";
  int fd;
  do fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Fsyncing the directory descriptor makes changes to its entries durable, such as a newly
  // created or renamed file.
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
