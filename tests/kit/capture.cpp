/*
 * RAII and file helpers for tests. StderrCapture points descriptor 2 at an unlinked temporary file
 * until it is destroyed, and text() reads back everything written so far. TempDir makes a unique
 * directory and removes it recursively. VerboseScope and EnvScope set verbose_flag or an
 * environment variable and restore the old value on destruction. The remaining functions read,
 * write and list files and find the running program's directory.
 */
#include "kit/capture.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "common/utils/zrassert.h"

namespace zrtest {

StderrCapture::StderrCapture() {
  // Flushing both streams first keeps output buffered before the capture from being written into
  // it.
  std::fflush(stderr);
  std::cerr.flush();
  char name[] = "/tmp/zrcaptureXXXXXX";
  fd_ = mkstemp(name);
  // Unlinked at once, the file lives only through fd_ and disappears when fd_ is closed.
  unlink(name);
  saved_ = dup(2);
  dup2(fd_, 2);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  std::cerr.flush();
  dup2(saved_, 2);
  close(saved_);
  close(fd_);
}

std::string StderrCapture::text() {
  std::fflush(stderr);
  std::cerr.flush();
  std::string out;
  char buf[4096];
  off_t at = 0;
  ssize_t n;
  // pread from offset 0 leaves the file offset shared with descriptor 2 untouched, so later writes
  // still append.
  while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/zrtestXXXXXX";
  if (mkdtemp(&name[0]) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed for " + name);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

VerboseScope::VerboseScope(int32_t value) : saved_(verbose_flag) { verbose_flag = value; }

VerboseScope::~VerboseScope() { verbose_flag = saved_; }

EnvScope::EnvScope(const char* name, const char* value) : name_(name) {
  const char* current = ::getenv(name);
  had_ = current != nullptr;
  // The value is copied, since setenv may replace the string getenv returned.
  if (had_) old_ = current;
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

EnvScope::~EnvScope() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writePrivateFile(const std::string& path, const std::string& bytes) {
  writeFile(path, bytes);
  ::chmod(path.c_str(), 0600);
}

std::string programDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string path(buf, static_cast<size_t>(n));
  // For "/opt/t/bin/suite" this gives "/opt/t/bin".
  return path.substr(0, path.rfind('/'));
}

}  // namespace zrtest
