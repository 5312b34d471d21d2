// KvStub's change, deletion and document-data requests against the tests'
// session-server peer: the exact fields of each request per protocol
// version, the refusals that send nothing, the anchor records, the cache
// server's address and id mapping.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/Dispatch/timermanager.h"
#include "common/server/kvstub.h"
#include "kit/kvstubkit.h"

namespace kvstubchanges_test {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// S spells a NUL-terminated field as the peer records it: the text and then one NUL byte, so
// S("R") is two bytes and S("") is the single NUL that an empty string sends.
std::string S(const char* s) { return std::string(s) + std::string(1, '\0'); }

ObjIdArray idsOf(std::initializer_list<uint32_t> l) {
  ObjIdArray a;
  for (uint32_t v : l) a.insert(ObjectID(v));
  return a;
}

class KvStubChangesTest : public zrtest::KvStubTestBase {
 protected:
  // Every error-only code answers 0; the id codes answer 0 and 77.
  void answerAll() {
    // The error-only codes reply with error 0 alone. The id codes reply with error 0 and then id
    // 77, which is the value that mapId and the anchor inserts hand back through their results.
    for (int32_t code : {27, 36, 37, 38, 41, 46, 47, 48, 59})
      answer(code, [](const KvRequest&) { return std::string("0 "); });
    for (int32_t code : {15, 32, 43})
      answer(code, [](const KvRequest&) { return std::string("0 77 "); });
  }
  // The body of the newest request the peer has recorded. Callers use it only after a call that
  // sends something.
  std::string lastBody() { return peer->requests().back().body; }
};

TEST_F(KvStubChangesTest, RequestsSendExactlyTheirFieldsAndFillTheirResults) {
  start(740);
  answerAll();
  // Both list calls use code 31, and the first body byte tells them apart. InCollections_sync
  // sends flag 1 and gets "0 1 9 ", which is error 0, one id, id 9. InCollections sends flag 0 and
  // gets two ids, 3 and 4.
  answer(31, [](const KvRequest& q) {
    // flag 1: the second list's answer; flag 0: the objects that lie in it
    return q.body[0] == '1' ? std::string("0 1 9 ") : std::string("0 2 3 4 ");
  });
  answer(33, [](const KvRequest&) { return std::string("0 1 8 "); });
  // "0 2 3 2 abcde" is error 0, two records of lengths 3 and 2, then their bytes run together. It
  // splits into "abc" and "de".
  answer(40, [](const KvRequest&) { return std::string("0 2 3 2 abcde"); });

  ObjIdArray second = idsOf({5, 6});
  // The reply replaces the second list rather than adding to it: {5, 6} becomes {9}.
  EXPECT_TRUE(stub->InCollections_sync(idsOf({1, 2}), second));
  EXPECT_TRUE(second == idsOf({9}));
  ObjIdArray objects = idsOf({3, 4, 5});
  EXPECT_TRUE(stub->InCollections(objects, idsOf({7})));
  EXPECT_TRUE(objects == idsOf({3, 4}));
  ObjIdArray first = idsOf({1});
  EXPECT_TRUE(stub->InCollsCluster(first, idsOf({2, 3})));
  EXPECT_TRUE(first == idsOf({8}));
  // Change text goes out as one NUL-terminated field after the id. The backslash in the next call
  // passes through unescaped.
  EXPECT_TRUE(stub->ChangeObject(ObjectID(5u), "\nadd Keyword=k"));
  EXPECT_TRUE(stub->ChangeObject2(ObjectID(5u), "\nadd Keyword=a\\b"));
  EXPECT_TRUE(stub->DeleteObject(ObjectID(6u)));
  EXPECT_TRUE(stub->setUserLock(ObjectID(7u)));
  EXPECT_TRUE(stub->releaseUserLock(ObjectID(7u)));
  EXPECT_TRUE(stub->putDocument("127.0.0.1", 4000, ObjectID(8u), ""));
  // At 740 the argument text is sent as its length and bytes with no NUL. So "a" becomes "1 a",
  // and the final -1 follows straight after it.
  EXPECT_TRUE(stub->pipeRemote("R", "a", "127.0.0.1", -2, -1));
  EXPECT_TRUE(stub->pipeCGI("127.0.0.1", 4001, "R", "", 3));
  // Both ids go out in decimal, so 0x11 becomes 17 and 0xffffffff becomes 4294967295.
  EXPECT_EQ(stub->mapId(0x11u, 0xffffffffu).value(), 77u);
  RStringArray records;
  EXPECT_TRUE(stub->getRemoteChildren("R", "x", records));
  ASSERT_EQ(records.count(), 2);
  EXPECT_STREQ(records[0].chars(), "abc");
  EXPECT_STREQ(records[1].chars(), "de");

  // One entry per call above, in call order. putDocument's empty text still sends its lone NUL.
  // The -2 and 70000-style ports are sent as given.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {31, "1 2 1 2 2 5 6 "},
      {31, "0 3 3 4 5 1 7 "},
      {33, "1 1 2 2 3 "},
      {27, "5 " + S("\nadd Keyword=k")},
      {59, "5 " + S("\nadd Keyword=a\\b")},
      {37, "6 "},
      {47, "7 "},
      {48, "7 "},
      {38, "8 4000 " + S("127.0.0.1") + S("")},
      {41, S("127.0.0.1") + "-2 " + S("R") + "1 a-1 "},
      {46, S("127.0.0.1") + "4001 " + S("R") + "0 3 "},
      {43, "17 4294967295 "},
      {40, S("R") + "1 x"},
  };
  const std::vector<KvRequest> sent = peer->requests();
  // The exact count also shows that no call sent a hidden extra request.
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].code, expected[i].first) << i;
    EXPECT_EQ(sent[i].body, expected[i].second) << i;
  }
}

TEST_F(KvStubChangesTest, PipeDocumentFormChangesAt720) {
  struct Case {
    uint32_t version;
    int32_t refno;
    std::string body;
  } cases[] = {
      {720, -1, "9 0 9 127.0.0.10 0 -1 0 "},
      {720, 16, "9 0 9 127.0.0.10 0 -1 16 Refno=0x00000010"},
      {719, -1, "9 0 " + S("127.0.0.1")},
      {719, 16, "9 0 " + S("127.0.0.1") + S("Refno=0x00000010")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.refno));
    // Each case gets a fresh stub and peer at its version, so lastBody sees only this call.
    restart(c.version);
    answerAll();
    EXPECT_TRUE(stub->pipeWholeDocumentRef("127.0.0.1", 0, ObjectID(9u), c.refno));
    EXPECT_EQ(lastBody(), c.body);
  }
  restart(740);
  answerAll();
  TextRange range;
  range.type = 2;
  range.begin = 10;
  range.end = 20;
  EXPECT_TRUE(stub->pipeDocument("1.2.3.4", 70000, ObjectID(1u), range, "Refno=x"));
  EXPECT_EQ(lastBody(), "1 70000 7 1.2.3.42 10 20 7 Refno=x");
  // The whole document is range type 0, begin 0, end -1, which is the same range the refno form
  // sends.
  EXPECT_TRUE(stub->pipeWholeDocument("1.2.3.4", 1, ObjectID(1u), "p"));
  EXPECT_EQ(lastBody(), "1 1 7 1.2.3.40 0 -1 1 p");
}

// The argument text of the remote and CGI requests, by version, and the
// refusals below their floors (error 26, nothing sent).
TEST_F(KvStubChangesTest, ArgumentTextsAndFloors) {
  // Reading the table: cgi needs 711. remote and children need 8. piperemote works at 715 with no
  // arguments. pipecgi needs 711. From 711 or 716 up to 716, arguments are NUL-terminated. From
  // 717 they are length-prefixed with no NUL, and empty text becomes "0 ". Below 716, remote and
  // piperemote take only empty arguments and then send no argument field.
  struct Case {
    uint32_t version;
    const char* op;
    const char* arguments;
    bool sent;
    std::string body;
  } cases[] = {
      {710, "cgi", "", false, ""},
      {711, "cgi", "a", true, S("R") + S("a")},
      {716, "cgi", "a", true, S("R") + S("a")},
      {717, "cgi", "a", true, S("R") + "1 a"},
      {717, "cgi", "", true, S("R") + "0 "},
      {7, "remote", "", false, ""},
      {8, "remote", "", true, S("R")},
      {715, "remote", "", true, S("R")},
      {715, "remote", "a", false, ""},
      {716, "remote", "a", true, S("R") + S("a")},
      {717, "remote", "a", true, S("R") + "1 a"},
      {7, "children", "", false, ""},
      {8, "children", "a", true, S("R") + S("a")},
      {716, "children", "a", true, S("R") + S("a")},
      {717, "children", "ab", true, S("R") + "2 ab"},
      {7, "piperemote", "", false, ""},
      {715, "piperemote", "", true, S("h") + "1 " + S("R") + "5 "},
      {715, "piperemote", "a", false, ""},
      {716, "piperemote", "a", true, S("h") + "1 " + S("R") + S("a") + "5 "},
      {710, "pipecgi", "", false, ""},
      {716, "pipecgi", "a", true, S("h") + "1 " + S("R") + S("a") + "5 "},
      {717, "pipecgi", "a", true, S("h") + "1 " + S("R") + "1 a5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.op + " '" + c.arguments + "'");
    restart(c.version);
    answerAll();
    // Codes 39 and 45 reply with error 0 and the three-byte text "out". Code 40 replies with zero
    // records.
    answer(39, [](const KvRequest&) { return std::string("0 3 out"); });
    answer(45, [](const KvRequest&) { return std::string("0 3 out"); });
    answer(40, [](const KvRequest&) { return std::string("0 0 "); });
    const std::string op = c.op;
    // The outputs start non-empty. This shows that a sent children request replaces the old list
    // with the zero records it receives.
    RString output("before");
    RStringArray records;
    records.append("before");
    bool ok = false;
    if (op == "cgi") ok = stub->getCGI("R", c.arguments, output);
    if (op == "remote") ok = stub->getRemote("R", c.arguments, output);
    if (op == "children") ok = stub->getRemoteChildren("R", c.arguments, records);
    if (op == "piperemote") ok = stub->pipeRemote("R", c.arguments, "h", 1, 5);
    if (op == "pipecgi") ok = stub->pipeCGI("h", 1, "R", c.arguments, 5);
    EXPECT_EQ(ok, c.sent);
    if (!c.sent) {
      // A refusal below a floor sets error 26 before anything reaches the peer.
      EXPECT_EQ(stub->error(), 26);
      EXPECT_TRUE(peer->requests().empty());
      continue;
    }
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(lastBody(), c.body);
    if (op == "cgi" || op == "remote") {
      EXPECT_STREQ(output.chars(), "out");
    }
    if (op == "children") {
      EXPECT_EQ(records.count(), 0);
    }
  }
}

// Outputs are filled from the reply even when its error code makes the call fail.
TEST_F(KvStubChangesTest, FailedRepliesStillAssignOutputs) {
  start(740);
  answer(45, [](const KvRequest&) { return std::string("12 5 error"); });
  answer(40, [](const KvRequest&) { return std::string("9 1 3 abc"); });
  answer(31, [](const KvRequest&) { return std::string("4 1 9 "); });
  RString output;
  EXPECT_FALSE(stub->getCGI("R", "", output));
  EXPECT_EQ(stub->error(), 12);
  // "12 5 error" is error 12 followed by a five-byte text, and that text still lands in output.
  EXPECT_STREQ(output.chars(), "error");
  RStringArray records;
  EXPECT_FALSE(stub->getRemoteChildren("R", "", records));
  ASSERT_EQ(records.count(), 1);
  EXPECT_STREQ(records[0].chars(), "abc");
  ObjIdArray objects = idsOf({1});
  EXPECT_FALSE(stub->InCollections(objects, idsOf({2})));
  EXPECT_EQ(stub->error(), 4);
  // The membership list is emptied on error, even though the reply names id 9.
  EXPECT_EQ(objects.count(), 0);
}

TEST_F(KvStubChangesTest, IdMappingAndBreak) {
  start(740);
  answer(43, [](const KvRequest&) { return std::string("0 77 "); });
  // The text must be two 0x-prefixed hex numbers separated by one space. They are sent in decimal,
  // so 0xa and 0x14 become "10 20 ".
  EXPECT_EQ(stub->mapId_text("0x0000000a 0x00000014").value(), 77u);
  EXPECT_EQ(lastBody(), "10 20 ");
  // Hex case does not matter, and anything after the second number is ignored.
  EXPECT_EQ(stub->mapId_text("0xA 0xffffffff trailing").value(), 77u);
  EXPECT_EQ(lastBody(), "10 4294967295 ");
  // Each bad text is rejected before sending, with result 0 and error 38. The cases are: empty
  // text, one number, numbers without 0x, 0x with no digits, two spaces, a value above 0xffffffff,
  // and a comma.
  for (const char* bad : {"", "0x1", "10 20", "0x 0x1", "0x1  0x2", "0x123456789 0x1", "0x1,0x2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(stub->mapId_text(bad).value(), 0u);
    EXPECT_EQ(stub->error(), 38);
  }
  // Only the two good texts reached the peer.
  EXPECT_EQ(peer->requests().size(), 2u);

  // The break: the next number, code 42, nothing awaited.
  stub->sendBreak();
  EXPECT_EQ(stub->pendingCount(), 0);
  EXPECT_EQ(stub->mapId(1u, 2u).value(), 77u);
  // The test waits until the peer has recorded four requests: the two texts, the break, and mapId.
  ASSERT_TRUE(peer->waitForRequests(4, 10000));
  const std::vector<KvRequest> sent = peer->requests();
  EXPECT_EQ(sent[2].code, 42);
  // The break takes request number 3, the next after the two texts. The following mapId still gets
  // number 4 and its answer.
  EXPECT_EQ(sent[2].number, 3u);
  EXPECT_EQ(sent[2].body, "");
  EXPECT_EQ(sent[3].number, 4u);

  restart(703);
  // Below the mapId floor the call is refused with error 26. Nothing is sent.
  EXPECT_EQ(stub->mapId(1u, 2u).value(), 0u);
  EXPECT_EQ(stub->error(), 26);
  // At 703 the break sends nothing, which is why the peer's first and only request is GetObject's
  // code 7.
  stub->sendBreak();
  RString record;
  answer(7, [](const KvRequest&) { return std::string("1 ") + S("r"); });
  EXPECT_TRUE(stub->GetObject(ObjectID(1u), record));  // the peer's first request
  ASSERT_EQ(peer->requests().size(), 1u);
  EXPECT_EQ(peer->requests()[0].code, 7);
}

TEST_F(KvStubChangesTest, FloorKeepsALostConnectionsError) {
  start(703);
  // The peer's handler for code 7 returns one reply whose last field is true. The test then
  // expects GetObject to fail with error 7.
  peer->on(7, [](const KvRequest&) { return std::vector<KvReply>{KvReply{0, 0, "", 0, true}}; });
  // Stderr is captured for the rest of the test, so output from the failed GetObject does not
  // reach the test log.
  zrtest::StderrCapture err;
  RString record;
  EXPECT_FALSE(stub->GetObject(ObjectID(1u), record));
  EXPECT_EQ(stub->error(), 7);
  // Once error 7 is set, a floor refusal leaves it in place instead of writing 26.
  EXPECT_EQ(stub->mapId(1u, 2u).value(), 0u);
  EXPECT_EQ(stub->error(), 7);
  RString out;
  EXPECT_FALSE(stub->getCGI("R", "", out));
  EXPECT_EQ(stub->error(), 7);
  // The refusals of bad input keep it too.
  EXPECT_EQ(stub->mapId_text("no id").value(), 0u);
  EXPECT_EQ(stub->error(), 7);
  ObjectID newId;
  // A line feed in a value is also refused without replacing error 7.
  EXPECT_FALSE(stub->insertTitledAnchor(ObjectID(1u), "a\nb", "", "", "", "T", "", "", "P", newId));
  EXPECT_EQ(stub->error(), 7);
}

TEST_F(KvStubChangesTest, ListsOnEmptyInputAndRefusedRegistration) {
  start(740);
  ObjIdArray objects = idsOf({1, 2});
  // An empty collection list is answered locally: the object list is emptied and true is returned.
  // An empty object list also returns true. Neither case sends a request.
  EXPECT_TRUE(stub->InCollections(objects, ObjIdArray()));
  EXPECT_EQ(objects.count(), 0);
  objects = ObjIdArray();
  EXPECT_TRUE(stub->InCollections(objects, idsOf({3})));
  EXPECT_TRUE(peer->requests().empty());

  // Registration refused inside another wait: the named lists are emptied.
  peer->on(7, [this](const KvRequest& q) {
    // The peer's reply to code 7 also carries 300 and false, whose meaning this test does not
    // spell out. The timer fires the nested block while GetObject waits for that reply.
    return std::vector<KvReply>{KvReply{q.number, 7, peer->i32(0) + S("r"), 300, false}};
  });
  ObjIdArray second = idsOf({4}), first = idsOf({5}), inside = idsOf({6});
  RStringArray records;
  records.append("old");
  bool ok1 = true, ok2 = true, ok3 = true, ok4 = true;
  zrtest::During nested([&] {
    ok1 = stub->InCollections_sync(idsOf({1}), second);
    ok2 = stub->InCollsCluster(first, idsOf({1}));
    ok3 = stub->InCollections(inside, idsOf({1}));
    ok4 = stub->getRemoteChildren("R", "", records);
  });
  TimerManager::instance()->startTimer(0, 1000, &nested);
  RString record;
  EXPECT_TRUE(stub->GetObject(ObjectID(1u), record));
  ASSERT_TRUE(nested.fired);
  // Each nested call fails without sending and empties the list it was handed. The error it set is
  // overwritten by the outer reply's 0.
  EXPECT_FALSE(ok1 || ok2 || ok3 || ok4);
  EXPECT_EQ(stub->error(), 0);  // the outer wait's reply
  EXPECT_EQ(second.count() + first.count() + inside.count() + records.count(), 0);
  // Only the outer GetObject reached the peer.
  EXPECT_EQ(peer->requests().size(), 1u);
}

// ---- anchors -----------------------------------------------------------

// The current GMT date and hour as "YYYY/MM/DD HH".
std::string gmtHour() {
  // gmtime_r reads the clock as GMT, so TZ cannot shift the hour this returns.
  const std::time_t now = std::time(nullptr);
  std::tm t;
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H", &t);
  return text;
}

TEST_F(KvStubChangesTest, AnchorRecords) {
  start(740);
  answerAll();
  ObjectID newId;
  // Newid is 77, taken from the id answer.
  EXPECT_TRUE(stub->insertDestAnchor(ObjectID(0x2au), "ann", "R:a", "2027/01/01 00:00:00",
                                     "2026/01/01 00:00:00", "2026/02/02 10:00:00", "0x1 0x2",
                                     ObjectID(0x30u), "cites", newId));
  EXPECT_EQ(newId.value(), 77u);
  // Two NUL-terminated records are sent. The first holds the attributes in the order Type, Author,
  // Rights, TimeExpire, TimeOpen, TimeCreated, Position, LinkType. The second holds Doc and Dest
  // as eight-digit hex: 0x2a becomes 0x0000002a.
  EXPECT_EQ(lastBody(), S("Type=Anchor\nAuthor=ann\nRights=R:a\nTimeExpire=2027/01/01 00:00:00\n"
                          "TimeOpen=2026/01/01 00:00:00\nTimeCreated=2026/02/02 10:00:00\n"
                          "Position=0x1 0x2\nLinkType=cites\n") +
                            S("Doc=0x0000002a\nDest=0x00000030\n"));
  // Empty values write no line. Hint goes in the second record, next to Doc.
  EXPECT_TRUE(stub->insertHintAnchor_untyped(ObjectID(1u), "", "", "", "", "T", "P", "h", newId));
  EXPECT_EQ(lastBody(),
            S("Type=Anchor\nTimeCreated=T\nPosition=P\n") + S("Doc=0x00000001\nHint=h\n"));
  // The titled form uses code 15. It sends the document id in decimal ahead of a single record
  // that holds Title and Keyword.
  EXPECT_TRUE(stub->insertTitledAnchor(ObjectID(3u), "", "", "", "", "T", "ti", "kw", "P", newId));
  EXPECT_EQ(lastBody(), "3 " + S("Type=Anchor\nTimeCreated=T\nTitle=ti\nKeyword=kw\nPosition=P\n"));
  EXPECT_EQ(peer->requests().back().code, 15);

  // From offsets: the position keeps its own line end, so an empty line
  // follows the Position line.
  EXPECT_TRUE(
      stub->insertAnchorAtPosition(ObjectID(3u), "", "", "", "", "T", "", "", 10, 20, newId));
  // Offsets 10 and 20 are written as 0x0000000a 0x00000014.
  EXPECT_EQ(lastBody(), "3 " + S("Type=Anchor\nTimeCreated=T\nPosition=0x0000000a 0x00000014\n\n"));
  EXPECT_TRUE(
      stub->insertDestAnchorAt(ObjectID(3u), "", "", "", "", "T", 5, 5, ObjectID(4u), "lt", newId));
  EXPECT_EQ(lastBody(),
            S("Type=Anchor\nTimeCreated=T\nPosition=0x00000005 0x00000005\n\nLinkType=lt\n") +
                S("Doc=0x00000003\nDest=0x00000004\n"));

  // An empty creation time is now in GMT, whatever the local zone: with a
  // zone eleven hours off, the hour written is the GMT hour of the call.
  {
    // tzset makes the C library reread TZ, so local time is now eleven hours away from GMT for
    // this block.
    zrtest::EnvScope zone("TZ", "ZR-11");
    tzset();
    // The before and after hours bracket the call. The check still holds if the hour turns while
    // the anchor is built.
    const std::string before = gmtHour();
    EXPECT_TRUE(
        stub->insertDestAnchor_untyped(ObjectID(1u), "", "", "", "", "", "P", ObjectID(2u), newId));
    const std::string after = gmtHour();
    const std::string body = lastBody();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(body, m,
                          std::regex("^Type=Anchor\nTimeCreated=(\\d{4}/\\d\\d/\\d\\d \\d\\d):"
                                     "\\d\\d:\\d\\d\nPosition=P\n\\x00")))
        << body;
    EXPECT_TRUE(m[1] == before || m[1] == after) << m[1] << " " << before;
  }
  // After the scope, the library's zone is reread from TZ again.
  tzset();
}

TEST_F(KvStubChangesTest, AnchorRefusalsSendNothing) {
  start(740);
  answerAll();
  // Newid starts at 5 so the last check can show that no refusal wrote it.
  ObjectID newId(5u);
  const size_t before = peer->requests().size();
  // An empty position, or a begin offset beyond its end (20 to 10), is refused without setting any
  // error.
  EXPECT_FALSE(
      stub->insertDestAnchor(ObjectID(1u), "", "", "", "", "T", "", ObjectID(2u), "", newId));
  EXPECT_FALSE(
      stub->insertAnchorAtPosition(ObjectID(1u), "", "", "", "", "T", "", "", 20, 10, newId));
  EXPECT_FALSE(stub->insertHintAnchorAt(ObjectID(1u), "", "", "", "", "T", 20, 10, "h", "", newId));
  EXPECT_EQ(stub->error(), 0);

  // A value with a line feed would add attribute lines of its own.
  const std::string injected = "x\nLinkType=evil";
  // Each of the eight values carries the line feed in turn. Index 5, the title, goes through the
  // titled form, and the rest go through the hint form. Every refusal sets error 38.
  for (int which = 0; which < 8; ++which) {
    SCOPED_TRACE(which);
    RString v[8] = {"a", "r", "e", "o", "T", "ti", "P", "lt"};
    v[which] = injected.c_str();
    bool ok;
    if (which == 5) {
      ok = stub->insertTitledAnchor(ObjectID(1u), v[0], v[1], v[2], v[3], v[4], v[5], "k", v[6],
                                    newId);
    } else {
      ok = stub->insertHintAnchor(ObjectID(1u), v[0], v[1], v[2], v[3], v[4], v[6], "h", v[7],
                                  newId);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(stub->error(), 38);
  }
  EXPECT_FALSE(
      stub->insertTitledAnchor(ObjectID(1u), "", "", "", "", "T", "t", "k\nAuthor=x", "P", newId));
  // None of these refusals reached the peer.
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(newId.value(), 5u);
}

// ---- the cache server's address -----------------------------------------

TEST_F(KvStubChangesTest, StashkeepAddressFromDcstat) {
  struct Case {
    const char* host;
    std::string reply;  // the command's reply body
    const char* address;
    int port;
  } cases[] = {
      {"127.0.0.1", S("Name=x\nPassivePort=5000\n"), "127.0.0.1", 5000},
      {"127.0.0.1", S("PassiveAddr=10.1.2.3\nPassivePort=6000\n"), "10.1.2.3", 6000},
      {"127.0.0.1", S("PassiveAddr=10.1.2.3\n"), "10.1.2.3", 4712},
      {"127.0.0.1", S("PassivePort=\n"), "127.0.0.1", 4712},
      {"127.0.0.1", "", "127.0.0.1", 4712},                       // an empty reply
      {"localhost", S("PassivePort=5001\n"), "127.0.0.1", 5001},  // the host resolved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.reply);
    // The previous stub is released before a new peer and stub replace it. Each case therefore
    // starts with nothing cached and no recorded requests.
    if (stub) stub->unref();
    stub = nullptr;
    peer.reset(new KvPeer(false, KvPeer::Ready()));
    const std::string reply = c.reply;
    // The dcstat reply body is the attribute record itself.
    answer(26, [reply](const KvRequest&) { return reply; });
    KvStub::Options o;
    o.binary = false;
    o.identify = false;
    stub = new KvStub(c.host, peer->port(), o);
    stub->ref();
    INETAddress a;
    ASSERT_TRUE(stub->stashkeepAddress(a));
    // PassiveAddr, when present, replaces the stub's host address. A host name is resolved, so
    // localhost becomes 127.0.0.1. A missing or empty PassivePort gives 4712, and an empty reply
    // gives the host with 4712.
    EXPECT_STREQ(a.ipString(), c.address);
    EXPECT_EQ(a.port(), c.port);
    INETAddress again;
    ASSERT_TRUE(stub->stashkeepAddress(again));
    EXPECT_TRUE(again == a);
    const std::vector<KvRequest> sent = peer->requests();
    // The second call returns the cached address without asking the peer again.
    ASSERT_EQ(sent.size(), 1u);  // asked once
    EXPECT_EQ(sent[0].body, "1 " + S("dcstat"));
  }
}

TEST_F(KvStubChangesTest, StashkeepAddressThatCannotBeMadeIsNotCached) {
  start(740);
  int asked = 0;
  answer(26, [&asked](const KvRequest&) {
    ++asked;
    // The first reply's address cannot be made into an address. The second reply's can.
    return asked == 1 ? S("PassiveAddr=not-an-address\n") : S("PassiveAddr=10.0.0.9\n");
  });
  INETAddress a;
  EXPECT_FALSE(stub->stashkeepAddress(a));
  // The failed result is left not ok and is not cached, so the next call asks again. That makes
  // two requests.
  EXPECT_FALSE(a.ok());
  EXPECT_TRUE(stub->stashkeepAddress(a));
  EXPECT_STREQ(a.ipString(), "10.0.0.9");
  EXPECT_EQ(peer->requests().size(), 2u);
}

}  // namespace kvstubchanges_test
