// A session server (kvserver) beside the bench's lumastore (BenchServer of
// lumastoreserver.h) with the cache and full-text stand-ins (StandIns of
// standins.h; the cache one with a passive port when the first call of
// instance() asks for it): kvserver's listening
// socket on 192.0.2.10 of the bench's network namespace (it refuses a
// loopback database host), the stand-ins found through the registry file
// in its home, the full-text one given by its port. Started on first use, stopped at exit; clients
// identified as "bench" in "system" by the trusted form.
//
// Needs root (the namespace) and the compile definitions KVSERVER_PROGRAM,
// LUMASTORE_PROGRAM, PROGRAM_DIR and STANDINS_DIR of the bench's target.
#ifndef ZR_BENCH_KIT_STANDINSESSION_H
#define ZR_BENCH_KIT_STANDINSESSION_H

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/lumastoreserver.h"
#include "kit/sessionserver.h"
#include "kit/standins.h"

namespace zrbench {

class StandInSession {
 public:
  static constexpr const char* kAddress = "192.0.2.10";

  static StandInSession& instance(bool passive = false) {
    static StandInSession* s = new StandInSession(passive);
    return *s;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // The listening kvserver's pid (its sessions are its children, their
  // configuration jobs its grandchildren).
  pid_t pid() const { return pid_; }
  // The cache stand-in's registry file and its file space (documents whose
  // "Path" is a file name are read from there).
  const std::string& registry() const { return standins_->registry; }
  std::string files() const { return standins_->dir + "/sk/files"; }
  // The full-text stand-in's port on 127.0.0.1 (the session's full-text
  // server).
  int ftPort() const { return standins_->ftPort; }

  // Identifies c as "bench" in "system"; false on failure.
  static bool identify(KvStub& c) {
    return c.Identify(
        "bench", BenchSession::trustedPassword(BenchServer::instance().database(), "bench").c_str(),
        false);
  }
  // A new identified client without compression; null on failure.
  SmartPtr<KvStub> client() {
    KvStub::Options o;
    o.compress = false;
    o.identify = false;
    SmartPtr<KvStub> c = new KvStub(kAddress, port_, o);
    if (c->error() != 0 || !identify(*c)) return SmartPtr<KvStub>();
    return c;
  }

 private:
  explicit StandInSession(bool passive) {
    BenchServer& db = BenchServer::instance();
    atexit([] { StandInSession::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo 2>/dev/null") != 0) return;
    const std::string home = db.database() + "/..";
    standins_ = new StandIns(home + "/.dcport", passive);
    if (!standins_->ok) return;
    const int l = listenOn(kAddress, &port_);
    if (l < 0) return;
    pid_ =
        spawnSessionServer(l, home, db.database(), kAddress, "2999",
                           {"-fthost", "127.0.0.1", "-ftport", std::to_string(standins_->ftPort)});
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
