// The listener in the test process: the session count kept by the event
// loop, a failed fork, the session process without the listening socket,
// a session ended by SIGTERM, the most sessions at once, and the
// listener's fatal ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "common/utils/options.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/process.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/kvstartup.h"
#include "server/kvserver/serversettings.h"

namespace {

using zrtest::connectLoopback;
using zrtest::listenLoopback;
using zrtest::runUntil;
using zrtest::waitFor;

const double kListenGuard = 20.0;

ServerSettings& settings() { return ServerSettings::instance(); }

// A session that says "S", waits for one byte from its client, says "E".
class TalkingServer : public KVServer {
 public:
  TalkingServer(int fd, const std::string& dir) : KVServer(fd, 10, false, dir.c_str(), 16, true) {}

 protected:
  void serveSession_(int fd) override {
    char b = 'S';
    if (write(fd, &b, 1) != 1) return;
    if (read(fd, &b, 1) != 1) return;
    b = 'E';
    if (write(fd, &b, 1) != 1) return;
  }
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousChld_ = set_signal_handler(SIGCHLD, KVServer::sigChld);
    listenFd_ = listenLoopback(8, &port_);
    ASSERT_GE(listenFd_, 0);
  }
  void TearDown() override { set_signal_handler(SIGCHLD, previousChld_); }

  SignalHandler previousChld_ = SIG_DFL;
  zrtest::TempDir dir_;
  zrtest::FreshLoop loop_;
  zrtest::StderrCapture log_;  // descriptor 2 of the listener and its sessions
  int listenFd_ = -1;
  int port_ = 0;
};

TEST_F(ListenerTest, SessionCountChangesOnlyInTheLoop) {
  KVServer server(listenFd_, 7, false, dir_.path().c_str(), 16, true);
  EXPECT_EQ(server.port(), port_);
  EXPECT_EQ(settings().remoteServerLimit, 7);
  ASSERT_NE(settings().configurationFileManager, nullptr);
  EXPECT_EQ(settings().configurationFileManager->limit(), 16);
  const int client = connectLoopback(port_);
  ASSERT_GE(client, 0);
  // The client leaves at once: the session's negotiation sees the end.
  shutdown(client, SHUT_WR);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 1; }, kListenGuard));
  EXPECT_EQ(settings().connectionSerial, 1u);
  EXPECT_EQ(settings().peerAddress, "127.0.0.1");
  // Where the client reached the server: the session's jobs connect there.
  EXPECT_EQ(settings().localAddress, "127.0.0.1");
  EXPECT_EQ(settings().localPort, port_);
  // The session has ended and SIGCHLD has come; the loop has not run yet.
  ASSERT_TRUE(
      waitFor([&] { return log_.text().find(" child\n") != std::string::npos; }, kListenGuard));
  usleep(50000);
  EXPECT_EQ(settings().sessionCount, 1);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 0; }, kListenGuard));
  EXPECT_EQ(loop_.loop()->children().count(), 0);
  // Sessions open their own configuration files; the listener's manager,
  // which every later session inherits, stays empty.
  EXPECT_EQ(settings().configurationFileManager->openCount(), 0);
  EXPECT_TRUE(std::regex_match(
      log_.text(), std::regex("CONNECT 127\\.0\\.0\\.1\nSTOP 0x00000001 0x[0-9a-f]{8} child\n")))
      << log_.text();
  close(client);
}

// The listener's configuration file manager, which every session reads
// saved configurations through, takes the directory the saves write to:
// the configuration's "configuration_directory", also apart from HOME.
TEST_F(ListenerTest, ManagerReadsWhereTheSavesWrite) {
  zrtest::TempDir home;
  zrtest::EnvScope homeScope("HOME", home.path().c_str());
  const std::string saved = dir_.path() + "/saved";
  KvConfiguration configuration(RString("kvserver"));
  configuration.set_("MAIN", "CONFIGURATION_DIRECTORY", "", saved.c_str(), 2);
  ServerSettings s;
  s.port = 0;  // any free port
  std::unique_ptr<KVServer> server(makeListener(s, configuration));
  ASSERT_NE(settings().configurationFileManager, nullptr);
  EXPECT_EQ(settings().configurationFileManager->directory(), saved.c_str());
  EXPECT_EQ(configuration.configurationDirectory(), saved.c_str());
}

TEST_F(ListenerTest, FailedForkRestoresTheCountAndGoesOn) {
  const int code = zrtest::runInChild([this] {
    CHILD_CHECK(zrtest::forbidForks());
    KVServer server(listenFd_, 10, false, dir_.path().c_str(), 16, true);
    for (uint32_t i = 1; i <= 2; ++i) {
      const int client = connectLoopback(port_);
      CHILD_CHECK(client >= 0);
      CHILD_CHECK(runUntil([i] { return settings().connectionSerial == i; }, kListenGuard));
      CHILD_CHECK(settings().sessionCount == 0);
      // The listener closed the descriptor: the client sees the end.
      CHILD_CHECK(zrtest::readableWithin(client, 20000));
      close(client);
    }
    CHILD_CHECK(log_.text().find("KVServer::createReader:fork: ") != std::string::npos);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "forks cannot be forbidden here";
  EXPECT_EQ(code, 0) << log_.text();
}

// The session process holds no listening descriptor: once the listener has
// let go of its socket nobody accepts there, and the session still serves.
TEST_F(ListenerTest, SessionKeepsNoListeningSocket) {
  auto* server = new TalkingServer(listenFd_, dir_.path());
  const int client = connectLoopback(port_);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 1; }, kListenGuard));
  ASSERT_TRUE(zrtest::readableWithin(client, 20000));
  char b = 0;
  ASSERT_EQ(read(client, &b, 1), 1);
  EXPECT_EQ(b, 'S');
  delete server;  // closes the listener's socket
  EXPECT_EQ(connectLoopback(port_), -1);
  ASSERT_EQ(write(client, "x", 1), 1);
  ASSERT_TRUE(zrtest::readableWithin(client, 20000));
  ASSERT_EQ(read(client, &b, 1), 1);
  EXPECT_EQ(b, 'E');
  ASSERT_TRUE(
      waitFor([&] { return log_.text().find(" child\n") != std::string::npos; }, kListenGuard));
  close(client);
}

// Past the most sessions at once, a client is accepted and closed at once
// with one log line; once a session has ended, the next client is served.
TEST_F(ListenerTest, TooManySessionsAreClosedAtOnce) {
  struct Restore {
    int32_t saved = settings().maxSessions;
    // Ended on every way out: a session ends on the byte it waits for (a
    // close alone would not do, as later sessions hold copies of earlier
    // clients' descriptors).
    std::vector<int> clients;
    void end() {
      for (int fd : clients) {
        send(fd, "x", 1, MSG_NOSIGNAL);
        close(fd);
      }
      clients.clear();
    }
    ~Restore() {
      end();
      settings().maxSessions = saved;
    }
  } restore;
  settings().maxSessions = 2;
  std::unique_ptr<TalkingServer> server(new TalkingServer(listenFd_, dir_.path()));
  auto connectClient = [&restore, this] {
    const int fd = connectLoopback(port_);
    if (fd >= 0) restore.clients.push_back(fd);
    return fd;
  };
  char b = 0;
  for (int k = 0; k < 2; ++k) {
    const int client = connectClient();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(runUntil([k] { return settings().sessionCount == k + 1; }, kListenGuard));
    ASSERT_TRUE(zrtest::readableWithin(client, 20000));
    ASSERT_EQ(read(client, &b, 1), 1);
    EXPECT_EQ(b, 'S');
  }
  const int refused = connectClient();
  ASSERT_GE(refused, 0);
  ASSERT_TRUE(runUntil([&] { return zrtest::readableWithin(refused, 0); }, kListenGuard));
  EXPECT_EQ(read(refused, &b, 1), 0);  // closed without a session
  EXPECT_EQ(settings().sessionCount, 2);
  // One session ends; the next client gets one.
  ASSERT_EQ(write(restore.clients[0], "x", 1), 1);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 1; }, kListenGuard));
  const int next = connectClient();
  ASSERT_GE(next, 0);
  ASSERT_TRUE(runUntil([&] { return zrtest::readableWithin(next, 0); }, kListenGuard));
  ASSERT_EQ(read(next, &b, 1), 1);
  EXPECT_EQ(b, 'S');
  const std::string text = log_.text();
  EXPECT_NE(text.find("too many sessions: MAX_SESSIONS reached, peer 127.0.0.1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("too many sessions"), text.rfind("too many sessions")) << text;
  restore.end();
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 0; }, kListenGuard));
}

// A session ended by SIGTERM writes its own serial in its TERM line and
// exits with 0.
TEST_F(ListenerTest, TerminatedSessionWritesItsSerial) {
  const SignalHandler previous = set_signal_handler(SIGTERM, KVServer::sigTerm);
  settings().connectionSerial = 4;
  TalkingServer server(listenFd_, dir_.path());
  const int client = connectLoopback(port_);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 1; }, kListenGuard));
  ASSERT_EQ(loop_.loop()->children().count(), 1);
  const int pid = loop_.loop()->children()[0].pid;
  ASSERT_TRUE(zrtest::readableWithin(client, 20000));  // the session runs
  set_signal_handler(SIGTERM, previous);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(runUntil([] { return settings().sessionCount == 0; }, kListenGuard));
  EXPECT_TRUE(std::regex_search(log_.text(), std::regex("\nSTOP 0x00000005 0x[0-9a-f]{8} TERM\n$")))
      << log_.text();
  EXPECT_EQ(settings().connectionSerial, 5u);  // the listener's copy
  close(client);
}

TEST_F(ListenerTest, FatalEnds) {
  // Readiness while not listening.
  EXPECT_EXIT(
      {
        KVServer server(listenFd_, 10, false, dir_.path().c_str(), 16, true);
        server.stopListening();
        server.inputReady(listenFd_);
      },
      ::testing::ExitedWithCode(6), "KVServer::inputReady: not listening yet\n");
  // A listening descriptor that is no socket is of no further use.
  EXPECT_EXIT(
      {
        const int notSocket = open("/dev/null", O_RDONLY);
        KVServer server(notSocket, 10, false, dir_.path().c_str(), 16, true);
        server.inputReady(notSocket);
      },
      ::testing::ExitedWithCode(KVServer::kUnusableSocketExit),
      "KVServer::inputReady: accept: Socket operation on non-socket\n"
      "KVServer::inputReady: the listening socket is unusable\n$");
}

}  // namespace
