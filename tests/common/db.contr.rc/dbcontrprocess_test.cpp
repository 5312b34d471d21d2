// Server process descriptions: expansion of $HOME, $ENV{} and the command
// markers, and the start time of a timed process.
#include "common/db.contr.rc/dbcontrprocess.h"

#include <gtest/gtest.h>

#include <string>

#include "common/db.contr.rc/conftest.h"
#include "common/db.contr.rc/setupparameter.h"
#include "common/utils/environ.h"

namespace {

using conftest::EnvScope;
using conftest::str;

// Whether s has the shape "YYYY/MM/DD hh:mm:ss".
bool isTimeText(const std::string& s) {
  // A 'd' in the shape stands for one digit, and every other character must match exactly. For
  // example, "1999/04/30 10:00:00" is 19 characters, like the shape.
  const std::string shape = "dddd/dd/dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  return true;
}

// Today's GMT date, "YYYY/MM/DD".
std::string todayGMT() {
  RString now;
  Environ::timeString_now(now);
  // The first ten characters of the current time string are taken as the date, "YYYY/MM/DD".
  return str(now).substr(0, 10);
}

TEST(DbContrProcessTest, ExpandsValues) {
  EnvScope home("HOME", "/u");
  EnvScope dirx("DIRX", "/d");
  EnvScope nested("DIRY", "$ENV{DIRX}");
  DbContrProcess p("VAULTKEEP", false);
  struct Case {
    const char* text;
    const char* expected;
  };
  // $HOME is expanded in any letter case, $ENV{NAME} only in upper case. Expansion is single-pass,
  // so DIRY yields the literal "$ENV{DIRX}". An unset or empty name expands to nothing. An
  // unclosed "$ENV{" is left as it is.
  const Case cases[] = {
      {"$home/lumastore", "/u/lumastore"},
      {"$HOME/a:$Home/b", "/u/a:/u/b"},
      {"$ENV{DIRX}/log", "/d/log"},
      {"$ENV{DIRX}$ENV{DIRX}", "/d/d"},
      {"$ENV{DIRY}/x", "$ENV{DIRX}/x"},
      {"$ENV{NO_SUCH_VARIABLE_HERE}/log", "/log"},
      {"$ENV{DIRX/log", "$ENV{DIRX/log"},
      {"$env{DIRX}", "$env{DIRX}"},
      {"$ENV{}x", "x"},
      {"$ENV{DIRX}/$ENV{", "/d/$ENV{"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    RString t(c.text);
    DbContrProcess::expand(t);
    EXPECT_EQ(str(t), c.expected) << c.text;
  }
  // Setters expand their value, while the notes passed with log and errors are kept verbatim.
  p.setWdir("$home/lumastore");
  EXPECT_EQ(str(p.wdir()), "/u/lumastore");
  p.setLog("$ENV{DIRX}/log", "$ENV{DIRX}");
  EXPECT_EQ(str(p.log()), "/d/log");
  EXPECT_EQ(str(p.logNote()), "$ENV{DIRX}");
  p.setErrors("$HOME/err", "note");
  EXPECT_EQ(str(p.errors()), "/u/err");
  EXPECT_EQ(str(p.errorsNote()), "note");
  p.setPort("$ENV{DIRX}");
  EXPECT_EQ(str(p.port()), "/d");
  {
    // Within this scope DIRX is unset, so the same log text now expands to "/log". Expansion
    // happens when the setter runs.
    EnvScope unset("DIRX", nullptr);
    p.setLog("$ENV{DIRX}/log", "");
    EXPECT_EQ(str(p.log()), "/log");
  }
}

TEST(DbContrProcessTest, ExpandsTheCommand) {
  EnvScope home("HOME", "/u");
  EnvScope bin("BINDIR", "/opt/bin");
  DbContrProcess p("LUMASTORE", true);
  EXPECT_EQ(str(p.name()), "LUMASTORE");
  EXPECT_TRUE(p.flag());
  ServerFlavour native;
  ASSERT_TRUE(DatabaseFlavour::find("NATIVE", native));
  p.setCommand(native.command);
  p.setPort("2999");
  p.setLog("$HOME/l", "");
  // command(true) replaces the $LOG marker with the expanded log. command(false) leaves the
  // markers in place.
  EXPECT_EQ(str(p.command(true)), "lumastore -p 2999 -log \"/u/l\"");
  EXPECT_EQ(str(p.command(false)), "lumastore -p 2999 -log \"$LOG\"");

  // Markers are matched in any case ($port, $Log, $ERRORS, $wdir). $ENV{} and $HOME expand in the
  // same pass.
  p.setCommand("$ENV{BINDIR}/x -p $port -l $Log -e $ERRORS -d $wdir $HOME");
  p.setErrors("/e", "");
  p.setWdir("/w1");
  EXPECT_EQ(str(p.command(true)), "/opt/bin/x -p 2999 -l /u/l -e /e -d /w1 /u");
  // A later change is seen by the next expansion.
  p.setWdir("/w2");
  // Markers are filled in when command() runs, not when the command is set, so the new wdir
  // appears.
  EXPECT_EQ(str(p.command(true)), "/opt/bin/x -p 2999 -l /u/l -e /e -d /w2 /u");
  p.setPort("3000");
  p.setLog("/l2", "");
  p.setErrors("/e2", "");
  EXPECT_EQ(str(p.command(true)), "/opt/bin/x -p 3000 -l /l2 -e /e2 -d /w2 /u");
  p.setName("OTHER");
  EXPECT_EQ(str(p.name()), "OTHER");
}

TEST(DbContrProcessTest, HomelessLeavesHomeEmpty) {
  EnvScope home("HOME", nullptr);
  DbContrProcess p("X", false);
  p.setWdir("$HOME/x");
  EXPECT_EQ(str(p.wdir()), "/x");
  // The next constructor that finds HOME set fills the cache.
  ::setenv("HOME", "/later", 1);
  DbContrProcess q("Y", false);
  q.setWdir("$HOME/x");
  EXPECT_EQ(str(q.wdir()), "/later/x");
}

TEST(DbContrProcessTest, StartAndInterval) {
  DbContrProcess p("POOLUPDATE", false);
  EXPECT_EQ(str(p.interval()), "daily");
  EXPECT_TRUE(isTimeText(str(p.start()))) << str(p.start());

  struct Case {
    const char* start;
    std::string expected;  // empty: today's date is checked instead
  };
  // The date is read before and after setStart, so a run that crosses midnight GMT still matches
  // one of them.
  const std::string before = todayGMT();
  p.setStart("9:30", "");
  const std::string after = todayGMT();
  EXPECT_TRUE(str(p.start()) == before + " 09:30" || str(p.start()) == after + " 09:30")
      << str(p.start());
  EXPECT_EQ(str(p.interval()), "daily");

  // When a date is given it is kept. A one-digit hour is padded to two digits, and minutes or
  // seconds are not added.
  const Case cases[] = {
      {"1999/04/30 10:00:00", "1999/04/30 10:00:00"},
      {"1999/04/30 9:30", "1999/04/30 09:30"},
      {"1999/04/30 9", "1999/04/30 09"},
      {"1999/04/30 12", "1999/04/30 12"},
  };
  for (const Case& c : cases) {
    p.setStart(c.start, "weekly");
    EXPECT_EQ(str(p.start()), c.expected) << c.start;
  }
  EXPECT_EQ(str(p.interval()), "weekly");

  // An empty start falls back to a full current timestamp. An empty interval keeps the earlier
  // "weekly".
  p.setStart("", "");
  EXPECT_TRUE(isTimeText(str(p.start()))) << str(p.start());
  EXPECT_EQ(str(p.interval()), "weekly");
}

}  // namespace
