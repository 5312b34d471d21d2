/*
 * Checks the search-expression helpers: how SearchAttributes terms and the SearchAnd, SearchOr and
 * SearchAndNot combinators become query text for a set of languages, how normaliseSearchExpression
 * rewrites operator words and blanks, how words become case-insensitive patterns, how Japanese
 * input is brought to EUC, and how relative times are resolved. Most tests push table rows through
 * one call and compare strings via zrtest::str. Some tests run iconv, nkf, GNU date or the query
 * parser to get the expected values instead of hard-coding them. Those tests stop at an ASSERT
 * when a command exits nonzero, so the tools must be on PATH.
 */
#include "common/server/searchtools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "common/server/query.h"
#include "common/utils/environ.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// Builds a language set from literal codes. The per-language rows expect "de" before "en" although
// "en" is inserted first, so the set's own ordering decides the output order.
RStringSet languageSet(std::initializer_list<const char*> codes) {
  RStringSet set;
  for (const char* c : codes) set.insert(c);
  return set;
}

// Three-argument form with no operator given; the expected texts show such terms evaluating with
// "=".
SearchAttributes* wordTerm(const char* attribute, const char* value, bool eachLanguage) {
  return new SearchAttributes(attribute, value, eachLanguage);
}

TEST(SearchExpressionTest, TermsToKeyQueryText) {
  const RStringSet none;
  const RStringSet enDe = languageSet({"en", "de"});
  // Operator "~" with pattern words on: each blank-separated word becomes its own case-insensitive
  // regex term, so "ab*c Xy" yields two terms and the "*" turns into ".*".
  SearchAttributes* pattern = new SearchAttributes("Title", "~", "ab*c Xy", "", "", false);
  pattern->setPatternWords(true);
  // The same operator without setPatternWords: the value passes through unchanged, giving
  // "Title~ab".
  SearchAttributes* patternOff = new SearchAttributes("Title", "~", "ab", "", "", false);
  // The doubled blank collapses to one in the phrase output "Title=a b".
  SearchAttributes* phrase = wordTerm("Title", "a  b", false);
  phrase->setPhrase(true);
  SearchAttributes* phraseLanguages = wordTerm("Title", "a b", true);
  phraseLanguages->setPhrase(true);
  struct Case {
    const char* what;
    SearchTermPtr term;
    // A reference member. Every row binds it to none or enDe, and both outlive the loop.
    const RStringSet& languages;
    const char* want;
  } cases[] = {
      {"two words", wordTerm("Title", "a b", false), none, "(Title=a&&Title=b)"},
      {"per language, in the set's order", wordTerm("Title", "a b", true), enDe,
       "((Title=de:a||Title=en:a)&&(Title=de:b||Title=en:b))"},
      {"operators as words", wordTerm("Name", "a not b", false), none, "(Name=a&!Name=b)"},
      {"or and parentheses", wordTerm("Name", "a OR (b c)", false), none,
       "(Name=a||(Name=b&&Name=c))"},
      {"quotes do not group", wordTerm("Name", "\"a b\"", false), none, "(Name=a&&Name=b)"},
      {"range", new SearchAttributes("#TimeCreated", ">", "1998/01/01", "<", "1999/01/01", false),
       none, "(#TimeCreated>1998/01/01<1999/01/01)"},
      {"range per language", new SearchAttributes("T", ">", "1", "<", "2", true), enDe,
       "(T>de:1<de:2||T>en:1<en:2)"},
      {"patterns", pattern, none, "(Title~.*[aA][bB].*[cC].*&&Title~.*[Xx][yY].*)"},
      {"no patterns without the flag", patternOff, none, "(Title~ab)"},
      {"phrase", phrase, none, "(Title=a b)"},
      {"phrase per language", phraseLanguages, enDe, "((Title=de:a b||Title=en:a b))"},
      {"empty value", wordTerm("Title", "", false), none, ""},
      {"blanks only", wordTerm("Title", "   ", false), none, "()"},
      {"entities decoded", wordTerm("Title", "caf&eacute;", false), none, "(Title=caf\xe9)"},
      {"and", new SearchAnd(wordTerm("A", "x", false), wordTerm("B", "y", false)), none,
       "((A=x)&&(B=y))"},
      {"or", new SearchOr(wordTerm("A", "x", false), wordTerm("B", "y", false)), none,
       "((A=x)||(B=y))"},
      {"and, one side empty", new SearchAnd(wordTerm("A", "", false), wordTerm("B", "y", false)),
       none, "(B=y)"},
      {"or, both empty", new SearchOr(wordTerm("A", "", false), wordTerm("B", "", false)), none,
       ""},
      {"and-not", new SearchAndNot(wordTerm("A", "x", false), wordTerm("B", "y", false)), none,
       "((A=x)&!(B=y))"},
      {"and-not, right empty",
       new SearchAndNot(wordTerm("A", "x", false), wordTerm("B", "", false)), none, "(A=x)"},
      {"and-not, left empty", new SearchAndNot(wordTerm("A", "", false), wordTerm("B", "y", false)),
       none, ""},
      {"base term", new SearchTerm(), none, ""},
  };
  // An empty expected string means the term yields no text at all. That is what lets an enclosing
  // And, Or or AndNot drop that side, as the "one side empty" rows show, while a blanks-only value
  // still yields "()".
  for (const Case& c : cases) EXPECT_EQ(str(c.term->evaluate(c.languages)), c.want) << c.what;

  // Both setters decode HTML entities, so "&lt;x&gt;" reads back as "<x>" and "&amp;" as "&".
  SearchAttributes set;
  set.setAttribute("Name");
  set.setOp("=");
  set.setValue("&lt;x&gt;");
  set.setSecondValue("&amp;");
  EXPECT_EQ(str(set.value()), "<x>");
  EXPECT_EQ(str(set.secondValue()), "&");
  // The attributes "A" and "B" order and differ, while the same attribute with values x and y does
  // not count as different.
  EXPECT_TRUE(SearchAttributes("A", "x", false) < SearchAttributes("B", "x", false));
  EXPECT_TRUE(SearchAttributes("A", "x", false) != SearchAttributes("B", "x", false));
  EXPECT_FALSE(SearchAttributes("A", "x", false) != SearchAttributes("A", "y", false));
}

TEST(SearchExpressionDeathTest, MissingOperatorIsFatal) {
  SearchAttributes term;
  term.setAttribute("Title");
  term.setValue("x");
  // A term with attribute and value but no operator must end the process. The whole assertion
  // message must match this regex exactly, so rewording that assertion in the searched code breaks
  // the test.
  EXPECT_DEATH(term.evaluate(RStringSet()),
               "^Orbelline assertion failed: SearchAttributes::evaluate\\(\\) no query or operator "
               "set!; file: src/common/server/searchtools; line: 152\n$");
}

// A search word that makes a malformed pattern ("?" gives ".*?.*") yields a
// filter that accepts nothing; evaluating it does not end the process.
TEST(SearchExpressionTest, MalformedPatternWordMatchesNothing) {
  // The word "?" becomes ".*?.*", which parse_query still accepts. The AND of both words therefore
  // rejects "Annual Report", even though the "report" term alone would match it.
  SearchAttributes term("Title", "~", "? report", "", "", false);
  term.setPatternWords(true);
  const RString text = term.evaluate(RStringSet());
  EXPECT_EQ(str(text), "(Title~.*?.*&&Title~.*[rR][eE][pP][oO][rR][tT].*)");
  // parse_query returns a heap object, owned here by unique_ptr; a null result would mean the text
  // was rejected outright.
  std::unique_ptr<query> filter(parse_query(text));
  ASSERT_NE(filter, nullptr);
  EXPECT_FALSE(filter->examine("Title=en:Annual Report\n"));
  // Under OR the malformed alternative only disables its own branch: the second regex still
  // matches "Report".
  std::unique_ptr<query> either(parse_query(RString("Title~.*?.*||Title~.*[rR]eport")));
  EXPECT_TRUE(either->examine("Title=Report\n"));
}

TEST(SearchExpressionTest, Normalisation) {
  struct Case {
    const char* in;
    bool implicitAnd;
    const char* want;
  } cases[] = {
      {"", true, ""},
      {"a not b", false, "a &! b"},
      {"a NOT(b OR c)", false, "a &! ( b || c )"},
      {"a|b", false, "a || b"},
      {"a||b", false, "a || b"},
      {"a&b", false, "a && b"},
      {"a&&b", false, "a && b"},
      {"a &! b", false, "a &! b"},
      {"x AndNot y", false, "x &! y"},
      {"android OR notice", false, "android || notice"},  // words only where bounded
      {"  a   b  ", false, "a b"},
      {"a b c", true, "a && b && c"},
      {"a \"b c\"", true, "a && b && c"},
      {"a (b)", true, "a ( b )"},
      {"a or b c", true, "a || b && c"},
      {"!", false, "&!"},
      {"   ", true, ""},
  };
  // The false second argument means no Japanese conversion. With implicitAnd, "&&" goes only
  // between adjacent words, not before "(", and quotes act only as separators.
  for (const Case& c : cases)
    EXPECT_EQ(str(normaliseSearchExpression(c.in, false, c.implicitAnd)), c.want) << c.in;
}

TEST(SearchExpressionTest, CaseInsensitivePatterns) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"abc", ".*[aA][bB][cC].*"}, {"a*b", ".*[aA].*[bB].*"}, {"A1?", ".*[Aa]1?.*"}, {"", ".*.*"},
      {"\xe9", ".*\xe9.*"},
  };
  // A "?" or a digit is left unbracketed ("A1?" gives "[Aa]1?"), an uppercase letter is listed
  // first in its bracket, and a non-ASCII byte is kept as is. Every result, even for an empty
  // word, is wrapped in ".*" on both sides.
  for (const Case& c : cases) EXPECT_EQ(str(toCaseInsensitivePattern(c.word)), c.want) << c.word;
}

// The Japanese forms come from iconv and nkf; they must turn into the EUC
// form that iconv makes of the same text.
TEST(SearchExpressionTest, JapaneseInputBecomesEuc) {
  const std::string utf8 =
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe6\x96\x87\xe6\x9b\xb8";  // two words
  std::string euc, sjis, jis;
  // The expected bytes of each encoding come from iconv and nkf, not from a table, and each ASSERT
  // stops the test when a tool is missing or fails.
  ASSERT_EQ(zrtest::runShell("printf '" + utf8 + "' | iconv -f UTF-8 -t EUC-JP", &euc), 0);
  ASSERT_EQ(zrtest::runShell("printf '" + utf8 + "' | iconv -f UTF-8 -t SHIFT_JIS", &sjis), 0);
  ASSERT_EQ(zrtest::runShell("printf '" + utf8 + "' | nkf -W -j", &jis), 0);
  // The nkf output must hold the New-JIS shift sequence, because both derived forms below are made
  // by rewriting it.
  ASSERT_NE(jis.find("\x1b$B"), std::string::npos);
  // Old-JIS and NEC-JIS differ from New-JIS only in their shift sequences.
  std::string oldJis = jis, necJis = jis;
  // The replacement has the same length as the sequence it replaces and lacks it as a substring,
  // so the loop ends once no New-JIS sequence is left.
  for (size_t at; (at = oldJis.find("\x1b$B")) != std::string::npos;)
    oldJis.replace(at, 3, "\x1b$@");
  // The two-byte replacement does not contain the three-byte sequence, so every pass removes one
  // occurrence and the loop terminates.
  for (size_t at; (at = necJis.find("\x1b$B")) != std::string::npos;)
    necJis.replace(at, 3, "\x1bK");
  // Both possible shift-out sequences become the NEC one, whichever of them nkf emitted.
  for (const char* out : {"\x1b(B", "\x1b(J"})
    for (size_t at; (at = necJis.find(out)) != std::string::npos;) necJis.replace(at, 3, "\x1bH");

  // The EUC text is split at its single blank, so the expected term is two "=" terms, as for any
  // two-word value.
  const std::string wantTerm =
      "(Title=" + euc.substr(0, euc.find(' ')) + "&&Title=" + euc.substr(euc.find(' ') + 1) + ")";
  struct Case {
    const char* form;
    const std::string& text;
  } cases[] = {{"EUC", euc},
               {"Shift-JIS", sjis},
               {"New-JIS", jis},
               {"Old-JIS", oldJis},
               {"NEC-JIS", necJis}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    // With the Japanese flag on, every form must come back byte for byte as iconv's EUC. A term
    // evaluated with "jp" among its languages converts the same way.
    EXPECT_EQ(str(normaliseSearchExpression(rstring(c.text), true, false)), euc);
    SearchAttributes term("Title", rstring(c.text), false);
    EXPECT_EQ(str(term.evaluate(languageSet({"en", "jp"}))), wantTerm);
  }
  // Without "jp" among the languages nothing is converted.
  EXPECT_EQ(str(normaliseSearchExpression(rstring(sjis), false, false)), sjis);
  SearchAttributes term("Title", rstring(sjis), false);
  // The leading EUC bytes must be absent, showing the Shift-JIS value went through unconverted.
  EXPECT_EQ(str(term.evaluate(languageSet({"en"}))).find(euc.substr(0, 4)), std::string::npos);
}

// Seconds since 1970 of a time text, read by GNU date (GMT or local).
long long epochOf(const std::string& timeText, bool gmt) {
  // Slashes become dashes before the text reaches date, and -u makes date read it as GMT. Returns
  // -1 when date exits nonzero.
  std::string dashed = timeText;
  for (char& c : dashed)
    if (c == '/') c = '-';
  std::string out;
  if (zrtest::runShell(std::string("date ") + (gmt ? "-u " : "") + "-d '" + dashed + "' +%s",
                       &out) != 0)
    return -1;
  return std::atoll(out.c_str());
}

// The reference epoch for a phrase that date understands, read in the current TZ; -1 when date
// fails.
long long dateAgo(const char* ago) {
  std::string out;
  if (zrtest::runShell(std::string("date -d '") + ago + "' +%s", &out) != 0) return -1;
  return std::atoll(out.c_str());
}

TEST(SearchExpressionTest, RelativeTimesAgreeWithDate) {
  // A zone without summer time, away from GMT, so that local and GMT differ.
  zrtest::EnvScope zone("TZ", "XYZ-5");
  // Makes the C library pick up the changed TZ before any local-time conversion.
  tzset();
  // Each text is paired with a phrase GNU date reads as the same moment. A number without a unit,
  // or one atof reads as NaN or infinity, adds nothing, so it stays at now.
  struct Case {
    const char* text;
    const char* ago;  // the same for GNU date
  } cases[] = {
      {"minus 2 days", "2 days ago"},
      {"-2d", "2 days ago"},
      {"-1,5 hours", "90 minutes ago"},
      {"- 1.5 h", "90 minutes ago"},
      {"-3", "now"},
      {"-30 mins", "30 minutes ago"},
      {"-1d2h3m", "-1 day -2 hours -3 minutes"},
      {"MINUS 1 Day 1 Hour", "25 hours ago"},
      {"-nand", "now"},  // atof reads "nan": adds nothing
      {"-infh", "now"},
      {"-2x3h", "2 hours ago"},  // atof stops at the x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool gmt : {false, true}) {
      const std::string got = str(parseRelativeTime(c.text, false, gmt));
      // The result must have the fixed "YYYY/MM/DD hh:mm:ss" form of 19 characters.
      ASSERT_EQ(got.size(), 19u) << got;
      const long long want = dateAgo(c.ago);
      const long long have = epochOf(got, gmt);
      // A one-second tolerance absorbs the clock ticking between parseRelativeTime and the date
      // call.
      EXPECT_LE(std::llabs(want - have), 1) << got << (gmt ? " GMT" : " local");
    }
  }
  // Far beyond 1970: the earliest time.
  EXPECT_EQ(str(parseRelativeTime("-1e300d", false, true)), "1970/01/01 00:00:00");
  EXPECT_EQ(str(parseRelativeTime("", false, false)), "");
  // An absolute time is kept, or converted from local time to GMT.
  EXPECT_EQ(str(parseRelativeTime("1998/01/01 12:00:00", false, false)), "1998/01/01 12:00:00");
  RString gmt;
  // Environ::localToGMT gives the reference for the conversion flag (second argument true); under
  // XYZ-5 it turns 12:00 into 07:00.
  Environ::localToGMT(gmt, "1998/01/01 12:00:00");
  EXPECT_EQ(str(parseRelativeTime("1998/01/01 12:00:00", true, false)), str(gmt));
  EXPECT_EQ(str(gmt), "1998/01/01 07:00:00");
}

}  // namespace
