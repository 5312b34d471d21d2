/*
 * Tests html_escape and html_escape_latin1, which rewrite their RString argument in place and
 * return the result, and CharStringMap, a table from bytes to replacement texts with lookup,
 * removal and set operations by key. substituteChars applies such a table to a string.
 */
#include "common/utils/htmlescape.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

TEST(HtmlEscape, MarkupCharacters) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a<b & \"c\">", "a&lt;b &amp; &quot;c&quot;&gt;"},
      {"", ""},
      {"no markup, it's plain", "no markup, it's plain"},
      {"&amp;", "&amp;amp;"},
      {"<<>>", "&lt;&lt;&gt;&gt;"},
      {std::string("x\0<y", 4), std::string("x\0&lt;y", 7)},
      {"\xe4\xe9", "\xe4\xe9"},  // Latin-1 letters stay bytes here
  };
  for (const auto& c : cases) {
    RString text = rstring(c.in);
    const RString result = html_escape(text);
    EXPECT_EQ(str(result), c.out) << c.in;
    // The argument itself holds the escaped text afterwards.
    EXPECT_EQ(str(text), c.out) << "changed where it stands: " << c.in;
  }
}

TEST(HtmlEscape, Latin1Letters) {
  struct {
    std::string in, out;
  } cases[] = {
      {"M\xfcller \xe9", "M&uuml;ller &#233;"},
      {"\xe4\xf6\xfc\xc4\xd6\xdc\xdf", "&auml;&ouml;&uuml;&Auml;&Ouml;&Uuml;&szlig;"},
      {"\xc0\xd5\xd8\xf8\xff", "&#192;&#213;&#216;&#248;&#255;"},
      {"\xd7\xf7\xa9\xa0\xbf\x7f", "\xd7\xf7\xa9\xa0\xbf\x7f"},  // symbols pass unchanged
      {"<\xe9>&", "&lt;&#233;&gt;&amp;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    RString text = rstring(c.in);
    EXPECT_EQ(str(html_escape_latin1(text)), c.out);
    EXPECT_EQ(str(text), c.out);
  }
  // Every other letter from 192 on becomes a reference of its code.
  const std::string named = "\xc4\xd6\xdc\xdf\xe4\xf6\xfc\xd7\xf7";
  for (int code = 192; code < 256; ++code) {
    const char c = static_cast<char>(code);
    if (named.find(c) != std::string::npos) continue;
    RString text = rstring(std::string(1, c));
    // For example, byte 192 becomes "&#192;".
    EXPECT_EQ(str(html_escape_latin1(text)), "&#" + std::to_string(code) + ";");
  }
}

TEST(HtmlEscape, UnchangedTextKeepsItsRepresentation) {
  RString text("nothing to escape");
  const char* before = text.chars();
  RString result = html_escape(text);
  // When nothing needs escaping, the same buffer stays in place, and the result shares it.
  EXPECT_EQ(text.chars(), before);
  EXPECT_EQ(result.chars(), before);
  RString latin("plain");
  before = latin.chars();
  html_escape_latin1(latin);
  EXPECT_EQ(latin.chars(), before);
}

TEST(CharStringMap, SubstitutesKeysAndKeepsOrder) {
  CharStringMap map;
  EXPECT_TRUE(map.insert(static_cast<unsigned char>(0xe9), "e"));
  EXPECT_TRUE(map.insert('x', "[x]"));
  EXPECT_TRUE(map.insert('\0', "NUL"));
  // A duplicate key is refused, and the first text stays.
  EXPECT_FALSE(map.insert('x', "other"));  // the first text stays
  ASSERT_EQ(map.count(), 3);
  EXPECT_EQ(map[0].key, 0);
  EXPECT_EQ(map[1].key, 'x');
  // Entries are kept sorted by unsigned key: 0, then 'x' (120), then 0xe9 (233).
  EXPECT_EQ(map[2].key, 0xe9);  // ordered as unsigned bytes

  RString text = rstring(std::string("ax\0\xe9z", 5));
  EXPECT_EQ(str(substituteChars(text, map)), "a[x]NULez");
  EXPECT_EQ(str(text), "a[x]NULez");

  ASSERT_NE(map.lookup('x'), nullptr);
  EXPECT_EQ(str(*map.lookup('x')), "[x]");
  EXPECT_EQ(map.lookup('y'), nullptr);
  EXPECT_TRUE(map.removeKey('x'));
  EXPECT_FALSE(map.removeKey('x'));
  // Only two entries remain after removing 'x', so index 2 is out of range.
  EXPECT_FALSE(map.removeAt(2));
  EXPECT_TRUE(map.removeAt(0));
  ASSERT_EQ(map.count(), 1);
  EXPECT_EQ(map[0].key, 0xe9);

  std::ostringstream os;
  map.print(os);
  // Each entry prints as its decimal key, a space, its text and a space.
  EXPECT_EQ(os.str(), "233 e \n");
}

TEST(CharStringMap, SetOperationsByKey) {
  CharStringMap a, b;
  a.insert('a', "A1");
  a.insert('b', "B1");
  b.insert('b', "B2");
  b.insert('c', "C2");
  CharStringMap both = a;
  both.unite(b);
  ASSERT_EQ(both.count(), 3);
  EXPECT_EQ(str(*both.lookup('b')), "B1");  // this map's text wins
  CharStringMap common = a;
  common.intersect(b);
  ASSERT_EQ(common.count(), 1);
  EXPECT_EQ(common[0].key, 'b');
  CharStringMap onlyA = a;
  onlyA.subtract(b);
  ASSERT_EQ(onlyA.count(), 1);
  EXPECT_EQ(onlyA[0].key, 'a');
  // Entries from index 1 on. The 5 reaches past the three entries, so only 'b' and 'c' come out.
  CharStringMap tail(both, 1, 5);
  ASSERT_EQ(tail.count(), 2);
  EXPECT_EQ(tail[0].key, 'b');
}

}  // namespace
