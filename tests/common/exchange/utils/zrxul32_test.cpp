#include "common/exchange/utils/zrxul32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    uint32_t v = 77;
    EXPECT_EQ(ZRXUL32::parse(c.text.data(), c.text.size(), v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77u) << c.text;  // untouched on failure
  }
}

TEST(ZRXUL32Test, ReadsNothingBeyondTheGivenBytes) {
  // The digits stand inside a longer text: the length alone bounds them.
  const char text[] = "0x0000100f-";
  uint32_t v = 0;
  EXPECT_TRUE(ZRXUL32::parse(text + 2, 8, v));
  EXPECT_EQ(v, 0x100fu);
  EXPECT_FALSE(ZRXUL32::parse(text + 2, 9, v));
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
