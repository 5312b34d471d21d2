// KvConfiguration fed with configuration lines as the suite configuration
// reader hands them over: modules and their order, verbose settings,
// flags, log, limits, connection rules, directories, trusted-file
// candidates and the dependency check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/tifsocks4.h"
#include "common/kestova/dependon.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/netns.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvtest.h"
#include "server/kvserver/serversettings.h"

namespace {

using zrtest::EnvScope;
using zrtest::StderrCapture;
using zrtest::TempDir;
using zrtest::VerboseScope;

void feed(KvConfiguration& c, const std::string& text) {
  std::istringstream in(text);
  c.parse(in, true);
}

// Walks the intrusive list from first() through next() until it yields null, collecting each
// module's name in list order.
std::vector<std::string> moduleNames(KvConfiguration& c) {
  std::vector<std::string> names;
  for (IntrusiveListNode* n = c.authentications().first(); n; n = c.authentications().next(n))
    names.push_back(static_cast<AuthenticationModule*>(n)->name().chars());
  return names;
}

// Fetches the i-th module without checking its type. Callers check the type with dynamic_cast.
AuthenticationModule* module(KvConfiguration& c, int i) {
  return static_cast<AuthenticationModule*>(c.authentications().at(i));
}

std::string addressOf(const INETAddress& a) {
  return std::string(a.ipString()) + ":" + std::to_string(a.port());
}

// Fixture shared by every test. Members are built in declaration order, so dir_ exists before
// home_ points HOME at it. $HOME in fed lines and the default directories therefore resolve inside
// a fresh temporary directory for each test.
class KvConfigurationTest : public ::testing::Test {
 protected:
  // Every expected message begins with this program name, e.g. "kvserver: error in config file".
  void SetUp() override { setProgramName("kvserver", nullptr); }
  TempDir dir_;
  EnvScope home_{"HOME", dir_.path().c_str()};
};

TEST_F(KvConfigurationTest, ModulesInLineOrderBeforeTheLocalOne) {
  KvConfiguration c("KVSERVER");
  // The scope is the constructor's section name in lower case.
  EXPECT_EQ(c.scope(), "kvserver");
  // AUTH and AUTHENTICATION both add a module, and the target keyword is matched without regard to
  // case ("TCP"). The OTHER section is skipped. A "local" line places a local module where it
  // stands, and after all lines one more local module follows at the end.
  feed(c,
       "KVSERVER::AUTH[ext] = tcp 4000\n"
       "KVSERVER::AUTHENTICATION[ldap] = unix /tmp/auth\n"
       "KVSERVER::AUTH[Far] = TCP 10.1.2.3 4001\n"
       "OTHER::AUTH[ignored] = tcp 4002\n"
       "KVSERVER::AUTH[local] = anything\n"
       "KVSERVER::AUTH[late] = tcp 4003\n");
  // Six names for five accepted lines: "local" appears at its own position and again as the
  // appended last module.
  ASSERT_EQ(moduleNames(c),
            (std::vector<std::string>{"ext", "ldap", "Far", "local", "late", "local"}));
  auto* ext = dynamic_cast<ExternalINETAuthentication*>(module(c, 0));
  ASSERT_NE(ext, nullptr);
  // With no host before the port, the address defaults to 127.0.0.1.
  EXPECT_EQ(addressOf(ext->address()), "127.0.0.1:4000");
  auto* ldap = dynamic_cast<ExternalUNIXAuthentication*>(module(c, 1));
  ASSERT_NE(ldap, nullptr);
  EXPECT_EQ(ldap->path(), "/tmp/auth");
  auto* far = dynamic_cast<ExternalINETAuthentication*>(module(c, 2));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(addressOf(far->address()), "10.1.2.3:4001");
  EXPECT_NE(dynamic_cast<LocalAuthentication*>(module(c, 3)), nullptr);
  // Positions 3 and 5 are the local module from its line and the one appended at the end.
  EXPECT_NE(dynamic_cast<LocalAuthentication*>(module(c, 5)), nullptr);
}

// A kind of "" marks a refused line: the error text is printed and only the appended local module
// remains.
TEST_F(KvConfigurationTest, AuthenticationTargets) {
  struct Case {
    const char* line;
    const char* kind;     // "inet", "unix", "zrdap" or "" (refused)
    const char* address;  // for inet and zrdap
    const char* warning;
  } cases[] = {
      {"KVSERVER::AUTH[zrdap] = 10.9.8.7 8000", "zrdap", "10.9.8.7:8000", ""},
      {"KVSERVER::AUTH[ZRDAP] =  8001 ", "zrdap", "127.0.0.1:8001", ""},
      {"KVSERVER::AUTH[zrdap] = tcp 8000", "", "",
       "kvserver: error in config file: invalid ZRDAP authentication target (line 1)\n"},
      {"KVSERVER::AUTH[zrdap] = 10.9.8.7 80x", "", "",
       "kvserver: error in config file: invalid ZRDAP authentication target (line 1)\n"},
      {"KVSERVER::AUTH[a] = udp 4000", "", "",
       "kvserver: error in config file: invalid external authentication target (line 1)\n"},
      {"KVSERVER::AUTH[a] = tcp", "", "",
       "kvserver: error in config file: invalid external authentication target (line 1)\n"},
      {"KVSERVER::AUTH[a] = unix /a /b", "", "",
       "kvserver: error in config file: invalid external authentication target (line 1)\n"},
      {"KVSERVER::AUTH[a] = \ttcp\t4711 ", "inet", "127.0.0.1:4711", ""},
      {"KVSERVER::AUTH[a] = Unix /run/auth.sock", "unix", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    StderrCapture err;
    KvConfiguration c("KVSERVER");
    feed(c, std::string(k.line) + "\n");
    EXPECT_EQ(err.text(), k.warning);
    const std::string kind = k.kind;
    // An accepted line gives two modules, its own and the trailing local one. A refused line
    // leaves just the local one.
    ASSERT_EQ(c.authentications().count(), kind.empty() ? 1 : 2);
    if (kind.empty()) continue;
    AuthenticationModule* m = module(c, 0);
    if (kind == "zrdap") {
      auto* z = dynamic_cast<ExternalZRDAPAuthentication*>(m);
      ASSERT_NE(z, nullptr);
      // The name is "zrdap" even for the line keyed "[ZRDAP]", because this check runs for every
      // zrdap case.
      EXPECT_EQ(z->name(), "zrdap");
      EXPECT_EQ(z->version(), 1);
      EXPECT_EQ(addressOf(z->address()), k.address);
    } else if (kind == "inet") {
      auto* i = dynamic_cast<ExternalINETAuthentication*>(m);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(addressOf(i->address()), k.address);
    } else {
      EXPECT_NE(dynamic_cast<ExternalUNIXAuthentication*>(m), nullptr);
    }
    // The appended local module sits behind the configured one in every accepted case.
    EXPECT_NE(dynamic_cast<LocalAuthentication*>(module(c, 1)), nullptr);
  }
}

// A gateway named by its host name: looked up (here in a hosts file of
// the test's own namespace).
TEST_F(KvConfigurationTest, ZrdapGatewayByName) {
  zrtest::NetnsSpec spec;
  spec.hosts = "127.0.0.1 localhost\n10.9.8.7 gw\n";
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, spec);
  // Runs in a child so that joining the namespace leaves the test process untouched. The test
  // passes only when the child ends with code 0.
  const int code = zrtest::runInChild([&] {
    CHILD_CHECK(ns.join());
    KvConfiguration c("KVSERVER");
    feed(c, "KVSERVER::AUTH[zrdap] = gw 8000\n");
    CHILD_CHECK(c.authentications().count() == 2);
    auto* z = dynamic_cast<ExternalZRDAPAuthentication*>(module(c, 0));
    CHILD_CHECK(z != nullptr);
    CHILD_CHECK(addressOf(z->address()) == "10.9.8.7:8000");
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(KvConfigurationTest, VerboseSettings) {
  // VERBOSE lines set process-wide state. The scope sets verbose_flag to 1 for this test.
  VerboseScope verbose(1);
  KvConfiguration c("KVSERVER");
  feed(c, "KVSERVER::VERBOSE = 0\n");
  EXPECT_EQ(verbose_flag, 0);
  // The plain key sets verbose_flag to 3, and the subscript Auth, written in mixed case, sets the
  // authentication trace level to 2. verbose_flag is still 3 after the unknown subscript other.
  feed(c, "KVSERVER::VERBOSE = 3\nKVSERVER::VERBOSE[Auth] = 2\nKVSERVER::VERBOSE[other] = 9\n");
  EXPECT_EQ(verbose_flag, 3);
  EXPECT_EQ(authenticationTraceLevel(), 2);
  // Clears both flags so the following lines show their effect alone.
  verbose_flag = 0;
  rpc_trace(false);
  // An empty value for the rpc subscript turns rpc debugging on, and 0 turns it off again.
  feed(c, "KVSERVER::VERBOSE[rpc] =\n");
  EXPECT_TRUE(iosb::debugging());
  feed(c, "KVSERVER::VERBOSE[rpc] = 0\n");
  EXPECT_FALSE(iosb::debugging());
  // VERBOSE_LEVEL takes space-separated names. Listed names are on, and an unlisted one such as
  // DEB_API stays off.
  feed(c, "KVSERVER::VERBOSE_LEVEL = ZRDAP STAMP\n");
  EXPECT_TRUE(Verbose::instance()->isOn("ZRDAP", 0));
  EXPECT_FALSE(Verbose::instance()->isOn("DEB_API", 0));
  // The authentication trace level is process-wide and is reset here by hand.
  setAuthenticationTraceLevel(0);
}

// Each row gives the lines fed and the expected poolUpdate, hrUpdate, hrUpdateOnly and log values.
// A log starting with "HOME" stands for the temporary home directory.
TEST_F(KvConfigurationTest, FlagsAndLog) {
  struct Case {
    const char* lines;
    bool pool, hr, hrOnly;
    const char* log;
  } cases[] = {
      {"", false, false, false, ""},
      {"KVSERVER::POOLUPDATE = Yes\nKVSERVER::HRUPDATE = t", true, true, false, ""},
      {"KVSERVER::POOLUPDATE = maybe\nKVSERVER::HRUPDATE = ONLY", false, false, true, ""},
      {"KVSERVER::POOLUPDATE = on\nKVSERVER::POOLUPDATE = off", false, false, false, ""},
      {"KVSERVER::LOG[off] = /x/y", false, false, false, "/dev/null"},
      {"KVSERVER::LOG = off", false, false, false, "off"},
      {"KVSERVER::LOG = $HOME/Kv.Log", false, false, false, "HOME/Kv.Log"},
      {"LUMASTORE::POOLUPDATE = on\nKVSERVER2::LOG = x", false, false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines);
    // The lower-case section name still matches the upper-case KVSERVER:: lines.
    KvConfiguration c("kvserver");
    feed(c, std::string(k.lines) + "\n");
    EXPECT_EQ(c.poolUpdate(), k.pool);
    EXPECT_EQ(c.hrUpdate(), k.hr);
    EXPECT_EQ(c.hrUpdateOnly(), k.hrOnly);
    std::string log = k.log;
    // Replaces the table's HOME marker with the real path, e.g. "HOME/Kv.Log" becomes "<temp
    // dir>/Kv.Log".
    if (log.rfind("HOME", 0) == 0) log = dir_.path() + log.substr(4);
    EXPECT_EQ(c.log(), log.c_str());
  }
}

// The limits: a decimal number from 1 in the scope's section sets one; any
// other value is an error in the file and keeps what was there.
TEST_F(KvConfigurationTest, Limits) {
  // The settings are a process-wide singleton. The copy lets the seven touched fields be put back
  // at the end.
  ServerSettings& s = ServerSettings::instance();
  const ServerSettings saved = s;
  StderrCapture err;
  KvConfiguration c("KVSERVER");
  // The section prefix is matched regardless of case (kvserver::remote_timeout). Each invalid
  // later line keeps the earlier value: MAX_SESSIONS is 200, then 0, and stays 200. The LUMASTORE
  // limit is ignored.
  feed(c,
       "KVSERVER::MAX_SESSIONS = 200\nkvserver::remote_timeout = 45\nKVSERVER::AUTH_TIMEOUT = 5\n"
       "KVSERVER::AUTH_REPLY_LIMIT = 512\nKVSERVER::MAX_SESSIONS = 0\nKVSERVER::REMOTE_TIMEOUT = "
       "1x\n"
       "KVSERVER::AUTH_TIMEOUT = -3\nKVSERVER::AUTH_REPLY_LIMIT = "
       "9999999999\nLUMASTORE::MAX_SESSIONS = 7\nKVSERVER::MAX_QUEUED_REQUESTS = 64\n"
       "KVSERVER::ZRDAP_TIMEOUT = 9\nKVSERVER::ZRDAP_REPLY_LIMIT = 2048\n");
  EXPECT_EQ(s.maxSessions, 200);
  EXPECT_EQ(s.remoteTimeout, 45);
  EXPECT_EQ(s.authTimeout, 5);
  EXPECT_EQ(s.authReplyLimit, 512);
  EXPECT_EQ(s.maxQueuedRequests, 64);
  EXPECT_EQ(s.zrdapTimeout, 9);
  EXPECT_EQ(s.zrdapReplyLimit, 2048);
  const std::string text = err.text();
  // Matched as substrings because each message carries a prefix. The numbers are the offending
  // lines' positions within the fed text.
  for (const char* line :
       {"invalid value of MAX_SESSIONS: 0 (line 5)", "invalid value of REMOTE_TIMEOUT: 1x (line 6)",
        "invalid value of AUTH_TIMEOUT: -3 (line 7)",
        "invalid value of AUTH_REPLY_LIMIT: 9999999999 (line 8)"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  s.maxSessions = saved.maxSessions;
  s.remoteTimeout = saved.remoteTimeout;
  s.authTimeout = saved.authTimeout;
  s.authReplyLimit = saved.authReplyLimit;
  s.maxQueuedRequests = saved.maxQueuedRequests;
  s.zrdapTimeout = saved.zrdapTimeout;
  s.zrdapReplyLimit = saved.zrdapReplyLimit;
}

TEST_F(KvConfigurationTest, ConnectionRulesInLineOrderThenDirect) {
  StderrCapture err;
  // Heap-allocated because it is later handed to the static instance slot.
  KvConfiguration* c = new KvConfiguration("KVSERVER");
  // Lines with no section and with MAIN:: both add rules, in line order. DIRECT with a match is
  // refused with a message. "something else" adds nothing and prints nothing, as the exact stderr
  // check shows. A bare DIRECT is accepted.
  feed(*c,
       "TCP = DENY(POS 10.0.0.0 255.0.0.0 eq 80)\n"
       "MAIN::TCP = SOCKS4(10.1.1.1 1080, POS 0.0.0.0 0.0.0.0 ge 0)\n"
       "TCP = DIRECT(POS 10.0.0.0 255.0.0.0 eq 80)\n"
       "TCP = something else\n"
       "TCP = DIRECT\n");
  EXPECT_EQ(err.text(),
            "kvserver. Error: sorry, not implemented: DIRECT connection with a match (line 3)\n");
  TIOINETFactories* list = c->factories();
  ASSERT_NE(list, nullptr);
  // Three rules: DENY, SOCKS4 and the bare DIRECT from the last line.
  ASSERT_EQ(list->list().count(), 3);
  EXPECT_NE(dynamic_cast<TIOINETFactoryDeny*>(list->list()[0].ptr()), nullptr);
  EXPECT_NE(dynamic_cast<TIOINETFactorySOCKS4*>(list->list()[1].ptr()), nullptr);
  EXPECT_NE(dynamic_cast<TIOINETFactoryDirect*>(list->list()[2].ptr()), nullptr);
  // Installing hands the list over: the configuration no longer holds it, it becomes the global
  // instance and is running, and one more DIRECT rule is appended at its end, which makes four.
  c->installFactories();
  EXPECT_EQ(c->factories(), nullptr);
  EXPECT_EQ(TIOINETFactories::instance(), list);
  EXPECT_TRUE(list->running());
  ASSERT_EQ(list->list().count(), 4);
  EXPECT_NE(dynamic_cast<TIOINETFactoryDirect*>(list->list()[3].ptr()), nullptr);
  KvConfiguration::setInstance(c);
  EXPECT_EQ(KvConfiguration::instance(), c);
  // Both globals are cleared so later tests start without an installed configuration or rule list.
  KvConfiguration::setInstance(nullptr);
  TIOINETFactories::instance(nullptr);
}

TEST_F(KvConfigurationTest, ConfigurationDirectory) {
  ::umask(022);
  {
    KvConfiguration c("KVSERVER");
    // The default is $HOME/lumastore/configurations. Its parent does not exist in a fresh home, so
    // creating it fails after the announcement.
    EXPECT_EQ(c.configurationDirectory(), (dir_.path() + "/lumastore/configurations").c_str());
    // The parent does not exist: creating fails.
    StderrCapture err;
    EXPECT_FALSE(c.makeConfigurationDirectory());
    EXPECT_EQ(err.text(), "Configuration directory does not exist, creating...\n");
  }
  KvConfiguration c("KVSERVER");
  // The key needs no section, and $HOME is expanded.
  feed(c, "CONFIGURATION_DIRECTORY = $HOME/Saved.Configs\n");
  const std::string made = dir_.path() + "/Saved.Configs";
  EXPECT_EQ(c.configurationDirectory(), made.c_str());
  {
    StderrCapture err;
    EXPECT_TRUE(c.makeConfigurationDirectory());
  }
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The created directory has mode 0700, compared on the permission bits only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  StderrCapture quiet;
  EXPECT_TRUE(c.makeConfigurationDirectory());  // present: nothing said
  EXPECT_EQ(quiet.text(), "");
}

// The directory is checked at the start as the trusted file is: a
// directory of this account with group or others' bits (an older start
// made it 0755) is tightened to 0700 with one line; a symbolic link, a
// file, and a directory of another account are refused.
TEST_F(KvConfigurationTest, ConfigurationDirectoryIsOnlyTheAccountsOwn) {
  const std::string dir = dir_.path() + "/saved";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool accepted;
    std::string line;
  } cases[] = {
      {"0755 of this account", [&] { ::mkdir(dir.c_str(), 0755); ::chmod(dir.c_str(), 0755); },
       true, "kvserver: configuration directory " + dir + ": mode set to 0700\n"},
      {"0700 of this account", [&] { ::mkdir(dir.c_str(), 0700); }, true, ""},
      {"a symbolic link to a directory",
       [&] {
         ::mkdir((dir_.path() + "/real").c_str(), 0700);
         ::symlink((dir_.path() + "/real").c_str(), dir.c_str());
       },
       false, "kvserver: configuration directory " + dir + " refused: it is a symbolic link\n"},
      {"a file", [&] { zrtest::writeFile(dir, "x"); }, false,
       "kvserver: configuration directory " + dir +
           " refused: it cannot be opened as a directory\n"},
      {"a directory of another account",
       [&] {
         ::mkdir(dir.c_str(), 0700);
         ::chown(dir.c_str(), 65534, 65534);
       },
       false, "kvserver: configuration directory " + dir +
           " refused: it is owned by another account\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Only root can give a directory away.
    if (std::string(k.what) == "a directory of another account" && ::geteuid() != 0) continue;
    ::unlink(dir.c_str());
    ::rmdir(dir.c_str());
    ::rmdir((dir_.path() + "/real").c_str());
    k.make();
    KvConfiguration c("KVSERVER");
    feed(c, "CONFIGURATION_DIRECTORY = " + dir + "\n");
    StderrCapture err;
    EXPECT_EQ(c.makeConfigurationDirectory(), k.accepted);
    EXPECT_EQ(err.text(), k.line);
    struct stat st;
    // Accepted cases end with mode 0700, including the 0755 one that was tightened.
    if (k.accepted) {
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
}

// A directory that cannot be made ends the start with 101, after the rules
// have been installed.
TEST_F(KvConfigurationTest, UncreatableDirectoryEndsTheStart) {
  kvtest::KvHome h;
  // With PATH at the prepared home, the dependency check prints nothing of its own. The expected
  // stderr then holds only the directory messages.
  EnvScope path("PATH", h.path().c_str());
  const std::string dir = dir_.path() + "/no/such/parent";
  // Runs in a child. The third argument is a regular expression matched against the child's
  // stderr.
  EXPECT_EXIT(
      {
        KvConfiguration c("KVSERVER");
        feed(c, "CONFIGURATION_DIRECTORY = " + dir + "\n");
        c.checkDependencies();
      },
      ::testing::ExitedWithCode(101),
      "Configuration directory does not exist, creating...\n"
      "kvserver. Fatal error: Could not create configuration directory '" +
          dir +
          "'\n"
          "kvserver terminated with exit code 101.\n");
}

TEST_F(KvConfigurationTest, DefaultsAndMissingFile) {
  StderrCapture err;
  {
    // With HOME unset there is no default directory. Construction prints the warning caught by the
    // capture above.
    EnvScope noHome("HOME", nullptr);
    KvConfiguration c("KVSERVER");
    EXPECT_EQ(c.configurationDirectory(), "");
    // Even before any line is read, the configuration holds one module, the local one.
    EXPECT_EQ(c.authentications().count(), 1);
    EXPECT_FALSE(c.debug());
    // A missing file prints a message and returns normally.
    c.readConfigFile((dir_.path() + "/missing.rc").c_str());
  }
  // A default-constructed configuration has no scope and no modules, not even the local one.
  KvConfiguration empty;
  EXPECT_EQ(empty.authentications().count(), 0);
  EXPECT_EQ(empty.scope(), "");
  EXPECT_EQ(err.text(),
            "kvserver: WARNING: Could not set default configuration directory\n"
            "kvserver: could not open config file " +
                dir_.path() + "/missing.rc\n");
}

// Each database section's working directory adds a trusted-file candidate;
// the newest candidate is read.
TEST_F(KvConfigurationTest, TrustedFileCandidates) {
  // DIRdbs is unset so that it adds no candidates of its own. ZRT_DBDIR is reached through
  // $ENV{...} in the VAULTKEEP line.
  EnvScope noDbs("DIRdbs", nullptr);
  EnvScope env("ZRT_DBDIR", (dir_.path() + "/env").c_str());
  KvConfiguration c("KVSERVER");
  feed(c,
       "LUMASTORE::WDIR = $HOME/db\n"
       "VAULTKEEP::WDIR = $ENV{ZRT_DBDIR}\n"
       "KVSERVER::WDIR = $HOME/not\n");
  std::vector<std::string> found;
  for (int32_t i = 0; i < c.trusted().candidates().count(); ++i)
    found.push_back(c.trusted().candidates()[i].chars());
  const std::string d = dir_.path();
  // Each WDIR line of LUMASTORE and VAULTKEEP adds "<dir>/.trusted", while the KVSERVER line adds
  // none. Candidates under $HOME/lumaoracle and $HOME/lumastore follow without any line.
  EXPECT_EQ(found,
            (std::vector<std::string>{d + "/db/.trusted", d + "/env/.trusted",
                                      d + "/lumaoracle/.trusted", d + "/lumastore/.trusted"}));
  // None of the candidate files exist yet, so the result is empty.
  EXPECT_EQ(c.readTrusted(), "");
  mkdir((d + "/db").c_str(), 0700);
  mkdir((d + "/env").c_str(), 0700);
  // The process id makes the two contents distinct from anything left over.
  const std::string older = "v1-" + std::to_string(getpid()) + "\n";
  const std::string newer = "v2-" + std::to_string(getpid()) + "\n";
  zrtest::writePrivateFile(d + "/db/.trusted", older);
  zrtest::writePrivateFile(d + "/env/.trusted", newer);
  // Sets both times of the db file to a fixed past value, so the env file is the newer one
  // whatever order they were written in.
  struct utimbuf t = {1000000, 1000000};
  utime((d + "/db/.trusted").c_str(), &t);
  // Of the two present files the newer is read, and its whole content comes back.
  EXPECT_EQ(c.readTrusted(), newer.c_str());
}

// The two dependency groups: the database server and the full-text server,
// else their Oracle flavours; all failure texts when both fail.
TEST_F(KvConfigurationTest, DependencyGroups) {
  // The dependency probes get their time limit before any case runs.
  DependEntry::setTimeLimit(20000);
  struct Case {
    const char* name;
    const char* lumastore;   // version or "" (missing)
    const char* lumaoracle;  // version or ""
    bool holds;
    std::vector<std::string> mention;  // what the failure texts name, in order
  } cases[] = {
      {"first group", "2.00", "", true, {}},
      {"newer first group", "2.10", "", true, {}},
      {"old database server, no oracle",
       "1.99",
       "",
       false,
       {"lumastore\" MUST have a version greater or equal than 2.00 but has version 1.99",
        "lumaoracle", "seekwell-oracle"}},
      {"second group", "1.99", "2.00", false, {"lumastore", "seekwell-oracle"}},
      {"nothing installed", "", "", false, {"lumastore", "lumaoracle", "seekwell-oracle"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kvtest::KvHome h(k.lumastore);
    if (*k.lumaoracle)
      h.writeProgram("lumaoracle", "#!/bin/sh\necho '@(#)[Orbelline] [DB] lumaoracle\t" +
                                       std::string(k.lumaoracle) + " [x] [y]'\n");
    EnvScope path("PATH", h.path().c_str());
    KvConfiguration c("KVSERVER");
    RStringArray messages;
    EXPECT_EQ(c.dependenciesHold(messages), k.holds);
    std::string all;
    for (int32_t i = 0; i < messages.count(); ++i) all += std::string(messages[i].chars()) + "\n";
    size_t at = 0;
    for (const std::string& m : k.mention) {
      const size_t found = all.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << " in\n" << all;
      // The next search starts where this name was found, so the names must appear in the listed
      // order.
      if (found != std::string::npos) at = found;
    }
    if (k.holds) {
      // A holding check leaves no messages at all.
      EXPECT_EQ(messages.count(), 0);
    }
  }
  // With nothing installed, checkDependencies prints every failure and exits with 101. The pattern
  // escapes '*' and parentheses because it is a regular expression.
  kvtest::KvHome none("");
  EnvScope path("PATH", none.path().c_str());
  EXPECT_EXIT(
      {
        KvConfiguration c("KVSERVER");
        c.checkDependencies();
      },
      ::testing::ExitedWithCode(101),
      "kvserver: \\* \\(DependOn\\) .*lumastore.*\n(.*\n)*"
      "kvserver. Fatal error: dependency check failed\n"
      "kvserver terminated with exit code 101.\n");
}

}  // namespace
