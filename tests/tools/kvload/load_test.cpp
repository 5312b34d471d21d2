// Many sessions at once through the real kvserver and lumastore (with the
// cache and full-text stand-ins) in a network namespace of the test's own,
// driven by the kvload program: the data set it builds, a mixed run that
// leaves no session or descriptor behind, sessions beyond lumastore's
// descriptor limit, clients that never read their replies, clients that
// wait out a restart of lumastore, and 2,000 sessions at once.
//
// The sizes are small so that the suite stays short; ZR_LOAD_SESSIONS
// (e.g. 1100) runs the sessions beyond the limit at full size, with
// lumastore's descriptors limited to 1,024. One test holds 2,000 sessions
// at once, with light clients of its own rather than kvload's processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/clientwire.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "procstat.h"

namespace loadtest {
namespace {

// The number value of "key" in kvload's JSON summary (-1 when absent).
double field(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

// kvload's summary names no error.
bool noErrors(const std::string& json) { return json.find("\"errors\": {}") != std::string::npos; }

class LoadRoad {
 public:
  explicit LoadRoad(roadkit::RoadSpec spec = roadkit::RoadSpec()) {
    spec.standins = true;
    ok_ = ns_.create(roadkit::pairsNs());
    if (ok_) road_.reset(new roadkit::Road(ns_, spec));
  }
  bool namespaceOk() const { return ok_; }
  roadkit::Road& road() { return *road_; }
  const zrtest::NetNamespace& ns() const { return ns_; }

  // Runs kvload in the namespace with the arguments after the server's
  // address, port and trusted file; its exit code and standard output.
  int run(const std::vector<std::string>& args, std::string* out, double guard = 240) {
    zrtest::TempDir dir;
    zrtest::ProgramSpec spec;
    spec.path = KVLOAD_PROGRAM;
    spec.args = {"-host",    road_->address(),
                 "-port",    std::to_string(road_->port()),
                 "-trusted", road_->database() + "/.trusted"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env = zrtest::currentEnvironment();
    spec.stdoutFile = dir.path() + "/out";
    spec.stderrFile = dir.path() + "/err";
    const zrtest::NetNamespace* ns = &ns_;
    spec.beforeExec = [ns] { return ns->join(); };
    zrtest::ChildProgram load;
    if (!load.start(spec)) return -1;
    int status = 0;
    const bool ended = load.waitExit(guard, &status);
    *out = zrtest::readFile(spec.stdoutFile) + zrtest::readFile(spec.stderrFile);
    return ended ? zrtest::exitCodeOf(status) : -1;
  }
  std::vector<std::string> pids() const {
    return {"-dbpid", std::to_string(road_->dbPid()), "-kvpid", std::to_string(road_->kvPid())};
  }
  size_t sessions() const { return procstat::childrenOf(road_->kvPid()).size(); }
  // kvserver's descriptors once it has no session process left (-1 when
  // one outlives the hang guard).
  int settledDescriptors() const {
    if (!zrtest::waitFor([&] { return sessions() == 0; }, 60)) return -1;
    usleep(200000);  // the ended sessions' connections closed by kvserver
    return procstat::openDescriptors(road_->kvPid());
  }
  // Waits until kvserver has no session process left and holds count
  // descriptors; false when that does not come within the hang guard.
  bool settlesAt(int count) const {
    return zrtest::waitFor(
        [&] { return sessions() == 0 && procstat::openDescriptors(road_->kvPid()) == count; }, 60);
  }

 private:
  zrtest::NetNamespace ns_;
  bool ok_ = false;
  std::unique_ptr<roadkit::Road> road_;
};

// Raises this process's descriptor limit (also the hard one, as root) to
// want; false when that cannot be had.
bool descriptorsFor(rlim_t want) {
  rlimit l;
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur >= want) return true;
  if (l.rlim_max != RLIM_INFINITY && l.rlim_max < want) l.rlim_max = want;
  l.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// Many clients of the session protocol in one poll loop of the test's own
// (binary, this host's order): each connects from inside the namespace,
// negotiates, sends READY and, once that is answered, one GETOBJECT of the
// root collection (so that its session's database connection identifies
// itself at once); again() has every one send another. New connections are
// opened only while fewer than kWindow clients wait for an answer, so the
// listener's queue never overflows. Waits are bounded by a hang guard.
class Crowd {
 public:
  static const int kWindow = 32;
  Crowd(const zrtest::NetNamespace& ns, const std::string& address, int port)
      : ns_(ns), address_(address), port_(port), wire_('l') {}
  ~Crowd() {
    for (Client& c : clients_)
      if (c.fd >= 0) close(c.fd);
  }
  // Opens n sessions; the number whose READY and first GETOBJECT were
  // answered.
  int start(int n) {
    int answered = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < guard) {
      while (int(clients_.size()) < n && waiting_() < kWindow)
        if (!open_()) return answered;  // no socket to be had
      if (waiting_() == 0) break;
      answered += serve_(10);
    }
    return answered;
  }
  // Every client sends another GETOBJECT of 2; the number answered.
  int again() {
    for (Client& c : clients_) {
      if (c.bad) continue;
      ask_(c);
    }
    int answered = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (waiting_() > 0 && std::chrono::steady_clock::now() < guard) answered += serve_(10);
    return answered;
  }

 private:
  struct Client {
    int fd = -1;
    uint32_t ref = 0;
    std::string in;
    bool negotiated = false;
    bool bad = false;
    int32_t awaited = 25;  // the code of the reply awaited, 0 when none
  };
  // The clients waiting for a reply.
  int waiting_() const {
    int n = 0;
    for (const Client& c : clients_) n += c.awaited != 0 && !c.bad;
    return n;
  }
  void ask_(Client& c) {
    const std::string q = wire_.request(++c.ref, 7, wire_.u32(2));
    c.awaited = 7;
    if (write(c.fd, q.data(), q.size()) != ssize_t(q.size())) c.bad = true;
  }
  bool open_() {
    Client c;
    ns_.inside([&] {
      c.fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa = {};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port_));
      inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
      if (c.fd >= 0 && connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(c.fd);
        c.fd = -1;
      }
    });
    if (c.fd < 0) return false;
    const std::string hello = wire_.negotiationBytes() + wire_.request(740, 25, "");
    if (write(c.fd, hello.data(), hello.size()) != ssize_t(hello.size())) c.bad = true;
    clients_.push_back(std::move(c));
    return true;
  }
  // One wait of at most ms for replies; the number of GETOBJECTs answered
  // without error (a READY answered sends the first).
  int serve_(int ms) {
    std::vector<pollfd> p;
    std::vector<Client*> who;
    for (Client& c : clients_) {
      if (c.awaited == 0 || c.bad) continue;
      p.push_back(pollfd{c.fd, POLLIN, 0});
      who.push_back(&c);
    }
    if (p.empty() || poll(p.data(), p.size(), ms) <= 0) return 0;
    int done = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!p[i].revents) continue;
      Client& c = *who[i];
      char buf[4096];
      const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        c.bad = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        continue;
      }
      c.in.append(buf, size_t(n));
      if (!c.negotiated) {
        if (c.in.size() < wire_.answerLength()) continue;
        c.negotiated = c.in.compare(0, wire_.answerLength(), wire_.answer()) == 0;
        c.bad = !c.negotiated;
        c.in.erase(0, wire_.answerLength());
      }
      clientwire::Wire::Reply r;
      if (!c.negotiated || !wire_.next(c.in, r)) continue;
      if (r.code != c.awaited || (r.code == 7 && wire_.getI32(r) != 0)) {
        c.bad = true;
      } else if (r.code == 25) {
        ask_(c);
      } else {
        c.awaited = 0;
        ++done;
      }
    }
    return done;
  }

  const zrtest::NetNamespace& ns_;
  std::string address_;
  int port_;
  clientwire::Wire wire_;
  std::vector<Client> clients_;
};

#define LOAD_ROAD_OR_SKIP(r) \
  if (!(r).namespaceOk()) GTEST_SKIP() << "no network namespace (needs root)"

}  // namespace

// The data set: collections of 100 documents whose anchors link each
// document to the next; then a mixed run of clients reading it and writing
// in their own collections answers everything, the database holds what was
// acknowledged to each client, and the sessions end with their clients,
// leaving kvserver's descriptors as they were.
TEST(LoadTest, PopulatedSetAndMixedRun) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "300", "-clients", "3", "-json"}, &out), 0) << out;
  EXPECT_TRUE(noErrors(out)) << out;

  SmartPtr<KvStub> sys = r.road().systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  for (int k = 0; k < 3; ++k) {
    const ObjectID coll = sys->collectionByName(("load-c" + std::to_string(k)).c_str());
    ASSERT_NE(coll.value(), 0u) << k;
    ObjIdArray docs;
    ASSERT_TRUE(sys->children(coll, docs));
    ASSERT_EQ(docs.count(), 100) << k;
    ObjIdArray sources;
    ASSERT_TRUE(sys->srcsOfDst(docs[50], sources));
    EXPECT_GE(sources.count(), 1) << "document 50 of collection " << k << " has no incoming link";
  }
  EXPECT_TRUE(sys->collectionByName("load-c3").value() == 0);
  sys = nullptr;
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  std::vector<std::string> args = {"-mix",   "mixed", "-clients", "4",
                                   "-count", "150",   "-json",    "-verify"};
  for (const std::string& a : r.pids()) args.push_back(a);
  ASSERT_EQ(r.run(args, &out), 0) << out << r.road().kvLog();
  EXPECT_TRUE(noErrors(out)) << out << r.road().kvLog();
  EXPECT_GE(field(out, "requests"), 600) << out;  // an insertion is two requests
  EXPECT_EQ(field(out, "mismatches"), 0) << out;
  EXPECT_EQ(field(out, "sessions"), 4) << out;
  EXPECT_GT(field(out, "session_private_max"), 0) << out;
  EXPECT_GT(field(out, "db_rss"), 0) << out;
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// More sessions than lumastore has descriptors: it closes the readers idle
// longest, the sessions concerned reconnect on their next request, and every
// client gets the record it asked for.
TEST(LoadTest, SessionsBeyondTheDatabaseDescriptorLimit) {
  const char* full = std::getenv("ZR_LOAD_SESSIONS");
  const int sessions = full != nullptr ? std::atoi(full) : 72;
  roadkit::RoadSpec spec;
  spec.dbDescriptorLimit = full == nullptr ? 64 : 1024;
  LoadRoad r(spec);
  LOAD_ROAD_OR_SKIP(r);
  r.road().dbConfig("LUMASTORE::IDLE_CLOSE = 1\n");
  r.road().kvConfig("KVSERVER::MAX_SESSIONS = " + std::to_string(sessions + 100) + "\n");
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  // kvserver's descriptors once its start-up is over and a session has come
  // and gone.
  ASSERT_TRUE(r.road().systemClient().ptr() != nullptr);
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  std::string out;
  std::vector<std::string> args = {"-mix",      "idle", "-clients", std::to_string(sessions),
                                   "-duration", "2",    "-json"};
  for (const std::string& a : r.pids()) args.push_back(a);
  ASSERT_EQ(r.run(args, &out, 600), 0) << out << r.road().kvLog();
  // Every client is answered with its own record: a request on its way
  // while lumastore closes the session's connection is sent again.
  EXPECT_TRUE(noErrors(out)) << out << r.road().kvLog();
  EXPECT_EQ(field(out, "requests"), sessions) << out;
  EXPECT_EQ(field(out, "sessions"), sessions) << out;
  EXPECT_NE(r.road().dbLog().find("while out of descriptors"), std::string::npos)
      << r.road().dbLog();
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// Clients that ask for many records and never read the reply stall only
// their own sessions: other clients are answered meanwhile, and the stalled
// sessions end when their clients close.
TEST(LoadTest, ClientsThatStopReading) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "200", "-clients", "2", "-json"}, &out), 0) << out;
  SmartPtr<KvStub> sys = r.road().systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  std::vector<uint32_t> ids;
  for (int k = 0; k < 2; ++k) {
    ObjIdArray docs;
    ASSERT_TRUE(sys->children(sys->collectionByName(("load-c" + std::to_string(k)).c_str()), docs));
    for (int32_t i = 0; i < docs.count(); ++i) ids.push_back(docs[i].value());
  }
  sys = nullptr;
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);

  // Records by id of 10,000 objects (the documents over and over), with
  // every object's whole record: far more than the sockets' buffers hold.
  const int stalled = 10;
  std::vector<std::unique_ptr<roadkit::RawClient>> stallers;
  for (int i = 0; i < stalled; ++i) {
    stallers.emplace_back(new roadkit::RawClient(r.ns(), r.road()));
    const std::string user = "staller" + std::to_string(i);
    ASSERT_TRUE(stallers.back()->start(740, user, r.road().trustedPassword(user, "system")))
        << stallers.back()->seen();
    const clientwire::Wire& w = stallers.back()->wire();
    std::string args = w.u32(0) + w.u32(10000);
    for (int k = 0; k < 10000; ++k) args += w.u32(ids[size_t(k) % ids.size()]);
    stallers.back()->send(11, args);
  }
  std::vector<std::string> args = {"-mix", "get", "-clients", "4", "-count", "200", "-json"};
  ASSERT_EQ(r.run(args, &out), 0) << out << r.road().kvLog();
  EXPECT_TRUE(noErrors(out)) << out;
  EXPECT_EQ(field(out, "requests"), 800) << out;
  EXPECT_EQ(r.sessions(), size_t(stalled)) << "the stalled sessions are still there";
  stallers.clear();
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

// lumastore killed and started again four seconds later (with a new
// trusted value): the clients cannot connect while it is down, then connect
// and identify afresh and settle what they had under way. The run is long
// enough to go on well after the restart however slowly lumastore starts
// on a loaded machine: a client that met no request after the restart
// would never see its session end.
// Waiting for the servers is not being stuck: the run passes, and the
// database holds what was acknowledged.
TEST(LoadTest, ClientsWaitingForARestartedDatabaseAreNotStuck) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  zrtest::FreshLoop loop;
  std::string out;
  ASSERT_EQ(r.run({"-populate", "100", "-clients", "1", "-json"}, &out), 0) << out;
  bool restarted = false;
  // Once the data set's session has ended, the outage starts when both
  // clients have their sessions, however long their start took on a loaded
  // machine.
  ASSERT_TRUE(zrtest::waitFor([&] { return r.sessions() == 0; }, 60));
  std::thread outage([&] {
    zrtest::waitFor([&] { return r.sessions() >= 2; }, 120);
    usleep(1500000);
    restarted = r.road().restartDatabase(4);
  });
  const int code = r.run(
      {"-mix", "mixed", "-clients", "2", "-duration", "20", "-verify", "-stuck", "0.4", "-json"},
      &out);
  outage.join();
  ASSERT_TRUE(restarted) << r.road().dbLog();
  EXPECT_EQ(code, 0) << out << r.road().kvLog();
  EXPECT_GE(field(out, "reconnects"), 2) << out << r.road().kvLog();  // the outage reached both clients
  EXPECT_EQ(field(out, "stuck"), 0) << out;
  EXPECT_EQ(field(out, "unsettled"), 0) << out;
  EXPECT_EQ(field(out, "mismatches"), 0) << out;
}

// Clients waiting for the run to start or to end sleep until then: a client
// that woke to look at a flag every few milliseconds took, with a thousand
// clients and more, the cores their sessions needed to start. 16 idle
// clients for 4 s: kvload and its clients together switch out voluntarily
// fewer times than if each client woke 25 times a second (the parent's own
// loop wakes 50 times a second; each client's start and final request
// switch a few dozen times).
TEST(LoadTest, WaitingClientsSleep) {
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  ASSERT_TRUE(r.road().start()) << r.road().dbLog() << r.road().kvLog();
  const int clients = 16;
  const int seconds = 4;
  rusage before{}, after{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
  std::string out;
  ASSERT_EQ(r.run({"-mix", "idle", "-clients", std::to_string(clients), "-duration",
                   std::to_string(seconds), "-json"},
                  &out),
            0)
      << out;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);  // kvload and the clients it waited for
  EXPECT_TRUE(noErrors(out)) << out;
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, clients * seconds * 25) << out;
}

// 2,000 sessions at once (ZR_LOAD_CROWD sets another number), each with
// its own database connection: every one is answered twice, lumastore holds
// them all (far beyond 1,024 descriptors) without giving up any, and they
// all end with their clients.
TEST(LoadTest, TwoThousandSessionsAtOnce) {
  const char* many = std::getenv("ZR_LOAD_CROWD");
  const int sessions = many != nullptr ? std::atoi(many) : 2000;
  // The clients and their sessions' connections to lumastore, with room.
  if (!descriptorsFor(rlim_t(3 * sessions)))
    GTEST_SKIP() << "cannot have " << 3 * sessions << " descriptors";
  LoadRoad r;
  LOAD_ROAD_OR_SKIP(r);
  r.road().dbConfig("LUMASTORE::MAX_PEER_CONNECTIONS = " + std::to_string(sessions + 100) + "\n");
  r.road().kvConfig("KVSERVER::MAX_SESSIONS = " + std::to_string(sessions + 100) + "\n");
  // Most of a session's cost under the sanitizers is its start in a copy of
  // kvserver: no allocation stacks, a small quarantine and symbols bound at
  // the exec make it a fifth cheaper (sessions end with _exit, so no leak
  // check is lost).
  ASSERT_TRUE(r.road().start(
      {}, {"ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=1:detect_leaks=0",
           "LD_BIND_NOW=1"}))
      << r.road().dbLog() << r.road().kvLog();
  ASSERT_TRUE(r.road().systemClient().ptr() != nullptr);
  const int descriptors = r.settledDescriptors();
  ASSERT_GT(descriptors, 0);
  {
    Crowd crowd(r.ns(), r.road().address(), r.road().port());
    ASSERT_EQ(crowd.start(sessions), sessions) << r.road().kvLog() << r.road().dbLog();
    EXPECT_EQ(r.sessions(), size_t(sessions));
    EXPECT_GT(procstat::openDescriptors(r.road().dbPid()), sessions);
    EXPECT_EQ(crowd.again(), sessions) << r.road().kvLog() << r.road().dbLog();
  }
  const std::string dbLog = r.road().dbLog();
  EXPECT_EQ(dbLog.find("out of descriptors"), std::string::npos) << dbLog;
  EXPECT_EQ(dbLog.find("_TIMEOUT"), std::string::npos) << "no connection given up: " << dbLog;
  EXPECT_TRUE(r.settlesAt(descriptors))
      << r.sessions() << " sessions, " << procstat::openDescriptors(r.road().kvPid())
      << " descriptors (" << descriptors << " before)";
}

}  // namespace loadtest
