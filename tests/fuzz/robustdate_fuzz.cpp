// Dates from peers and files (HTTP date fields, the suite's own form), read
// by RobustDate from a buffer of exactly the input's length (it must never
// read past it). RobustDate keeps the first form that reads; that form read
// alone gives the same result. A date that reads is written again in that
// form and reads to the same fields; and where its fields lie in the range
// the time conversion takes as written, the encoded time is the one the C
// library computes for them.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/utils/robustdate.h"
#include "kit/fuzzkit.h"

namespace {

struct Fields {
  int32_t wday, mday, mon, year, hour, min, sec;
  uint32_t time;
  int32_t status;
  bool operator==(const Fields& o) const {
    return wday == o.wday && mday == o.mday && mon == o.mon && year == o.year && hour == o.hour &&
           min == o.min && sec == o.sec && time == o.time && status == o.status;
  }
};

Fields fieldsOf(const TMDate& d) {
  return {d.wday, d.mday, d.mon, d.year, d.hour, d.min, d.sec, d.time, d.status};
}

// Each form on its own object; the result of parse_.
template <class Form>
int parseAlone(const char* p, int32_t n, Fields& out) {
  Form f;
  const int r = f.parse_(p, n);
  out = fieldsOf(f);
  return r;
}

int parseForm(int form, const char* p, int32_t n, Fields& out) {
  switch (form) {
    case 0:
      return parseAlone<ZRDate>(p, n, out);
    case 1:
      return parseAlone<RFC1036>(p, n, out);
    case 2:
      return parseAlone<RFC1123>(p, n, out);
    default:
      return parseAlone<AscTimeDate>(p, n, out);
  }
}

const char* const kWkday[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekday[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date in the given form, as a writer of that form would put it.
std::string written(int form, const Fields& f) {
  char buf[160];
  switch (form) {
    case 0:
      std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%d:%d", f.year, f.mon + 1, f.mday, f.hour, f.min,
                    f.sec);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kWeekday[f.wday],
                    f.mday, kMonth[f.mon], f.year, f.hour, f.min, f.sec);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d GMT", kWkday[f.wday], f.mday,
                    kMonth[f.mon], f.year, f.hour, f.min, f.sec);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kWkday[f.wday], kMonth[f.mon],
                    f.mday, f.hour, f.min, f.sec, f.year);
      break;
  }
  return buf;
}

bool within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The encoded time of the fields, when they are two-digit numbers and the
// year is one the conversion reads (two digits meaning 19xx, or four) from
// 1970 on: 2^31 + seconds since 1970 GMT, held at 2^31 - 1 seconds.
bool expectedTime(const Fields& f, uint32_t& out) {
  int64_t year;
  if (within(f.year, 10, 99))
    year = 1900 + f.year;
  else if (within(f.year, 1000, 9999))
    year = f.year;
  else
    return false;
  if (year < 1970 || !within(f.mon + 1, 0, 99) || !within(f.mday, 0, 99) ||
      !within(f.hour, 0, 99) || !within(f.min, 0, 99) || !within(f.sec, 0, 99))
    return false;
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = f.mon;
  t.tm_mday = f.mday;
  t.tm_hour = f.hour;
  t.tm_min = f.min;
  t.tm_sec = f.sec;
  int64_t s = timegm(&t);
  if (s < 0) s = 0;
  if (s > 0x7fffffff) s = 0x7fffffff;
  out = 0x80000000u | static_cast<uint32_t>(s);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A buffer of exactly the input's bytes, no NUL after them.
  std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const int32_t n = static_cast<int32_t>(size);

  const RobustDate d(text.get(), n);
  const Fields got = fieldsOf(d);
  if (d.ok() != (got.status < 0) || -got.status > n) __builtin_trap();

  // The first form that reads is the one RobustDate keeps.
  int form = -1;
  Fields alone{};
  for (int k = 0; k < 4 && form < 0; ++k) {
    if (parseForm(k, text.get(), n, alone) > 0) form = k;
  }
  if (d.ok() != (form >= 0)) __builtin_trap();
  if (!d.ok()) return 0;
  // Every form that reads sets all the fields it has; the suite's form has
  // no weekday and leaves the initial one.
  if (!(alone == got)) __builtin_trap();
  if (!within(got.mon, -1, INT32_MAX - 1) || !within(got.wday, 0, 6)) __builtin_trap();

  uint32_t want;
  if (expectedTime(got, want) && got.time != want) __builtin_trap();

  // Written again in its form, the date reads to the same fields. The two
  // GMT forms hold a month name, so their month lies in 0..11.
  if (form != 0 && !within(got.mon, 0, 11)) __builtin_trap();
  const std::string again = written(form, got);
  Fields reread{};
  const int r = parseForm(form, again.data(), static_cast<int32_t>(again.size()), reread);
  if (r != static_cast<int>(again.size())) __builtin_trap();
  Fields expect = got;
  expect.status = -r;
  if (form == 0) expect.wday = reread.wday;  // the suite's form has no weekday
  if (!(reread == expect)) __builtin_trap();
  return 0;
}
