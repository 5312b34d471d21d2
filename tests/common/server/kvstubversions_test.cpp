// KvStub's version, configuration, progress and directory-access requests
// against the tests' session-server peer: the fields of each request on
// both sides of every protocol threshold, counted strings, results on
// success and on error, and the requests that are not offered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Dispatch/timermanager.h"
#include "common/server/kvstub.h"
#include "kit/kvstubkit.h"

namespace kvstubversions_test {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The same NUL-terminated field helper. Counted fields below send this with a length that includes
// the NUL.
std::string S(const char* s) { return std::string(s) + std::string(1, '\0'); }

class KvStubVersionsTest : public zrtest::KvStubTestBase {
 protected:
  // Each restart gets a fresh peer, so the answers are installed again after it.
  void restart(uint32_t word) {
    KvStubTestBase::restart(word);
    answerAll();
  }
  // Error-only codes answer 0; id codes 0 and 77; lists, records, texts.
  void answerAll() {
    for (int32_t code : {50, 62, 63, 67, 73, 74, 75, 87, 88})
      answer(code, [](const KvRequest&) { return std::string("0 "); });
    for (int32_t code :
         {51, 52, 53, 54, 55, 57, 58, 60, 61, 65, 66, 70, 71, 76, 77, 78, 82, 85, 86})
      answer(code, [](const KvRequest&) { return std::string("0 77 "); });
    // Code 56 replies with two ids, 4 and 6. Codes 72 and 81 reply with two records of lengths 1
    // and 2, "a" and "bc".
    answer(56, [](const KvRequest&) { return std::string("0 2 4 6 "); });
    for (int32_t code : {72, 81})
      answer(code, [](const KvRequest&) { return std::string("0 2 1 2 abc"); });
    // Code 89 replies with a NUL-terminated status text, and code 92 with a NUL-terminated
    // response text.
    answer(89, [](const KvRequest&) { return std::string("0 ") + S("Status=run\n"); });
    answer(92, [](const KvRequest&) { return std::string("0 ") + S("dn: x"); });
  }
};

// One operation of the table: its floor, the fields it sends at 740.
struct Row {
  const char* name;
  int32_t code;
  // A floor of 0 means the call is sent at every version.
  int32_t floor;  // 0: none
  std::function<bool(KvStub*)> call;
  std::string body740;
};

std::vector<Row> rows() {
  // These out-parameters are static so the capture-free lambdas can use them. They persist across
  // rows and tests, and no check reads their values.
  static ObjectID sink;
  static ObjIdArray ids;
  static RStringArray records;
  static RString text;
  const uint32_t any = 0xFFFFFFFFu;
  return {
      {"checkInVersion", 50, 718,
       [=](KvStub* s) {
         // Traced: ids 5 and 4294967295 twice, then 20, which is the comment's 19 characters plus
         // its NUL, then the comment, then flag 1 for true.
         return s->checkInVersion(ObjectID(5u), any, any, "ZR_VersionComment=c", true);
       },
       "5 4294967295 4294967295 20 " + S("ZR_VersionComment=c") + "1 "},
      {"checkOutVersion", 51, 718, [](KvStub* s) { return s->checkOutVersion(ObjectID(5u), sink); },
       "5 "},
      {"revertToVersion", 52, 718,
       [](KvStub* s) { return s->revertToVersion(ObjectID(5u), 1, 2, sink); }, "5 1 2 "},
      {"getVersion", 53, 718, [](KvStub* s) { return s->getVersion(ObjectID(5u), 3, 0, sink); },
       "5 3 0 "},
      {"getCommittedVersion", 54, 718,
       [](KvStub* s) { return s->getCommittedVersion(ObjectID(5u), sink); }, "5 "},
      {"getExperimentalVersion", 55, 718,
       [](KvStub* s) { return s->getExperimentalVersion(ObjectID(5u), sink); }, "5 "},
      {"getVersionHistory", 56, 718,
       [](KvStub* s) { return s->getVersionHistory(ObjectID(5u), ids); }, "5 "},
      {"getActualVersion", 57, 718,
       [](KvStub* s) { return s->getActualVersion(ObjectID(5u), sink); }, "5 "},
      {"duplicate", 58, 719,
       [](KvStub* s) { return s->duplicate(ObjectID(5u), ObjectID(6u), sink); }, "5 6 "},
      {"getFinalVersion", 60, 722, [](KvStub* s) { return s->getFinalVersion(ObjectID(5u), sink); },
       "5 "},
      {"commitVersion", 61, 722,
       [](KvStub* s) { return s->commitVersion(ObjectID(5u), 1, 0, sink); }, "5 1 0 "},
      {"userInGroups", 62, 722, [](KvStub* s) { return s->userInGroups("ann", "staff,web"); },
       "4 " + S("ann") + "10 " + S("staff,web")},
      {"linkDocumentVersion", 63, 723,
       [](KvStub* s) { return s->linkDocumentVersion(ObjectID(5u), 1, 2, ObjectID(9u)); },
       "5 1 2 9 "},
      {"insertVersion", 65, 727,
       [](KvStub* s) { return s->insertVersion(ObjectID(5u), 2, 1, "Title=t\n", "", sink); },
       "5 2 1 9 " + S("Title=t\n") + "1 " + S("")},
      {"deleteVersion", 66, 727,
       [](KvStub* s) { return s->deleteVersion(ObjectID(5u), 1, 1, sink); }, "5 1 1 "},
      {"purgeVersions", 67, 727, [](KvStub* s) { return s->purgeVersions(ObjectID(5u), 1, 1); },
       "5 1 1 "},
      {"insertConfiguration", 70, 726,
       [](KvStub* s) { return s->insertConfiguration(ObjectID(5u), 1, 0, "first", sink); },
       "5 1 0 6 " + S("first")},
      {"deleteConfiguration", 71, 726,
       [](KvStub* s) { return s->deleteConfiguration(ObjectID(5u), 1, 0, sink); }, "5 1 0 "},
      {"getConfigurationHistory", 72, 726,
       [](KvStub* s) { return s->getConfigurationHistory(ObjectID(5u), records); }, "5 "},
      {"putVersion", 73, 0,
       [](KvStub* s) { return s->putVersion("127.0.0.1", -1, ObjectID(5u), "p"); },
       "5 -1 " + S("127.0.0.1") + S("p")},
      {"changeVersion", 74, 728,
       [](KvStub* s) { return s->changeVersion(ObjectID(5u), "\nadd A=b"); },
       "5 " + S("\nadd A=b")},
      {"editVersion", 75, 728,
       [](KvStub* s) { return s->editVersion(ObjectID(5u), "p", "a", "b"); },
       "5 " + S("p") + S("a") + S("b")},
      {"saveConfiguration", 76, 728,
       [](KvStub* s) { return s->saveConfiguration(ObjectID(5u), true, 1, 2, "c", sink, sink); },
       "5 1 1 2 2 " + S("c")},
      {"loadConfiguration", 77, 728,
       [](KvStub* s) { return s->loadConfiguration(ObjectID(5u), false, 1, 2, sink); }, "5 0 1 2 "},
      {"restoreConfiguration", 78, 728,
       [](KvStub* s) { return s->restoreConfiguration(ObjectID(5u), true, 1, 2, sink); },
       "5 1 1 2 "},
      {"retrieveChildren", 81, 729,
       [](KvStub* s) { return s->retrieveChildren(ObjectID(5u), records); }, "5 "},
      {"freeVersion", 82, 729, [](KvStub* s) { return s->freeVersion(ObjectID(5u), 1, 2, sink); },
       "5 1 2 "},
      {"InsertVersionAnchor", 85, 0,
       [](KvStub* s) { return s->InsertVersionAnchor("Type=Anchor\n", "Dest=0x1\n", sink); },
       S("Type=Anchor\n") + S("Dest=0x1\n")},
      {"startProgress", 86, 731, [](KvStub* s) { return s->startProgress(sink); }, ""},
      {"endProgress", 87, 731, [](KvStub* s) { return s->endProgress(ObjectID(8u)); }, "8 "},
      {"updateProgressStatus", 88, 731,
       [](KvStub* s) { return s->updateProgressStatus(ObjectID(8u), "50%"); }, "8 4 " + S("50%")},
      {"getProgressStatus", 89, 731,
       [](KvStub* s) { return s->getProgressStatus(ObjectID(8u), text); }, "8 "},
      {"executeZRDAP", 92, 734, [](KvStub* s) { return s->executeZRDAP("search x", text); },
       "9 " + S("search x")},
  };
}

// Each row must add exactly one request with its own code and body.
TEST_F(KvStubVersionsTest, EveryRequestSendsItsFields) {
  start(740);
  answerAll();
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    const size_t before = peer->requests().size();
    EXPECT_TRUE(r.call(stub));
    const std::vector<KvRequest> sent = peer->requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().code, r.code);
    EXPECT_EQ(sent.back().body, r.body740);
  }
}

// Below each floor error 37 and nothing sent; at the floor the request goes.
TEST_F(KvStubVersionsTest, ProtocolFloors) {
  for (const Row& r : rows()) {
    if (r.floor == 0) continue;
    SCOPED_TRACE(r.name);
    // These floor refusals set error 37. The rows only exercise the floor and the call at it.
    restart(uint32_t(r.floor - 1));
    EXPECT_FALSE(r.call(stub));
    EXPECT_EQ(stub->error(), 37);
    EXPECT_TRUE(peer->requests().empty());
    restart(uint32_t(r.floor));
    EXPECT_TRUE(r.call(stub));
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(peer->requests()[0].code, r.code);
  }
}

// Fields that appear at a version: the revert flag (727), the comment of
// a configuration (733); no floor for putVersion and version anchors.
TEST_F(KvStubVersionsTest, FieldsByVersion) {
  // Id is shared by the cases that need an out id.
  ObjectID id;
  struct Case {
    uint32_t version;
    std::function<bool(KvStub*)> call;
    std::string body;
  } cases[] = {
      {726, [](KvStub* s) { return s->checkInVersion(ObjectID(5u), 1, 2, "", false); },
       "5 1 2 1 " + S("")},
      {727, [](KvStub* s) { return s->checkInVersion(ObjectID(5u), 1, 2, "", false); },
       "5 1 2 1 " + S("") + "0 "},
      {732, [&id](KvStub* s) { return s->insertConfiguration(ObjectID(5u), 1, 0, "c", id); },
       "5 1 0 "},
      {733, [&id](KvStub* s) { return s->insertConfiguration(ObjectID(5u), 1, 0, "c", id); },
       "5 1 0 2 " + S("c")},
      {704, [](KvStub* s) { return s->putVersion("h", 1, ObjectID(5u), ""); },
       "5 1 " + S("h") + S("")},
      {704, [&id](KvStub* s) { return s->InsertVersionAnchor("A", "", id); }, S("A") + S("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    restart(c.version);
    EXPECT_TRUE(c.call(stub));
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(peer->requests()[0].body, c.body);
  }
}

TEST_F(KvStubVersionsTest, BinaryEncodingOfNoParticularNumber) {
  // In binary mode each number is an unsigned 32-bit value. The empty comment is length 1 and one
  // zero byte, and the flag is 0.
  start(740, true);
  answer(50, [this](const KvRequest&) { return peer->i32(0); });
  EXPECT_TRUE(stub->checkInVersion(ObjectID(5u), 0xFFFFFFFFu, 0xFFFFFFFFu, "", false));
  const std::string expected = peer->u32(5) + peer->u32(0xFFFFFFFFu) + peer->u32(0xFFFFFFFFu) +
                               peer->u32(1) + std::string(1, '\0') + peer->u32(0);
  EXPECT_EQ(peer->requests()[0].body, expected);
}

TEST_F(KvStubVersionsTest, ResultsOnSuccessAndOnError) {
  start(740);
  answerAll();
  ObjectID configuration(1u), progress(2u);
  // With the flag false only the progress id is filled, so configuration keeps 1. With the flag
  // true the configuration also takes 77.
  EXPECT_TRUE(stub->saveConfiguration(ObjectID(5u), false, 1, 0, "", configuration, progress));
  EXPECT_EQ(configuration.value(), 1u);
  EXPECT_EQ(progress.value(), 77u);
  EXPECT_TRUE(stub->saveConfiguration(ObjectID(5u), true, 1, 0, "", configuration, progress));
  EXPECT_EQ(configuration.value(), 77u);
  ObjIdArray ids;
  EXPECT_TRUE(stub->getVersionHistory(ObjectID(5u), ids));
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[1].value(), 6u);
  RStringArray records;
  EXPECT_TRUE(stub->retrieveChildren(ObjectID(5u), records));
  ASSERT_EQ(records.count(), 2);
  EXPECT_STREQ(records[0].chars(), "a");
  EXPECT_STREQ(records[1].chars(), "bc");
  RString status, response;
  EXPECT_TRUE(stub->getProgressStatus(ObjectID(8u), status));
  EXPECT_STREQ(status.chars(), "Status=run\n");
  EXPECT_TRUE(stub->executeZRDAP("q", response));
  EXPECT_STREQ(response.chars(), "dn: x");

  // Errors: the reply's code, out ids unchanged, lists emptied.
  answer(54, [](const KvRequest&) { return std::string("44 "); });
  answer(55, [](const KvRequest&) { return std::string("46 "); });
  answer(56, [](const KvRequest&) { return std::string("12 0 "); });
  answer(72, [](const KvRequest&) { return std::string("12 "); });
  answer(89, [](const KvRequest&) { return std::string("3 "); });
  ObjectID committed(9u);
  EXPECT_FALSE(stub->getCommittedVersion(ObjectID(5u), committed));
  EXPECT_EQ(stub->error(), 44);
  // The id results keep their old value on error.
  EXPECT_EQ(committed.value(), 9u);
  EXPECT_FALSE(stub->getExperimentalVersion(ObjectID(5u), committed));
  EXPECT_EQ(stub->error(), 46);
  EXPECT_EQ(committed.value(), 9u);
  EXPECT_FALSE(stub->getVersionHistory(ObjectID(5u), ids));
  // The list results are emptied on error.
  EXPECT_EQ(ids.count(), 0);
  EXPECT_FALSE(stub->getConfigurationHistory(ObjectID(5u), records));
  EXPECT_EQ(records.count(), 0);
  EXPECT_FALSE(stub->getProgressStatus(ObjectID(8u), status));
  // The status text keeps its previous value after error 3.
  EXPECT_STREQ(status.chars(), "Status=run\n");
}

TEST_F(KvStubVersionsTest, RefusedRegistrationLeavesOutputsAlone) {
  start(740);
  answerAll();
  peer->on(7, [this](const KvRequest& q) {
    return std::vector<KvReply>{KvReply{q.number, 7, peer->i32(0) + S("r"), 300, false}};
  });
  ObjIdArray ids;
  ids.insert(ObjectID(3u));
  RStringArray records;
  records.append("kept");
  ObjectID version(4u);
  bool any = false;
  int32_t error = 0;
  // The short-circuit still runs all three calls, because each one fails.
  zrtest::During nested([&] {
    any = stub->getVersionHistory(ObjectID(5u), ids) ||
          stub->retrieveChildren(ObjectID(5u), records) ||
          stub->checkOutVersion(ObjectID(5u), version);
    error = stub->error();
  });
  TimerManager::instance()->startTimer(0, 1000, &nested);
  RString record;
  EXPECT_TRUE(stub->GetObject(ObjectID(1u), record));
  ASSERT_TRUE(nested.fired);
  EXPECT_FALSE(any);
  // The nested calls fail with 15. Unlike the list requests of the change tests, they leave every
  // output untouched.
  EXPECT_EQ(error, 15);
  EXPECT_EQ(ids.count(), 1);
  EXPECT_EQ(records.count(), 1);
  EXPECT_EQ(version.value(), 4u);
  // Only the outer GetObject was sent.
  EXPECT_EQ(peer->requests().size(), 1u);
}

TEST_F(KvStubVersionsTest, FloorOverwritesALostConnection) {
  // 730 is below startProgress's floor of 731.
  start(730);
  peer->on(7, [](const KvRequest&) { return std::vector<KvReply>{KvReply{0, 0, "", 0, true}}; });
  zrtest::StderrCapture err;
  RString record;
  EXPECT_FALSE(stub->GetObject(ObjectID(1u), record));
  EXPECT_EQ(stub->error(), 7);
  ObjectID progress;
  EXPECT_FALSE(stub->startProgress(progress));
  // Unlike the 26 refusals, a 37 refusal replaces the lost connection's error 7.
  EXPECT_EQ(stub->error(), 37);
  // The connection stays lost: a later request fails at once.
  EXPECT_FALSE(stub->GetObject(ObjectID(1u), record));
  EXPECT_EQ(stub->error(), 7);
}

TEST_F(KvStubVersionsTest, CodesTheSessionServerNeverAnswersAreNotOffered) {
  start(740);
  ObjectID id(3u);
  RString result("kept");
  // At 740 both calls are refused with 37. Neither sends anything or touches its output.
  EXPECT_FALSE(stub->checkOutFromParent(ObjectID(1u), ObjectID(2u), id));
  EXPECT_EQ(stub->error(), 37);
  EXPECT_FALSE(stub->checkAccessRights("Name=x", result));
  EXPECT_EQ(stub->error(), 37);
  EXPECT_EQ(id.value(), 3u);
  EXPECT_STREQ(result.chars(), "kept");
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(KvStubVersionsTest, TraceLines) {
  start(740);
  answerAll();
  // Verbosity 1 stays on until the test ends, so the second capture is traced too.
  zrtest::VerboseScope verbose(1);
  {
    zrtest::StderrCapture err;
    ObjectID id;
    EXPECT_TRUE(stub->checkOutVersion(ObjectID(5u), id));
    const std::string t = err.text();
    const size_t a = t.find("KvStub::checkOutVersion\n");
    const size_t b = t.find("KvStub::checkOutVersion: sent");
    const size_t c = t.find("KvStub::checkOutVersion: received");
    ASSERT_NE(a, std::string::npos) << t;
    ASSERT_NE(b, std::string::npos) << t;
    ASSERT_NE(c, std::string::npos) << t;
    // The trace shows the entry line, then the sent line, then the received line.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_TRUE(stub->duplicate(ObjectID(0x10u), ObjectID(0x2u), id));
    // Ids are traced as eight-digit hex.
    EXPECT_NE(err.text().find("KvStub::duplicate(): oid: 0x00000010, parent: 0x00000002"),
              std::string::npos);
  }
  zrtest::StderrCapture err;
  EXPECT_TRUE(stub->changeVersion(ObjectID(5u), "\nadd A=b"));
  // changeVersion writes no trace line even at verbosity 1.
  EXPECT_EQ(err.text().find("KvStub::changeVersion"), std::string::npos);
}

}  // namespace kvstubversions_test
