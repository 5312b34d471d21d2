#include "common/utils/environ.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;
using zrtest::VerboseScope;

// Runs with TZ set to a POSIX zone rule (no zone files needed), then puts
// the previous TZ back. tzset makes the C library read it at once.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

std::string decodeGMT(uint32_t value) {
  RString out;
  Environ::decodeTimeGMT(out, value);
  return str(out);
}

bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

const uint32_t kEpoch = 0x80000000u;       // 1970/01/01 00:00:00 GMT
const uint32_t kUnreadable = 2146764120u;  // 0000/01/01, also any unreadable year

// ---- encoded times ----

struct EncodeCase {
  const char* text;
  uint32_t expected;
};

TEST(EnvironEncodeTime, GmtTable) {
  const EncodeCase cases[] = {
      // From 1970 on: seconds since the epoch with bit 31 set.
      {"1970/01/01 00:00:00", kEpoch},
      {"1998/07/13 00:00:00", kEpoch + 900288000u},
      {"98/07/13", kEpoch + 900288000u},  // two-digit year: 1900 + value
      {"2000/02/29 12:34:56", kEpoch + 951827696u},
      {"2037/12/31 23:59:59", kEpoch + 2145916799u},
      // Reading stops at a wrong separator or a non-digit; the rest defaults.
      {"1998-07-13", kEpoch + 883612800u},
      {"1998/07/13T10:00:00", kEpoch + 900288000u},
      {"1998/07/13 1", kEpoch + 900324000u},     // lone digit is its tens: 10 h
      {"1998/07/13 10:3", kEpoch + 900325800u},  // 10:30
      {"1998/7/13", kEpoch + 1064966400u},       // month 70: 2003/10/01
      // Out-of-range fields roll over.
      {"1999/12/31 23:59:60", kEpoch + 946684800u},
      {"2001/02/29", kEpoch + 983404800u},
      {"2000/13/01", kEpoch + 978307200u},
      {"1999/00/00", kEpoch + 912384000u},  // 1998/11/30
      {"1970/00/01", kEpoch},               // before the epoch counts as the epoch
      // After 2038/01/19 03:14:07 the value saturates instead of wrapping.
      {"2038/01/19 03:14:06", 0xFFFFFFFEu},
      {"2038/01/19 03:14:07", 0xFFFFFFFFu},
      {"2038/01/19 03:14:08", 0xFFFFFFFFu},
      {"2106/02/07 06:28:16", 0xFFFFFFFFu},  // would wrap to exactly 1970
      {"9999/12/31 23:59:59", 0xFFFFFFFFu},
      // Before 1970: day numbers, 2147483647 being 1969/12/31.
      {"1969/12/31 23:59:59", 2147483647u},
      {"69/12/31", 2147483647u},
      {"1969/01/01", 2147483647u - 364},
      {"1969/02/30", 2147483341u},  // day clamped: 1969/02/28
      {"1968/02/30", 2147482976u},  // 1968/02/29
      {"1900/02/29", 2147458139u},  // 1900 is not a leap year
      {"1600/02/29", 2147348567u},  // 1600 is
      {"1969/00/00", 2147483647u - 364},
      {"1969/13/40", 2147483647u},
      {"1969/7/4", 2147483617u},     // month 70 clamped to 12, day 1
      {"12345/01/01", 2147214830u},  // at most four year digits: 1234
      {"0001/01/01", 2146764486u},
      {"0000/01/01", kUnreadable},
      // Unreadable years.
      {"abc", kUnreadable},
      {"", kUnreadable},
      {"123/01/01", kUnreadable},
      {"1/01/01", kUnreadable},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(Environ::encodeTimeGMT(c.text), c.expected) << c.text;
  }
}

TEST(EnvironEncodeTime, GmtNormalisesLikeTimegm) {
  // Any two-digit fields, compared with the C library's GMT conversion.
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> year(1970, 2040);
  std::uniform_int_distribution<int> field(0, 99);
  for (int i = 0; i < 20000; ++i) {
    struct tm t = {};
    t.tm_year = year(random) - 1900;
    t.tm_mon = field(random);
    t.tm_mday = field(random);
    t.tm_hour = field(random);
    t.tm_min = field(random);
    t.tm_sec = field(random);
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    --t.tm_mon;
    long long seconds = timegm(&t);
    if (seconds < 0) seconds = 0;
    if (seconds > 0x7FFFFFFF) seconds = 0x7FFFFFFF;
    ASSERT_EQ(Environ::encodeTimeGMT(text), kEpoch | static_cast<uint32_t>(seconds)) << text;
  }
}

struct DecodeCase {
  uint32_t value;
  const char* text;
};

TEST(EnvironDecodeTime, GmtTable) {
  const DecodeCase cases[] = {
      {kEpoch, "1970/01/01 00:00:00"},
      {kEpoch + 951827696u, "2000/02/29 12:34:56"},
      {0xFFFFFFFFu, "2038/01/19 03:14:07"},
      {2147483647u, "1969/12/31 00:00:00"},
      {2147483647u - 364, "1969/01/01 00:00:00"},
      {2147456679u, "1896/02/29 00:00:00"},
      {2147456985u, "1896/12/31 00:00:00"},
      {kUnreadable, "0000/01/01 00:00:00"},
      // Below year 0 the day count goes on; the smallest value is a day in
      // the year -5877641.
      {kUnreadable - 1, "-001/12/31 00:00:00"},
      {0u, "-5877641/06/23 00:00:00"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decodeGMT(c.value), c.text) << c.value;
  }
}

TEST(EnvironEncodeTime, EveryDateBefore1970RoundTrips) {
  // Consecutive dates encode to consecutive values ending at 2147483647,
  // and each decodes to its own date at midnight.
  uint32_t expected = 2146764486u;  // 0001/01/01
  char text[32];
  for (int y = 1; y <= 1969; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= daysIn(y, m); ++d) {
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, d);
        const uint32_t value = Environ::encodeTimeGMT(text);
        ASSERT_EQ(value, expected) << text;
        ASSERT_EQ(decodeGMT(value), std::string(text) + " 00:00:00");
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected - 1, 2147483647u);
}

TEST(EnvironEncodeTime, GmtInstantsFrom1970To2037RoundTrip) {
  // A stride that is prime in seconds visits every time of day and date.
  for (long long t = 0; t <= 2145916799LL; t += 86400LL * 3 + 3607) {
    const time_t tt = static_cast<time_t>(t);
    struct tm parts;
    ASSERT_NE(gmtime_r(&tt, &parts), nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    const uint32_t value = Environ::encodeTimeGMT(text);
    ASSERT_EQ(value, kEpoch | static_cast<uint32_t>(t)) << text;
    ASSERT_EQ(decodeGMT(value), text);
  }
}

TEST(EnvironEncodeTime, GmtDoesNotDependOnTheZone) {
  const char* const zones[] = {"XST-05:30", "EST5EDT,M3.2.0,M11.1.0",
                               "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  for (const char* zone : zones) {
    ZoneScope scope(zone);
    EXPECT_EQ(Environ::encodeTimeGMT("1970/01/01 00:00:00"), kEpoch) << zone;
    EXPECT_EQ(Environ::encodeTimeGMT("1998/07/13 00:00:00"), kEpoch + 900288000u) << zone;
    EXPECT_EQ(Environ::encodeTimeGMT("2000/02/29 12:34:56"), kEpoch + 951827696u) << zone;
    EXPECT_EQ(Environ::encodeTimeGMT("1969/12/31 23:59:59"), 2147483647u) << zone;
    EXPECT_EQ(Environ::encodeTimeGMT("2038/01/19 03:14:08"), 0xFFFFFFFFu) << zone;
    EXPECT_EQ(decodeGMT(kEpoch + 951827696u), "2000/02/29 12:34:56") << zone;
  }
}

TEST(EnvironEncodeTime, LocalFollowsTheZoneAndDaylightSaving) {
  {
    ZoneScope scope("EST5EDT,M3.2.0,M11.1.0");
    RString out;
    Environ::localToGMT(out, "1998/07/13 00:00:00");  // summer: 4 hours west
    EXPECT_EQ(str(out), "1998/07/13 04:00:00");
    Environ::localToGMT(out, "1998/01/13 00:00:00");  // winter: 5 hours west
    EXPECT_EQ(str(out), "1998/01/13 05:00:00");
    Environ::gmtToLocal(out, "1998/07/13 04:00:00");
    EXPECT_EQ(str(out), "1998/07/13 00:00:00");
    Environ::decodeTimeLocal(out, kEpoch);
    EXPECT_EQ(str(out), "1969/12/31 19:00:00");
  }
  {
    ZoneScope scope("XST-05:30");
    EXPECT_EQ(Environ::encodeTimeLocal("1998/07/13 05:30:00"), kEpoch + 900288000u);
    // Local midnight of 1970/01/01 lies before the epoch: counts as the epoch.
    EXPECT_EQ(Environ::encodeTimeLocal("1970/01/01 00:00:00"), kEpoch);
    EXPECT_EQ(Environ::encodeTimeLocal("2100/01/01"), 0xFFFFFFFFu);
    // Before 1970 only the date counts; the zone plays no part.
    EXPECT_EQ(Environ::encodeTimeLocal("1969/12/31 23:59:59"), 2147483647u);
    EXPECT_EQ(Environ::encodeTimeLocal("abc"), kUnreadable);
  }
}

TEST(EnvironStartUp, ZoneOffsetIsReadFromTheStartUpZone) {
  // The offset is fixed when the process starts, so check it in a fresh
  // process started with a zone 5:30 east of GMT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZoneScope scope("XST-05:30");
  EXPECT_EXIT(std::exit(Environ::zoneOffset() == -19800 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// ---- time texts ----

TEST(EnvironTimeString, FormatsGmtAndLocal) {
  const struct {
    long long t;
    const char* text;
  } cases[] = {
      {0, "1970/01/01 00:00:00"},
      {951827696, "2000/02/29 12:34:56"},
      {-1, "1969/12/31 23:59:59"},
      {253402300799LL, "9999/12/31 23:59:59"},
      {253402300800LL, "10000/01/01 00:00:00"},
  };
  RString out;
  for (const auto& c : cases) {
    Environ::timeString(out, static_cast<time_t>(c.t), false);
    EXPECT_EQ(str(out), c.text) << c.t;
  }
  ZoneScope scope("XST-05:30");
  Environ::timeString(out, 0, true);
  EXPECT_EQ(str(out), "1970/01/01 05:30:00");
}

TEST(EnvironTimeString, FailedConversionGivesEmptyText) {
  RString out("unchanged?");
  zrtest::StderrCapture quiet;
  Environ::timeString(out, std::numeric_limits<time_t>::max(), false);
  EXPECT_EQ(str(out), "");
  EXPECT_EQ(quiet.text(), "");

  VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  out = "unchanged?";
  Environ::timeString(out, std::numeric_limits<time_t>::max(), true);
  EXPECT_EQ(str(out), "");
  EXPECT_EQ(capture.text(), "Environ::timeString(): time function failed, error was: " +
                                std::to_string(EOVERFLOW) + "\n");
}

TEST(EnvironTimeString, NowIsCurrentGmt) {
  const time_t before = time(nullptr);
  RString out;
  Environ::timeString_now(out);
  const time_t after = time(nullptr);
  ASSERT_EQ(out.length(), 19) << str(out);
  const uint32_t value = Environ::encodeTimeGMT(out.chars()) & 0x7FFFFFFFu;
  EXPECT_GE(value, static_cast<uint32_t>(before));
  EXPECT_LE(value, static_cast<uint32_t>(after));
}

// ---- environment ----

TEST(EnvironVariables, UnsetLeavesOutputsUnchanged) {
  unsetenv("ZR_ENV_TEST_UNSET");
  RString text("keep");
  int number = 17;
  bool flag = true;
  EXPECT_FALSE(Environ::getenv("ZR_ENV_TEST_UNSET", text));
  EXPECT_FALSE(Environ::getenv_int("ZR_ENV_TEST_UNSET", number));
  EXPECT_FALSE(Environ::getenv_bool("ZR_ENV_TEST_UNSET", flag));
  EXPECT_EQ(str(text), "keep");
  EXPECT_EQ(number, 17);
  EXPECT_TRUE(flag);
}

TEST(EnvironVariables, BoolIsTrueOnlyForTrueAndOne) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"true", true}, {"1", true}, {"TRUE", false},  {"yes", false},
               {"0", false},   {"", false}, {"true ", false}, {"11", false}};
  for (const auto& c : cases) {
    setenv("ZR_ENV_TEST_BOOL", c.value, 1);
    bool flag = !c.expected;
    EXPECT_TRUE(Environ::getenv_bool("ZR_ENV_TEST_BOOL", flag)) << c.value;
    EXPECT_EQ(flag, c.expected) << "'" << c.value << "'";
  }
}

TEST(EnvironVariables, IntReadsLikeStrtol) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"42", 42}, {"-7", -7}, {" 5", 5}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0}};
  for (const auto& c : cases) {
    setenv("ZR_ENV_TEST_INT", c.value, 1);
    int number = 99;
    EXPECT_TRUE(Environ::getenv_int("ZR_ENV_TEST_INT", number)) << c.value;
    EXPECT_EQ(number, c.expected) << "'" << c.value << "'";
  }
}

TEST(EnvironVariables, PutenvVariantsSetTheProcessEnvironment) {
  // Each value is also checked through the C library, which sees the same
  // environment as child processes will.
  ASSERT_TRUE(Environ::putenv("ZR_ENV_TEST_PUT", "a=b c"));
  EXPECT_STREQ(std::getenv("ZR_ENV_TEST_PUT"), "a=b c");
  RString text;
  EXPECT_TRUE(Environ::getenv("ZR_ENV_TEST_PUT", text));
  EXPECT_EQ(str(text), "a=b c");

  // Replacing a value: the earlier block stays allocated (and reachable, so
  // the leak checker of a sanitised build stays quiet).
  ASSERT_TRUE(Environ::putenv_cstr("ZR_ENV_TEST_PUT", ""));
  EXPECT_TRUE(Environ::getenv("ZR_ENV_TEST_PUT", text));
  EXPECT_EQ(str(text), "");

  ASSERT_TRUE(Environ::putenv_int("ZR_ENV_TEST_PUT", INT_MIN));
  EXPECT_STREQ(std::getenv("ZR_ENV_TEST_PUT"), "-2147483648");
  int number = 0;
  EXPECT_TRUE(Environ::getenv_int("ZR_ENV_TEST_PUT", number));
  EXPECT_EQ(number, INT_MIN);

  bool flag = false;
  ASSERT_TRUE(Environ::putenv_bool("ZR_ENV_TEST_PUT", true));
  EXPECT_STREQ(std::getenv("ZR_ENV_TEST_PUT"), "true");
  EXPECT_TRUE(Environ::getenv_bool("ZR_ENV_TEST_PUT", flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(Environ::putenv_bool("ZR_ENV_TEST_PUT", false));
  EXPECT_STREQ(std::getenv("ZR_ENV_TEST_PUT"), "false");
  EXPECT_TRUE(Environ::getenv_bool("ZR_ENV_TEST_PUT", flag));
  EXPECT_FALSE(flag);
}

// ---- user and host ----

TEST(EnvironUser, GetpwAndUserNameAreTheRealUser) {
  const struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr) << "the test user has no password-file entry";
  RString name("x");
  RString password("y");
  EXPECT_TRUE(Environ::getpw(name, password));
  EXPECT_EQ(str(name), entry->pw_name);
  EXPECT_EQ(str(password), entry->pw_passwd);
  EXPECT_EQ(str(Environ::userName()), entry->pw_name);
}

TEST(EnvironHost, LocalNameAndAddressAreThoseOfThisHost) {
  char name[HOST_NAME_MAX + 2] = {};
  ASSERT_EQ(gethostname(name, HOST_NAME_MAX + 1), 0);
  EXPECT_EQ(str(Environ::hostName_local()), name);
  EXPECT_FALSE(Environ::hostName_local().length() == 0);
  RString address;
  if (Environ::hostAddress(name, address)) {
    EXPECT_EQ(str(Environ::hostAddress_local()), str(address));
  } else {
    EXPECT_EQ(str(Environ::hostAddress_local()), "");
  }
}

TEST(EnvironHost, DottedAddressPassesWithoutTheResolver) {
  VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  RString address;
  EXPECT_TRUE(Environ::hostAddress("127.0.0.1", address));
  EXPECT_EQ(str(address), "127.0.0.1");
  // Only the entry trace: the resolver was not asked.
  EXPECT_EQ(capture.text(), "Environ::hostAddress() entering\n");
}

TEST(EnvironHost, ResolvesNamesAndReportsFailures) {
  RString address("unchanged");
  EXPECT_TRUE(Environ::hostAddress("localhost", address));
  EXPECT_EQ(str(address), "127.0.0.1");

  // A leading zero is not the canonical dotted form: it goes to the resolver,
  // which still reads it as an address.
  EXPECT_TRUE(Environ::hostAddress("127.000.000.001", address));
  EXPECT_EQ(str(address), "127.0.0.1");

  address = "unchanged";
  {
    zrtest::StderrCapture quiet;
    EXPECT_FALSE(Environ::hostAddress("no-such-host.invalid", address));
    EXPECT_EQ(quiet.text(), "");
  }
  EXPECT_EQ(str(address), "unchanged");

  VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  EXPECT_FALSE(Environ::hostAddress("no-such-host.invalid", address));
  EXPECT_EQ(str(address), "unchanged");
  const std::string text = capture.text();
  const std::string expected =
      "Environ::hostAddress() entering\n"
      "Environ::hostAddress() will leave soon\n"
      "Environ::hostAddress(const RString&,RString&): gethostbyname() failed, h_errno was: ";
  EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
}

TEST(EnvironHost, ReverseLookup) {
  RString name("unchanged");
  EXPECT_TRUE(Environ::hostName("127.0.0.1", name));
  EXPECT_NE(str(name), "unchanged");
  EXPECT_NE(name.length(), 0);

  name = "unchanged";
  VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  EXPECT_FALSE(Environ::hostName("not.an.address", name));
  EXPECT_FALSE(Environ::hostName("255.255.255.255", name));  // inet_addr gives -1
  EXPECT_EQ(str(name), "unchanged");
  EXPECT_EQ(capture.text(),
            "Environ::hostName(const RString&,RString&): bad address: not.an.address\n"
            "Environ::hostName(const RString&,RString&): bad address: 255.255.255.255\n");
}

TEST(EnvironHost, LongHostNameIsKeptWhole) {
  // The longest name the system allows, set in a private namespace so that
  // the machine's name is untouched; a fresh program reads it at start-up.
  // The start-up also looks the name up: a network namespace of its own
  // keeps that lookup from leaving the machine. Needs the right to create
  // the namespaces.
  const std::string longName(64, 'h');
  zrtest::TempDir dir;
  const std::string out = dir.path() + "/hostname";
  const int code = zrtest::runInChild([&] {
    if (unshare(CLONE_NEWUTS | CLONE_NEWNET) != 0) return 77;
    if (sethostname(longName.c_str(), longName.size()) != 0) return 77;
    if (!std::freopen(out.c_str(), "w", stdout)) return 78;
    execl(ZR_HOSTNAME_PROBE, "hostname_probe", static_cast<char*>(nullptr));
    return 78;
  });
  if (code == 77) GTEST_SKIP() << "no permission to set a private host name";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(zrtest::readFile(out), longName + "\n");
}

// ---- TimeVal ----

TEST(TimeValTest, ConstructorNormalises) {
  const struct {
    long sec, usec, wantSec, wantUsec;
  } cases[] = {
      {1, 2500000, 3, 500000}, {0, 1000000, 1, 0},
      {2, 999999, 2, 999999},  {0, -5, 0, -5},  // negative microseconds are kept
      {-5, 0, -1, 0},          {-1, 7, -1, 0},  // infinite
  };
  for (const auto& c : cases) {
    const TimeVal t(c.sec, c.usec);
    EXPECT_EQ(t.sec(), c.wantSec) << c.sec << "," << c.usec;
    EXPECT_EQ(t.usec(), c.wantUsec) << c.sec << "," << c.usec;
    EXPECT_EQ(t.isInfinite(), c.wantSec < 0);
  }
}

TEST(TimeValTest, InfiniteIsTracedOnlyWhenVerbose) {
  {
    zrtest::StderrCapture quiet;
    TimeVal t(-5, 0);
    EXPECT_EQ(quiet.text(), "");
  }
  VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  TimeVal infinite(-5, 0);
  TimeVal finite(5, 0);
  EXPECT_EQ(capture.text(), "TimeVal::TimeVal(long,long): infinite timeout\n");
}

TEST(TimeValTest, Arithmetic) {
  const struct {
    TimeVal a;
    char op;
    TimeVal b;
    long sec, usec;
  } cases[] = {
      {TimeVal(1, 600000), '+', TimeVal(0, 500000), 2, 100000},
      {TimeVal(1, 500000), '+', TimeVal(2, 500000), 4, 0},
      {TimeVal(1, 0), '+', TimeVal(0, -5), 0, 999995},  // borrow: seconds positive
      {TimeVal(0, 0), '+', TimeVal(0, -5), 0, -5},      // no borrow at 0 seconds
      {TimeVal(1, 100000), '-', TimeVal(0, 200000), 0, 900000},
      {TimeVal(5, 0), '-', TimeVal(5, 0), 0, 0},
      {TimeVal(0, 500000), '-', TimeVal(1, 0), -1, 500000},
      {TimeVal(2, 0), '-', TimeVal(0, -1500000), 3, 500000},  // one carry only
  };
  for (const auto& c : cases) {
    const TimeVal r = c.op == '+' ? c.a + c.b : c.a - c.b;
    EXPECT_EQ(r.sec(), c.sec) << c.a.sec() << "." << c.a.usec() << c.op << c.b.sec() << "."
                              << c.b.usec();
    EXPECT_EQ(r.usec(), c.usec) << c.a.sec() << "." << c.a.usec() << c.op << c.b.sec() << "."
                                << c.b.usec();
  }
}

TEST(TimeValTest, Ordering) {
  const TimeVal a(1, 500000);
  const TimeVal b(1, 600000);
  const TimeVal c(2, 0);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_TRUE(c > a);
  EXPECT_FALSE(a < a);
  EXPECT_FALSE(a > a);
  EXPECT_TRUE(a == TimeVal(0, 1500000));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(TimeVal(1, 0) == TimeVal(0, 1000000 - 1));
}

TEST(TimeValTest, NowIsTheTimeOfDay) {
  const time_t before = time(nullptr);
  const TimeVal t = TimeVal::now();
  const time_t after = time(nullptr);
  EXPECT_GE(t.sec(), before);
  EXPECT_LE(t.sec(), after);
  EXPECT_GE(t.usec(), 0);
  EXPECT_LE(t.usec(), 999999);
  EXPECT_FALSE(TimeVal::now() < t);
}

}  // namespace
