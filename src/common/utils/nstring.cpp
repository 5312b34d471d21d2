#include "common/utils/nstring.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "common/utils/zrassert.h"

namespace {
// Location string passed to ZR_ASSERT.
const char* const kPath = "src/common/utils/nstr";
}  // namespace

// ---- CharVector ----------------------------------------------------------------

CharVector& CharVector::operator=(const CharVector& o) {
  // Without the self-check, clear() would free o.data before copy_ reads it.
  if (this != &o) {
    clear();
    copy_(o);
  }
  return *this;
}

// Sizes the copy exactly to o.count; expects data already freed, since an empty source leaves it
// untouched.
void CharVector::copy_(const CharVector& o) {
  if (o.count > 0) {
    data = new char[static_cast<size_t>(o.count)];
    std::memcpy(data, o.data, static_cast<size_t>(o.count));
  }
  count = capacity = o.count;
}

void CharVector::grow_() {
  // Capacity doubles from 1, so appends are amortised constant time: 0, 1, 2, 4, 8.
  int32_t cap = capacity == 0 ? 1 : 2 * capacity;
  char* nd = new char[static_cast<size_t>(cap)];
  if (count > 0) std::memcpy(nd, data, static_cast<size_t>(count));
  delete[] data;
  data = nd;
  capacity = cap;
}

bool CharVector::insertAt(int32_t pos, char c) {
  // pos == count is allowed and appends at the end.
  if (pos < 0 || pos > count) return false;
  if (count == capacity) grow_();
  std::memmove(data + pos + 1, data + pos, static_cast<size_t>(count - pos));
  data[pos] = c;
  ++count;
  return true;
}

void CharVector::append(char c) {
  if (count == capacity) grow_();
  data[count++] = c;
}

void CharVector::append(const char* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) append(p[i]);
}

bool CharVector::removeAt(int32_t pos) {
  if (pos < 0 || pos >= count) return false;
  // Shifts the tail left by one, then zeroes the slot that fell out of use.
  std::memmove(data + pos, data + pos + 1, static_cast<size_t>(count - pos - 1));
  data[--count] = 0;
  return true;
}

void CharVector::clear() {
  delete[] data;
  data = nullptr;
  count = capacity = 0;
}

// Takes ownership of array, which must come from new[]; capacity is raised to at least n. With no
// length and no capacity, the array is freed instead.
void CharVector::adopt(int32_t n, char* array, int32_t cap) {
  clear();
  if (cap <= 0 && n <= 0) {
    delete[] array;
    return;
  }
  data = array;
  count = n;
  capacity = cap < n ? n : cap;
}

void CharVector::substring(const CharVector& other, int32_t index, int32_t length) {
  clear();
  // A negative index starts at 0 and the length is cut to what remains; for example index 3,
  // length 10 of a 5-byte source copies 2 bytes.
  if (index < 0) index = 0;
  if (index >= other.count || length <= 0) return;
  if (length > other.count - index) length = other.count - index;
  data = new char[static_cast<size_t>(length)];
  std::memcpy(data, other.data + index, static_cast<size_t>(length));
  count = capacity = length;
}

CharVector& CharVector::operator+=(const CharVector& o) {
  int32_t total = count + o.count;
  // Allocates exactly the combined size, so capacity equals count afterwards.
  char* nd = total > 0 ? new char[static_cast<size_t>(total)] : nullptr;
  if (count > 0) std::memcpy(nd, data, static_cast<size_t>(count));
  if (o.count > 0) std::memcpy(nd + count, o.data, static_cast<size_t>(o.count));
  delete[] data;
  data = nd;
  count = capacity = total;
  return *this;
}

bool CharVector::operator==(const CharVector& o) const {
  return count == o.count &&
         (count == 0 || std::memcmp(data, o.data, static_cast<size_t>(count)) == 0);
}

// Lexicographic order on signed bytes; when one is a prefix of the other, the shorter compares
// less.
bool CharVector::operator<(const CharVector& o) const {
  for (int32_t i = 0; i < count && i < o.count; ++i) {
    if (static_cast<signed char>(data[i]) != static_cast<signed char>(o.data[i]))
      return static_cast<signed char>(data[i]) < static_cast<signed char>(o.data[i]);
  }
  return count < o.count;
}

namespace {
// Top-down merge sort using tmp as scratch of at least n bytes; taking a[i] on ties keeps equal
// bytes in order.
void mergeSort(char* a, char* tmp, int32_t n) {
  if (n < 2) return;
  int32_t h = (n + 1) / 2;
  mergeSort(a, tmp, h);
  mergeSort(a + h, tmp, n - h);
  int32_t i = 0, j = h, k = 0;
  while (i < h && j < n) tmp[k++] = a[j] < a[i] ? a[j++] : a[i++];
  while (i < h) tmp[k++] = a[i++];
  while (j < n) tmp[k++] = a[j++];
  std::memcpy(a, tmp, static_cast<size_t>(n));
}
}  // namespace

void CharVector::sort() {
  bool rising = true;
  // The pre-check stops at the first pair not strictly rising, so equal neighbours also lead to a
  // full sort.
  for (int32_t i = 1; i < count && rising; ++i) rising = data[i - 1] < data[i];
  if (rising) return;
  char* tmp = new char[static_cast<size_t>(count)];
  mergeSort(data, tmp, count);
  delete[] tmp;
}

void CharVector::print(std::ostream& os) const {
  for (int32_t i = 0; i < count; ++i) os << data[i] << ' ';
  os << '\n';
}

void CharVector::print(FILE* f) const {
  for (int32_t i = 0; i < count; ++i) std::fprintf(f, "%c ", data[i]);
  std::fprintf(f, "\n");
  std::fflush(f);
}

// ---- NSCharField -----------------------------------------------------------------

NSCharField::NSCharField(int32_t v, const RString& format) : kind_(kInteger), intValue_(v) {
  // Defaults must be set before parse_, which reads them and resets them again after every
  // conversion.
  reset_();
  parse_(format);
}

NSCharField::NSCharField(char v, const RString& format) : kind_(kChar), charValue_(v) {
  reset_();
  parse_(format);
}

NSCharField::NSCharField(const RString& v, const RString& format)
    : kind_(kString), stringValue_(v) {
  reset_();
  parse_(format);
}

NSCharField::NSCharField(double v, const RString& format) : kind_(kFloat), doubleValue_(v) {
  reset_();
  parse_(format);
}

// Float precision defaults to 6 as in printf; the other kinds default to 0, which means no minimum
// digit count.
void NSCharField::reset_() {
  left_ = plus_ = alternate_ = zeroPad_ = space_ = 0;
  width_ = 0;
  precision_ = kind_ == kFloat ? 6 : 0;
  precisionGiven_ = false;
  h_ = l_ = 0;
  base_ = exponentForm_ = 0;
  upperCase_ = general_ = c_ = s_ = 0;
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Clamps at INT32_MAX so a long digit run cannot overflow: "99999999999" gives 2147483647.
int32_t decimal(const char* p, int32_t n) {
  int64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    v = v * 10 + (p[i] - '0');
    if (v > 0x7fffffff) v = 0x7fffffff;
  }
  return static_cast<int32_t>(v);
}
}  // namespace

// A state machine over the format. Trace of "%-08.3f": '-' and '0' set flags in state 2, '8'
// enters state 3, '.' stores width 8 and enters state 4, 'f' stores precision 3, then state 5
// finds no length letter and state 6 converts.
void NSCharField::parse_(const RString& format) {
  const char* f = format.chars();
  const int32_t n = format.length();
  // States: 1 literal text, 2 flags, 3 width, 4 precision, 5 h/l modifiers, 6 conversion letter.
  int32_t state = 1;
  int32_t start = 0;
  int32_t i = 0;
  while (i < n) {
    const char c = f[i];
    switch (state) {
      case 1:
        if (c == '%') {
          state = 2;
        } else {
          append(c);
        }
        ++i;
        break;
      case 2:
        if (c == ' ' || c == '#' || c == '+' || c == '-' || c == '0') {
          if (c == ' ') space_ = 1;
          if (c == '#') alternate_ = 1;
          if (c == '+') plus_ = 1;
          if (c == '-') left_ = 1;
          if (c == '0') zeroPad_ = 1;
          ++i;
        } else if (c == '%') {
          append('%');
          state = 1;
          ++i;
        } else if (c == '.') {
          start = ++i;
          state = 4;
        } else if (c >= '1' && c <= '9') {
          start = i++;
          state = 3;
        } else {
          // Any other character is not consumed here; states 5 and 6 read it again.
          state = 5;
        }
        break;
      case 3:
        if (isDigit(c)) {
          ++i;
        } else {
          width_ = decimal(f + start, i - start);
          if (c == '.') {
            start = ++i;
            state = 4;
          } else {
            state = 5;
          }
        }
        break;
      case 4:
        if (isDigit(c)) {
          ++i;
        } else {
          // A '.' without digits reads as precision 0, as in printf.
          precision_ = decimal(f + start, i - start);
          precisionGiven_ = true;
          state = 5;
        }
        break;
      case 5:
        if (c == 'h') {
          h_ = 1;
          ++i;
        } else if (c == 'l') {
          l_ = 1;
          ++i;
        } else {
          state = 6;
        }
        break;
      default:  // 6: the conversion letter
        switch (c) {
          case 'd':
          case 'i':
            base_ = 0;
            break;
          case 'u':
            base_ = 1;
            break;
          case 'o':
            base_ = 2;
            break;
          case 'X':
            upperCase_ = 1;
            base_ = 3;
            break;
          case 'x':
            base_ = 3;
            break;
          case 'E':
            upperCase_ = 1;
            exponentForm_ = 1;
            break;
          case 'e':
            exponentForm_ = 1;
            break;
          case 'f':
            exponentForm_ = 0;
            break;
          case 'G':
            upperCase_ = 1;
            exponentForm_ = 0;
            general_ = 1;
            break;
          case 'g':
            exponentForm_ = 0;
            general_ = 1;
            break;
          case 'c':
            c_ = 1;
            break;
          case 's':
            s_ = 1;
            break;
          default:
            break;
        }
        // An unrecognised letter still converts the value by its kind, using the flags gathered so
        // far.
        convertValue();
        // Clears flags, width and precision so one spec does not carry into the next.
        reset_();
        state = 1;
        ++i;
        break;
    }
  }
}

// Sign priority: '-' for negatives, then the '+' flag, then the space flag.
void NSCharField::sign_(bool negative, CharVector& out) const {
  if (negative) {
    out.append('-');
  } else if (plus_) {
    out.append('+');
  } else if (space_) {
    out.append(zeroPad_ && !left_ ? '0' : ' ');
  }
}

// Appends prefix, sign and body with the padding up to width: behind with
// left-justify, zeros between sign and body, else blanks before the sign.
void NSCharField::pad_(const CharVector& prefix, const CharVector& sign, const CharVector& body,
                       bool numeric) {
  // Width counts sign and body but not the prefix, so "%#6x" of 255 gives "0x    ff".
  int32_t pads = width_ - sign.count - body.count;
  if (pads < 0) pads = 0;
  const bool zeros = numeric && zeroPad_ && !left_;
  append(prefix.data, prefix.count);
  if (!left_ && !zeros)
    for (int32_t i = 0; i < pads; ++i) append(' ');
  append(sign.data, sign.count);
  if (zeros)
    for (int32_t i = 0; i < pads; ++i) append('0');
  append(body.data, body.count);
  if (left_)
    for (int32_t i = 0; i < pads; ++i) append(' ');
}

void NSCharField::convertInteger_() {
  // Only d/i are signed; other bases read the bits as unsigned, so -1 with %x gives "ffffffff".
  const bool negative = base_ == 0 && intValue_ < 0;
  uint32_t magnitude =
      negative ? 0u - static_cast<uint32_t>(intValue_) : static_cast<uint32_t>(intValue_);
  CharVector prefix, sign, body;
  if (alternate_ && base_ == 3) prefix.append(upperCase_ ? "0X" : "0x", 2);
  if (alternate_ && base_ == 2) prefix.append('0');
  const uint32_t radix = base_ == 3 ? 16 : base_ == 2 ? 8 : 10;
  const char* digits = upperCase_ ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[40];
  int32_t n = 0;
  do {
    tmp[n++] = digits[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  // Precision is a minimum digit count: "%.4d" of 7 gives "0007". Worked pad: "%05d" of -42 gives
  // sign "-", body "42", 2 zeros, "-0042".
  for (int32_t i = n; i < precision_; ++i) body.append('0');
  while (n > 0) body.append(tmp[--n]);
  if (base_ == 0) sign_(negative, sign);
  pad_(prefix, sign, body, true);
}

void NSCharField::convertFloat_() {
  double v = doubleValue_;
  CharVector none, sign, body;
  const bool negative = std::signbit(v) && v != 0;
  sign_(negative, sign);
  if (!std::isfinite(v)) {
    const char* t = std::isnan(v) ? (upperCase_ ? "NAN" : "nan") : (upperCase_ ? "INF" : "inf");
    body.append(t, 3);
    pad_(none, sign, body, false);
    return;
  }
  int32_t exponent = 0;
  // The exponent is the truncated base-10 logarithm; for 250 that is 2.
  if (v != 0) exponent = static_cast<int32_t>(std::trunc(std::log10(std::fabs(v))));
  int32_t expForm = exponentForm_;
  // %g uses exponent form only when the exponent is below -4 or above the precision: 1e7 with
  // precision 6 qualifies.
  if (general_ && (exponent < -4 || exponent > precision_)) expForm = 1;
  // Example "%.2e" of 250: v becomes 2.5, the integer part is "2", the fraction 0.5 scaled by 100
  // is "50", and the result is "2.50e+02".
  if (expForm) v /= std::pow(10.0, exponent);
  const double av = std::fabs(v);
  const double ip = std::trunc(av);
  char tmp[400];
  // snprintf of an integral double prints its exact digits; 400 bytes holds the largest finite
  // double.
  std::snprintf(tmp, sizeof tmp, "%.0f", ip);  // ip is integral: exact
  body.append(tmp, static_cast<int32_t>(std::strlen(tmp)));
  if (precision_ >= 1) {
    body.append('.');
    double frac = av - ip;
    // Up to 15 digits, the fraction is scaled into one integer and zero-padded to precision_
    // digits. The digits are cut, not rounded.
    if (precision_ <= 15) {
      uint64_t scaled = static_cast<uint64_t>(std::trunc(frac * std::pow(10.0, precision_)));
      std::snprintf(tmp, sizeof tmp, "%0*llu", static_cast<int>(precision_),
                    static_cast<unsigned long long>(scaled));
      body.append(tmp, precision_);
    } else {
      // Longer precisions take one digit at a time; capping at 9 keeps each digit a single decimal
      // character.
      for (int32_t i = 0; i < precision_; ++i) {
        frac *= 10;
        int d = static_cast<int>(frac);
        if (d > 9) d = 9;
        body.append(static_cast<char>('0' + d));
        frac -= d;
      }
    }
  }
  if (expForm) {
    body.append(upperCase_ ? 'E' : 'e');
    body.append(exponent < 0 ? '-' : '+');
    std::snprintf(tmp, sizeof tmp, "%02d", exponent < 0 ? -exponent : exponent);
    body.append(tmp, static_cast<int32_t>(std::strlen(tmp)));
  }
  pad_(none, sign, body, true);
}

void NSCharField::convertValue() {
  CharVector none, body;
  switch (kind_) {
    case kInteger:
      convertInteger_();
      break;
    case kFloat:
      convertFloat_();
      break;
    case kChar:
      body.append(charValue_);
      pad_(none, none, body, false);
      break;
    default: {
      int32_t n = stringValue_.length();
      // An explicit precision limits string length: "%.3s" of "hello" gives "hel".
      if (precisionGiven_ && precision_ < n) n = precision_;
      body.append(stringValue_.chars(), n);
      pad_(none, none, body, false);
      break;
    }
  }
}

// ---- NString -------------------------------------------------------------------------

NString::NString(int v, const RString& format) {
  // Each constructor formats through a temporary field, then replaces the whole text with its
  // bytes.
  take_(NSCharField(static_cast<int32_t>(v), format), false);
}
NString::NString(long v, const RString& format) {
  take_(NSCharField(static_cast<int32_t>(v), format), false);
}
NString::NString(unsigned v, const RString& format) {
  take_(NSCharField(static_cast<int32_t>(v), format), false);
}
NString::NString(unsigned long v, const RString& format) {
  take_(NSCharField(static_cast<int32_t>(v), format), false);
}
NString::NString(char v, const RString& format) { take_(NSCharField(v, format), false); }
NString::NString(const RString& v, const RString& format) { take_(NSCharField(v, format), false); }
NString::NString(const char* v, const RString& format) {
  take_(NSCharField(RString(v), format), false);
}
NString::NString(double v, const RString& format) { take_(NSCharField(v, format), false); }

NString& NString::append_long(long v, const RString& format) {
  return take_(NSCharField(static_cast<int32_t>(v), format), true);
}
NString& NString::append_char(char v, const RString& format) {
  return take_(NSCharField(v, format), true);
}
NString& NString::append_string(const RString& v, const RString& format) {
  return take_(NSCharField(v, format), true);
}
NString& NString::append_double(double v, const RString& format) {
  return take_(NSCharField(v, format), true);
}

// With append false the current text is discarded; with true the field's bytes are added after it.
NString& NString::take_(const NSCharField& f, bool append) {
  if (append) {
    RString::append(f.data, f.count);
  } else {
    RString::operator=(RString(f.data, f.count));
  }
  return *this;
}

// Base 0 lets strtol read a 0x or leading-0 prefix; text without digits gives 0, and trailing
// characters are ignored.
long NString::toInt(int base) const {
  ZR_ASSERT(base >= 0 && base <= 36,
            "NString::toInt(base): Invalid base value specified. Must be 0-36)", kPath);
  return std::strtol(chars(), nullptr, base);
}

unsigned long NString::toInt_unsigned(int base) const {
  ZR_ASSERT(base >= 0 && base <= 36,
            "NString::toInt(base): Invalid base value specified. Must be 0-36)", kPath);
  return std::strtoul(chars(), nullptr, base);
}

// Leading white space is skipped and parsing stops at the first character strtod cannot use; text
// without a number gives 0.0.
double NString::toDouble() const { return std::strtod(chars(), nullptr); }
