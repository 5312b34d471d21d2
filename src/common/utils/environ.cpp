#include "common/utils/environ.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utils/refcount.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/utils/environ";

// The state found once per process: locks, user, zone and host.
class __ZR_Hostname_Init__ {
 public:
  __ZR_Hostname_Init__();

  ZRMutexLock envLock;   // around every getenv and putenv
  ZRMutexLock timeLock;  // around mktime
  RString user;
  int32_t zoneOffset;
  RString host;
  RString address;
  // Every block handed to ::putenv. The environment may drop a block when
  // the variable is replaced, but callers may still hold pointers into it,
  // so blocks are never freed; keeping them listed here keeps them reachable.
  std::vector<char*> putenvBlocks;
};

__ZR_Hostname_Init__::__ZR_Hostname_Init__() : zoneOffset(0) {
  RString password;
  Environ::getpw(user, password);

  // 1970/01/02 00:00:00 read as local standard time, less one day: the
  // seconds by which the zone lies west of GMT.
  tzset();
  struct tm day2 = {};
  day2.tm_year = 70;
  day2.tm_mday = 2;
  day2.tm_isdst = 0;
  zoneOffset = static_cast<int32_t>(mktime(&day2) - 86400);

  // Room for the longest host name the system allows and its NUL, plus one
  // byte that stays NUL even if gethostname truncates without terminating.
  const long most = sysconf(_SC_HOST_NAME_MAX);
  const size_t room = static_cast<size_t>(most > HOST_NAME_MAX ? most : HOST_NAME_MAX) + 1;
  std::vector<char> name(room + 1, '\0');
  const int rc = gethostname(name.data(), room);
  if (rc != 0) perror("gethostname()");
  ZR_ASSERT(rc == 0, "__ZR_Hostname_Init__::__ZR_Hostname_Init__(): ::gethostname() failed", kPath);
  host = name.data();

  if (!Environ::hostAddress(host, address)) address = "";
}

// Built on first use and never destroyed, so it serves static initialisers
// and destructors of other units alike.
__ZR_Hostname_Init__& startUp() {
  static __ZR_Hostname_Init__* state = new __ZR_Hostname_Init__();
  return *state;
}

// Runs the start-up before main whenever this unit is linked in.
struct StartUpAtLoad {
  StartUpAtLoad() { startUp(); }
} startUpAtLoad;

// ---- calendar arithmetic (proleptic Gregorian) ----

const int kUnreadable = -1;  // marks a year that could not be read

struct TimeFields {
  int year = kUnreadable;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Year: 2 digits mean 1900 + value, 4 digits the value, anything else is
// unreadable. Then "/MM/DD hh:mm:ss" at fixed places; reading stops at the
// first wrong separator or non-digit, a lone digit counting as its tens.
TimeFields parseTime(const char* s) {
  TimeFields f;
  if (s == nullptr) return f;
  int n = 0;
  int value = 0;
  while (n < 4 && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
  if (n == 2) {
    f.year = 1900 + value;
  } else if (n == 4) {
    f.year = value;
  } else {
    return f;
  }
  static const struct {
    char separator;
    int TimeFields::*field;
  } kLayout[] = {{'/', &TimeFields::month},
                 {'/', &TimeFields::day},
                 {' ', &TimeFields::hour},
                 {':', &TimeFields::minute},
                 {':', &TimeFields::second}};
  const char* p = s + n;
  for (const auto& place : kLayout) {
    if (*p != place.separator) break;
    ++p;
    if (!isDigit(p[0])) break;
    if (!isDigit(p[1])) {
      f.*place.field = 10 * (p[0] - '0');
      break;
    }
    f.*place.field = 10 * (p[0] - '0') + (p[1] - '0');
    p += 2;
  }
  return f;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int monthLength(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from January 1 of the year 1970 - c to January 1, 1970 (c >= 0).
int64_t daysBefore1970(int64_t c) {
  return 365 * c + floorDiv(c + 2, 4) - floorDiv(c + 30, 100) + floorDiv(c + 30, 400);
}

// Days from 1970/01/01 to the given date (month 1..12, day 1..31).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds since the epoch of the fields read as GMT; out-of-range fields
// roll over into the next larger ones, as mktime normalises them.
int64_t gmtSeconds(const TimeFields& f) {
  int64_t year = f.year;
  int64_t month0 = f.month - 1;
  year += floorDiv(month0, 12);
  month0 -= 12 * floorDiv(month0, 12);
  const int64_t days = daysFromCivil(year, month0 + 1, 1) + (f.day - 1);
  return days * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second;
}

uint32_t encodeBefore1970(const TimeFields& f) {
  int month = f.month < 1 ? 1 : (f.month > 12 ? 12 : f.month);
  int length = monthLength(f.year, month);
  int day = f.day < 1 ? 1 : (f.day > length ? length : f.day);
  int64_t dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += monthLength(f.year, m);
  return static_cast<uint32_t>(int64_t{2147483647} - daysBefore1970(1970 - f.year) + dayOfYear);
}

void decodeBefore1970(RString& out, uint32_t value) {
  const int64_t a = int64_t{2147483648} - value;  // 1 .. 2^31
  int64_t c = a * 400 / 146097;
  while (daysBefore1970(c) < a) ++c;
  while (c > 0 && daysBefore1970(c - 1) >= a) --c;
  const int64_t year = 1970 - c;
  int64_t dayOfYear = daysBefore1970(c) - a + 1;
  int month = 1;
  while (dayOfYear > monthLength(year, month)) dayOfYear -= monthLength(year, month++);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02d/%02lld 00:00:00", static_cast<long long>(year), month,
                static_cast<long long>(dayOfYear));
  out = buf;
}

}  // namespace

// ---- environment ----

bool Environ::getenv(const RString& name, RString& value) {
  ZRMutexGuard guard(startUp().envLock);
  const char* found = ::getenv(name.chars());
  if (found == nullptr) return false;
  value = found;
  return true;
}

bool Environ::getenv_int(const RString& name, int& value) {
  RString text;
  if (!getenv(name, text)) return false;
  value = static_cast<int>(std::strtol(text.chars(), nullptr, 10));
  return true;
}

bool Environ::getenv_bool(const RString& name, bool& value) {
  RString text;
  if (!getenv(name, text)) return false;
  value = text == "true" || text == "1";
  return true;
}

bool Environ::putenv(const RString& name, const RString& value) {
  const size_t size = static_cast<size_t>(name.length()) + value.length() + 2;
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return false;
  std::snprintf(block, size, "%s=%s", name.chars(), value.chars());
  __ZR_Hostname_Init__& state = startUp();
  ZRMutexGuard guard(state.envLock);
  if (::putenv(block) != 0) {
    std::free(block);
    return false;
  }
  state.putenvBlocks.push_back(block);
  return true;
}

bool Environ::putenv_cstr(const RString& name, const char* value) {
  return putenv(name, RString(value));
}

bool Environ::putenv_int(const RString& name, int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return putenv(name, RString(buf));
}

bool Environ::putenv_bool(const RString& name, bool value) {
  return putenv(name, RString(value ? "true" : "false"));
}

// ---- user and host ----

RString Environ::userName() { return startUp().user; }
RString Environ::hostName_local() { return startUp().host; }
RString Environ::hostAddress_local() { return startUp().address; }
int32_t Environ::zoneOffset() { return startUp().zoneOffset; }

bool Environ::getpw(RString& name, RString& password) {
  const struct passwd* entry = getpwuid(getuid());
  if (entry == nullptr) {
    perror("Environ::getpw:getpwuid");
    name = "";
    password = "";
    return false;
  }
  name = entry->pw_name;
  password = entry->pw_passwd;
  return true;
}

bool Environ::hostAddress(const RString& name, RString& address) {
  zr_tracef("Environ::hostAddress() entering");
  struct in_addr numeric;
  numeric.s_addr = inet_addr(name.chars());
  const char* dotted = inet_ntoa(numeric);
  if (dotted != nullptr && std::strcmp(dotted, name.chars()) == 0) {
    address = name;
    return true;
  }
  sethostent(0);
  const struct hostent* entry = gethostbyname(name.chars());
  zr_tracef("Environ::hostAddress() will leave soon");
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    zr_tracef(
        "Environ::hostAddress(const RString&,RString&): gethostbyname() failed, h_errno was: %d",
        h_errno);
    return false;
  }
  struct in_addr first;
  std::memcpy(&first, entry->h_addr_list[0], sizeof first);
  dotted = inet_ntoa(first);
  if (dotted == nullptr) {
    zr_tracef(
        "Environ::hostAddress(const RString&,RString&): inet_ntoa() on the returned address "
        "failed (?)");
    return false;
  }
  address = dotted;
  return true;
}

bool Environ::hostName(const RString& address, RString& name) {
  const in_addr_t numeric = inet_addr(address.chars());
  if (numeric == INADDR_NONE) {
    zr_tracef("Environ::hostName(const RString&,RString&): bad address: %s", address.chars());
    return false;
  }
  const struct hostent* entry = gethostbyaddr(&numeric, sizeof numeric, AF_INET);
  if (entry == nullptr || entry->h_name == nullptr) {
    zr_tracef(
        "Environ::hostName(const RString&,RString&): gethostbyaddr() failed, addr was: %s"
        ", h_errno was: %d",
        address.chars(), h_errno);
    return false;
  }
  name = entry->h_name;
  return true;
}

RString Environ::errorString(int error) { return RString(std::strerror(error)); }

// ---- time texts and encoded times ----

void Environ::timeString(RString& out, time_t t, bool local) {
  errno = 0;
  const struct tm* parts = local ? localtime(&t) : gmtime(&t);
  if (parts == nullptr) {
    const int error = errno;
    out = "";
    zr_tracef("Environ::timeString(): time function failed, error was: %d", error);
    return;
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04ld/%02d/%02d %02d:%02d:%02d", parts->tm_year + 1900L,
                parts->tm_mon + 1, parts->tm_mday, parts->tm_hour, parts->tm_min, parts->tm_sec);
  out = buf;
}

void Environ::timeString_now(RString& out) { timeString(out, time(nullptr), false); }

uint32_t Environ::encodeTime(const char* text, bool local) {
  const TimeFields f = parseTime(text);
  if (f.year == kUnreadable) return 2146764120u;  // the value of 0000/01/01
  if (f.year < 1970) return encodeBefore1970(f);

  int64_t seconds;
  if (local) {
    struct tm parts = {};
    parts.tm_year = f.year - 1900;
    parts.tm_mon = f.month - 1;
    parts.tm_mday = f.day;
    parts.tm_hour = f.hour;
    parts.tm_min = f.minute;
    parts.tm_sec = f.second;
    parts.tm_isdst = -1;  // daylight saving as the zone has it then
    ZRMutexGuard guard(startUp().timeLock);
    seconds = mktime(&parts);
  } else {
    seconds = gmtSeconds(f);
  }
  // Before the epoch counts as the epoch; after 2038/01/19 03:14:07 GMT the
  // value saturates rather than wrapping into 1970.
  if (seconds < 0) seconds = 0;
  if (seconds > 0x7FFFFFFF) seconds = 0x7FFFFFFF;
  return 0x80000000u | static_cast<uint32_t>(seconds);
}

void Environ::decodeTime(RString& out, uint32_t value, bool local) {
  if (value & 0x80000000u) {
    timeString(out, static_cast<time_t>(value & 0x7FFFFFFFu), local);
  } else {
    decodeBefore1970(out, value);
  }
}

void Environ::localToGMT(RString& out, const char* text) {
  decodeTime(out, encodeTime(text, true), false);
}

void Environ::gmtToLocal(RString& out, const char* text) {
  decodeTime(out, encodeTime(text, false), true);
}

// ---- TimeVal ----

TimeVal::TimeVal(long seconds, long microseconds) : sec_(seconds), usec_(microseconds) {
  if (seconds < 0) {
    sec_ = -1;
    usec_ = 0;
    zr_tracef("TimeVal::TimeVal(long,long): infinite timeout");
    return;
  }
  if (usec_ > 999999) {
    sec_ += usec_ / 1000000;
    usec_ %= 1000000;
  }
}

TimeVal TimeVal::raw_(long seconds, long microseconds) {
  TimeVal t;
  t.sec_ = seconds;
  t.usec_ = microseconds;
  return t;
}

TimeVal TimeVal::now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return raw_(tv.tv_sec, tv.tv_usec);
}

TimeVal operator+(const TimeVal& a, const TimeVal& b) {
  long s = a.sec_ + b.sec_;
  long u = a.usec_ + b.usec_;
  if (u >= 1000000) {
    u -= 1000000;
    ++s;
  } else if (u < 0 && s > 0) {
    u += 1000000;
    --s;
  }
  return TimeVal::raw_(s, u);
}

TimeVal operator-(const TimeVal& a, const TimeVal& b) {
  long s = a.sec_ - b.sec_;
  long u = a.usec_ - b.usec_;
  if (u < 0) {
    u += 1000000;
    --s;
  } else if (u > 999999) {
    u -= 1000000;
    ++s;
  }
  return TimeVal::raw_(s, u);
}

bool operator<(const TimeVal& a, const TimeVal& b) {
  return a.sec_ < b.sec_ || (a.sec_ == b.sec_ && a.usec_ < b.usec_);
}

bool operator>(const TimeVal& a, const TimeVal& b) { return b < a; }

bool operator==(const TimeVal& a, const TimeVal& b) {
  return a.sec_ == b.sec_ && a.usec_ == b.usec_;
}
