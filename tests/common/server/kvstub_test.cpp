// KvStub against the tests' own session-server peer: the ready handshake,
// identification, registration and waiting, and the requests of the main
// road with the exact fields they send.
#include "common/server/kvstub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "common/Dispatch/timermanager.h"
#include "common/utils/environ.h"
#include "kit/kvstubkit.h"
#include "kit/net.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// In the calls below, start takes the server's ready word, whether to use binary form, the ready
// text and the options. The fixture supplies `stub` and `peer`.
class KvStubTest : public zrtest::KvStubTestBase {};

// The expected protocol is the lower of the two versions, with the flag bits ignored: 740 against
// 705 gives 705, and 705 against 740 gives 705. Compression follows bit 30 of the server's word,
// not the client's wish. The client's word is its version, plus bit 30 for the compression wish
// and bit 31 for distributed.
TEST_F(KvStubTest, HandshakeVersionCompressionAndReadyWord) {
  struct Case {
    int32_t clientVersion;
    bool compressWish;
    bool distributed;
    uint32_t serverWord;
    int32_t protocol;
    bool compress;
  } cases[] = {
      {740, false, false, 705, 705, false},
      {740, true, false, 750, 740, false},              // server's bit 30 off
      {740, false, true, 720 | (1u << 30), 720, true},  // server's bit 30 on
      {705, true, false, 740 | (1u << 30), 705, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverWord);
    KvStub::Options o;
    o.version = c.clientVersion;
    o.compress = c.compressWish;
    o.distributed = c.distributed;
    KvStub* s = start(c.serverWord, true, "", o);
    EXPECT_EQ(s->error(), 0);
    EXPECT_EQ(s->protocolVersion(), c.protocol);
    EXPECT_EQ(s->compress(), c.compress);
    const uint32_t word = uint32_t(c.clientVersion) | (c.compressWish ? 1u << 30 : 0) |
                          (c.distributed ? 1u << 31 : 0);
    EXPECT_EQ(peer->clientWord(), word);
    stub->unref();
    stub = nullptr;
  }
}

TEST_F(KvStubTest, EnvironmentSwitchesOverrideTheDefaults) {
  struct Case {
    const char* value;  // null: unset
    bool expected;
  } cases[] = {{nullptr, true}, {"", false}, {"yes", false}, {"1", true}, {"true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    zrtest::EnvScope env("KVDISTRIBUTED", c.value);
    KvStub::Options o;
    o.distributed = true;
    start(740, false, "", o);
    EXPECT_EQ(stub->distributed(), c.expected);
    EXPECT_EQ((peer->clientWord() >> 31) != 0, c.expected);
    stub->unref();
    stub = nullptr;
  }
  // KVCOMPRESS=1 is expected to set the compression bit in the client's word even though the
  // option asks for none.
  zrtest::EnvScope env("KVCOMPRESS", "1");
  KvStub::Options o;
  o.compress = false;
  start(740 | (1u << 30), false, "", o);
  EXPECT_NE(peer->clientWord() & (1u << 30), 0u);
}

TEST_F(KvStubTest, ReadyTexts) {
  start(740, false, "ServerString$Orb 7.40");
  EXPECT_EQ(stub->error(), 0);
  // The server string is expected to be the text after "$" in "ServerString$...".
  EXPECT_STREQ(stub->serverString().chars(), "Orb 7.40");
  stub->unref();
  stub = nullptr;

  start(740, false, "Reorganization");
  // A ready text of "Reorganization" is expected to leave error 40.
  EXPECT_EQ(stub->error(), 40);
  stub->unref();
  stub = nullptr;

  start(705, false, "Welcome$back");  // below 713: one text, no error field
  EXPECT_EQ(stub->error(), 0);
  RString m;
  EXPECT_TRUE(stub->getMessage(m));
  EXPECT_STREQ(m.chars(), "Welcome$back");
  // The message can be taken once. A second getMessage is expected to find nothing.
  EXPECT_FALSE(stub->getMessage(m));
  stub->unref();
  stub = nullptr;

  KvPeer::Ready r;
  r.word = 740;
  r.error = 12;
  startWith(r, false, KvStub::Options());
  // An error field in the ready reply becomes the stub's error.
  EXPECT_EQ(stub->error(), 12);
}

TEST_F(KvStubTest, NoReadyReplyIsError16AndNothingIsSent) {
  KvPeer::Ready r;
  r.answer = false;
  KvStub::Options o;
  o.readyTimeout = 1;
  o.identify = true;
  o.user = "someone";
  o.password = "x";
  // With no ready reply within the one-unit timeout, the stub is expected to give error 16.
  // Identification is never sent, even though it was asked for.
  startWith(r, false, o);
  EXPECT_EQ(stub->error(), 16);
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(KvStubTest, FailedStartRefusesEveryRequest) {
  zrtest::RefusingPort refusing;
  zrtest::StderrCapture err;
  KvStub::Options o;
  o.identify = false;
  // Connecting to a port that refuses leaves error 7. The request calls after it are expected to
  // fail without touching their output arguments, and the error stays 7.
  KvStub* s = new KvStub("127.0.0.1", refusing.port(), o);
  s->ref();
  EXPECT_EQ(s->error(), 7);
  RString record("unchanged");
  EXPECT_FALSE(s->GetObject(ObjectID(5u), record));
  EXPECT_STREQ(record.chars(), "unchanged");
  ObjIdArray ids;
  EXPECT_FALSE(s->getObjByQuery("Name=x", ids));
  EXPECT_EQ(s->error(), 7);
  s->unref();
}

// ---- the request pattern and the fields of each request ---------------

TEST_F(KvStubTest, GetObjectTextAndBinary) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    start(740, binary);
    // The body is compared with the peer's own encoding of 8, so the same check works in both text
    // and binary form.
    answer(7, [this](const KvRequest& q) {
      if (q.body == peer->u32(8)) return peer->i32(8);  // missing object
      return peer->i32(0) + KvPeer::str("ObjectID=0x00000005\nTitle=t\n");
    });
    RString record;
    EXPECT_TRUE(stub->GetObject(ObjectID(5u), record));
    EXPECT_STREQ(record.chars(), "ObjectID=0x00000005\nTitle=t\n");
    EXPECT_FALSE(stub->GetObject(ObjectID(8u), record));
    EXPECT_EQ(stub->error(), 8);
    EXPECT_STREQ(record.chars(), "");
    const std::vector<KvRequest> sent = peer->requests();
    ASSERT_EQ(sent.size(), 2u);
    // Request numbers start at 1 and go up by one per request.
    EXPECT_EQ(sent[0].number, 1u);
    EXPECT_EQ(sent[1].number, 2u);
    EXPECT_EQ(sent[0].body, peer->u32(5));
    // Each reply is taken as soon as it is read, so nothing is left pending.
    EXPECT_EQ(stub->pendingCount(), 0);
    stub->unref();
    stub = nullptr;
  }
}

TEST_F(KvStubTest, RequestsSendExactlyTheirFields) {
  start(740);
  // Every reply: error 0 and what the slot needs.
  answer(2, [](const KvRequest&) { return std::string("0 77 "); });
  answer(9, [](const KvRequest&) { return std::string("0 2 3 7 "); });
  answer(12, [](const KvRequest&) {
    return std::string("0 ") + "24 " + std::string("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24) + "3 abc";
  });
  answer(14, [](const KvRequest&) { return std::string("0 41 "); });
  answer(18, [](const KvRequest&) { return std::string("0 4 5 "); });
  answer(22, [](const KvRequest&) { return std::string("0 "); });
  answer(28, [](const KvRequest&) { return std::string("0 "); });
  answer(32, [](const KvRequest&) { return std::string("0 43 "); });
  answer(79, [](const KvRequest&) { return std::string("0 ") + KvPeer::str("R"); });

  ObjectID doc, first, second, newId;
  EXPECT_TRUE(stub->docByAnchor(ObjectID(0x80000000u), doc));
  EXPECT_EQ(doc.value(), 77u);
  ObjIdArray ids, colls;
  EXPECT_TRUE(stub->getObjByQuery("Title=x", ids));
  EXPECT_EQ(ids.count(), 2);
  RString text;
  EXPECT_TRUE(stub->getText_whole("ObjectID=0x1\n", text));
  EXPECT_STREQ(text.chars(), "abc");
  EXPECT_TRUE(stub->InsDoc("R1", ObjectID(3u), "", newId));
  EXPECT_EQ(newId.value(), 41u);
  EXPECT_TRUE(stub->dstOfSrc(ObjectID(9u), first, second));
  EXPECT_EQ(second.value(), 5u);
  for (uint32_t id : {6u, 2u}) colls.insert(ObjectID(id));
  EXPECT_TRUE(stub->MvCpDocsColl(true, ObjectID(1u), ObjectID(4u), colls));
  EXPECT_TRUE(stub->EditText(ObjectID(5u), "p", "t1", "t2"));
  EXPECT_TRUE(stub->insertAnchorWithHint("A", ObjectID(0x2au), newId, "some hint"));
  EXPECT_EQ(newId.value(), 43u);
  RString record;
  EXPECT_TRUE(stub->retrieveObject(ObjectID(5u), record, 3));

  const std::vector<KvRequest> sent = peer->requests();
  ASSERT_EQ(sent.size(), 9u);
  const std::string expected[] = {
      "2147483648 ",
      std::string("Title=x\0", 8),
      std::string("13 ObjectID=0x1\n0 0 -1 ", 23),
      std::string("3 R1\0", 5),
      "9 ",
      "1 1 4 2 2 6 ",
      std::string("5 p\0t1\0t2\0", 10),
      std::string("A\0Doc=0x0000002a\nHint=some hint\n\0", 33),
      "3 5 ",
  };
  // The bodies are compared by index, so calls and expected entries must stay in the same order.
  // For example, getText_whole sends "13 " (the length of "ObjectID=0x1\n"), that text, and "0 0
  // -1 ", 23 bytes in all. Ids inserted as 6 then 2 go out as "2 6", because the id array keeps
  // them sorted.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].body, expected[i]) << i;
}

// Each call here is settled by the stub without sending anything. An empty query or an empty id
// list succeeds with no results. An empty full-text query gives error 23, and one with no
// collections gives error 6. A newline in the hint gives 38. "||" or "&&" in a collection name
// gives id 0, and newlines in identification fields are refused.
TEST_F(KvStubTest, RequestsSentWithoutTheServer) {
  start(740);
  ObjIdArray ids, none;
  ids.insert(ObjectID(9u));
  EXPECT_TRUE(stub->getObjByQuery("", ids));
  EXPECT_EQ(ids.count(), 0);
  EXPECT_TRUE(stub->getObjByQueryColl("Title=x", none, ids));
  FtDocList docs(1.0f);
  EXPECT_FALSE(stub->getObjByFtQuery("", docs));
  EXPECT_EQ(stub->error(), 23);
  EXPECT_FALSE(stub->getObjByFtQueryColl("word", none, docs));
  EXPECT_EQ(stub->error(), 6);
  RStringArray records;
  EXPECT_TRUE(stub->ObjectByIdQuery(none, "q", records, 0));
  // Values pasted into line texts cannot add lines; "||" and "&&" cannot
  // change the query's structure.
  ObjectID newId(7u);
  EXPECT_FALSE(stub->insertAnchorWithHint("A", ObjectID(1u), newId, "x\nDest=0x00000001"));
  EXPECT_EQ(stub->error(), 38);
  EXPECT_EQ(stub->collectionByName("a||Name=b").value(), 0u);
  EXPECT_EQ(stub->collectionByName("a&&b").value(), 0u);
  EXPECT_FALSE(stub->setuidIdentify("root\nGroup=wheel", "v"));
  RStringArray groups;
  groups.append("staff\nUName=root");
  EXPECT_FALSE(stub->trustedIdentify("u", groups));
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(KvStubTest, ProtocolConditions) {
  // Below protocol 6, srcsOfDst is refused with error 26 and a message on stderr before anything
  // is sent.
  start(5);
  ObjIdArray ids;
  zrtest::StderrCapture err;
  EXPECT_FALSE(stub->srcsOfDst(ObjectID(1u), ids));
  EXPECT_EQ(stub->error(), 26);
  EXPECT_NE(err.text().find("Error: CSP version less than 0.06"), std::string::npos);
  EXPECT_TRUE(peer->requests().empty());
  stub->unref();
  stub = nullptr;

  start(720);  // no reply to Unlock below 740
  // At 720, Unlock returns without a reply and leaves nothing pending. waitForRequests then
  // confirms that both were actually sent.
  EXPECT_TRUE(stub->Unlock(ObjectID(4u)));
  EXPECT_TRUE(stub->Unlock(ObjectID(5u)));
  EXPECT_EQ(stub->pendingCount(), 0);
  ASSERT_TRUE(peer->waitForRequests(2, 10000));
  EXPECT_EQ(peer->requests()[1].body, "5 ");
  stub->unref();
  stub = nullptr;

  start(704);  // children from child collections and documents
  // Below 705 there is no error field, so "2 3 8 " is a count of 2 followed by two ids. The child
  // collections and documents are merged into 3, 5, 8, with 5 at index 1.
  answer(3, [](const KvRequest&) { return std::string("2 3 8 "); });
  answer(5, [](const KvRequest&) { return std::string("1 5 "); });
  EXPECT_TRUE(stub->children(ObjectID(1u), ids));
  ASSERT_EQ(ids.count(), 3);
  EXPECT_EQ(ids[1].value(), 5u);
}

TEST_F(KvStubTest, RecordsByIdAreCutByTheirLengths) {
  start(740);
  // The reply reads as error 0, one record, id 5, length 4, then "abcd". The id list is cut to the
  // ids that come back.
  answer(11, [](const KvRequest&) { return std::string("0 1 5 4 ") + "abcd"; });
  ObjIdArray ids;
  for (uint32_t id : {9u, 5u}) ids.insert(ObjectID(id));
  RStringArray records;
  EXPECT_TRUE(stub->ObjectByIdQuery(ids, "Title=x", records, 1));
  ASSERT_EQ(ids.count(), 1);
  EXPECT_EQ(ids[0].value(), 5u);
  ASSERT_EQ(records.count(), 1);
  EXPECT_STREQ(records[0].chars(), "abcd");
  // The request carries 1 (the last argument), the count 2, the ids sorted as 5 and 9, then the
  // query with its NUL.
  EXPECT_EQ(peer->requests()[0].body, std::string("1 2 5 9 Title=x\0", 16));
}

TEST_F(KvStubTest, CollectionByNameFindsTheCollection) {
  start(740);
  answer(9, [](const KvRequest& q) {
    // The name is expected lower-cased in the query. Of ids 4 and 6, only the one whose record
    // says collection is returned.
    EXPECT_EQ(q.body, std::string("Name=mixed\0", 11));
    return std::string("0 2 4 6 ");
  });
  answer(7, [](const KvRequest& q) {
    const bool coll = q.body == "6 ";
    return std::string("0 ") +
           KvPeer::str(coll ? "DocumentType=collection\n" : "DocumentType=text\n");
  });
  EXPECT_EQ(stub->collectionByName("MiXed").value(), 6u);
}

// ---- registration, matching and waiting ---------------------------------

TEST_F(KvStubTest, BelowProtocol705OneRequestPerCode) {
  start(704);
  answer(7, [](const KvRequest&) { return std::string("1 ") + KvPeer::str("r"); });
  RString record;
  EXPECT_TRUE(stub->GetObject(ObjectID(1u), record));
  // Below 705 only one request per code may be outstanding. The second GetObject works because the
  // first reply has already been collected.
  EXPECT_TRUE(stub->GetObject(ObjectID(2u), record));  // the first was collected
  ObjIdArray colls;
  colls.insert(ObjectID(1u));
  PendingRequest* first = stub->sendGetObjByQueryColl("a=b", colls);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 0);
  // A second send of the same code while the first is still pending is refused with null and error
  // 15.
  EXPECT_EQ(stub->sendGetObjByQueryColl("c=d", colls), nullptr);
  EXPECT_EQ(stub->error(), 15);
}

TEST_F(KvStubTest, RepliesInAnotherOrderAreMatchedByNumber) {
  start(740);
  // The first query is withheld and answered after the second.
  peer->on(10, [this](const KvRequest& q) {
    std::vector<KvReply> out;
    // The first request gets no reply of its own. It is answered only after the second, showing
    // that each wait matches its reply by request number.
    if (q.number == 1) return out;
    KvReply second{q.number, 10, peer->i32(0) + peer->i32(1) + peer->u32(22), 0, false};
    KvReply first{1, 10, peer->i32(0) + peer->i32(1) + peer->u32(11), 0, false};
    return std::vector<KvReply>{second, first};
  });
  ObjIdArray colls, a, b;
  colls.insert(ObjectID(1u));
  PendingRequest* one = stub->sendGetObjByQueryColl("x=1", colls);
  PendingRequest* two = stub->sendGetObjByQueryColl("x=2", colls);
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(stub->waitGetObjByQueryColl(one, a));
  EXPECT_TRUE(stub->waitGetObjByQueryColl(two, b));
  EXPECT_EQ(a[0].value(), 11u);
  EXPECT_EQ(b[0].value(), 22u);
  EXPECT_EQ(stub->pendingCount(), 0);
}

TEST_F(KvStubTest, ConnectionLostWhileWaiting) {
  start(740);
  ObjIdArray colls;
  colls.insert(ObjectID(1u));
  // The first reply arrives and is parked; then the peer closes.
  peer->on(10, [this](const KvRequest& q) {
    std::vector<KvReply> out;
    if (q.number == 1)
      out.push_back(KvReply{1, 10, peer->i32(0) + peer->i32(1) + peer->u32(11), 0, false});
    if (q.number == 2) out.push_back(KvReply{0, 0, "", 50, true});
    return out;
  });
  zrtest::StderrCapture err;
  PendingRequest* one = stub->sendGetObjByQueryColl("x=1", colls);
  PendingRequest* two = stub->sendGetObjByQueryColl("x=2", colls);
  ObjIdArray a, b;
  // The peer closes after the second request, so waiting for it fails with error 7.
  EXPECT_FALSE(stub->waitGetObjByQueryColl(two, b));
  EXPECT_EQ(stub->error(), 7);
  // The reply to the first request was read before the loss, so it can still be collected. Every
  // later request keeps failing with error 7.
  EXPECT_TRUE(stub->waitGetObjByQueryColl(one, a));  // parked before the loss
  EXPECT_EQ(a[0].value(), 11u);
  EXPECT_EQ(stub->error(), 7);
  EXPECT_NE(err.text().find("Fatal error: KVReader::connectionClosed by KVServer!"),
            std::string::npos);
  RString record;
  EXPECT_FALSE(stub->GetObject(ObjectID(1u), record));
  EXPECT_EQ(stub->error(), 7);
}

// A timer that issues a command while the stub waits for another reply.
class NestedCommand : public TimerManagerUser {
 public:
  explicit NestedCommand(KvStub* s) : stub(s) {}
  // Runs when the timer fires during the outer wait. It records whether the nested Command
  // succeeded and what text it left.
  void timerExpired(long, long) override {
    fired = true;
    ok = stub->Command("status", result);
  }
  KvStub* stub;
  bool fired = false;
  bool ok = true;
  RString result;
};

TEST_F(KvStubTest, NestedRequestIsRefusedAsPending) {
  start(740);
  peer->on(7, [this](const KvRequest& q) {
    return std::vector<KvReply>{KvReply{q.number, 7, peer->i32(0) + KvPeer::str("r"), 300, false}};
  });
  NestedCommand nested(stub);
  // The timer fires while GetObject waits for the delayed reply. The nested Command is expected to
  // be refused with "ERROR:Request pending", and the outer request still succeeds.
  TimerManager::instance()->startTimer(0, 1000, &nested);
  RString record;
  EXPECT_TRUE(stub->GetObject(ObjectID(1u), record));
  ASSERT_TRUE(nested.fired);
  EXPECT_FALSE(nested.ok);
  EXPECT_STREQ(nested.result.chars(), "ERROR:Request pending");
}

// ---- identification ----------------------------------------------------

TEST_F(KvStubTest, AutomaticIdentificationUsesTheSetuidFormFirst) {
  RString name, field;
  // Without a passwd entry there is no name for the expected body, so the test is skipped.
  if (!Environ::getpw(name, field)) GTEST_SKIP() << "no passwd entry for this process";
  zrtest::TempDir home;
  zrtest::EnvScope dirdbs("DIRdbs", home.path().c_str());
  zrtest::EnvScope homeEnv("HOME", home.path().c_str());
  std::random_device rd;
  // A random value, so that the check on stderr below cannot match some unrelated text by chance.
  const std::string value = "t" + std::to_string(rd()) + "\n";
  zrtest::writePrivateFile(home.path() + "/.trusted", value);
  KvStub::setClientIdentification("@(#)client 1.0");

  KvPeer::Ready r;
  r.word = 740;
  peer.reset(new KvPeer(false, r));
  const std::string identity = std::string(name.chars()) + " (setuid)";
  // The identity returned is "<name> (setuid)", which the stub accepts. No fallback identification
  // follows.
  answer(24, [&](const KvRequest&) { return KvPeer::str("0x0000002a " + identity); });
  KvStub::Options o;
  o.binary = false;
  o.clientInfo = "info";
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  stub = new KvStub("127.0.0.1", peer->port(), o);
  stub->ref();
  EXPECT_EQ(stub->error(), 0);
  EXPECT_EQ(stub->userId().value(), 0x2au);
  EXPECT_EQ(std::string(stub->identity().chars()), identity);
  const std::vector<KvRequest> sent = peer->requests();
  ASSERT_EQ(sent.size(), 1u);  // the identity matched: no second form
  // The expected body is flag 0, an empty field, then the setuid form with the user name and the
  // trusted value. After that come the client identification text and the client info, each field
  // closed by a NUL.
  const std::string expected =
      "0 " + std::string(1, '\0') + "AuthType=setuid\nUName=" + name.chars() + "\nValue=" + value +
      "\n" + std::string(1, '\0') + "@(#)client 1.0\ninfo" + std::string(1, '\0');
  EXPECT_EQ(sent[0].body, expected);
  // With verbose tracing on, the trusted value (without its newline) must never reach stderr.
  EXPECT_EQ(err.text().find(value.substr(0, value.size() - 1)), std::string::npos);
}

TEST_F(KvStubTest, AutomaticIdentificationFallsBackToUserAtAddress) {
  RString name, field;
  if (!Environ::getpw(name, field)) GTEST_SKIP() << "no passwd entry for this process";
  zrtest::TempDir home;  // no trusted file
  zrtest::EnvScope dirdbs("DIRdbs", home.path().c_str());
  zrtest::EnvScope homeEnv("HOME", home.path().c_str());
  KvPeer::Ready r;
  r.word = 740;
  peer.reset(new KvPeer(false, r));
  answer(24, [](const KvRequest&) { return KvPeer::str("0x00000007 someone (x)"); });
  KvStub::Options o;
  o.binary = false;
  stub = new KvStub("127.0.0.1", peer->port(), o);
  stub->ref();
  const std::vector<KvRequest> sent = peer->requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::string userAt = std::string(name.chars()) + "@" + Environ::hostAddress_local().chars();
  // With no trusted file, the first request is flag 1 followed by "user@local-address" and a NUL.
  EXPECT_EQ(sent[0].body.substr(0, 2 + userAt.size() + 1), "1 " + userAt + std::string(1, '\0'));
  EXPECT_EQ(stub->userId().value(), 7u);
}

TEST_F(KvStubTest, ExplicitUserAndVersionFields) {
  KvPeer::Ready r;
  r.word = 705;  // from 702: the client text, below 712 without the information
  peer.reset(new KvPeer(false, r));
  answer(24, [](const KvRequest&) { return KvPeer::str("0x00000003 u"); });
  KvStub::setClientIdentification("C");
  KvStub::Options o;
  o.binary = false;
  o.user = "u";
  o.clientInfo = "info";
  stub = new KvStub("127.0.0.1", peer->port(), o);
  stub->ref();
  EXPECT_TRUE(stub->Identify("v", "pw", true));  // not the first: no client text
  const std::vector<KvRequest> sent = peer->requests();
  ASSERT_EQ(sent.size(), 2u);
  // A named user is an ordinary identification: flag 0.
  EXPECT_EQ(sent[0].body, std::string("0 u\0NONE\0C\0", 11));
  // Flag 1 comes from Identify's third argument. A later identification carries no client text.
  EXPECT_EQ(sent[1].body, std::string("1 v\0pw\0", 7));
}

// A connection that keeps mapped ids asks for a global id once, until it
// holds as many as it may keep (then it starts afresh); one in default-server
// mode, or one that keeps none, asks every time.
TEST_F(KvStubTest, KeptMappedIdsAreAskedForOnce) {
  struct Case {
    bool distributed;
    int32_t most;
    size_t requests;
  } cases[] = {{true, 2, 4}, {true, 0, 5}, {false, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distributed) + " " + std::to_string(c.most));
    if (stub) stub->unref();
    stub = nullptr;
    KvStub::Options o;
    o.distributed = c.distributed;
    start(740, false, "", o);
    answer(43, [](const KvRequest& q) {
      // Each reply's id is the requested second id plus 100, read from the text after the first
      // space of the body.
      return "0 " + std::to_string(std::stoul(q.body.substr(q.body.find(' ') + 1)) + 100) + " ";
    });
    stub->keepMappedIds(c.most);
    // 1, 1 again, 2, 3 (two kept already: dropped), 1.
    for (uint32_t second : {1u, 1u, 2u, 3u, 1u}) {
      EXPECT_EQ(stub->mapId(7, second).value(), second + 100);
      EXPECT_EQ(stub->error(), 0);
    }
    size_t asked = 0;
    for (const KvRequest& r : peer->requests()) asked += r.code == 43;
    EXPECT_EQ(asked, c.requests);
  }
}

// A named identification either names that user afterwards or leaves the
// stub with error 1: the session answers a refused one as "anonymous".
TEST_F(KvStubTest, ANamedIdentificationThatIsRefusedIsAnError) {
  struct Case {
    const char* identity;
    int32_t error;
  } cases[] = {{"u", 0}, {"u(system)", 0}, {"u (x)", 0}, {"anonymous", 1}, {"uu", 1}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    KvPeer::Ready r;
    r.word = 740;
    peer.reset(new KvPeer(false, r));
    const std::string identity = c.identity;
    answer(24, [&](const KvRequest&) { return KvPeer::str("0x00000003 " + identity); });
    KvStub::Options o;
    o.binary = false;
    o.user = "u";
    o.password = "pw";
    stub = new KvStub("127.0.0.1", peer->port(), o);
    stub->ref();
    EXPECT_EQ(stub->error(), c.error);
    ASSERT_EQ(peer->requests().size(), 1u);
    // The body is flag 0, then the user and password, each ending in a NUL.
    EXPECT_EQ(peer->requests()[0].body.substr(0, 7), std::string("0 u\0pw\0", 7));
    stub->unref();
    stub = nullptr;
  }
}

}  // namespace
