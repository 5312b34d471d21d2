/*
 * Tests ZRXUL32, which reads exactly eight hexadecimal digits of either case, from a pointer and
 * length or from an RString, and leaves the target unchanged when it refuses. It writes eight
 * lower-case digits that read back to the same value. The value class is tested too: its parse
 * keeps the old value on refusal, its text constructor falls back to 0, and its comparisons are
 * unsigned.
 */
#include "common/exchange/utils/zrxul32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// value is checked only when ok is true; on failure the target must keep its earlier value.
struct ParseCase {
  std::string text;
  bool ok;
  uint32_t value;
};

TEST(ZRXUL32Test, ParsesExactlyEightHexDigitsOfEitherCase) {
  const ParseCase cases[] = {
      {"00000000", true, 0u},
      {"0000002a", true, 0x2au},
      {"DeadBeef", true, 0xdeadbeefu},
      {"ffffffff", true, 0xffffffffu},
      {"", false, 0},
      {"1234567", false, 0},    // seven digits
      {"123456789", false, 0},  // nine digits
      {"0x123456", false, 0},   // a prefix is no digit
      {"1234567g", false, 0},   // last character not hexadecimal
      {" 1234567", false, 0},   // blanks are not skipped
      {"-1234567", false, 0},
      {std::string("1234\0"
                   "678",
                   8),
       false, 0},  // a NUL inside
  };
  for (const ParseCase& c : cases) {
    // 77 is not among the expected values, so a failed parse that wrote to v would show.
    uint32_t v = 77;
    EXPECT_EQ(ZRXUL32::parse(c.text.data(), c.text.size(), v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77u) << c.text;  // untouched on failure
  }
}

TEST(ZRXUL32Test, ReadsNothingBeyondTheGivenBytes) {
  // The digits stand inside a longer text: the length alone bounds them.
  const char text[] = "0x0000100f-";
  uint32_t v = 0;
  // text + 2 skips "0x". A length of 8 covers only the digits, so the '-' after them is never
  // read, while a length of 9 takes it in and fails.
  EXPECT_TRUE(ZRXUL32::parse(text + 2, 8, v));
  EXPECT_EQ(v, 0x100fu);
  EXPECT_FALSE(ZRXUL32::parse(text + 2, 9, v));
  // The RString form takes the whole nine-character length and refuses it.
  EXPECT_FALSE(ZRXUL32::parse(RString("0000100f-"), v));
}

TEST(ZRXUL32Test, WritesEightLowerCaseDigitsThatReadBack) {
  for (uint32_t value : {0u, 0xau, 0xABCDEF01u, 0xffffffffu}) {
    const RString t = ZRXUL32::text(value);
    EXPECT_EQ(t.length(), 8);
    for (int k = 0; k < t.length(); ++k) EXPECT_FALSE(t.chars()[k] >= 'A' && t.chars()[k] <= 'F');
    uint32_t back = 0;
    EXPECT_TRUE(ZRXUL32::parse(t, back));
    EXPECT_EQ(back, value);
  }
  EXPECT_EQ(std::string(ZRXUL32::text(0xABCDEF01u).chars()), "abcdef01");
}

}  // namespace

namespace {

TEST(ZRXUL32Test, AValueParsesAndPrintsItsTextAndKeepsItWhenRefused) {
  ZRXUL32 v(0x1234u);
  EXPECT_TRUE(v.parse(RString("C0ffee01")));
  EXPECT_EQ(v.value(), 0xc0ffee01u);
  EXPECT_EQ(std::string(v.text().chars()), "c0ffee01");
  for (const char* bad : {"c0ffee0", "0xc0ffee", "c0ffeeg1", "c0ffee011"}) {
    EXPECT_FALSE(v.parse(RString(bad))) << bad;
    EXPECT_EQ(v.value(), 0xc0ffee01u) << bad;
  }
  EXPECT_EQ(ZRXUL32(RString("0000002A")).value(), 0x2au);
  EXPECT_EQ(ZRXUL32(RString("2A")).value(), 0u);  // the constructor falls back to 0
  EXPECT_EQ(std::string(ZRXUL32().text().chars()), "00000000");
}

TEST(ZRXUL32Test, ComparesUnsigned) {
  // 0x80000000 has its top bit set, so under a signed comparison it would fall below 1. These
  // checks show the ordering is unsigned.
  const ZRXUL32 small(1u), big(0x80000000u);
  EXPECT_TRUE(small < big && small <= big && big > small && big >= small && small != big);
  EXPECT_FALSE(big < small || big <= small || small > big || small >= big || small == big);
  EXPECT_TRUE(big == ZRXUL32(RString("80000000")) && big <= big && big >= big);
}

}  // namespace
