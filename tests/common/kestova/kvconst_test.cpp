// The attribute constants and the session server's index keys.
#include "common/kestova/kvconst.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::Keys;
using zrtest::keysOf;

Keys prep(const char* attribute, const RString& value) {
  RStringSet keys;
  int32_t n = IndexPrepAttrValue(attribute, value, keys);
  EXPECT_EQ(n, keys.count()) << attribute;
  return keysOf(keys);
}

// What insertPrefixedWords must add: prefix + each maximal run of
// non-separator bytes before the first NUL, minus the excluded words.
std::set<std::string> expectedKeys(const std::string& text, const std::string& prefix,
                                   const std::set<std::string>& exclude) {
  std::set<std::string> out;
  const std::string seps(kWordSeparators, kWordSeparatorCount);
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\0';
    if (end || seps.find(text[i]) != std::string::npos) {
      if (!word.empty() && !exclude.count(word)) out.insert(prefix + word);
      word.clear();
      if (end) break;
    } else {
      word += text[i];
    }
  }
  return out;
}

// Many words (more than one batch), repeats, words sharing long prefixes,
// NULs, keys already in the set and a prefix past the short-text limit.
TEST(KvConst, PrefixedWordsMatchAPlainSplit) {
  DelimiterSet delims;
  delims.set(kWordSeparators, kWordSeparatorCount);
  std::mt19937 rng(20261213);
  const char alphabet[] = "abcdefgh.- ,xyz\0";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 600);
    for (int i = 0; i < len; ++i) {
      // Long shared stems make words that differ only after 8 bytes.
      if (rng() % 16 == 0) text += "commonstem";
      text += alphabet[rng() % (sizeof alphabet - 1)];
    }
    const std::string prefix = round % 3 == 0 ? "en" : round % 3 == 1 ? "" : std::string(300, 'p');
    std::set<std::string> exclude;
    if (round % 5 == 0) exclude.insert("a");
    RStringSet excluded;
    for (const std::string& e : exclude)
      excluded.insert(RString(e.data(), static_cast<int>(e.size())));

    RStringSet keys;
    std::set<std::string> want;
    if (round % 4 == 0) {  // a set that already holds keys
      keys.insert(RString((prefix + "b").c_str()));
      want.insert(prefix + "b");
    }
    std::set<std::string> fromText = expectedKeys(text, prefix, exclude);
    want.insert(fromText.begin(), fromText.end());
    insertPrefixedWords(RString(text.data(), static_cast<int>(text.size())), delims,
                        RString(prefix.data(), static_cast<int>(prefix.size())), keys,
                        exclude.empty() ? nullptr : &excluded);
    ASSERT_EQ(keysOf(keys), Keys(want.begin(), want.end())) << "round " << round;
  }
}

// Texts are looked at in blocks of 64 bytes, and up to eight words are
// ordered by their first eight bytes: words that start, end or run through
// a block's edge, and words that agree in those bytes (repeats, a shared
// stem, one the prefix of another) each next to a few other words and to
// many.
TEST(KvConst, PrefixedWordsAcrossBlockEdgesAndSharedHeads) {
  DelimiterSet delims;
  delims.set(kWordSeparators, kWordSeparatorCount);
  auto run = [](size_t n, char c) { return std::string(n, c); };
  const std::string stems = "abcdefghz abcdefgh abcdefghzz abcdefgha abcdefgh abcdefg abcdefghz";
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += (i % 3 == 0 ? "abcdefgh" : "w") + std::to_string(i % 23) + " ";
  const std::vector<std::string> texts = {
      run(64, 'a'),                                   // one word filling a block
      run(63, 'a') + " " + run(5, 'b'),               // a word ending on the last byte
      run(64, 'a') + " b",                            // a separator opening the next block
      run(60, ' ') + run(10, 'c') + "-d",             // a word across the edge
      run(30, 'x') + "." + run(150, 'y') + ".z",      // a word through a whole block
      run(64, ','),                                   // separators only
      run(63, '.') + "q" + run(64, '.') + "r",        // one-byte words at block ends
      run(62, 'e') + std::string("\0", 1) + "fg hi",  // a NUL ends the text
      run(128, 'k'),
      stems,
      stems + " " + many,  // more than eight, more than a batch
      "the of the of the",
      "b ab a ba aa",
  };
  for (const std::string& text : texts) {
    for (const std::string prefix : {"", "en"}) {
      RStringSet keys;
      insertPrefixedWords(zrtest::rstring(text), delims, zrtest::rstring(prefix), keys);
      const std::set<std::string> want = expectedKeys(text, prefix, {});
      EXPECT_EQ(keysOf(keys), Keys(want.begin(), want.end()))
          << "text of " << text.size() << " bytes: " << text;
    }
  }
}

// Excluded words are looked up on the text's bytes: words that are a
// prefix or an extension of an excluded one stay, and so do words that
// match an excluded one only up to its carriage return or NUL.
TEST(KvConst, PrefixedWordsLeaveOutExactlyTheExcludedWords) {
  DelimiterSet delims;
  delims.set(kWordSeparators, kWordSeparatorCount);
  const std::vector<std::string> excluded = {
      "a",  "ab",    "abc", std::string("b\0", 2), "the", "then",
      "zz", "the\r", "of",  "ofofofofofofx",       "\xff"};
  RStringSet exclude;
  for (const std::string& e : excluded) exclude.insert(zrtest::rstring(e));
  const std::string text =
      "a ab abc abcd b the then there thee zz z zzz of ofofofofofof ofofofofofofx \xff \xfe";
  RStringSet keys;
  insertPrefixedWords(zrtest::rstring(text), delims, "en", keys, &exclude);
  const std::set<std::string> want =
      expectedKeys(text, "en", std::set<std::string>(excluded.begin(), excluded.end()));
  EXPECT_EQ(keysOf(keys), Keys(want.begin(), want.end()));
  EXPECT_EQ(keysOf(keys), Keys({"enabcd", "enb", "enofofofofofof", "enthee", "enthere", "enz",
                                "enzzz", "en\xfe"}));
}

TEST(KvConst, SeparatorsAndIndexedAttributes) {
  const KvConstants& k = kvconst();
  EXPECT_EQ(k.separators.length(), 22);
  EXPECT_EQ(k.separators, " .,\\;-():%?\"'!<>=@[]`|");
  EXPECT_FALSE(k.separatorSet.isDelimiter('\t'));
  EXPECT_FALSE(k.separatorSet.isDelimiter('\n'));
  EXPECT_TRUE(k.separatorSet.isDelimiter('|'));
  EXPECT_EQ(k.deletedObjectIdEq, "DbjectID=");
  EXPECT_EQ(k.keywordEq, "Keyword=");

  std::ostringstream names;
  k.indexedAttributes.print(names);
  EXPECT_EQ(names.str(),
            "Author Description Group Hint Host Keyword Name RemoteID Repl TimeCreated "
            "TimeModified Title UGroup UName UServer \n");
  std::ostringstream fields;
  k.indexFields.print(fields);
  EXPECT_EQ(fields.str(), names.str());  // the two collections line up
}

TEST(KvConst, KeyFieldNames) {
  struct Case {
    const char* attribute;
    const char* keyField;
  } cases[] = {{"UName", "UName"},   {"UGroup", "UName"},
               {"UServer", "UName"}, {"Host", "UName"},
               {"Group", "UName"},   {"RemoteID", "UName"},
               {"Title", "Title"},   {"TimeModified", "TimeCreated"},
               {"Author", "Author"}, {"Repl", "Repl"},
               {"Hint", "Hint"},     {"Keyword", "Keyword"}};
  for (const Case& c : cases) {
    const IndexField* f = indexFieldOf(c.attribute);
    ASSERT_NE(f, nullptr) << c.attribute;
    EXPECT_EQ(f->getFieldName(), c.attribute);
    EXPECT_EQ(f->keyFieldName(), c.keyField) << c.attribute;
  }
  EXPECT_EQ(indexFieldOf("Price"), nullptr);
  EXPECT_EQ(indexFieldOf("title"), nullptr);
}

TEST(KvConst, KeysOfTheFields) {
  struct Case {
    const char* attribute;
    const char* value;
    Keys keys;
  } cases[] = {
      {"Author", "System Manager", {}},
      {"Author", "Jane Doe", {"jane"}},
      {"UName", "  Jane Doe", {"Ujane"}},
      {"Group", "Staff", {"Sstaff"}},
      {"UServer", "alpha", {"Walpha"}},
      {"UGroup", "Writers Guild", {"Gwriters"}},
      {"Host", "jane@example", {"Hjane"}},
      {"Host", "@example", {"Hexample"}},
      {"Name", "Smith-Jones x", {"smith-jones"}},
      {"Name", "   ", {}},
      {"RemoteID", "0x0000002a 0x00000001", {"R0000002a00000001"}},
      {"RemoteID", "0x0000002A 0x0000000B", {"R0000002A0000000B"}},
      {"RemoteID", "0x0000002a", {}},
      {"RemoteID", "0x0000002a-0x00000001", {}},
      {"TimeModified", "1999/03/19 11:18:11", {"1999/03/19 11:18:11"}},
      {"TimeCreated", "1999/03/19 11:18:11", {"1999/03/19 11:18:11"}},
      {"Repl", "  As Is ", {"  As Is "}},
      {"Keyword", "Web-Text, Links", {"links", "text", "web"}},
      {"Hint", "Overview", {"overview"}},
      {"Hint", "x en:Two Words", {"ENtwo", "ENwords"}},
      {"Hint", "x plain words", {"plain", "words"}},
      {"Hint", "x   kr:A&amp;B", {"KRA&B"}},
      {"Hint", "x en:", {"en"}},  // three characters: no language, the folded words
      {"Hint", "   ", {}},
      {"Title", "en:Zeph Root", {"enroot", "enzeph"}},
      {"Description", "ge:Haus", {"gehaus"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prep(c.attribute, c.value), c.keys) << c.attribute << "=" << c.value;
}

TEST(KvConst, JapaneseHintsBecomeEUC) {
  // Shift_JIS "katakana so" has a backslash as its second byte; converted to
  // EUC first, it is one word and no separator splits it.
  EXPECT_EQ(prep("Hint", "x jp:\x83\x5c"), Keys({"JP\xa5\xbd"}));
  // EUC and plain ASCII stay as they are.
  EXPECT_EQ(prep("Hint", "x jp:\xa5\xbd"), Keys({"JP\xa5\xbd"}));
  EXPECT_EQ(prep("Hint", "x JP:Tokyo &amp; Osaka"), Keys({"JP&", "JPOsaka", "JPTokyo"}));
}

TEST(KvConst, RemoteIdQueryKeys) {
  const IndexField* f = indexFieldOf("RemoteID");
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* value;
    Keys keys;
  } cases[] = {
      {"0x0000002a", {"R0000002a"}},
      {"0x0000002a 0x00000001", {"R0000002a00000001"}},
      {"0x0000002a 0x000000011", {"R0000002a000000011"}},
      {"0x0000002a 0x", {"R0000002a 0x"}},
      {"0x000002a", {}},
      {"1x0000002a", {}},
  };
  for (const Case& c : cases) {
    RStringSet keys;
    f->IndexPrepQueryValue(c.value, keys);
    EXPECT_EQ(keysOf(keys), c.keys) << c.value;
  }
  RStringSet keys;
  indexFieldOf("Repl")->IndexPrepQueryValue("0x1", keys);
  EXPECT_EQ(keysOf(keys), Keys({"0x1"}));
}

TEST(KvConst, EntryPointsAddNothingForUnindexedOrEmpty) {
  RStringSet keys;
  keys.insert("held");
  EXPECT_EQ(IndexPrepAttrValue("Price", "12", keys), 0);
  EXPECT_EQ(IndexPrepAttrValue("title", "en:Rose", keys), 0);
  EXPECT_EQ(IndexPrepAttrValue("Title", "", keys), 0);
  EXPECT_EQ(keysOf(keys), Keys({"held"}));
  EXPECT_EQ(IndexPrepAttrValue("Title", "en:Rose", keys), 2);

  RStringArray values;
  values.append("en:Zeph Root");
  values.append("");
  values.append("ge:Zeph");
  EXPECT_EQ(IndexPrepAttrValues("Title", values, keys), 3);
  EXPECT_EQ(keysOf(keys), Keys({"enroot", "enzeph", "gezeph"}));
  EXPECT_EQ(IndexPrepAttrValues("Price", values, keys), 0);
  EXPECT_EQ(keys.count(), 0);
  EXPECT_EQ(IndexPrepAttrValues("Title", RStringArray(), keys), 0);
}

// Checks what holds for the keys of any value: the count returned is the
// set's, the set is in strictly ascending byte order (it may be filled in
// one piece, bypassing the ordered insert), a set already holding a key
// receives the same keys, and queries look a value up by its own keys
// (RemoteID alone builds its query keys differently).
void expectConsistentKeys(const char* attribute, const RString& value) {
  SCOPED_TRACE(attribute);
  RStringSet keys;
  const int32_t n = IndexPrepAttrValue(attribute, value, keys);
  EXPECT_EQ(n, keys.count());
  const Keys got = keysOf(keys);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]) << i;

  const std::string heldKey = "\x01held";
  RStringSet held;
  held.insert(RString(heldKey.data(), static_cast<int>(heldKey.size())));
  IndexPrepAttrValue(attribute, value, held);
  std::set<std::string> expected(got.begin(), got.end());
  expected.insert(heldKey);
  EXPECT_EQ(keysOf(held), Keys(expected.begin(), expected.end()));

  if (std::string(attribute) != "RemoteID") {
    RStringSet query;
    indexFieldOf(attribute)->IndexPrepQueryValue(value, query);
    EXPECT_EQ(keysOf(query), got);
  }
}

TEST(KvConst, AnyBytesInAnyFieldStayInsideTheValue) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  RString tail(all.data(), static_cast<int>(all.size()));
  const char* attributes[] = {"Author",       "Description", "Group",    "Hint",  "Host",
                              "Keyword",      "Name",        "RemoteID", "Repl",  "TimeCreated",
                              "TimeModified", "Title",       "UGroup",   "UName", "UServer"};
  const char* heads[] = {"", "x jp:", "x kr:", "x en:", "0x", "&", "&#", "&#9999999999;"};
  for (const char* a : attributes) {
    for (const char* h : heads) {
      SCOPED_TRACE(h);
      expectConsistentKeys(a, RString(h) + tail);
    }
  }
  // Values cut off right after a marker.
  for (const char* a : attributes)
    for (const char* v : {"&", "x ", "x j", "x jp:", "0x", "0x0000002a ", ":"}) {
      SCOPED_TRACE(v);
      expectConsistentKeys(a, v);
    }
}

}  // namespace
