// The database server as a process under stress: out of descriptors, a
// stop under a load of readers, and the stop lists at start.
#include "kit/process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/net.h"
#include "lumastorekit.h"

namespace {

using lumatest::commandAnswer;
using lumatest::DbPeer;
using lumatest::identifyTrusted;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

// The program's descriptor limit in the tests below: enough for the
// database and a few dozen connections.
const rlim_t kDescriptorLimit = 64;

bool lowerDescriptorLimit() {
  struct rlimit limit;
  limit.rlim_cur = kDescriptorLimit;
  limit.rlim_max = kDescriptorLimit;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Whether the announcement sent on peer is answered within ms.
bool answersWithin(DbPeer& peer, double seconds) {
  RpcHdr h;
  DbReply r;
  return peer.receive(h, r, seconds) && h.request == DbCode::MESSAGE;
}

// The "loop passes: <n>" the stopped program wrote last; -1 when none.
long loopPasses(const std::string& log) {
  const std::regex passes("loop passes: (\\d+)");
  long last = -1;
  for (std::sregex_iterator it(log.begin(), log.end(), passes), end; it != end; ++it)
    last = std::stol((*it)[1]);
  return last;
}

// Opens silent connections (each one a reader waiting for its first byte)
// until the server logs that it ran out of descriptors; false when it
// never does.
bool fillDescriptors(int port, const LumastoreHome& home, std::vector<int>& fds) {
  for (int i = 0; i < 3 * static_cast<int>(kDescriptorLimit); ++i) {
    const int fd = zrtest::connectLoopback(port);
    if (fd < 0) return false;
    fds.push_back(fd);
    if (zrtest::waitFor([&] { return home.log().find("out of descriptors") != std::string::npos; },
                        0.1))
      return true;
  }
  return false;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Out of descriptors with no reader idle long enough: the listening socket
// rests (the loop does not spin) and the readers already connected are
// served; with the idle limit shortened, the reader idle longest is closed
// and the waiting connection is taken.
TEST(LumastoreProcessTest, OutOfDescriptors) {
  for (bool shortIdle : {false, true}) {
    SCOPED_TRACE(shortIdle ? "idle limit 1 s" : "idle limit 300 s");
    // The silent connections stay for the whole test: no negotiation
    // time-out closes them.
    LumastoreHome home(std::string("LUMASTORE::NEGOTIATION_TIMEOUT = 3600\n") +
                       (shortIdle ? "LUMASTORE::IDLE_CLOSE = 1\n" : ""));
    zrtest::ChildProgram child;
    int port = -1;
    ASSERT_TRUE(lumatest::startLumastoreWith(child, home, port, lowerDescriptorLimit))
        << home.log();
    // With the short limit every reader is silent, so the first one is the
    // oldest; otherwise one reader keeps asking throughout.
    DbPeer busy;
    if (!shortIdle) {
      ASSERT_TRUE(busy.connect(port, true));
    }
    std::vector<int> fds;
    ASSERT_TRUE(fillDescriptors(port, home, fds)) << home.log();
    if (!shortIdle) {
      for (int i = 0; i < 3; ++i) {
        ::sleep(1);
        ASSERT_TRUE(busy.send(DbCode::MESSAGE, {}));
        EXPECT_TRUE(answersWithin(busy, 20)) << i << home.log();
      }
      EXPECT_EQ(home.log().find("idle for"), std::string::npos);
    } else {
      // The oldest silent reader goes, the waiting connection is taken,
      // and a new client is served.
      EXPECT_TRUE(zrtest::endsWithin(fds.front(), 20000));
      // Reset rather than ended, so that a session whose request was on its
      // way knows that it was never read.
      tcp_info info = {};
      socklen_t size = sizeof info;
      ASSERT_EQ(getsockopt(fds.front(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
      EXPECT_EQ(info.tcpi_state, TCP_CLOSE);
      EXPECT_NE(home.log().find("idle for"), std::string::npos);
      DbPeer late;
      ASSERT_TRUE(late.connect(port, false));
      ASSERT_TRUE(late.send(DbCode::MESSAGE, {}));
      EXPECT_TRUE(answersWithin(late, 20));
    }
    child.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(child.waitExit(60, &status));
    EXPECT_EQ(zrtest::exitCodeOf(status), 0);
    closeAll(fds);
    // A spinning loop makes hundreds of thousands of passes in 3 s; a
    // resting one a few per second and per connection.
    const long passes = loopPasses(home.log());
    EXPECT_GT(passes, 0);
    EXPECT_LT(passes, 20 * static_cast<long>(kDescriptorLimit)) << passes;
  }
}

// SIGTERM while readers have requests queued: the server stops between
// requests with exit 0 and "DBOK"; the next start trusts the flag, and every
// change a client was told succeeded is there.
TEST(LumastoreProcessTest, StopUnderLoad) {
  LumastoreHome home;
  ASSERT_TRUE(lumatest::seedObjects(
      home, {{"TType=LinkDest\nTLinkDest=Collection\nName=target\n", "Parent=0x00000002\n"}}));
  std::vector<std::string> acknowledged;
  {
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    std::vector<std::unique_ptr<DbPeer>> peers;
    for (int p = 0; p < 8; ++p) {
      peers.emplace_back(new DbPeer);
      ASSERT_TRUE(peers.back()->connect(server.port(), p % 2 == 0));
      if (p < 4) {
        ASSERT_EQ(lumatest::identifyTrusted(*peers.back(), home, "boss", "system"),
                  "0x00000000 boss(system)");
      }
    }
    // Changers queue changes, the others commands and announcements; no
    // reply is read before the stop.
    for (int round = 0; round < 25; ++round) {
      for (int p = 0; p < 8; ++p) {
        DbPeer& peer = *peers[p];
        if (p < 4) {
          const std::string change =
              "add Keyword=p" + std::to_string(p) + "r" + std::to_string(round);
          ASSERT_TRUE(peer.send(DbCode::CHANGEOBJECT, {DbArg::u(4), DbArg::s(change.c_str())}));
        } else {
          ASSERT_TRUE(
              peer.send(DbCode::COMMAND, {DbArg::i(1), DbArg::s(round % 2 ? "who l" : "stat")}));
          ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
        }
      }
    }
    // The stop comes once the first change is answered, while the rest
    // are still queued.
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peers[0]->receive(h, r));
    ASSERT_EQ(h.request, DbCode::CHANGEOBJECT);
    ASSERT_EQ(r.error, 0);
    acknowledged.push_back("Keyword=p0r0\n");
    EXPECT_EQ(server.stop(), 0);
    // What each changer was told before the connection ended.
    for (int p = 0; p < 4; ++p) {
      for (int round = p == 0 ? 1 : 0; peers[p]->receive(h, r, 10); ++round) {
        ASSERT_EQ(h.request, DbCode::CHANGEOBJECT);
        if (r.error == 0)
          acknowledged.push_back("Keyword=p" + std::to_string(p) + "r" + std::to_string(round) +
                                 "\n");
      }
    }
  }
  EXPECT_TRUE(::access((home.database() + "/DBOK").c_str(), F_OK) == 0);
  const std::string firstLog = home.log();
  EXPECT_NE(firstLog.find("stop requested"), std::string::npos);
  {
    LumastoreProgram again;
    ASSERT_TRUE(again.start(home)) << home.log();
    EXPECT_EQ(again.stop(), 0);
  }
  const std::string next = home.log().substr(firstLog.size());
  EXPECT_NE(next.find("Database DBOK flag set."), std::string::npos) << next;
  const std::string record = lumatest::storedRecord(home, 4);
  for (const std::string& change : acknowledged)
    EXPECT_NE(record.find(change), std::string::npos) << change;
}

// GETOBJBYQUERY's answer: the number of ids found ("-1" when no reply).
int queryHits(DbPeer& peer, const std::string& query) {
  if (!peer.send(DbCode::GETOBJBYQUERY, {DbArg::s(query.c_str())})) return -1;
  RpcHdr h;
  DbReply r;
  if (!peer.receive(h, r) || h.request != DbCode::GETOBJBYQUERY) return -1;
  return r.ids.count();
}

// Stop lists on (both list files present): the start reads them, and an
// English title's stop word finds nothing; off (the default), it finds the
// object; on with a list file missing: a warning, and the server runs
// without stop lists.
TEST(LumastoreProcessTest, StopLists) {
  struct Case {
    const char* what;
    const char* rc;
    bool listFiles;
    int stopWordHits;
    const char* logLine;
  };
  const Case cases[] = {
      {"on", "LUMASTORE::STOPLISTS = true\n", true, 0,
       "INFO: Reading stoplist file 'stoplists/stoplist.en'"},
      {"off", "", true, 1, nullptr},
      {"on without files", "LUMASTORE::STOPLISTS = true\n", false, 1,
       "WARNING: Error on reading current stoplist file, stoplists disabled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LumastoreHome home(c.rc);
    if (c.listFiles) {
      ASSERT_EQ(::mkdir((home.database() + "/stoplists").c_str(), 0755), 0);
      std::ofstream(home.database() + "/stoplists/stoplist.en") << "the\nof\n";
      std::ofstream(home.database() + "/stoplists/stoplist.de") << "und\n";
    }
    ASSERT_TRUE(lumatest::seedObjects(
        home, {{"TType=LinkDest\nTLinkDest=Collection\nName=reports\nTitle=en:The Annual Report\n",
                "Parent=0x00000002\n"}}));
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    DbPeer peer;
    ASSERT_TRUE(peer.connect(server.port(), true));
    EXPECT_EQ(queryHits(peer, "Title=en:the"), c.stopWordHits);
    EXPECT_EQ(queryHits(peer, "Title=en:annual"), 1);
    EXPECT_EQ(server.stop(), 0);
    if (c.logLine != nullptr) {
      EXPECT_NE(home.log().find(c.logLine), std::string::npos) << home.log();
    }
  }
}

// A peer that asks and never reads. The object's reply is large (a title
// of 60,000 characters), so that a few hundred replies fill both sockets'
// buffers and the server has output it cannot send.
const uint32_t kBigObject = 4;

bool seedBigObject(const LumastoreHome& home) {
  const std::string record =
      "TType=LinkDest\nTLinkDest=Collection\nName=big\nTitle=en:" + std::string(60000, 'w') + "\n";
  return lumatest::seedObjects(home, {{record, "Parent=0x00000002\n"}});
}

// Sends GETOBJECT of the big object count times on peer without reading,
// then waits (bounded) until the replies queued at the peer stop growing:
// the server has stopped sending to it.
bool stopReading(DbPeer& peer, int count) {
  for (int i = 0; i < count; ++i)
    if (!peer.send(DbCode::GETOBJECT, {DbArg::u(kBigObject)})) return false;
  const int fd = peer.stream().rdbuf()->fd();
  int before = -1;
  return zrtest::waitFor(
      [&] {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
        const bool still = queued == before && queued > 0;
        before = queued;
        if (!still) ::usleep(200000);
        return still;
      },
      60);
}

// A second session, in a child process under a hang guard: it negotiates,
// identifies and has its announcement answered. The exit code (0 when all
// went well).
int servedMeanwhile(int port, const LumastoreHome& home) {
  return zrtest::runInChild(
      [&]() -> int {
        DbPeer other;
        CHILD_CHECK(other.connect(port, false));
        CHILD_CHECK(identifyTrusted(other, home, "anne", "") == "0x00000000 anne");
        CHILD_CHECK(other.send(DbCode::MESSAGE, {}));
        RpcHdr h;
        DbReply r;
        CHILD_CHECK(other.receive(h, r, 20) && h.request == DbCode::MESSAGE);
        return 0;
      },
      60);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection that stops reading holds nobody else: another session is
// negotiated, identified and answered while the stuck one's output waits,
// and SIGTERM then stops the server cleanly with "DBOK". The peer either
// never reads or is a process stopped by SIGSTOP after its requests.
TEST(LumastoreProcessTest, PeerThatDoesNotReadHoldsNoOne) {
  for (bool stoppedProcess : {false, true}) {
    SCOPED_TRACE(stoppedProcess ? "stopped process" : "peer that does not read");
    LumastoreHome home;
    ASSERT_TRUE(seedBigObject(home));
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    DbPeer stuck;
    pid_t stopped = -1;
    if (!stoppedProcess) {
      ASSERT_TRUE(stuck.connect(server.port(), true));
      ASSERT_TRUE(stopReading(stuck, 1000)) << home.log();
    } else {
      stopped = ::fork();
      ASSERT_GE(stopped, 0);
      if (stopped == 0) {
        DbPeer peer;
        if (!peer.connect(server.port(), true) || !stopReading(peer, 1000)) ::_exit(1);
        ::raise(SIGSTOP);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_TRUE(zrtest::waitFor(
          [&] { return ::waitpid(stopped, &status, WUNTRACED | WNOHANG) == stopped; }, 60));
      ASSERT_TRUE(WIFSTOPPED(status)) << home.log();
    }
    EXPECT_EQ(servedMeanwhile(server.port(), home), 0) << home.log();
    // Its own requests stay unserved meanwhile, and the stop drops its output.
    EXPECT_EQ(server.stop(), 0) << home.log();
    EXPECT_TRUE(::access((home.database() + "/DBOK").c_str(), F_OK) == 0);
    if (stopped > 0) {
      ::kill(stopped, SIGKILL);
      ::waitpid(stopped, nullptr, 0);
    }
  }
}

// A stuck connection is closed when its output has not moved for the output
// time-out, or when pushed messages take its pending output above the
// output limit: one log line with the peer's address and the limit's name,
// and its edit lock is released.
TEST(LumastoreProcessTest, StuckPeerClosedAtOutputLimits) {
  struct Case {
    const char* what;
    const char* rc;
    const char* limit;
    bool push;
  };
  const Case cases[] = {
      {"time-out", "LUMASTORE::OUTPUT_TIMEOUT = 2\n", "OUTPUT_TIMEOUT (2 s) reached", false},
      {"limit", "LUMASTORE::OUTPUT_LIMIT = 1000000\n", "OUTPUT_LIMIT (1000000 bytes) reached",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LumastoreHome home(c.rc);
    ASSERT_TRUE(seedBigObject(home));
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    DbPeer stuck, other;
    ASSERT_TRUE(stuck.connect(server.port(), true));
    ASSERT_TRUE(other.connect(server.port(), false));
    ASSERT_EQ(identifyTrusted(stuck, home, "boss", "system"), "0x00000000 boss(system)");
    ASSERT_EQ(identifyTrusted(other, home, "chief", "system"), "0x00000000 chief(system)");
    DbReply r;
    ASSERT_TRUE(lumatest::roundTrip(stuck, DbCode::GETANDLOCK, {DbArg::u(kBigObject)}, r));
    ASSERT_EQ(r.error, 0);
    ASSERT_TRUE(lumatest::roundTrip(other, DbCode::GETANDLOCK, {DbArg::u(kBigObject)}, r));
    EXPECT_EQ(r.error, 19) << "held by the stuck reader";
    ASSERT_TRUE(stopReading(stuck, 1000)) << home.log();
    if (c.push) {
      // Messages to every other reader queue behind the stuck one's output.
      const std::string text = "message ALL " + std::string(50000, 'm');
      for (int i = 0; i < 40 && home.log().find(c.limit) == std::string::npos; ++i)
        EXPECT_EQ(commandAnswer(other, text), "sent");
    }
    ASSERT_TRUE(zrtest::waitFor([&] { return home.log().find(c.limit) != std::string::npos; }, 60))
        << home.log();
    bool freed = false;
    for (int i = 0; i < 200 && !freed; ++i) {
      freed =
          lumatest::roundTrip(other, DbCode::GETANDLOCK, {DbArg::u(kBigObject)}, r) && r.error == 0;
      if (!freed) ::usleep(20000);
    }
    EXPECT_TRUE(freed);
    EXPECT_EQ(server.stop(), 0);
    const std::string log = home.log();
    EXPECT_EQ(occurrences(log, "(127.0.0.1): OUTPUT_"), 1u) << log;
    EXPECT_EQ(occurrences(log, c.limit), 1u) << log;
  }
}

}  // namespace
