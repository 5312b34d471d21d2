/*
 * Tests RobustDate, which reads a date written in any of four forms (year/month/day, RFC 1036, RFC
 * 1123 and the C library's asctime text) and leaves the broken-down fields, an encoded time and a
 * status behind. On success the status is minus the characters read; on failure it is zero or
 * positive, the place where the last form tried gave up. Each text is parsed from an exact-length
 * copy through Parsed, so the parser must respect its length argument. The DateUtils pieces the
 * forms are built from are checked one by one, and the verbose traces show which form failed
 * where.
 */
#include "common/utils/robustdate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

// Parses a private copy of exactly the text's bytes, with no NUL after it,
// so that a read past the length is caught by the address sanitizer.
struct Parsed {
  explicit Parsed(const std::string& text) : bytes(text.begin(), text.end()) {
    date = new RobustDate(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  ~Parsed() { delete date; }
  // Copying is refused because the destructor deletes date; two copies would delete the same
  // RobustDate.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  std::vector<char> bytes;
  RobustDate* date;
};

// The broken-down fields of d against the expected ones, named by text.
void expectFields(const TMDate& d, const TMDate& want, const std::string& text) {
  EXPECT_EQ(d.year, want.year) << text;
  EXPECT_EQ(d.mon, want.mon) << text;
  EXPECT_EQ(d.mday, want.mday) << text;
  EXPECT_EQ(d.hour, want.hour) << text;
  EXPECT_EQ(d.min, want.min) << text;
  EXPECT_EQ(d.sec, want.sec) << text;
  EXPECT_EQ(d.wday, want.wday) << text;
}

// Builds the expected fields in argument order; the tables count months from 0, so November is 10,
// and wday is 0 wherever the text names no weekday.
TMDate fields(int32_t year, int32_t mon, int32_t mday, int32_t hour, int32_t min, int32_t sec,
              int32_t wday) {
  TMDate d;
  d.year = year;
  d.mon = mon;
  d.mday = mday;
  d.hour = hour;
  d.min = min;
  d.sec = sec;
  d.wday = wday;
  return d;
}

std::string format(const char* pattern, const struct tm& tm) {
  char buf[128];
  // strftime returns 0 if the text would not fit in 128 bytes, which gives an empty string; every
  // pattern used here is far shorter.
  size_t n = strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Instants from 1970 to the last second the encoded time can hold.
std::vector<time_t> instants() {
  std::vector<time_t> out = {0,         59,        784111777,  915148799,
                             951782400, 978307200, 1234567890, 2147483647};
  // A fixed-seed linear congruential sequence, so every run checks the same 200 instants; masking
  // with 0x7FFFFFFF keeps each one at or below 2147483647.
  uint32_t x = 12345;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<time_t>(x & 0x7FFFFFFFu));
  }
  return out;
}

TEST(RobustDate, ReadsTheCLibrarysTextOfKnownInstantsInEveryForm) {
  for (time_t t : instants()) {
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    // Sets the top bit over the seconds since 1970; timegm of the gmtime result gives t back, so
    // this is 0x80000000 | t.
    const uint32_t expected = 0x80000000u | static_cast<uint32_t>(timegm(&tm));
    const bool twoDigitYear = tm.tm_year < 100;  // RFC 1036 writes 94 for 1994
    char asc[32];
    ASSERT_NE(asctime_r(&tm, asc), nullptr);
    const std::string ascText(asc);  // ends in a newline, which is not read
    struct {
      std::string text;
      int32_t read;
      int32_t wday;
      int32_t year;
    } forms[] = {
        {format("%Y/%m/%d %H:%M:%S", tm), 19, 0, tm.tm_year + 1900},
        {format(twoDigitYear ? "%A, %d-%b-%y %H:%M:%S GMT" : "%A, %d-%b-%Y %H:%M:%S GMT", tm), -1,
         tm.tm_wday, twoDigitYear ? tm.tm_year : tm.tm_year + 1900},
        {format("%a, %d %b %Y %H:%M:%S GMT", tm), 29, tm.tm_wday, tm.tm_year + 1900},
        {ascText, static_cast<int32_t>(ascText.size()) - 1, tm.tm_wday, tm.tm_year + 1900},
    };
    // The RFC 1036 form writes the full weekday name, whose length varies, so its count is only
    // known once the text exists; -1 above is overwritten here.
    forms[1].read = static_cast<int32_t>(forms[1].text.size());
    for (const auto& f : forms) {
      Parsed p(f.text);
      const RobustDate& d = *p.date;
      // ASSERT ends the whole test at the first wrong status, since the fields of a failed parse
      // would only add noise.
      ASSERT_EQ(d.status, -f.read) << f.text;
      EXPECT_EQ(d.time, expected) << f.text;
      expectFields(d,
                   fields(f.year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, f.wday),
                   f.text);
    }
  }
}

// Text after the date is not counted: the second case reads the same 19 characters as the first.
// Blanks between date and time are skipped and counted, so " \r\n " makes 22. Out-of-range values
// such as month 13 and 99:99:99 are stored as written, and a two-digit year stays 94.
TEST(RobustDate, TableOfForms) {
  // Successes: status minus the characters read, and the fields.
  struct {
    const char* text;
    int32_t status;
    int32_t year, mon, mday, hour, min, sec, wday;
  } cases[] = {
      {"1998/11/11 12:31:45", -19, 1998, 10, 11, 12, 31, 45, 0},
      {"1998/11/11 12:31:45 trailing", -19, 1998, 10, 11, 12, 31, 45, 0},
      {"1994/11/06\t08:49:37", -19, 1994, 10, 6, 8, 49, 37, 0},
      {"1994/11/06 \r\n 08:49:37", -22, 1994, 10, 6, 8, 49, 37, 0},
      {"1994/13/45 99:99:99", -19, 1994, 12, 45, 99, 99, 99, 0},
      {"2001/2/3 4:5:6", -14, 2001, 1, 3, 4, 5, 6, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", -30, 94, 10, 6, 8, 49, 37, 0},
      {"sAtUrDaY,06-DEC-1997 23:59:59gmt", -32, 1997, 11, 6, 23, 59, 59, 6},
      {"Wednesday , 01-Jan-2003 00:00:00 GMT x", -36, 2003, 0, 1, 0, 0, 0, 3},
      {"Sun, 06 Nov 1994 08:49:37 gmt", -29, 1994, 10, 6, 8, 49, 37, 0},
      {"Thu,06Nov 1994 08:49:37 GmT", -27, 1994, 10, 6, 8, 49, 37, 4},
      {"Sun Nov  6 08:49:37 1994", -24, 1994, 10, 6, 8, 49, 37, 0},
      {"Tue Feb 29 23:59:59 2000\n", -24, 2000, 1, 29, 23, 59, 59, 2},
      {"monNov6 08:49:37 1994", -21, 1994, 10, 6, 8, 49, 37, 1},
      {"1994/11/06 08:49:37:", -19, 1994, 10, 6, 8, 49, 37, 0},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    const RobustDate& d = *p.date;
    // The status is checked before ok() so a wrong count is reported with its text even when
    // parsing succeeded.
    EXPECT_EQ(d.status, c.status) << '"' << c.text << '"';
    ASSERT_TRUE(d.ok()) << c.text;
    expectFields(d, fields(c.year, c.mon, c.mday, c.hour, c.min, c.sec, c.wday), c.text);
  }
}

// "Sun, ..." stops at 3 because the asctime form reads "Sun" and then finds ',' where it needs a
// blank; "Sun Xyz" stops at 4, where the month begins.
TEST(RobustDate, TableOfFailures) {
  // The status is where the last form, AscTimeDate, stopped.
  struct {
    const char* text;
    int32_t status;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"1998/11/11", 0},
      {"1998/11/11 12:31", 0},
      {"1994 /11/06 08:49:37", 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", 3},
      {"Sun, 06 Nov 1994 08:49:37 +0100", 3},
      {"Sun, 06 Nov 1994 08:49:37", 3},
      {"Sun, 06 Nov 1994 08:49:37 GM", 3},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", 3},  // "day" is left after "Sun"
      {"Sunday, 06-Nov-94 08:49:37 EST", 3},
      {"Sunday, 06-Nov94 08:49:37 GMT", 3},
      {"Sun Nov  6 08:49:37 94", 20},
      {"Sun Nov  6 08:49:37 1900", 20},
      {"Sun Nov  6 08:49", 16},
      {"Sun Nov  6 08:49:37", 19},
      {"Sun Nov  6 08:49:37 ", 20},
      {"Sun Nov  6 08:49:37 year", 20},
      {"Sun Xyz  6 08:49:37 1994", 4},
      {"Sun Nov x 08:49:37 1994", 8},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.date->status, c.status) << '"' << c.text << '"';
    EXPECT_FALSE(p.date->ok()) << c.text;
  }
}

TEST(RobustDate, ReadsNoFurtherThanItsLength) {
  const char text[] = "1998/11/11 12:31:45";
  // Sixteen characters end after the minutes, so the time lacks its seconds and the parse fails
  // with status 0.
  RobustDate cut(text, 16);  // "1998/11/11 12:31"
  EXPECT_EQ(cut.status, 0);
  RobustDate whole(text, 19);
  EXPECT_EQ(whole.status, -19);
  // A null text with zero length, or any negative length, reads nothing and fails at 0.
  RobustDate none(nullptr, 0);
  EXPECT_EQ(none.status, 0);
  RobustDate negative(text, -5);
  EXPECT_EQ(negative.status, 0);
}

TEST(RobustDate, TimeValueFollowsTheEncodedTimeRules) {
  struct {
    const char* text;
    uint32_t time;
  } cases[] = {
      {"1970/01/01 00:00:00", 0x80000000u},
      {"2038/01/19 03:14:07", 0xFFFFFFFFu},
      {"2100/01/01 00:00:00", 0xFFFFFFFFu},                          // held at the largest value
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0x80000000u | 784111777u},  // 94 is 1994
      {"1969/12/31 23:59:59", 2147483647u},                          // a day number before 1970
      {"1994/13/01 00:00:00", 0x80000000u | 788918400u},             // month 13 is 1995/01
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    ASSERT_LT(p.date->status, 0) << c.text;
    EXPECT_EQ(p.date->time, c.time) << c.text;
  }
}

TEST(RobustDate, HugeNumbersAreHeldNotWrapped) {
  // A year too large for int32_t is held at INT32_MAX and parsing goes on, so the day after it is
  // still read as 2.
  Parsed p("99999999999999999999/01/02 03:04:05");
  ASSERT_LT(p.date->status, 0);
  EXPECT_EQ(p.date->year, INT32_MAX);
  EXPECT_EQ(p.date->mday, 2);
  Parsed q("Sun Nov  99999999999 08:49:37 1994");
  EXPECT_EQ(q.date->mday, INT32_MAX);
}

TEST(DateUtils, Pieces) {
  // Every piece takes text, length and the fields to fill. A positive result is the characters
  // read; a failure gives 0 or minus an offset, such as -2 when "08" ends where ':' is needed or
  // -3 when "08:x" has no minutes.
  typedef int (*Piece)(const char*, int32_t, TMDate&);
  struct {
    Piece piece;
    const char* text;
    int result;
  } cases[] = {
      {DateUtils::wkday, "Monday", 3},       {DateUtils::wkday, "Mo", -2},
      {DateUtils::wkday, "Mox", 0},          {DateUtils::weekday, "Monday", 6},
      {DateUtils::weekday, "WEDNESDAY!", 9}, {DateUtils::weekday, "Mon", -3},
      {DateUtils::weekday, "wednes", 0},     {DateUtils::weekday, "Sunda y", 0},
      {DateUtils::month, "Decimal", 3},      {DateUtils::month, "No", -2},
      {DateUtils::month, "Nox", 0},          {DateUtils::time, "08:49:37", 8},
      {DateUtils::time, "8:9:7x", 5},        {DateUtils::time, "x", 0},
      {DateUtils::time, "08", -2},           {DateUtils::time, "08-49", -2},
      {DateUtils::time, "08:", -3},          {DateUtils::time, "08:x", -3},
      {DateUtils::time, "08:49", -5},        {DateUtils::time, "08:49:", -6},
      {DateUtils::time, "08:49:x", -6},      {DateUtils::date1, "06 \tNov  1994", 13},
      {DateUtils::date1, "06", -2},          {DateUtils::date1, "06 ", -3},
      {DateUtils::date1, "06 Nox 1994", -3}, {DateUtils::date1, "06 Nov", -6},
      {DateUtils::date1, "06 Nov 1900", -7}, {DateUtils::date1, "06 Nov x", -7},
      {DateUtils::date2, "06-Nov-94", 9},    {DateUtils::date2, "06-nov-1994", 11},
      {DateUtils::date2, "06 Nov-94", -2},   {DateUtils::date2, "06-", -3},
      {DateUtils::date2, "06-Nov94", -6},    {DateUtils::date2, "06-Nov", -6},
      {DateUtils::date2, "06-Nov-", -7},     {DateUtils::date2, "06-Nov-x", -7},
      {DateUtils::date3, "Nov  6", 6},       {DateUtils::date3, "Nov ", -4},
      {DateUtils::date3, "Nov x", -4},       {DateUtils::date4, "1994/11/06", 10},
      {DateUtils::date4, "1994", -4},        {DateUtils::date4, "1994-11-06", -4},
      {DateUtils::date4, "1994/", -5},       {DateUtils::date4, "1994/x", -5},
      {DateUtils::date4, "1994/11", -7},     {DateUtils::date4, "1994/11-", -7},
      {DateUtils::date4, "1994/11/", -8},    {DateUtils::date4, "1994/11/x", -8},
  };
  for (const auto& c : cases) {
    TMDate d;
    // Copied without a NUL, like Parsed, so a piece reading past its length is caught by the
    // address sanitizer.
    const std::vector<char> bytes(c.text, c.text + strlen(c.text));
    EXPECT_EQ(c.piece(bytes.data(), static_cast<int32_t>(bytes.size()), d), c.result)
        << '"' << c.text << '"';
  }
}

TEST(RobustDate, FailuresAreTracedOnlyWhileVerbose) {
  {
    zrtest::StderrCapture err;
    // At verbose level 0 a failed parse prints nothing.
    zrtest::VerboseScope quiet(0);
    RobustDate d("1998/11/11", 10);
    EXPECT_EQ(err.text(), "");
  }
  // With verbose on, each failure prints four lines, one per form in the order tried: the
  // year/month/day form, RFC 1036, RFC 1123, then AscTimeDate. Each line is the last complaint of
  // that form, so the same text can fail in different pieces for different forms.
  struct {
    const char* text;
    const char* trace;
  } cases[] = {
      {"1998/11/11",
       "ZRDate::parse_(): unexpected end of input after date\n"
       "DateUtils::weekday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"},
      {"Sun, 06 Nov 1994 08:49:37 +0100",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "DateUtils::weekday(): invalid weekday\n"
       "RFC1123::parse(): no 'G'mt\n"
       "DateUtils::month(): invalid month\n"},
      {"Sunday, 06-Nov-94 08:49:37 XMT",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "RFC1123::parse(): no 'G'mt\n"
       "RFC1123::parse_(): no ',' after wkday\n"
       "DateUtils::month(): invalid month\n"},
      {"Sunday, 06-Nov-94 08:49:37 G",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "RFC1036::parse_(): unexpected end of input after 'g' of \"gmt\"\n"
       "RFC1123::parse_(): no ',' after wkday\n"
       "DateUtils::month(): invalid month\n"},
      {"1998/11/11 12:31 Sun, 06 Nov 1994 08:49:37 GMX",
       "DateUtils::time(): ':' expected after minute\n"
       "DateUtils::weekday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"},
      {"Sun, 06 Nov 1994 08:49:37 GMX",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "DateUtils::weekday(): invalid weekday\n"
       "RFC1123::parse_(): no gm'T'\n"
       "DateUtils::month(): invalid month\n"},
      {"Sun Nov  6 08:49:37 1066",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "DateUtils::weekday(): invalid weekday\n"
       "RFC1123::parse_(): no ',' after wkday\n"
       "AscTimeDate::parse_(): invalid year, must be greater than 1900\n"},
      {"1994/11//06 00:00:00",
       "DateUtils::date4(): invalid date format: day must be digits\n"
       "DateUtils::weekday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"
       "DateUtils::wkday(): invalid weekday\n"},
  };
  for (const auto& c : cases) {
    zrtest::StderrCapture err;
    zrtest::VerboseScope verbose(1);
    Parsed p(c.text);
    // Every text here fails, so the status is zero or positive.
    EXPECT_GE(p.date->status, 0) << c.text;
    EXPECT_EQ(err.text(), c.trace) << c.text;
  }
}

}  // namespace
