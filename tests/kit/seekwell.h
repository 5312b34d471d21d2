// The full-text server's stand-in (tools/standins/seekwell) as a test starts
// it: a child process on a listening socket of the test's own (127.0.0.1,
// port chosen by the system, passed as descriptor 3), logging every
// connection and request to a file in a TempDir, stopped with SIGTERM by the
// destructor. The listening socket exists before the child starts, so the
// server is reachable as soon as start() returns.
//
// Header only; the suite that uses it defines STANDINS_DIR (the directory
// the stand-ins are built into).
#ifndef ZR_TESTS_KIT_SEEKWELL_H
#define ZR_TESTS_KIT_SEEKWELL_H

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/net.h"
#include "kit/netns.h"
#include "kit/process.h"

namespace zrtest {

class Seekwell {
 public:
  Seekwell() {}
  ~Seekwell() { stop(); }
  Seekwell(const Seekwell&) = delete;
  Seekwell& operator=(const Seekwell&) = delete;

  // Starts the stand-in with the test switches given (-error N, -noready,
  // ...); listenFd: a listening socket of the caller's (kept open by the
  // caller), or -1 for a fresh one on 127.0.0.1.
  bool start(const std::vector<std::string>& options = {}, int listenFd = -1) {
    return start_(options, listenFd, nullptr);
  }
  // The same inside a network namespace: the stand-in joins ns and takes
  // listenFd, a listening socket made there on port (kept open by the
  // caller).
  bool startIn(const NetNamespace& ns, int listenFd, int port,
               const std::vector<std::string>& options = {}) {
    port_ = port;
    return start_(options, listenFd, &ns);
  }
  void stop() { child_.stop(); }

  int port() const { return port_; }
  // Every logged line so far: "connect", or a request's code and arguments.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // The number of lines equal to text, or starting with text and a blank.
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines())
      if (l == text || l.compare(0, text.size() + 1, text + " ") == 0) ++n;
    return n;
  }

 private:
  bool start_(const std::vector<std::string>& options, int listenFd, const NetNamespace* ns) {
    int fd = listenFd;
    if (fd < 0) {
      int port = 0;
      fd = listenLoopback(64, &port);
      if (fd < 0) return false;
      port_ = port;
    }
    ProgramSpec spec;
    spec.path = std::string(STANDINS_DIR) + "/seekwell";
    spec.args = {"-fd", "3", "-log", log_()};
    spec.args.insert(spec.args.end(), options.begin(), options.end());
    spec.listenFd = fd;
    spec.stderrFile = dir_.path() + "/seekwell.err";
    if (ns) spec.beforeExec = [ns] { return ns->join(); };
    const bool started = child_.start(spec);
    if (listenFd < 0) ::close(fd);
    return started;
  }
  std::string log_() const { return dir_.path() + "/requests"; }

  TempDir dir_;
  ChildProgram child_;
  int port_ = 0;
};

}  // namespace zrtest

#endif
