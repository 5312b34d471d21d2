#include "common/utils/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
  ZR_ASSERT(fd_ < 0, "KvFile::attach(): already using a file number", kPath);
  fd_ = fd;
}

bool KvFile::close() {
  if (fd_ < 0) return true;
  if (::close(fd_) != 0) {
    error_ = errno;
    return false;
  }
  fd_ = -1;
  return true;
}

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
