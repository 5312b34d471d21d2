// kvserver started for real, in a network namespace of the test's own
// (the server refuses a loopback database host): server id, own addresses,
// settings from environment and configuration, the listener's serials and
// STOP lines, signals, single mode and listening failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "kit/process.h"
#include "server/kvserver/kvtest.h"

namespace {

using kvtest::connectIn;
using kvtest::kNsAddress;
using kvtest::KvHome;
using kvtest::KvProcess;
using kvtest::listenIn;
using kvtest::occurrences;
using kvtest::plainNs;
using zrtest::NetNamespace;
using zrtest::NetnsSpec;
using zrtest::waitFor;

const double kStartGuard = 20.0;  // hang guard for every wait below

const char kStop[] = "STOP 0x[0-9a-f]{8} 0x[0-9a-f]{8}";

bool logHas(const KvHome& h, const std::string& text) {
  return h.logText().find(text) != std::string::npos;
}

TEST(KvStartupTest, ServesClientsWithSerialsAndStopsOnTerm) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  KvHome h;
  int port = 0;
  const int fd = listenIn(ns, kNsAddress, &port);
  ASSERT_GE(fd, 0);
  KvProcess p;
  ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {}, &ns, fd));
  close(fd);
  for (int i = 1; i <= 2; ++i) {
    const int c = connectIn(ns, kNsAddress, port);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(waitFor([&] { return occurrences(h.logText(), " child\n") == i; }, kStartGuard))
        << h.logText() << p.err();
    close(c);
  }
  ASSERT_TRUE(p.program.signal(SIGTERM));
  EXPECT_EQ(p.exitCode(), 0);
  const std::string log = h.logText();
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^CONNECT 192\\.0\\.2\\.10\nSTOP 0x00000001 0x[0-9a-f]{8} child\n"
                      "CONNECT 192\\.0\\.2\\.10\nSTOP 0x00000002 0x[0-9a-f]{8} child\n"
                      "STOP 0x00000002 0x[0-9a-f]{8} TERM\n$")))
      << log;
  EXPECT_EQ(p.out(), "");
}

// Signals before any client: the STOP line carries serial 0 and the
// signal's mark; the exit status is 0 after SIGTERM, else the signal number.
TEST(KvStartupTest, SignalsWriteTheirStopLine) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  struct Case {
    int sig;
    int exit;
    const char* tail;
  } cases[] = {{SIGTERM, 0, " TERM"}, {SIGINT, 2, " 2"}, {SIGHUP, 1, " 1"}, {SIGSEGV, 11, " 11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    KvHome h;
    int port = 0;
    const int fd = listenIn(ns, kNsAddress, &port);
    ASSERT_GE(fd, 0);
    KvProcess p;
    ASSERT_TRUE(p.start(h, {"-verbose", "-dbhost", kNsAddress, "-log", h.log()}, {}, &ns, fd));
    close(fd);
    // The handlers are in place before the log is: wait for the listener.
    ASSERT_TRUE(waitFor([&] { return logHas(h, "KVServer::KVServer"); }, kStartGuard)) << p.err();
    ASSERT_TRUE(p.program.signal(c.sig));
    EXPECT_EQ(p.exitCode(), c.exit);
    EXPECT_TRUE(std::regex_search(
        h.logText(), std::regex(std::string("\nSTOP 0x00000000 0x[0-9a-f]{8}") + c.tail + "\n$")))
        << h.logText();
  }
}

// The database host becomes the server id; loopback and broadcast-like
// addresses are refused, 127.0.0.1 and localhost mean the own host name.
TEST(KvStartupTest, ServerIdFromTheDatabaseHost) {
  struct Case {
    const char* name;
    std::string hosts;
    std::vector<std::string> args;
    int exit;
    std::string log;  // a line the log must hold
  } cases[] = {
      {"dotted address", "", {"-dbhost", "192.0.2.10"}, 0, "inetaddrs: 0x7f000001 0xc000020a \n"},
      {"name from the hosts file",
       "192.0.2.20 dbserver\n",
       {"-dbhost", "dbserver"},
       0,
       "inetaddrs: 0x7f000001 0xc0000214 \n"},
      {"localhost is the own host",
       "127.0.0.1 localhost\n192.0.2.10 kvhost\n",
       {"-dbhost", "localhost"},
       0,
       "inetaddrs: 0x7f000001 0xc000020a \n"},
      {"default database host",
       "127.0.0.1 localhost\n192.0.2.10 kvhost\n",
       {},
       0,
       "inetaddrs: 0x7f000001 0xc000020a \n"},
      {"own host on 127.0.1.1",
       "127.0.0.1 localhost\n127.0.1.1 kvhost\n",
       {"-dbhost", "localhost"},
       101,
       "Error: wrong address of dbhost: 127.0.1.1\n"},
      {"other loopback",
       "",
       {"-dbhost", "127.0.0.2"},
       101,
       "Error: wrong address of dbhost: 127.0.0.2\n"},
      {"255 first",
       "",
       {"-dbhost", "255.1.2.3"},
       101,
       "Error: wrong address of dbhost: 255.1.2.3\n"},
      {"unknown name",
       "127.0.0.1 localhost\n",
       {"-dbhost", "nosuchhost.invalid"},
       101,
       "Error: Environ::hostAddress of nosuchhost.invalid: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetnsSpec spec = plainNs();
    spec.hostName = "kvhost";
    spec.hosts = c.hosts.empty() ? "127.0.0.1 localhost\n" : c.hosts;
    NetNamespace ns;
    ZR_NETNS_OR_SKIP(ns, spec);
    KvHome h;
    int port = 0;
    const int fd = listenIn(ns, kNsAddress, &port);
    ASSERT_GE(fd, 0);
    std::vector<std::string> args = {"-verbose", "-log", h.log()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    KvProcess p;
    ASSERT_TRUE(p.start(h, args, {}, &ns, fd));
    close(fd);
    if (c.exit == 0) {
      ASSERT_TRUE(waitFor([&] { return logHas(h, "KVServer::KVServer"); }, kStartGuard))
          << h.logText();
      p.program.signal(SIGTERM);
    }
    EXPECT_EQ(p.exitCode(), c.exit);
    EXPECT_TRUE(logHas(h, c.log)) << h.logText();
  }
}

// Settings from the environment and the configuration file.
TEST(KvStartupTest, EnvironmentAndConfiguration) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string config;
    bool verbose;     // whether the listener's traces reach the log
    std::string log;  // what the log must hold
    bool otherLog;    // the lines go to <home>/other.log instead
  } cases[] = {
      {"own addresses",
       {"KV_VERBOSE=1", "ADD_SERVER_ADDRS=10.0.0.1 127.0.0.2\t0.0.0.0 bogus 10.0.0.1"},
       "",
       true,
       "inetaddrs: 0x0a000001 0x7f000001 0xc000020a \ngethostbyname ok!\n",
       false},
      {"KV_VERBOSE true", {"KV_VERBOSE=true"}, "", true, "NO POOLUPDATE\n", false},
      {"KV_VERBOSE yes is off", {"KV_VERBOSE=yes"}, "", false, "CONNECT ", false},
      {"pool update",
       {"KV_VERBOSE=1"},
       "KVSERVER::POOLUPDATE = on\n",
       true,
       "\nPOOLUPDATE\n",
       false},
      {"configured verbose off",
       {"KV_VERBOSE=1"},
       "KVSERVER::VERBOSE = 0\n",
       false,
       "CONNECT ",
       false},
      {"configured log wins", {}, "KVSERVER::LOG = $HOME/other.log\n", false, "CONNECT ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvHome h;
    h.config(c.config);
    int port = 0;
    const int fd = listenIn(ns, kNsAddress, &port);
    ASSERT_GE(fd, 0);
    KvProcess p;
    ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, c.env, &ns, fd));
    close(fd);
    const std::string logFile = c.otherLog ? h.home() + "/other.log" : h.log();
    const int client = connectIn(ns, kNsAddress, port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(
        waitFor([&] { return zrtest::readFile(logFile).find(" child\n") != std::string::npos; },
                kStartGuard))
        << zrtest::readFile(logFile) << p.err();
    close(client);
    p.program.signal(SIGTERM);
    EXPECT_EQ(p.exitCode(), 0);
    const std::string log = zrtest::readFile(logFile);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(log.find("KVServer::KVServer") != std::string::npos, c.verbose) << log;
    if (c.otherLog) {
      EXPECT_EQ(h.logText(), "");
    }
  }
}

// The configuration's LOG[off] discards the log; the value off is a file.
TEST(KvStartupTest, LogOffParameterAgainstValue) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  for (bool parameter : {true, false}) {
    SCOPED_TRACE(parameter ? "LOG[off]" : "LOG = off");
    KvHome h;
    h.config(parameter ? "KVSERVER::LOG[off] = ignored\n" : "KVSERVER::LOG = off\n");
    int port = 0;
    const int fd = listenIn(ns, kNsAddress, &port);
    KvProcess p;
    ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {}, &ns, fd));
    close(fd);
    const int client = connectIn(ns, kNsAddress, port);
    ASSERT_GE(client, 0);
    // The session's end is seen by the client as the end of its stream,
    // after the session's negotiation bytes.
    char b;
    std::string got;
    ASSERT_TRUE(zrtest::readableWithin(client, 20000));
    while (read(client, &b, 1) == 1 && got.size() < 16) {
      got += b;
      ASSERT_TRUE(zrtest::readableWithin(client, 20000));
    }
    EXPECT_EQ(got.substr(0, 1), "T");
    EXPECT_LE(got.size(), 2u);
    close(client);
    if (!parameter) {
      ASSERT_TRUE(waitFor(
          [&] { return zrtest::readFile(h.home() + "/off").find(" child\n") != std::string::npos; },
          kStartGuard));
    }
    p.program.signal(SIGTERM);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(h.logText(), "");
    EXPECT_EQ(access((h.home() + "/off").c_str(), F_OK) == 0, !parameter);
  }
}

// The log file is made readable by the owner's group at most, whatever
// the umask lets through.
TEST(KvStartupTest, LogFileIsNotWorldReadable) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  KvHome h;
  int port = 0;
  const int fd = listenIn(ns, kNsAddress, &port);
  ASSERT_GE(fd, 0);
  KvProcess p;
  const mode_t saved = ::umask(0);  // the child inherits it
  const bool started = p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {}, &ns, fd);
  ::umask(saved);
  close(fd);
  ASSERT_TRUE(started);
  struct stat st;
  ASSERT_TRUE(waitFor([&] { return ::stat(h.log().c_str(), &st) == 0; }, kStartGuard)) << p.err();
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  p.program.signal(SIGTERM);
  EXPECT_EQ(p.exitCode(), 0) << h.logText();
}

// Single mode: the listener stops after the first client with its " main"
// line and lets go of the socket; the session goes on by itself.
TEST(KvStartupTest, SingleModeServesOneClient) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  KvHome h;
  int port = 0;
  const int fd = listenIn(ns, kNsAddress, &port);
  KvProcess p;
  ASSERT_TRUE(
      p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {"KVSERVER_SINGLE_MODE=true"}, &ns, fd));
  close(fd);
  const int first = connectIn(ns, kNsAddress, port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(p.exitCode(), 0) << h.logText();
  ASSERT_TRUE(waitFor([&] { return occurrences(h.logText(), " child\n") == 1; }, kStartGuard));
  const std::string log = h.logText();
  EXPECT_TRUE(std::regex_search(log, std::regex("STOP 0x00000000 0x[0-9a-f]{8} main\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("STOP 0x00000001 0x[0-9a-f]{8} child\n"))) << log;
  EXPECT_EQ(connectIn(ns, kNsAddress, port), -1);  // nobody listens any more
  close(first);
}

// Without an inherited socket the server listens on its port (418 by
// default, which needs privilege: inside the namespace as root); a port
// already taken ends the start with 101.
TEST(KvStartupTest, ListensOnItsPort) {
  NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, plainNs());
  {
    KvHome h;
    KvProcess p;
    ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {}, &ns));
    int client = -1;
    ASSERT_TRUE(
        waitFor([&] { return (client = connectIn(ns, kNsAddress, 418)) >= 0; }, kStartGuard));
    ASSERT_TRUE(waitFor([&] { return logHas(h, " child\n"); }, kStartGuard)) << h.logText();
    close(client);
    p.program.signal(SIGTERM);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(logHas(h, "CONNECT 192.0.2.10\n"));
  }
  int taken = 0;
  const int holder = listenIn(ns, kNsAddress, &taken);
  ASSERT_GE(holder, 0);
  KvHome h;
  KvProcess p;
  ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log(), "-port", std::to_string(taken)},
                      {}, &ns));
  EXPECT_EQ(p.exitCode(), 101);
  EXPECT_EQ(h.logText(), "KVServer::startListening: Fatal Error: could not listen on port\n");
  close(holder);
}

// The dependency check: each program through PATH with -version.
TEST(KvStartupTest, DependencyCheckFailureEndsTheStart) {
  NetNamespace ns;  // the start ends before the network; should it not, it stays inside
  ZR_NETNS_OR_SKIP(ns, plainNs());
  struct Case {
    const char* name;
    std::string lumastore;  // version, or empty for no program
    bool seekwell;
  } cases[] = {{"old database server", "1.99", true}, {"no database server", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvHome h(c.lumastore);
    KvProcess p;
    ASSERT_TRUE(p.start(h, {"-dbhost", kNsAddress, "-log", h.log()}, {}, &ns));
    EXPECT_EQ(p.exitCode(), 101);
    const std::string err = p.err();
    EXPECT_NE(err.find("kvserver: * (DependOn) "), std::string::npos) << err;
    EXPECT_NE(err.find("\"lumastore\""), std::string::npos) << err;
    EXPECT_NE(err.find("\"lumaoracle\""), std::string::npos) << err;
    EXPECT_NE(err.find("kvserver. Fatal error: dependency check failed\n"
                       "kvserver terminated with exit code 101.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(h.logText(), "");  // ended before the log was opened
  }
}

}  // namespace
