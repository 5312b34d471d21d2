#include "common/server/query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

std::unique_ptr<query> parseText(const std::string& text) {
  std::string copy(text);
  return std::unique_ptr<query>(parse_query(&copy[0]));
}

// Whether the query accepts the record; a query without a tree accepts
// nothing.
bool queryAccepts(const std::string& text, const std::string& record) {
  std::unique_ptr<query> q = parseText(text);
  return q && q->examine(RString(record.data(), static_cast<int>(record.size())));
}

const value* termOf(const query* q) { return dynamic_cast<const value*>(q); }

using zrtest::str;

const char kDocument[] =
    "ObjectID=0x0000002a\n"
    "Type=Document\n"
    "DocumentType=text\n"
    "Title=en:Annual Report\n"
    "Title=de:Jahresbericht\n"
    "Keyword=Alpha Beta\n"
    "Keyword=gamma\n"
    "UName=x\n"
    "Description=says Name=x inside\n"
    "TimeCreated=99/06/01 10:00:00\n"
    "Name=last";  // no line feed after the last line

TEST(KeyQueryTest, PlainTermsAgainstOneRecord) {
  struct Case {
    const char* query;
    bool accepted;
  } cases[] = {
      // A key counts only where it starts a line; the last line counts too.
      {"Name=x", false},  // only "UName=x" and a value that mentions it
      {"Name=last", true},
      {"Type=Document", true},
      {"Type=text", false},  // "DocumentType=text" is another attribute
      {"ObjectID=0x0000002a", true},
      {"Keyword=gamma", true},  // every line of the key is tried
      {"Keyword=Alpha", false},
      {"Title=en:Annual Report", true},
      {"Name", false},   // no operator: never matches
      {"Name=", false},  // the value is not empty
      // Comparisons in byte order.
      {"Name<lasu", true},
      {"Name<last", false},
      {"Name>lass", true},
      {"Name>m", false},
      {"Keyword>gamm", true},
      // Whole-value compact patterns.
      {"Title~.*[rR][eE][pP][oO][rR][tT].*", true},
      {"Title~Report", false},  // must cover the whole value
      {"Title~en:.*", true},
      {"Title~.*?.*", false},  // does not compile: never matches
      {"!Title~a(b", true},    // ... so its negation holds
      {"Title~[z-a]", false},
      {"Title?x", false},  // not an operator
      // Blanks are significant.
      {"Name=last ", false},
      {"Name=last || Name=b", false},  // " Name=" starts no line
      {"Name=last||Name=b", true},
      // Junctions, negation and parentheses.
      {"Name=x||Type=Document", true},
      {"Type=Document&&Name=last", true},
      {"Type=Document&&Name=x", false},
      {"!Name=x", true},
      {"!(Type=Document)", false},
      {"(Name=x||Name=last)&&Keyword=gamma", true},
      {"(Name=last)xyz", true},
      {"Name=last||", true},   // an absent right child
      {"Name=last&&", false},  // an absent right child is false
      {"!", false},
      {"||Name=last", true},
      {"&&Name=last", false},
      {"Name=a|b", false},  // a single bar is part of the value
      {"Name=a&b||Name=last", true},
      // And-not, as the API writes it in object queries.
      {"Type=Document&!Name=x", true},
      {"Type=Document&!Name=last", false},
      {"Name=x&!Name=last", false},
      {"(Type=Document)&!(Name=x||Name=last)", false},
      {"((Name~l.*)&!(Name~x.*))", true},
      {"Type=Document&&Name=last&!Keyword=gamma", false},
      {"Type=Document&!", false},  // an absent right child is false
      // Time fields: two-digit years get their century.
      {"TimeCreated>98/01/01", true},
      {"TimeCreated<1999/06/01 10:00:01", true},
      {"TimeCreated=1999/06/01 10:00:00", true},
      {"TimeCreated= 99/06/01 10:00:00", false},  // a blank inside: not repaired
  };
  for (const Case& c : cases) EXPECT_EQ(queryAccepts(c.query, kDocument), c.accepted) << c.query;
}

TEST(KeyQueryTest, LineStartsAndLastLines) {
  struct Case {
    const char* query;
    const char* record;
    bool accepted;
  } cases[] = {
      {"Name=x", "UName=x\n", false},
      {"Name=x", "Name=x", true},
      {"Name=x", "A=1\nName=x", true},
      {"Name=x", "Name=xy\nName=x\n", true},
      {"Name=x", "Name=x\r\n", false},  // the carriage return belongs to the value
      {"Name=", "Name=\n", true},
      {"Name=", "Name=", true},
      {"Name=x", "", false},
      {"#Name=x", "UName=x\n", false},
      {"#Name=x", "Title=a\nName=x", true},
      {"#Keyword=beta", "Description=Keyword=beta\n", false},
      {" Name=b", "A=1\n Name=b\n", true},  // a key that begins with a blank
  };
  for (const Case& c : cases)
    EXPECT_EQ(queryAccepts(c.query, c.record), c.accepted) << c.query << " / " << c.record;
}

TEST(KeyQueryTest, IndexKeyTerms) {
  struct Case {
    const char* query;
    bool accepted;
  } cases[] = {
      {"#Keyword=alpha", true},   // keys of "Alpha Beta": alpha, beta
      {"#Keyword=Alpha", false},  // the query value is not made a key
      {"#Keyword=alp", false},
      {"#Keyword=alp*", true},
      {"#Keyword=alp{x}*", true},  // the brace group goes with the suffix
      {"#Keyword=alp{x}", false},
      {"#Keyword=alpha{x}", false},
      {"#Keyword=beta^", true},
      {"#Keyword=gamma^", true},
      {"#Keyword=gz^", false},
      {"#Keyword>a<alpha", true},  // both ends included
      {"#Keyword>alpha<alpha", true},
      {"#Keyword>b<bet", false},
      {"#Keyword>a", false},  // no upper bound: empty
      {"#Keyword<z", false},  // not an index-key operator
      {"#Keyword~.*", false},
      {"#Name=last", true},
      {"#Title=enannual", true},  // language code and folded word
      {"#Title=enAnnual", false},
      {"#Unindexed=x", false},
      {"#TimeCreated=99/06/01 10:00:00", true},  // the value itself is the key
  };
  for (const Case& c : cases) EXPECT_EQ(queryAccepts(c.query, kDocument), c.accepted) << c.query;
}

TEST(KeyQueryTest, TimeCreatedFallsBackToTimeModified) {
  const char record[] = "Name=n\nTimeModified=1998/06/01 12:00:00\n";
  EXPECT_TRUE(queryAccepts("#TimeCreated>1998/01/01<1999/01/01", record));
  EXPECT_TRUE(queryAccepts("#TimeCreated=1998/06*", record));
  EXPECT_FALSE(queryAccepts("#TimeCreated>1999/01/01<2000/01/01", record));
  EXPECT_FALSE(
      queryAccepts("#TimeModified>1999/01/01<2000/01/01", "TimeCreated=1999/06/01 00:00:00\n"));
  EXPECT_TRUE(queryAccepts("#TimeCreated>1999/01/01<2000/01/01",
                           "TimeCreated=1998/01/01 00:00:00\nTimeModified=1999/03/03 00:00:00\n"));
}

TEST(KeyQueryTest, CenturyRepair) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"98/01/01", "1998/01/01"},
      {"69/01/01", "2069/01/01"},
      {"70/01/01", "1970/01/01"},
      {"00", "2000"},
      {"99", "1999"},
      {"  98/01/01\t", "1998/01/01"},
      {" 98/01/01 10:00:00", " 98/01/01 10:00:00"},  // a blank inside: unchanged
      {"1998/01/01", "1998/01/01"},
      {"9/01/01", "9/01/01"},
      {"981", "981"},
      {"", ""},
      {" ", " "},
  };
  for (const Case& c : cases) {
    RString t(c.in);
    make_y2000_time(t);
    EXPECT_EQ(str(t), c.out) << "'" << c.in << "'";
  }
  std::unique_ptr<query> open69 = parseText("TimeOpen<69/01/01");
  std::unique_ptr<query> open70 = parseText("TimeOpen<70/01/01");
  ASSERT_TRUE(termOf(open69.get()) && termOf(open70.get()));
  EXPECT_EQ(str(termOf(open69.get())->low()), "2069/01/01");
  EXPECT_EQ(str(termOf(open70.get())->low()), "1970/01/01");
  EXPECT_TRUE(queryAccepts("TimeOpen<69/01/01", "TimeOpen=2050/01/01 00:00:00"));
  EXPECT_FALSE(queryAccepts("TimeOpen<70/01/01", "TimeOpen=2050/01/01 00:00:00"));
}

TEST(KeyQueryTest, TreeShapes) {
  std::unique_ptr<query> chain = parseText("a=1||b=2||c=3");
  const query_or* top = dynamic_cast<const query_or*>(chain.get());
  ASSERT_NE(top, nullptr);
  ASSERT_NE(termOf(top->left()), nullptr);
  EXPECT_EQ(str(termOf(top->left())->key()), "a=");
  const query_or* inner = dynamic_cast<const query_or*>(top->right());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(str(termOf(inner->left())->key()), "b=");
  EXPECT_EQ(str(termOf(inner->right())->key()), "c=");

  std::unique_ptr<query> mixed = parseText("a=1&&b=2||c=3");
  const query_or* orTop = dynamic_cast<const query_or*>(mixed.get());
  ASSERT_NE(orTop, nullptr);
  const query_and* andLeft = dynamic_cast<const query_and*>(orTop->left());
  ASSERT_NE(andLeft, nullptr);
  EXPECT_EQ(str(termOf(andLeft->left())->key()), "a=");
  EXPECT_EQ(str(termOf(orTop->right())->key()), "c=");

  std::unique_ptr<query> grouped = parseText("(a=1||b=2)&&c=3");
  EXPECT_NE(dynamic_cast<const query_and*>(grouped.get()), nullptr);

  // Terms: field, operator and value as written.
  struct Case {
    const char* text;
    const char* key;
    const char* field;
    char op;
    const char* low;
    const char* high;
    bool indexKey;
  } cases[] = {
      {"Name=a b", "Name=", "Name", '=', "a b", "", false},
      {"==Name=x", "Name=", "Name", '=', "x", "", false},  // leading operators skipped
      {"Name", "Name=", "Name", 0, "", "", false},
      {"#Keyword=ab{c}*", "Keyword=", "", '*', "ab", "", true},
      {"#Keyword=ab{c}", "Keyword=", "", '=', "ab{c}", "", true},
      {"#Keyword={c}*", "Keyword=", "", '*', "{c}", "", true},  // "{" at the start stays
      {"#Keyword=^", "Keyword=", "", '^', "", "", true},
      {"#Name>a{x}<b{y}", "Name=", "", '>', "a", "b{y}", true},
      {"#Name>a", "Name=", "", '>', "a", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<query> q = parseText(c.text);
    const value* v = termOf(q.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(str(v->key()), c.key);
    EXPECT_EQ(str(v->field()), c.field);
    EXPECT_EQ(v->op(), c.op);
    EXPECT_EQ(str(v->low()), c.low);
    EXPECT_EQ(str(v->high()), c.high);
    EXPECT_EQ(v->indexKey(), c.indexKey);
  }
}

TEST(KeyQueryTest, TextsWithoutATree) {
  const char* none[] = {"", "(Name=a", "Name=a)||(Name=b", ")&&x=1", "((a=1)"};
  for (const char* text : none) EXPECT_EQ(parseText(text), nullptr) << text;
  // Errors inside a part are absent children, not a missing tree.
  std::unique_ptr<query> q = parseText("x=1||(y=2");
  const query_or* top = dynamic_cast<const query_or*>(q.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->right(), nullptr);
  // The RString form leaves its argument alone.
  const RString text("Name=a||Name=b");
  std::unique_ptr<query> fromCopy(parse_query(text));
  EXPECT_NE(fromCopy, nullptr);
  EXPECT_EQ(str(text), "Name=a||Name=b");
}

TEST(KeyQueryTest, DeepNestingIsBounded) {
  // Within the bound, depth works as written; beyond it the deeper parts
  // are absent children, and neither parsing nor examining runs out of stack.
  std::string shallow = std::string(200, '(') + "Name=last" + std::string(200, ')');
  EXPECT_TRUE(queryAccepts(shallow, kDocument));
  std::string deep = std::string(20000, '(') + "Name=last" + std::string(20000, ')');
  EXPECT_FALSE(queryAccepts(deep, kDocument));
  std::string nots(20001, '!');
  EXPECT_FALSE(queryAccepts(nots + "Name=last", kDocument));
  std::string chain;
  for (int i = 0; i < 50000; ++i) chain += "Name=n" + std::to_string(i) + "||";
  chain += "Name=last";
  EXPECT_FALSE(queryAccepts(chain, kDocument));  // the last term lies beyond the bound
  std::string shortChain;
  for (int i = 0; i < 300; ++i) shortChain += "Name=n" + std::to_string(i) + "||";
  EXPECT_TRUE(queryAccepts(shortChain + "Name=last", kDocument));
}

TEST(KeyQueryTest, TracesOnlyWhenVerbose) {
  {
    zrtest::StderrCapture quiet;
    queryAccepts("Name=last&&!Name=x", kDocument);
    EXPECT_EQ(quiet.text(), "");
  }
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  queryAccepts("TimeOpen<98&&!x", "TimeOpen=97\n");
  const std::string log = capture.text();
  for (const char* line :
       {"query::scan(): value (was: TimeOpen<98)\n", "and::examine\n", "not::examine\n",
        "value::examine\n", "object query (make_y2000_time(98))\n",
        "object query (make_y2000_time()): found y2000 incompliant time spec: 98\n",
        "value::examine(): 1997<1998?\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

}  // namespace

// query_too_deep counts as the parser descends: at the bound the deepest
// term is read, one level more and it is an absent child, and that is
// exactly where query_too_deep turns. The API writes a join as a group
// around an operator ("(" left op right ")"), two levels a join.
TEST(KeyQueryTest, TooDeepTurnsWhereTheParserCutsOff) {
  const auto groups = [](int n) {
    return std::string(size_t(n), '(') + "Name=t0" + std::string(size_t(n), ')');
  };
  // Left-deep as the API writes it; t0 stands deepest.
  const auto joined = [](int terms, const char* op, const char* term) {
    std::string out = "(Name=t0)";
    for (int i = 1; i < terms; ++i) out = "(" + out + op + "(" + term + "))";
    return out;
  };
  // Operators without groups: the parser splits at the first, so the
  // last term stands deepest.
  const auto flat = [](int terms) {
    std::string out;
    for (int i = 1; i < terms; ++i) out += "Name=n" + std::to_string(i) + "||";
    return out + "Name=t0";
  };
  struct Row {
    const char* what;
    std::string text;
    bool tooDeep;
    bool agrees;  // whether the parser's reading decides the record below
  } const rows[] = {
      {"groups at the bound", groups(kMaxQueryDepth), false, true},
      {"groups past it", groups(kMaxQueryDepth + 1), true, true},
      {"512 terms joined by ||", joined(512, "||", "Name=x"), false, true},
      {"513 terms joined by ||", joined(513, "||", "Name=x"), true, true},
      {"512 terms joined by &&", joined(512, "&&", "Name=t0"), false, true},
      {"513 terms joined by &&", joined(513, "&&", "Name=t0"), true, true},
      {"512 terms joined by &!", joined(512, "&!", "Name=x"), false, true},
      {"513 terms joined by &!", joined(513, "&!", "Name=x"), true, true},
      {"1,025 flat terms", flat(kMaxQueryDepth + 1), false, true},
      {"1,026 flat terms", flat(kMaxQueryDepth + 2), true, true},
      {"1,024 nots", std::string(size_t(kMaxQueryDepth), '!') + "Name=t0", false, true},
      {"1,025 nots", std::string(size_t(kMaxQueryDepth) + 1, '!') + "Name=t0", true, true},
      {"unbalanced before an operator", ")" + groups(2000) + "||Name=t0", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(query_too_deep(RString(row.text.c_str())), row.tooDeep);
    if (row.agrees) {
      EXPECT_EQ(queryAccepts(row.text, "Name=t0\n"), !row.tooDeep);
    }
  }
}
