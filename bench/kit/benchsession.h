// A session server (kvserver) beside the bench's lumastore (BenchServer of
// lumastoreserver.h), in the bench's network namespace: its listening
// socket on 192.0.2.10 (kvserver refuses a loopback database host, so the
// database is reached there too), started on first use and stopped at
// exit; clients identified by the trusted form read from the database's
// directory.
//
// Needs root (the namespace) and the compile definitions KVSERVER_PROGRAM,
// LUMASTORE_PROGRAM, PROGRAM_DIR and STANDINS_DIR of the bench's target.
#ifndef ZR_BENCH_KIT_BENCHSESSION_H
#define ZR_BENCH_KIT_BENCHSESSION_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/server/kvstub.h"
#include "kit/lumastoreserver.h"
#include "kit/sessionserver.h"

namespace zrbench {

class BenchSession {
 public:
  static constexpr const char* kAddress = "192.0.2.10";

  static BenchSession& instance() {
    static BenchSession* s = new BenchSession;
    return *s;
  }
  bool ok() const { return ok_; }

  SmartPtr<KvStub> client(const char* user = "bench", bool distributed = false) {
    return trustedClient(kAddress, port_, BenchServer::instance().database(), user, distributed);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // A client of the session server at address:port identified by the
  // trusted form (read from the database directory) as user in "system".
  static SmartPtr<KvStub> trustedClient(const char* address, int port, const std::string& database,
                                        const char* user, bool distributed = false) {
    KvStub::Options o;
    o.identify = false;
    o.distributed = distributed;
    SmartPtr<KvStub> c = new KvStub(address, port, o);
    if (c->error() != 0) return SmartPtr<KvStub>();
    if (!c->Identify(user, trustedPassword(database, user).c_str(), false))
      return SmartPtr<KvStub>();
    return c;
  }
  // The trusted form (read from the database directory) that identifies
  // user in "system".
  static std::string trustedPassword(const std::string& database, const char* user) {
    std::ifstream in(database + "/.trusted");
    std::string value;
    std::getline(in, value);
    return "AuthType=trusted\nValue=" + value + "\nUName=" + user + "\nGroup=system\n";
  }

 private:
  BenchSession() {
    BenchServer& db = BenchServer::instance();
    atexit([] { BenchSession::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo 2>/dev/null") != 0) return;
    const int l = listenOn(kAddress, &port_);
    if (l < 0) return;
    pid_ = spawnSessionServer(l, db.database() + "/..", db.database(), kAddress, "2999");
    close(l);
    SmartPtr<KvStub> probe;
    for (int i = 0; i < 300 && !probe.ptr(); ++i) {
      probe = client();
      if (!probe.ptr()) usleep(20000);
    }
    ok_ = probe.ptr() != nullptr;
  }
  void stop() { stopChild(&pid_); }

  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace zrbench

#endif
