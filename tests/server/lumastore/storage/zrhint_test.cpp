// Location hints: parsing, the text form and the "Hint" index keys.
#include "server/lumastore/storage/zrhint.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::Keys;
using zrtest::keysOf;

TEST(ZRHint, ParsesEveryForm) {
  struct Case {
    const char* text;
    bool ok;
    int32_t kind;
    const char* name;
    const char* host;
    const char* title;
    const char* keyword;
    uint32_t id;
  } cases[] = {
      {"Annual-Report", true, 1, "annual-report", "", "", "", 0},
      {"  Stra\xdf"
       "e  ",
       true, 1, "strasse", "", "", "", 0},
      {"0x0000002A", true, 2, "", "", "", "", 0x2a},
      {"0x0000002a trailing words", true, 2, "", "", "", "", 0x2a},
      {"0x00000000 x", true, 4, "", "0x00000000", "", "x", 0},
      {"server   (Title)en:Annual Report", true, 3, "", "server", "en:Annual Report", "", 0},
      {"Server (title)x", true, 4, "", "server", "", "x", 0},
      {"server (Keyword)finance", true, 4, "", "server", "", "finance", 0},
      {"server (Keyword)", true, 4, "", "server", "", "", 0},
      {"server (Any)x (y)", true, 4, "", "server", "", "x (y)", 0},
      {"server en:x", true, 3, "", "server", "en:x", "", 0},
      {"server en:", true, 4, "", "server", "", "en:", 0},
      {"server finance report", true, 4, "", "server", "", "finance report", 0},
      {"server ()x", false, 0, "", "server", "", "", 0},
      {"server (x", false, 0, "", "server", "", "", 0},
      {"", false, 0, "", "", "", "", 0},
      {"    ", false, 0, "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    ZRHint h;
    EXPECT_EQ(h.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(h.kind, c.kind) << c.text;
    EXPECT_EQ(h.name, c.name) << c.text;
    EXPECT_EQ(h.host, c.host) << c.text;
    EXPECT_EQ(h.title, c.title) << c.text;
    EXPECT_EQ(h.keyword, c.keyword) << c.text;
    EXPECT_EQ(h.id.value(), c.id) << c.text;
  }
}

TEST(ZRHint, TextForms) {
  ZRHint keyword;
  keyword.setKeyword("server+", "finance");
  EXPECT_EQ(keyword.text(), "server (Keyword)finance");
  ZRHint title;
  title.setTitle("Server", "en:Annual Report");
  EXPECT_EQ(title.text(), "server (Title)en:Annual Report");
  ZRHint name;
  name.setName("Annual-Report");
  EXPECT_EQ(name.text(), "annual-report");
  EXPECT_EQ(ZRHint("", "", "en:Only A Title", "").text(), "");
  EXPECT_EQ(ZRHint("", "Host", "", "").text(), "host ");
  // The keyword wins over the title when both are set.
  EXPECT_EQ(ZRHint("", "h", "en:T", "k").text(), "h (Keyword)k");
  EXPECT_EQ(ZRHint("N", "h", "en:T", "k").text(), "n");
}

TEST(ZRHint, ComposedHintsParseBack) {
  struct Case {
    const char* host;
    const char* title;
    const char* keyword;
  } cases[] = {
      {"server", "en:Annual Report", ""}, {"server+", "", "finance"},
      {"server", "(Title) en:odd", ""},   {"server", "", "(x)y"},
      {"server", "", " leading blank"},
  };
  for (const Case& c : cases) {
    ZRHint composed;
    if (c.keyword[0] != '\0')
      composed.setKeyword(c.host, c.keyword);
    else
      composed.setTitle(c.host, c.title);
    ZRHint parsed;
    ASSERT_TRUE(parsed.parse(composed.text())) << composed.text();
    EXPECT_EQ(parsed.kind, composed.kind) << composed.text();
    EXPECT_EQ(parsed.title, composed.title);
    EXPECT_EQ(parsed.keyword, composed.keyword);
  }
  ZRHint name;
  name.setName("annual-report");
  ZRHint parsed;
  ASSERT_TRUE(parsed.parse(name.text()));
  EXPECT_EQ(parsed.kind, ZRHint::kNameHint);
  EXPECT_EQ(parsed.name, "annual-report");
}

TEST(DBHintField, KeysOfHints) {
  DBHintField field("Hint");
  EXPECT_EQ(field.getType(), DBIndexField::kHint);
  struct Case {
    const char* value;
    Keys keys;
  } cases[] = {
      {"server (Title)en:Annual Report", {"Tenannual", "Tenreport"}},
      {"server (Keyword)ge:Haus", {"Kdehaus"}},
      {"server finance", {"Kenfinance"}},
      {"annual-report", {"Nannual-report"}},
      {"0x0000002a", {}},
      {"URL:http://example.invalid/x", {}},
      {"URL:", {}},
      {"url:x", {"Nurl:x"}},
      {"server ()x", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    RStringSet keys;
    int32_t n = field.IndexPrepValue(c.value, keys);
    EXPECT_EQ(n, keys.count());
    EXPECT_EQ(keysOf(keys), c.keys) << c.value;
  }
}

// Whatever the bytes: the keys are those of the kind the text parses as
// (one "N" key for a name, only "T" or "K" keys for a title or keyword,
// none for an id or no hint), and a title or keyword hint with a host
// written back as text parses to the same. (A host of bytes that fold to
// nothing leaves no text to write.)
TEST(DBHintField, AnyBytesGiveTheKeysOfTheParsedKind) {
  DBHintField field("Hint");
  std::string all, word;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (char c : all)
    if (c != ' ') word += c;
  const RString tail = zrtest::rstring(all);
  // Every kind: keyword or title hints after these heads, an id hint, text
  // that is no hint, and a name of every byte but the blank.
  std::vector<RString> values;
  for (const char* head : {"", "h ", "h (", "h (Title)", "h (Keyword)jp:", "0x", "h en:", "U",
                           "URL", "0x0000002a ", "h ()"})
    values.push_back(RString(head) + tail);
  values.push_back(zrtest::rstring(word));
  values.push_back(zrtest::rstring(word + "  "));
  std::set<int32_t> kinds;
  for (const RString& value : values) {
    SCOPED_TRACE(zrtest::str(value.substr(0, 16)));
    RStringSet keys;
    const int32_t n = field.IndexPrepValue(value, keys);
    EXPECT_EQ(n, keys.count());
    ZRHint h;
    const bool parsed = h.parse(value);
    kinds.insert(h.kind);
    const Keys got = keysOf(keys);
    if (!parsed || h.kind == ZRHint::kIdHint) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    if (h.kind == ZRHint::kNameHint) {
      EXPECT_EQ(got, Keys({"N" + zrtest::str(h.name)}));
      continue;
    }
    const char prefix = h.kind == ZRHint::kTitleHint ? 'T' : 'K';
    for (const std::string& k : got) EXPECT_EQ(k[0], prefix) << k;
    if (h.host.length() == 0) continue;
    ZRHint back;
    ASSERT_TRUE(back.parse(h.text())) << zrtest::str(h.text());
    EXPECT_EQ(back.kind, h.kind);
    EXPECT_EQ(back.title, h.title);
    EXPECT_EQ(back.keyword, h.keyword);
  }
  EXPECT_EQ(kinds, (std::set<int32_t>{ZRHint::kNoHint, ZRHint::kNameHint, ZRHint::kIdHint,
                                      ZRHint::kTitleHint, ZRHint::kKeywordHint}));
}

}  // namespace
