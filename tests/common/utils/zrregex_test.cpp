#include "common/utils/zrregex.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

// ---------------------------------------------------------------------------
// POSIXRegexp

struct PosixCase {
  const char* pattern;
  const char* subject;
  int result;                                // 0 or REG_NOMATCH
  std::vector<std::pair<int, int>> records;  // whole match, then groups
};

TEST(POSIXRegexpTest, MatchesFillSubexpressionOffsets) {
  const PosixCase cases[] = {
      {"abc", "xxabcxx", 0, {{2, 5}}},
      {"a\\(b*\\)c", "zabbbc", 0, {{1, 6}, {2, 5}}},
      {"^\\([a-z]*\\)=\\([0-9]\\{1,\\}\\)$", "key=42", 0, {{0, 6}, {0, 3}, {4, 6}}},
      // Alternation: the branch that took no part reports -1.
      {"\\(x\\)\\|\\(y\\)", "--y", 0, {{2, 3}, {-1, -1}, {2, 3}}},
      // Basic syntax: '+' and '(' are ordinary characters.
      {"a+(b)", "a+(b)", 0, {{0, 5}}},
      {"a+", "aaa", REG_NOMATCH, {}},
      {"^b", "ab", REG_NOMATCH, {}},
  };
  for (const PosixCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    POSIXRegexp re(c.pattern);
    ASSERT_TRUE(re.isOk());
    POSIXRegMatches m(2);
    EXPECT_EQ(re.match_sub(c.subject, m), c.result);
    EXPECT_EQ(re.match(c.subject), c.result);
    EXPECT_EQ(re.match(RString(c.subject)), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(m.subject(), c.subject);
    for (size_t i = 0; i < c.records.size(); i++) {
      int s = 99, e = 99;
      ASSERT_TRUE(m.range(static_cast<int>(i), s, e));
      EXPECT_EQ(s, c.records[i].first) << "record " << i;
      EXPECT_EQ(e, c.records[i].second) << "record " << i;
    }
  }
}

TEST(POSIXRegexpTest, SubMatchTexts) {
  POSIXRegexp re("\\([a-z]*\\)=\\([0-9]*\\)\\(;\\)*");
  POSIXRegMatches m(3);
  ASSERT_EQ(re.match_sub(RString("name=123"), m), 0);
  RString t;
  ASSERT_TRUE(m.get(1, t));
  EXPECT_EQ(t, "name");
  EXPECT_EQ(m[2], "123");
  ASSERT_TRUE(m.get(3, t));  // took no part: empty text
  EXPECT_EQ(t, "");
  EXPECT_EQ(m[0], "name=123");
  EXPECT_FALSE(m.get(4, t));
  EXPECT_EQ(m[4], "");
  EXPECT_EQ(m[-1], "");
}

TEST(POSIXRegexpTest, ZeroSubexpressionsHoldsOnlyTheWholeMatch) {
  POSIXRegMatches m(0);
  EXPECT_EQ(m.count(), 1);
  POSIXRegexp re("\\(b\\)");
  ASSERT_EQ(re.match_sub("abc", m), 0);
  EXPECT_EQ(m[0], "b");
  RString t;
  EXPECT_FALSE(m.get(1, t));
  int s, e;
  EXPECT_FALSE(m.range(1, s, e));
}

TEST(POSIXRegexpTest, CountedSubjectsStopAtTheLengthAndKeepEmbeddedNuls) {
  POSIXRegexp re("c$");
  // Only "abc" of "abcdef" is the subject: '$' matches after c.
  EXPECT_EQ(re.match("abcdef", 3), 0);
  EXPECT_EQ(re.match_unlocked("abcdef", 3), 0);
  EXPECT_EQ(re.match("abcdef", 2), REG_NOMATCH);
  EXPECT_EQ(re.match("abcdef"), REG_NOMATCH);

  // A NUL inside a counted subject does not end it.
  const char bytes[] = {'x', '\0', 'y', 'c'};
  POSIXRegMatches m(0);
  ASSERT_EQ(re.match_sub(bytes, 4, m), 0);
  int s, e;
  ASSERT_TRUE(m.range(0, s, e));
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(m.subject().length(), 4);
  EXPECT_EQ(m[0], "c");
  // RString subjects are matched over their length too.
  EXPECT_EQ(re.match(RString(bytes, 4)), 0);
  EXPECT_EQ(re.match(RString(bytes, 2)), REG_NOMATCH);
}

TEST(POSIXRegexpTest, RecordArrayForms) {
  POSIXRegexp re("\\(o\\)\\(x\\)*");
  regmatch_t rec[3];
  RString err;
  ASSERT_EQ(re.match_sub("foo", 3, rec, err), 0);
  EXPECT_EQ(rec[0].rm_so, 1);
  EXPECT_EQ(rec[1].rm_eo, 2);
  EXPECT_EQ(rec[2].rm_so, -1);
  ASSERT_EQ(re.match_sub("xxfoo", 5, 2, rec), 0);
  EXPECT_EQ(rec[0].rm_so, 3);
  ASSERT_EQ(re.match_sub_unlocked("zo", 3, rec), 0);
  EXPECT_EQ(rec[0].rm_so, 1);
  // Record array may be null with count 0.
  EXPECT_EQ(re.exec_("o", 0, nullptr), 0);
  EXPECT_EQ(re.exec_len_("oz", 1, 0, nullptr), 0);
  EXPECT_EQ(re.exec_len_("zo", 1, 0, nullptr), REG_NOMATCH);
}

TEST(POSIXRegexpTest, ErrorTextArgumentsReceiveTheLibraryMessage) {
  POSIXRegexp re("needle");
  RString err("unchanged");
  EXPECT_EQ(re.match("haystack", err), REG_NOMATCH);
  EXPECT_EQ(err, "No match");
  err = "unchanged";
  EXPECT_EQ(re.match("a needle", err), 0);
  EXPECT_EQ(err, "unchanged");  // untouched on success

  POSIXRegMatches m(0);
  err = "";
  EXPECT_EQ(re.match_sub(RString("hay"), m, err), REG_NOMATCH);
  EXPECT_EQ(err, "No match");
  err = "";
  EXPECT_EQ(re.match_sub_unlocked(RString("hay"), m, err), REG_NOMATCH);
  EXPECT_EQ(err, "No match");
  err = "";
  EXPECT_EQ(re.match("hay", 3, err), REG_NOMATCH);
  EXPECT_EQ(err, "No match");
}

TEST(POSIXRegexpTest, CompileErrorIsKeptAndReported) {
  POSIXRegexp re("a\\(b");
  EXPECT_FALSE(re.isOk());
  EXPECT_EQ(re.status(), REG_EPAREN);
  RString text;
  EXPECT_EQ(re.errorText(text), REG_EPAREN);
  EXPECT_EQ(text, "Unmatched ( or \\(");

  POSIXRegexp bad2("x\\{2");
  EXPECT_NE(bad2.status(), 0);
  EXPECT_EQ(bad2.errorText(text), bad2.status());
  EXPECT_GT(text.length(), 0);
}

TEST(POSIXRegexpTest, CompileErrorLineOnlyWhenVerbose) {
  {
    zrtest::StderrCapture cap;
    POSIXRegexp quiet("a\\(b");
    EXPECT_EQ(cap.text(), "");
  }
  zrtest::VerboseScope v(1);
  zrtest::StderrCapture cap;
  POSIXRegexp loud(RString("a\\(b"));
  EXPECT_EQ(cap.text(), "POSIXRegexp::POSIXRegexp(a\\(b): compilation error (" +
                            std::to_string(REG_EPAREN) + ")\n");
  POSIXRegexp fine("ok");
  EXPECT_EQ(cap.text(), "POSIXRegexp::POSIXRegexp(a\\(b): compilation error (" +
                            std::to_string(REG_EPAREN) + ")\n");
}

TEST(POSIXRegexpTest, ConstructionForms) {
  POSIXRegexp none;
  EXPECT_EQ(none.status(), -1);
  EXPECT_FALSE(none.isOk());
  RString text("kept");
  EXPECT_EQ(none.errorText(text), -1);

  // The counted form compiles only the given bytes.
  POSIXRegexp counted("abXYZ", 2);
  ASSERT_TRUE(counted.isOk());
  EXPECT_EQ(counted.match("zab"), 0);

  POSIXRegexpPtr p = POSIXRegexp::POSIXRegexp_rstring(RString("b\\{2\\}"));
  ASSERT_TRUE(p->isOk());
  EXPECT_EQ(p->match("abba"), 0);
  EXPECT_EQ(p->match("aba"), REG_NOMATCH);
  EXPECT_EQ(p->count(), 1);
}

TEST(POSIXRegMatchesDeathTest, NegativeCountIsFatal) {
  EXPECT_DEATH(POSIXRegMatches m(-1),
               "^Orbelline assertion failed: POSIXRegMatches::POSIXRegMatches\\(\\): "
               "negative subexpression count; file: src/common/utils/posixregexp; line: "
               "[0-9]+\n$");
}

// ---------------------------------------------------------------------------
// CompactRegexp

struct CompactCase {
  const char* pattern;
  const char* text;
  int length;        // match() result
  int begin0;        // register 0 start
  int begin1, end1;  // register 1 (-1: took no part)
};

TEST(CompactRegexpTest, MatchTable) {
  const CompactCase cases[] = {
      {"abc", "xxabcxx", 3, 2, -1, -1},
      {"a(b*)c", "zabbbc", 5, 1, 2, 5},
      {"(a|ab)(c|bcd)", "abcd", 4, 0, 0, 1},  // first branch that lets the rest match
      {"x+", "axxxb", 3, 1, -1, -1},
      {"x?y", "zzy", 1, 2, -1, -1},
      {"(ab)+", "ababab!", 6, 0, 4, 6},  // a group holds its last repetition
      {"(ab)*c", "c", 1, 0, -1, -1},
      {"[a-c]+", "zzcabd", 3, 2, -1, -1},
      {"[^a-c]+", "abxyc", 2, 2, -1, -1},
      {"[]x]+", "a]x]", 3, 1, -1, -1},  // ']' first stands for itself
      {"[-a]+", "b-a-", 3, 1, -1, -1},  // '-' first stands for itself
      {"[a-]+", "b-a-", 3, 1, -1, -1},  // '-' last stands for itself
      {"a\\.b", "axb a.b", 3, 4, -1, -1},
      {"\\(", "a(b", 1, 1, -1, -1},
      {"^ab", "cab", -1, -1, -1, -1},
      {"ab$", "abab", 2, 2, -1, -1},
      {"a.*b", "a1b2b3", 5, 0, -1, -1},  // greedy, gives back to 'b'
      {"(foo|bar)baz", "xbarbaz", 6, 1, 1, 4},
      {"q", "abc", -1, -1, -1, -1},
      {"a*", "bbb", 0, 0, -1, -1},  // empty match at the start
      {"ab*c*d", "xabbd", 4, 1, -1, -1},
  };
  for (const CompactCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string text(c.text);
    CompactRegexp re(c.pattern);
    int n = static_cast<int>(text.size());
    EXPECT_EQ(re.match(&text[0], n, 0), c.length);
    EXPECT_EQ(re.matchBegin(0), c.begin0);
    if (c.length >= 0) {
      EXPECT_EQ(re.matchEnd(0), c.begin0 + c.length);
    }
    EXPECT_EQ(re.matchBegin(1), c.begin1);
    EXPECT_EQ(re.matchEnd(1), c.end1);
    EXPECT_EQ(text, c.text);  // the NUL written for the call is put back
  }
}

TEST(CompactRegexpTest, KeyValueLine) {
  std::string text = "key = value";
  CompactRegexp re("^[ \t]*([^=]+)[ \t]*=[ \t]*(.*)[ \t]*$");
  ASSERT_EQ(re.match(&text[0], static_cast<int>(text.size()), 0), 11);
  EXPECT_EQ(text.substr(re.matchBegin(1), re.matchEnd(1) - re.matchBegin(1)), "key ");
  EXPECT_EQ(text.substr(re.matchBegin(2), re.matchEnd(2) - re.matchBegin(2)), "value");
}

TEST(CompactRegexpTest, StartAndEndIndexBoundTheMatch) {
  std::string text = "xxabcab";
  CompactRegexp re("^ab");
  EXPECT_EQ(re.match(&text[0], 7, 2), 2);
  EXPECT_EQ(re.matchBegin(0), 2);           // offsets count from the text, not the start
  EXPECT_EQ(re.match(&text[0], 7, 1), -1);  // '^' only at the start index
  CompactRegexp dollar("c$");
  EXPECT_EQ(dollar.match(&text[0], 5, 0), 1);  // '$' at the end index
  EXPECT_EQ(dollar.matchBegin(0), 4);
  EXPECT_EQ(dollar.match(&text[0], 7, 0), -1);
  EXPECT_EQ(text, "xxabcab");
}

TEST(CompactRegexpTest, RegistersAfterFailureAndOutOfRange) {
  std::string text = "abc";
  CompactRegexp re("(b)");
  EXPECT_EQ(re.matchBegin(0), -1);  // nothing run yet
  ASSERT_EQ(re.match(&text[0], 3, 0), 1);
  EXPECT_EQ(re.matchBegin(1), 1);
  EXPECT_EQ(re.matchBegin(10), -1);
  EXPECT_EQ(re.matchEnd(-1), -1);
  EXPECT_EQ(re.matchBegin(2), -1);  // no such group
  EXPECT_EQ(re.match(&text[0], 1, 0), -1);
  EXPECT_EQ(re.matchBegin(0), -1);
  EXPECT_EQ(re.matchEnd(1), -1);
}

TEST(CompactRegexpTest, CountedPatternAndNineGroups) {
  std::string text = "abcdefghi";
  CompactRegexp re("(a)(b)(c)(d)(e)(f)(g)(h)(i)ZZZ", 27);
  ASSERT_EQ(re.match(&text[0], 9, 0), 9);
  EXPECT_EQ(re.matchBegin(9), 8);
  EXPECT_EQ(re.matchEnd(9), 9);
}

TEST(CompactRegexpTest, SearchForward) {
  std::string text = "abc\nbcd\nxbx";
  int n = static_cast<int>(text.size());
  CompactRegexp caret("^b");
  EXPECT_EQ(caret.search(&text[0], n, 0, n), 4);
  EXPECT_EQ(caret.search(&text[0], n, 1, n), 4);  // mid-line start: next line
  EXPECT_EQ(caret.search(&text[0], n, 5, n), -1);
  CompactRegexp plain("b");
  EXPECT_EQ(plain.search(&text[0], n, 0, n), 1);
  EXPECT_EQ(plain.search(&text[0], n, 2, n), 4);
  EXPECT_EQ(plain.search(&text[0], n, 2, 2), -1);  // range [2, 4) holds no b
  EXPECT_EQ(plain.search(&text[0], n, n + 1, 5), -1);
  EXPECT_EQ(plain.search(&text[0], n, 9, 100), 9);  // count cut at the length
  CompactRegexp dollar("c$");
  EXPECT_EQ(dollar.search(&text[0], n, 0, n), 2);  // '$' at a line end
  CompactRegexp dline("d$");
  EXPECT_EQ(dline.search(&text[0], n, 0, n), 6);
  EXPECT_EQ(dline.matchEnd(0), 7);
  CompactRegexp whole("^x.x$");
  EXPECT_EQ(whole.search(&text[0], n, 0, n), 8);
  EXPECT_EQ(text, "abc\nbcd\nxbx");
}

TEST(CompactRegexpTest, SearchBackwardFindsTheLastMatch) {
  std::string text = "ab ab ab\nab";
  int n = static_cast<int>(text.size());
  CompactRegexp re("a(b)");
  EXPECT_EQ(re.search(&text[0], n, n, -n), 9);
  EXPECT_EQ(re.matchBegin(1), 10);  // registers of the last match
  EXPECT_EQ(re.search(&text[0], n, 8, -8), 6);
  EXPECT_EQ(re.matchEnd(0), 8);
  EXPECT_EQ(re.search(&text[0], n, 4, -4), 0);       // "ab" at 3 is cut by the range end
  EXPECT_EQ(re.search(&text[0], n, 8, -100), 6);     // start of range clamped to 0
  EXPECT_EQ(re.search(&text[0], n, n + 5, -7), 9);   // range end cut at the length
  EXPECT_EQ(re.search(&text[0], n, n + 5, -4), -1);  // the range starts beyond the text
  CompactRegexp caret("^ab");
  EXPECT_EQ(caret.search(&text[0], n, n, -n), 9);
  EXPECT_EQ(caret.search(&text[0], n, 8, -8), 0);
  CompactRegexp none("zz");
  EXPECT_EQ(none.search(&text[0], n, n, -n), -1);
  EXPECT_EQ(none.matchBegin(0), -1);
  EXPECT_EQ(text, "ab ab ab\nab");
}

// A backward search with a pattern that matches the empty text must advance
// past each empty match instead of finding it again for ever. Run in a child
// with an alarm so a regression fails instead of hanging the suite.
TEST(CompactRegexpDeathTest, BackwardSearchAdvancesPastEmptyMatches) {
  EXPECT_EXIT(
      {
        alarm(5);
        std::string text = "xxaxx";
        CompactRegexp re("a*");
        int r = re.search(&text[0], 5, 5, -5);
        int ok = r == 5 && re.matchEnd(0) == 5;
        CompactRegexp opt("(a)?x?");
        int r2 = opt.search(&text[0], 5, 5, -5);
        ok = ok && r2 == 5;
        std::string lines = "a\n\nb";
        CompactRegexp dollar("x*$");
        int r3 = dollar.search(&lines[0], 4, 4, -4);
        ok = ok && r3 == 4;
        std::exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

struct CompileError {
  const char* pattern;
  const char* message;
};

const CompileError kCompileErrors[] = {
    {"a(b", "unmatched ()"},
    {"ab)", "unmatched ()"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
    {"(a*)*", "*+ operand could be empty"},
    {"a**", "nested *?+"},
    {".*?", "nested *?+"},  // "?" turned into a pattern by a search word
    {"[z-a]", "invalid [] range"},
    {"[abc", "unmatched []"},
    {"*a", "?+* follows nothing"},
    {"a|+", "?+* follows nothing"},
    {"ab\\", "trailing \\"},
    {"x(y|z(*))", "?+* follows nothing"},  // an error deep in a group
};

// The compile step reports what the fatal form would have said, writes
// nothing and lets the process go on; the pattern object stays usable for
// another try of compile().
TEST(CompactRegexpTest, CompileReportsMalformedPatterns) {
  zrtest::StderrCapture capture;
  for (const CompileError& c : kCompileErrors) {
    SCOPED_TRACE(c.pattern);
    CompactRegexp re(c.pattern);
    EXPECT_FALSE(re.compile());
    ASSERT_NE(re.error(), nullptr);
    EXPECT_STREQ(re.error(), c.message);
    EXPECT_FALSE(re.compile());
    EXPECT_EQ(re.matchBegin(0), -1);
  }
  CompactRegexp nul(nullptr);
  EXPECT_FALSE(nul.compile());
  EXPECT_STREQ(nul.error(), "NULL argument");
  const std::string huge(40000, 'a');
  CompactRegexp big(huge.c_str());
  EXPECT_FALSE(big.compile());
  EXPECT_STREQ(big.error(), "kvregexp too big");
  EXPECT_EQ(capture.text(), "");
}

// Once compiled, match and search use the kept program and give what the
// compiling forms give.
TEST(CompactRegexpTest, CompiledProgramIsReused) {
  CompactRegexp kept("a(b*)c");
  ASSERT_TRUE(kept.compile());
  EXPECT_EQ(kept.error(), nullptr);
  EXPECT_TRUE(kept.compile());  // a second call keeps the program
  CompactRegexp fresh("a(b*)c");
  const char* subjects[] = {"zabbbc", "ac", "abx", "xxabcabbc", ""};
  for (int round = 0; round < 3; ++round) {
    for (const char* subject : subjects) {
      SCOPED_TRACE(subject);
      std::string a(subject), b(subject);
      const int n = static_cast<int>(a.size());
      EXPECT_EQ(kept.match(&a[0], n, 0), fresh.match(&b[0], n, 0));
      EXPECT_EQ(kept.matchBegin(1), fresh.matchBegin(1));
      EXPECT_EQ(kept.matchEnd(1), fresh.matchEnd(1));
      EXPECT_EQ(kept.search(&a[0], n, 0, n), fresh.search(&b[0], n, 0, n));
      EXPECT_EQ(kept.matchEnd(0), fresh.matchEnd(0));
      EXPECT_EQ(a, subject);
    }
  }
}

// Client patterns that backtrack exponentially, or repeat a group once per
// character of a long value, give up instead of holding the process for
// hours or running the stack out; the next call starts with a full budget.
TEST(CompactRegexpTest, RunawayPatternsGiveUp) {
  std::string exponential(48, 'a');
  exponential += "xc";
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "ab";
  struct Case {
    const char* pattern;
    std::string* text;
  } cases[] = {{"(a|a)*c", &exponential}, {"(ab)*$", &deep}, {"^(ab)*$", &deep}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CompactRegexp re(c.pattern);
    ASSERT_TRUE(re.compile());
    const std::string before = *c.text;
    const int n = static_cast<int>(c.text->size());
    EXPECT_EQ(re.match(&(*c.text)[0], n, 0), -1);
    EXPECT_TRUE(re.exhausted());
    EXPECT_EQ(re.matchBegin(0), -1);
    EXPECT_EQ(re.search(&(*c.text)[0], n, 0, n), -1);
    EXPECT_TRUE(re.exhausted());
    EXPECT_EQ(*c.text, before);  // the borrowed NUL is put back
  }

  // Small inputs of the same patterns still match, and clear the flag.
  CompactRegexp re("(ab)*$");
  std::string small = "abababab";
  EXPECT_EQ(re.match(&small[0], 8, 0), 8);
  EXPECT_FALSE(re.exhausted());
  CompactRegexp alt("(a|a)*c");
  std::string shortText = "aaaac";
  EXPECT_EQ(alt.match(&shortText[0], 5, 0), 5);
  EXPECT_FALSE(alt.exhausted());
}
// A pattern whose compile() failed still ends the process when it is
// matched anyway: callers that do not check keep the old behaviour.
TEST(CompactRegexpDeathTest, FailedCompileStillFatalAtMatch) {
  CompactRegexp re("a(b");
  EXPECT_FALSE(re.compile());
  std::string text = "abc";
  EXPECT_EXIT(re.match(&text[0], 3, 0), testing::ExitedWithCode(1),
              "^regexp\\(3\\): unmatched \\(\\)$");
}

TEST(CompactRegexpDeathTest, MalformedPatternsEndTheProcessAtFirstUse) {
  const CompileError cases[] = {
      {"a(b", "unmatched \\(\\)"},
      {"ab)", "unmatched \\(\\)"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many \\(\\)"},
      {"(a*)*", "\\*\\+ operand could be empty"},
      {"a**", "nested \\*\\?\\+"},
      {"[z-a]", "invalid \\[\\] range"},
      {"[abc", "unmatched \\[\\]"},
      {"*a", "\\?\\+\\* follows nothing"},
      {"a|+", "\\?\\+\\* follows nothing"},
      {"ab\\", "trailing \\\\"},
  };
  for (const CompileError& c : cases) {
    SCOPED_TRACE(c.pattern);
    CompactRegexp re(c.pattern);  // constructing complains about nothing
    std::string text = "abc";
    EXPECT_EXIT(re.match(&text[0], 3, 0), testing::ExitedWithCode(1),
                std::string("^regexp\\(3\\): ") + c.message + "$");
    EXPECT_EXIT(re.search(&text[0], 3, 0, 3), testing::ExitedWithCode(1),
                std::string("^regexp\\(3\\): ") + c.message + "$");
  }
  CompactRegexp nul(nullptr);
  std::string text = "abc";
  EXPECT_EXIT(nul.match(&text[0], 3, 0), testing::ExitedWithCode(1),
              "^regexp\\(3\\): NULL argument$");
  std::string huge(40000, 'a');
  CompactRegexp big(huge.c_str());
  EXPECT_EXIT(big.match(&text[0], 3, 0), testing::ExitedWithCode(1),
              "^regexp\\(3\\): kvregexp too big$");
}

}  // namespace
