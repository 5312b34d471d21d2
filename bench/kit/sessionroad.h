// kvserver beside the bench's lumastore (kit/lumastoreserver.h), its
// listening socket on 192.0.2.10 of the bench's own network namespace
// handed over as descriptor 3 (kvserver refuses a loopback database host),
// and KvStub clients identified by the trusted form as "bench" of the group
// "system". Made on first use, stopped at exit. Needs root and the compile
// definitions LUMASTORE_PROGRAM, PROGRAM_DIR, KVSERVER_PROGRAM and
// STANDINS_DIR.
#ifndef ZR_BENCH_KIT_SESSIONROAD_H
#define ZR_BENCH_KIT_SESSIONROAD_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/server/kvstub.h"
#include "kit/lumastoreserver.h"
#include "kit/sessionserver.h"

namespace zrbench {

class SessionRoad {
 public:
  static constexpr const char* kAddress = "192.0.2.10";

  static SessionRoad& instance() {
    static SessionRoad* r = new SessionRoad;
    return *r;
  }
  bool ok() const { return ok_; }

  // A client identified as "bench" of "system"; null on failure.
  SmartPtr<KvStub> client(bool compress = false) {
    KvStub::Options o;
    o.compress = compress;
    o.identify = false;
    SmartPtr<KvStub> c = new KvStub(kAddress, port_, o);
    if (c->error() != 0) return SmartPtr<KvStub>();
    std::ifstream in(BenchServer::instance().database() + "/.trusted");
    std::string value;
    std::getline(in, value);
    const std::string password =
        "AuthType=trusted\nValue=" + value + "\nUName=bench\nGroup=system\n";
    if (!c->Identify("bench", password.c_str(), false)) return SmartPtr<KvStub>();
    return c;
  }

 private:
  SessionRoad() {
    BenchServer& db = BenchServer::instance();
    atexit([] { SessionRoad::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo") != 0) return;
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
