// The main road against raw baselines in the same run, in a network
// namespace of the bench's own (root; kvserver refuses a loopback database
// host, so both servers are reached at 192.0.2.10 on that namespace's lo):
//   - GetObject of an own object from a KvStub client through kvserver to
//     lumastore (with 1, 8 and 64 clients connected, one of them asking),
//     against two raw loopback request/reply round trips of the
//     same sizes (client <-> session, session <-> database), apart and
//     interleaved batch by batch;
//   - records by id (code 11) of many own objects, MAXRECEIVE 200,
//     compression off and on, against GETOBJECTS of the same ids sent
//     straight to lumastore.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/server/kvstub.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/rawpeer.h"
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

  SmartPtr<KvStub> client(bool compress) {
    KvStub::Options o;
    o.compress = compress;
    o.identify = false;
    SmartPtr<KvStub> c = new KvStub(kAddress, port_, o);
    if (c->error() != 0) return SmartPtr<KvStub>();
    const std::string password =
        "AuthType=trusted\nValue=" + trusted() + "\nUName=bench\nGroup=system\n";
    if (!c->Identify("bench", password.c_str(), false)) return SmartPtr<KvStub>();
    return c;
  }
  // n more clients, each with a session that has read object id once, left
  // idle.
  bool openIdle(int64_t n, uint32_t id, std::vector<SmartPtr<KvStub>>& idle) {
    RString record;
    while (static_cast<int64_t>(idle.size()) < n) {
      idle.push_back(client(false));
      if (!idle.back().ptr() || !idle.back()->GetObject(ObjectID(id), record)) return false;
    }
    return true;
  }
  std::string trusted() const {
    std::ifstream in(zrbench::BenchServer::instance().database() + "/.trusted");
    std::string value;
    std::getline(in, value);
    return value;
  }
  // Own objects made for the record benchmarks (ascending ids).
  const std::vector<uint32_t>& objects(int n) {
    while (static_cast<int>(objects_.size()) < n) {
      zrbench::BenchClient c;
      if (!zrbench::BenchServer::instance().login(c, "bench", true)) break;
      for (int k = static_cast<int>(objects_.size()); k < n; ++k) {
        const std::string rec =
            "Type=Document\nDocumentType=text\nName=bench" + std::to_string(k) +
            "\nTitle=en:A record of some ordinary length for the bench\nKeyword=bench\n";
        DbReply r;
        if (!c.call(DbCode::INSDOC, {DbArg::u(2), DbArg::s(rec.c_str())}, r) || r.error != 0)
          return objects_;
        objects_.push_back(r.id.value());
      }
    }
    return objects_;
  }

 private:
  Road() {
    zrbench::BenchServer& db = zrbench::BenchServer::instance();
    atexit([] { Road::instance().stop(); });
    if (!db.ok() || system("ip addr add 192.0.2.10/32 dev lo") != 0) return;
    const int l = zrbench::listenOn(kAddress, &port_);
    if (l < 0) return;
    pid_ = zrbench::spawnSessionServer(l, db.database() + "/..", db.database(), kAddress, "2999");
    close(l);
    SmartPtr<KvStub> probe;
    for (int i = 0; i < 300 && !probe.ptr(); ++i) {
      probe = client(false);
      if (!probe.ptr()) usleep(20000);
    }
    ok_ = probe.ptr() != nullptr;
  }
  void stop() { zrbench::stopChild(&pid_); }

  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::vector<uint32_t> objects_;
};

// The argument is the number of connections: one asks, the others (each a
// session with its own database connection) stay open and idle, so that
// both servers' loops watch that many.
struct Asking {
  // False with the benchmark skipped when the road or a client fails.
  bool open(benchmark::State& state) {
    Road& road = Road::instance();
    if (!road.ok()) {
      state.SkipWithError("no road (needs root for a network namespace)");
      return false;
    }
    client = road.client(false);
    const std::vector<uint32_t>& ids = road.objects(1);
    if (!client.ptr() || ids.empty()) {
      state.SkipWithError("no client or object");
      return false;
    }
    id = ids[0];
    if (!road.openIdle(state.range(0) - 1, id, idle)) {
      state.SkipWithError("no idle client");
      return false;
    }
    return true;
  }
  SmartPtr<KvStub> client;
  uint32_t id = 0;
  std::vector<SmartPtr<KvStub>> idle;
};

void BM_GetObjectRoad(benchmark::State& state) {
  Asking asking;
  if (!asking.open(state)) return;
  KvStub* c = asking.client.ptr();
  const ObjectID id(asking.id);
  RString record;
  for (auto _ : state) {
    if (!c->GetObject(id, record)) return state.SkipWithError("GetObject failed");
    benchmark::DoNotOptimize(record.length());
  }
  state.SetLabel(std::to_string(record.length()) + " bytes");
}
BENCHMARK(BM_GetObjectRoad)->Apply(zrbench::connectionCounts)->Apply(zrbench::minTime<2>);

// Two raw peers answering the road's sizes: a 16-byte request and a reply
// of a header, an error and the record.
struct RawTwo {
  static constexpr size_t kRequest = 16, kReply = 12 + 4 + 160;
  RawTwo() : req(kRequest, 'r'), rep(kReply) {
    auto serve = [](int fd) {
      std::vector<char> in(kRequest), out(kReply, 'x');
      while (zrbench::readAll(fd, in.data(), kRequest) &&
             zrbench::writeAll(fd, out.data(), kReply)) {
      }
    };
    a = zrbench::forkLoopbackPeer(serve, &p1);
    b = zrbench::forkLoopbackPeer(serve, &p2);
  }
  ~RawTwo() {
    close(a);
    close(b);
    waitpid(p1, nullptr, 0);
    waitpid(p2, nullptr, 0);
  }
  // One round trip to each, as to the session and on to the database.
  bool roundTrips() {
    for (int fd : {a, b})
      if (!zrbench::writeAll(fd, req.data(), kRequest) || !zrbench::readAll(fd, rep.data(), kReply))
        return false;
    return true;
  }
  pid_t p1 = 0, p2 = 0;
  int a = -1, b = -1;
  std::vector<char> req, rep;
};

// Two raw round trips of the road's sizes, to the session and on to the
// database.
void BM_GetObjectRawTwoRoundTrips(benchmark::State& state) {
  RawTwo raw;
  for (auto _ : state)
    if (!raw.roundTrips()) return state.SkipWithError("raw peer failed");
}
BENCHMARK(BM_GetObjectRawTwoRoundTrips)->Apply(zrbench::minTime<2>);

// GetObject as in BM_GetObjectRoad against the two raw round trips, batch
// by batch in turn (so a loaded machine moves both alike); ratio is in wall
// time.
void BM_GetObjectRoadBesideRaw(benchmark::State& state) {
  Asking asking;
  if (!asking.open(state)) return;
  KvStub* c = asking.client.ptr();
  const ObjectID id(asking.id);
  RString record;
  RawTwo raw;
  const int batch = 100;
  zrbench::interleaved(state, "road", batch, zrbench::timed([&] {
                         for (int i = 0; i < batch; ++i)
                           if (!c->GetObject(id, record)) return false;
                         return true;
                       }),
                       zrbench::timed([&] {
                         for (int i = 0; i < batch; ++i)
                           if (!raw.roundTrips()) return false;
                         return true;
                       }));
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["ratio"] = rawWall > 0 ? state.counters["road_wall_s"] / rawWall : 0;
}
BENCHMARK(BM_GetObjectRoadBesideRaw)
    ->Apply(zrbench::connectionCounts)
    ->UseManualTime()
    ->Apply(zrbench::minTime<2>);

int recordCount() { return zrbench::scaled(10000, 20); }

void BM_RecordsByIdRoad(benchmark::State& state) {
  Road& road = Road::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> c = road.client(state.range(0) != 0);
  const std::vector<uint32_t>& made = road.objects(recordCount());
  if (!c.ptr() || static_cast<int>(made.size()) < recordCount())
    return state.SkipWithError("no client or objects");
  for (auto _ : state) {
    ObjIdArray ids;
    for (uint32_t id : made) ids.append(ObjectID(id));
    RStringArray records;
    if (!c->ObjectByIdQuery(ids, "", records, 0) || records.count() != recordCount())
      return state.SkipWithError("records by id failed");
  }
  state.SetItemsProcessed(state.iterations() * recordCount());
}
BENCHMARK(BM_RecordsByIdRoad)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compress")
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

void BM_RecordsGetObjectsRaw(benchmark::State& state) {
  Road& road = Road::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  const std::vector<uint32_t>& made = road.objects(recordCount());
  zrbench::BenchClient c;
  if (!zrbench::BenchServer::instance().login(c, "bench", true) ||
      static_cast<int>(made.size()) < recordCount())
    return state.SkipWithError("no database client or objects");
  ObjIdArray ids;
  for (uint32_t id : made) ids.append(ObjectID(id));
  for (auto _ : state) {
    DbReply r;
    if (!c.call(DbCode::GETOBJECTS, {DbArg::i(0), DbArg::a(ids)}, r))
      return state.SkipWithError("GETOBJECTS failed");
    benchmark::DoNotOptimize(r.text.length());
  }
  state.SetItemsProcessed(state.iterations() * recordCount());
}
BENCHMARK(BM_RecordsGetObjectsRaw)->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

}  // namespace
