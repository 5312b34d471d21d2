// Language keywords with their filter table, stop-list files and the
// stop-list setting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/dblangkeyword.h"

namespace {

using zrtest::Keys;
using zrtest::keysOf;

Keys langKeys(const RString& value) {
  DBLangKeywordField field("Title");
  RStringSet keys;
  field.IndexPrepValue(value, keys);
  return keysOf(keys);
}

Keys wordsOf(const DBStopList& list) { return keysOf(list.words()); }

using zrtest::writeFile;

// Runs in a fresh directory holding "stoplists/", and goes back afterwards.
class StopListDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    saved_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir("stoplists", 0755), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  zrtest::TempDir dir_;
  std::string saved_;
};

TEST(DBLangKeywordField, LanguagesAndPrefixes) {
  struct Case {
    const char* value;
    Keys keys;
  } cases[] = {
      {"ge:Haus", {"dehaus"}},
      {"de:Haus", {"dehaus"}},
      {"DE:Haus", {"dehaus"}},
      {"xx:Haus", {"haus"}},
      {"Haus", {"enhaus"}},
      {"de:", {}},
      {"d:Haus", {"end", "enhaus"}},
      {"jp:Fuji San", {"jafuji", "jasan"}},
      {"", {}},
      {"en:The Annual Report", {"enannual", "enreport", "enthe"}},
      {"kr:&Auml;", {"koae"}},
      {"fr:\xc9t\xe9", {"frete"}},
  };
  for (const Case& c : cases) EXPECT_EQ(langKeys(c.value), c.keys) << c.value;
}

// A filter that upper-cases, to see which list a language takes.
class UpperFilter : public FieldFilter {
 public:
  bool doIt(const RString& input, RString& output) override {
    output = input;
    output.toUpper();
    return true;
  }
  const char* name() const override { return "UpperFilter"; }
};

class FailFilter : public FieldFilter {
 public:
  bool doIt(const RString&, RString&) override { return false; }
  const char* name() const override { return "FailFilter"; }
};

TEST(DBLangKeywordField, FilterTable) {
  EXPECT_EQ(DBLangKeywordField::filterList(ZRLanguage("ja")).count(), 1);
  DBLangKeywordField::addFilter(ZRLanguage("ja"), new UpperFilter);
  // ja has only the added filter; every other language keeps the default.
  EXPECT_EQ(DBLangKeywordField::filterList(ZRLanguage("ja")).count(), 1);
  EXPECT_EQ(langKeys("jp:Fuji"), Keys({"jaFUJI"}));
  EXPECT_EQ(langKeys("de:Fuji"), Keys({"defuji"}));
  DBLangKeywordField::addFilter(ZRLanguage("ja"), new UpperFilter);
  EXPECT_EQ(DBLangKeywordField::filterList(ZRLanguage("ja")).count(), 2);

  FieldFilterList failing;
  failing.append(new FailFilter);
  DBLangKeywordField::addFilterList(ZRLanguage("fr"), failing);
  DBLangKeywordField::addFilterList(ZRLanguage("ja"), failing);  // ja keeps its own
  EXPECT_EQ(langKeys("jp:Fuji"), Keys({"jaFUJI"}));
  RStringSet keys;
  keys.insert("held");
  DBLangKeywordField field("Keyword");
  EXPECT_EQ(field.IndexPrepValue("fr:Maison", keys), 1);
  EXPECT_EQ(field.IndexPrepValue("it:Casa", keys), 2);
}

TEST_F(StopListDir, ReaderTakesEveryLineWhole) {
  std::string longWord(10000, 'w');
  std::string chunkWord(4095, 'c');  // with its line feed, a chunk's length
  writeFile("stoplists/a", "the\n\nand\r\n" + longWord + "\n" + chunkWord + "\nx\nlast");
  DBStopList list;
  ASSERT_TRUE(list.read("stoplists/a"));
  Keys expected = {"", "and\r", chunkWord, "last", "the", longWord, "x"};
  EXPECT_EQ(wordsOf(list), expected);
  EXPECT_TRUE(list.isStopWord("the"));
  EXPECT_FALSE(list.isStopWord("and"));
  EXPECT_FALSE(list.isStopWord("The"));

  // A file that is one line longer than a chunk, with no line feed at all.
  writeFile("stoplists/b", std::string(9000, 'z'));
  DBStopList single;
  ASSERT_TRUE(single.read("stoplists/b"));
  EXPECT_EQ(wordsOf(single), Keys({std::string(9000, 'z')}));

  writeFile("stoplists/empty", "");
  DBStopList none;
  EXPECT_TRUE(none.read("stoplists/empty"));
  EXPECT_EQ(none.words().count(), 0);
}

TEST_F(StopListDir, ReaderFailures) {
  DBStopList list;
  EXPECT_FALSE(list.read("stoplists/missing"));
  // A directory opens but cannot be read: the read ends with false.
  EXPECT_FALSE(list.read("stoplists"));
  EXPECT_EQ(list.words().count(), 0);
}

// The setting's outcome and what it wrote on standard error.
std::string enable(const char* setting, bool* enabled) {
  zrtest::StderrCapture capture;
  *enabled = DbConst::enableStopLists(setting);
  return capture.text();
}

const char kInfoDe[] = "INFO: Reading stoplist file 'stoplists/stoplist.de'...\n";
const char kInfoEn[] = "INFO: Reading stoplist file 'stoplists/stoplist.en'...\n";

// The stop-list table is process-wide and only grows, so its states are
// walked through in one sequence: off, a missing file, carriage-return
// words, then working lists.
TEST_F(StopListDir, SettingFilesAndStopWords) {
  for (const char* off : {"off", "false", "0", "", "yes"}) {
    EXPECT_FALSE(DbConst::enableStopLists(off)) << off;
    EXPECT_EQ(DbConst::stopList("en"), nullptr) << off;
  }
  EXPECT_EQ(langKeys("en:The Annual Report"), Keys({"enannual", "enreport", "enthe"}));

  // No stoplist.de: every language goes without stop words, English too.
  writeFile("stoplists/stoplist.en", "the\r\nannual\r\n");
  bool enabled = true;
  EXPECT_EQ(enable("true", &enabled),
            std::string(kInfoDe) +
                "WARNING: Error on reading current stoplist file, stoplists disabled.\n");
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(DbConst::stopListsEnabled());
  EXPECT_EQ(langKeys("en:The Report"), Keys({"enreport", "enthe"}));

  // Words read with their carriage returns never match.
  writeFile("stoplists/stoplist.de", "und\n");
  EXPECT_EQ(enable("On", &enabled), std::string(kInfoDe) + kInfoEn);
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(DbConst::stopListsEnabled());
  EXPECT_EQ(langKeys("en:The Annual Report"), Keys({"enannual", "enreport", "enthe"}));

  writeFile("stoplists/stoplist.en", "the\nof\n");
  enable("1", &enabled);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(DbConst::addStopList("de"));
  ASSERT_NE(DbConst::stopList("de"), nullptr);
  EXPECT_TRUE(DbConst::stopList("de")->isStopWord("und"));
  EXPECT_EQ(langKeys("en:The Annual Report of Sales"), Keys({"enannual", "enreport", "ensales"}));
  EXPECT_EQ(langKeys("The Annual Report"), Keys({"enannual", "enreport"}));
  EXPECT_EQ(langKeys("ge:Haus und Hof"), Keys({"dehaus", "dehof"}));
  EXPECT_EQ(langKeys("it:the und"), Keys({"itthe", "itund"}));  // no list for it
  EXPECT_EQ(langKeys("en:the of"), Keys());
  // The hint kind leaves stop words out of its title keys too.
  RStringSet keys;
  DbConst::IndexPrepValue("Hint", "server (Title)en:The Report", keys);
  EXPECT_EQ(keysOf(keys), Keys({"Tenreport"}));
}

}  // namespace
