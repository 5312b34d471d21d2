#include "common/server/zrreadtrusted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

ZRReadTrusted::ZRReadTrusted() : error_(0) {
  RString dir;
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
    if (::stat(candidates_[i].chars(), &st) != 0) {
      zr_tracef("ZRReadTrusted::read(): cannot examine %s", candidates_[i].chars());
      continue;
    }
    if (st.st_mtime > newest) {
      newest = st.st_mtime;
      chosen = i;
    }
  }
  if (chosen < 0) return NONE;
  return read_file_(candidates_[chosen], value);
}

int32_t ZRReadTrusted::read_file_(const RString& path, RString& value) {
  int fd;
  do {
    fd = ::open(path.chars(), O_RDONLY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return CANNOT_OPEN;
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || size > INT32_MAX - 1) {
    error_ = size < 0 ? errno : EFBIG;
    ::close(fd);
    return CANNOT_OPEN;
  }
  if (size == 0) {
    ::close(fd);
    return EMPTY;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error_ = errno;
    ::close(fd);
    return CANNOT_OPEN;
  }
  std::vector<char> buf(static_cast<size_t>(size));
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != buf.size()) return SHORT;
  value = RString(buf.data(), static_cast<int>(got));
  return OK;
}
