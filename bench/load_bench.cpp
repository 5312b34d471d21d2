// Many sessions at once: the kvload driver against the real kvserver and
// lumastore (the bench's network namespace, benchsession.h), each figure
// beside the raw two-hop baseline of rawrelay.h measured in the same run at
// the same number of clients.
//
//   GetObjectRate/N   N clients of GetObject only: rate, raw_rate and
//                     ratio = rate / raw_rate (target at least 0.6);
//                     latency percentiles; CPU per request of lumastore and
//                     of the sessions, beside that of the raw relay's
//                     connection processes (relay_cpu_us) and of the raw
//                     server; cpu_ratio = session_cpu_us / relay_cpu_us
//                     (target at most 1.3).
//   MixedRate/64      the 90/10 mix: rate and the write requests' rate.
//   WriteRate/64      kvload's write mix from 64 clients through the
//                     sessions (rate) against the same transactions sent by
//                     64 raw processes straight to lumastore (raw_rate, the
//                     database protocol of lumastoreserver.h); ratio =
//                     raw_rate / rate is the session's share of the cost
//                     (target at most 1.5).
//   IdleSessions/N    N identified, idle sessions: private memory per
//                     session process, lumastore's RSS per connection above
//                     one session, and the slowest answer once all are
//                     connected.
//   StalledClients/100  8 GetObject clients alone and beside 100 clients that
//                       ask for the records of 10,000 objects and never
//                       read the reply: rate, rate_alone and ratio
//                       (target at least 0.8); stalled_left is the number
//                       of their sessions still there 10 s after they close.
//   IdleConnections/200 the same beside 200 connections that never send a
//                       byte.
//
// The data set (kvload -populate) is built once per run. A smoke run uses
// at most four clients for half a second.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit/benchsession.h"
#include "kit/rawclient.h"
#include "kit/rawrelay.h"
#include "kit/smoke.h"
#include "procstat.h"

namespace {

using zrbench::BenchServer;
using zrbench::BenchSession;

// kvload's standard output for the arguments after the server's address,
// port and trusted file (empty when it failed).
std::string kvload(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {KVLOAD_PROGRAM,
                                   "-host",
                                   BenchSession::kAddress,
                                   "-port",
                                   std::to_string(BenchSession::instance().port()),
                                   "-trusted",
                                   BenchServer::instance().database() + "/.trusted",
                                   "-dbpid",
                                   std::to_string(BenchServer::instance().pid()),
                                   "-kvpid",
                                   std::to_string(BenchSession::instance().pid()),
                                   "-json"};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(KVLOAD_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

double field(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

bool ready(benchmark::State& state) {
  if (!BenchSession::instance().ok()) {
    state.SkipWithError("no session server (needs root for a network namespace)");
    return false;
  }
  static const bool populated =
      !kvload({"-populate", std::to_string(zrbench::scaled(25600, 400)), "-clients", "8"}).empty();
  if (!populated) state.SkipWithError("the data set was not built");
  return populated;
}

int clients(benchmark::State& state) {
  return zrbench::smoke() ? std::min<int>(int(state.range(0)), 4) : int(state.range(0));
}
double seconds() { return zrbench::smoke() ? 0.5 : 5.0; }

void copy(benchmark::State& state, const std::string& json, const char* key) {
  state.counters[key] = field(json, key);
}

void GetObjectRate(benchmark::State& state) {
  if (!ready(state)) return;
  const int n = clients(state);
  zrbench::RawRoad raw;
  for (auto _ : state) {
    const zrbench::RawRun rawRun = raw.run(n, seconds());
    const std::string json = kvload(
        {"-mix", "get", "-clients", std::to_string(n), "-duration", std::to_string(seconds())});
    if (json.empty() || rawRun.rate <= 0) {
      state.SkipWithError("a side failed");
      return;
    }
    state.SetIterationTime(seconds());
    state.counters["rate"] = field(json, "rate");
    state.counters["raw_rate"] = rawRun.rate;
    state.counters["ratio"] = field(json, "rate") / rawRun.rate;
    state.counters["relay_cpu_us"] = rawRun.relayCpuUs;
    state.counters["raw_server_cpu_us"] = rawRun.serverCpuUs;
    state.counters["cpu_ratio"] = field(json, "session_cpu_us") / rawRun.relayCpuUs;
    for (const char* key : {"p50_ms", "p99_ms", "p999_ms", "db_cpu_us", "session_cpu_us"})
      copy(state, json, key);
  }
}
BENCHMARK(GetObjectRate)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime();

void MixedRate(benchmark::State& state) {
  if (!ready(state)) return;
  const int n = clients(state);
  for (auto _ : state) {
    const std::string json = kvload(
        {"-mix", "mixed", "-clients", std::to_string(n), "-duration", std::to_string(seconds())});
    if (json.empty()) {
      state.SkipWithError("kvload failed");
      return;
    }
    state.SetIterationTime(seconds());
    for (const char* key :
         {"rate", "write_rate", "p50_ms", "p99_ms", "p999_ms", "db_cpu_us", "session_cpu_us"})
      copy(state, json, key);
  }
}
BENCHMARK(MixedRate)->Arg(64)->Iterations(1)->UseManualTime();

double monotonic() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The ids of the documents of the data set's first collections (empty when
// they could not be read).
std::vector<uint32_t> dataSetDocuments() {
  SmartPtr<KvStub> sys = BenchSession::instance().client("system");
  std::vector<uint32_t> ids;
  for (int k = 0; sys.ptr() != nullptr && k < 4; ++k) {
    ObjIdArray docs;
    if (!sys->children(sys->collectionByName(("load-c" + std::to_string(k)).c_str()), docs))
      continue;
    for (int32_t i = 0; i < docs.count(); ++i) ids.push_back(docs[i].value());
  }
  return ids;
}

// The set of the one id (kept out of line: inlined into the writer's loop,
// the array's growth from empty draws a false bounds warning).
[[gnu::noinline]] ObjIdArray oneId(uint32_t id) {
  ObjIdArray ids;
  ids.insert(ObjectID(id));
  return ids;
}

// One raw writer: kvload's write mix (four in ten a document whose anchor
// links it to one of dests, three a title change, two a move between its two
// collections, one a deletion; an insertion while it has fewer than four
// documents) as the session sends it to lumastore: INSERT_OBJECT and INSANCH
// with the destination, CHANGEOBJECT, MVCPDOCSCOLL, DELETEOBJECT. Counts the
// answered requests in *done for the given seconds; false when it could not
// log in or make its collections.
bool rawWriter(int index, double secs, const std::vector<uint32_t>& dests, uint64_t* done) {
  BenchServer& server = BenchServer::instance();
  zrbench::BenchClient c;
  const std::string user = "rawwriter" + std::to_string(index);
  if (!server.login(c, user.c_str(), true)) return false;
  DbReply r;
  uint32_t own[2];
  for (int k = 0; k < 2; ++k) {
    const std::string text = "Type=Document\nDocumentType=collection\nName=" + user + "-" +
                             std::to_string(getpid()) + "-c" + std::to_string(k) + "\n";
    if (!c.call(DbCode::INSCOLL, {DbArg::u(2), DbArg::s(text.c_str())}, r) || r.error != 0)
      return false;
    own[k] = r.id.value();
  }
  struct Doc {
    uint32_t id;
    int parent;
    std::string title;
  };
  std::vector<Doc> docs;
  uint32_t serial = 0;
  uint32_t random = uint32_t(index) * 2654435761u + 1;
  auto pick = [&random](size_t n) {
    random = random * 1103515245u + 12345u;
    return size_t(random >> 8) % n;
  };
  const double end = monotonic() + secs;
  while (monotonic() < end) {
    const size_t kind = docs.size() < 4 ? 0 : pick(10);
    if (kind < 4) {
      const int parent = int(pick(2));
      const std::string title = user + " t" + std::to_string(++serial);
      const std::string record = "Type=Document\nDocumentType=text\nName=" + user + "-" +
                                 std::to_string(getpid()) + "-t" + std::to_string(serial) +
                                 "\nTitle=en:" + title + "\nKeyword=" + user + "\n";
      char params[32];
      std::snprintf(params, sizeof params, "Parent=0x%08x\n", own[parent]);
      if (!c.call(DbCode::INSERT_OBJECT, {DbArg::s(record.c_str()), DbArg::s(params)}, r) ||
          r.error != 0)
        return false;
      ++*done;
      const uint32_t doc = r.id.value();
      docs.push_back({doc, parent, title});
      if (!c.call(DbCode::INSANCH,
                  {DbArg::i(1), DbArg::u(doc), DbArg::u(dests[pick(dests.size())]),
                   DbArg::s("Type=Anchor\nPosition=0 4\n"), DbArg::s("")},
                  r) ||
          r.error != 0)
        return false;
      ++*done;
    } else if (kind < 7) {
      Doc& d = docs[pick(docs.size())];
      const std::string title = user + " t" + std::to_string(++serial);
      const std::string change = "rem Title=en:" + d.title + "\nadd Title=en:" + title + "\n";
      if (!c.call(DbCode::CHANGEOBJECT, {DbArg::u(d.id), DbArg::s(change.c_str())}, r) ||
          r.error != 0)
        return false;
      d.title = title;
      ++*done;
    } else if (kind < 9) {
      Doc& d = docs[pick(docs.size())];
      if (!c.call(DbCode::MVCPDOCSCOLL,
                  {DbArg::i(1), DbArg::u(own[d.parent]), DbArg::u(own[1 - d.parent]),
                   DbArg::a(oneId(d.id))},
                  r) ||
          r.error != 0)
        return false;
      d.parent = 1 - d.parent;
      ++*done;
    } else {
      const size_t k = pick(docs.size());
      if (!c.call(DbCode::DELETEOBJECT, {DbArg::u(docs[k].id)}, r) || r.error != 0) return false;
      docs.erase(docs.begin() + long(k));
      ++*done;
    }
  }
  return true;
}

// The requests per second of n raw writers (forked, each its own
// connection); 0 when one of them failed.
double rawWriteRate(int n, double secs, const std::vector<uint32_t>& dests) {
  void* shared = mmap(nullptr, sizeof(uint64_t) * size_t(n), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 0;
  uint64_t* done = static_cast<uint64_t*>(shared);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    done[i] = 0;
    const pid_t pid = fork();
    if (pid == 0) _exit(rawWriter(i, secs, dests, &done[i]) ? 0 : 1);
    if (pid > 0) pids.push_back(pid);
  }
  bool ok = int(pids.size()) == n;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += done[i];
  munmap(shared, sizeof(uint64_t) * size_t(n));
  return ok ? double(total) / secs : 0;
}

void WriteRate(benchmark::State& state) {
  if (!ready(state)) return;
  const int n = clients(state);
  const std::vector<uint32_t> dests = dataSetDocuments();
  if (dests.empty()) {
    state.SkipWithError("the data set's documents could not be read");
    return;
  }
  for (auto _ : state) {
    const double rawRate = rawWriteRate(n, seconds(), dests);
    const std::string json = kvload(
        {"-mix", "write", "-clients", std::to_string(n), "-duration", std::to_string(seconds())});
    if (json.empty() || rawRate <= 0) {
      state.SkipWithError("a side failed");
      return;
    }
    state.SetIterationTime(2 * seconds());
    state.counters["rate"] = field(json, "write_rate");
    state.counters["raw_rate"] = rawRate;
    state.counters["ratio"] = rawRate / field(json, "write_rate");
    for (const char* key : {"p50_ms", "p99_ms", "db_cpu_us", "session_cpu_us"})
      copy(state, json, key);
  }
}
BENCHMARK(WriteRate)->Arg(64)->Iterations(1)->UseManualTime();

void IdleSessions(benchmark::State& state) {
  if (!ready(state)) return;
  const int n = clients(state);
  for (auto _ : state) {
    const std::string one = kvload({"-mix", "idle", "-clients", "1", "-duration", "1"});
    const std::string json =
        kvload({"-mix", "idle", "-clients", std::to_string(n), "-duration", "2"});
    if (json.empty() || one.empty()) {
      state.SkipWithError("kvload failed");
      return;
    }
    state.SetIterationTime(2);
    for (const char* key : {"session_private_avg", "session_private_max", "db_rss", "max_ms"})
      copy(state, json, key);
    state.counters["db_rss_per_connection"] =
        n > 1 ? (field(json, "db_rss") - field(one, "db_rss")) / (n - 1) : 0;
  }
}
BENCHMARK(IdleSessions)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime();

// The rate of 8 GetObject clients (0 when kvload failed).
double eightClients() {
  return field(kvload({"-mix", "get", "-clients", zrbench::smoke() ? "2" : "8", "-duration",
                       std::to_string(seconds())}),
               "rate");
}

// Runs the 8 clients alone, beside what others() opened, and alone again;
// rate_alone is the mean of the two runs alone. others() answers false when
// it could not open its connections.
template <typename Open>
void besideOthers(benchmark::State& state, Open others) {
  if (!ready(state)) return;
  for (auto _ : state) {
    const double before = eightClients();
    const size_t sessions = procstat::childrenOf(BenchSession::instance().pid()).size();
    double beside = 0;
    {
      std::vector<std::unique_ptr<zrbench::RawSessionClient>> held;
      if (!others(held)) {
        state.SkipWithError("the other connections could not be opened");
        return;
      }
      beside = eightClients();
    }
    // Their sessions end once the connections are closed.
    int left = 0;
    for (int i = 0; i < 100; ++i) {
      left = int(procstat::childrenOf(BenchSession::instance().pid()).size()) - int(sessions);
      if (left <= 0) break;
      usleep(100000);
    }
    const double after = eightClients();
    if (before <= 0 || beside <= 0 || after <= 0) {
      state.SkipWithError("kvload failed");
      return;
    }
    state.SetIterationTime(3 * seconds());
    state.counters["rate"] = beside;
    state.counters["rate_alone"] = (before + after) / 2;
    state.counters["ratio"] = beside / ((before + after) / 2);
    state.counters["stalled_left"] = left > 0 ? left : 0;
  }
}

void StalledClients(benchmark::State& state) {
  const int n = zrbench::smoke() ? 4 : int(state.range(0));
  besideOthers(state, [n](std::vector<std::unique_ptr<zrbench::RawSessionClient>>& held) {
    // The documents of the data set over and over: records by id of 10,000
    // objects with their whole records, far more than the sockets' buffers
    // hold.
    const std::vector<uint32_t> ids = dataSetDocuments();
    if (ids.empty()) return false;
    std::string args;
    zrbench::put32(args, 0);
    zrbench::put32(args, 10000);
    for (size_t k = 0; k < 10000; ++k) zrbench::put32(args, ids[k % ids.size()]);
    const std::string& db = BenchServer::instance().database();
    for (int i = 0; i < n; ++i) {
      const std::string user = "staller" + std::to_string(i);
      held.emplace_back(
          new zrbench::RawSessionClient(BenchSession::kAddress, BenchSession::instance().port()));
      if (!held.back()->start(740, user, BenchSession::trustedPassword(db, user.c_str())) ||
          !held.back()->send(11, args))
        return false;
    }
    return true;
  });
}
BENCHMARK(StalledClients)->Arg(100)->Iterations(1)->UseManualTime();

void IdleConnections(benchmark::State& state) {
  const int n = zrbench::smoke() ? 4 : int(state.range(0));
  besideOthers(state, [n](std::vector<std::unique_ptr<zrbench::RawSessionClient>>& held) {
    for (int i = 0; i < n; ++i)
      held.emplace_back(
          new zrbench::RawSessionClient(BenchSession::kAddress, BenchSession::instance().port()));
    return true;
  });
}
BENCHMARK(IdleConnections)->Arg(200)->Iterations(1)->UseManualTime();

}  // namespace
