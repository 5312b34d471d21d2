// Tests of the Base64 helpers: the standard vectors both ways, how decoding
// finds and ends its run, the capacity of the buffer form, the string form
// decoding long credentials whole, and a round trip over every byte value.
#include "common/http/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

TEST(Base64Test, EncodesTheStandardVectors) {
  struct Case {
    const char* plain;
    const char* coded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(base64_encode_string(c.plain)), c.coded);
    EXPECT_EQ(str(base64_decode_string(c.coded)), c.plain);
  }
  // Every alphabet character, and bytes that need all six bits.
  std::string high = "\xfb\xff\xbf";
  EXPECT_EQ(str(base64_encode_string(rstring(high))), "+/+/");
  EXPECT_EQ(str(base64_decode_string("+/+/")), high);
}

TEST(Base64Test, DecodingSkipsLeadingBlanksAndStopsAtTheFirstOtherByte) {
  struct Case {
    std::string coded;
    std::string plain;
  } cases[] = {
      {"YWJj", "abc"},    {"  \t YWJj", "abc"},    {"YWJj\r\nZGVm", "abc"},
      {"YWJj==", "abc"},  {"YWI=", "ab"},          {"YWI", "ab"},
      {"YWI=YWJj", "ab"}, {"*YWJj", ""},           {"\nYWJj", ""},
      {"", ""},           {"YWJj\xe9ZGVm", "abc"}, {std::string("YW\0Jj", 5), "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(str(base64_decode_string(rstring(c.coded))), c.plain) << c.coded;
}

TEST(Base64Test, ShortLastGroupsGiveOneOrTwoBytes) {
  // One leftover character still yields a byte: its six bits shifted up,
  // with the missing character's value 64 contributing 4.
  EXPECT_EQ(str(base64_decode_string("YWJjY")),
            std::string("abc") + static_cast<char>((24 << 2) | 4));
  EXPECT_EQ(base64_decode_string("YWJjYW").length(), 4);
  EXPECT_EQ(base64_decode_string("YWJjYWI").length(), 5);
}

TEST(Base64Test, BufferFormNeverWritesPastItsCapacity) {
  const std::string plain = "0123456789abcdef0123";  // 20 bytes
  const std::string coded = str(base64_encode_string(rstring(plain)));
  struct Case {
    int32_t capacity;
    int32_t result;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 6}, {7, 7}, {19, 19}, {20, 20}, {64, 20}};
  for (const Case& c : cases) {
    std::vector<char> out(static_cast<size_t>(c.capacity) + 8, '#');
    int32_t n = base64_decode(coded.c_str(), out.data(), c.capacity);
    EXPECT_EQ(n, c.result) << c.capacity;
    // What fits is right to the last byte, and nothing beyond the capacity
    // is touched.
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)),
              plain.substr(0, static_cast<size_t>(n)));
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i)
      ASSERT_EQ(out[i], '#') << c.capacity;
  }
  char enc[base64_encoded_length(5) + 1];
  EXPECT_EQ(base64_encode("hello", 5, enc), 8);
  EXPECT_STREQ(enc, "aGVsbG8=");
}

// Credentials longer than 48 bytes come back whole from the string form:
// a long password is not silently cut down to another one.
TEST(Base64Test, StringFormDecodesLongRunsWhole) {
  std::string plain;
  for (int i = 0; i < 72; ++i) plain += static_cast<char>('A' + i % 26);
  char coded[base64_encoded_length(72) + 1];
  ASSERT_EQ(base64_encode(plain.data(), 72, coded), 96);
  EXPECT_EQ(str(base64_decode_string(coded)), plain);

  // The buffer form still honours the capacity it is given.
  char out[48];
  EXPECT_EQ(base64_decode(coded, out, 48), 48);
  EXPECT_EQ(std::string(out, 48), plain.substr(0, 48));
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryLength) {
  std::mt19937 rng(11);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int len = 0; len <= 300; ++len) {
    std::string plain;
    for (int i = 0; i < len; ++i) plain += all[rng() % 256];
    std::vector<char> coded(static_cast<size_t>(base64_encoded_length(len)) + 1);
    int32_t n = base64_encode(plain.data(), len, coded.data());
    ASSERT_EQ(n, base64_encoded_length(len));
    ASSERT_EQ(coded[static_cast<size_t>(n)], '\0');
    ASSERT_EQ(str(base64_decode_string(coded.data())), plain) << len;
    if (len <= kBase64StringLimit) {
      ASSERT_EQ(str(base64_encode_string(rstring(plain))), coded.data());
    }
  }
  base64_init();  // building the table again changes nothing
  EXPECT_EQ(str(base64_decode_string("Zm9vYmFy")), "foobar");
}

TEST(Base64DeathTest, StringFormEncodesAtMost48Bytes) {
  EXPECT_EQ(base64_encode_string(RString(std::string(48, 'x').c_str())).length(), 64);
  EXPECT_DEATH(
      base64_encode_string(RString(std::string(49, 'x').c_str())),
      "Orbelline assertion failed: base64_encode_string\\(\\): more than 48 bytes to encode; "
      "file: src/common/http/base64; line: [0-9]+");
}

}  // namespace
