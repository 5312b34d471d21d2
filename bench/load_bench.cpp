// Many sessions at once: the kvload driver against the real kvserver and
// lumastore (the bench's network namespace, benchsession.h), each figure
// beside the raw two-hop baseline of rawrelay.h measured in the same run at
// the same number of clients.
//
//   GetObjectRate/N   N clients of GetObject only: rate, raw_rate and
//                     ratio = rate / raw_rate; latency percentiles; CPU per
//                     request of lumastore and of the sessions.
//   MixedRate/64      the 90/10 mix: rate and the write requests' rate.
//   IdleSessions/N    N identified, idle sessions: private memory per
//                     session process, lumastore's RSS per connection above
//                     one session, and the slowest answer once all are
//                     connected.
//
// The data set (kvload -populate) is built once per run. A smoke run uses
// at most four clients for half a second.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/benchsession.h"
#include "kit/rawrelay.h"
#include "kit/smoke.h"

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
    const double rawRate = raw.rate(n, seconds());
    const std::string json = kvload(
        {"-mix", "get", "-clients", std::to_string(n), "-duration", std::to_string(seconds())});
    if (json.empty() || rawRate <= 0) {
      state.SkipWithError("a side failed");
      return;
    }
    state.SetIterationTime(seconds());
    state.counters["rate"] = field(json, "rate");
    state.counters["raw_rate"] = rawRate;
    state.counters["ratio"] = field(json, "rate") / rawRate;
    for (const char* key : {"p50_ms", "p99_ms", "p999_ms", "db_cpu_us", "session_cpu_us"})
      copy(state, json, key);
  }
}
BENCHMARK(GetObjectRate)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime();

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

}  // namespace
