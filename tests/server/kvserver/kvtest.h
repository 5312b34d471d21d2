// What the kvserver suites share: a home directory for one server start, a
// PATH on which the start-up's version check finds its programs, and the
// program run in a network namespace of the test's own.
//
// KvHome: HOME with "lumastore/" (where the configuration directory is
// made), the log file "kverr.log" in it, and a PATH of a directory of the
// test's own (a "lumastore" script that answers -version with the version
// given; none when the version is empty), the stand-ins' directory and the
// system's.
#ifndef ZR_TESTS_SERVER_KVSERVER_KVTEST_H
#define ZR_TESTS_SERVER_KVSERVER_KVTEST_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/netns.h"
#include "kit/process.h"

namespace kvtest {

const char kNsAddress[] = "192.0.2.10";

inline std::string lumastoreScript(const std::string& version) {
  return "#!/bin/sh\necho '@(#)[Orbelline] [DB] lumastore\t" + version +
         " [Database stand-in] [Project]'\n";
}

class KvHome {
 public:
  explicit KvHome(const std::string& lumastoreVersion = "2.00") {
    mkdir(home().c_str(), 0755);
    mkdir((home() + "/lumastore").c_str(), 0755);
    mkdir(bin().c_str(), 0755);
    if (!lumastoreVersion.empty()) writeProgram("lumastore", lumastoreScript(lumastoreVersion));
  }
  std::string home() const { return dir_.path() + "/home"; }
  std::string bin() const { return dir_.path() + "/bin"; }
  std::string log() const { return home() + "/kverr.log"; }
  std::string path() const { return bin() + ":" + STANDINS_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin"; }
  std::string logText() const { return zrtest::readFile(log()); }
  void writeProgram(const std::string& name, const std::string& script) const {
    const std::string p = bin() + "/" + name;
    zrtest::writeFile(p, script);
    chmod(p.c_str(), 0755);
  }
  void config(const std::string& text) const { zrtest::writeFile(home() + "/.db.contr.rc", text); }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"HOME=" + home(), "PATH=" + path()};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

 private:
  zrtest::TempDir dir_;
};

// kvserver started with the arguments, its standard output and error in
// files of the home directory; in the namespace when one is given, with
// listenFd (if any) as descriptor 3.
struct KvProcess {
  bool start(const KvHome& h, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {},
             const zrtest::NetNamespace* ns = nullptr, int listenFd = -1) {
    zrtest::ProgramSpec spec;
    spec.path = KVSERVER_PROGRAM;
    spec.argv0 = "kvserver";
    spec.args = args;
    spec.env = h.env(extraEnv);
    spec.workDir = h.home();
    spec.stdoutFile = h.home() + "/stdout";
    spec.stderrFile = h.home() + "/stderr";
    spec.listenFd = listenFd;
    if (ns) spec.beforeExec = [ns] { return ns->join(); };
    stdoutFile = spec.stdoutFile;
    stderrFile = spec.stderrFile;
    return program.start(spec);
  }
  // The exit code (128 + signal), or -1 when it has not ended in time.
  int exitCode(double seconds = 20) {
    int status = 0;
    return program.waitExit(seconds, &status) ? zrtest::exitCodeOf(status) : -1;
  }
  std::string out() const { return zrtest::readFile(stdoutFile); }
  std::string err() const { return zrtest::readFile(stderrFile); }

  zrtest::ChildProgram program;
  std::string stdoutFile, stderrFile;
};

// A listening TCP socket on address (port chosen by the system), made in
// the namespace; -1 on failure.
inline int listenIn(const zrtest::NetNamespace& ns, const char* address, int* port) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    *port = ntohs(sa.sin_port);
  });
  return fd;
}

// The namespace of a started server: its lo with the test address.
inline zrtest::NetnsSpec plainNs() {
  zrtest::NetnsSpec spec;
  spec.addresses = {kNsAddress};
  return spec;
}

// A blocking connection to address:port made in the namespace, both ways
// open; -1 on failure.
inline int openConnectionIn(const zrtest::NetNamespace& ns, const char* address, int port) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

// A blocking connection to address:port made in the namespace, its sending
// side shut; -1 on failure.
inline int connectIn(const zrtest::NetNamespace& ns, const char* address, int port) {
  const int fd = openConnectionIn(ns, address, port);
  // The client sends nothing: its session's negotiation sees the end and
  // the session ends at once.
  if (fd >= 0) shutdown(fd, SHUT_WR);
  return fd;
}

// How many times needle occurs in text.
inline int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace kvtest

#endif
