/*
 * Tests the parsing of what-strings (an "@(#)" marker, bracketed product and tag, a name and
 * version, then bracketed description and authors) and DependEntry trees. A DependEntry runs a
 * named program found on PATH, reads its reply, and compares the version found there with a
 * required one, adding a message for each failure. The DependCheck fixture puts its own scripts in
 * a temporary directory placed first on PATH, and restores both PATH and the shared time limit
 * after each test. The timeout tests check that a program that does not end is given up on and
 * that its whole process group is killed.
 */
#include "common/kestova/kvwhat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/kestova/dependon.h"
#include "kit/capture.h"

namespace {

// The name and version are split by a tab; versionScript and the 256-byte tests build their
// replies on the same layout.
const char kServerWhat[] =
    "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]";

TEST(KVWhatTest, ParsesTheSevenParts) {
  KVWhat w(kServerWhat);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.product(), "Orbelline");
  EXPECT_EQ(w.tag(), "KVS-LS");
  EXPECT_EQ(w.name(), "kvserver");
  EXPECT_EQ(w.version(), "3.08");
  // The suffix is the text after the version up to the description bracket: empty here, " beta2"
  // with its leading blank in the second case.
  EXPECT_EQ(w.suffix(), "");
  EXPECT_EQ(w.description(), "Server module");
  EXPECT_EQ(w.authors(), "Development team");
  EXPECT_EQ(w.text(), kServerWhat);

  KVWhat s(
      "@(#)[Kestova] [ZR_API] libzr(api)\t1.72 beta2 [Client, library; v/1] [a@b.example & c]");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.product(), "Kestova");
  EXPECT_EQ(s.name(), "libzr(api)");
  EXPECT_EQ(s.version(), "1.72");
  EXPECT_EQ(s.suffix(), " beta2");
  EXPECT_EQ(s.description(), "Client, library; v/1");
  EXPECT_EQ(s.authors(), "a@b.example & c");
}

TEST(KVWhatTest, MatchesAnywhereOrNotAtAll) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string("kvserver: usage\nother line\n") + kServerWhat + "\n", true},
      {"@(#)[OrbelLine] [X] p 2.00 [d] [a]", true},
      {"@(#)[Orbeline] [X] p 2.00 [d] [a]", false},    // product word
      {"@(#)[Orbelline] [X] p 2 [d] [a]", false},      // version without '.'
      {"@(#)[Orbelline] [X] p 2.00 [d]", false},       // no authors
      {"@(#)[Orbelline] [X1] p 2.00 [d] [a]", false},  // digit in the tag
      {"@(#)[Orbelline] [X] p 2.00 [d] [a@b]", true},
      {"@(#)[Orbelline] [X] p 2.00 [d@e] [a]", false},  // '@' only among authors
      {"", false},
  };
  // Besides finding the what-string after other lines, the cases show that the product word is
  // matched regardless of case, that a blank between name and version is accepted, and that '@' is
  // allowed only among the authors.
  for (const Case& c : cases) {
    KVWhat w(RString(c.text.c_str()));
    EXPECT_EQ(w.ok(), c.ok) << c.text;
    // A rejected text must leave every part empty, not partly filled.
    if (!c.ok) {
      EXPECT_EQ(w.product(), "");
      EXPECT_EQ(w.version(), "");
      EXPECT_EQ(w.authors(), "");
    }
  }
}

TEST(DependEntryTest, ParsesVersionTexts) {
  struct Case {
    const char* text;
    int32_t major, minor;
    const char* written;
  } cases[] = {
      {"3.08", 3, 8, "3.08"},  {"2", 2, 0, "2.00"},   {"2.5", 2, 5, "2.05"},
      {"1.72", 1, 72, "1.72"}, {"x.y", 0, 0, "0.00"}, {"10.100", 10, 100, "10.100"},
  };
  for (const Case& c : cases) {
    // A missing minor part reads as 0, and text that is not a number reads as 0.00; text() pads
    // the minor number to two digits, so "2.5" has minor 5 and is written 2.05, while 100 keeps
    // three digits.
    DependVersion v = DependEntry::parseVersion(c.text);
    EXPECT_EQ(v.majorNumber, c.major) << c.text;
    EXPECT_EQ(v.minorNumber, c.minor) << c.text;
    EXPECT_EQ(v.text(), c.written) << c.text;
  }
}

// Scripts of the test's own on a temporary PATH, answering "-version".
class DependCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH may be unset; the temporary directory is then followed by an empty entry.
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    std::string fresh = dir_.path() + ":" + savedPath_;
    setenv("PATH", fresh.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    // The time limit is shared by all DependEntry objects, so a test that shortens it must not
    // leave it shortened.
    DependEntry::setTimeLimit(DependEntry::kDefaultTimeLimit);
  }

  // A program that prints body's output for "-version".
  void script(const std::string& name, const std::string& body) {
    std::string file = dir_.path() + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    // Without the execute bits, the shell could not run the script by name.
    chmod(file.c_str(), 0755);
  }
  void versionScript(const std::string& name, const std::string& version) {
    script(name, "printf '@(#)[Orbelline] [LS] " + name + "\\t" + version +
                     " [Database server] [Development team]\\n'");
  }

  static bool eval(const DependOnPtr& d, RStringArray& messages) { return d->evaluate(messages); }

  zrtest::TempDir dir_;
  std::string savedPath_;
};

TEST_F(DependCheck, ComparesEachKind) {
  versionScript("zrt-lumastore", "1.95");
  struct Case {
    int32_t kind;
    const char* required;
    bool holds;
    const char* message;
  } cases[] = {
      {DependEntry::EQUAL, "1.95", true, nullptr},
      {DependEntry::EQUAL, "2.0", false, " MUST have version 2.00 but has version 1.95"},
      {DependEntry::NOT_EQUAL, "2.00", true, nullptr},
      {DependEntry::NOT_EQUAL, "1.95", false, " is NOT allowed to have version 1.95"},
      {DependEntry::LESS, "1.96", true, nullptr},
      {DependEntry::LESS, "1.95", false,
       " MUST have a version less than 1.95 but has version 1.95"},
      {DependEntry::LESS_EQUAL, "1.95", true, nullptr},
      {DependEntry::LESS_EQUAL, "1.9", false,
       " MUST have a version less or equal than 1.09 but has version 1.95"},
      {DependEntry::GREATER, "1.94", true, nullptr},
      {DependEntry::GREATER, "1.95", false,
       " MUST have a version greater than 1.95 but has version 1.95"},
      {DependEntry::GREATER_EQUAL, "1.95", true, nullptr},
      {DependEntry::GREATER_EQUAL, "2.00", false,
       " MUST have a version greater or equal than 2.00 but has version 1.95"},
  };
  for (const Case& c : cases) {
    RStringArray messages;
    // The message writes the required version normalized, so "2.0" shows as 2.00 and "1.9" as
    // 1.09, which is below 1.95 and makes LESS_EQUAL fail.
    DependOnPtr d = new DependEntry("zrt-lumastore", c.kind, c.required);
    EXPECT_EQ(eval(d, messages), c.holds) << c.kind << " " << c.required;
    if (c.holds) {
      EXPECT_EQ(messages.count(), 0);
    } else {
      ASSERT_EQ(messages.count(), 1);
      EXPECT_EQ(messages[0], RString("* (DependOn) Command \"zrt-lumastore\"") + c.message);
    }
  }
}

TEST_F(DependCheck, ReadsOnlyTheFirst256Bytes) {
  // Other lines before the what-string are fine...
  script("zrt-noisy",
         "echo 'starting'; echo 'config read'; printf '" + std::string(kServerWhat) + "\\n'");
  // ...but a what-string beyond the first 256 bytes is never seen.
  script("zrt-chatty",
         "i=0; while [ $i -lt 30 ]; do echo 'padding line'; i=$((i+1)); done; "
         "printf '" +
             std::string(kServerWhat) + "\\n'");
  RStringArray messages;
  // zrt-noisy's two lines take 21 bytes, which leaves its what-string inside the first 256;
  // zrt-chatty's 30 lines of 13 bytes take 390 bytes before it.
  EXPECT_TRUE(eval(new DependEntry("zrt-noisy", DependEntry::GREATER_EQUAL, "3.00"), messages));
  EXPECT_FALSE(eval(new DependEntry("zrt-chatty", DependEntry::GREATER_EQUAL, "3.00"), messages));
  ASSERT_EQ(messages.count(), 1);
  // The reply is quoted in parentheses after the fixed text, so the length check below counts 256
  // reply bytes plus the closing parenthesis.
  std::string m = messages[0].chars();
  EXPECT_EQ(m.rfind("* (DependOn) Command \"zrt-chatty\" returned no proper version string. "
                    "(padding line\n",
                    0),
            0u)
      << m;
  // the reply between the parentheses is cut at 256 bytes
  EXPECT_EQ(m.size(), std::string("* (DependOn) Command \"zrt-chatty\" returned no proper version "
                                  "string. (")
                              .size() +
                          256 + 1);
}

TEST_F(DependCheck, MissingProgramOrJunkReplyIsNoProperVersion) {
  script("zrt-junk", "echo 'lumastore version 2.00'");
  RStringArray messages;
  {
    // A missing program still yields a message, with an empty reply between the parentheses.
    zrtest::StderrCapture quiet;  // the shell's own "not found"
    EXPECT_FALSE(eval(new DependEntry("zrt-not-installed", DependEntry::EQUAL, "1.0"), messages));
  }
  EXPECT_FALSE(eval(new DependEntry("zrt-junk", DependEntry::EQUAL, "2.0"), messages));
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[0],
            "* (DependOn) Command \"zrt-not-installed\" returned no proper version string. ()");
  // The junk reply is quoted with its trailing newline.
  EXPECT_EQ(messages[1],
            "* (DependOn) Command \"zrt-junk\" returned no proper version string. "
            "(lumastore version 2.00\n)");
}

bool gone(pid_t pid) {
  // Killed and reaped, or killed and waiting for its new parent to reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat file means the process no longer exists.
  if (!std::getline(stat, line)) return true;
  // The last ')' closes the command name, which may itself hold parentheses; the state letter sits
  // two bytes after it, and 'Z' marks a process that is dead but not yet reaped.
  size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(DependCheck, ProgramThatNeverAnswersIsKilledWithItsGroup) {
  std::string pidFile = dir_.path() + "/helper.pid";
  // The script starts a helper that would keep the pipe open, then waits.
  script("zrt-hang", "sleep 30 & echo $! > " + pidFile + "; wait");
  // With a 400 ms limit, evaluation must end after about that long, allowing 50 ms of slack below,
  // instead of waiting on the background sleep that holds the pipe open.
  DependEntry::setTimeLimit(400);
  RStringArray messages;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(eval(new DependEntry("zrt-hang", DependEntry::GREATER_EQUAL, "1.0"), messages));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(30));  // only guards against a hang
  EXPECT_GE(took, std::chrono::milliseconds(350));
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0], "* (DependOn) Command \"zrt-hang\" returned no proper version string. ()");

  // The helper is polled up to 100 times, 20 ms apart; one that survives is killed so it does not
  // outlive the test.
  pid_t helper = 0;
  std::ifstream(pidFile) >> helper;
  ASSERT_GT(helper, 0);
  bool helperGone = false;
  for (int i = 0; i < 100 && !helperGone; ++i) {
    helperGone = gone(helper);
    if (!helperGone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(helperGone);
  if (!helperGone) kill(helper, SIGKILL);
}

TEST_F(DependCheck, AnswerThenHangIsKilledToo) {
  // A proper what-string, but the program does not end: refused, not waited for.
  script("zrt-linger", std::string("printf '") + kServerWhat + "\\n'; exec sleep 30");
  // Even a valid reply is refused if the program is still running when the 300 ms limit runs out.
  DependEntry::setTimeLimit(300);
  RStringArray messages;
  EXPECT_FALSE(eval(new DependEntry("zrt-linger", DependEntry::GREATER_EQUAL, "3.00"), messages));
  ASSERT_EQ(messages.count(), 1);
  EXPECT_NE(std::string(messages[0].chars()).find("returned no proper version string"),
            std::string::npos);
}

TEST(DependEntryLimit, DefaultIsGenerous) {
  // The limit uses the same unit as setTimeLimit(400) above, about 400 ms in that test, so this
  // default is at least a minute.
  EXPECT_GE(DependEntry::timeLimit(), 60000);
  EXPECT_EQ(DependEntry::timeLimit(), DependEntry::kDefaultTimeLimit);
}

TEST_F(DependCheck, TreesCollectEveryFailedLeaf) {
  versionScript("zrt-new", "2.10");
  versionScript("zrt-old", "1.50");
  DependOnPtr fails = new DependEntry("zrt-old", DependEntry::GREATER_EQUAL, "2.00");
  DependOnPtr fails2 = new DependEntry("zrt-new", DependEntry::LESS, "2.00");
  DependOnPtr holds = new DependEntry("zrt-new", DependEntry::GREATER_EQUAL, "2.00");

  RStringArray messages;
  // The OR holds through its right leaf, yet the failure message of the left leaf is kept.
  EXPECT_TRUE(eval(new DependOR(fails, holds), messages));
  ASSERT_EQ(messages.count(), 1);  // the failing leaf's message is still there
  EXPECT_NE(std::string(messages[0].chars()).find("\"zrt-old\""), std::string::npos);

  messages.clear();
  // Both leaves of the AND are evaluated and both failures are reported, the left one first.
  EXPECT_FALSE(eval(new DependAND(fails, fails2), messages));
  ASSERT_EQ(messages.count(), 2);  // left first
  EXPECT_NE(std::string(messages[0].chars()).find("\"zrt-old\""), std::string::npos);
  EXPECT_NE(std::string(messages[1].chars()).find("\"zrt-new\""), std::string::npos);

  // A server's own tree: both of two flavours may serve, AND another program.
  messages.clear();
  // holds passes and both OR leaves fail, so the OR and then the AND fail; the two messages from
  // the failed leaves are the only ones reported.
  DependOnPtr tree = new DependAND(holds, new DependOR(fails, fails2));
  EXPECT_FALSE(eval(tree, messages));
  EXPECT_EQ(messages.count(), 2);

  messages.clear();
  // A bare DependOn holds and reports nothing.
  EXPECT_TRUE(eval(new DependOn(), messages));
  EXPECT_EQ(messages.count(), 0);
}

TEST(DependEntryDeath, ProgrammingErrorsAreFatal) {
  RStringArray messages;
  // A kind value of 6 is rejected fatally at evaluation, and the abort message names
  // DependEntry::evaluate().
  DependOnPtr bad = new DependEntry("true", 6, "1.0");
  EXPECT_DEATH(bad->evaluate(messages), "DependEntry::evaluate\\(\\)");
  // A null DependOnPtr on either side of an AND or an OR is likewise fatal at evaluation.
  DependOnPtr half = new DependAND(new DependOn(), DependOnPtr());
  EXPECT_DEATH(half->evaluate(messages), "DependAND::evaluate\\(\\) atoms not proper initialized");
  DependOnPtr half2 = new DependOR(DependOnPtr(), new DependOn());
  EXPECT_DEATH(half2->evaluate(messages), "DependOR::evaluate\\(\\) atoms not proper initialized");
}

}  // namespace
