// Query evaluation of a session against the scripted fake database: one
// table of expressions (the requests each sends, its code and its ids), the
// splitting of an overflow answer, the top-level cap, and the resolution of
// link destinations.
#include "server/kvserver/kvsquery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/server/query.h"
#include "kvsopstest.h"

using namespace kvsopstest;

namespace kvsquery_test_helpers {

// Builds n consecutive ids starting at from, so range(1000, 3) is {1000, 1001, 1002} and range(1,
// 0) is empty.
std::vector<uint32_t> range(uint32_t from, uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t k = 0; k < n; ++k) v.push_back(from + k);
  return v;
}

// Appends b after a; a is taken by value, so the caller's left operand is left unchanged and the
// joined copy is returned.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GETOBJECTS of ids (one batch) answered with a record for each,
// "Keyword=abc" for the ids in matching, "Keyword=zzz" for the others.
std::string keywordRecords(const std::vector<uint32_t>& asked,
                           const std::vector<uint32_t>& matching) {
  std::vector<std::string> texts;
  for (uint32_t id : asked) {
    bool m = false;
    // A linear membership test: m becomes true if id appears anywhere in matching, and duplicates
    // in matching change nothing.
    for (uint32_t x : matching) m = m || x == id;
    texts.push_back(recordOf(id, m ? "Keyword=abc\n" : "Keyword=zzz\n"));
  }
  return getObjects(asked, asked, texts);
}

// The descendants of collection 50: child collection 51 and documents 60,
// 61 and 62, with the subdocument count of 50.
std::string descendantsOf50(int32_t subdocs) {
  // The script's order is the order of the exchange: 50's record first, then code 6 and code 8 for
  // 50, then the same two for 51, so Subdocs matches the three documents listed.
  return getObjects({50}, {50}, {recordOf(50, "Subdocs=" + std::to_string(subdocs) + "\n")}) +
         expect(6, 740, {u(50)}) + reply(6, 740, {i(0), i(1), i(51)}) + expect(8, 740, {u(50)}) +
         reply(8, 740, {i(0), i(1), i(60)}) + expect(6, 740, {u(51)}) +
         reply(6, 740, {i(0), i(0)}) + expect(8, 740, {u(51)}) +
         reply(8, 740, {i(0), i(2), i(61), i(62)});
}

}  // namespace kvsquery_test_helpers

using namespace kvsquery_test_helpers;

TEST(KvsQueryTest, ExpressionsAgainstTheDatabase) {
  // forty and thirty share their first ids, so thirty (1000 to 1029) is the part of forty that
  // keywordRecords answers with the matching keyword; big holds 1001 ids (2000 to 3000), one over
  // the 1000 hits that trigger narrowing.
  const std::vector<uint32_t> forty = range(1000, 40);
  const std::vector<uint32_t> thirty = range(1000, 30);
  const std::vector<uint32_t> big = range(2000, 1001);
  // B overflows and cannot be completed: its residual is "#Keyword=ab*".
  const std::string bOverflows = objByQuery("B=2", {1005, 7000}, false, "#Keyword=ab*") +
                                 objByQuery("#Keyword=ab*", {}, false, "");
  // Every continuation answers "page" again, so paging never completes; the row expects only the
  // first answer's ids {1, 2}, after the 20 further requests the loop adds.
  std::string twentyPages = objByQuery("K=x", {1, 2}, false, "page");
  for (int k = 0; k < 20; ++k) twentyPages += objByQuery("page", {uint32_t(3 + k)}, false, "page");
  // One expression per row: the scope ids, the query text, the scripted database exchange, the
  // expected return code and the expected ids.
  struct Row {
    const char* what;
    std::vector<uint32_t> scope;
    std::string text;
    std::string script;
    int32_t code;
    std::vector<uint32_t> ids;
  };
  // In this table, 0 is a complete answer, 35 an incomplete one and 23 a text refused before any
  // request.
  const std::vector<Row> rows = {
      {"union of two complete terms",
       {},
       "A=1||B=2",
       objByQuery("A=1", {1, 2}) + objByQuery("B=2", {2, 3}),
       0,
       {1, 2, 3}},
      {"an overflowing term in a union gives 35",
       {},
       "A=1||B=2",
       objByQuery("A=1", {1, 2}, false) + objByQuery("B=2", {3}),
       35,
       {1, 2, 3}},
      {"&& with an overflowing term: the other term's records are checked",
       {},
       "A=1&&B=2",
       objByQuery("A=1", forty) + bOverflows + keywordRecords(forty, thirty),
       0,
       thirty},
      {"at most 100 records are checked",
       {},
       "A=1&&B=2",
       objByQuery("A=1", range(1000, 101)) + bOverflows,
       35,
       range(1000, 101)},
      {"&! with an overflowing left term",
       {},
       "A=1&!B=2",
       objByQuery("A=1", {1, 2}, false) + objByQuery("B=2", {2}),
       35,
       {1}},
      {"&! of complete terms",
       {},
       "A=1&!B=2",
       objByQuery("A=1", {1, 2}) + objByQuery("B=2", {2}),
       0,
       {1}},
      {"a group splits at the && after it",
       {},
       "(A=1||B=2)&&C=3",
       objByQuery("A=1", {1, 2}) + objByQuery("B=2", {3}) + objByQuery("C=3", {2, 3, 4}),
       0,
       {2, 3}},
      {"a ) before the first ||", {}, "A=1)||B=2", "", 23, {}},
      {"a ) excess before &&", {}, "(A=1))&&B=2", "", 23, {}},
      {"a leading !", {}, "!A=1", "", 23, {}},
      {"a group without )", {}, "(A=1", "", 23, {}},
      {"a paged overflow is completed with its continuations",
       {},
       "K=x",
       objByQuery("K=x", {1, 2}, false, "page1") + objByQuery("page1", {3}, false, "page2") +
           objByQuery("page2", {4}),
       0,
       {1, 2, 3, 4}},
      {"paging gives up after 20 requests", {}, "K=x", twentyPages, 35, {1, 2}},
      {"paging gives up above 99999 ids",
       {},
       "K=x",
       objByQuery("K=x", range(1, 100000), false, "page"),
       35,
       range(1, 100000)},
      {"more than 1000 hits are narrowed to the scope's descendants",
       {50},
       "K=x",
       objByQuery("K=x", big + std::vector<uint32_t>{60, 61}) + descendantsOf50(3),
       0,
       {60, 61}},
      {"1000 hits are not narrowed",
       {50},
       "K=x",
       objByQuery("K=x", range(1, 1000)),
       0,
       range(1, 1000)},
      {"no narrowing when the scope holds 1000 documents or more",
       {50},
       "K=x",
       objByQuery("K=x", big) + getObjects({50}, {50}, {recordOf(50, "Subdocs=1000\n")}),
       0,
       big},
  };
  // Each row gets fresh settings and a fresh session, so one row's script or settings cannot leak
  // into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": " + row.text);
    SettingsScope settings;
    OpsSession ses(row.script);
    ASSERT_SESSION(ses);
    // GetObjByQuery takes a char pointer, so it is given a writable NUL-terminated copy instead of
    // the string's const data.
    std::vector<char> text(row.text.begin(), row.text.end());
    text.push_back('\0');
    // Starting from a non-empty result shows that the call replaces the ids; a leftover 999999
    // would fail the comparison.
    ObjIdArray result = idArray({999999});
    RString residual;
    EXPECT_EQ(ses.r().GetObjByQuery(idArray(row.scope), text.data(), result, residual), row.code);
    // Rows refused with 23 leave the result unchecked, except the leading-! row, which must also
    // come back empty.
    if (row.code != 23 || row.text[0] == '!') {
      EXPECT_EQ(dbtest::values(result), row.ids);
    }
    // Closing the session after every row compares its state with "ok", so each row's script is
    // checked as the whole exchange it expects.
    EXPECT_EQ(ses.close(), "ok");
  }
}

// Groups nested up to kMaxQueryDepth are evaluated; deeper ones are
// refused (23) before anything is asked, however deep (a recursion per
// level would overflow the stack at 200,000).
TEST(KvsQueryTest, NestingDeeperThanTheBoundIsRefused) {
  // Three depths: exactly the bound (evaluated, one request), one deeper and 200,000 (both refused
  // with an empty script).
  struct Row {
    int32_t depth;
    std::string script;
    int32_t code;
  } rows[] = {
      {kMaxQueryDepth, objByQuery("A=1", {1, 2}), 0},
      {kMaxQueryDepth + 1, "", 23},
      {200000, "", 23},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.depth);
    SettingsScope settings;
    OpsSession ses(row.script);
    ASSERT_SESSION(ses);
    // The query wraps A=1 in depth matched pairs, for example depth 2 gives "((A=1))".
    const std::string query =
        std::string(size_t(row.depth), '(') + "A=1" + std::string(size_t(row.depth), ')');
    std::vector<char> text(query.begin(), query.end());
    text.push_back('\0');
    ObjIdArray result;
    RString residual;
    EXPECT_EQ(ses.r().GetObjByQuery(ObjIdArray(), text.data(), result, residual), row.code);
    // A refused query must leave the result empty; an evaluated one gives the ids of the single
    // A=1 answer.
    const std::vector<uint32_t> ids =
        row.code == 0 ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>();
    EXPECT_EQ(dbtest::values(result), ids);
    EXPECT_EQ(ses.close(), "ok");
  }
}

TEST(KvsQueryTest, TopLevelResultsAreCappedAndBreakStops) {
  SettingsScope settings;
  // The single answer holds 12000 ids, more than the cap checked below.
  OpsSession ses(objByQuery("K=x", range(1, 12000)));
  ASSERT_SESSION(ses);
  ObjIdArray ids;
  // queryIds returns false for a capped result, and ids keeps the first 10000 in order (1 to
  // 10000).
  EXPECT_FALSE(ses.r().queryIds("K=x", ids));
  EXPECT_EQ(dbtest::values(ids), range(1, 10000));
  // An empty text is an empty result, and a break ends an evaluation
  // before it asks anything.
  EXPECT_TRUE(ses.r().queryIds("", ids));
  EXPECT_EQ(ids.count(), 0);
  // With the break flag set, GetObjByQuery returns 36, and the empty script shows that no request
  // is made.
  ses.r().setBreakFlag(true);
  char text[] = "A=1||B=2";
  RString residual;
  EXPECT_EQ(ses.r().GetObjByQuery(ObjIdArray(), text, ids, residual), 36);
  EXPECT_EQ(ses.close(), "ok");
}

// Each row lists the terms that splitOverflowTerm files under keys and under others; for example
// "#Kw=cd*Xab" gives key "#Kw=ab" and other "#Kw=cd*", and the last row shows that text after a
// newline is ignored.
TEST(KvsQueryTest, OverflowAnswersSplitIntoKeyAndOtherTerms) {
  struct Row {
    std::string answer;
    std::vector<std::string> keys;
    std::vector<std::string> others;
  };
  const std::vector<Row> rows = {
      {"", {}, {}},
      {"continuation-17", {}, {"continuation-17"}},
      {"Title=x", {}, {}},
      {"#Kw=abc", {"#Kw=abc"}, {}},
      {"#Kw=cd*Xab", {"#Kw=ab"}, {"#Kw=cd*"}},
      {"#Kw=ab{ab}*Xab{cd}^Xab{ab}^", {"#Kw=ab*", "#Kw=ab^"}, {"#Kw=ab^"}},
      {"#Kw={x}*", {}, {"#Kw={x}*"}},
      {"#Kw=a{}*", {}, {"#Kw=a*"}},
      {"#Kw=aXa\nnext=line", {"#Kw=a"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    RStringSet keys, others;
    // The return value is the number of terms placed in others, for example 1 for
    // "continuation-17" and 0 for an empty answer.
    EXPECT_EQ(splitOverflowTerm(row.answer.c_str(), keys, others),
              static_cast<int32_t>(row.others.size()));
    std::vector<std::string> k, o;
    // Both sets are copied into string vectors, so the comparison checks their contents and order.
    for (int32_t n = 0; n < keys.count(); ++n) k.push_back(keys[n].chars());
    for (int32_t n = 0; n < others.count(); ++n) o.push_back(others[n].chars());
    EXPECT_EQ(k, row.keys);
    EXPECT_EQ(o, row.others);
  }
}

// resolveDest returns the count of ids it found; a leading id of the form 0x plus eight hex digits
// (any letter case) is taken without asking, while an all-zero id is looked up as a name.
TEST(KvsQueryTest, LinkDestinationsByIdNameAndKeywords) {
  struct Row {
    const char* what;
    std::string text;
    std::string script;
    std::vector<uint32_t> ids;
  };
  const std::vector<Row> rows = {
      {"an id with capital letters, without asking", "0x0000ABCD rest", "", {0xabcd}},
      {"an id alone", "0x00000012", "", {0x12}},
      {"a name alone", "Library", objByQuery("Name=library", {7, 9}), {7}},
      {"an id of zeros is a name",
       "0x00000000 word",
       objByQuery("Name=0x00000000", {7}) + objByQuery("Keyword=word", {30}) +
           expect(30, 740, {idField({30}), idField({7})}) + reply(30, 740, {i(1), i(30)}),
       {30}},
      {"keywords with a language prefix within the name's cluster",
       "Library en:Zeph",
       objByQuery("Name=library", {7}) + objByQuery("Title=en:Zeph", {30, 31}) +
           objByQuery("Keyword=Zeph", {31, 32}) +
           expect(30, 740, {idField({30, 31, 32}), idField({7})}) +
           reply(30, 740, {i(2), i(30), i(31)}) +
           getObjects({30, 31}, {30, 31},
                      {recordOf(30, "Title=en:Zeph\n"), recordOf(31, "Keyword=Other\n")}),
       {30}},
      // Pasted into a key query, these would change its structure.
      {"a hint holding and-not, asking nothing", "x en:foo&!bar", "", {}},
      {"a hint holding or, asking nothing", "x en:foo||Name=*", "", {}},
      {"nothing found",
       "Nothing here",
       objByQuery("Name=nothing", {}) + objByQuery("Keyword=here", {}),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SettingsScope settings;
    OpsSession ses(row.script);
    ASSERT_SESSION(ses);
    ObjIdArray ids;
    // The return value must equal the number of expected ids, so an empty row expects 0.
    EXPECT_EQ(ses.r().resolveDest(row.text.c_str(), ids), static_cast<int32_t>(row.ids.size()));
    EXPECT_EQ(dbtest::values(ids), row.ids);
    EXPECT_EQ(ses.close(), "ok");
  }
}

// The collection test goes in batches of MAXINCOLL ids; a value below 1
// tests one id at a time.
TEST(KvsQueryTest, ClusterTestInBatchesOfMaxInColl) {
  // 2 splits ids {1, 2, 3} into batches {1, 2} and {3}; 0 is the below-1 case, which sends one
  // request per id.
  for (int32_t maxInColl : {2, 0}) {
    SCOPED_TRACE(maxInColl);
    // The second argument sets MAXINCOLL for this iteration's scope.
    SettingsScope settings(200, maxInColl);
    std::string script = objByQuery("K=x", {1, 2, 3});
    // With batches of two, each reply names one id of its batch that lies in collection 50: 1 from
    // {1, 2}, then 3.
    if (maxInColl == 2) {
      script += expect(30, 740, {idField({1, 2}), idField({50})}) + reply(30, 740, {i(1), i(1)}) +
                expect(30, 740, {idField({3}), idField({50})}) + reply(30, 740, {i(1), i(3)});
    } else {
      // One id per request: 1 and 3 are confirmed with a count of 1, and 2 gets a count of 0.
      for (uint32_t id : {1u, 2u, 3u})
        script += expect(30, 740, {idField({id}), idField({50})}) +
                  reply(30, 740,
                        id == 2 ? std::vector<std::string>{i(0)}
                                : std::vector<std::string>{i(1), i(int32_t(id))});
    }
    OpsSession ses(script);
    ASSERT_SESSION(ses);
    ObjIdArray ids;
    EXPECT_EQ(ses.r().queryInCluster("K=x", idArray({50}), ids), 0);
    // Either way, only 1 and 3 remain, in their original order.
    EXPECT_EQ(dbtest::values(ids), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ses.close(), "ok");
  }
}
