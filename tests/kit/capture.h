// Test helpers shared by every suite.
//
// StderrCapture redirects file descriptor 2 to a temporary file for its
// lifetime; text() returns what was written so far (C stdio and std::cerr are
// flushed first).
#ifndef ZR_TESTS_KIT_CAPTURE_H
#define ZR_TESTS_KIT_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text();

 private:
  int saved_;
  int fd_;
};

// A fresh private directory under $TMPDIR (/tmp when unset or empty),
// removed with its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets verbose_flag for its lifetime, then restores it.
class VerboseScope {
 public:
  explicit VerboseScope(int32_t value);
  ~VerboseScope();
  VerboseScope(const VerboseScope&) = delete;
  VerboseScope& operator=(const VerboseScope&) = delete;

 private:
  int32_t saved_;
};

// Sets (null: unsets) an environment variable for its lifetime, then
// restores it as it was.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value);
  virtual ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// The whole content of a file, or "" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the content of a file (created when missing) with bytes.
void writeFile(const std::string& path, const std::string& bytes);
// As writeFile, the file then made readable and writable by its owner only
// (0600), as a trusted-identification file must be.
void writePrivateFile(const std::string& path, const std::string& bytes);
// The names in a directory, hidden ones included ("." and ".." not),
// sorted; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& dir);
// The directory of the running test program (where the build puts the
// API's message texts beside it); "." when it cannot be found.
std::string programDirectory();

}  // namespace zrtest

#endif
