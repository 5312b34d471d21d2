/*
 * Chooses one of a set of candidate trusted-file paths and reads it. read() examines every
 * candidate and passes the newest to read_file_, which opens, checks and reads it. The candidates
 * come from the environment at construction and from addFile. error_ keeps the errno of the last
 * failed open or fstat.
 */
#include "common/server/zrreadtrusted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

ZRReadTrusted::ZRReadTrusted() : error_(0) {
  RString dir;
  // Each variable adds its paths only when it is set; an unset HOME is only traced.
  if (Environ::getenv("DIRdbs", dir)) addFile(dir + "/.trusted");
  RString home;
  if (Environ::getenv("HOME", home)) {
    addFile(home + "/lumastore/.trusted");
    addFile(home + "/lumaoracle/.trusted");
  } else {
    zr_trace("ZRReadTrusted::ZRReadTrusted(): $HOME not set");
  }
}

void ZRReadTrusted::addFile(const RString& path) { candidates_.insert(path); }

int32_t ZRReadTrusted::read(RString& value) {
  int32_t chosen = -1;
  time_t newest = 0;
  for (int32_t i = 0; i < candidates_.count(); ++i) {
    struct stat st;
    // The path itself: a link's target never makes it the newest.
    if (::lstat(candidates_[i].chars(), &st) != 0) {
      zr_tracef("ZRReadTrusted::read(): cannot examine %s", candidates_[i].chars());
      continue;
    }
    if (st.st_mtime > newest) {
      newest = st.st_mtime;
      chosen = i;
    }
  }
  // NONE also covers candidates that exist but cannot be examined; lstat failures are not kept in
  // error_.
  if (chosen < 0) return NONE;
  return read_file_(candidates_[chosen], value);
}

int32_t ZRReadTrusted::read_file_(const RString& path, RString& value) {
  int fd;
  do {
    // The open is retried only on EINTR. O_NOFOLLOW makes a symbolic link fail with ELOOP, which
    // is reported as REFUSED instead of CANNOT_OPEN.
    fd = ::open(path.chars(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    if (error_ != ELOOP) return CANNOT_OPEN;
    refuse_(path, "it is a symbolic link");
    return REFUSED;
  }
  // The checks look at what was opened, not at the path again.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return CANNOT_OPEN;
  }
  // The message is built before the checks so that why can point at it; 48 bytes fit it for any
  // int value of kMaxSize.
  char tooLarge[48];
  std::snprintf(tooLarge, sizeof tooLarge, "it is larger than %d bytes",
                static_cast<int>(kMaxSize));
  const char* why = nullptr;
  if (!S_ISREG(st.st_mode))
    why = "it is not a regular file";
  else if (st.st_uid != ::geteuid())
    why = "it is owned by another account";
  else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    why = "its group or others have access (mode 0600 wanted)";
  else if (st.st_size > kMaxSize)
    why = tooLarge;
  if (why != nullptr) {
    ::close(fd);
    refuse_(path, why);
    return REFUSED;
  }
  if (st.st_size == 0) {
    ::close(fd);
    return EMPTY;
  }
  // The size check above keeps st_size at most kMaxSize, so the buffer holds the whole file. The
  // loop retries on EINTR and stops at end of file or on an error, so a file that shrinks after
  // fstat gives SHORT.
  char buf[kMaxSize];
  const size_t size = static_cast<size_t>(st.st_size);
  size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != size) return SHORT;
  value = RString(buf, static_cast<int>(got));
  return OK;
}

void ZRReadTrusted::refuse_(const RString& path, const char* why) {
  std::fprintf(stderr, "ZRReadTrusted: trusted file %s not read: %s\n", path.chars(), why);
  std::fflush(stderr);
}
