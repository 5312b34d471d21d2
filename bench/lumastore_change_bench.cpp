// The database server's changing requests over loopback, against their raw
// limits, in one run:
//   InsDoc8Clients     INSDOC from 8 concurrent clients (each a connection of
//                      its own, one request at a time) to the real lumastore
//                      program with its default configuration (complex
//                      transactions on, replies held until the group sync);
//   RawWriteFsync      a loop of a 20-byte write plus fsync in the same
//                      database directory: one durable transaction per sync
//                      is the physical limit of a server that acknowledges
//                      only what is on disk;
//   MoveInOneRequest   MVCPDOCSCOLL moving 1,000 documents in one request;
//   MoveOnePerRequest  the same 1,000 documents, one request each.
// The figure is items_per_second (inserts, syncs, moved documents). After
// InsDoc8Clients four more batches run with strace counting the server's
// fsync and fdatasync calls: "fsyncs_per_insert".
//
// The program runs in a network namespace of its own (it needs root), so
// the server, which listens on every address, is reachable on its loopback
// only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/server/dbprotocol.h"
#include "kit/lumastoreserver.h"
#include "kit/smoke.h"

namespace {

using Client = zrbench::BenchClient;
using Server = zrbench::BenchServer;

const int kClients = 8;

uint32_t nameCounter = 0;

// A collection of "anne" under the root, made by a system session.
uint32_t makeCollection(const char* name) {
  Server& server = Server::instance();
  Client sys;
  if (!server.login(sys, "boss", true)) return 0;
  DbReply r;
  const std::string text =
      std::string("Type=Document\nDocumentType=collection\nAuthor=anne\nName=") + name + "\n";
  if (!sys.call(DbCode::INSCOLL, {DbArg::u(2), DbArg::s(text.c_str())}, r) || r.error != 0)
    return 0;
  return r.id.value();
}

// count INSDOCs under parent through c, one at a time; false on a failure.
bool insertDocuments(Client& c, uint32_t parent, int count, ObjIdArray* ids = nullptr) {
  for (int i = 0; i < count; ++i) {
    const std::string text = "Type=Document\nDocumentType=text\nName=benchdoc" +
                             std::to_string(getpid()) + "_" + std::to_string(nameCounter++) + "\n";
    DbReply r;
    if (!c.call(DbCode::INSDOC, {DbArg::u(parent), DbArg::s(text.c_str())}, r) || r.error != 0)
      return false;
    if (ids != nullptr) ids->insert(r.id);
  }
  return true;
}

// The concurrent clients: one process each (the string classes are not
// shared between threads), each with its own connection, inserting as many
// documents as a batch asks for and answering whether all succeeded.
class Clients {
 public:
  bool start(int count, uint32_t parent) {
    Server& server = Server::instance();
    for (int i = 0; i < count; ++i) {
      int command[2], result[2];
      if (pipe(command) != 0 || pipe(result) != 0) return false;
      const pid_t pid = fork();
      if (pid < 0) return false;
      if (pid == 0) {
        close(command[1]);
        close(result[0]);
        // The earlier workers' pipes: only the parent may hold their ends.
        for (const Worker& w : workers_) {
          close(w.command);
          close(w.result);
        }
        Client c;
        char ok = server.login(c, "anne", false) ? 1 : 0;
        if (write(result[1], &ok, 1) != 1) _exit(1);
        int32_t n;
        while (read(command[0], &n, sizeof n) == sizeof n && n > 0) {
          ok = insertDocuments(c, parent, n) ? 1 : 0;
          if (write(result[1], &ok, 1) != 1) break;
        }
        _exit(0);
      }
      close(command[0]);
      close(result[1]);
      workers_.push_back(Worker{pid, command[1], result[0]});
    }
    return collect_();
  }
  // Every client inserts perClient documents, all at once.
  bool batch(int32_t perClient) {
    for (const Worker& w : workers_)
      if (write(w.command, &perClient, sizeof perClient) != sizeof perClient) return false;
    return collect_();
  }
  ~Clients() {
    for (const Worker& w : workers_) {
      close(w.command);
      close(w.result);
      int status;
      waitpid(w.pid, &status, 0);
    }
  }

 private:
  struct Worker {
    pid_t pid;
    int command, result;
  };
  bool collect_() {
    bool good = true;
    for (const Worker& w : workers_) {
      char ok = 0;
      if (read(w.result, &ok, 1) != 1 || ok != 1) good = false;
    }
    return good;
  }
  std::vector<Worker> workers_;
};

void BM_InsDoc8Clients(benchmark::State& state) {
  Server& server = Server::instance();
  if (!server.ok())
    return state.SkipWithError("lumastore did not start (root needed for the network namespace)");
  // Made once: the benchmark function runs more than once.
  static const uint32_t parent = makeCollection("inserts");
  static Clients* clientsOnce = nullptr;
  if (clientsOnce == nullptr) {
    clientsOnce = new Clients;
    if (parent == 0 || !clientsOnce->start(kClients, parent))
      return state.SkipWithError("client login failed");
  }
  Clients& clients = *clientsOnce;
  const int perClient = zrbench::scaled(25, 1);
  for (auto _ : state)
    if (!clients.batch(perClient)) return state.SkipWithError("INSDOC failed");
  state.SetItemsProcessed(state.iterations() * kClients * perClient);
  if (zrbench::smoke() || access("/usr/bin/strace", X_OK) != 0) return;
  // One more batch with the server's syncs counted.
  const std::string out = server.database() + "/../strace.txt";
  const std::string command = "strace -f -c -e trace=fsync,fdatasync -p " +
                              std::to_string(server.pid()) + " -o " + out +
                              " 2>/dev/null & echo $!";
  FILE* p = popen(command.c_str(), "r");
  int tracer = 0;
  if (p == nullptr || fscanf(p, "%d", &tracer) != 1) return;
  pclose(p);
  usleep(500000);  // strace attached
  const int batches = 4;
  for (int b = 0; b < batches; ++b) clients.batch(perClient);
  kill(tracer, SIGINT);
  for (int i = 0; i < 500 && kill(tracer, 0) == 0; ++i) usleep(10000);
  std::ifstream in(out);
  std::string line;
  long syncs = 0;
  while (std::getline(in, line)) {
    // "% time seconds usecs/call calls [errors] syscall"
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync"))
      syncs += std::atol(w[3].c_str());
  }
  state.counters["fsyncs_per_insert"] =
      static_cast<double>(syncs) / (batches * kClients * perClient);
}
BENCHMARK(BM_InsDoc8Clients)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RawWriteFsync(benchmark::State& state) {
  Server& server = Server::instance();
  const std::string file = (server.ok() ? server.database() : std::string("/tmp")) + "/../raw-sync";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return state.SkipWithError("open");
  const char bytes[20] = "one durable record.";
  for (auto _ : state) {
    if (write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes) || fsync(fd) != 0)
      return state.SkipWithError("write or fsync");
  }
  close(fd);
  unlink(file.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWriteFsync)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Two collections and the documents that move between them.
struct MoveWorld {
  uint32_t a = 0, b = 0;
  ObjIdArray ids;
  bool inA = true;
  bool ok = false;
  static MoveWorld& instance() {
    static MoveWorld* w = [] {
      MoveWorld* m = new MoveWorld;
      Server& server = Server::instance();
      if (!server.ok()) return m;
      m->a = makeCollection("movefrom");
      m->b = makeCollection("moveto");
      Client c;
      m->ok = m->a != 0 && m->b != 0 && server.login(c, "anne", false) &&
              insertDocuments(c, m->a, zrbench::scaled(1000, 5), &m->ids);
      return m;
    }();
    return *w;
  }
};

void BM_MoveInOneRequest(benchmark::State& state) {
  MoveWorld& w = MoveWorld::instance();
  Client c;
  if (!w.ok || !Server::instance().login(c, "anne", false))
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    DbReply r;
    const uint32_t from = w.inA ? w.a : w.b, to = w.inA ? w.b : w.a;
    if (!c.call(DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(from), DbArg::u(to), DbArg::a(w.ids)},
                r) ||
        r.error != 0)
      return state.SkipWithError("MVCPDOCSCOLL failed");
    w.inA = !w.inA;
  }
  state.SetItemsProcessed(state.iterations() * w.ids.count());
}
BENCHMARK(BM_MoveInOneRequest)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MoveOnePerRequest(benchmark::State& state) {
  MoveWorld& w = MoveWorld::instance();
  Client c;
  if (!w.ok || !Server::instance().login(c, "anne", false))
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    const uint32_t from = w.inA ? w.a : w.b, to = w.inA ? w.b : w.a;
    for (int i = 0; i < w.ids.count(); ++i) {
      ObjIdArray one;
      one.insert(w.ids[i]);
      DbReply r;
      if (!c.call(DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(from), DbArg::u(to), DbArg::a(one)},
                  r) ||
          r.error != 0)
        return state.SkipWithError("MVCPDOCSCOLL failed");
    }
    w.inA = !w.inA;
  }
  state.SetItemsProcessed(state.iterations() * w.ids.count());
}
BENCHMARK(BM_MoveOnePerRequest)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
