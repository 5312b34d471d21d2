// Sessions in the real kvserver, run in a network namespace of the test's
// own (the server refuses a loopback database host), its listening socket
// passed on descriptor 3 and its database at 192.0.2.10 on a fixed port of
// that namespace: the real lumastore for the connection start, READY and
// the reconnection after the database server is killed and restarted; the
// scripted fake database for what lumastore never sends (the greeting,
// pushed messages, "KV_STAT" queries).
//
// The exit code of a session process is seen directly: kvserver runs in
// single mode, so its listener ends after forking the one session, which
// then becomes a child of this test process (a child subreaper). Order
// between the processes comes from the log, never from sleeps: with
// -verbose the session traces the start of its loop and the end of its
// database connection, and the fake database waits for files the test
// makes once it has seen what it needs.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/clientwire.h"
#include "kit/clock.h"
#include "kit/fakedb.h"
#include "kit/net.h"
#include "kit/process.h"
#include "server/kvserver/kvtest.h"
#include "server/kvserver/serversettings.h"

namespace e2e {

using clientwire::Wire;
using kvtest::kNsAddress;
using kvtest::KvHome;
using kvtest::KvProcess;
using kvtest::listenIn;
using kvtest::occurrences;
using kvtest::openConnectionIn;
using kvtest::plainNs;
using zrtest::NetNamespace;
using zrtest::waitFor;

const double kGuard = 20.0;  // hang guard of every wait below
const int kDbPort = 2999;    // the database's port inside the test's own namespace
const uint32_t kVersion = 740;

// The real lumastore on a fresh database of its own, inside the namespace
// on kDbPort. kill() ends it with SIGKILL (no clean close); start() again
// recovers the same database.
class Lumastore {
 public:
  explicit Lumastore(const NetNamespace& ns) : ns_(ns) {
    zrtest::writeFile(dir_.path() + "/.db.contr.rc", "LUMASTORE::SYNC_INTERVAL = 1\n");
    mkdir(database().c_str(), 0755);
  }
  std::string database() const { return dir_.path() + "/lumastore"; }
  std::string log() const { return zrtest::readFile(database() + "/dberr.log"); }

  bool start() {
    zrtest::ProgramSpec spec;
    spec.path = LUMASTORE_PROGRAM;
    spec.args = {"-port", std::to_string(kDbPort)};
    spec.env = {"HOME=" + dir_.path(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
    spec.workDir = database();
    spec.stderrFile = dir_.path() + "/stderr.txt";
    const NetNamespace* ns = &ns_;
    spec.beforeExec = [ns] { return ns->join(); };
    if (!child_.start(spec)) return false;
    const bool up = waitFor(
        [&] {
          if (!child_.running()) return true;
          const int fd = openConnectionIn(ns_, kNsAddress, kDbPort);
          if (fd < 0) return false;
          close(fd);
          return true;
        },
        60);
    return up && child_.running();
  }
  bool kill() {
    int status = 0;
    return child_.signal(SIGKILL) && child_.waitExit(kGuard, &status);
  }

 private:
  const NetNamespace& ns_;
  zrtest::TempDir dir_;
  zrtest::ChildProgram child_;
};

// A client of the session server on the independent framing client.
class Client {
 public:
  Client(const NetNamespace& ns, int port, char mode) : wire(mode) {
    fd_ = openConnectionIn(ns, kNsAddress, port);
    if (fd_ < 0) return;
    const std::string n = wire.negotiationBytes();
    ok = write(fd_, n.data(), n.size()) == static_cast<ssize_t>(n.size()) &&
         readBytes(wire.answerLength()) == wire.answer();
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(uint32_t ref, int32_t code, const std::string& args = "") {
    const std::string bytes = wire.request(ref, code, args);
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The next reply; code -1000 when the connection ended first (or, as a
  // hang guard, after kGuard seconds).
  Wire::Reply reply() {
    Wire::Reply r;
    const auto t0 = std::chrono::steady_clock::now();
    while (!wire.next(buf_, r)) {
      const double left =
          kGuard - std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (left <= 0 || !zrtest::readableWithin(fd_, static_cast<int>(left * 1000) + 1)) break;
      const std::string more = zrtest::receivedSoFar(fd_);
      if (more.empty()) break;
      buf_ += more;
    }
    if (r.args.empty() && r.code == 0 && r.ref == 0) r.code = -1000;
    return r;
  }
  // True when the server closes the connection with nothing more sent.
  bool endsWithNothingMore() {
    return buf_.empty() && zrtest::readableWithin(fd_, static_cast<int>(kGuard * 1000)) &&
           zrtest::receivedSoFar(fd_).empty();
  }

  Wire wire;
  bool ok = false;

 private:
  std::string readBytes(size_t n) {
    while (buf_.size() < n && zrtest::readableWithin(fd_, static_cast<int>(kGuard * 1000))) {
      const std::string more = zrtest::receivedSoFar(fd_);
      if (more.empty()) break;
      buf_ += more;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  int fd_ = -1;
  std::string buf_;
};

// The pid of a kvserver process whose parent is this test process, other
// than the listener; 0 when none.
pid_t orphanedSession(pid_t listener) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == listener) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos || line.find("(kvserver)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

// kvserver in single mode in the namespace, with its database at
// kNsAddress:kDbPort. adopt() waits for the listener to end after its one
// session and takes that session over; sessionExit() is its exit code.
class SingleServer {
 public:
  explicit SingleServer(const NetNamespace& ns) : ns_(ns) {}
  ~SingleServer() {
    if (session_ > 0 && !reaped_) {
      ::kill(session_, SIGKILL);
      waitpid(session_, nullptr, 0);
    }
  }
  bool start(const std::vector<std::string>& extraArgs = {}) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    const int fd = listenIn(ns_, kNsAddress, &port_);
    if (fd < 0) return false;
    std::vector<std::string> args = {"-dbhost", kNsAddress, "-dbport", std::to_string(kDbPort)};
    args.insert(args.end(), {"-log", home.log()});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const bool started = process.start(home, args, {"KVSERVER_SINGLE_MODE=true"}, &ns_, fd);
    close(fd);
    return started;
  }
  int port() const { return port_; }
  // After the client has connected.
  bool adopt() {
    if (process.exitCode(kGuard) != 0) return false;
    const pid_t listener = process.program.pid();
    waitFor([&] { return (session_ = orphanedSession(listener)) > 0; }, kGuard);
    return session_ > 0;
  }
  // The session's exit code, or -1 when it did not end in time.
  int sessionExit() {
    int status = 0;
    const bool ended = waitFor(
        [&] {
          const pid_t got = waitpid(session_, &status, WNOHANG);
          return got == session_;
        },
        kGuard);
    if (!ended) return -1;
    reaped_ = true;
    return zrtest::exitCodeOf(status);
  }
  std::string log() const { return home.logText(); }
  // With -verbose: the session has seen its database connection end (n
  // times in all).
  bool sawDatabaseLoss(int n) const {
    return waitFor([&] { return occurrences(log(), "\nReader::connectionClosed\n") >= n; }, kGuard);
  }

  KvHome home;
  KvProcess process;

 private:
  const NetNamespace& ns_;
  int port_ = 0;
  pid_t session_ = 0;
  bool reaped_ = false;
};

// READY's answer without a greeting: the version word, error 0, nothing else.
void expectPlainReadyAnswer(Client& c, uint32_t word) {
  Wire::Reply r = c.reply();
  EXPECT_EQ(r.code, 25);
  EXPECT_EQ(r.ref, word);
  EXPECT_EQ(c.wire.getI32(r), 0);
  EXPECT_EQ(Wire::rest(r), "");
}

// lumastore's answer to ending progress entry 5, which it never gave out:
// error 8 under the request's number and code (the request went through).
void expectDatabaseAnswer(Client& c, uint32_t ref) {
  Wire::Reply r = c.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, 87);
  EXPECT_EQ(c.wire.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");
}

// A session on lumastore: READY answered after the start, the connection
// made again after lumastore was killed and restarted (one "CONNECTION
// CLOSED" line, the session goes on), and once lumastore stays down the
// reorganisation notice, " CONNECTION TIMED OUT" and exit code 6.
TEST(KvSessionEndToEndTest, ReconnectsToARestartedDatabaseAndEndsWhenItStaysDown) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  Lumastore db(ns);
  ASSERT_TRUE(db.start()) << db.log();
  SingleServer server(ns);
  ASSERT_TRUE(server.start({"-verbose"}));
  Client c(ns, server.port(), 'l');
  ASSERT_TRUE(c.ok) << server.log();
  ASSERT_TRUE(server.adopt()) << server.log();

  ASSERT_TRUE(c.send(kVersion, 25));
  expectPlainReadyAnswer(c, kVersion);  // lumastore sends no greeting
  ASSERT_TRUE(c.send(1, 87, c.wire.u32(5)));
  expectDatabaseAnswer(c, 1);
  EXPECT_EQ(occurrences(server.log(), "CONNECTION CLOSED"), 0);

  ASSERT_TRUE(db.kill());
  ASSERT_TRUE(server.sawDatabaseLoss(1)) << server.log();
  ASSERT_TRUE(db.start()) << db.log();
  ASSERT_TRUE(c.send(2, 87, c.wire.u32(5)));
  expectDatabaseAnswer(c, 2);
  std::string log = server.log();
  EXPECT_EQ(occurrences(log, "0x00000001 vaultkeep CONNECTION CLOSED\n\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "CONNECTION TIMED OUT"), 0) << log;
  ASSERT_TRUE(c.send(3, 87, c.wire.u32(5)));
  expectDatabaseAnswer(c, 3);
  EXPECT_EQ(occurrences(server.log(), "CONNECTION CLOSED"), 1) << server.log();

  // The new connection was a live one: losing it is noticed again.
  ASSERT_TRUE(db.kill());
  ASSERT_TRUE(server.sawDatabaseLoss(2)) << server.log();
  ASSERT_TRUE(c.send(4, 87, c.wire.u32(5)));
  Wire::Reply r = c.reply();
  EXPECT_EQ(r.code, 25);
  EXPECT_EQ(r.ref, kVersion);
  EXPECT_EQ(c.wire.getI32(r), 40);  // the reorganisation notice, not the request's answer
  EXPECT_TRUE(c.endsWithNothingMore());
  EXPECT_EQ(server.sessionExit(), 6);
  log = server.log();
  EXPECT_TRUE(std::regex_search(log, std::regex("0x00000001 vaultkeep CONNECTION CLOSED\n\n"
                                                "(.*\n)*0x00000001 CONNECTION TIMED OUT\n$")))
      << log;
  EXPECT_EQ(occurrences(log, "CONNECTION CLOSED"), 2) << log;
  EXPECT_EQ(occurrences(log, " child\n"), 0) << log;  // no normal end
}

// The two other ends with exit code 6: a NORESTART file in the server's
// directory ends the session without trying to reconnect and without a
// reply; a database unreachable when the session started ends it at READY
// after the reorganisation notice.
TEST(KvSessionEndToEndTest, NorestartAndUnreachableDatabaseEndWithSix) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  {
    SCOPED_TRACE("NORESTART");
    Lumastore db(ns);
    ASSERT_TRUE(db.start()) << db.log();
    SingleServer server(ns);
    ASSERT_TRUE(server.start({"-verbose"}));
    Client c(ns, server.port(), 'B');
    ASSERT_TRUE(c.ok) << server.log();
    ASSERT_TRUE(server.adopt()) << server.log();
    ASSERT_TRUE(c.send(kVersion, 25));
    expectPlainReadyAnswer(c, kVersion);
    ASSERT_TRUE(db.kill());
    ASSERT_TRUE(server.sawDatabaseLoss(1)) << server.log();
    zrtest::writeFile(server.home.home() + "/NORESTART", "");
    // A restarted database changes nothing: no attempt is made.
    ASSERT_TRUE(db.start()) << db.log();
    ASSERT_TRUE(c.send(1, 87, c.wire.u32(5)));
    EXPECT_TRUE(c.endsWithNothingMore());
    EXPECT_EQ(server.sessionExit(), 6);
    EXPECT_TRUE(std::regex_search(
        server.log(),
        std::regex("0x00000001 vaultkeep CONNECTION CLOSED\n\n0x00000001 NORESTART\n$")))
        << server.log();
  }
  {
    SCOPED_TRACE("database unreachable at the start");
    SingleServer server(ns);  // nothing listens on the database's port
    ASSERT_TRUE(server.start());
    Client c(ns, server.port(), 'F');
    ASSERT_TRUE(c.ok) << server.log();
    ASSERT_TRUE(server.adopt()) << server.log();
    ASSERT_TRUE(c.send(kVersion, 25));
    Wire::Reply r = c.reply();
    EXPECT_EQ(r.code, 25);
    EXPECT_EQ(r.ref, kVersion);
    EXPECT_EQ(c.wire.getI32(r), 40);
    EXPECT_EQ(Wire::rest(r), "");
    EXPECT_TRUE(c.endsWithNothingMore());
    EXPECT_EQ(server.sessionExit(), 6);
    EXPECT_TRUE(std::regex_search(server.log(), std::regex("REORGANISATION IN PROGRESS\n$")))
        << server.log();
  }
}

// What lumastore never sends, from the fake database: a "KV_STAT" query
// answered to the database with the session's status and the program's
// what-string (and nothing to the client), the greeting handed to the
// client in READY's answer, and a user's message forwarded unchanged.
TEST(KvSessionEndToEndTest, StatusQueryGreetingAndPushedMessageFromTheDatabase) {
  using namespace fakedb;
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  zrtest::TempDir marks;
  const std::string go = marks.path() + "/go";
  const std::string greeted = marks.path() + "/greeted";
  const std::string ready = marks.path() + "/ready";
  const std::string greeting = "ServerString$e2e-host$4.01";
  const std::string hello = "MSG 12:01\nFROM bob[3]\nTO ALL\nDATA hello";
  // Asked while the session waits in the first round of its loop: running,
  // the full idle time, no request.
  const std::string status =
      std::string("message 17 RUNNING 1\nTIMEOUT 43200\nREQUEST 0\n") + kKvServerWhat;
  const std::string script =
      negotiate("T l") + handshake() + "await " + go + "\n" +
      reply(23, 740, {s("MSG 12:00\nFROM admin[17]\nTO ALL\nDATA KV_STAT")}) +
      expect(24, 740, {i(0), s(status)}) + reply(23, 740, {s(greeting)}) + "touch " + greeted +
      "\nawait " + ready + "\n" + reply(23, 740, {s(hello)});
  int dbPort = 0;
  const int dbListen = listenIn(ns, kNsAddress, &dbPort);
  ASSERT_GE(dbListen, 0);
  FakeDb fake;
  ASSERT_TRUE(fake.start(script, dbListen, dbPort));

  KvHome h;
  int port = 0;
  const int fd = listenIn(ns, kNsAddress, &port);
  ASSERT_GE(fd, 0);
  KvProcess p;
  ASSERT_TRUE(p.start(
      h, {"-verbose", "-dbhost", kNsAddress, "-dbport", std::to_string(dbPort), "-log", h.log()},
      {}, &ns, fd));
  close(fd);
  Client c(ns, port, 'l');
  ASSERT_TRUE(c.ok) << h.logText();
  ASSERT_TRUE(
      waitFor([&] { return h.logText().find("KVSReader::run\n") != std::string::npos; }, kGuard))
      << h.logText();
  zrtest::writeFile(go, "");
  ASSERT_TRUE(waitFor([&] { return access(greeted.c_str(), F_OK) == 0; }, kGuard))
      << fake.finish(0.1);
  // The greeting may reach the session after a READY: ask until it comes.
  std::string got;
  const auto t0 = std::chrono::steady_clock::now();
  while (got.empty() && zrtest::secondsSince(t0) < kGuard) {
    ASSERT_TRUE(c.send(kVersion, 25));
    Wire::Reply r = c.reply();
    ASSERT_EQ(r.code, 25);
    EXPECT_EQ(r.ref, kVersion);
    EXPECT_EQ(c.wire.getI32(r), 0);
    if (r.pos < r.args.size()) got = c.wire.getStr(r);
    if (got.empty()) usleep(20000);
  }
  EXPECT_EQ(got, greeting);
  // Handed out once.
  ASSERT_TRUE(c.send(kVersion, 25));
  expectPlainReadyAnswer(c, kVersion);

  zrtest::writeFile(ready, "");
  Wire::Reply r = c.reply();
  EXPECT_EQ(r.code, 25);
  EXPECT_EQ(r.ref, kVersion);
  EXPECT_EQ(c.wire.getI32(r), 0);
  EXPECT_EQ(c.wire.getStr(r), hello);
  EXPECT_EQ(Wire::rest(r), "");
  c.close();
  EXPECT_EQ(fake.finish(), "ok");
  ASSERT_TRUE(waitFor([&] { return occurrences(h.logText(), " child\n") == 1; }, kGuard))
      << h.logText();
  EXPECT_TRUE(std::regex_search(h.logText(), std::regex("STOP 0x00000001 0x[0-9a-f]{8} child\n")));
}

}  // namespace e2e
