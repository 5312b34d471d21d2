// RobustDate: reads a date and time written in one of four forms into a
// broken-down time and the encoded time value of common/utils/environ.h.
//
//   ZRDate       "1994/11/06 08:49:37"             (the suite's own form)
//   RFC1036      "Sunday, 06-Nov-94 08:49:37 GMT"  (the year as written)
//   RFC1123      "Sun, 06 Nov 1994 08:49:37 GMT"   (year above 1900)
//   AscTimeDate  "Sun Nov  6 08:49:37 1994"        (year above 1900)
//
// Blanks (zero or more of " \t\r\n\v\f") may stand only where a form has
// them; names are compared without regard to case, and only the first three
// letters of a short weekday or month name are read ("Monday" matches "mon"
// and leaves "day"). Numbers are digits with no range check: "1994/13/45
// 99:99:99" is accepted as written and the time conversion decides what it
// means. A value too large for 32 bits is held at 2147483647. "GMT" is the
// only time zone; the weekday is not checked against the date. Characters
// after a complete form are ignored.
//
// Result convention of the DateUtils pieces and of every parse_: a positive
// result is the number of characters read; 0 is a failure at the first
// character; a negative result is a failure, its magnitude the offset where
// reading stopped (the whole length when the text ended too early).
//
// RobustDate tries ZRDate, RFC1036, RFC1123, AscTimeDate in that order and
// keeps the first success. status is -1 before parsing and then minus the
// last attempt's result: below 0 on success (the characters read), 0 or above
// on failure. time is valid only on success; a failed attempt leaves the
// fields it had filled. Each failure writes one line naming its cause to
// standard error while verbose_flag is set; nothing else is reported.
// The text need not end with a NUL; it is never read past its length.
#ifndef ZR_COMMON_UTILS_ROBUSTDATE_H
#define ZR_COMMON_UTILS_ROBUSTDATE_H

#include <cstdint>

// A broken-down time.
class TMDate {
 public:
  int32_t wday = 0;  // 0 Sunday .. 6 Saturday, from the weekday name (else 0)
  int32_t mday = 0;  // day of the month as written
  int32_t mon = 0;   // month 0 .. 11
  int32_t year = 0;  // as written: 94 stays 94
  int32_t hour = 0;
  int32_t min = 0;
  int32_t sec = 0;
  uint32_t time = 0;  // encoded time (Environ::encodeTimeGMT), after success
  int32_t status = -1;

 protected:
  // Fills time from the fields.
  void encode_();
};

// The pieces of the forms; each reads from text[0..length) into date.
class DateUtils {
 public:
  DateUtils() = delete;
  // Three letters of "mon".."sun".
  static int wkday(const char* text, int32_t length, TMDate& date);
  // A full weekday name "monday".."sunday".
  static int weekday(const char* text, int32_t length, TMDate& date);
  // Three letters of "jan".."dec".
  static int month(const char* text, int32_t length, TMDate& date);
  // hh:mm:ss, numbers of any length.
  static int time(const char* text, int32_t length, TMDate& date);
  static int date1(const char* text, int32_t length, TMDate& date);  // 06 Nov 1994
  static int date2(const char* text, int32_t length, TMDate& date);  // 06-Nov-94
  static int date3(const char* text, int32_t length, TMDate& date);  // Nov  6
  static int date4(const char* text, int32_t length, TMDate& date);  // 1994/11/06
};

class ZRDate : public virtual TMDate {
 public:
  int parse_(const char* text, int32_t length);
};

class RFC1036 : public virtual TMDate {
 public:
  int parse_(const char* text, int32_t length);
};

class RFC1123 : public virtual TMDate {
 public:
  int parse_(const char* text, int32_t length);
};

class AscTimeDate : public virtual TMDate {
 public:
  int parse_(const char* text, int32_t length);
};

class RobustDate : public ZRDate, public RFC1036, public RFC1123, public AscTimeDate {
 public:
  RobustDate(const char* text, int32_t length);
  bool ok() const { return status < 0; }
};

#endif
