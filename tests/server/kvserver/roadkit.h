// The first road end to end: the real lumastore and kvserver in a network
// namespace of the test's own (the database at 192.0.2.10 on a fixed port,
// kvserver's listening socket handed over as descriptor 3), and KvStub
// clients connected from inside the namespace.
//
// The session reads the trusted file through DIRdbs (the database's
// directory, where lumastore writes it at its start); trustedPassword()
// builds a trusted identification text from it at run time.
//
// Ownership: Road owns both programs and stops them (by pid) when it goes.
#ifndef ZR_TESTS_SERVER_KVSERVER_ROADKIT_H
#define ZR_TESTS_SERVER_KVSERVER_ROADKIT_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/server/kvstub.h"
#include "kit/capture.h"
#include "kit/netns.h"
#include "kit/process.h"
#include "server/kvserver/kvtest.h"

namespace roadkit {

const int kDbPort = 2999;

class Road {
 public:
  explicit Road(const zrtest::NetNamespace& ns) : ns_(ns) {
    zrtest::writeFile(dbDir_.path() + "/.db.contr.rc", "LUMASTORE::SYNC_INTERVAL = 1\n");
    mkdir(database().c_str(), 0755);
  }
  ~Road() {
    int status = 0;
    if (kv_.program.running()) {
      kv_.program.signal(SIGTERM);
      kv_.program.waitExit(20, &status);
    }
    if (db_.running()) {
      db_.signal(SIGTERM);
      db_.waitExit(20, &status);
    }
  }
  std::string database() const { return dbDir_.path() + "/lumastore"; }
  std::string dbLog() const { return zrtest::readFile(database() + "/dberr.log"); }
  std::string kvLog() const { return home_.logText(); }

  // Starts lumastore, waits until it listens, then kvserver; extra
  // arguments and environment for kvserver.
  bool start(const std::vector<std::string>& kvArgs = {}, const std::vector<std::string>& kvEnv = {}) {
    zrtest::ProgramSpec spec;
    spec.path = LUMASTORE_PROGRAM;
    spec.args = {"-port", std::to_string(kDbPort)};
    spec.env = {"HOME=" + dbDir_.path(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
    spec.workDir = database();
    spec.stderrFile = dbDir_.path() + "/stderr.txt";
    const zrtest::NetNamespace* ns = &ns_;
    spec.beforeExec = [ns] { return ns->join(); };
    if (!db_.start(spec)) return false;
    const bool up = zrtest::waitFor(
        [&] {
          if (!db_.running()) return true;
          const int fd = kvtest::openConnectionIn(ns_, kvtest::kNsAddress, kDbPort);
          if (fd < 0) return false;
          close(fd);
          return true;
        },
        60);
    if (!up || !db_.running()) return false;
    const int fd = kvtest::listenIn(ns_, kvtest::kNsAddress, &port_);
    if (fd < 0) return false;
    std::vector<std::string> args = {"-dbhost", kvtest::kNsAddress, "-dbport", std::to_string(kDbPort), "-log",
                                     home_.log()};
    args.insert(args.end(), kvArgs.begin(), kvArgs.end());
    std::vector<std::string> env = {"DIRdbs=" + database()};
    env.insert(env.end(), kvEnv.begin(), kvEnv.end());
    const bool started = kv_.start(home_, args, env, &ns_, fd);
    close(fd);
    return started;
  }
  int port() const { return port_; }

  // "AuthType=trusted" text for user in group (read from the trusted file).
  std::string trustedPassword(const std::string& user, const std::string& group) const {
    return "AuthType=trusted\nValue=" + zrtest::readFile(database() + "/.trusted") + "\nUName=" + user +
           "\nGroup=" + group + "\n";
  }

  // A client connected from inside the namespace (not identified); null
  // when it could not start.
  SmartPtr<KvStub> client(bool binary, bool distributed, bool compress) const {
    SmartPtr<KvStub> stub;
    KvStub::Options o;
    o.binary = binary;
    o.distributed = distributed;
    o.compress = compress;
    o.identify = false;
    ns_.inside([&] { stub = new KvStub(kvtest::kNsAddress, port_, o); });
    if (stub.ptr() && stub->error() != 0) stub = nullptr;
    return stub;
  }

 private:
  const zrtest::NetNamespace& ns_;
  zrtest::TempDir dbDir_;
  zrtest::ChildProgram db_;
  kvtest::KvHome home_;
  kvtest::KvProcess kv_;
  int port_ = 0;
};

}  // namespace roadkit

#endif
