// The database server's reading path over loopback against the real
// program: GETOBJECT of a cached object (with 1, 8 and 64 connections open,
// one of them asking) beside a raw round trip of the same request and reply
// sizes on one connection (also interleaved with it, batch by batch), and
// GETOBJECTS of 200 ids beside 200 single GETOBJECT requests, and GETOBJECT
// beside 0 and beside 1,200 to 14,400 idle connections (two servers, batch
// by batch in turn), in the same run; and the server's CPU per connection
// while 300 and 4,800 silent connections expire one by one (a fresh server
// each, one run).
//
// Set-up (once): a temporary HOME with a .db.contr.rc, its database made by
// a child process that opens the engine and inserts the collections, then
// lumastore started on it (working directory the database, "-port" a free
// loopback port, PATH its program directory for the version check), and one
// request stream identified as a "system" session through ".trusted".
//
// ZR_BENCH_LUMASTORE, when set, names the program to start instead of this
// build's (an older build, measured the same way).
//
// Raw: a forked peer reads exactly the request's bytes and writes exactly
// the reply's bytes, with plain read() and write() on a loopback socket.
// Times are wall-clock (a round trip waits for the other process). Items
// are objects: compare the GETOBJECT and raw times per round trip,
// and the items per second of the batch and the singles.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Dispatch/rpcstream.h"
#include "common/server/dbprotocol.h"
#include "kit/interleave.h"
#include "kit/rawclient.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

int objectCount() { return zrbench::scaled(200, 10); }

using zrbench::readAll;
using zrbench::writeAll;

int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int s = zrbench::connectTo("127.0.0.1", port);
  if (s >= 0) close(s);
  return s >= 0;
}

// The first collection's id: objects 1-3 are installed ones.
const uint32_t kFirst = 4;

// In a child: the database with objectCount() collections under the root.
bool makeDatabase(const std::string& home, const std::string& database) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(database.c_str()) != 0) _exit(2);
    setenv("HOME", home.c_str(), 1);
    DbConfiguration::instance().load();
    DbConst::enableStopLists("false");
    registerRecordClasses();
    DBServerEngine engine;
    engine.open(false);
    DBRequestState& r = DBRequestState::current();
    r.current_managers.objects = engine.objects();
    r.current_managers.hierarchy = engine.hierarchy();
    r.current_managers.hyperlinks = engine.hyperlinks();
    r.current_managers.versions = engine.versions();
    r.current_managers.configurations = engine.configurations();
    r.identified_user = "system";
    r.effective_user = "system";
    RStringSet none;
    DBAccessCache cache;
    engine.database()->beginTransaction(17);
    int made = 0;
    for (int i = 0; i < objectCount(); ++i) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "TType=LinkDest\nTLinkDest=Collection\nName=bench%04d\nTitle=en:Benchmark "
                    "collection %d\n",
                    i, i);
      DBObjectPtr p;
      if (DBObjectPtr::CreateNew(p, BaseObject(0, text, false), "Parent=0x00000002\n", cache, 1,
                                 "system", none, none))
        ++made;
    }
    engine.database()->commitTransaction();
    engine.stop();
    _exit(made == objectCount() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The program on its database, and one identified connection; rc adds lines
// to the LUMASTORE section.
struct Server {
  explicit Server(const std::string& rc = "") {
    char name[] = "/tmp/lumastore_front_bench.XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    home = name;
    database = home + "/lumastore";
    std::ofstream(home + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 30\n" << rc;
    if (mkdir(database.c_str(), 0755) != 0 || !makeDatabase(home, database)) return;
    port = freePort();
    pid = fork();
    if (pid == 0) {
      if (chdir(database.c_str()) != 0) _exit(126);
      const std::string portText = std::to_string(port);
      const std::string homeEnv = "HOME=" + home;
      const std::string pathEnv = std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin";
      char* const argv[] = {const_cast<char*>("lumastore"), const_cast<char*>("-port"),
                            const_cast<char*>(portText.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>(homeEnv.c_str()), const_cast<char*>(pathEnv.c_str()),
                            nullptr};
      // Another build of the program may be named, to measure it the same way.
      const char* program = std::getenv("ZR_BENCH_LUMASTORE");
      execve(program != nullptr && *program != '\0' ? program : LUMASTORE_PROGRAM, argv, envp);
      _exit(127);
    }
    for (int i = 0; i < 6000 && !accepts(port); ++i) usleep(10000);
    ready = connect(stream);
  }
  // Connects s and identifies it as a "system" session.
  bool connect(rpcstream& s) {
    if (!s.connect("127.0.0.1", port)) return false;
    s.negotiate(true);
    std::stringstream trusted;
    trusted << std::ifstream(database + "/.trusted").rdbuf();
    const std::string password =
        "AuthType=trusted\nValue=" + trusted.str() + "\nUName=bench\nGroup=system";
    DbReply r;
    return dbWriteRequest(s, DbVersion::kOffered, DbCode::IDENTIFY,
                          {DbArg::i(0), DbArg::s(""), DbArg::s(password.c_str()), DbArg::s("bench"),
                           DbArg::s("localhost")}) &&
           receive(s, DbCode::IDENTIFY, r) &&
           std::string(r.text.chars()) == "0x00000000 bench(system)";
  }
  ~Server() {
    stream.close();
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) std::system(("rm -rf '" + home + "'").c_str());
  }
  // The next reply, which must be of code; its bytes in total.
  bool receive(int32_t code, DbReply& reply, int64_t* bytes = nullptr) {
    return receive(stream, code, reply, bytes);
  }
  static bool receive(rpcstream& s, int32_t code, DbReply& reply, int64_t* bytes = nullptr) {
    RpcHdr h;
    do {
      h = RpcHdr();
      s >> h;
      if (!s.good()) return false;
    } while (s.incomplete_request());
    if (bytes != nullptr) *bytes = h.ndata + 12;
    reply = DbReply();
    return h.request == code && dbReadReply(s, h, dbReplyForm(code), reply);
  }
  // A number "<key>=<n>" of the "stat" answer; -1 when missing (an older
  // build).
  double statValue(const char* key) {
    DbReply r;
    if (!dbWriteRequest(stream, DbVersion::kOffered, DbCode::COMMAND,
                        {DbArg::i(1), DbArg::s("stat")}) ||
        !receive(DbCode::COMMAND, r))
      return -1;
    const std::string text = r.text.chars();
    const size_t at = text.find(std::string("\n") + key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key) + 2);
  }
  bool getObject(uint32_t id, DbReply& reply, int64_t* bytes = nullptr) {
    return dbWriteRequest(stream, DbVersion::kOffered, DbCode::GETOBJECT, {DbArg::u(id)}) &&
           receive(DbCode::GETOBJECT, reply, bytes) && reply.error == 0;
  }

  std::string home, database;
  int port = -1;
  pid_t pid = -1;
  rpcstream stream;
  bool ready = false;
};

Server& server() {
  static Server s;
  return s;
}

// The raw peer: a forked child answering each request of req bytes with
// reply bytes.
struct RawPeer {
  RawPeer(size_t req, size_t reply) : request(req, 'q'), answer(reply, 'r') {
    fd = zrbench::forkLoopbackPeer(
        [&](int c) {
          std::vector<char> in(req);
          while (readAll(c, in.data(), in.size()) && writeAll(c, answer.data(), answer.size())) {
          }
        },
        &pid);
  }
  ~RawPeer() {
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  bool roundTrip(std::vector<char>& buf) {
    return writeAll(fd, request.data(), request.size()) && readAll(fd, buf.data(), buf.size());
  }
  std::string request, answer;
  pid_t pid = -1;
  int fd = -1;
};

// Whether s answers a GETOBJECT (its size in replyBytes) and state.range(0)
// - 1 more connections to it, identified and left idle, could be opened;
// false with the benchmark skipped.
bool readyWithIdle(benchmark::State& state, Server& s, DbReply& reply, int64_t& replyBytes,
                   std::vector<std::unique_ptr<rpcstream>>& idle) {
  if (!s.ready || !s.getObject(kFirst, reply, &replyBytes)) {
    state.SkipWithError("server not ready");
    return false;
  }
  while (static_cast<int64_t>(idle.size()) + 1 < state.range(0)) {
    idle.emplace_back(new rpcstream);
    if (!s.connect(*idle.back())) {
      state.SkipWithError("no idle connection");
      return false;
    }
  }
  return true;
}

// GETOBJECT of one object, cached by a first read before the timing. The
// argument is the number of connections: one asks, the others stay open,
// identified and idle, so that the server's loop watches that many.
void BM_GetObject(benchmark::State& state) {
  Server& s = server();
  DbReply reply;
  int64_t replyBytes = 0;
  std::vector<std::unique_ptr<rpcstream>> idle;
  if (!readyWithIdle(state, s, reply, replyBytes, idle)) return;
  for (auto _ : state) {
    if (!s.getObject(kFirst, reply)) {
      state.SkipWithError("GETOBJECT failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The same sizes raw: the request binary (header and one id), the reply
// as the server sent it.
void BM_RawRoundTrip(benchmark::State& state) {
  Server& s = server();
  DbReply reply;
  int64_t replyBytes = 0;
  if (!s.ready || !s.getObject(kFirst, reply, &replyBytes)) {
    state.SkipWithError("server not ready");
    return;
  }
  const size_t requestBytes = 12 + 4;
  RawPeer peer(requestBytes, static_cast<size_t>(replyBytes));
  std::vector<char> buf(static_cast<size_t>(replyBytes));
  for (auto _ : state) {
    if (!peer.roundTrip(buf)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}

// GETOBJECT as in BM_GetObject against the raw round trip, batch by batch
// in turn (so a loaded machine moves both alike); ratio is in wall time.
void BM_GetObjectBesideRaw(benchmark::State& state) {
  Server& s = server();
  DbReply reply;
  int64_t replyBytes = 0;
  std::vector<std::unique_ptr<rpcstream>> idle;
  if (!readyWithIdle(state, s, reply, replyBytes, idle)) return;
  RawPeer peer(12 + 4, static_cast<size_t>(replyBytes));
  std::vector<char> buf(static_cast<size_t>(replyBytes));
  const int batch = 200;
  zrbench::interleaved(state, "getobject", batch, zrbench::timed([&] {
                         for (int i = 0; i < batch; ++i)
                           if (!s.getObject(kFirst, reply)) return false;
                         return true;
                       }),
                       zrbench::timed([&] {
                         for (int i = 0; i < batch; ++i)
                           if (!peer.roundTrip(buf)) return false;
                         return true;
                       }));
  const double raw = state.counters["raw_wall_s"];
  state.counters["ratio"] = raw > 0 ? state.counters["getobject_wall_s"] / raw : 0;
}

// ---- idle connections ----

// The server's CPU time (user and system) in seconds, from /proc: the
// scheduler's nanoseconds on a CPU where the kernel keeps them, else the
// clock ticks of its stat line.
double processCpuSeconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream sched(dir + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream stat(dir + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A second server, whose loop also watches the idle connections; one
// address may hold all of them.
Server& idleServer() {
  static Server s("LUMASTORE::MAX_PEER_CONNECTIONS = 100000\nLUMASTORE::IDENTIFY_TIMEOUT = 0\n");
  return s;
}

// The idle connections of idleServer(): each asks for the binary encoding,
// announces its version and sends one request of another code (SETVERBOSE,
// which does nothing for an anonymous connection), so the server counts it
// as identified; then it stays silent.
std::vector<int>& idleFds() {
  static std::vector<int> fds;
  return fds;
}

// This process may open as many descriptors as its hard limit allows.
void raiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool holdIdle(int port, size_t n) {
  std::vector<int>& fds = idleFds();
  while (fds.size() > n) {
    close(fds.back());
    fds.pop_back();
  }
  raiseDescriptorLimit();
  std::string hello = "Tl";
  const int32_t announce[3] = {12, DbVersion::kOffered, DbCode::MESSAGE};
  const int32_t verbose[4] = {16, DbVersion::kOffered, DbCode::SETVERBOSE, 0};
  hello.append(reinterpret_cast<const char*>(announce), sizeof announce);
  hello.append(reinterpret_cast<const char*>(verbose), sizeof verbose);
  while (fds.size() < n) {
    const int fd = zrbench::connectTo("127.0.0.1", port);
    if (fd < 0) return false;
    fds.push_back(fd);
    if (!writeAll(fd, hello.data(), hello.size())) return false;
    // The encoding byte and the announcement's reply: accepted and served.
    char answer[2 + 12];
    if (!readAll(fd, answer, sizeof answer)) return false;
  }
  return true;
}

// GETOBJECT round trips beside none and beside state.range(0) idle
// connections: two servers alike but for the idle connections the second
// holds, batch by batch in turn. ratio is idle / none in wall time per
// round trip; none_cpu_us and idle_cpu_us are each server's CPU per
// request (from /proc, over many batches).
void BM_GetObjectBesideIdle(benchmark::State& state) {
  Server& none = server();
  Server& busy = idleServer();
  DbReply reply;
  if (!none.ready || !busy.ready || !none.getObject(kFirst, reply) ||
      !busy.getObject(kFirst, reply)) {
    state.SkipWithError("servers not ready");
    return;
  }
  if (!holdIdle(busy.port, static_cast<size_t>(state.range(0)))) {
    state.SkipWithError("idle connections could not be made");
    return;
  }
  const int batch = 200;
  double noneCpu = 0, idleCpu = 0;
  auto side = [&](Server& s, double& cpu) {
    return [&, batch](zrbench::Clock& took) {
      const double cpu0 = processCpuSeconds(s.pid);
      const zrbench::Clock t0 = zrbench::Clock::now();
      for (int i = 0; i < batch; ++i)
        if (!s.getObject(kFirst, reply)) return false;
      took = zrbench::Clock::now().since(t0);
      cpu += processCpuSeconds(s.pid) - cpu0;
      return true;
    };
  };
  const double looked0 = busy.statValue("LoopLooked"), passes0 = busy.statValue("LoopPasses");
  zrbench::interleaved(state, "idle", batch, side(busy, idleCpu), side(none, noneCpu));
  const double looked = busy.statValue("LoopLooked") - looked0;
  const double passes = busy.statValue("LoopPasses") - passes0;
  const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1)) * batch;
  const double raw = state.counters["raw_wall_s"];
  state.counters["ratio"] = raw > 0 ? state.counters["idle_wall_s"] / raw : 0;
  state.counters["idle_us_per_trip"] = 1e6 * state.counters["idle_wall_s"] / batch;
  state.counters["none_us_per_trip"] = 1e6 * raw / batch;
  state.counters["idle_cpu_us"] = 1e6 * idleCpu / rounds;
  state.counters["none_cpu_us"] = 1e6 * noneCpu / rounds;
  // What the idle server's passes looked at (descriptors and readers), when
  // it tells.
  if (looked0 >= 0 && passes > 0) state.counters["idle_looked_per_pass"] = looked / passes;
}

// Idle connections: 1,200 (one address's allowance by default) and 4,800;
// 14,400 as well when ZR_BENCH_LARGE=1; a few in a smoke run.
void idleCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("idle");
  if (zrbench::smoke()) {
    b->Arg(20);
    return;
  }
  b->Arg(1200)->Arg(4800);
  const char* large = std::getenv("ZR_BENCH_LARGE");
  if (large != nullptr && *large != '\0' && *large != '0') b->Arg(14400);
}

// ---- silent connections expiring ----

// A connection from the loopback address from to 127.0.0.1:port whose
// reads give up after a minute; -1 when it cannot be made.
int connectFrom(const char* from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval minute = {60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, from, &sa.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// n connections to port, 5 ms apart, in turn from 127.0.0.2 to 127.0.0.5
// (each address within its MAX_PEER_CONNECTIONS), each negotiating the
// binary encoding and then silent; false when one is not made or not
// negotiated.
bool openSilent(int port, int n, std::vector<int>& fds) {
  static const char* const kFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < n; ++i) {
    const int fd = connectFrom(kFrom[i % 4], port);
    if (fd < 0) return false;
    fds.push_back(fd);
    char order[2];
    if (!writeAll(fd, "Tl", 2) || !readAll(fd, order, sizeof order)) return false;
    usleep(5000);
  }
  return true;
}

// Waits until the server has ended every connection of fds; false when
// some are still open after seconds.
bool allEnded(const std::vector<int>& fds, int seconds) {
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back(pollfd{fd, POLLIN, 0});
  const double end = zrbench::Clock::now().wall + seconds;
  while (!open.empty() && zrbench::Clock::now().wall < end) {
    if (poll(open.data(), open.size(), 100) <= 0) continue;
    std::vector<pollfd> left;
    for (const pollfd& p : open) {
      char byte;
      if (p.revents == 0 || recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0)
        left.push_back({p.fd, POLLIN, 0});
    }
    open.swap(left);
  }
  return open.empty();
}

// A fresh server with n silent connections, closed one by one by its
// identification time-out: its CPU time and the descriptors its loop looked
// at (LoopLooked), each per connection, from the first connection to the
// last one's end.
struct ExpiryRun {
  double cpuUs = 0, looked = 0;
};

bool expireSilent(int n, int timeout, ExpiryRun& run) {
  Server s("LUMASTORE::IDENTIFY_TIMEOUT = " + std::to_string(timeout) + "\n");
  if (!s.ready) return false;
  raiseDescriptorLimit();
  const double looked0 = s.statValue("LoopLooked");
  const double cpu0 = processCpuSeconds(s.pid);
  std::vector<int> fds;
  const bool ok = openSilent(s.port, n, fds) && allEnded(fds, timeout + 120);
  const double cpu = processCpuSeconds(s.pid) - cpu0;
  const double looked = s.statValue("LoopLooked") - looked0;
  for (int fd : fds) close(fd);
  run.cpuUs = 1e6 * cpu / n;
  run.looked = looked / n;
  return ok;
}

// The server's CPU per connection while 300 and while 4,800 silent
// connections (5 ms apart, four addresses, 30 s identification time-out)
// expire one by one, one run each: the 300 are the baseline, ratio is
// 4,800 / 300 (quadratic work shows as a ratio far above 1). few_ and
// many_looked are LoopLooked per connection.
void BM_SilentConnectionsExpire(benchmark::State& state) {
  const int few = zrbench::scaled(300, 10), many = zrbench::scaled(4800, 40);
  const int timeout = zrbench::smoke() ? 1 : 30;
  ExpiryRun small, large;
  for (auto _ : state) {
    if (!expireSilent(few, timeout, small) || !expireSilent(many, timeout, large)) {
      state.SkipWithError("silent connections could not be made or were not ended");
      break;
    }
  }
  state.counters["few"] = few;
  state.counters["many"] = many;
  state.counters["few_cpu_us"] = small.cpuUs;
  state.counters["many_cpu_us"] = large.cpuUs;
  state.counters["ratio"] = small.cpuUs > 0 ? large.cpuUs / small.cpuUs : 0;
  state.counters["few_looked"] = small.looked;
  state.counters["many_looked"] = large.looked;
}

ObjIdArray allIds() {
  ObjIdArray ids;
  for (int i = 0; i < objectCount(); ++i) ids.insert(kFirst + static_cast<uint32_t>(i));
  return ids;
}

// One GETOBJECTS of every collection.
void BM_GetObjectsBatch(benchmark::State& state) {
  Server& s = server();
  const ObjIdArray ids = allIds();
  if (!s.ready) {
    state.SkipWithError("server not ready");
    return;
  }
  for (auto _ : state) {
    DbReply reply;
    if (!dbWriteRequest(s.stream, DbVersion::kOffered, DbCode::GETOBJECTS,
                        {DbArg::i(0), DbArg::a(ids)}) ||
        !s.receive(DbCode::GETOBJECTS, reply) || reply.count != ids.count()) {
      state.SkipWithError("GETOBJECTS failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * ids.count());
}

// The same objects by one GETOBJECT each.
void BM_GetObjectSingles(benchmark::State& state) {
  Server& s = server();
  const ObjIdArray ids = allIds();
  if (!s.ready) {
    state.SkipWithError("server not ready");
    return;
  }
  bool ok = true;
  for (auto _ : state) {
    DbReply reply;
    for (int32_t i = 0; i < ids.count() && ok; ++i) ok = s.getObject(ids[i].value(), reply);
    if (!ok) {
      state.SkipWithError("GETOBJECT failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * ids.count());
}

BENCHMARK(BM_GetObject)
    ->Apply(zrbench::connectionCounts)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_GetObjectBesideRaw)
    ->Apply(zrbench::connectionCounts)
    ->UseManualTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_GetObjectBesideIdle)
    ->Apply(idleCounts)
    ->UseManualTime()
    ->Apply(zrbench::minTime<3>);
BENCHMARK(BM_SilentConnectionsExpire)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_RawRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_GetObjectsBatch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_GetObjectSingles)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);

}  // namespace
