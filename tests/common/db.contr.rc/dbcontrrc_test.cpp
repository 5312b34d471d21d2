// The reader of the suite configuration file: line forms, continuation,
// $HOME, errors, traces without passwords, and a table of nasty inputs.
#include "common/db.contr.rc/dbcontrrc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/db.contr.rc/conftest.h"
#include "common/db.contr.rc/dbcontrprocess.h"
#include "kit/capture.h"

namespace conftest {

// The cached HOME is cleared on both construction and destruction, so a value read inside the
// scope does not leak into later tests.
EnvScope::EnvScope(const char* name, const char* value) : zrtest::EnvScope(name, value) {
  DbContrRC::forgetHome();
  DbContrProcess::forgetHome();
}

EnvScope::~EnvScope() {
  DbContrRC::forgetHome();
  DbContrProcess::forgetHome();
}

}  // namespace conftest

namespace {

using conftest::EnvScope;
using conftest::str;

// Records every call as one text: "set|SCOPE|VAR|PARAM|VALUE|n",
// "error|MESSAGE|n" or "comment|TEXT|n".
class Recorder : public DbContrRC {
 public:
  // Every hook appends its event text and line number. set_ returns true, so parsing goes on after
  // each setting.
  bool set_(const RString& scope, const RString& variable, const RString& parameter,
            const RString& value, int line) override {
    events.push_back("set|" + str(scope) + "|" + str(variable) + "|" + str(parameter) + "|" +
                     str(value) + "|" + std::to_string(line));
    lines.push_back(line);
    return true;
  }
  void error(const RString& message, int line) override {
    events.push_back("error|" + str(message) + "|" + std::to_string(line));
    lines.push_back(line);
  }
  void comment(const RString& text, int line) override {
    events.push_back("comment|" + str(text) + "|" + std::to_string(line));
    lines.push_back(line);
  }
  std::vector<std::string> events;
  std::vector<int> lines;
};

// A fresh Recorder per call. substitute controls whether $HOME in values is replaced.
std::vector<std::string> parseText(const std::string& text, bool substitute = true) {
  std::istringstream in(text);
  Recorder r;
  r.parse(in, substitute);
  return r.events;
}

const char kBadBrackets[] = "error|invalid angle bracketing|1";

struct LineCase {
  const char* line;
  std::string expected;
};

TEST(DbContrRCTest, SplitsOneLine) {
  EnvScope home("HOME", "/u");
  // A '#' makes a comment only as the first non-blank character. Elsewhere it stays in the value.
  // Scope and variable are upper-cased, except that ENVIRONMENT keeps the variable's case. Only
  // upper-case $HOME is substituted. The last "::" separates the scope, so "A::B::C" gives scope
  // "A::B". Bracket parameters are trimmed, but an empty bracket or one containing a blank is an
  // error. Values are trimmed and a trailing CR is dropped.
  const LineCase cases[] = {
      {"A = b # c", "set||A||b # c|1"},
      {"  # A = b", "comment|  # A = b|1"},
      {"\t#", "comment|\t#|1"},
      {"lumastore::wdir = $HOME/x", "set|LUMASTORE|WDIR||/u/x|1"},
      {"lumastore::wdir = $home/x", "set|LUMASTORE|WDIR||$home/x|1"},
      {"A = $HOME$home", "set||A||/u/u|1"},
      {"ENVIRONMENT::Path = /bin", "set|ENVIRONMENT|Path||/bin|1"},
      {"environment::Path = /bin", "set|ENVIRONMENT|Path||/bin|1"},
      {"main::Path = /bin", "set|MAIN|PATH||/bin|1"},
      {"A::B::C = 1", "set|A::B|C||1|1"},
      {"  a :: b = 1", "set|A|B||1|1"},
      {"A::", "set||A::|||1"},
      {"CACHE[size] = 100", "set||CACHE|size|100|1"},
      {"CACHE [ size ] = 100", "set||CACHE|size|100|1"},
      {"CACHE[size]x = 1", "set||CACHE|size|1|1"},
      {"stashkeep::timeout[CGI]=7", "set|STASHKEEP|TIMEOUT|CGI|7|1"},
      {"[LUMASTORE]", kBadBrackets},
      {"A[] = 1", kBadBrackets},
      {"A[b c] = 1", kBadBrackets},
      {"A] = 1", kBadBrackets},
      {"", "set|||||1"},
      {" \t ", "set|||||1"},
      {"=x", "set|||||1"},
      {" =x", "set||||x|1"},
      {"A", "set||A|||1"},
      {"a = b = c", "set||A||b = c|1"},
      {"  key\t =  value \t", "set||KEY||value|1"},
      {"A = b\r", "set||A||b|1"},
      {"A = b \\\r", "set||A||b \\|1"},
      {"A = x\\y \\", "set||A||x\\y \\|1"},
  };
  for (const LineCase& c : cases) {
    const std::vector<std::string> got = parseText(std::string(c.line) + "\n");
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0], c.expected) << c.line;
  }
}

// A string literal with its NUL bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  // N - 1 drops only the terminating NUL. Building from a const char* would stop at the first
  // embedded NUL.
  return std::string(s, N - 1);
}

struct FileCase {
  const char* what;
  std::string text;
  std::vector<std::string> expected;
};

TEST(DbContrRCTest, JoinsAndNumbersLines) {
  // A joined line is reported with the number of its last physical line. A comment between
  // continuation lines is reported on its own line and does not break the join. If the file ends
  // while text is pending, that text is dropped with an error.
  const FileCase cases[] = {
      {"continued line keeps blanks on both sides", "A = b \\\n  c\n", {"set||A||b   c|2"}},
      {"blanks after the backslash still continue", "A = b\\ \t\nc\n", {"set||A||bc|2"}},
      {"a comment neither joins nor ends a continuation",
       "A = b\\\n# note\nc\n",
       {"comment|# note|2", "set||A||bc|3"}},
      {"end of file after a continuation drops the pending text",
       "X = 1\nA = b \\\n",
       {"set||X||1|1", "error|unexpected end of file|2"}},
      {"a last line without line feed is handled",
       "A = 1\n\nB = 2",
       {"set||A||1|1", "set|||||2", "set||B||2|3"}},
      {"a last line after a continuation comes after the error",
       "A = b \\\nc",
       {"error|unexpected end of file|1", "set||A||b c|2"}},
      {"a malformed line does not stop the reader",
       "[X]\nA = 1\n# c\nB[ = 2\nC = 3\n",
       {"error|invalid angle bracketing|1", "set||A||1|2", "comment|# c|3",
        "error|invalid angle bracketing|4", "set||C||3|5"}},
      {"a continued error reports the last physical line",
       "A[x y] = \\\n1\n",
       {"error|invalid angle bracketing|2"}},
  };
  for (const FileCase& c : cases) EXPECT_EQ(parseText(c.text), c.expected) << c.what;
}

TEST(DbContrRCTest, HomeSubstitution) {
  {
    EnvScope home("HOME", nullptr);
    // With HOME unset, a line needing $HOME is reported as an error and dropped. Lower-case $home
    // needs nothing and is kept.
    const std::vector<std::string> expected = {
        "error|cannot substitute $HOME in configuration value (seem to be homeless)|1",
        "set||B||$home|2"};
    EXPECT_EQ(parseText("A = $HOME/x\nB = $home\n"), expected);
    // Without substitution nothing is needed.
    EXPECT_EQ(parseText("A = $HOME/x\n", false), std::vector<std::string>{"set||A||$HOME/x|1"});
  }
  // The next line that needs HOME reads it again; then it is kept.
  EnvScope home("HOME", "/first");
  EXPECT_EQ(parseText("A = $HOME\n"), std::vector<std::string>{"set||A||/first|1"});
  ::setenv("HOME", "/second", 1);
  // HOME was cached by the first parse, and nothing cleared the cache, so "/second" is not seen.
  EXPECT_EQ(parseText("A = $HOME\n"), std::vector<std::string>{"set||A||/first|1"});
  // Scope, variable and parameter are never substituted.
  EXPECT_EQ(parseText("$HOME::$HOME[$HOME] = 1\n"),
            std::vector<std::string>{"set|$HOME|$HOME|$HOME|1|1"});
}

// A value that looks like a password, made at run time.
std::string runtimeSecret() {
  const long pid = static_cast<long>(::getpid());
  // Built from the process id so that the value appears nowhere in the source.
  return "pw" + std::to_string(pid) + "q" + std::to_string(pid * 7 % 9973);
}

TEST(DbContrRCTest, TracesStepsButNoPasswords) {
  const std::string secret = runtimeSecret();
  // The physical lines are: 1 plain password, 2 commented password, 3-4 continued ORACLE password,
  // 5-6 continued LUMASETUP Password, 7 a visible parameter, 8 a password line without '=', 9-10
  // the name PASSWD split by a continuation. That gives seven events: six settings and one
  // comment.
  const std::string text = "main::passwd = " + secret + "\n" + "# oracle::passwd = " + secret +
                           "\n" + "ORACLE::PASSWD = \\\n" + secret + "\n" +
                           "LUMASETUP::Password = x\\\n" + secret + "\n" + "A[p] = visible\n" +
                           "main::passwd " + secret + "\n" + "MAIN::PAS\\\n" + "SWD = " + secret +
                           "\n";
  zrtest::VerboseScope verbose(1);
  std::string err;
  std::vector<std::string> events;
  {
    zrtest::StderrCapture cap;
    events = parseText(text);
    err = cap.text();
  }
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0], "set|MAIN|PASSWD||" + secret + "|1");
  std::string upper = secret;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Without '=', the whole rest of the line becomes the upper-cased variable name, which contains
  // the secret. It must be kept out of the traces in either case.
  EXPECT_EQ(events[5], "set|MAIN|PASSWD " + upper + "|||8");
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
  EXPECT_EQ(err.find(upper), std::string::npos) << err;
  EXPECT_NE(err.find("DbContrRC::parse(): line #1 is: main::passwd = ********\n"),
            std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): comment, line 2\n"), std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): to be continued, line 3\n"), std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): line #4 is: ********\n"), std::string::npos);
  // The name cut by the continuation still names a password.
  EXPECT_EQ(events[6], "set|MAIN|PASSWD||" + secret + "|10");
  EXPECT_NE(err.find("DbContrRC::parse(): line #10 is: ********\n"), std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): got a full line: A[p] = visible\n"), std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): scoped variable, line 1\n"), std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): parameterized variable, line 7\n"
                     "DbContrRC::parse(): var: A, param: p\n"),
            std::string::npos);
  EXPECT_NE(err.find("DbContrRC::parse(): non-parameterized variable, line 1\n"),
            std::string::npos);

  // Quiet without the flag.
  zrtest::VerboseScope quiet(0);
  zrtest::StderrCapture cap;
  parseText(text);
  EXPECT_EQ(cap.text(), "");
}

// Inputs that must never crash the reader; every call keeps line numbers
// within the file and in order.
TEST(DbContrRCTest, NastyInputs) {
  const std::string longValue(400000, 'v');
  const FileCase cases[] = {
      {"empty file", "", {}},
      {"only a line feed", "\n", {"set|||||1"}},
      {"no line feed at the end", "A = 1", {"set||A||1|1"}},
      {"very long line", "A = " + longValue + "\n", {"set||A||" + longValue + "|1"}},
      {"very long continued line",
       "A = " + longValue + "\\\n" + longValue,
       {"error|unexpected end of file|1", "set||A||" + longValue + longValue + "|2"}},
      {"stray ::", "::\n:: = 1\n::::\n", {"set||::|||1", "set||::||1|2", "set|:|:|||3"}},
      {"a lone backslash continues nothing", "\\\nA = 1\n\\", {"set||A||1|2"}},
      {"binary bytes", bytes("A\0B = \xff\x01\0z\n"), {bytes("set||A\0B||\xff\x01\0z|1")}},
      {"NUL in a section", bytes("a\0::b = 1\n"), {bytes("set|A\0|B||1|1")}},
  };
  for (const FileCase& c : cases) EXPECT_EQ(parseText(c.text), c.expected) << c.what;

  // Random lines over the characters the reader cares about.
  const char alphabet[] = "=:[]\\# \t\r\n\0\xff$HOMEaZ";
  // A fixed seed makes every run test the same 3000 inputs. The generator is the classic linear
  // congruential step, and its higher bits, from bit 16 up, pick characters. seed % 64 gives
  // lengths 0 to 63.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(seed % 64);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    seed = seed * 1103515245u + 12345u;
    // Physical lines are the line feeds plus one for a final unterminated line. Empty text has
    // none, so no event may be reported for it.
    int physical = 0;
    for (char ch : text) physical += ch == '\n';
    if (!text.empty() && text.back() != '\n') ++physical;
    std::istringstream in(text);
    Recorder r;
    r.parse(in, true);
    int previous = 0;
    // Reported numbers must never go backwards and must never pass the last physical line.
    for (int line : r.lines) {
      EXPECT_LE(previous, line);
      EXPECT_LE(line, physical);
      previous = line;
    }
  }
}

TEST(DbContrRCTest, FailedStreamEndsAtOnce) {
  std::istringstream in("A = 1\n");
  // With badbit set before parsing, the reader must report nothing, not even an end-of-file error.
  in.setstate(std::ios::badbit);
  Recorder r;
  r.parse(in, true);
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
