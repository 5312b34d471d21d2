// The directory gateway's stand-in (tools/standins/zrdapgate.py) started for
// one test: a listening socket of the test on descriptor 3, the users and
// their passwords in its environment (never on its command line), a mode
// for misbehaving and a log of the requests it read (no password, no Basic
// credential). See the head of the script for the modes and the log lines.
// The stand-in is stopped by its pid when the object goes.
#ifndef ZR_TESTS_KIT_ZRDAPGATE_H
#define ZR_TESTS_KIT_ZRDAPGATE_H

#include <unistd.h>

#include <functional>
#include <string>

#include "kit/capture.h"
#include "kit/net.h"
#include "kit/process.h"

namespace zrtest {

class ZrdapGate {
 public:
  // users: "name:password:group,group;..." for ZRDAPGATE_USERS. listenFd:
  // the listening socket (closed here; -1 makes one on 127.0.0.1).
  // beforeExec runs in the child (joining a namespace, say).
  bool start(const std::string& users, const std::string& mode = "", int listenFd = -1,
             std::function<bool()> beforeExec = nullptr) {
    if (listenFd < 0) listenFd = listenLoopback(8, &port_);
    if (listenFd < 0) return false;
    ProgramSpec spec;
    spec.path = std::string(STANDINS_DIR) + "/zrdapgate";
    spec.args = {"-fd", "3", "-log", dir_.path() + "/gate.log"};
    if (!mode.empty()) spec.args.insert(spec.args.end(), {"-mode", mode});
    spec.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "ZRDAPGATE_USERS=" + users};
    spec.stderrFile = dir_.path() + "/gate.err";
    spec.listenFd = listenFd;
    spec.beforeExec = std::move(beforeExec);
    const bool ok = child_.start(spec);
    ::close(listenFd);
    return ok;
  }
  // The port of the socket made by start (0 when the test gave its own).
  int port() const { return port_; }
  std::string log() const { return readFile(dir_.path() + "/gate.log"); }
  std::string errors() const { return readFile(dir_.path() + "/gate.err"); }

 private:
  TempDir dir_;
  ChildProgram child_;
  int port_ = 0;
};

}  // namespace zrtest

#endif
