/*
 * Tests the process-wide verbose-output object and the prog_ message helpers. The fixture installs
 * a fresh Verbose through setInstance before each test, then clears it and verbose_flag
 * afterwards, so topic settings and the output file never carry from one test to the next. The
 * cases check how configured topic words match message topics, the stamp prefix, where ZR_VERBOSE
 * lines are written, and the exact text and exit codes of warning, usage, fatal and abort output.
 */
#include "common/utils/verbose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kit/capture.h"

namespace {

// Each test gets a fresh process-wide object, as a program would at start.
class VerboseTest : public testing::Test {
 protected:
  void SetUp() override {
    Verbose::setInstance(new Verbose);
    // verbose_flag is a global, so it is zeroed at both ends to keep one test's setting from
    // reaching the next.
    verbose_flag = 0;
  }
  void TearDown() override {
    Verbose::setInstance(nullptr);
    verbose_flag = 0;
  }
  Verbose& v() { return *Verbose::instance(); }
};

TEST_F(VerboseTest, NothingIsOnUntilTopicsAreSet) {
  EXPECT_TRUE(v().off());
  EXPECT_FALSE(v().isOn("DEB", 1));
  EXPECT_FALSE(v().isOn("DEB_API", 1));
}

TEST_F(VerboseTest, TopicMatching) {
  struct Case {
    const char* config;
    const char* message;
    int flag;
    bool on;
  };
  // Each row replaces the whole configuration and then checks one message. Configured words match
  // without regard to case, but message topics must already be upper case. A message may list
  // several topics joined by '|' with no spaces. ALL turns on every topic. A bare DEB follows the
  // flag argument only when at least one word is configured.
  const Case cases[] = {
      {"deb_api + stamp", "DEB_API", 0, true},
      {"deb_api + stamp", "DEB_IDENTIFY", 0, false},
      {"deb_api + stamp", "deb_api", 0, false},  // message topics are not upper-cased
      {"deb_api", "DEB_X|DEB_API", 0, true},
      {"deb_api", "DEB_X | DEB_Y", 0, false},
      {"deb_api\tdeb_disp", "DEB_DISP", 0, true},
      {"ALL", "ANYTHING_AT_ALL", 0, true},
      {"all", "DEB_API", 0, true},
      {"STAMP", "DEB_API", 0, false},
      {"STAMP", "DEB", 0, false},
      {"STAMP", "DEB", 1, true},  // any configured word lets DEB follow the flag
      {"deb_api", "DEB|DEB_X", 1, true},
      {"", "DEB", 1, false},
  };
  for (const Case& c : cases) {
    v().setTopics(c.config);
    EXPECT_EQ(v().isOn(c.message, c.flag), c.on) << c.config << " / " << c.message;
  }
}

TEST_F(VerboseTest, SetTopicsReplacesTheWholeConfiguration) {
  v().setTopics("ALL STAMP");
  v().setTopics("deb_api");
  EXPECT_FALSE(v().isOn("DEB_DISP", 0));
  EXPECT_EQ(v().prefix(), "");
  v().setTopics("");
  EXPECT_TRUE(v().off());
  EXPECT_FALSE(v().isOn("DEB_API", 0));
}

TEST_F(VerboseTest, StampPrefix) {
  v().setTopics("stamp");
  EXPECT_THAT(v().prefix().chars(),
              testing::MatchesRegex(
                  "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,6}: "));
  // The microseconds are not padded; the time is GMT.
  EXPECT_EQ(Verbose::stampText(0, 5), "1970/01/01 00:00:00.5: ");
  // 86400 + 3661 seconds is one day plus 1 h 1 min 1 s, which gives 1970/01/02 01:01:01.
  EXPECT_EQ(Verbose::stampText(86400 + 3661, 123456), "1970/01/02 01:01:01.123456: ");
}

TEST_F(VerboseTest, LinesGoToStandardErrorByDefault) {
  zrtest::StderrCapture cap;
  v().setTopics("DEB_API");
  ZR_VERBOSE("DEB_API",
             "value " << 42 << ' ' << RString("x") << " " << static_cast<void*>(nullptr));
  ZR_VERBOSE("DEB_OTHER", "not written");
  EXPECT_EQ(cap.text(), "value 42 x nil\n");
}

TEST_F(VerboseTest, LogFileIsAppendedAndMissingDirectoryFallsBack) {
  zrtest::TempDir dir;
  std::string log = dir.path() + "/verbose.log";
  v().setTopics("ALL");
  ASSERT_TRUE(v().setFile(log.c_str()));
  ZR_VERBOSE("DEB_API", "first");
  ASSERT_TRUE(v().setFile(log.c_str()));
  ZR_VERBOSE("DEB_API", "second");
  EXPECT_EQ(zrtest::readFile(log), "first\nsecond\n");

  zrtest::StderrCapture cap;
  // A setFile that cannot open its path returns false and leaves output on stderr, and "-" also
  // selects stderr. The capture starts before the failing call so both later lines land in it.
  EXPECT_FALSE(v().setFile((dir.path() + "/missing/dir/log").c_str()));
  EXPECT_EQ(v().file(), stderr);
  ZR_VERBOSE("DEB_API", "to stderr");
  EXPECT_TRUE(v().setFile("-"));
  ZR_VERBOSE("DEB_API", "again");
  EXPECT_EQ(cap.text(), "to stderr\nagain\n");
}

TEST(ProgMessages, LinesWithoutProgramName) {
  zrtest::StderrCapture cap;
  prog_warning("disk full");
  prog_message("hello");
  prog_set_usage("-port N", "-port 418\n");
  prog_usage();
  // The program-name part before each ': ' is empty because prog_init runs only inside the death
  // test's child process.
  EXPECT_EQ(cap.text(), ": WARNING: disk full\n: hello\nUSAGE:  -port N\n\nDEFAULTS:\n-port 418\n");
}

void countingHook() { std::fprintf(stderr, "hook\n"); }

TEST(ProgMessagesDeathTest, FatalRunsHookAndExitsWithCode) {
  // prog_fatal writes its named line first, then runs the hook, then exits with the given code.
  // Calling prog_init inside the child keeps the name out of every other test.
  EXPECT_EXIT(
      {
        prog_init("kvserver", countingHook);
        prog_fatal("cannot listen", 101);
      },
      testing::ExitedWithCode(101), "^kvserver: fatal: cannot listen\nhook\n$");
  EXPECT_DEATH(prog_abort("broken"), "^: aborting: broken\n$");
}

}  // namespace
