// A real SOCKS4 proxy (Debian's dante-server) as the tests start it: a
// child process on 127.0.0.1 with a configuration of the test's own,
// relaying CONNECT requests to 127.0.0.1 only, without authentication. Its
// port is held for it (the server binds with SO_REUSEADDR) until it listens
// there itself; start() waits for that, bounded. The destructor stops it.
//
// Header only; used by the suites that connect through a proxy.
#ifndef ZR_TESTS_KIT_DANTED_H
#define ZR_TESTS_KIT_DANTED_H

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kit/capture.h"
#include "kit/clock.h"
#include "kit/net.h"
#include "kit/process.h"

namespace zrtest {

class Danted {
 public:
  static constexpr const char* kPath = "/usr/sbin/danted";

  Danted() : port_(reserved_.port()) {}
  ~Danted() { stop(); }
  Danted(const Danted&) = delete;
  Danted& operator=(const Danted&) = delete;

  int port() const { return port_; }
  std::string log() const { return readFile(dir_.path() + "/danted.log"); }

  // Writes the configuration, starts the server and waits until its port
  // accepts connections.
  bool start() {
    const passwd* pw = getpwuid(geteuid());
    const std::string user = pw ? pw->pw_name : "root";
    const std::string conf = dir_.path() + "/danted.conf";
    std::ofstream out(conf);
    out << "logoutput: " << dir_.path() << "/danted.log\n"
        << "internal: 127.0.0.1 port = " << port_ << "\n"
        << "external: 127.0.0.1\n"
        << "socksmethod: none\n"
        << "clientmethod: none\n"
        << "user.privileged: " << user << "\n"
        << "user.unprivileged: " << user << "\n"
        << "client pass {\n  from: 127.0.0.1/32 to: 127.0.0.1/32\n}\n"
        << "socks pass {\n  from: 127.0.0.1/32 to: 127.0.0.1/32\n  command: connect\n"
        << "  protocol: tcp\n}\n"
        << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    out.close();
    const std::string pidFile = dir_.path() + "/danted.pid";
    ProgramSpec spec;
    spec.path = kPath;
    spec.argv0 = "danted";
    spec.args = {"-f", conf, "-p", pidFile, "-N", "1"};
    spec.env = currentEnvironment();
    if (!server_.start(spec)) return false;
    const Clock::time_point t0 = Clock::now();
    while (secondsSince(t0) < 5.0) {
      if (!server_.running()) return false;
      // Only the server can listen on the held port.
      const int c = connectLoopback(port_);
      if (c >= 0) {
        ::close(c);
        reserved_.release();
        return true;
      }
      usleep(20000);
    }
    return false;
  }

  void stop() { server_.stop(); }

 private:
  TempDir dir_;
  ReservedPort reserved_;
  int port_;
  ChildProgram server_;
};

}  // namespace zrtest

#endif
