// The document cache server's stand-in (tools/standins/stashkeep) as a test
// starts it: a child process on a listening socket of the test's own
// (127.0.0.1, port chosen by the system, passed as descriptor 3), with its
// registry file and working directory in a TempDir, ready once the
// registry file exists, stopped with SIGTERM by the destructor.
//
// Header only; the suite that uses it defines STANDINS_DIR (the directory
// the stand-ins are built into).
#ifndef ZR_TESTS_KIT_STASHKEEP_H
#define ZR_TESTS_KIT_STASHKEEP_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/net.h"
#include "kit/netns.h"
#include "kit/process.h"

namespace zrtest {

class StashKeep {
 public:
  // registry: the registry file's path (default: <dir>/.dcport).
  explicit StashKeep(const std::string& registry = "")
      : registry_(registry.empty() ? dir_.path() + "/.dcport" : registry) {}
  ~StashKeep() { stop(); }
  StashKeep(const StashKeep&) = delete;
  StashKeep& operator=(const StashKeep&) = delete;

  // Starts the server with the extra options; false when it did not write
  // its registry file within the hang guard.
  bool start(const std::vector<std::string>& options = {}) {
    return start_(options, -1, 0, nullptr);
  }
  // The same inside a network namespace: the server joins ns and takes
  // listenFd (a listening socket made there on port; kept open by the
  // caller), so the connections it makes itself stay in the namespace.
  bool startIn(const NetNamespace& ns, int listenFd, int port,
               const std::vector<std::string>& options = {}) {
    return start_(options, listenFd, port, &ns);
  }
  void stop() { child_.stop(); }

  const std::string& registry() const { return registry_; }
  // The checksum text the stand-in gives stored content.
  static std::string checksumOf(const std::string& bytes) {
    uint32_t sum = 0;
    for (unsigned char ch : bytes) sum = sum * 31 + ch;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", sum);
    return text;
  }
  int port() const { return port_; }
  // The store of stored files.
  std::string files() const { return dir_.path() + "/sk/files"; }
  const std::string& dir() const { return dir_.path(); }
  // Every request recorded so far, one line each.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() + "/sk/requests");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // The recorded lines of one request code ("req=<code> ").
  std::vector<std::string> requests(int code) const {
    std::vector<std::string> out;
    const std::string prefix = "req=" + std::to_string(code) + " ";
    for (const std::string& l : requests())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }

 private:
  bool start_(const std::vector<std::string>& options, int listenFd, int listenPort,
              const NetNamespace* ns) {
    ::unlink(registry_.c_str());
    int port = listenPort;
    const int fd = listenFd >= 0 ? listenFd : listenLoopback(16, &port);
    if (fd < 0) return false;
    port_ = port;
    ProgramSpec spec;
    spec.path = std::string(STANDINS_DIR) + "/stashkeep";
    spec.args = {"-fd",           "3", "-registry", registry_, "-dir", dir_.path() + "/sk",
                 "-passive-port", "0"};
    spec.args.insert(spec.args.end(), options.begin(), options.end());
    spec.listenFd = fd;
    spec.stderrFile = dir_.path() + "/stashkeep.err";
    if (ns) spec.beforeExec = [ns] { return ns->join(); };
    const bool started = child_.start(spec);
    if (listenFd < 0) ::close(fd);
    if (!started) return false;
    const std::string reg = registry_;
    return waitFor(
        [reg] {
          struct stat st;
          return ::stat(reg.c_str(), &st) == 0;
        },
        20.0);
  }

  TempDir dir_;
  std::string registry_;
  ChildProgram child_;
  int port_ = 0;
};

}  // namespace zrtest

#endif
