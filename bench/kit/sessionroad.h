// The session road of a benchmark: kvserver beside the bench's lumastore
// (kit/lumastoreserver.h), with the document cache and full-text stand-ins
// (kit/standins.h; kvserver finds the cache through the registry file in
// its home), its listening socket on 192.0.2.10 handed over as descriptor
// 3, and KvStub clients identified as the system user "bench" by the
// trusted file. Made once per process; stopped at exit.
//
// Needs root: the servers run in the bench's network namespace (kvserver
// refuses a loopback database host). Header only; the including program
// defines LUMASTORE_PROGRAM, PROGRAM_DIR, KVSERVER_PROGRAM and STANDINS_DIR.
#ifndef ZR_BENCH_KIT_SESSIONROAD_H
#define ZR_BENCH_KIT_SESSIONROAD_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/server/kvstub.h"
#include "kit/lumastoreserver.h"
#include "kit/sessionserver.h"
#include "kit/standins.h"

namespace zrbench {

class SessionRoad {
 public:
  static SessionRoad& instance() {
    static SessionRoad* r = new SessionRoad;
    return *r;
  }
  bool ok() const { return ok_; }
  const std::string& registry() const { return standins_->registry; }

  // A client identified as "bench" of the group "system"; null on failure.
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
  static constexpr const char* kAddress = "192.0.2.10";

  SessionRoad() {
    BenchServer& db = BenchServer::instance();
    atexit([] { SessionRoad::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo 2>/dev/null") != 0) return;
    const std::string home = db.database() + "/..";
    standins_ = new StandIns(home + "/.dcport");
    if (!standins_->ok) return;
    const int l = listenOn(kAddress, &port_);
    if (l < 0) return;
    pid_ = spawnSessionServer(l, home, db.database(), kAddress, "2999");
    close(l);
    SmartPtr<KvStub> probe;
    for (int i = 0; i < 300 && !probe.ptr(); ++i) {
      probe = client();
      if (!probe.ptr()) usleep(20000);
    }
    ok_ = probe.ptr() != nullptr;
  }
  void stop() {
    stopChild(&pid_);
    delete standins_;
    standins_ = nullptr;
  }

  StandIns* standins_ = nullptr;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace zrbench

#endif
