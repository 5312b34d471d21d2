// Hostile texts through every parser of the records layer: key queries,
// search expressions and URIs. None may abort, hang or read past its input
// (the sanitizers watch the reads); the answers that matter are checked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/server/query.h"
#include "common/server/searchtools.h"
#include "common/server/uri.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;

// The texts hold stray operators, unbalanced parentheses, cut-off percent escapes, odd ports and
// schemes, high bytes and NULs. Long runs of 16384 bytes or thousands of repetitions test nesting
// depth and loop length.
std::vector<std::string> nastyTexts() {
  // clang-format off
  std::vector<std::string> t = {
      "", "|", "||", "&", "&&", "!", "!!", "~", "=", "<", ">", "#", "#=", "#=*", "#Name>",
      "#Name>a<", "#Name=^", "#TimeCreated>", "Name~", "Name~(", "Name~\\", "Name~.*?.*",
      "Title~[", "TimeOpen=", "TimeOpen= \t ", "(", ")", "((", "))", "()", ")(", "(((a=1)",
      "a=1)))", "!(", "(!)", "a=1||(", "a=1&&)", "|||", "&&&", "AND", "OR NOT", "\"", "\"\"",
      "a AND", "NOT", "minus", "-", "- d", "-d", "-,", "-.d", "-1e309d", "-0x10h", "-nanm",
      "%", "%3", "%3b", "%7e", "%7E/", "#", "?", ";", "//", "///", ":", "::", "http:", "http://",
      "http://h/%", "http://h/a%4", "http://h/p;%", "http://h/p;a=%4", "http://h/p?%",
      "http://h/x#%", "http://h/x#%2", "kestova://h/0x0000002a;%", "kestova://h/p?%",
      "kestova://h:%/x", "http://h:/x", "http://:80/x", "http://h:99999999999999999999/x",
      "http://h/%7e", "kestova:", "kestova://", "kestova:/0x", "kestova:0x00000001_",
      "kestova:0x00000001_0x", "mailto:", "\x80:x", "http://\xff/x", "http://h/\xff",
      std::string("Name=a\0b", 8), std::string("http://h/a\0b", 12), std::string("\0", 1),
  };
  // clang-format on
  std::string high;
  // Each byte from 0x80 to 0xFF appears once, 128 bytes in all, used alone and after a key, a path
  // and a query.
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  t.push_back(high);
  t.push_back("Name=" + high);
  t.push_back("http://h/" + high);
  t.push_back("kestova://h/x?" + high);
  t.push_back("\x1b$B" + high);  // a JIS shift followed by 8-bit bytes
  t.push_back(std::string(16384, 'a'));
  t.push_back(std::string(16384, '('));
  t.push_back(std::string(16384, ')'));
  t.push_back(std::string(16384, '%'));
  t.push_back(std::string(16384, '!'));
  std::string ors, dots, words;
  // 10000 copies of "a=1||", so the text ends in a dangling operator after 10000 terms.
  for (int i = 0; i < 10000; ++i) ors += "a=1||";
  // 1000 "../a/" segments for path resolution against a base.
  for (int i = 0; i < 1000; ++i) dots += "../a/";
  for (int i = 0; i < 10000; ++i) words += "w and ";
  t.push_back(ors);
  t.push_back("http://h/" + dots);
  t.push_back(words);
  return t;
}

// Every query tree that gets built is run against this record, so malformed queries are both built
// and evaluated. Its TimeOpen line has a two-digit year.
const char kNastyRecord[] =
    "Name=a\nTitle=en:Report\nTimeOpen=98/01/01\nKeyword=x y\nTimeModified=1998/01/01 00:00:00";

TEST(NastyInputTest, EveryParserSurvivesEveryText) {
  // Warnings are not kept during this flood of bad input. The test that counts warnings switches
  // keeping on and off itself.
  ErrorCollector::instance()->setKeepWarnings(false);
  // The language set passed to evaluate below.
  const RStringSet langs = [] {
    RStringSet s;
    s.insert("en");
    s.insert("jp");
    return s;
  }();
  for (const std::string& text : nastyTexts()) {
    // Only the first 40 bytes go into the trace, since some texts run to tens of thousands of
    // bytes.
    SCOPED_TRACE(text.substr(0, 40));
    const RString t = rstring(text);

    // parse_query may return null, and a tree is examined only when one came back. No answer is
    // checked in this loop; only surviving each call is.
    std::unique_ptr<query> q(parse_query(t));
    if (q) q->examine(kNastyRecord);
    // make_y2000_time takes a modifiable string, so it gets a copy and t reaches the later parsers
    // as it was.
    RString copy(t);
    make_y2000_time(copy);

    normaliseSearchExpression(t, true, true);
    normaliseSearchExpression(t, false, false);
    // The text becomes the value of a word-pattern title search, and the string that evaluate
    // produces is parsed back below.
    SearchAttributes words("Title", "~", t, "", "", true);
    words.setPatternWords(true);
    const RString generated = words.evaluate(langs);
    // The text the search produced is a key query the tree must survive too.
    std::unique_ptr<query> fromSearch(parse_query(generated));
    if (fromSearch) fromSearch->examine(kNastyRecord);
    // The case-insensitive pattern made from t is placed after "Title~" and parsed as a key query.
    std::unique_ptr<query> pattern(parse_query(RString("Title~") + toCaseInsensitivePattern(t)));
    if (pattern) pattern->examine(kNastyRecord);
    parseRelativeTime(t, true, true);

    URI fresh;
    fresh.load(t);
    fresh.toString();
    fresh.idParam();
    // Loading into a URI that already holds a full http address (port, parameter, query and
    // fragment) resolves t as a reference against it, which takes a different path from the fresh
    // URI.
    URI http;
    ASSERT_TRUE(http.load("http://h:81/a/b;id=0000002a?q#f"));
    http.load(t);
    http.toString();
    http.kvLOid();
    // The same with a kestova base. Each ASSERT makes sure the base really loaded, so the relative
    // paths are actually run.
    URI kestova;
    ASSERT_TRUE(kestova.load("kestova://k/0x00000001"));
    kestova.load(t);
    kestova.toString();
    int32_t s = 0, o = 0;
    // Both outputs start at 0; as in the rest of the loop, only surviving the call is checked.
    URI::parseOid(t, s, o);
  }
}

TEST(NastyInputTest, KeyQueryAnswers) {
  struct Case {
    std::string text;
    bool tree;
    // tree records whether parse_query returned a tree, and accepted records whether that tree
    // accepts kNastyRecord.
    bool accepted;
  } cases[] = {
      {"", false, false},        {"|", true, false},      {"||", true, false},
      {"&&", true, false},       {"!", true, false},      {"!!", true, true},
      {"(", false, false},       {")", true, false},      {"()", false, false},
      {")(", true, false},       {"Name~(", true, false}, {"!Name~(", true, true},
      {"Name=a\0b", true, true},  // the text is read up to its NUL
  };
  // The literal in the table goes through the const char* constructor and stops at the NUL,
  // leaving "Name=a"; this line puts back all eight bytes.
  cases[12].text = std::string("Name=a\0b", 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<query> q(parse_query(rstring(c.text)));
    EXPECT_EQ(q != nullptr, c.tree);
    // The && short-circuits, so a missing tree counts as not accepted. For example, "!" and
    // "Name~(" build trees that reject the record, while "!!" and "!Name~(" accept it.
    EXPECT_EQ(q && q->examine(kNastyRecord), c.accepted);
  }
}

// A "%" that does not start a full escape fails its component with a
// warning, wherever it stands.
TEST(NastyInputTest, UnfinishedEscapesFailTheirComponent) {
  // Cleared and set to keep warnings, so each text's count sees only the warnings it caused.
  ErrorCollector::instance()->clear();
  ErrorCollector::instance()->setKeepWarnings(true);
  const char* texts[] = {
      "http://h/%",      "http://h/a%4",   "http://h/p;%",  "http://h/p;a=%4",
      "http://h/p?%",    "http://h/x#%",   "http://h/x#%2", "kestova://h/0x0000002a;%",
      "kestova://h/p?%", "kestova://h/p%", "http://h%/x",   "%:x"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    URI uri;
    // In each text a "%" is followed by fewer than two characters or by characters that are not
    // hex. The texts place it in the host, path, parameter, query or fragment, or in the part
    // before the first colon.
    EXPECT_FALSE(uri.load(text));
    EXPECT_GT(ErrorCollector::instance()->warnings().count(), 0);
    // Cleared after each text, so the next count starts from zero.
    ErrorCollector::instance()->clear();
  }
  // Keeping is switched off again for the tests that follow.
  ErrorCollector::instance()->setKeepWarnings(false);
}

}  // namespace
