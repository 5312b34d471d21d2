// DcBaseConfiguration: defaults, environment, suite configuration lines,
// the line-oriented file and the one instance per process.
#include "server/stashkeep/config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Dispatch/tifsocks4.h"
#include "common/Dispatch/tiofactories.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;
using Getter = std::function<std::string(const DcBaseConfiguration&)>;

// Turns an int32 into decimal text so that numeric getters share the string-valued Getter type
// with string getters; booleans therefore compare as "0" or "1", and num(-1) gives "-1".
std::string num(int32_t v) { return std::to_string(v); }

// Every variable the constructor reads, unset for the scope.
class CleanEnvironment {
 public:
  // Each variable gets an EnvScope created with nullptr as its value, and scopes_ keeps every one
  // alive, so the unset lasts exactly as long as this object. A variable missing from this list
  // could leak in from the calling shell and upset the default expectations.
  CleanEnvironment() {
    for (const char* v :
         {"DIRzvf", "DC_CACHESIZE", "DC_REQREGISTRY", "DC_FROMTIMEOUT", "DC_TOTIMEOUT",
          "DC_CONNTIMEOUT", "DC_CGITIMEOUT", "DC_RPCCTLTIMEOUT", "DC_LOGFILE", "DC_VERBOSE",
          "DC_CACHEVERBOSE", "DC_CORE", "DC_SQLEXEC", "DC_PASSIVEPORT"})
      scopes_.emplace_back(new zrtest::EnvScope(v, nullptr));
  }

 private:
  // Owns the EnvScope objects; they are destroyed with the CleanEnvironment and not before.
  std::vector<std::unique_ptr<zrtest::EnvScope>> scopes_;
};

// Only the constructor runs here: no variable is set and no file is parsed, so every value below
// comes from the built-in defaults.
TEST(DcBaseConfigurationTest, DefaultsWithoutEnvironmentOrFiles) {
  CleanEnvironment clean;
  // The first argument is the prefix that suite lines must carry (STASHKEEP:: in the later tests);
  // the second is what section() and name() return.
  DcBaseConfiguration c("STASHKEEP", "stashkeep");
  EXPECT_EQ(str(c.section()), "stashkeep");
  EXPECT_EQ(str(c.name()), "stashkeep");
  // Each pair is (actual, expected), so one loop checks them all; a failure names the pair's
  // index, for example "setting 3" is port() expected to be 4711.
  const std::vector<std::pair<int32_t, int32_t>> numbers = {{c.ivRpcPort(), 0},
                                                            {c.reqPort(), 0},
                                                            {c.httpPort(), -1},
                                                            {c.port(), 4711},
                                                            {c.fromTimeout(), 120},
                                                            {c.toTimeout(), 120},
                                                            {c.quentaTimeout(), 120},
                                                            {c.httpTimeout(), 120},
                                                            {c.attachTimeout(), 50},
                                                            {c.portTimeout(), 60},
                                                            {c.clientConnectTimeout(), 20},
                                                            {c.cgiTimeout(), 120},
                                                            {c.sqlTimeout(), 20},
                                                            {c.rpcCtlTimeout(), 0},
                                                            {c.removeDelay(), 30},
                                                            {c.cacheSize(), 10485760},
                                                            {c.logPort(), -1},
                                                            {c.cacheVerbose(), 0},
                                                            {c.coreLimit(), -1},
                                                            {c.dataLimit(), -1},
                                                            {c.passivePort(), 4712},
                                                            {c.topicVerbose("thaw"), 0}};
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i].first, numbers[i].second) << "setting " << i;
  EXPECT_EQ(str(c.directory()), ".");
  // The default software string embeds the second constructor argument in parentheses, and
  // userAgent() defaults to that same text.
  EXPECT_EQ(str(c.serverSoftware()), "OrbelLine Document Server (stashkeep)");
  EXPECT_EQ(str(c.userAgent()), str(c.serverSoftware()));
  EXPECT_EQ(str(c.cgiName()), "cgi");
  EXPECT_EQ(str(c.sqlExec()), "sql-interf-v0.2.pl");
  EXPECT_TRUE(c.remoteIdent());
  EXPECT_FALSE(c.verbose());
  EXPECT_TRUE(str(c.logFile()).empty());
  EXPECT_TRUE(str(c.logHost()).empty());
  // There is no factory list until TCP lines have been parsed.
  EXPECT_EQ(c.factories(), nullptr);
}

// Each case sets one variable on top of a cleaned environment, builds a configuration, compares
// the getter's text and checks what was written to stderr during construction.
TEST(DcBaseConfigurationTest, EnvironmentWithItsRangeWarnings) {
  struct Case {
    const char* variable;
    const char* value;
    Getter get;
    std::string expected;
    // An empty string means stderr must stay completely empty.
    const char* warning;  // "" for none
  };
  // Shared by the three range cases: 3599 is accepted, 3600 is rejected and keeps the default 20,
  // and -5 is rejected with a different message.
  const Getter connect = [](const DcBaseConfiguration& c) { return num(c.clientConnectTimeout()); };
  // Noteworthy rows: a cgi timeout of 0 is accepted silently; an RPC control timeout of 3600 is
  // rejected and keeps 0; a cache size of 0 is kept but warns; DC_VERBOSE=yes gives 0 while
  // DC_CACHEVERBOSE=true gives 1; DC_CORE maps true and false to a core limit of 1 and 0 instead
  // of -1.
  const Case cases[] = {
      {"DC_CONNTIMEOUT", "3599", connect, "3599", ""},
      {"DC_CONNTIMEOUT", "3600", connect, "20", "untolerable connect timeout value. ignoring..."},
      {"DC_CONNTIMEOUT", "-5", connect, "20", "negative connect timeout value. ignoring..."},
      {"DC_FROMTIMEOUT", "-1", [](const DcBaseConfiguration& c) { return num(c.fromTimeout()); },
       "120", "negative socket read timeout value. ignoring..."},
      {"DC_TOTIMEOUT", "4000", [](const DcBaseConfiguration& c) { return num(c.toTimeout()); },
       "120", "untolerable socket write timeout value. ignoring..."},
      {"DC_CGITIMEOUT", "0", [](const DcBaseConfiguration& c) { return num(c.cgiTimeout()); }, "0",
       ""},
      {"DC_RPCCTLTIMEOUT", "3600",
       [](const DcBaseConfiguration& c) { return num(c.rpcCtlTimeout()); }, "0",
       "untolerable RPC control timeout value. ignoring..."},
      {"DC_CACHESIZE", "0", [](const DcBaseConfiguration& c) { return num(c.cacheSize()); }, "0",
       "zero cache size"},
      {"DC_CACHESIZE", "2048", [](const DcBaseConfiguration& c) { return num(c.cacheSize()); },
       "2048", ""},
      {"DC_VERBOSE", "1", [](const DcBaseConfiguration& c) { return num(c.verbose()); }, "1", ""},
      {"DC_VERBOSE", "yes", [](const DcBaseConfiguration& c) { return num(c.verbose()); }, "0", ""},
      {"DC_CACHEVERBOSE", "true",
       [](const DcBaseConfiguration& c) { return num(c.cacheVerbose()); }, "1", ""},
      {"DC_CORE", "true", [](const DcBaseConfiguration& c) { return num(c.coreLimit()); }, "1", ""},
      {"DC_CORE", "false", [](const DcBaseConfiguration& c) { return num(c.coreLimit()); }, "0",
       ""},
      {"DC_PASSIVEPORT", "0", [](const DcBaseConfiguration& c) { return num(c.passivePort()); },
       "0", ""},
      {"DIRzvf", "/srv/dc", [](const DcBaseConfiguration& c) { return str(c.directory()); },
       "/srv/dc", ""},
      {"DC_LOGFILE", "/tmp/dc.log", [](const DcBaseConfiguration& c) { return str(c.logFile()); },
       "/tmp/dc.log", ""},
      {"DC_SQLEXEC", "q.pl", [](const DcBaseConfiguration& c) { return str(c.sqlExec()); }, "q.pl",
       ""},
      {"DC_REQREGISTRY", ".dcreq",
       [](const DcBaseConfiguration& c) { return str(c.reqRegistry()); }, ".dcreq", ""},
  };
  // The cleaning is redone on every pass, and set is declared after clean so it is undone first;
  // the previous case's variable therefore never reaches the next constructor.
  for (const Case& k : cases) {
    CleanEnvironment clean;
    zrtest::EnvScope set(k.variable, k.value);
    // Capture starts before construction because the environment warnings are printed by the
    // constructor.
    zrtest::StderrCapture err;
    DcBaseConfiguration c("STASHKEEP", "stashkeep");
    EXPECT_EQ(k.get(c), k.expected) << k.variable << "=" << k.value;
    const std::string text = err.text();
    // A non-empty warning only has to appear somewhere in the captured text; an empty one demands
    // no output at all.
    if (*k.warning) {
      EXPECT_NE(text.find(k.warning), std::string::npos)
          << k.variable << "=" << k.value << ": " << text;
    } else {
      EXPECT_EQ(text, "") << k.variable << "=" << k.value;
    }
  }
}

// A negative cache size is fatal. The lambda's own return would give 0, so an exit code of 1 shows
// that the constructor ended the child process itself.
TEST(DcBaseConfigurationTest, NegativeCacheSizeEndsTheProgram) {
  // The capture is opened in the parent before the child runs, and the check below relies on the
  // child's message showing up in it.
  zrtest::StderrCapture err;
  const int code = zrtest::runInChild([] {
    CleanEnvironment clean;
    zrtest::EnvScope set("DC_CACHESIZE", "-1");
    DcBaseConfiguration c("STASHKEEP", "stashkeep");
    return 0;
  });
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.text().find("negative cache size"), std::string::npos) << err.text();
}

// One suite configuration line (line 2 of its file) and what it does.
TEST(DcBaseConfigurationTest, SuiteLinesWithTheirChecks) {
  // Each suite line is written as the second line of the file, after a comment line.
  struct Case {
    const char* line;
    Getter get;
    std::string expected;
    // The expected message is followed by " 2", the line number of the setting.
    const char* warning;  // "" for none; else the text before " 2"
  };
  const Getter passive = [](const DcBaseConfiguration& c) { return num(c.passivePort()); };
  const Getter from = [](const DcBaseConfiguration& c) { return num(c.fromTimeout()); };
  const Getter cache = [](const DcBaseConfiguration& c) { return num(c.cacheSize()); };
  // Noteworthy rows: a passive port of 0 is rejected here although the environment accepts it;
  // lines with another prefix are ignored silently; TIMEOUT[from] and FROM[timeout] are equivalent
  // and the parameter's case does not matter; a cache size of 0 passes without the warning the
  // environment gives; LIMIT[data]=-1 warns while the value stays at its default of -1;
  // remote_ident and remote-ident both work; VERBOSE = 2 still gives verbose() 1.
  const Case cases[] = {
      {"STASHKEEP::PASSIVEPORT = 0", passive, "4712", "invalid passive-port no. value"},
      {"STASHKEEP::PASSIVEPORT = 5000", passive, "5000", ""},
      {"OTHER::PASSIVEPORT = 5000", passive, "4712", ""},
      {"OTHER::FROM[timeout] = 5", from, "120", ""},
      {"STASHKEEP::TIMEOUT[from] = 30", from, "30", ""},
      {"STASHKEEP::FROM[timeout] = 30", from, "30", ""},
      {"STASHKEEP::FROM[TIMEOUT] = 31", from, "31", ""},
      {"STASHKEEP::FROM[timeout] = 0", from, "120", "invalid From timeout value"},
      {"STASHKEEP::FROM[size] = 3", from, "120", "invalid From config line"},
      {"STASHKEEP::TIMEOUT[bogus] = 3", from, "120", "invalid timeout config line"},
      {"STASHKEEP::TIMEOUT[clientconnect] = 9",
       [](const DcBaseConfiguration& c) { return num(c.clientConnectTimeout()); }, "9", ""},
      {"STASHKEEP::RPCCTL[timeout] = 0",
       [](const DcBaseConfiguration& c) { return num(c.rpcCtlTimeout()); }, "0",
       "invalid RPC control connection timeout value"},
      {"STASHKEEP::CACHE[size] = 0", cache, "0", ""},
      {"STASHKEEP::CACHE[size] = -1", cache, "10485760", "invalid cache size value"},
      {"STASHKEEP::LIMIT[data] = -1",
       [](const DcBaseConfiguration& c) { return num(c.dataLimit()); }, "-1",
       "invalid limit data value"},
      {"STASHKEEP::CGI[remote_ident] = No",
       [](const DcBaseConfiguration& c) { return num(c.remoteIdent()); }, "0", ""},
      {"STASHKEEP::CGI[remote-ident] = Y",
       [](const DcBaseConfiguration& c) { return num(c.remoteIdent()); }, "1", ""},
      {"STASHKEEP::HTTP[user-agent] = Probe/1.0",
       [](const DcBaseConfiguration& c) { return str(c.userAgent()); }, "Probe/1.0", ""},
      {"STASHKEEP::VERBOSE[clientconnectionpool] = 3",
       [](const DcBaseConfiguration& c) { return num(c.topicVerbose("clientconnpool")); }, "3", ""},
      {"STASHKEEP::VERBOSE[nonsense] = 3", passive, "4712", "invalid \"verbose\" config line"},
      {"STASHKEEP::VERBOSE = 2", [](const DcBaseConfiguration& c) { return num(c.verbose()); }, "1",
       ""},
      {"STASHKEEP::REMOVEDELAY = 7",
       [](const DcBaseConfiguration& c) { return num(c.removeDelay()); }, "7", ""},
      {"STASHKEEP::LOG[anything] = /tmp/Dc.log",
       [](const DcBaseConfiguration& c) { return str(c.logFile()); }, "/tmp/Dc.log", ""},
      {"STASHKEEP::WHATEVER = 1", passive, "4712", "invalid non-parameterized config line"},
      {"STASHKEEP::WHATEVER[x] = 1", passive, "4712", "invalid parameterized config line"},
  };
  // One temporary directory serves every case; the rc file is rewritten each pass.
  zrtest::TempDir dir;
  const std::string rc = dir.path() + "/.db.contr.rc";
  for (const Case& k : cases) {
    CleanEnvironment clean;
    zrtest::writeFile(rc, std::string("# suite configuration\n") + k.line + "\n");
    // The configuration is built before the capture begins, so only parseRC's output is judged.
    DcBaseConfiguration c("STASHKEEP", "stashkeep");
    zrtest::StderrCapture err;
    // parseRC still returns true for files whose lines it warned about.
    EXPECT_TRUE(c.parseRC(rc.c_str())) << k.line;
    EXPECT_EQ(k.get(c), k.expected) << k.line;
    const std::string text = err.text();
    if (*k.warning) {
      // Appending " 2\n" pins the warning to the line number of the setting, not just to its
      // wording.
      EXPECT_NE(text.find(std::string(k.warning) + " 2\n"), std::string::npos)
          << k.line << ": " << text;
    } else {
      EXPECT_EQ(text, "") << k.line;
    }
  }
}

TEST(DcBaseConfigurationTest, TcpRulesOfTheMainSection) {
  CleanEnvironment clean;
  zrtest::TempDir dir;
  const std::string rc = dir.path() + "/.db.contr.rc";
  zrtest::writeFile(rc,
                    "MAIN::TCP = SOCKS4(10.1.1.1 1080, POS 0.0.0.0 0.0.0.0 gt 0)\n"
                    "TCP = DIRECT\n"
                    "MAIN::TCP = DENY(NEG 10.0.0.0 255.0.0.0 ge 0)\n"
                    "MAIN::TCP = DIRECT(POS 10.0.0.0 255.0.0.0 eq 80)\n"
                    "MAIN::TCP = nonsense\n"
                    "MAIN::OTHER = DIRECT\n");
  DcBaseConfiguration c("STASHKEEP", "stashkeep");
  zrtest::StderrCapture err;
  // The return value is not the point here; the test looks at the messages and the factory list.
  c.parseRC(rc.c_str());
  EXPECT_NE(err.text().find("sorry, not implemented: DENY a connection (line 3)"),
            std::string::npos)
      << err.text();
  EXPECT_NE(err.text().find("sorry, not implemented: DIRECT connection with a match (line 4)"),
            std::string::npos);
  // takeFactories hands the list over: afterwards factories() is null and the caller must release
  // it.
  TIOINETFactories* f = c.takeFactories();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(c.factories(), nullptr);
  ASSERT_EQ(f->list().count(), 2);  // in the order of their lines
  EXPECT_NE(dynamic_cast<TIOINETFactorySOCKS4*>(f->list()[0].ptr()), nullptr);
  EXPECT_NE(dynamic_cast<TIOINETFactoryDirect*>(f->list()[1].ptr()), nullptr);
  // Releases the reference that was taken over from the configuration.
  f->unref();
}

// read_undocumented_ reads the "<TAG> value" line format, one setting per line.
TEST(DcBaseConfigurationTest, UndocumentedFileLines) {
  struct Case {
    std::vector<std::string> lines;
    Getter get;
    std::string expected;
    // The first "%s" is replaced by the file's path before searching stderr.
    const char* warning;  // "" for none; "%s" stands for the file name
  };
  const Getter from = [](const DcBaseConfiguration& c) { return num(c.fromTimeout()); };
  // Joins file, host and port with "|" so one string shows which of them is set;
  // "/var/log/dc.log||-1" means file set, no host, and the default port of -1.
  const Getter log = [](const DcBaseConfiguration& c) {
    return str(c.logFile()) + "|" + str(c.logHost()) + "|" + num(c.logPort());
  };
  const Getter cacheVerbose = [](const DcBaseConfiguration& c) { return num(c.cacheVerbose()); };
  // Noteworthy rows: tabs and trailing spaces are allowed; lowercase "from" is ignored silently;
  // lines starting with # and blank lines are skipped; SQLEXEC with 42 keeps the default; HOST
  // after FILE clears the file and STDERR clears both with the port back to -1; CACHEVERBOSE takes
  // only 0 or 1 and a later line wins; unknown tags pass silently; a line with no tag warns, and
  // earlier lines still apply.
  const Case cases[] = {
      {{"<TIMEOUT> FROM 30"}, from, "30", ""},
      {{"<TIMEOUT>\tCONNECT\t7  "},
       [](const DcBaseConfiguration& c) { return num(c.clientConnectTimeout()); },
       "7",
       ""},
      {{"<TIMEOUT> from 30"}, from, "120", ""},  // names compare exactly
      {{"# <TIMEOUT> FROM 30", "", "<TIMEOUT> SQL 5"},
       [](const DcBaseConfiguration& c) {
         // A SQL timeout of 5 alongside an untouched From timeout of 120 shows that the
         // commented-out line was skipped.
         return num(c.sqlTimeout()) + "," + num(c.fromTimeout());
       },
       "5,120",
       ""},
      {{"<SQLEXEC> 42"},
       [](const DcBaseConfiguration& c) { return str(c.sqlExec()); },
       "sql-interf-v0.2.pl",
       ""},
      {{"<SQLEXEC> run-sql.pl"},
       [](const DcBaseConfiguration& c) { return str(c.sqlExec()); },
       "run-sql.pl",
       ""},
      {{"<LOG> FILE /var/log/dc.log"}, log, "/var/log/dc.log||-1", ""},
      {{"<LOG> FILE /var/log/dc.log", "<LOG> HOST 127.0.0.1 PORT 514"}, log, "|127.0.0.1|514", ""},
      {{"<LOG> HOST 127.0.0.1 PORT 514", "<LOG> STDERR"}, log, "||-1", ""},
      {{"<LOG> NOWHERE"}, log, "||-1", "invalid logging line 1 in file: %s"},
      {{"<CACHEVERBOSE> 1"}, cacheVerbose, "1", ""},
      {{"<CACHEVERBOSE> 1", "<CACHEVERBOSE> 0"}, cacheVerbose, "0", ""},
      {{"<CACHEVERBOSE> 1", "<CACHEVERBOSE> 2"},
       cacheVerbose,
       "1",
       "invalid bool value in line 2 of file %s"},
      {{"<CACHESIZE> 2048", "<PASSIVEPORT> 9999"},
       [](const DcBaseConfiguration& c) { return num(c.cacheSize()) + "," + num(c.passivePort()); },
       "2048,9999",
       ""},
      {{"<SERVERSOFTWARE> Test Server 2"},
       [](const DcBaseConfiguration& c) { return str(c.serverSoftware()); },
       "Test Server 2",
       ""},
      {{"<UNKNOWN> 5", "<UNKNOWN> text"}, from, "120", ""},
      {{"<TIMEOUT> FROM 30", "this is no setting"}, from, "30", "invalid line 2 in file: %s"},
  };
  zrtest::TempDir dir;
  const std::string file = dir.path() + "/dc.conf";
  for (const Case& k : cases) {
    CleanEnvironment clean;
    std::string text;
    // Each line is newline-terminated, so a line's number equals its position in lines plus one.
    for (const std::string& l : k.lines) text += l + "\n";
    zrtest::writeFile(file, text);
    DcBaseConfiguration c("STASHKEEP", "stashkeep");
    zrtest::StderrCapture err;
    // As with parseRC, the capture starts after construction, so only the reader's own output is
    // checked.
    c.read_undocumented_(file.c_str());
    EXPECT_EQ(k.get(c), k.expected) << k.lines[0];
    std::string warning = k.warning;
    const size_t at = warning.find("%s");
    if (at != std::string::npos) warning.replace(at, 2, file);
    // An empty expectation demands that the reader wrote nothing at all.
    if (warning.empty()) {
      EXPECT_EQ(err.text(), "") << k.lines[0];
    } else {
      EXPECT_NE(err.text().find(warning), std::string::npos) << k.lines[0] << ": " << err.text();
    }
  }
  // A file that cannot be read changes nothing.
  CleanEnvironment clean;
  // A fresh configuration reads a path that does not exist; the From timeout keeps its default of
  // 120. Stderr is not checked for this case.
  DcBaseConfiguration c("STASHKEEP", "stashkeep");
  c.read_undocumented_((dir.path() + "/missing").c_str());
  EXPECT_EQ(c.fromTimeout(), 120);
}

TEST(DcBaseConfigurationDeathTest, OneInstancePerProcess) {
  // The threadsafe style runs each death statement in a newly started process, so instances set
  // inside those statements never reach the instance set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Asking for the instance before one has been set ends the process with this message.
  EXPECT_DEATH(DcBaseConfiguration::instance(),
               "DcBaseConfiguration::instance\\(\\): no instance yet");
  // Once an instance is set, a second call with nullptr ends the process with "already set".
  EXPECT_DEATH(
      {
        DcBaseConfiguration::instance(new DcBaseConfiguration("STASHKEEP", "a"));
        DcBaseConfiguration::instance(nullptr);
      },
      "DcBaseConfiguration::instance\\(nil\\): already set");
  DcBaseConfiguration* c = new DcBaseConfiguration("STASHKEEP", "stashkeep");
  DcBaseConfiguration::instance(c);
  // After setting, instance() returns the very pointer that was passed in.
  EXPECT_EQ(DcBaseConfiguration::instance(), c);
}

}  // namespace
