// Tests of NString formatting and number conversion, and of CharVector.
#include "common/utils/nstring.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/strings.h"

namespace {

using zrtest::str;

std::string cfmt(const char* f, int v) {
  char b[128];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

TEST(NString, IntegerFormatsAgreeWithPrintf) {
  const char* formats[] = {"%d",    "%i",  "%u",     "%o",     "%x",    "%X",     "%5d",
                           "%-5d|", "%+d", "%05d",   "%.3d",   "%02d",  "%04X",   "%08X",
                           "%#x",   "%#X", "%#o",    "%-+6d|", "% d",   "%+05d",  "%10.4x",
                           "a%db",  "%%",  "x%%%dy", "%.d",    "%5.d|", "%-08d|", "%.0d"};
  const int values[] = {0, 5, 42, -42, 123, 255, 26, -1, INT_MAX, INT_MIN, 100000};
  for (const char* f : formats)
    for (int v : values) {
      // printf writes nothing for a zero with precision 0; this formatter
      // always writes at least one digit.
      if (v == 0 && std::string(f).find('.') != std::string::npos) continue;
      // printf drops the alternate prefix of a zero; this formatter keeps it.
      if (v == 0 && std::string(f).find('#') != std::string::npos) continue;
      EXPECT_EQ(str(NString(v, f)), cfmt(f, v)) << "format " << f << " value " << v;
    }
}

TEST(NString, LongFormatsTakeThe32BitValue) {
  char b[64];
  for (long v : {0L, -42L, 42L, -1L, 2147483647L, -2147483647L - 1}) {
    std::snprintf(b, sizeof b, "%ld", v);
    EXPECT_EQ(str(NString(v, "%ld")), b);
    std::snprintf(b, sizeof b, "%u", static_cast<unsigned>(v));
    EXPECT_EQ(str(NString(v, "%lu")), b);
  }
  EXPECT_EQ(str(NString(-1, "%lu")), "4294967295");
  EXPECT_EQ(str(NString(0x1234567890L, "%lX")), "34567890");  // cut to 32 bits
  EXPECT_EQ(str(NString(100000, "%hd")), "100000");           // 'h' is ignored
  EXPECT_EQ(str(NString(7, "%d,%d")), "7,7");                 // the same value twice
}

TEST(NString, FormatsWherePrintfDiffers) {
  const struct {
    int v;
    const char* f;
    const char* want;
  } cases[] = {
      {255, "%#6x", "0x    ff"},  // the prefix does not count toward the width
      {255, "%#06x", "0x0000ff"},
      {42, "% 05d", "00042"},  // space with zero padding gives a '0'
      {0, "%.0d", "0"},        // always at least one digit
      {65, "%c", "65"},        // the value's type decides, not the letter
      {7, "%s", "7"},
      {42, "%5", "abc"},  // unfinished directive: nothing
  };
  for (const auto& c : cases) {
    NString s(c.v, c.f);
    if (std::string(c.f) == "%5") s = NString(c.v, "abc%5");
    EXPECT_EQ(str(s), c.want) << c.f;
  }
}

TEST(NString, DotWithoutDigitsIsPrecisionZero) {
  // Formerly a stall point of the format reader.
  EXPECT_EQ(str(NString(42, "%.d")), "42");
  EXPECT_EQ(str(NString(42, "%5.d|")), "   42|");
  EXPECT_EQ(str(NString(42, "%.")), "");
  EXPECT_EQ(str(NString(RString("hello"), "[%.s]")), "[]");
  EXPECT_EQ(str(NString(1.75, "%.f")), "1");
  EXPECT_EQ(str(NString(1.75, "%8.e")), "   1e+00");
}

TEST(NString, CharactersStringsAndDoubles) {
  const struct {
    NString got;
    const char* want;
  } cases[] = {
      {NString('x', "%c"), "x"},
      {NString('x', "%ld"), "x"},
      {NString('x', "%3c|"), "  x|"},
      {NString('x', "%-3c|"), "x  |"},
      {NString(RString("hello"), "%s"), "hello"},
      {NString("hello", "%.3s"), "hel"},
      {NString("hi", "%5s|%-5s|"), "   hi|hi   |"},
      {NString(1.5, "%f"), "1.500000"},
      {NString(-2.25, "%.2f"), "-2.25"},
      {NString(3.0, "%08.3f"), "0003.000"},
      {NString(-3.0, "%08.3f"), "-003.000"},
      {NString(2.5, "%+.1f"), "+2.5"},
      {NString(2.999, "%.2f"), "2.99"},  // digits are cut, not rounded
      {NString(2500.0, "%e"), "2.500000e+03"},
      {NString(-2500.0, "%E"), "-2.500000E+03"},
      {NString(1234.5, "%e"), "1.234499e+03"},  // 1.2345 is not exact: cut
      // The exponent is log10 cut toward zero, so small values keep a
      // leading zero.
      {NString(0.000012, "%.2e"), "0.12e-04"},
      {NString(1234.5, "%.2g"), "1.23e+03"},
      {NString(12.5, "%g"), "12.500000"},
      {NString(0.0, "%f"), "0.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.got), c.want);
}

TEST(NString, AppendsChain) {
  NString s;
  s.append_long(3, "%ld").append_char(',', "%c").append_long(4, "%ld");
  EXPECT_EQ(str(s), "3,4");
  s.append_string("!", "%s").append_double(0.5, "%.1f");
  EXPECT_EQ(str(s), "3,4!0.5");
  NString copy = s;
  copy.append_long(-1, "%lu");
  EXPECT_EQ(str(copy), "3,4!0.54294967295");
  EXPECT_EQ(str(s), "3,4!0.5");
}

TEST(NString, ConversionsInEveryBase) {
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int base = 2; base <= 36; ++base) {
    for (long v : {0L, 1L, 35L, 12345L, -987654L, 2147483647L, -2147483647L - 1}) {
      // Write v in base, then read it back.
      std::string text;
      unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
      do {
        text.insert(text.begin(), digits[m % static_cast<unsigned long>(base)]);
        m /= static_cast<unsigned long>(base);
      } while (m);
      if (v < 0) text.insert(text.begin(), '-');
      NString n(RString(text.c_str()), "%s");
      EXPECT_EQ(n.toInt(base), v) << text << " base " << base;
      EXPECT_EQ(n.toLong(base), v);
      // Upper-case digits read the same.
      std::string upper = text;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
      EXPECT_EQ(NString(upper.c_str(), "%s").toInt(base), v);
    }
    // The first digit outside the base ends the number.
    if (base < 36) {
      std::string bad = std::string("1") + digits[base];
      EXPECT_EQ(NString(bad.c_str(), "%s").toInt(base), 1) << bad;
    }
    EXPECT_EQ(NString("@12", "%s").toInt(base), 0);
  }
  EXPECT_EQ(NString("0x1A", "%s").toInt(0), 26);
  EXPECT_EQ(NString("017", "%s").toInt(0), 15);
  EXPECT_EQ(NString("12abc", "%s").toInt(10), 12);
  EXPECT_EQ(NString("4294967295", "%s").toInt_unsigned(10), 4294967295UL);
  EXPECT_EQ(NString("ff", "%s").toInt_unsigned(16), 255UL);
  EXPECT_EQ(NString("zz", "%s").toInt_unsigned(36), 1295UL);
  EXPECT_EQ(NString(-42, "%ld").toInt(10), -42);
  EXPECT_EQ(NString(255, "%08X").toInt(16), 255);
  EXPECT_DOUBLE_EQ(NString("2.5e3x", "%s").toDouble(), 2500.0);
  EXPECT_EQ(NString("", "%s").toInt(10), 0);
}

TEST(NStringDeathTest, BaseOutsideZeroTo36IsFatal) {
  const char* msg =
      "Orbelline assertion failed: NString::toInt\\(base\\): Invalid base value specified. Must be "
      "0-36\\); file: src/common/utils/nstr; line: [0-9]+";
  EXPECT_DEATH(NString("1", "%s").toInt(37), msg);
  EXPECT_DEATH(NString("1", "%s").toInt(-1), msg);
  EXPECT_DEATH(NString("1", "%s").toInt_unsigned(99), msg);
}

TEST(CharVector, EditingAndOrdering) {
  CharVector v;
  for (char c : std::string("dcab")) v.append(c);
  EXPECT_TRUE(v.insertAt(0, 'z'));
  EXPECT_TRUE(v.insertAt(v.count, 'y'));
  EXPECT_FALSE(v.insertAt(v.count + 1, 'q'));
  EXPECT_FALSE(v.insertAt(-1, 'q'));
  EXPECT_EQ(std::string(v.data, static_cast<size_t>(v.count)), "zdcaby");
  EXPECT_TRUE(v.removeAt(0));
  EXPECT_FALSE(v.removeAt(v.count));
  v.sort();
  EXPECT_EQ(std::string(v.data, static_cast<size_t>(v.count)), "abcdy");

  CharVector part;
  part.substring(v, 3, 10);
  EXPECT_EQ(std::string(part.data, static_cast<size_t>(part.count)), "dy");
  part.substring(v, 9, 1);
  EXPECT_EQ(part.count, 0);
  CharVector copy = v;
  EXPECT_TRUE(copy == v);
  copy += v;
  EXPECT_EQ(copy.count, 10);
  EXPECT_TRUE(v < copy);  // a proper prefix is smaller
  EXPECT_FALSE(copy < v);
  CharVector neg;
  neg.append(static_cast<char>(0x80));
  EXPECT_TRUE(neg < v);  // bytes compare as signed characters
}

}  // namespace
