// The API's object record: record text parsing, the synthetic attributes per
// constructor, reading entries, changeability, titles, language lists and
// version texts.
#include "api/cplusplus/private/object_private.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "name=v1|v2;" per entry in name order.
std::string dump(const ZR_Private_Object& o) {
  std::string out;
  const AttributeList& a = o.attributes();
  for (int32_t i = 0; i < a.count(); ++i) {
    out += a[i].key().chars();
    out += '=';
    for (int32_t j = 0; j < a[i].values().count(); ++j) {
      if (j) out += '|';
      out += a[i].values()[j].chars();
    }
    out += ';';
  }
  return out;
}

std::vector<std::string> words(const RStringArray& a) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < a.count(); ++i) out.push_back(a[i].chars());
  return out;
}

TEST(PrivateObject, RecordTextParsing) {
  struct Case {
    const char* text;
    const char* entries;
  } cases[] = {
      // Repeated lines of a name collect in one sorted set, a value once.
      {"Title=en:A\nTitle=de:B\nTitle=en:A\n", "Title=de:B|en:A;"},
      // Split at the first "="; a line without one adds nothing; empty
      // lines change nothing.
      {"Name=a=b\nName\n\n\nKey=v", "Key=v;Name=a=b;"},
      // Carriage returns leave the value; nothing is trimmed.
      {"Name=x\r\n Pad = y \n", " Pad = y ;Name=x;"},
      // Leading and trailing line feeds; the last line without one.
      {"\n\nA=1\nB=2\n\n", "A=1;B=2;"},
      {"A=1", "A=1;"},
      // An empty value and an empty name are entries of their own.
      {"Key=\n=v\nA=1", "=v;A=1;Key=;"},
      {"", ""},
      {"no equals sign\n\n", ""},
  };
  for (const Case& c : cases) {
    ZR_Private_Object o{RString(c.text)};
    EXPECT_EQ(dump(o), c.entries) << c.text;
  }
}

TEST(PrivateObject, ValueAndAttributeAccess) {
  ZR_Private_Object o{RString("=hidden\nTitle=en:A\nTitle=de:B\nKey=\nName=n\n")};
  ASSERT_EQ(o.count(), 4);  // the entry with an empty name counts

  RString v("untouched");
  EXPECT_TRUE(o.value("Title", v));
  EXPECT_EQ(v, "de:B");  // the smallest value
  v = "untouched";
  EXPECT_FALSE(o.value("Key", v));  // only value empty
  EXPECT_FALSE(o.value("Missing", v));
  EXPECT_EQ(v, "untouched");

  AttributeEntry e("sentinel");
  EXPECT_FALSE(o.attribute(0, e));  // the empty name sorts first
  EXPECT_FALSE(o.attribute(-1, e));
  EXPECT_FALSE(o.attribute(o.count(), e));
  EXPECT_EQ(e.key(), "sentinel");
  ASSERT_TRUE(o.attribute(1, e));
  EXPECT_EQ(e.key(), "Key");
  ASSERT_TRUE(o.attribute(3, e));
  EXPECT_EQ(e.key(), "Title");

  EXPECT_TRUE(o.attribute_by_key("Name", e));
  EXPECT_EQ(e.firstValue(), "n");
  EXPECT_FALSE(o.attribute_by_key("Missing", e));
  EXPECT_EQ(e.key(), "Name");

  o.insert(AttributeEntry("Name", "m"));
  o.insert(AttributeEntry("New", "x"));
  EXPECT_EQ(dump(o), "=hidden;Key=;Name=m|n;New=x;Title=de:B|en:A;");
  EXPECT_TRUE(o.remove("Key"));
  EXPECT_FALSE(o.remove("Key"));
  EXPECT_EQ(o.count(), 4);
}

TEST(PrivateObject, SyntheticAttributesPerConstructor) {
  // The first record parsed in this process: the name sets are made on use.
  const RString text(
      "Parent=0x1\nObjectID=0x2\nFullTextQuery=q\nKeyQuery=k\nZR_EffectiveAccess=r\n"
      "ZR_ExtendedAccess=x\nZR_UserLock=u\nZR_SessionLock=s\nName=n\n");
  const std::string all =
      "FullTextQuery=q;KeyQuery=k;Name=n;ObjectID=0x2;Parent=0x1;ZR_EffectiveAccess=r;"
      "ZR_ExtendedAccess=x;ZR_SessionLock=s;ZR_UserLock=u;";
  EXPECT_EQ(dump(ZR_Private_Object(text)), "Name=n;");
  EXPECT_EQ(dump(ZR_Private_Object(text, 1)), all);
  EXPECT_EQ(dump(ZR_Private_Object(text, 0)), "Name=n;");
  EXPECT_EQ(dump(ZR_Private_Object(text, 0x100)), "Name=n;");  // the low byte counts
  EXPECT_EQ(dump(ZR_Private_Object(text, static_cast<const RStringSet*>(nullptr))), "Name=n;");
  RStringSet selector;
  selector.insert("Parent");
  selector.insert("ZR_UserLock");
  selector.insert("Title");
  EXPECT_EQ(dump(ZR_Private_Object(text, &selector)), "Name=n;Parent=0x1;ZR_UserLock=u;");

  // The list constructor copies everything, synthetic names included.
  AttributeList list(text);
  ZR_Private_Object copy(list);
  EXPECT_EQ(dump(copy), all);
  EXPECT_EQ(copy.key(), "");

  EXPECT_EQ(synthetic_attributes().count(), 8);
  EXPECT_EQ(access_lock_attributes().count(), 4);
}

TEST(PrivateObject, SelectsAccessLockAttributes) {
  struct Case {
    std::vector<const char*> names;
    bool selects;
  } cases[] = {
      {{}, false},
      {{"Parent", "ObjectID", "Title"}, false},
      {{"Title", "ZR_SessionLock"}, true},
      {{"ZR_EffectiveAccess"}, true},
      {{"zr_userlock"}, false},
  };
  for (const Case& c : cases) {
    RStringSet s;
    for (const char* n : c.names) s.insert(n);
    EXPECT_EQ(selects_access_lock_attributes(s), c.selects) << c.names.size();
  }
}

TEST(PrivateObject, Changeable) {
  struct Case {
    const char* record;
    const char* name;
    const char* user;
    int privileged;
    bool changeable;
  } cases[] = {
      {"", "ObjectID", "u", 1, false},  // system attributes, privileged or not
      {"", "TType", "u", 1, false},
      {"", "ZR_DC_ClassName", "u", 1, false},
      {"", "ABCDC_x", "u", 0, false},  // "DC_" at position 3 whatever comes before
      {"", "XDC_DC_", "u", 0, true},   // the first "DC_" is elsewhere
      {"", "ZR_DCX", "u", 0, true},
      {"", "TimeModified", "u", 1, false},
      {"", "ZR_BirthPlaceID", "u", 1, false},
      {"", "Position", "u", 1, false},
      {"DocumentType=Remote", "Path", "u", 0, true},
      {"DocumentType=CGI", "Path", "u", 0, true},
      {"DocumentType=text", "Path", "u", 1, false},
      {"", "Path", "u", 1, false},
      {"", "Author", "u", 0, false},
      {"", "Author", "u", 1, true},
      {"", "Author", "u", 0x100, false},  // the low byte counts
      {"", "Account", "u", 1, true},
      {"Author=ann", "Rights", "ann", 0, true},
      {"Author=ann", "Rights", "bob", 0, false},
      {"Author=ann", "Rights", "bob", 1, true},
      {"", "Keyword", "u", 0, true},
  };
  for (const Case& c : cases) {
    ZR_Private_Object o{RString(c.record)};
    EXPECT_EQ(o.changeable(AttributeEntry(c.name), c.user, c.privileged), c.changeable)
        << c.record << " " << c.name << " " << c.user << " " << c.privileged;
  }
}

TEST(PrivateObject, Title) {
  struct Case {
    const char* record;
    std::vector<const char*> languages;
    const char* title;
  } cases[] = {
      {"Title=de:Haus\nTitle=en:House", {"de", "en"}, "Haus"},
      {"Title=de:Haus\nTitle=en:House", {"en", "de"}, "House"},
      {"Title=de:Haus\nTitle=en:House", {"fr", "en"}, "House"},
      {"Title=de:Haus\nTitle=en:House", {"fr"}, "Haus"},  // the first value
      {"Title=de:Haus\nTitle=en:House", {}, "Haus"},
      {"Title=de:Haus\nTitle=en:House", {"e"}, "Haus"},  // a language must match two bytes
      {"Title=Plain", {"en"}, "Plain"},
      {"Title=en:", {"en"}, ""},   // three bytes: no hit, but the prefix goes
      {"Title=xx", {"xx"}, "xx"},  // too short to carry a prefix
      {"Name=n", {"en"}, ""},
      {"Title=", {"en"}, ""},
  };
  for (const Case& c : cases) {
    RStringArray langs;
    for (const char* l : c.languages) langs.append(l);
    ZR_Private_Object o{RString(c.record)};
    EXPECT_EQ(o.title(langs), c.title) << c.record << " " << c.languages.size();
  }
}

TEST(PrivateObject, SplitLanguageList) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"en,de fr", {"en", "de", "fr"}},
      {"en1de", {"en", "de"}},
      {"", {}},
      {"en en", {"en", "en"}},
      {"en\xE9"
       "de",
       {"en", "de"}},               // bytes from 128 end a word
      {"@A`{~\x7F", {"A`{~\x7F"}},  // "@" is 64, not above it
      {" \t;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(split_language_list(c.text)), c.words) << c.text;
}

TEST(PrivateObject, ParseVersion) {
  // Expected numbers as the C library's strtol with base 0 reads them.
  struct Case {
    const char* text;
    int32_t major, minor;
  } cases[] = {
      {"1.5", 1, 5},   {"7", 7, 0},
      {"", 0, 0},      {".5", 5, 0},
      {"1.2.3", 1, 2}, {"1.010", 1, 8},
      {"1.08", 1, 0},  {"0x1A.0x10", 26, 16},
      {"abc", 0, 0},   {"..3", 3, 0},
      {"2.", 2, 0},    {"-1.5", -1, 5},
      {"3.x", 3, 0},   {"99999999999.1", INT32_MAX, 1},
  };
  for (const Case& c : cases) {
    int32_t major = -7, minor = -7;
    parse_version(c.text, major, minor);
    EXPECT_EQ(major, c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
  }
}

}  // namespace
