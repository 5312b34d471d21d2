// kvserver's command line: the option table, the help and version outputs
// and the errors, run as the real program (no network is touched: every
// case ends before the database host is resolved).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/kestova/kvwhat.h"
#include "kit/net.h"
#include "server/kvserver/kvtest.h"

namespace {

using kvtest::KvHome;
using kvtest::KvProcess;

// The exact usage text. It follows each error message, and follows nothing for help.
const char kUsage[] =
    "Usage : kvserver [-help] [-verbose] [-log errLogfile] [-port port] [-dbhost dbHost] [-dbport "
    "dbPort] [-fthost ftHost] [-ftport ftPort] [-dchost dcHost] [-dcport dcPort] [-hronly] [-nohr] "
    "[-scope scope] [-resource file]\n";

// Only the port and the three hosts vary between cases; dbport, ftport and dcport always show
// 2999, 3543 and 3333 here.
std::string defaults(int port, const char* db, const char* ft, const char* dc) {
  char text[512];
  std::snprintf(
      text, sizeof text,
      "Defaults:\n\tport:\t%d\n\tdbhost:\t%s\n\tdbport:\t%d\n\tfthost (fulltext "
      "host):\t%s\n\tftport (fulltext port):\t%d\n\tdchost (doccache host):\t%s\n\tdcport "
      "(doccache port):\t%d\n",
      port, db, 2999, ft, 3543, dc, 3333);
  return text;
}

// -version writes the what-string to standard output alone. KVWhat then parses it back into the
// version and name fields.
TEST(KvCommandLineTest, VersionPrintsTheWhatStringOnStandardOutput) {
  KvHome h;
  KvProcess p;
  ASSERT_TRUE(p.start(h, {"-version"}));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(p.out(),
            "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]\n");
  EXPECT_EQ(p.err(), "");
  KVWhat what(p.out().c_str());
  ASSERT_TRUE(what.ok());
  EXPECT_EQ(what.version(), "3.08");
  EXPECT_EQ(what.name(), "kvserver");
}

// Every case expects an empty standard output; help and errors both go to standard error.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int exit;
  std::string err;
};

// The cases show the rules. Help prints the state reached so far, so options after it take no
// part. A unique prefix or a single letter selects an option, but "-db" does not. -dbhost also
// sets the full-text and cache hosts unless FTHOST or DCHOST are set. A port value is read as a
// number: "4711x" gives 4711 and "abc" gives 0. A value starting with "-" counts as missing.
// Errors exit with 255.
TEST(KvCommandLineTest, OptionsAndErrors) {
  const std::string usage = kUsage;
  const Case cases[] = {
      {"help alone",
       {"-help"},
       {},
       0,
       usage + defaults(418, "127.0.0.1", "127.0.0.1", "127.0.0.1")},
      {"short help after a host",
       {"-dbhost", "h", "-h"},
       {},
       0,
       usage + defaults(418, "h", "h", "h")},
      {"help before the host",
       {"-help", "-dbhost", "h"},
       {},
       0,
       usage + defaults(418, "127.0.0.1", "127.0.0.1", "127.0.0.1")},
      {"environment hosts stay",
       {"-dbho", "h", "-help"},
       {"FTHOST=f", "DCHOST=c"},
       0,
       usage + defaults(418, "h", "f", "c")},
      {"localhost is stored as 127.0.0.1",
       {"-r", "localhost", "-help"},
       {},
       0,
       usage + defaults(418, "127.0.0.1", "127.0.0.1", "127.0.0.1")},
      {"port and ignored options",
       {"-U", "-nohr", "-hron", "-N", "-p", "4711x", "-help"},
       {},
       0,
       usage + defaults(4711, "127.0.0.1", "127.0.0.1", "127.0.0.1")},
      {"a port that is no number",
       {"-port", "abc", "-help"},
       {},
       0,
       usage + defaults(0, "127.0.0.1", "127.0.0.1", "127.0.0.1")},
      {"unknown shortening", {"-db"}, {}, 255, "unknown option: -db\n" + usage},
      {"case matters", {"-Help"}, {}, 255, "unknown option: -Help\n" + usage},
      {"plain argument", {"-verbose", "extra"}, {}, 255, "ambiguous command line: extra\n" + usage},
      {"port last", {"-port"}, {}, 255, "no argument for port\n" + usage},
      {"port value with a minus", {"-port", "-5"}, {}, 255, "no argument for port\n" + usage},
      {"log followed by an option", {"-e", "-help"}, {}, 255, "no argument for log\n" + usage},
      {"resource last", {"-reso"}, {}, 255, "no argument for resource\n" + usage},
      {"scope last", {"-scope"}, {}, 255, "no argument for scope\n" + usage},
      {"dcport last", {"-c"}, {}, 255, "no argument for dcport\n" + usage},
  };
  // Each case runs in a fresh home and process, so no state carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvHome h;
    KvProcess p;
    ASSERT_TRUE(p.start(h, c.args, c.env));
    EXPECT_EQ(p.exitCode(), c.exit);
    EXPECT_EQ(p.err(), c.err);
    EXPECT_EQ(p.out(), "");
  }
}

// A listening socket inherited on another port than the one configured:
// the help shows the Defaults block twice, the inherited port first.
TEST(KvCommandLineTest, HelpShowsAnInheritedPortFirst) {
  int port = 0;
  const int fd = zrtest::listenLoopback(4, &port);
  ASSERT_GE(fd, 0);
  KvHome h;
  KvProcess p;
  // The listening socket is passed on to the process, and the test's copy is closed once the
  // process has started.
  ASSERT_TRUE(p.start(h, {"-help"}, {}, nullptr, fd));
  close(fd);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(p.err(), std::string(kUsage) + defaults(port, "127.0.0.1", "127.0.0.1", "127.0.0.1") +
                         defaults(418, "127.0.0.1", "127.0.0.1", "127.0.0.1"));
  // The same socket given as the port: one block.
  KvProcess same;
  // port is overwritten with the new socket's port, and -port then names that same port.
  const int fd2 = zrtest::listenLoopback(4, &port);
  ASSERT_TRUE(same.start(h, {"-port", std::to_string(port), "-help"}, {}, nullptr, fd2));
  close(fd2);
  EXPECT_EQ(same.exitCode(), 0);
  EXPECT_EQ(same.err(),
            std::string(kUsage) + defaults(port, "127.0.0.1", "127.0.0.1", "127.0.0.1"));
}

}  // namespace
