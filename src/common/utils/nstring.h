// NString: an RString built from one number, character, string or double and
// a printf-like format, with further formatted values appended, and able to
// read its own text back as a number.
//
// Formatting is done by NSCharField over the growable byte array CharVector.
// A format may hold several conversions; each one formats the same value
// again, and what is written depends on the value's type, not on the letter
// (an integer with "%c" still gives digits). Supported: flags "-+# 0", width,
// ".precision" (a '.' without digits means precision 0), 'h'/'l' (ignored),
// and the letters d i u o x X e E f g G c s. Integers are taken as 32 bits.
// A string value without a precision is written whole. Floating values are
// truncated, not rounded. Nothing is reported: an unfinished conversion at
// the end of the format writes nothing.
#ifndef ZR_COMMON_UTILS_NSTRING_H
#define ZR_COMMON_UTILS_NSTRING_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/utils/str.h"

// A growable byte array (capacity 0, then 1, doubling).
class CharVector {
 public:
  CharVector() {}
  CharVector(const CharVector& o) { copy_(o); }
  CharVector& operator=(const CharVector& o);
  ~CharVector() { delete[] data; }

  bool insertAt(int32_t pos, char c);
  void append(char c);
  void append(const char* p, int32_t n);
  bool removeAt(int32_t pos);
  void clear();
  // Takes array (new[]); capacity becomes at least n (0 keeps no array).
  void adopt(int32_t n, char* array, int32_t cap);
  // The part of other from index, at most length bytes.
  void substring(const CharVector& other, int32_t index, int32_t length);
  CharVector& operator+=(const CharVector& o);
  bool operator==(const CharVector& o) const;
  bool operator<(const CharVector& o) const;
  void sort();
  void print(std::ostream& os) const;
  void print(FILE* f) const;

  int32_t count = 0;
  char* data = nullptr;
  int32_t capacity = 0;

 private:
  void grow_();
  void copy_(const CharVector& o);
};

// One value and the conversion directive being read; the formatted text
// is the array itself.
class NSCharField : public CharVector {
 public:
  enum Kind { kInteger = 0, kFloat = 1, kString = 2, kChar = 3 };

  NSCharField(int32_t v, const RString& format);
  NSCharField(char v, const RString& format);
  NSCharField(const RString& v, const RString& format);
  NSCharField(double v, const RString& format);

  // Formats the value by the current directive and appends it.
  void convertValue();

 private:
  void reset_();
  void parse_(const RString& format);
  void sign_(bool negative, CharVector& out) const;
  void pad_(const CharVector& prefix, const CharVector& sign, const CharVector& body, bool numeric);
  void convertInteger_();
  void convertFloat_();

  int32_t kind_;
  char charValue_ = 0;
  RString stringValue_;
  int32_t intValue_ = 0;
  double doubleValue_ = 0;
  char left_ = 0, plus_ = 0, alternate_ = 0, zeroPad_ = 0, space_ = 0;
  int32_t width_ = 0;
  int32_t precision_ = 0;
  bool precisionGiven_ = false;
  char h_ = 0, l_ = 0;
  int32_t base_ = 0;  // 0 signed decimal, 1 unsigned, 2 octal, 3 hexadecimal
  int32_t exponentForm_ = 0;
  char upperCase_ = 0, general_ = 0, c_ = 0, s_ = 0;
};

class NString : public RString {
 public:
  NString() {}
  NString(int v, const RString& format);
  NString(long v, const RString& format);
  NString(unsigned v, const RString& format);
  NString(unsigned long v, const RString& format);
  NString(char v, const RString& format);
  NString(const RString& v, const RString& format);
  NString(const char* v, const RString& format);
  NString(double v, const RString& format);

  NString& append_long(long v, const RString& format);
  NString& append_char(char v, const RString& format);
  NString& append_string(const RString& v, const RString& format);
  NString& append_double(double v, const RString& format);

  // strtol / strtoul of the whole text; base 0 to 36 (else a fatal assertion).
  long toInt(int base) const;
  long toLong(int base) const { return toInt(base); }
  unsigned long toInt_unsigned(int base) const;
  double toDouble() const;

 private:
  NString& take_(const NSCharField& f, bool append);
};

#endif
