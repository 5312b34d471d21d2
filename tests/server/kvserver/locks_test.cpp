// The lock executors in-process against the scripted fake database: the
// own branches of get-and-lock, lock-version and their unlocks with the
// session's lock list, the answers of the unlocks by client protocol, the
// user locks, and the refusals (unmapped id, break, other servers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvsopstest.h"
#include "server/kvserver/kvsexec.h"

namespace lockstest {
namespace {

using namespace kvsopstest;
using clientwire::Wire;

// The replies the executors wrote so far, read off the client's end.
class Replies {
 public:
  explicit Replies(OpsSession& s) : s_(s) {}
  // The next reply; code -1 when there is none.
  Wire::Reply next() {
    buf_ += zrtest::receivedSoFar(s_.client);
    if (!answered_ && buf_.size() >= s_.wire_.answerLength()) {
      buf_.erase(0, s_.wire_.answerLength());
      answered_ = true;
    }
    Wire::Reply r;
    if (!s_.wire_.next(buf_, r)) r.code = -1;
    return r;
  }

 private:
  OpsSession& s_;
  std::string buf_;
  bool answered_ = false;
};

KvsRequest* request(uint32_t ref, int32_t code, const GlobalOid& g, bool known = true) {
  KvsRequest* q = new KvsRequest(ref, code);
  q->object = g;
  q->idsKnown = known;
  return q;
}

void runOne(OpsSession& s, KvsRequest* q) {
  switch (q->code) {
    case 29:
      s.r().r_GetAndLock(q);
      break;
    case 30:
      s.r().r_Unlock(q);
      break;
    case 47:
      s.r().r_SetUserLock(q);
      break;
    case 48:
      s.r().r_ReleaseUserLock(q);
      break;
    case 83:
      s.r().r_LockVersion(q);
      break;
    case 84:
      s.r().r_UnlockVersion(q);
      break;
    default:
      FAIL() << "no executor for " << q->code;
  }
  delete q;
}

}  // namespace

// Own objects in default-server mode: a lock answers the record in client
// form and enters the lock list; a refused lock answers the database's error
// without a record and enters nothing; the unlocks take the id out again and
// answer 0 even when the database refused (the object was not locked); user
// locks answer the database's code.
TEST(LockExecutorTest, OwnLocksKeepTheLockList) {
  SettingsScope settings;
  const std::string rec5 = recordOf(5, "Title=en:A\n");
  const std::string rec7 = recordOf(7, "Title=en:B\n");
  OpsSession ses(expect(27, 740, {u(5)}) + reply(27, 740, {i(0), s(rec5)}) +  //
                 expect(27, 740, {u(6)}) + reply(27, 740, {i(19)}) +          //
                 expect(74, 740, {u(7)}) + reply(74, 740, {i(0), s(rec7)}) +  //
                 expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}) +           //
                 expect(28, 740, {u(9)}) + reply(28, 740, {i(19)}) +          //
                 expect(38, 740, {u(5)}) + reply(38, 740, {i(0)}) +           //
                 expect(39, 740, {u(5)}) + reply(39, 740, {i(43)}));
  ASSERT_SESSION(ses);
  Replies replies(ses);
  struct Step {
    int32_t code;
    uint32_t id;
    int32_t err;
    std::string record;  // of a lock reply
    std::vector<uint32_t> lockList;
  } steps[] = {
      {29, 5, 0, rec5 + "GOid=0x0a000001 0x00000005\n", {5}},
      {29, 6, 19, "", {5}},
      {83, 7, 0, rec7 + "GOid=0x0a000001 0x00000007\n", {5, 7}},
      {30, 5, 0, "", {7}},
      {30, 9, 0, "", {7}},
      {47, 5, 0, "", {7}},
      {48, 5, 43, "", {7}},
  };
  uint32_t ref = 1;
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.code) + " of " + std::to_string(st.id));
    runOne(ses, request(ref, st.code, GlobalOid(0, st.id)));
    Wire::Reply r = replies.next();
    EXPECT_EQ(r.ref, ref);
    EXPECT_EQ(r.code, st.code);
    EXPECT_EQ(ses.wire_.getI32(r), st.err);
    if (!st.record.empty()) {
      EXPECT_EQ(ses.wire_.getStr(r), st.record);
    }
    EXPECT_EQ(Wire::rest(r), "");
    EXPECT_EQ(dbtest::values(ses.r().lockList), st.lockList);
    ++ref;
  }
  EXPECT_EQ(ses.close(), "ok");
}

// In distributed mode a locked own object standing for another server's
// object shows that object's identity (local id and "GOid="); the own one
// its own.
TEST(LockExecutorTest, DistributedLockShowsTheRemoteIdentity) {
  SettingsScope settings;
  const std::string dummy = recordOf(5, "RemoteID=0x0a000007 0x00000009\nTitle=en:X\n");
  OpsSession ses(expect(27, 740, {u(5)}) + reply(27, 740, {i(0), s(dummy)}) +
                 expect(74, 740, {u(6)}) + reply(74, 740, {i(0), s(recordOf(6))}));
  ASSERT_SESSION(ses);
  ses.r().oidMap().setDistributed();
  Replies replies(ses);
  runOne(ses, request(1, 29, GlobalOid(0, 5)));
  Wire::Reply r = replies.next();
  EXPECT_EQ(ses.wire_.getI32(r), 0);
  const uint32_t shown = ses.r().oidMap().toLocal(GlobalOid(0x0a000007, 9));
  EXPECT_EQ(ses.wire_.getStr(r),
            "ObjectID=" + dbtest::str(kvsexec::idText(shown)) +
                "\nRemoteID=0x0a000007 0x00000009\nTitle=en:X\nGOid=0x0a000007 0x00000009\n");
  runOne(ses, request(2, 83, GlobalOid(0, 6)));
  r = replies.next();
  EXPECT_EQ(ses.wire_.getI32(r), 0);
  const uint32_t six = ses.r().oidMap().toLocal(GlobalOid(0, 6));
  EXPECT_EQ(ses.wire_.getStr(r),
            "ObjectID=" + dbtest::str(kvsexec::idText(six)) + "\nGOid=0x0a000001 0x00000006\n");
  EXPECT_EQ(dbtest::values(ses.r().lockList), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(ses.close(), "ok");
}

// A lock whose record cannot be completed is released again; the database
// then holds no error of its own, and the client must not be told that it
// holds the lock: the answer is 8, not 0.
TEST(LockExecutorTest, FailedFixUpIsNeverAnsweredZero) {
  SettingsScope settings;
  const uint32_t v = 6;  // below 7: anchors get their kind from their link
  const std::string anchor = recordOf(5, "Type=Anchor\n");
  OpsSession ses(expect(27, v, {u(5)}) + reply(27, v, {i(0), s(anchor)}) + expect(0, v, {u(5)}) +
                     reply(0, v, {i(1), i(41), i(5), i(0), i(0)}) + expect(3, v, {u(41)}) +
                     reply(3, v, {u(0)}) + expect(28, v, {u(5)}),
                 v);
  ASSERT_SESSION(ses);
  Replies replies(ses);
  runOne(ses, request(1, 29, GlobalOid(0, 5)));
  Wire::Reply r = replies.next();
  EXPECT_EQ(r.code, 29);
  EXPECT_EQ(ses.wire_.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");
  EXPECT_EQ(ses.r().lockList.count(), 0);
  EXPECT_EQ(ses.close(), "ok");
}

// Refusals ask no server: an unmapped id (38), a request broken off (36),
// a user lock of another server's object (37). Every lock executor
// answers; the unlocks answer a 740 client with the refusal's code and a
// 739 client not at all, also after an unlock that went through.
TEST(LockExecutorTest, RefusalsAndTheUnlockAnswersByProtocol) {
  SettingsScope settings;
  const GlobalOid own(0, 5);
  const GlobalOid remote(0x0a000007, 9);
  struct Case {
    const char* what;
    int32_t code;
    GlobalOid g;
    bool known;
    bool broken;
    int32_t version;
    int32_t err;  // -1: no reply
  } cases[] = {
      {"lock, unmapped", 29, own, false, false, 740, 38},
      {"lock, broken", 29, own, true, true, 740, 36},
      {"lock-version, unmapped", 83, own, false, false, 740, 38},
      {"lock-version, broken", 83, own, true, true, 740, 36},
      {"unlock, unmapped", 30, own, false, false, 740, 38},
      {"unlock, broken", 30, own, true, true, 740, 36},
      {"unlock-version, unmapped", 84, own, false, false, 740, 38},
      {"unlock-version, broken", 84, own, true, true, 740, 36},
      {"unlock, 739, unmapped", 30, own, false, false, 739, -1},
      {"unlock-version, 739, broken", 84, own, true, true, 739, -1},
      {"user lock, unmapped", 47, own, false, false, 740, 38},
      {"user lock, broken", 47, own, true, true, 740, 36},
      {"user lock, other server", 47, remote, true, false, 740, 37},
      {"release, other server", 48, remote, true, false, 740, 37},
      {"release, broken", 48, own, true, true, 720, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpsSession ses("");
    ASSERT_SESSION(ses);
    ses.writer->lowerVersion(c.version);
    if (c.broken) ses.r().r_Break();
    Replies replies(ses);
    runOne(ses, request(3, c.code, c.g, c.known));
    Wire::Reply r = replies.next();
    if (c.err < 0) {
      EXPECT_EQ(r.code, -1);
    } else {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(ses.wire_.getI32(r), c.err);
      EXPECT_EQ(Wire::rest(r), "");
    }
    EXPECT_EQ(ses.close(), "ok");
  }
  // A 739 client's unlock of an own object reaches the database (one way
  // below database protocol 739 is the stub's business) and is not answered.
  OpsSession ses(expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}));
  ASSERT_SESSION(ses);
  ses.writer->lowerVersion(739);
  Replies replies(ses);
  runOne(ses, request(4, 30, own));
  EXPECT_EQ(replies.next().code, -1);
  EXPECT_EQ(ses.close(), "ok");
}

// Another server that cannot be reached: the locks answer 34, the unlocks
// 0 (their outcome is not reported).
TEST(LockExecutorTest, UnreachableServer) {
  SettingsScope settings;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  Replies replies(ses);
  const GlobalOid nowhere(0x7f000002, 9);  // nothing listens on 127.0.0.2 port 418
  const int32_t expected[][2] = {{29, 34}, {83, 34}, {30, 0}, {84, 0}};
  for (const auto& e : expected) {
    runOne(ses, request(1, e[0], nowhere));
    Wire::Reply r = replies.next();
    EXPECT_EQ(r.code, e[0]);
    EXPECT_EQ(ses.wire_.getI32(r), e[1]) << e[0];
    EXPECT_EQ(Wire::rest(r), "");
  }
  EXPECT_EQ(ses.close(), "ok");
}

}  // namespace lockstest
