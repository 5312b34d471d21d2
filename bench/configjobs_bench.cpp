// A configuration save in the background against its raw parts, in a
// network namespace of the bench's own (root; kvserver refuses a loopback
// database host, so both servers are reached at 192.0.2.10 on that
// namespace's lo):
//   - the save request (flags 0) from the client's send to its answer: the
//     session opens its job connection, identifies it, reads the user,
//     makes and sets the progress entry, closes it and forks the job (the
//     program's job, which only identifies and reports its entry);
//   - against four KvStub requests on a fresh connection (identification,
//     the user's object, a progress entry started and set) and a fork and
//     waitpid of this process.
// A job holds its connection for a while after its report; each is ended
// (outside the timing) once it has reported.
// The work is done by the servers, so the figure to read is wall_ratio
// (the CPU ratio measures only this client).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/server/kvstub.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/proctree.h"
#include "kit/sessionserver.h"
#include "kit/smoke.h"

namespace {

const char kAddress[] = "192.0.2.10";

// kvserver beside the bench's lumastore, its listening socket on kAddress
// handed over as descriptor 3.
class Road {
 public:
  static Road& instance() {
    static Road* r = new Road;
    return *r;
  }
  bool ok() const { return ok_; }
  const std::string& password() const { return password_; }
  // Ends the jobs that hold their connections after their reports (the
  // session processes' children) and waits until they are reaped.
  void endJobs() const {
    if (pid_ <= 0) return;
    zrtest::signalGrandchildren(pid_, SIGTERM);
    for (int k = 0; k < 1000 && !zrtest::grandchildrenOf(pid_).empty(); ++k) usleep(2000);
  }

  // A fresh client identified as the bench's system user; null on failure.
  SmartPtr<KvStub> client() const {
    KvStub::Options o;
    o.identify = false;
    SmartPtr<KvStub> c = new KvStub(kAddress, port_, o);
    if (c->error() != 0 || !c->Identify("bench", password_.c_str(), false))
      return SmartPtr<KvStub>();
    return c;
  }

 private:
  Road() {
    zrbench::BenchServer& db = zrbench::BenchServer::instance();
    atexit([] { Road::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo") != 0) return;
    std::ifstream in(db.database() + "/.trusted");
    std::string value;
    std::getline(in, value);
    password_ = "AuthType=trusted\nValue=" + value + "\nUName=bench\nGroup=system\n";
    const int l = zrbench::listenOn(kAddress, &port_);
    if (l < 0) return;
    pid_ = zrbench::spawnSessionServer(l, db.database() + "/..", db.database(), kAddress, "2999");
    close(l);
    SmartPtr<KvStub> probe;
    for (int i = 0; i < 300 && !probe.ptr(); ++i) {
      probe = client();
      if (!probe.ptr()) usleep(20000);
    }
    ok_ = probe.ptr() != nullptr;
  }
  void stop() {
    endJobs();
    zrbench::stopChild(&pid_);
  }

  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Whether the entry has left "INPROGRESS" (its job has reported).
bool reported(KvStub& c, ObjectID progress) {
  RString status;
  return c.getProgressStatus(progress, status) &&
         std::string(status.chars()).find("ZR_State=INPROGRESS") == std::string::npos;
}

void BM_SaveInTheBackground(benchmark::State& state) {
  Road& road = Road::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> c = road.client();
  ObjIdArray tops;
  if (!c.ptr() || !c->getObjByQuery("Name=rootcollection", tops) || tops.count() != 1)
    return state.SkipWithError("no client or root");
  const ObjectID root = tops[0];
  RString identity;
  uint32_t major = 0;
  auto project = [&](zrbench::Clock& took) {
    ObjectID configuration;
    ObjectID progress;
    const zrbench::Clock t0 = zrbench::Clock::now();
    if (!c->saveConfiguration(root, false, ++major, 0, "", configuration, progress)) return false;
    took = zrbench::Clock::now().since(t0);
    // The job's own work is not the request's: wait for its report.
    for (int k = 0; k < 1000 && !reported(*c, progress); ++k) usleep(2000);
    road.endJobs();
    return true;
  };
  auto raw = zrbench::timed([&] {
    SmartPtr<KvStub> fresh = road.client();
    if (!fresh.ptr()) return false;
    ObjIdArray users;
    RString record;
    ObjectID progress;
    if (!fresh->getObjByQuery("UName=bench", users) ||
        (users.count() > 0 && !fresh->GetObject(users[0], record)) ||
        !fresh->startProgress(progress) ||
        !fresh->updateProgressStatus(progress, "ZR_State=INPROGRESS\nZR_Progress=0\n"))
      return false;
    fresh = nullptr;
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid;
  });
  zrbench::interleaved(state, "save", 1, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["save_wall_s"] / rawWall : 0;
}
// The CPU time of a round trip is small: a fixed count of rounds.
BENCHMARK(BM_SaveInTheBackground)->UseManualTime()->Iterations(zrbench::scaled(400, 1));

}  // namespace
