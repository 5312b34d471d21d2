// ZR_API_String and ZR_API_StringArray: values with shared bytes, unsigned
// byte comparison, and the sorted, duplicate-free array checked against
// "LC_ALL=C sort -u".
#include "api/cplusplus/public/zr_api_string.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "kit/capture.h"

namespace {

std::vector<std::string> contents(const ZR_API_StringArray& a) {
  std::vector<std::string> out;
  ZR_API_String s;
  for (int i = 0; i < a.count(); ++i) {
    EXPECT_TRUE(a.string(i, s));
    out.push_back(std::string(s.string(), static_cast<size_t>(s.length())));
  }
  return out;
}

TEST(ZrApiStringTest, EmptyFormsPointAtAnEmptyText) {
  const ZR_API_String forms[] = {
      ZR_API_String(),          ZR_API_String(static_cast<const char*>(nullptr)),
      ZR_API_String(""),        ZR_API_String("abc", 0),
      ZR_API_String("abc", -4), ZR_API_String(nullptr, 3)};
  for (const ZR_API_String& s : forms) {
    EXPECT_EQ(s.length(), 0);
    ASSERT_NE(s.string(), nullptr);
    EXPECT_STREQ(s.string(), "");
  }
  // Bytes are copied as given, NUL appended.
  const ZR_API_String part("abcdef", 3);
  EXPECT_EQ(part.length(), 3);
  EXPECT_STREQ(part.string(), "abc");
}

TEST(ZrApiStringTest, CopiesAreIndependentValues) {
  ZR_API_String a("base");
  ZR_API_String b(a);
  ZR_API_String c;
  c = a;
  b.append("-b");
  c.append('c').append("xyz", 2).append(ZR_API_String("!"));
  EXPECT_STREQ(a.string(), "base");
  EXPECT_STREQ(b.string(), "base-b");
  EXPECT_STREQ(c.string(), "basecxy!");
  // null and "" append nothing
  a.append(static_cast<const char*>(nullptr)).append("").append(nullptr, 5);
  EXPECT_STREQ(a.string(), "base");
  const ZR_API_String sum = a + b;
  EXPECT_STREQ(sum.string(), "basebase-b");
  EXPECT_STREQ(a.string(), "base");
  // Self-assignment keeps the bytes.
  ZR_API_String& same = b;
  b = same;
  EXPECT_STREQ(b.string(), "base-b");
}

TEST(ZrApiStringTest, CompareTakesBytesAsUnsigned) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"\xE4pfel", "z", 1},  // 0xE4 above every byte below 0x80
      {"en", "end", -1},     // a proper prefix first
      {"end", "en", 1},     {"abc", "abc", 0}, {"", "", 0}, {"", "a", -1}, {"\x7f", "\x80", -1},
  };
  for (const Case& c : cases) {
    const ZR_API_String a(c.a), b(c.b);
    const int forms[] = {ZR_API_String::compare(a, b), ZR_API_String::compare(c.a, b),
                         ZR_API_String::compare(a, c.b)};
    for (int r : forms) {
      EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
  }
  // The difference of the first differing bytes.
  EXPECT_EQ(ZR_API_String::compare("\xE4", ZR_API_String("z")), 0xE4 - 'z');
  EXPECT_EQ(ZR_API_String::compare("en", ZR_API_String("end")), -'d');
}

TEST(ZrApiStringArrayTest, InsertKeepsOrderAndRefusesDuplicates) {
  ZR_API_StringArray a;
  const struct {
    const char* text;
    bool inserted;
  } steps[] = {{"b", true}, {"a", true}, {"b", false}, {"ab", true}, {"", true}, {"", false}};
  for (const auto& s : steps) EXPECT_EQ(a.insert(ZR_API_String(s.text)), s.inserted) << s.text;
  EXPECT_EQ(contents(a), (std::vector<std::string>{"", "a", "ab", "b"}));

  EXPECT_TRUE(a.remove(ZR_API_String("a")));
  EXPECT_FALSE(a.remove(ZR_API_String("a")));
  EXPECT_EQ(contents(a), (std::vector<std::string>{"", "ab", "b"}));

  // Out of range: false, out string untouched.
  ZR_API_String out("kept");
  EXPECT_FALSE(a.string(-1, out));
  EXPECT_FALSE(a.string(a.count(), out));
  EXPECT_STREQ(out.string(), "kept");

  const char* const list[] = {"z", "m", "z", "a", nullptr};
  EXPECT_EQ(contents(ZR_API_StringArray(list)), (std::vector<std::string>{"a", "m", "z"}));

  RStringSet set;
  set.insert("q");
  set.insert("c");
  EXPECT_EQ(contents(ZR_API_StringArray(set)), (std::vector<std::string>{"c", "q"}));
}

TEST(ZrApiStringArrayTest, CopiesUnionAndEquality) {
  const char* const left[] = {"a", "c", "e", nullptr};
  const char* const right[] = {"b", "c", "f", nullptr};
  const ZR_API_StringArray l(left), r(right), empty;
  EXPECT_EQ(contents(l + r), (std::vector<std::string>{"a", "b", "c", "e", "f"}));
  EXPECT_TRUE(l + empty == l);
  EXPECT_TRUE(empty + l == l);
  EXPECT_FALSE(l == r);

  ZR_API_StringArray copy(l);
  copy.insert(ZR_API_String("d"));
  EXPECT_EQ(l.count(), 3);  // the copy has its own elements
  ZR_API_StringArray assigned;
  assigned = copy;
  EXPECT_TRUE(assigned == copy);
  ZR_API_StringArray& same = assigned;
  assigned = same;
  EXPECT_TRUE(assigned == copy);
}

// Random byte strings (bytes 1..255, some sharing prefixes, duplicates
// likely) against the C locale's sort: order and uniqueness must agree.
TEST(ZrApiStringArrayTest, AgreesWithTheCLocaleSort) {
  zrtest::TempDir dir;
  std::mt19937 rng(20261215);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    if (!words.empty() && rng() % 4 == 0) w = words[rng() % words.size()].substr(0, rng() % 4);
    const int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      // Bytes 1..255 without line feeds; mostly a small alphabet so that
      // prefixes and duplicates occur.
      unsigned char c = rng() % 3 == 0 ? static_cast<unsigned char>(1 + rng() % 255)
                                       : static_cast<unsigned char>("ab\xe4\x7f\x80"[rng() % 5]);
      if (c == '\n') c = 'n';
      w.push_back(static_cast<char>(c));
    }
    if (w.empty()) w = "x";  // sort -u keeps one empty line; keep it out
    words.push_back(w);
  }
  ZR_API_StringArray a;
  std::string input;
  for (const std::string& w : words) {
    a.insert(ZR_API_String(w.data(), static_cast<int>(w.size())));
    input += w + "\n";
  }
  const std::string in = dir.path() + "/words", out = dir.path() + "/sorted";
  zrtest::writeFile(in, input);
  const std::string cmd = "LC_ALL=C sort -u " + in + " > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string expected;
  for (const std::string& w : contents(a)) expected += w + "\n";
  EXPECT_EQ(expected, zrtest::readFile(out));
  EXPECT_GT(a.count(), 500);  // enough distinct words to prove anything
}

}  // namespace
