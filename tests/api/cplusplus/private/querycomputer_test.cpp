// The API's query expressions: the text each expression sends, and the
// refusals, over a type table with a language keyword and a time attribute.
#include "api/cplusplus/private/querycomputer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

ZR_QueryComputer computer() {
  AttributeList types;
  types.setValue("Title", "LangKeyword");
  types.setValue("TimeCreated", "Time");
  types.setValue("TimeModified", "Time");
  RStringSet languages;
  languages.insert("en");
  languages.insert("de");
  return ZR_QueryComputer(types, languages);
}

const int32_t K = ZR_QueryComputer::KEYQUERY;
const int32_t O = ZR_QueryComputer::OBJQUERY;

struct Case {
  const char* expression;
  int32_t mode;
  int32_t result;
  const char* text;  // the text sent when result is 0
};

TEST(QueryComputer, TextsAndRefusals) {
  const Case cases[] = {
      {"Name=report", K, 0, "(Name=report)"},
      {"Title=report", K, 0, "((Title=de:report||Title=en:report))"},
      {"Name=big red", K, 0, "(Name=big&&Name=red)"},
      {"Name=big red   ", K, 0, "(Name=big&&Name=red)"},
      {"Name=a&&Type=Document", K, 0, "((Name=a)&&(Type=Document))"},
      {"(Name=a||Name=b)&!Type=Collection", K, 0, "(((Name=a)||(Name=b))&!(Type=Collection))"},
      {"TimeCreated>1999/01/01<1999/12/31", K, 0, "(TimeCreated>1999/01/01<1999/12/31)"},
      {"Author>m", K, 0, "(Author>m<)"},
      {"Author<m", K, 0, "(Author><m)"},
      {"Name=rep", O, 0, "(Name~.*[rR][eE][pP].*)"},
      {"Name~x*", O, 0, "(Name~x*)"},
      {"Name=a||Name=b", K, 0, "((Name=a)||(Name=b))"},
      // Precedence and left association: a||b&!c&&d is a||(b&!(c&&d)).
      {"A=a||B=b&!C=c&&D=d", K, 0, "((A=a)||((B=b)&!((C=c)&&(D=d))))"},
      {"A=a&&B=b&&C=c", K, 0, "(((A=a)&&(B=b))&&(C=c))"},
      // A lone "&" or "|" before a word is passed over.
      {"Name=&x", K, 0, "(Name=x)"},
      {"Name=a|b", K, 0, "(Name=a&&Name=b)"},
      // Text after a complete expression is refused, not dropped.
      {"Name=a || Name=b", K, 6, ""},
      {"(Name=a) || (Name=b)", K, 6, ""},
      {"Name=a)", K, 6, ""},
      {"Name=", K, 2, ""},
      {"Name=)", K, 2, ""},
      {"Author>a<", K, 2, ""},
      {"(Author<)", K, 2, ""},
      {"Name", K, 3, ""},
      {"=x", K, 3, ""},
      {"Name =x", K, 3, ""},
      {"Name~x", K, 3, ""},
      {"", K, 3, ""},
      {"(Name=a", K, 1, ""},
      {"(Name=a Type=b", K, 1, ""},
      {"Date>1<2", O, 5, ""},
      {"Date>1", 1, 4, ""},
  };
  const ZR_QueryComputer qc = computer();
  for (const Case& c : cases) {
    RString out("unchanged");
    EXPECT_EQ(c.result, qc.compute(c.expression, out, c.mode)) << c.expression;
    EXPECT_EQ(std::string(c.result == 0 ? c.text : "unchanged"), out.chars()) << c.expression;
  }
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting is bounded by the session's reading of the text sent, where a
// join is a group around an operator (two levels): 512 joined terms are
// read, 513 refused (7), in either mode and for "&!" too, fewer for a
// language keyword, whose term is a group of one term per language.
// Parentheses around one term cost nothing in the text, so 1,024 of them
// are read; 3,000 used to run the parser off its stack.
TEST(QueryComputer, DepthIsBounded) {
  const int32_t d = kMaxQueryDepth;
  const auto chain = [](const char* op, const char* term, int terms) {
    std::string out = term;
    for (int i = 1; i < terms; ++i) out += std::string(op) + term;
    return out;
  };
  const std::string parens = repeated("(", d) + "Name=a" + repeated(")", d);
  const std::string deeper = repeated("(", d + 1) + "Name=a" + repeated(")", d + 1);
  // Right-deep: each join inside the parentheses of the one before.
  const auto nested = [](int joins) {
    return repeated("(Name=a||", joins) + "Name=a" + repeated(")", joins);
  };
  struct Depth {
    const char* what;
    std::string expression;
    int32_t mode;
    int32_t result;
  } cases[] = {
      {"parentheses at the parser's bound", parens, K, 0},
      {"parentheses past it", deeper, K, ZR_QueryComputer::kTooDeep},
      {"3,000 open parentheses", repeated("(", 3000) + "Name=a", K, ZR_QueryComputer::kTooDeep},
      {"512 terms joined by ||", chain("||", "Name=a", 512), K, 0},
      {"513 terms joined by ||", chain("||", "Name=a", 513), K, ZR_QueryComputer::kTooDeep},
      {"512 terms joined by &&", chain("&&", "Name=a", 512), K, 0},
      {"513 terms joined by &&", chain("&&", "Name=a", 513), K, ZR_QueryComputer::kTooDeep},
      {"512 terms joined by &!", chain("&!", "Name=a", 512), K, 0},
      {"513 terms joined by &!", chain("&!", "Name=a", 513), K, ZR_QueryComputer::kTooDeep},
      {"1,025 terms joined by ||", chain("||", "Name=a", d + 1), K, ZR_QueryComputer::kTooDeep},
      {"an object query of 512 terms", chain("||", "Name=a", 512), O, 0},
      {"an object query of 513 terms", chain("&&", "Name=a", 513), O, ZR_QueryComputer::kTooDeep},
      {"511 language keyword terms", chain("||", "Title=a", 511), K, 0},
      {"512 language keyword terms", chain("||", "Title=a", 512), K, ZR_QueryComputer::kTooDeep},
      {"a value of 1,024 words", "Name=" + chain(" ", "w", d), K, 0},
      {"a value of 1,025 words", "Name=" + chain(" ", "w", d + 1), K, ZR_QueryComputer::kTooDeep},
      {"511 joins nested in parentheses", nested(511), K, 0},
      {"512 joins nested in parentheses", nested(512), K, ZR_QueryComputer::kTooDeep},
  };
  const ZR_QueryComputer qc = computer();
  for (const Depth& c : cases) {
    RString out("unchanged");
    EXPECT_EQ(c.result, qc.compute(RString(c.expression.c_str()), out, c.mode)) << c.what;
    if (c.result != 0) {
      EXPECT_TRUE(out == RString("unchanged")) << c.what;  // the texts are too long to print
    } else {
      EXPECT_FALSE(query_too_deep(out)) << c.what;
    }
  }
}

// A relative time of a time attribute is the moment before now, in GMT;
// any other attribute keeps the text.
TEST(QueryComputer, RelativeTimes) {
  const ZR_QueryComputer qc = computer();
  RString out;
  ASSERT_EQ(0, qc.compute("TimeModified>-1d", out, K));
  FILE* p = popen("date -u -d '1 day ago' '+%Y/%m/%d %H:%M:%S'", "r");
  ASSERT_NE(nullptr, p);
  char line[64] = {0};
  ASSERT_NE(nullptr, fgets(line, sizeof line, p));
  pclose(p);
  std::string expected(line);
  expected.erase(expected.find('\n'));
  // "(TimeModified>" time "<)"; the two clocks may lie one second apart.
  const std::string text(out.chars());
  ASSERT_EQ(0u, text.find("(TimeModified>"));
  ASSERT_EQ(14u + 19u + 2u, text.size()) << text;
  EXPECT_EQ("<)", text.substr(33)) << text;
  // Compared to the minute: the two clocks may be read a second apart.
  EXPECT_EQ(expected.substr(0, 16), text.substr(14, 16)) << text;
  ASSERT_EQ(0, qc.compute("Name>-1d", out, K));
  EXPECT_STREQ("(Name>-1d<)", out.chars());
}

}  // namespace
