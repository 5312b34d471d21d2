/*
 * Parses date-time text into the shared TMDate fields by combining small piece readers. Each
 * reader reads from the start of its slice and returns the characters read, 0, or minus the offset
 * where it stopped. The form parsers walk the text with a position, skip blanks between pieces,
 * and use shifted to turn a piece's failure offset into one in the whole text. ZRDate, RFC1036,
 * RFC1123 and AscTimeDate inherit TMDate virtually, so RobustDate has one set of fields that each
 * attempt overwrites in turn. Every parse_ returns through finish, so status reflects the last
 * attempt, and encode_ runs only after a full form is read.
 */
#include "common/utils/robustdate.h"

#include <cstdint>

#include "common/utils/environ.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

// Testing the six characters directly keeps the result independent of the locale and of negative
// char values.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII capitals change; the name tables are all lower case, so "NoV" compares equal to
// "nov".
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns n when only blanks remain, which every caller tests as the unexpected-end case.
int32_t skipBlanks(const char* s, int32_t n, int32_t pos) {
  while (pos < n && isBlank(s[pos])) ++pos;
  return pos;
}

// Reads the digits at pos into value (held at INT32_MAX rather than
// overflowing); returns the position after them, pos itself when none.
int32_t readNumber(const char* s, int32_t n, int32_t pos, int32_t& value) {
  // The sum is kept in 64 bits and clamped after each digit, so v * 10 never leaves that range
  // however many digits follow.
  int64_t v = 0;
  while (pos < n && isDigit(s[pos])) {
    v = v * 10 + (s[pos++] - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  value = static_cast<int32_t>(v);
  return pos;
}

// True when the n-byte text starts with name (lower case), ignoring case.
bool startsWithName(const char* s, int32_t n, const char* name, int32_t nameLength) {
  // Checking the length first means a text shorter than the name is never read past its end.
  if (nameLength > n) return false;
  for (int32_t i = 0; i < nameLength; ++i)
    if (lower(s[i]) != name[i]) return false;
  return true;
}

// Failure of a piece read at offset pos, as an offset into the whole text.
int shifted(int result, int32_t pos) { return -(pos - result); }

// Traces the message and passes the result through, so each failure is traced once where it is
// found and callers can return fail(...) directly.
int fail(const char* message, int result) {
  zr_trace(message);
  return result;
}

// Texts of the two GMT forms, which differ only in their prefixes.
struct GmtMessages {
  const char* endAfterWkday;
  const char* noComma;
  const char* endAfterComma;
  const char* endAfterDate;
  const char* endAfterTime;
  const char* endAfterG;
  const char* noM;
  const char* endAfterM;
  const char* noT;
};

const GmtMessages kRFC1036Messages = {
    "RFC1036::parse_(): unexpected end of input after wkday",
    "RFC1036::parse_(): no ',' after wkday",
    "RFC1036::parse_(): unexpected end of input after ',' after wkday",
    "RFC1036::parse(): unexpected end of input after date",
    "RFC1036::parse(): unexpected end of input after time",
    "RFC1036::parse_(): unexpected end of input after 'g' of \"gmt\"",
    "RFC1036::parse_(): no g'M't",
    "RFC1036::parse_(): unexpected end of input after 'm' of \"gmt\"",
    "RFC1036::parse_(): no gm'T'",
};

const GmtMessages kRFC1123Messages = {
    "RFC1123::parse_(): unexpected end of input after wkday",
    "RFC1123::parse_(): no ',' after wkday",
    "RFC1123::parse_(): unexpected end of input after ',' after wkday",
    "RFC1123::parse(): unexpected end of input after date",
    "RFC1123::parse(): unexpected end of input after time",
    "RFC1123::parse_(): unexpected end of input after 'g' of \"gmt\"",
    "RFC1123::parse_(): no g'M't",
    "RFC1123::parse_(): unexpected end of input after 'm' of \"gmt\"",
    "RFC1123::parse_(): no gm'T'",
};

// The signature shared by wkday, weekday, date1 and date2, so parseGmtForm can take the name and
// date readers as arguments.
typedef int (*Piece)(const char*, int32_t, TMDate&);

// The two GMT forms: name, blanks, ",", blanks, date, blanks, time, blanks,
// "GMT".
int parseGmtForm(const char* s, int32_t n, TMDate& d, Piece name, Piece date,
                 const GmtMessages& m) {
  // The name is read at offset 0, so its failure needs no shifting; 0 stays 0.
  int r = name(s, n, d);
  if (r <= 0) return r;
  int32_t pos = skipBlanks(s, n, r);
  if (pos == n) return fail(m.endAfterWkday, -n);
  if (s[pos] != ',') return fail(m.noComma, -pos);
  pos = skipBlanks(s, n, pos + 1);
  if (pos == n) return fail(m.endAfterComma, -n);
  // The date reader sees only the rest of the text, so its failure is relative to pos; shifted
  // turns r into r - pos, e.g. -3 from a piece at 17 becomes -20.
  r = date(s + pos, n - pos, d);
  if (r <= 0) return shifted(r, pos);
  pos = skipBlanks(s, n, pos + r);
  if (pos == n) return fail(m.endAfterDate, -n);
  r = DateUtils::time(s + pos, n - pos, d);
  if (r <= 0) return shifted(r, pos);
  pos = skipBlanks(s, n, pos + r);
  if (pos == n) return fail(m.endAfterTime, -n);
  if (lower(s[pos]) != 'g') return fail("RFC1123::parse(): no 'G'mt", -pos);
  // Each letter is checked against the end first, so the text is never read past n.
  if (++pos == n) return fail(m.endAfterG, -n);
  if (lower(s[pos]) != 'm') return fail(m.noM, -pos);
  if (++pos == n) return fail(m.endAfterM, -n);
  if (lower(s[pos]) != 't') return fail(m.noT, -pos);
  // For "Sun, 06 Nov 1994 08:49:37 GMT": the name reads 3, the comma is at 3, the date starts at 5
  // and reads 11, the time starts at 17 and reads 8, and G, M, T sit at 26..28, so 29 is returned.
  return pos + 1;
}

// Records the result of one form and, on success, the time value.
int finish(TMDate& d, int result) {
  // Success 29 leaves status -29, failure -20 leaves 20, and 0 leaves 0, matching ok()'s test
  // status < 0.
  d.status = -result;
  return result;
}

}  // namespace

// Builds the suite's own "year/mm/dd hh:mm:ss" text, turning mon back into 1..12: year 1994, mon
// 10, mday 6, 8:49:37 gives "1994/11/06 08:49:37" for Environ::encodeTimeGMT. Numbers are written
// as held, so out-of-range values pass through unchanged.
void TMDate::encode_() {
  NString text(static_cast<long>(year), "%ld");
  text.append_long(mon + 1, "/%02d")
      .append_long(mday, "/%02d")
      .append_long(hour, " %02d")
      .append_long(min, ":%02d")
      .append_long(sec, ":%02d");
  time = Environ::encodeTimeGMT(text.chars());
}

int DateUtils::wkday(const char* s, int32_t n, TMDate& d) {
  static const char* const kNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  // Fewer than three characters left is reported as the end of the text (-n) rather than as a bad
  // name.
  if (n < 3) return fail("DateUtils::wkday(): insufficient number of characters left", -n);
  for (int32_t i = 0; i < 7; ++i) {
    if (startsWithName(s, n, kNames[i], 3)) {
      d.wday = i;
      return 3;
    }
  }
  // 0 because nothing was read.
  return fail("DateUtils::wkday(): invalid weekday", 0);
}

int DateUtils::weekday(const char* s, int32_t n, TMDate& d) {
  static const struct {
    const char* name;
    int32_t length;
    int32_t wday;
  } kNames[7] = {{"monday", 6, 1}, {"tuesday", 7, 2},  {"wednesday", 9, 3}, {"thursday", 8, 4},
                 {"friday", 6, 5}, {"saturday", 8, 6}, {"sunday", 6, 0}};
  // The shortest full names have six letters, so a shorter text cannot match; startsWithName
  // guards the longer names.
  if (n < 6) return fail("DateUtils::weekday(): insufficient number of characters left", -n);
  // No name is a prefix of another, so the first match is the only possible one.
  for (const auto& w : kNames) {
    if (startsWithName(s, n, w.name, w.length)) {
      d.wday = w.wday;
      return w.length;
    }
  }
  return fail("DateUtils::weekday(): invalid weekday", 0);
}

int DateUtils::month(const char* s, int32_t n, TMDate& d) {
  static const char* const kNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  if (n < 3) return fail("DateUtils::month(): no more 3 characters left for month", -n);
  for (int32_t i = 0; i < 12; ++i) {
    if (startsWithName(s, n, kNames[i], 3)) {
      d.mon = i;
      return 3;
    }
  }
  return fail("DateUtils::month(): invalid month", 0);
}

int DateUtils::time(const char* s, int32_t n, TMDate& d) {
  // Each number may have any count of digits, so "8:5:7" is accepted as well as "08:05:07"; a
  // failure before the hour returns 0, and later failures point at the offending character, or are
  // -n at the end.
  int32_t pos = readNumber(s, n, 0, d.hour);
  if (pos == 0) return fail("DateUtils::time(): error before hour", 0);
  if (pos == n) return fail("DateUtils::time(): unexpected end of input after hour", -n);
  if (s[pos] != ':') return fail("DateUtils::time(): ':' expected after hour", -pos);
  if (++pos == n) return fail("DateUtils::time() unexpected end of input after ':' after hour", -n);
  int32_t end = readNumber(s, n, pos, d.min);
  if (end == pos) return fail("DateUtils::time(): minute must be digits", -pos);
  pos = end;
  if (pos == n) return fail("DateUtils::time(): unexpected end of input after minute", -n);
  if (s[pos] != ':') return fail("DateUtils::time(): ':' expected after minute", -pos);
  if (++pos == n)
    return fail("DateUtils::time(): unexpected end of input after ':' after minute", -n);
  end = readNumber(s, n, pos, d.sec);
  if (end == pos) return fail("DateUtils::time(): second must be digits", -pos);
  // end counts every character read, the last digit of the seconds included; whatever follows is
  // left to the caller.
  return end;
}

int DateUtils::date1(const char* s, int32_t n, TMDate& d) {
  int32_t pos = readNumber(s, n, 0, d.mday);
  if (pos == 0) return fail("DateUtils::date1(): invalid date format: day must be digits", 0);
  if (pos == n) return fail("DateUtils::date1(): unexpected end of input after day", -n);
  pos = skipBlanks(s, n, pos);
  if (pos == n) return fail("DateUtils::date1(): unexpected end of input in date after day", -n);
  int r = month(s + pos, n - pos, d);
  if (r <= 0) return shifted(r, pos);
  pos = skipBlanks(s, n, pos + r);
  if (pos == n) return fail("DateUtils::date1(): unexpected end of input in date after month", -n);
  int32_t end = readNumber(s, n, pos, d.year);
  if (end == pos) return fail("DateUtils::date1(): invalid date format: year must be digits", -pos);
  // -pos points back at the start of the year: "06 Nov 94" fails with -7.
  if (d.year <= 1900)
    return fail("DateUtils::date1(): invalid year, must be greater than 1900", -pos);
  return end;
}

// Unlike date1, no blanks are allowed and the year has no lower bound, so "06-Nov-94" leaves year
// 94.
int DateUtils::date2(const char* s, int32_t n, TMDate& d) {
  int32_t pos = readNumber(s, n, 0, d.mday);
  if (pos == 0) return fail("DateUtils::date2(): invalid date format: day must be digits", 0);
  if (pos == n) return fail("DateUtils::date2(): unexpected end of input after day", -n);
  if (s[pos] != '-') return fail("DateUtils::date2(): no - after day", -pos);
  if (++pos == n) return fail("DateUtils::date2(): unexpected end of input after first -", -n);
  int r = month(s + pos, n - pos, d);
  if (r <= 0) return shifted(r, pos);
  pos += r;
  // The end of the text and a wrong character after the month give the same failure, both at -pos.
  if (pos == n || s[pos] != '-') return fail("DateUtils::date2(): no - after month", -pos);
  if (++pos == n) return fail("DateUtils::date2(): unexpected end of input after first -", -n);
  int32_t end = readNumber(s, n, pos, d.year);
  if (end == pos) return fail("DateUtils::date2(): invalid date format: year must be digits", -pos);
  return end;
}

// Reads the month, blanks, then the day; skipBlanks takes the padding in "Nov  6".
int DateUtils::date3(const char* s, int32_t n, TMDate& d) {
  int r = month(s, n, d);
  if (r <= 0) return r;
  int32_t pos = skipBlanks(s, n, r);
  if (pos == n) return fail("DateUtils::date3(): unexpected end of input in date after month", -n);
  int32_t end = readNumber(s, n, pos, d.mday);
  if (end == pos) return fail("DateUtils::date3(): invalid date format: day must be digits", -pos);
  return end;
}

int DateUtils::date4(const char* s, int32_t n, TMDate& d) {
  static const char kMissing[] = "DateUtils::date4(): invalid date format: day must be digits";
  int32_t pos = readNumber(s, n, 0, d.year);
  if (pos == 0) return fail(kMissing, 0);
  if (pos == n) return fail("DateUtils::date4(): unexpected end of input after day", -n);
  if (s[pos] != '/') return fail("DateUtils::date4(): no / after year", -pos);
  if (++pos == n) return fail("DateUtils::date2(): unexpected end of input after first /", -n);
  int32_t number = 0;
  int32_t end = readNumber(s, n, pos, number);
  if (end == pos) return fail(kMissing, -pos);
  // The month is written 1..12 and stored 0..11: "11" gives 10.
  d.mon = number - 1;
  pos = end;
  if (pos == n) return fail("DateUtils::date4(): unexpected end of input after month", -n);
  if (s[pos] != '/') return fail("DateUtils::date4(): no / after month", -pos);
  if (++pos == n) return fail("DateUtils::date2(): unexpected end of input after first -", -n);
  end = readNumber(s, n, pos, d.mday);
  if (end == pos) return fail(kMissing, -pos);
  return end;
}

// Reads date4, blanks, then time: "1994/11/06 08:49:37" returns 19 and leaves status -19.
int ZRDate::parse_(const char* s, int32_t n) {
  int r = DateUtils::date4(s, n, *this);
  if (r <= 0) return finish(*this, r);
  int32_t pos = skipBlanks(s, n, r);
  if (pos == n)
    return finish(*this, fail("ZRDate::parse_(): unexpected end of input after date", -n));
  r = DateUtils::time(s + pos, n - pos, *this);
  if (r <= 0) return finish(*this, shifted(r, pos));
  encode_();
  return finish(*this, pos + r);
}

int RFC1036::parse_(const char* s, int32_t n) {
  // RFC1036 takes the full weekday name and the dashed date.
  int r = parseGmtForm(s, n, *this, DateUtils::weekday, DateUtils::date2, kRFC1036Messages);
  if (r > 0) encode_();
  return finish(*this, r);
}

int RFC1123::parse_(const char* s, int32_t n) {
  // RFC1123 takes the three-letter weekday and the blank-separated date with its year check.
  int r = parseGmtForm(s, n, *this, DateUtils::wkday, DateUtils::date1, kRFC1123Messages);
  if (r > 0) encode_();
  return finish(*this, r);
}

int AscTimeDate::parse_(const char* s, int32_t n) {
  // The year comes last, after the time, and must exceed 1900, as in date1.
  int r = DateUtils::wkday(s, n, *this);
  if (r <= 0) return finish(*this, r);
  int32_t pos = skipBlanks(s, n, r);
  if (pos == n)
    return finish(*this, fail("AscTimeDate::parse_(): unexpected end of input after wkday", -n));
  r = DateUtils::date3(s + pos, n - pos, *this);
  if (r <= 0) return finish(*this, shifted(r, pos));
  pos = skipBlanks(s, n, pos + r);
  if (pos == n)
    return finish(*this, fail("AscTimeDate::parse(): unexpected end of input after date", -n));
  r = DateUtils::time(s + pos, n - pos, *this);
  if (r <= 0) return finish(*this, shifted(r, pos));
  pos = skipBlanks(s, n, pos + r);
  if (pos == n)
    return finish(*this, fail("AscTimeDate::parse(): unexpected end of input after time", -n));
  int32_t end = readNumber(s, n, pos, year);
  if (end == pos)
    return finish(*this,
                  fail("AscTimeDate::parse_(): invalid date format: year must be digits", -pos));
  if (year <= 1900)
    return finish(*this,
                  fail("AscTimeDate::parse_(): invalid year, must be greater than 1900", -pos));
  encode_();
  return finish(*this, end);
}

// A null text or negative length is read as empty: every first piece then fails before touching
// the text, so status ends 0. Otherwise the forms are tried in fixed order and the first positive
// result ends the constructor, so no later form overwrites a success.
RobustDate::RobustDate(const char* text, int32_t length) {
  if (text == nullptr || length < 0) length = 0;
  if (ZRDate::parse_(text, length) > 0) return;
  if (RFC1036::parse_(text, length) > 0) return;
  if (RFC1123::parse_(text, length) > 0) return;
  AscTimeDate::parse_(text, length);
}
