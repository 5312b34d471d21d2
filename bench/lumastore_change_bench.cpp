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
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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

#include "common/server/dbprotocol.h"
#include "kit/smoke.h"

namespace {

const int kClients = 8;

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

// One session's side of the protocol.
class Client {
 public:
  bool connect(int port) {
    fd_ = connectLoopback(port);
    if (fd_ < 0) return false;
    stream_.reset(new rpcstream);
    if (!stream_->attach(fd_)) return false;
    stream_->negotiate(true);
    return stream_->good();
  }
  ~Client() {
    stream_.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool send(int32_t code, std::initializer_list<DbArg> args) {
    return dbWriteRequest(*stream_, DbVersion::kOffered, code, args);
  }
  bool receive(int32_t code, DbReply& reply) {
    for (int waited = 0; waited < 120000; waited += 10) {
      RpcHdr h;
      *stream_ >> h;
      if (!stream_->good()) return false;
      if (!stream_->incomplete_request()) {
        reply = DbReply();
        return dbReadReply(*stream_, h, dbReplyForm(h.request), reply) && h.request == code;
      }
      pollfd p = {fd_, POLLIN, 0};
      poll(&p, 1, 10);
    }
    return false;
  }
  bool call(int32_t code, std::initializer_list<DbArg> args, DbReply& reply) {
    return send(code, args) && receive(code, reply);
  }

 private:
  std::unique_ptr<rpcstream> stream_;
  int fd_ = -1;
};

// The server under test: a fresh HOME and database, lumastore started in
// this process's own network namespace and stopped with SIGTERM at exit.
class Server {
 public:
  static Server& instance() {
    static Server* s = new Server;
    return *s;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& database() const { return database_; }
  // The trusted identification of user ("system" in the group list when
  // system is set); the value is read from the server's ".trusted".
  std::string login(Client& c, const char* user, bool system) {
    std::ifstream in(database_ + "/.trusted");
    std::string value;
    std::getline(in, value);
    std::string password = std::string("AuthType=trusted\nValue=") + value + "\nUName=" + user;
    if (system) password += "\nGroup=system";
    DbReply r;
    if (!c.call(DbCode::IDENTIFY, {DbArg::i(0), DbArg::s(""), DbArg::s(password.c_str()), DbArg::s("bench"),
                                   DbArg::s("localhost")},
                r))
      return "";
    return r.text.chars();
  }
  ~Server() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  Server() {
    atexit([] { Server::instance().stop(); });
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) return;
    char dir[] = "/tmp/lumastore-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    home_ = dir;
    database_ = home_ + "/lumastore";
    mkdir(database_.c_str(), 0755);
    std::ofstream(home_ + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 30\n";
    port_ = freePort();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(database_.c_str()) != 0) _exit(126);
      const std::string homeVar = "HOME=" + home_;
      const std::string pathVar = std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin";
      const std::string port = std::to_string(port_);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      char* const argv[] = {const_cast<char*>(LUMASTORE_PROGRAM), const_cast<char*>("-port"),
                            const_cast<char*>(port.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(pathVar.c_str()),
                            const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
      execve(LUMASTORE_PROGRAM, argv, envp);
      _exit(127);
    }
    for (int i = 0; i < 6000 && !ok_; ++i) {
      const int fd = connectLoopback(port_);
      if (fd >= 0) {
        close(fd);
        ok_ = true;
      } else {
        usleep(10000);
      }
    }
  }

  std::string home_, database_;
  int port_ = -1;
  pid_t pid_ = -1;
  bool ok_ = false;
};

uint32_t nameCounter = 0;

// A collection of "anne" under the root, made by a system session.
uint32_t makeCollection(const char* name) {
  Server& server = Server::instance();
  Client sys;
  if (!sys.connect(server.port()) || server.login(sys, "boss", true).empty()) return 0;
  DbReply r;
  const std::string text = std::string("Type=Document\nDocumentType=collection\nAuthor=anne\nName=") + name + "\n";
  if (!sys.call(DbCode::INSCOLL, {DbArg::u(2), DbArg::s(text.c_str())}, r) || r.error != 0) return 0;
  return r.id.value();
}

// count INSDOCs under parent through c, one at a time; false on a failure.
bool insertDocuments(Client& c, uint32_t parent, int count, ObjIdArray* ids = nullptr) {
  for (int i = 0; i < count; ++i) {
    const std::string text = "Type=Document\nDocumentType=text\nName=benchdoc" + std::to_string(getpid()) + "_" +
                             std::to_string(nameCounter++) + "\n";
    DbReply r;
    if (!c.call(DbCode::INSDOC, {DbArg::u(parent), DbArg::s(text.c_str())}, r) || r.error != 0) return false;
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
        char ok = c.connect(server.port()) && !server.login(c, "anne", false).empty() ? 1 : 0;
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
  if (!server.ok()) return state.SkipWithError("lumastore did not start (root needed for the network namespace)");
  // Made once: the benchmark function runs more than once.
  static const uint32_t parent = makeCollection("inserts");
  static Clients* clientsOnce = nullptr;
  if (clientsOnce == nullptr) {
    clientsOnce = new Clients;
    if (parent == 0 || !clientsOnce->start(kClients, parent)) return state.SkipWithError("client login failed");
  }
  Clients& clients = *clientsOnce;
  const int perClient = zrbench::scaled(25, 1);
  for (auto _ : state)
    if (!clients.batch(perClient)) return state.SkipWithError("INSDOC failed");
  state.SetItemsProcessed(state.iterations() * kClients * perClient);
  if (zrbench::smoke() || access("/usr/bin/strace", X_OK) != 0) return;
  // One more batch with the server's syncs counted.
  const std::string out = server.database() + "/../strace.txt";
  const std::string command = "strace -f -c -e trace=fsync,fdatasync -p " + std::to_string(server.pid()) + " -o " + out +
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
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) syncs += std::atol(w[3].c_str());
  }
  state.counters["fsyncs_per_insert"] = static_cast<double>(syncs) / (batches * kClients * perClient);
}
BENCHMARK(BM_InsDoc8Clients)->Apply(zrbench::minTime<3>)->UseRealTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_RawWriteFsync)->Apply(zrbench::minTime<3>)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
      m->ok = m->a != 0 && m->b != 0 && c.connect(server.port()) && !server.login(c, "anne", false).empty() &&
              insertDocuments(c, m->a, zrbench::scaled(1000, 5), &m->ids);
      return m;
    }();
    return *w;
  }
};

void BM_MoveInOneRequest(benchmark::State& state) {
  MoveWorld& w = MoveWorld::instance();
  Client c;
  if (!w.ok || !c.connect(Server::instance().port()) || Server::instance().login(c, "anne", false).empty())
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    DbReply r;
    const uint32_t from = w.inA ? w.a : w.b, to = w.inA ? w.b : w.a;
    if (!c.call(DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(from), DbArg::u(to), DbArg::a(w.ids)}, r) || r.error != 0)
      return state.SkipWithError("MVCPDOCSCOLL failed");
    w.inA = !w.inA;
  }
  state.SetItemsProcessed(state.iterations() * w.ids.count());
}
BENCHMARK(BM_MoveInOneRequest)->Apply(zrbench::minTime<3>)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MoveOnePerRequest(benchmark::State& state) {
  MoveWorld& w = MoveWorld::instance();
  Client c;
  if (!w.ok || !c.connect(Server::instance().port()) || Server::instance().login(c, "anne", false).empty())
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    const uint32_t from = w.inA ? w.a : w.b, to = w.inA ? w.b : w.a;
    for (int i = 0; i < w.ids.count(); ++i) {
      ObjIdArray one;
      one.insert(w.ids[i]);
      DbReply r;
      if (!c.call(DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(from), DbArg::u(to), DbArg::a(one)}, r) || r.error != 0)
        return state.SkipWithError("MVCPDOCSCOLL failed");
    }
    w.inA = !w.inA;
  }
  state.SetItemsProcessed(state.iterations() * w.ids.count());
}
BENCHMARK(BM_MoveOnePerRequest)->Apply(zrbench::minTime<3>)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
