/*
 * Gives the fuzz targets a scratch directory of their own, file writing, and a reader that takes
 * the input apart from the front. scratchDir makes the directory with mkdtemp on first call,
 * records the creating process and registers its removal at exit; freshDir goes through
 * scratchDir, so it works at any time. Input only moves forward: byte answers 0 once nothing is
 * left, so word and the targets' mode bytes never read past the end.
 */
#include "kit/fuzzkit.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zrfuzz {

namespace {

std::string g_scratch;
// The process that made the directory; removeScratch compares it at exit.
pid_t g_owner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void removeTree(const std::string& path) {
  // FTW_DEPTH removes a directory's entries before the directory itself; FTW_PHYS removes a
  // symbolic link rather than what it points to.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void removeScratch() {
  // A forked child that exits must not take its parent's directory along.
  if (!g_scratch.empty() && getpid() == g_owner) removeTree(g_scratch);
}

}  // namespace

const std::string& scratchDir() {
  if (g_scratch.empty()) {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zrfuzz.XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so templ then holds the path it made.
    if (mkdtemp(&templ[0]) == nullptr) {
      perror("zrfuzz: mkdtemp");
      abort();
    }
    g_scratch = templ;
    g_owner = getpid();
    atexit(removeScratch);
  }
  return g_scratch;
}

std::string freshDir(const std::string& name) {
  std::string dir = scratchDir() + "/" + name;
  // A directory that does not exist yet is no error here; the walk just finds nothing.
  removeTree(dir);
  mkdir(dir.c_str(), 0700);
  return dir;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = write(fd, p, size);
    // A write may take only part of the bytes, so the loop goes on from where it stopped; a zero
    // return counts as failure.
    if (w <= 0) {
      close(fd);
      return false;
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return close(fd) == 0;
}

uint8_t Input::byte() {
  if (n_ == 0) return 0;
  --n_;
  return *p_++;
}

uint32_t Input::word() {
  uint32_t w = 0;
  // With only two bytes 01 02 left, the missing bytes read as 0, giving 0x00000201.
  for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
  return w;
}

std::string Input::bytes(size_t n) {
  if (n > n_) n = n_;
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  n_ -= n;
  return s;
}

std::string Input::rest() { return bytes(n_); }

bool hex8(const std::string& s, size_t at, uint32_t& v) {
  // Needs ten characters from at: "0x0000001F" gives 31.
  if (at + 10 > s.size() || s[at] != '0' || s[at + 1] != 'x') return false;
  v = 0;
  for (size_t i = at + 2; i < at + 10; ++i) {
    const char c = s[i];
    const int d = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

std::vector<std::string> pieces(const std::string& s, uint32_t seed, size_t most) {
  // Forcing the low bit keeps the xorshift state nonzero, since zero would stay zero.
  uint32_t x = seed | 1u;
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // A piece of 0 to most bytes, cut to what remains of s.
    size_t n = x % (most + 1);
    if (n > s.size() - at) n = s.size() - at;
    out.push_back(s.substr(at, n));
    at += n;
  }
  return out;
}

}  // namespace zrfuzz
