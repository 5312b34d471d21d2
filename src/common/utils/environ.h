// Environ: the process's view of its surroundings, as static functions.
//
//   - environment variables, read and written under the environment lock;
//   - the user, host name and host address found once at start-up (built on
//     first use, so they are ready whatever the static initialisation order
//     and even when no static initialiser of this unit runs);
//   - forward and reverse IPv4 host name resolution (gethostbyname and
//     gethostbyaddr; traces only while verbose_flag is set);
//   - the time text "YYYY/MM/DD hh:mm:ss" and its 32-bit encoded form:
//       bit 31 set:   bits 0..30 are seconds since 1970/01/01 00:00:00 GMT;
//                     instants after 2038/01/19 03:14:07 GMT saturate at
//                     0xFFFFFFFF instead of wrapping;
//       bit 31 clear: a date before 1970 as a day number, 2147483647 being
//                     1969/12/31 (the time of day is not kept).
//     An unreadable year encodes as 2146764120, the value of 0000/01/01.
//
// TimeVal: seconds and microseconds, as the event loop's time-outs and timers
// compute with them. Seconds -1 means an infinite time; the arithmetic does
// not treat it specially, callers test for it first.
//
// Failures are reported by the boolean results; outputs stay unchanged then
// unless stated otherwise.
#ifndef ZR_COMMON_UTILS_ENVIRON_H
#define ZR_COMMON_UTILS_ENVIRON_H

#include <cstdint>
#include <ctime>

#include "common/utils/str.h"

class Environ {
 public:
  Environ() = delete;

  // Environment. Each getter returns false, value unchanged, when unset.
  static bool getenv(const RString& name, RString& value);
  // The value read with strtol in base 10.
  static bool getenv_int(const RString& name, int& value);
  // value: true exactly when the value is "true" or "1".
  static bool getenv_bool(const RString& name, bool& value);
  // Sets name=value through ::putenv; the block handed to it stays allocated
  // for the life of the process, as ::putenv requires. False when ::putenv
  // refuses.
  static bool putenv(const RString& name, const RString& value);
  static bool putenv_cstr(const RString& name, const char* value);
  static bool putenv_int(const RString& name, int value);    // "%d"
  static bool putenv_bool(const RString& name, bool value);  // "true"/"false"

  // User and host, as found at start-up.
  static RString userName();
  static RString hostName_local();
  // Empty when the host name could not be resolved.
  static RString hostAddress_local();
  // Local standard time's distance west of GMT in seconds, at start-up
  // (-3600 for a zone one hour east).
  static int32_t zoneOffset();

  // Login name and password field of the real user id; on failure both empty,
  // the system error is printed ("Environ::getpw:getpwuid") and false.
  static bool getpw(RString& name, RString& password);

  // Dotted IPv4 address of a host name; a dotted address is returned
  // unchanged without asking the resolver.
  static bool hostAddress(const RString& name, RString& address);
  // Official host name of a dotted IPv4 address by reverse look-up.
  static bool hostName(const RString& address, RString& name);
  // strerror of the error number.
  static RString errorString(int error);

  // "%04d/%02d/%02d %02d:%02d:%02d" of t, local time or GMT; empty when the
  // conversion fails.
  static void timeString(RString& out, time_t t, bool local);
  // The current time, GMT.
  static void timeString_now(RString& out);

  // Encoded time of a time text read as local time or as GMT. The fields
  // after the year stand at fixed places; out-of-range fields are normalised
  // (from 1970 on) or clamped (before 1970).
  static uint32_t encodeTime(const char* text, bool local);
  static uint32_t encodeTimeGMT(const char* text) { return encodeTime(text, false); }
  static uint32_t encodeTimeLocal(const char* text) { return encodeTime(text, true); }

  // The time text of an encoded time; days before 1970 read "00:00:00".
  static void decodeTime(RString& out, uint32_t value, bool local);
  static void decodeTimeGMT(RString& out, uint32_t value) { decodeTime(out, value, false); }
  static void decodeTimeLocal(RString& out, uint32_t value) { decodeTime(out, value, true); }

  // The same instant written in the other zone.
  static void localToGMT(RString& out, const char* text);
  static void gmtToLocal(RString& out, const char* text);
};

class TimeVal {
 public:
  TimeVal() : sec_(0), usec_(0) {}
  // Negative seconds make the infinite time (-1, 0). Otherwise microseconds
  // above 999999 are carried into the seconds; negative ones are kept.
  TimeVal(long seconds, long microseconds);

  // The current time of day (gettimeofday).
  static TimeVal now();

  long sec() const { return sec_; }
  long usec() const { return usec_; }
  bool isInfinite() const { return sec_ < 0; }

  // Sum: one carry at 1000000 microseconds; one borrow when the microseconds
  // are negative and the seconds positive.
  friend TimeVal operator+(const TimeVal& a, const TimeVal& b);
  // Difference: one borrow for negative microseconds, one carry above 999999.
  friend TimeVal operator-(const TimeVal& a, const TimeVal& b);
  friend bool operator<(const TimeVal& a, const TimeVal& b);
  friend bool operator>(const TimeVal& a, const TimeVal& b);
  friend bool operator==(const TimeVal& a, const TimeVal& b);

 private:
  // Stores the fields as they are (results of the arithmetic).
  static TimeVal raw_(long seconds, long microseconds);

  long sec_;
  long usec_;
};

#endif
