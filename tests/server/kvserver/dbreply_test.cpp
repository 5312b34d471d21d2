// The reply reader: forms that depend on the reply's own header version,
// the error state only some forms assign, and malformed replies, which end
// the connection instead of reaching a caller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/kvserver/dbreader.h"
#include "server/kvserver/dbtest.h"

namespace {

using namespace dbtest;
typedef std::vector<std::string> Fields;

// A stub negotiated at 740 reads each reply by its own header version.
TEST(DbReplyTest, FormsFollowTheHeaderVersion) {
  // Each row pairs a request/reply exchange with a check run on the shared stub; a row's expected
  // state can therefore depend on what the row before it left.
  struct Row {
    const char* name;
    std::string script;
    std::function<void(DBStub&)> check;
  };
  const std::vector<Row> rows = {
      {"GETOBJECT at 706, flag 0: not found", expect(3, 740, {u(5)}) + reply(3, 706, {u(0)}),
       [](DBStub& db) {
         // Seeded with "old" so the check shows that the flag-0 form at 706 empties the record
         // rather than leaving it.
         RString rec("old");
         EXPECT_FALSE(db.GetObject(5, rec));
         // The flag-0 form assigns state 8; the next row relies on it still being 8.
         EXPECT_EQ(db.error(), 8);
         EXPECT_EQ(str(rec), "");
       }},
      {"GETOBJECT at 707, error 0: the record, the state stays 8",
       expect(3, 740, {u(5)}) + reply(3, 707, {i(0), s("A=1\n")}),
       [](DBStub& db) {
         RString rec;
         EXPECT_TRUE(db.GetObject(5, rec));
         EXPECT_EQ(str(rec), "A=1\n");
         // The 707 form with error 0 does not assign the state, so the 8 from the row before
         // remains.
         EXPECT_EQ(db.error(), 8);
       }},
      {"GETOBJECT at 706, flag 1", expect(3, 740, {u(5)}) + reply(3, 706, {u(1), s("B=2\n")}),
       [](DBStub& db) {
         RString rec;
         EXPECT_TRUE(db.GetObject(5, rec));
         EXPECT_EQ(str(rec), "B=2\n");
       }},
      {"GETCHILDCOLL at 714: no error field, the state becomes 0",
       expect(6, 740, {u(1)}) + reply(6, 714, {i(2), i(4), i(3)}),
       [](DBStub& db) {
         ObjIdArray ids;
         EXPECT_TRUE(db.GetChildColl(1, ids));
         // The reply lists count 2 then ids 4 and 3, yet they come back as {3, 4}, so the reply's
         // order is not kept.
         EXPECT_EQ(values(ids), (std::vector<uint32_t>{3, 4}));
         // The 714 form has no error field and sets the state to 0, replacing 8.
         EXPECT_EQ(db.error(), 0);
       }},
      {"GETCHILDREN at 715 with an error: assigned",
       expect(37, 740, {u(1)}) + reply(37, 715, {i(5), i(0)}),
       [](DBStub& db) {
         ObjIdArray ids;
         EXPECT_FALSE(db.GetChildren(1, ids));
         EXPECT_EQ(db.error(), 5);
       }},
      {"GETCHILDDOCCOLL at 715, error 0: the state becomes 0 again",
       expect(8, 740, {u(1)}) + reply(8, 715, {i(0), i(1), i(9)}),
       [](DBStub& db) {
         ObjIdArray ids;
         EXPECT_TRUE(db.GetChildDocColl(1, ids));
         // After the 5 left by GETCHILDREN, error 0 at 715 is assigned, bringing the state back to
         // 0.
         EXPECT_EQ(db.error(), 0);
       }},
      {"GETOBJBYQUERY at 701: no flag, success",
       expect(10, 740, {s("Q")}) + reply(10, 701, {i(1), i(3)}),
       [](DBStub& db) {
         ObjIdArray ids;
         // "old" shows that the 701 form, which carries no text, still empties the text.
         RString text("old");
         EXPECT_TRUE(db.GetObjByQuery("Q", ids, text));
         EXPECT_EQ(values(ids), (std::vector<uint32_t>{3}));
         EXPECT_EQ(str(text), "");
       }},
      {"GETOBJBYQUERY at 708: no text although bytes follow",
       expect(10, 740, {s("Q")}) + reply(10, 708, {u(1), i(1), i(3), s("ignored")}),
       [](DBStub& db) {
         ObjIdArray ids;
         RString text;
         // At 708 the reply is flag 1, count 1, id 3, then "ignored"; the trailing bytes are not
         // read as text.
         EXPECT_TRUE(db.GetObjByQuery("Q", ids, text));
         EXPECT_EQ(str(text), "");
       }},
      {"GETOBJBYQUERY at 709 with a text, flag 0",
       expect(10, 740, {s("Q")}) + reply(10, 709, {u(0), i(0), s("too many")}),
       [](DBStub& db) {
         ObjIdArray ids;
         RString text;
         // At 709 flag 0 means failure: count 0, no ids, and the text carries the reason.
         EXPECT_FALSE(db.GetObjByQuery("Q", ids, text));
         EXPECT_EQ(ids.count(), 0);
         EXPECT_EQ(str(text), "too many");
       }},
      {"GETOBJBYQUERY at 709 without a text",
       expect(10, 740, {s("Q")}) + reply(10, 709, {u(1), i(1), i(4)}),
       [](DBStub& db) {
         ObjIdArray ids;
         RString text;
         EXPECT_TRUE(db.GetObjByQuery("Q", ids, text));
         EXPECT_EQ(values(ids), (std::vector<uint32_t>{4}));
         EXPECT_EQ(str(text), "");
       }},
      // Forms that do not assign the state keep it; failures set it.
      {"error+id fails: 9, the id untouched",
       expect(29, 740, {s("R"), s("")}) + reply(29, 740, {i(9)}),
       [](DBStub& db) {
         // Seeded with 77 to show a failing insert leaves the id as it was while error 9 is
         // assigned.
         ObjectID id(77);
         EXPECT_FALSE(db.InsertObject("R", "", id));
         EXPECT_EQ(db.error(), 9);
         EXPECT_EQ(id.value(), 77u);
       }},
      {"error succeeds: the state stays 9", expect(38, 740, {u(5)}) + reply(38, 740, {i(0)}),
       [](DBStub& db) {
         // The reply carries only error 0, which is not assigned, so the 9 from the failed insert
         // stays.
         EXPECT_TRUE(db.setUserLock(5));
         EXPECT_EQ(db.error(), 9);
       }},
      {"error+count+ids with an error: no ids, count 0, assigned",
       expect(86, 740, {u(5)}) + reply(86, 740, {i(4), i(2)}),
       [](DBStub& db) {
         ObjIdArray ids;
         // With error 4 the array keeps its prior id 1, so nothing from the reply is stored in it.
         ids.insert(1);
         EXPECT_FALSE(db.sourcesOfDestination(5, ids));
         EXPECT_EQ(db.error(), 4);
         EXPECT_EQ(values(ids), (std::vector<uint32_t>{1}));
       }},
      {"error+ids, error 0: assigned", expect(47, 740, {u(5)}) + reply(47, 740, {i(0), i(0)}),
       [](DBStub& db) {
         ObjIdArray ids;
         EXPECT_TRUE(db.getVersionHistory(5, ids));
         EXPECT_EQ(db.error(), 0);
       }},
      {"error+vector with an error: read, assigned, false",
       expect(36, 740, {u(5), a({})}) + reply(36, 740, {i(3), i(1), i(6)}),
       [](DBStub& db) {
         ObjectIDVector v;
         // Error 3 is followed by count 1 and id 6, which are read, but the call still returns
         // false.
         EXPECT_FALSE(db.chkRepl(5, ObjIdArray(), v));
         EXPECT_EQ(db.error(), 3);
       }},
      {"error+lengths+text with count 0", expect(63, 740, {u(1)}) + reply(63, 740, {i(0), i(0)}),
       [](DBStub& db) {
         // Count 5 and text "old" are seeded so the check shows that a count of 0 resets all three
         // outputs.
         int32_t count = 5;
         DbLengths lengths;
         RString text("old");
         EXPECT_TRUE(db.getConfigurationHistory(1, count, lengths, text));
         EXPECT_EQ(count, 0);
         EXPECT_EQ(lengths.count(), 0);
         EXPECT_EQ(str(text), "");
       }},
      {"command without data: an empty answer", expect(24, 740, {i(1), s("x")}) + reply(24, 740),
       [](DBStub& db) {
         RString answer("old");
         // A reply with no fields at all still succeeds and yields an empty answer.
         EXPECT_TRUE(db.Command("x", answer));
         EXPECT_EQ(str(answer), "");
       }},
  };
  // negotiate("T l") and handshake() open the connection, then every row's exchange is appended in
  // table order, so the fake serves one script for the whole table and the stub keeps its error
  // state from row to row.
  std::string script = negotiate("T l") + handshake();
  for (const Row& row : rows) script += row.script;
  StubWithFake f(script);
  ASSERT_FAKE_STARTED(f);
  // Checks must run in the order their scripts were appended, because they share one stub and one
  // connection.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(f.stub());
  }
  EXPECT_EQ(f.close(), "ok");
}

// A reply whose counts or lengths do not fit its bytes is malformed: the
// operation fails as if the connection had ended (state 7), nothing of the
// reply reaches the caller, and nothing is allocated for a claimed count
// (a count of 2^31-1 ids would need 8 GiB).
class MalformedReplyTest : public ::testing::TestWithParam<std::string> {};

// Each row builds a fresh stub and fake, so a connection given up in one row does not affect the
// next.
TEST_P(MalformedReplyTest, EndsTheConnection) {
  const std::string letters = GetParam();
  // The largest int32_t, claimed as a count or length far beyond the bytes that follow.
  const int32_t kHuge = 0x7fffffff;
  struct Row {
    const char* name;
    int32_t code;
    Fields reply;
    std::function<bool(DBStub&)> call;  // the operation's success
  };
  // ids doubles as the request list, which is why code 4 sends a({1}); it must be empty
  // afterwards, so the malformed reply left nothing in it.
  auto records = [](DBStub& db) {
    ObjIdArray ids;
    ids.insert(1);
    DbLengths lengths;
    RString text;
    const int32_t n = db.GetObjects(0, ids, lengths, text);
    EXPECT_EQ(ids.count(), 0);
    EXPECT_EQ(lengths.count(), 0);
    EXPECT_EQ(text.length(), 0);
    // Reports success when GetObjects returns a nonzero count; the row requires false.
    return n != 0;
  };
  auto links = [](DBStub& db) {
    DbLinkList l;
    const int32_t n = db.GetLinkBySrc(1, l);
    EXPECT_EQ(l.count(), 0);
    return n != 0;
  };
  auto anchors = [](DBStub& db) {
    ObjIdArray ids;
    // Counts as success if either the return is nonzero or any id arrived, so a malformed reply
    // must produce neither.
    return db.GetAnchors(1, ids) != 0 || ids.count() != 0;
  };
  auto history = [](DBStub& db) {
    int32_t count = 0;
    DbLengths lengths;
    RString text;
    return db.getConfigurationHistory(1, count, lengths, text);
  };
  auto vector = [](DBStub& db) {
    ObjectIDVector v;
    // As with anchors, a true return or any id read into v would count as success.
    return db.chkRepl(1, ObjIdArray(), v) || v.count() != 0;
  };
  auto query = [](DBStub& db) {
    ObjIdArray ids;
    RString text;
    return db.GetObjByQuery("Q", ids, text);
  };
  auto object = [](DBStub& db) {
    RString rec;
    return db.GetObject(1, rec);
  };
  auto deleted = [](DBStub& db) {
    ObjIdArray ids;
    DbLengths lengths;
    RString text;
    return db.deleteObject(1, ids, lengths, text);
  };
  // The code picks the request in the switch below, and each reply is built at version 740. The
  // rows cover, among others, two lengths of 2^31-1 whose sum exceeds 32 bits, ids out of order or
  // repeated, and a text built with x(), which the row name says lacks its NUL.
  const std::vector<Row> rows = {
      {"links: negative count", 0, {i(-1)}, links},
      {"links: more than the bytes hold", 0, {i(kHuge), i(1), i(2), i(3), i(4)}, links},
      {"links: one entry cut short", 0, {i(2), i(1), i(2), i(3), i(4), i(5)}, links},
      {"records: negative count", 4, {i(-2)}, records},
      {"records: huge count", 4, {i(kHuge), i(1), i(1), s("A")}, records},
      {"records: negative length", 4, {i(2), i(1), i(2), i(5), i(-1), s("AAAA")}, records},
      {"records: lengths beyond the text", 4, {i(2), i(1), i(2), i(3), i(3), s("AAAA")}, records},
      {"records: lengths overflowing 32 bits",
       4,
       {i(2), i(1), i(2), i(kHuge), i(kHuge), s("A")},
       records},
      {"records: ids not ascending", 4, {i(2), i(2), i(1), i(1), i(1), s("AB")}, records},
      {"records: ids repeated", 4, {i(2), i(2), i(2), i(1), i(1), s("AB")}, records},
      {"records: text without its NUL", 4, {i(1), i(1), i(1), x("A")}, records},
      {"error+records: lengths beyond the text", 34, {i(0), i(1), i(1), i(9), s("A")}, deleted},
      {"ids: negative count", 5, {i(-3)}, anchors},
      {"ids: huge count", 5, {i(kHuge), i(1)}, anchors},
      {"error+lengths+text: beyond the text", 63, {i(0), i(2), i(1), i(1), s("A")}, history},
      {"error+lengths+text: negative count", 63, {i(0), i(-1)}, history},
      {"error+vector: huge count", 36, {i(0), i(kHuge), i(1)}, vector},
      {"query: ids break off", 10, {u(1), i(3), i(1)}, query},
      {"object: record missing", 3, {i(0)}, object},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string req;
    // The request matches what the row's call sends: code 4 sends 0 and the id list {1} from
    // records, and code 36 sends an empty array from chkRepl's ObjIdArray(). Every code used by
    // the rows has a case; any other would leave req empty.
    switch (row.code) {
      case 0:
        req = expect(0, 740, {u(1)});
        break;
      case 3:
        req = expect(3, 740, {u(1)});
        break;
      case 4:
        req = expect(4, 740, {i(0), a({1})});
        break;
      case 5:
        req = expect(5, 740, {u(1)});
        break;
      case 10:
        req = expect(10, 740, {s("Q")});
        break;
      case 34:
        req = expect(34, 740, {u(1)});
        break;
      case 36:
        req = expect(36, 740, {u(1), a({})});
        break;
      case 63:
        req = expect(63, 740, {u(1)});
        break;
    }
    // Stderr is captured so the diagnostic for the malformed reply can be checked after close.
    zrtest::StderrCapture log;
    StubWithFake f(negotiate(letters) + handshake() + req + reply(row.code, 740, row.reply));
    ASSERT_FAKE_STARTED(f);
    EXPECT_FALSE(row.call(f.stub()));
    // State 7 is the same state as for a lost connection, whatever part of the reply was bad.
    EXPECT_EQ(f.stub().error(), 7);
    // Nothing more is sent on a connection that has been given up.
    RString rec;
    // The script holds no exchange for this GetObject, so it must fail without a request reaching
    // the fake.
    EXPECT_FALSE(f.stub().GetObject(1, rec));
    EXPECT_EQ(f.close(), "ok");
    const std::string text = log.text();
    // GETOBJBYQUERY logs a connection error from its receiver rather than "malformed reply", so
    // code 10 checks that message instead.
    if (row.code == 10)
      EXPECT_NE(text.find("Reader::receive_GETOBJBYQUERY: connection error\n"), std::string::npos);
    else
      EXPECT_NE(text.find("malformed reply"), std::string::npos);
  }
}

// Runs every row under three negotiation strings.
INSTANTIATE_TEST_SUITE_P(Encodings, MalformedReplyTest,
                         ::testing::Values(std::string("T l"), std::string("T B"),
                                           std::string("F")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Spaces are dropped from the parameter so the test names come out as
                           // Tl, TB and F, since gtest test names can't contain spaces.
                           std::string name;
                           for (char ch : info.param)
                             if (ch != ' ') name += ch;
                           return name;
                         });

}  // namespace
