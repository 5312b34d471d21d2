#include "common/exchange/utils/zrxvalues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/exchange/utils/zrbytestring.h"

namespace {

struct UL64Case {
  const char* text;
  bool ok;
  uint32_t high, low;  // after parsing over (0x11111111, 0x22222222)
};

TEST(ZRXUL64Test, ParsesHighColonLowAndKeepsTheHighWordWhenOnlyTheRestIsBad) {
  const uint32_t h0 = 0x11111111u, l0 = 0x22222222u;
  const UL64Case cases[] = {
      {"00000000:00000000", true, 0, 0},
      {"0000abcd:FFFFffff", true, 0xabcdu, 0xffffffffu},
      {"DeadBeef:0000002a", true, 0xdeadbeefu, 0x2au},
      // A wrong length is refused before anything is read.
      {"0000abcd:0000002", false, h0, l0},
      {"0000abcd:0000002a0", false, h0, l0},
      {"0x0000abcd:000002", false, h0, l0},  // a prefix, at the right length
      {"", false, h0, l0},
      // A bad digit in the high word changes nothing.
      {"0000abcg:0000002a", false, h0, l0},
      {" 000abcd:0000002a", false, h0, l0},
      // The high word reads: it stays stored when the rest is refused.
      {"0000abcd 0000002a", false, 0xabcdu, l0},
      {"0000abcd_0000002a", false, 0xabcdu, l0},
      {"0000abcd:0000002x", false, 0xabcdu, l0},
      {"0000abcd:-000002a", false, 0xabcdu, l0},
  };
  for (const UL64Case& c : cases) {
    ZRXUL64 v(h0, l0);
    EXPECT_EQ(v.parse(RString(c.text)), c.ok) << c.text;
    EXPECT_EQ(v.high(), c.high) << c.text;
    EXPECT_EQ(v.low(), c.low) << c.text;
  }
  // The constructor from text gives (0, 0) when the text is refused.
  EXPECT_TRUE(ZRXUL64(RString("0000abcd:0000002x")) == ZRXUL64());
  EXPECT_TRUE(ZRXUL64(RString("0000ABCD:0000002a")) == ZRXUL64(0xabcdu, 0x2au));
}

TEST(ZRXUL64Test, PrintsSeventeenLowerCaseCharactersThatReadBack) {
  const struct {
    uint32_t high, low;
    const char* text;
  } cases[] = {
      {0, 0, "00000000:00000000"},
      {0xABCDEF01u, 0x2au, "abcdef01:0000002a"},
      {0xffffffffu, 0x80000000u, "ffffffff:80000000"},
  };
  for (const auto& c : cases) {
    const ZRXUL64 v(c.high, c.low);
    EXPECT_EQ(std::string(v.text().chars(), static_cast<size_t>(v.text().length())), c.text);
    ZRXUL64 back;
    EXPECT_TRUE(back.parse(v.text()));
    EXPECT_TRUE(back == v) << c.text;
  }
}

TEST(ZRXUL64Test, OrdersByTheHighWordThenTheLowWordUnsigned) {
  // Each value is above all those before it.
  const ZRXUL64 ascending[] = {{0, 0},           {0, 1},           {0, 0x7fffffffu},
                               {0, 0x80000000u}, {0, 0xffffffffu}, {1, 0},
                               {1, 0xffffffffu}, {0x80000000u, 0}, {0xffffffffu, 0xffffffffu}};
  const size_t n = sizeof ascending / sizeof ascending[0];
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const ZRXUL64& a = ascending[i];
      const ZRXUL64& b = ascending[j];
      EXPECT_EQ(a == b, i == j) << i << " " << j;
      EXPECT_EQ(a != b, i != j) << i << " " << j;
      EXPECT_EQ(a < b, i < j) << i << " " << j;
      EXPECT_EQ(a <= b, i <= j) << i << " " << j;
      EXPECT_EQ(a > b, i > j) << i << " " << j;
      EXPECT_EQ(a >= b, i >= j) << i << " " << j;
    }
  }
}

TEST(ZRXStringTest, TheTextIsTheValue) {
  ZRXString s;
  const RString text("a:b <c> \"d\"\n", 12);
  EXPECT_TRUE(s.parse(text));
  EXPECT_TRUE(s.text() == text);
}

std::string bytesOf(const ZRByteString& b) {
  return b.length() > 0 ? std::string(b.data(), static_cast<size_t>(b.length())) : std::string();
}

TEST(ZRByteStringTest, SetCopiesAndAdoptTakesTheArray) {
  char source[] = {'a', '\0', 'b', 'c'};
  Ref<ZRByteString> b = new ZRByteString(source, 4);
  source[0] = 'x';  // the block holds its own copy
  EXPECT_EQ(bytesOf(*b), std::string("a\0bc", 4));

  b->set(source, 3);
  EXPECT_NE(b->data(), source);
  source[1] = 'y';
  EXPECT_EQ(bytesOf(*b), std::string("x\0b", 3));

  // Setting from its own bytes copies them before the old array goes.
  b->set(b->data() + 1, 2);
  EXPECT_EQ(bytesOf(*b), std::string("\0b", 2));

  char* heap = new char[5];
  std::memcpy(heap, "hello", 5);
  b->adopt(heap, 5);
  EXPECT_EQ(b->data(), heap);  // taken as it is, freed by the block
  EXPECT_EQ(bytesOf(*b), "hello");
  b->adopt(b->data(), 4);  // its own array: kept, only shortened
  EXPECT_EQ(bytesOf(*b), "hell");

  b->set(nullptr, 0);
  EXPECT_EQ(b->length(), 0);
  EXPECT_EQ(b->data(), nullptr);
  EXPECT_EQ(ZRByteString().data(), nullptr);
}

}  // namespace
