/*
 * Writes, removes and reads registry files that hold a host name, one NUL and a decimal port.
 * record replaces the file and writes all of it, retrying interrupted calls. find reads a bounded
 * amount, checks it with parse, and turns this machine's own name into "localhost". record and
 * erase report failures through perror.
 */
#include "common/Dispatch/rpcregistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

void report(const char* text) { std::perror(text); }

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Host name, NUL, digits: false for anything else.
bool parse(const char* data, size_t n, char* host, int& port) {
  const char* nul = static_cast<const char*>(std::memchr(data, '\0', n));
  // At most 63 name bytes are allowed, so the name and its NUL fit in kHostSize.
  if (nul == nullptr || nul - data > RpcRegistry::kHostSize - 1) return false;
  const char* p = nul + 1;
  const char* end = data + n;
  if (p == end) return false;
  long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // The check runs after each digit, so overflow is impossible: "70000" fails at its fifth
    // digit.
    if (value > 65535) return false;
  }
  // Rejects trailing non-digits and a port that starts with a non-digit. For example, "80\n" fails
  // on its newline.
  if (p != end || p == nul + 1) return false;
  std::memcpy(host, data, static_cast<size_t>(nul - data) + 1);
  port = static_cast<int>(value);
  return true;
}

}  // namespace

bool RpcRegistry::record(const char* path, int port) {
  if (path == nullptr) return false;
  ::unlink(path);
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    report("RpcRegistry::record()");
    return false;
  }
  std::string content(Environ::hostName_local().chars());
  content.push_back('\0');
  content += std::to_string(port);
  bool ok = writeAll(fd, content.data(), content.size());
  // Saved before close can overwrite errno, so the report shows the write's error.
  int e = errno;
  if (::close(fd) != 0 && errno != EINTR) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    errno = e;
    report("RpcRegistry::record()");
  }
  return ok;
}

bool RpcRegistry::erase(const char* path) {
  if (path == nullptr) return false;
  if (::unlink(path) != 0) {
    report("RpcRegistry::erase(): unlink");
    return false;
  }
  return true;
}

bool RpcRegistry::find(const char* path, char*& host, int& port) {
  if (path == nullptr) return false;
  int fd;
  do {
    fd = ::open(path, O_RDONLY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Allocated before any read, so a caller that passed null owns the buffer even when find fails.
  if (host == nullptr) host = new char[kHostSize];
  host[0] = '\0';  // stays a valid (empty) text if the file is unreadable
  // A valid file is at most 63 + 1 + 5 bytes; read one more to notice junk.
  char data[kHostSize + 8];
  size_t n = 0;
  bool readOk = true;
  while (n < sizeof data) {
    ssize_t r = ::read(fd, data + n, sizeof data - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) readOk = false;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  ::close(fd);
  // A full buffer means more bytes than any valid file holds (zeros ahead
  // of the port's digits would otherwise hide what follows).
  if (!readOk || n == sizeof data || !parse(data, n, host, port)) {
    std::fprintf(stderr, "RpcRegistry::find: error reading %s\n", path);
    std::fflush(stderr);
    return false;
  }
  // "localhost" and its NUL fit easily in kHostSize bytes.
  if (Environ::hostName_local() == host) std::strcpy(host, "localhost");
  return true;
}
