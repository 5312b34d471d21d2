// The database stub's life: connecting and negotiating (versions, the
// announcement repeated after every pass, the time-out, a refused connect),
// the nested wait (pushed messages, replies of another code or of none
// awaited, a connection lost while waiting), one-way requests and their zero-time pass, the trace
// lines, and the service-name form.
#include "server/kvserver/dbstub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/net.h"
#include "kit/process.h"
#include "server/kvserver/dbtest.h"

namespace {

using namespace dbtest;

// Whether input for the stub waits, in its socket or already in its buffer.
bool inputWaiting(DBStub& db) {
  return zrtest::waitFor(
      [&db] {
        return db.stream()->rdbuf()->buffered() > 0 ||
               zrtest::readableWithin(db.stream()->rdbuf()->fd(), 0);
      },
      10.0);
}

// The version kept after the server's answer, compared without sign.
TEST(DbStubTest, KeepsTheLowerVersionWithoutSign) {
  struct Case {
    uint32_t answer;
    int32_t kept;
  };
  for (const Case& c :
       {Case{720, 720}, Case{750, 740}, Case{740, 740}, Case{0x80000000u, 740}, Case{1, 1}}) {
    SCOPED_TRACE(c.answer);
    StubWithFake f(negotiate("T l") + expect(23, 740) + reply(23, c.answer));
    ASSERT_FAKE_STARTED(f);
    EXPECT_EQ(f.stub().error(), 0);
    EXPECT_TRUE(f.stub().negotiated());
    EXPECT_EQ(f.stub().version(), c.kept);
    EXPECT_EQ(f.close(), "ok");
  }
}

// Each pass of the loop that ends without the answer sends the
// announcement again: here the answer's first bytes (in the stub's byte
// order) end the first pass, and a text that comes with the answer stays
// pending.
TEST(DbStubTest, AnnouncesAgainAfterEveryPass) {
  const std::string text = "ServerString=db 1";
  StubWithFake f(negotiate("T B") + expect(23, 740) + "raw 1e000000da020000\n" + expect(23, 740) +
                 "raw 17000000" + hex(text) + "00\n");
  ASSERT_FAKE_STARTED(f);
  EXPECT_EQ(f.stub().version(), 730);
  RString message;
  EXPECT_TRUE(f.stub().takeMessage(message));
  EXPECT_EQ(str(message), text);
  EXPECT_FALSE(f.stub().takeMessage(message));
  EXPECT_EQ(f.close(), "ok");
}

// No answer within the negotiation time: state 16, and the connection is
// still used for the next request.
TEST(DbStubTest, SilentServerTimesOutAndStaysUsable) {
  DBStub::setNegotiationTimeouts(TimeVal(0, 200000), TimeVal(0, 200000));
  StubWithFake f(negotiate("T l") + expect(23, 740) + expect(3, 740, {u(5)}) +
                 reply(3, 740, {i(0), s("A=1\n")}));
  DBStub::resetNegotiationTimeouts();
  ASSERT_FAKE_STARTED(f);
  EXPECT_EQ(f.stub().error(), 16);
  EXPECT_FALSE(f.stub().negotiated());
  EXPECT_EQ(f.stub().version(), 740);
  RString rec;
  EXPECT_TRUE(f.stub().GetObject(5, rec));
  EXPECT_EQ(str(rec), "A=1\n");
  EXPECT_EQ(f.stub().error(), 16);  // sticky
  EXPECT_EQ(f.close(), "ok");
}

// A refused connect: one log line, state 7, and every operation fails at
// once without writing or waiting.
TEST(DbStubTest, RefusedConnectFailsEveryOperationAtOnce) {
  zrtest::FreshLoop loop;
  zrtest::RefusingPort refusing;
  ASSERT_GE(refusing.port(), 0);
  zrtest::StderrCapture log;
  DBStubPtr db(new DBStub("127.0.0.1", refusing.port(), true, 740));
  EXPECT_EQ(db->error(), 7);
  RString rec("old");
  EXPECT_FALSE(db->GetObject(5, rec));
  ObjIdArray ids;
  ids.insert(3);
  DbLengths lengths;
  EXPECT_EQ(db->GetObjects(0, ids, lengths, rec), 0);
  DbLinkList links;
  EXPECT_EQ(db->GetLinkBySrc(5, links), 0);
  EXPECT_EQ(db->GetDocByAnchor(5).value(), 0u);
  EXPECT_FALSE(db->ChangeObject(5, "add A=1\n"));
  db->UNLOCK(5);
  db->SetVerbose(1);
  db->Identify(0, "anna", testPassword().c_str(), "", "");
  EXPECT_EQ(str(db->identifyAnswer()), "");
  EXPECT_EQ(db->error(), 7);
  const std::string text = log.text();
  EXPECT_EQ(text, "DBStub::Connection refused\n");
}

// Code 23 during a wait stores its text and calls messageReceived; it does
// not end the wait, the reply after it does.
class CountingStub : public DBStub {
 public:
  using DBStub::DBStub;
  void messageReceived() override { ++received; }
  int received = 0;
};

TEST(DbStubTest, PushedMessageDoesNotEndTheWait) {
  zrtest::FreshLoop loop;
  FakeDb fake;
  ASSERT_TRUE(fake.start(negotiate("T l") + handshake() + expect(3, 740, {u(5)}) +
                         reply(23, 740, {s("MSG 12:00\nFROM x [3]\nTO ALL\nDATA hello")}) +
                         reply(3, 740, {i(0), s("A=1\n")})));
  {
    SmartPtr<CountingStub> db(new CountingStub("127.0.0.1", fake.port(), true, 740));
    ASSERT_EQ(db->error(), 0);
    EXPECT_EQ(db->received, 0);
    RString rec;
    EXPECT_TRUE(db->GetObject(5, rec));
    EXPECT_EQ(str(rec), "A=1\n");
    EXPECT_EQ(db->received, 1);
    RString message;
    EXPECT_TRUE(db->takeMessage(message));
    EXPECT_EQ(str(message), "MSG 12:00\nFROM x [3]\nTO ALL\nDATA hello");
  }
  EXPECT_EQ(fake.finish(), "ok");
}

// Replies answer the requests in order: a reply of any code but the
// waiting request's (another request's, one without a reply form, one
// outside the table) is a broken peer. The request fails as if the
// connection had ended (state 7), nothing of the reply reaches the caller
// (a GETLINKBYSRC answered by a children reply once gave count 1 and no
// link), and nothing more is sent.
TEST(DbStubTest, ReplyOfAnotherCodeEndsTheConnection) {
  struct Case {
    const char* name;
    std::string exchange;
    std::function<bool(DBStub&)> call;  // whether anything came back
  };
  auto links = [](DBStub& db) {
    DbLinkList l;
    const int32_t n = db.GetLinkBySrc(5, l);
    return n != 0 || l.count() != 0;
  };
  auto stats = [](DBStub& db) {
    ObjIdArray ids;
    ids.insert(5);
    DbLengths lengths;
    RString text;
    const int32_t n = db.GetObjectStats(ids, lengths, text);
    return n != 0 || ids.count() != 0 || lengths.count() != 0 || text.length() != 0;
  };
  auto object = [](DBStub& db) {
    RString rec;
    return db.GetObject(5, rec) || rec.length() != 0;
  };
  const std::string getLinks = expect(0, 740, {u(5)});
  const std::string getStats = expect(40, 740, {a({5})});
  const std::string getObject = expect(3, 740, {u(5)});
  const std::vector<Case> cases = {
      {"children for links", getLinks + reply(6, 740, {i(1), i(9)}), links},
      {"lengths and text for records", getStats + reply(63, 740, {i(0), i(1), i(4), s("A=1\n")}),
       stats},
      {"ids for records", getStats + reply(5, 740, {i(1), i(5)}), stats},
      {"records for an object", getObject + reply(4, 740, records({5}, {"A=1\n"})), object},
      {"a code without a reply form", getObject + reply(64, 740, {i(0), s("x")}), object},
      {"a code outside the table", getObject + reply(1000, 740), object},
      {"a negative code", getObject + reply(-4, 740, {i(1)}), object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::StderrCapture log;
    StubWithFake f(negotiate("F") + handshake() + c.exchange);
    ASSERT_FAKE_STARTED(f);
    EXPECT_FALSE(c.call(f.stub()));
    EXPECT_EQ(f.stub().error(), 7);
    RString rec;
    EXPECT_FALSE(f.stub().GetObject(5, rec));
    EXPECT_EQ(f.close(), "ok");
    EXPECT_NE(log.text().find("Reader: malformed reply"), std::string::npos) << log.text();
  }
}

// A reply that comes while no request waits for one (here found by the
// pass a one-way request makes first) answers nothing: malformed too.
TEST(DbStubTest, ReplyWithoutARequestEndsTheConnection) {
  zrtest::StderrCapture log;
  StubWithFake f(negotiate("T l") + handshake() + reply(3, 740, {i(0), s("A=1\n")}));
  ASSERT_FAKE_STARTED(f);
  ASSERT_TRUE(inputWaiting(f.stub()));
  f.stub().SetVerbose(1);
  EXPECT_EQ(f.stub().error(), 7);
  EXPECT_EQ(f.close(), "ok");
  EXPECT_NE(log.text().find("Reader: malformed reply 3 from vaultkeep: no reply awaited"),
            std::string::npos)
      << log.text();
}

// The connection ends while a request waits: false, state 7, count 0, no
// links; later requests fail at once and hand out nothing of an earlier
// reply.
TEST(DbStubTest, ConnectionLostDuringWait) {
  struct Case {
    const char* name;
    std::string script;
  };
  const std::string start = negotiate("T l") + handshake() + expect(10, 740, {s("Q")}) +
                            reply(10, 740, {u(1), i(1), i(3), s("hits")});
  for (const Case& c :
       {Case{"closed", start + expect(0, 740, {u(5)}) + "close\n"},
        Case{"closed inside a reply", start + expect(0, 740, {u(5)}) + "raw 40000000\nclose\n"}}) {
    SCOPED_TRACE(c.name);
    StubWithFake f(c.script);
    ASSERT_FAKE_STARTED(f);
    ObjIdArray ids;
    RString text;
    ASSERT_TRUE(f.stub().GetObjByQuery("Q", ids, text));
    DbLinkList links;
    links.append(DbLink());
    EXPECT_EQ(f.stub().GetLinkBySrc(5, links), 0);
    EXPECT_EQ(links.count(), 0);
    EXPECT_EQ(f.stub().error(), 7);
    RString rec;
    EXPECT_FALSE(f.stub().GetObject(5, rec));
    EXPECT_FALSE(f.stub().setUserLock(5));
    EXPECT_FALSE(f.stub().GetObjByQuery("Q", ids, text));
    EXPECT_EQ(ids.count(), 0);
    EXPECT_EQ(str(text), "");
    EXPECT_EQ(f.close(), "ok");
  }
}

// A stub whose reopen connects to a second fake (port second; none when
// negative) and counts the calls.
class ReopeningStub : public DBStub {
 public:
  using DBStub::DBStub;
  bool reopen() override {
    ++reopened;
    return second >= 0 && reconnect("127.0.0.1", second);
  }
  int reopened = 0;
  int second = -1;
};

// A request is sent again on a new connection only when the server cannot
// have read it: the connection was reset (under it, or before it was
// written) with no byte of its reply come, and it is the first request of a
// client request's work. After an orderly end the server may have carried
// it out; a later request of the same work may depend on what the lost
// connection held.
TEST(DbStubTest, RequestSentAgainOnlyWhenTheServerNeverReadIt) {
  struct Case {
    const char* name;
    bool work;           // startWork before the requests
    bool answeredFirst;  // one request answered before the one that fails
    bool resetFirst;     // the reset has come before the request is written
    std::string end;     // the first fake's steps for the failing request
    bool resent;
  };
  const std::string getObject = expect(3, 740, {u(5)});
  const std::string answered = getObject + reply(3, 740, {i(0), s("A=1\n")});
  for (const Case& c : {
           Case{"reset under the request", true, false, false, "arrived\nreset\n", true},
           Case{"reset before it was written", true, false, true, "reset\n", true},
           Case{"read, then an orderly end", true, false, false, getObject + "close\n", false},
           Case{"reset inside its reply", true, false, false, "arrived\nraw 30\nreset\n", false},
           Case{"reset under a later request of the work", true, true, false, "arrived\nreset\n",
                false},
           Case{"reset outside a client request's work", false, false, false, "arrived\nreset\n",
                false},
       }) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    FakeDb first, second;
    ASSERT_TRUE(
        first.start(negotiate("T l") + handshake() + (c.answeredFirst ? answered : "") + c.end));
    ASSERT_TRUE(!c.resent || second.start(negotiate("T l") + handshake() + getObject +
                                          reply(3, 740, {i(0), s("A=2\n")})));
    {
      SmartPtr<ReopeningStub> db(new ReopeningStub("127.0.0.1", first.port(), true, 740));
      ASSERT_EQ(db->error(), 0);
      if (c.resent) db->second = second.port();
      if (c.work) db->startWork();
      RString rec;
      ASSERT_TRUE(!c.answeredFirst || db->GetObject(5, rec));
      ASSERT_TRUE(!c.resetFirst || zrtest::readableWithin(db->stream()->rdbuf()->fd(), 10000));
      EXPECT_EQ(db->GetObject(5, rec), c.resent);
      EXPECT_EQ(db->reopened, c.resent ? 1 : 0);
      if (c.resent) {
        EXPECT_EQ(str(rec), "A=2\n");
        EXPECT_EQ(db->error(), 0);
      } else {
        EXPECT_EQ(db->error(), 7);
      }
    }
    EXPECT_EQ(first.finish(), "ok");
    if (c.resent) {
      EXPECT_EQ(second.finish(), "ok");
    }
  }
}

// SetVerbose, CommandNoReply and Identify first serve what is waiting (one
// pass with a zero time-out); the one-way ones then return without waiting.
TEST(DbStubTest, OneWayRequestsServeWaitingInputFirst) {
  StubWithFake f(negotiate("T l") + handshake() + reply(23, 740, {s("first")}) +
                 expect(11, 740, {i(2)}) + reply(23, 740, {s("second")}) +
                 expect(24, 740, {i(0), s("note")}) + reply(23, 740, {s("third")}) +
                 expect(22, 740, {i(1), s("anna"), s(testPassword()), s("c"), s("h")}) +
                 reply(22, 740, {s("0x00000000 anonymous")}));
  ASSERT_FAKE_STARTED(f);
  DBStub& db = f.stub();
  RString message;
  ASSERT_TRUE(inputWaiting(db));
  db.SetVerbose(2);
  EXPECT_TRUE(db.takeMessage(message));
  EXPECT_EQ(str(message), "first");
  ASSERT_TRUE(inputWaiting(db));
  db.CommandNoReply("note");
  EXPECT_TRUE(db.takeMessage(message));
  EXPECT_EQ(str(message), "second");
  ASSERT_TRUE(inputWaiting(db));
  db.Identify(1, "anna", testPassword().c_str(), "c", "h");
  EXPECT_TRUE(db.takeMessage(message));
  EXPECT_EQ(str(message), "third");
  EXPECT_EQ(str(db.identifyAnswer()), "0x00000000 anonymous");
  EXPECT_EQ(f.close(), "ok");
}

// The quoted trace lines, and what they must never show.
TEST(DbStubTest, TraceLines) {
  const std::string pw = testPassword();
  const std::string stored = "x" + pw + "x";  // a stored password in a user's record
  zrtest::FreshLoop loop;
  FakeDb fake;
  ASSERT_TRUE(fake.start(
      negotiate("T l") + handshake() + expect(3, 740, {u(5)}) + reply(3, 740, {i(0), s("A=1\n")}) +
      expect(0, 740, {u(5)}) + reply(0, 740, {i(1), i(9), i(5), i(7), i(0)}) +
      expect(4, 740, {i(0), a({5})}) + reply(4, 740, records({5}, {"A=1\n"})) +
      expect(27, 740, {u(6)}) + reply(27, 740, {i(0), s("UName=anna\nPasswd=" + stored + "\n")}) +
      expect(22, 740, {i(0), s("anna"), s(pw), s(""), s("")}) +
      reply(22, 740, {s("0x00000007 anna")}) + expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}) +
      expect(41, 740, {u(5), u(1), u(2), c("")}) + reply(41, 740, {i(0)}) + expect(3, 740, {u(6)}) +
      "close\n"));
  std::string text;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture log;
    DBStubPtr db(new DBStub("127.0.0.1", fake.port(), true, 740));
    RString rec;
    db->GetObject(5, rec);
    DbLinkList links;
    db->GetLinkBySrc(5, links);
    ObjIdArray ids;
    ids.insert(5);
    DbLengths lengths;
    db->GetObjects(0, ids, lengths, rec);
    db->GetAndLock(6, rec);
    db->Identify(0, "anna", pw.c_str(), "", "");
    db->UNLOCK(5);
    db->checkInVersion(5, 1, 2, "");
    db->GetObject(6, rec);
    db->GetObject(6, rec);
    text = log.text();
  }
  EXPECT_EQ(fake.finish(), "ok");
  for (const char* line : {"DBStub::DBStub(): connect&negotiate\n",
                           "DBStub::DBStub(): connect&negotiate done\n",
                           "send GETOBJECT 0x00000005 to vaultkeep \n",
                           "DBStub::run() : while running\n",
                           "receive GETLINKBYSRC 1 from vaultkeep \n",
                           "DBStub::GetObjects\n",
                           "DBStub::GetObjects:before run()\n",
                           "r_GETOBJECTS:\nr_GETOBJECTS:count\n",
                           "DBStub::GetObjects:after run()\n",
                           "receive GETANDLOCK 0 UName=anna\nPasswd=***\n from vaultkeep \n",
                           "r_IDENTIFY: \n",
                           "send UNLOCK 0x00000005 to vaultkeep \n",
                           "DBStub::UNLOCK:before run()\n",
                           "receive UNLOCK740 0 from server \n",
                           "DBStub::checkInVersion\n",
                           "DBStub::checkInVersion: oid:0x00000005\n",
                           "DBStub::checkInVersion: major:1\n",
                           "DBStub::checkInVersion: minor:2\n",
                           "receive CHECKINVERSION 0 from server \n",
                           "Reader::connectionClosed\n",
                           "DBStub::run() : if error 2\n",
                           "DBStub::GetObject: !good()\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find(pw), std::string::npos);
}

// The service form finds host and port in a registry file.
TEST(DbStubTest, ServiceNameForm) {
  zrtest::FreshLoop loop;
  FakeDb fake;
  ASSERT_TRUE(fake.start(negotiate("T l") + expect(23, 740) + reply(23, 735)));
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/.lumaport";
  zrtest::writeFile(path, std::string("127.0.0.1") + '\0' + std::to_string(fake.port()));
  {
    DBStubPtr db(new DBStub(RpcWriter::Service(path.c_str()), true, 740));
    EXPECT_EQ(db->error(), 0);
    EXPECT_EQ(db->version(), 735);
  }
  EXPECT_EQ(fake.finish(), "ok");
}

}  // namespace
