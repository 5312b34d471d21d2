// Field filters, filter lists and the keys of multi-language values.
#include "common/kestova/fieldfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kestova/kvconst.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::Keys;
using zrtest::keysOf;

// The set starts empty, so the count returned must equal the number of keys in it.
Keys titleKeys(const RString& value) {
  FMultiLanguageText field("Title");
  RStringSet keys;
  int32_t n = field.IndexPrepValue(value, keys);
  EXPECT_EQ(n, keys.count());
  return keysOf(keys);
}

// A filter that fails, writing a mark, to see where a list stops.
class FailingFilter : public FieldFilter {
 public:
  // Writes "failed" before returning false, so a test can see that the list stopped at this filter
  // and left its output.
  bool doIt(const RString&, RString& output) override {
    output = "failed";
    return false;
  }
  const char* name() const override { return "FailingFilter"; }
};

class AppendFilter : public FieldFilter {
 public:
  explicit AppendFilter(const char* tail) : tail_(tail) {}
  bool doIt(const RString& input, RString& output) override {
    output = input + tail_;
    return true;
  }
  const char* name() const override { return "AppendFilter"; }

 private:
  RString tail_;
};

TEST(FieldFilters, EachFilterTransformsAsNamed) {
  RString out;
  SGMLISOToLowerASCIIFilter fold;
  EXPECT_TRUE(
      fold.doIt("Stra\xdf"
                "e &Auml;rger",
                out));
  // Upper case is folded, and both the high byte and the named entity become two ASCII letters
  // each, as the expected text shows.
  EXPECT_EQ(out, "strasse aerger");

  SGMLToISOFilter decode;
  EXPECT_TRUE(decode.doIt("A &amp; B &uuml; &bogus;", out));
  // Known entities are decoded. An unknown one such as &bogus; is kept as written.
  EXPECT_EQ(out, "A & B \xfc &bogus;");

  ASCIILowerFilter lower;
  EXPECT_TRUE(
      lower.doIt("  Tokyo\t\tOSAKA\n \xc6\xfc"
                 "ABC  ",
                 out));
  // Runs of blanks, tabs and newlines become one blank, and leading and trailing blanks are
  // dropped.
  EXPECT_EQ(out,
            "tokyo osaka \xc6\xfc"
            "ABC");  // a word with a high byte keeps its case
  // Text of only whitespace gives an empty result.
  EXPECT_TRUE(lower.doIt(" \t\n", out));
  EXPECT_EQ(out, "");
  EXPECT_STREQ(lower.name(), "ASCIILowerFilter");
}

TEST(FieldFilterList, RunsInOrderSkipsNullsStopsAtFailure) {
  RString out = "untouched";
  FieldFilterList empty;
  // An empty list copies the input to the output and succeeds.
  EXPECT_TRUE(empty.doIt("Input", out));
  EXPECT_EQ(out, "Input");

  FieldFilterList nulls;
  nulls.append(FieldFilterPtr());
  out = "untouched";
  // A list holding only a null entry also succeeds, but leaves the output untouched. This differs
  // from the empty list.
  EXPECT_TRUE(nulls.doIt("Input", out));
  EXPECT_EQ(out, "untouched");

  FieldFilterList chain;
  chain.append(new AppendFilter("1"));
  chain.append(FieldFilterPtr());
  chain.append(new AppendFilter("2"));
  EXPECT_TRUE(chain.doIt("x", out));
  // Each filter's output feeds the next one, and the null entry between them is skipped.
  EXPECT_EQ(out, "x12");

  FieldFilterList failing;
  failing.append(new AppendFilter("1"));
  failing.append(new FailingFilter);
  failing.append(new AppendFilter("2"));
  EXPECT_FALSE(failing.doIt("x", out));
  // The list stops at the failure. The second AppendFilter never runs, so the output is the
  // failing filter's mark.
  EXPECT_EQ(out, "failed");
}

TEST(FieldFilterList, TracesUnderVerbose) {
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  FieldFilterList list;
  RString out;
  list.doIt("x", out);
  list.append(FieldFilterPtr());
  list.append(new FailingFilter);
  list.doIt("x", out);
  // Filters are numbered from 0. At verbose 1 the empty list, the null entry, the type of each
  // filter run and the failure are each traced.
  EXPECT_EQ(capture.text(),
            "FieldFilterList::doIt(): no filters\n"
            "FieldFilterList::doIt(): filter #0 is null\n"
            "FieldFilterList::doIt(): filter #1 is a FailingFilter\n"
            "FieldFilterList::doIt(): filter #1 failed\n");
}

TEST(FMultiLanguageText, KeysOfValues) {
  struct Case {
    const char* value;
    Keys keys;
  } cases[] = {
      {"abc", {}},
      {"en:", {}},
      {"en:x", {"enx"}},
      {"Zeph Root", {"enroot", "enzeph"}},
      {"ge:Stra\xdf"
       "e",
       {"gestrasse"}},
      {"de:Stra\xdf"
       "e",
       {"destrasse"}},
      {"ge:Haus", {"gehaus"}},
      {"DE:Haus", {"dehaus"}},
      {"en:--", {}},
      {"jp:Tokyo &amp; Osaka", {"jp&", "jposaka", "jptokyo"}},
      {"kr:ABC", {"krABC"}},
      {"ko:ABC", {"koabc"}},  // ISO codes take the default list
      {"xx:Hello, World", {"xxhello", "xxworld"}},
      {"e:xy", {"ene", "enxy"}},  // no prefix: the colon is the second character
  };
  // A key is the language code joined to a lower-cased word, and "Zeph Root" shows that a value
  // without a code falls back to en. A word with no letters, as in "en:--", gives no key. Under
  // jp, the '&' from the decoded entity is kept as a key of its own.
  for (const Case& c : cases) EXPECT_EQ(titleKeys(c.value), c.keys) << c.value;
}

TEST(FMultiLanguageText, AddsToTheSetAndCountsIt) {
  FMultiLanguageText field("Description");
  RStringSet keys;
  keys.insert("zzz");
  // The return is the set's size, "zzz" included. The three spellings fold to the one key
  // "enrose", so the set holds 2 keys. Neither the repeat nor "ab" adds one.
  EXPECT_EQ(field.IndexPrepValue("en:Rose rose ROSE", keys), 2);
  EXPECT_EQ(field.IndexPrepValue("en:rose", keys), 2);
  EXPECT_EQ(field.IndexPrepValue("ab", keys), 2);
  EXPECT_EQ(field.getFieldName(), "Description");
  EXPECT_EQ(field.keyFieldName(), "Description");
}

TEST(FMultiLanguageText, ArbitraryBytesStayInsideTheValue) {
  // A NUL ends the text; bytes above 0x7f and control bytes never crash.
  std::string raw("en:ab\0cd", 8);
  // The RString holds all 8 bytes, yet only "ab" before the NUL becomes a key.
  EXPECT_EQ(titleKeys(RString(raw.data(), static_cast<int>(raw.size()))), Keys({"enab"}));
  std::string high;
  for (int b = 1; b < 256; ++b) high += static_cast<char>(b);
  // Every byte value from 1 to 255 follows the prefix, including a prefix of two high bytes before
  // the colon. Each value must still give at least one key.
  for (const char* prefix : {"", "jp:", "kr:", "\xff\xfe:"}) {
    RString value = RString(prefix) + RString(high.data(), static_cast<int>(high.size()));
    Keys keys = titleKeys(value);
    EXPECT_FALSE(keys.empty()) << prefix;
  }
  // Unterminated entities at the very end.
  EXPECT_EQ(titleKeys("en:a &amp"), Keys({"en&amp", "ena"}));
  EXPECT_EQ(titleKeys("jp:a &#1"), Keys({"jp&#1", "jpa"}));
}

TEST(FMultiLanguageText, FilterListsCanBeChanged) {
  // Lists 9 and -1 are rejected and 3 is accepted. The change is static and lasts for the rest of
  // the process.
  EXPECT_FALSE(FMultiLanguageText::addFilter(9, new AppendFilter("!")));
  EXPECT_FALSE(FMultiLanguageText::addFilter(-1, new AppendFilter("!")));
  EXPECT_TRUE(FMultiLanguageText::addFilter(3, new AppendFilter(" extra")));
  // The appended " extra" gives fr a second word. "it" is not affected, so it uses another list.
  EXPECT_EQ(titleKeys("fr:Maison"), Keys({"frextra", "frmaison"}));
  EXPECT_EQ(titleKeys("it:Casa"), Keys({"itcasa"}));

  FieldFilterList failing;
  failing.append(new FailingFilter);
  // List 4, which the trace shows serves "it", is replaced by one that always fails.
  EXPECT_TRUE(FMultiLanguageText::setFilterList(4, failing));
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture capture;
    // A failing list gives no keys at all, and verbose mode names the language and list number.
    EXPECT_EQ(titleKeys("it:Casa"), Keys());
    EXPECT_NE(capture.text().find(
                  "FMultiLanguageText::IndexPrepValue(): filter list failed for language it (4)\n"),
              std::string::npos);
  }
  EXPECT_EQ(FMultiLanguageText::filterList(4).count(), 1);
  // Index 9 is out of range, as for addFilter.
  EXPECT_FALSE(FMultiLanguageText::setFilterList(9, failing));
}

}  // namespace
