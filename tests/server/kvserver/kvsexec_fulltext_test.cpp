// The full-text query executors (codes 34 and 35) with the seekwell
// stand-in as the full-text server, the scripted fake database for the
// collection membership test and, for the remote parts, a session-server
// peer of the test's own on port 418 in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kit/seekwell.h"
#include "kvsopstest.h"

namespace {

using namespace kvsopstest;
using clientwire::Wire;

// One document of a query reply: its id, its weight kept as the exact text the executor wrote, and
// its hit positions. Equality compares all three, so each expectation also checks the positions.
struct Doc {
  uint32_t id;
  std::string weight;
  std::vector<int32_t> positions;
  bool operator==(const Doc& o) const {
    return id == o.id && weight == o.weight && positions == o.positions;
  }
};
// Prints only the id and the weight. A failing comparison that differs only in positions therefore
// shows identical-looking values.
std::ostream& operator<<(std::ostream& os, const Doc& d) {
  return os << "{" << d.id << " w" << d.weight << "}";
}

// The decoded reply. ok stays false unless every field was read and nothing followed the last
// document.
struct DocReply {
  bool ok = false;
  uint32_t ref = 0;
  int32_t code = 0;
  int32_t err = 0;
  std::vector<Doc> docs;
};

// The one reply the executor wrote to the client.
DocReply readReply(OpsSession& s) {
  // Reads everything the client side has received so far. It must hold the wire's answer prefix
  // and then exactly one reply.
  DocReply out;
  std::string buf = zrtest::receivedSoFar(s.client);
  const Wire& w = s.wire_;
  if (buf.compare(0, w.answerLength(), w.answer()) != 0) return out;
  buf.erase(0, w.answerLength());
  Wire::Reply r;
  // A second reply, or any leftover bytes after the first, leaves ok false.
  if (!w.next(buf, r) || !buf.empty()) return out;
  out.ref = r.ref;
  out.code = r.code;
  // The error comes first, then the document count. A count of 0 or less skips the loop.
  out.err = w.getI32(r);
  const int32_t n = w.getI32(r);
  for (int32_t k = 0; k < n && !r.bad; ++k) {
    Doc d;
    d.id = w.getU32(r);
    // The weight has no getter, so it is taken as the raw characters from r.pos up to the next
    // blank. The blank is then skipped, so a weight sent as "9" is compared as the string "9".
    const size_t blank = r.args.find(' ', r.pos);
    // With no blank left the reply is malformed, and ok stays false.
    if (blank == std::string::npos) return out;
    d.weight = r.args.substr(r.pos, blank - r.pos);
    r.pos = blank + 1;
    const int32_t m = w.getI32(r);
    for (int32_t j = 0; j < m && !r.bad; ++j) d.positions.push_back(w.getI32(r));
    out.docs.push_back(d);
  }
  // r.pos must land exactly on the end of args, so trailing fields also fail the reply.
  out.ok = !r.bad && r.pos == r.args.size();
  return out;
}

std::string record(uint32_t id, const std::string& title) {
  char buf[32];
  // 32 bytes hold the 20-character line plus its terminator.
  std::snprintf(buf, sizeof buf, "ObjectID=0x%08x\n", id);
  return buf + ("Title=" + title + "\n");
}

TEST(FtQueryExecutorTest, PlainQuery) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string text;
    std::string logged;  // seekwell's line for the query ("" none)
    int32_t err;
    std::vector<Doc> docs;
  };
  // Indexed: 0x11 "red apple" (1 hit), 0x12 "red red wine" (2), 0x13 "green".
  const std::vector<Case> cases = {
      {"server order kept", {}, "red", "19 s:en s:red", 0, {{0x12, "2", {0, 1}}, {0x11, "1", {0}}}},
      {"language split", {}, "de:apple", "19 s:de s:apple", 0, {{0x11, "1", {1}}}},
      {"colon as second character", {}, "r:ed", "19 s:en s:r:ed", 0, {}},
      {"language only", {}, "de:", "", 23, {}},
      {"empty", {}, "", "", 23, {}},
      {"server error", {"-error", "5"}, "red", "19 s:en s:red", 0x205, {}},
      {"zero weight skipped", {"-zeroweight"}, "green", "19 s:en s:green", 0, {{0x13, "1", {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start(c.switches));
    OpsSession ses("", 740, 10, sw.port());
    ASSERT_SESSION(ses);
    // The "-error" case indexes nothing. Its query is still sent and logged, and the server's
    // error is passed to the client.
    if (c.switches.empty() || c.switches[0] != "-error") {
      ASSERT_TRUE(ses.ft->insertNoText(record(0x11, "red apple").c_str()));
      ASSERT_TRUE(ses.ft->insertNoText(record(0x12, "red red wine").c_str()));
      ASSERT_TRUE(ses.ft->insertNoText(record(0x13, "green").c_str()));
    }
    KvsRequest q(77, 34);
    q.text1 = c.text.c_str();
    ses.r().r_GetObjByFtQuery(&q);
    const DocReply r = readReply(ses);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.ref, 77u);
    EXPECT_EQ(r.code, 34);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.docs, c.docs);
    // Exactly one "19" line when the executor queried the server. There are none for the refused
    // cases (err 23), which never reach it.
    EXPECT_EQ(sw.count("19"), c.logged.empty() ? 0 : 1);
    if (!c.logged.empty()) {
      EXPECT_EQ(sw.lines().back(), c.logged);
    }
    EXPECT_EQ(ses.close(), "ok");
  }
}

TEST(FtQueryExecutorTest, OwnCollectionsInBatchesSortedById) {
  zrtest::Seekwell sw;
  ASSERT_TRUE(sw.start());
  // With at most 2 ids per membership request, the four hits go to the database in two code-25
  // batches of two ids each.
  SettingsScope settings(200, 2);  // MAXINCOLL 2
  // Found 0x21..0x24; the database keeps 0x22 and 0x23 and 0x24.
  const std::string script = expect(25, 740, {i(0), a({0x21, 0x22}), a({0x100, 0x101})}) +
                             reply(25, 740, {i(1), i(0x22)}) +
                             expect(25, 740, {i(0), a({0x23, 0x24}), a({0x100, 0x101})}) +
                             reply(25, 740, {i(2), i(0x23), i(0x24)});
  OpsSession ses(script, 740, 10, sw.port());
  ASSERT_SESSION(ses);
  ASSERT_TRUE(ses.ft->insertNoText(record(0x21, "tea").c_str()));
  ASSERT_TRUE(ses.ft->insertNoText(record(0x22, "tea").c_str()));
  ASSERT_TRUE(ses.ft->insertNoText(record(0x23, "tea tea tea").c_str()));
  ASSERT_TRUE(ses.ft->insertNoText(record(0x24, "tea tea").c_str()));
  KvsRequest q(5, 35);
  q.idsKnown = true;
  q.ids.insert(GlobalOid(0, 0x100));
  q.ids.insert(GlobalOid(0, 0x101));
  q.text1 = "fr:tea";
  ses.r().r_GETOBJBYFTQUERYCOLL(&q);
  const DocReply r = readReply(ses);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 35);
  EXPECT_EQ(r.err, 0);
  // The hits come back in id order, not in the server's weight order (3, 2, 1). 0x21 is absent
  // because the database did not keep it.
  const std::vector<Doc> want = {{0x22, "1", {0}}, {0x23, "3", {0, 1, 2}}, {0x24, "2", {0, 1}}};
  EXPECT_EQ(r.docs, want);
  EXPECT_EQ(sw.lines().back(), "19 s:fr s:tea");
  EXPECT_EQ(ses.close(), "ok");
}

// Each refusal is answered before the full-text server is asked, so its log never gets a "19"
// line.
TEST(FtQueryExecutorTest, CollectionQueryRefusals) {
  struct Case {
    const char* name;
    bool known;
    std::string text;
    bool broken;
    int32_t err;
  };
  const Case cases[] = {
      {"unmapped collection", false, "tea", false, 38},
      {"language only", true, "en:", false, 23},
      {"break", true, "tea", true, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start());
    OpsSession ses("", 740, 10, sw.port());
    ASSERT_SESSION(ses);
    // The break is set before the request, so the executor answers 36 instead of querying.
    if (c.broken) ses.r().r_Break();
    KvsRequest q(6, 35);
    q.idsKnown = c.known;
    q.ids.insert(GlobalOid(0, 0x100));
    q.text1 = c.text.c_str();
    ses.r().r_GETOBJBYFTQUERYCOLL(&q);
    const DocReply r = readReply(ses);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.docs.empty());
    EXPECT_EQ(sw.count("19"), 0);
    EXPECT_EQ(ses.close(), "ok");
  }
}

// Remote parts: a session-server peer at 192.0.2.21 port 418 in a namespace
// of the test's own; 192.0.2.22 has no server at all.
class FtRemoteTest : public ::testing::Test {
 protected:
  // IPv4 addresses as host-order integers, as they appear in GlobalOid server fields.
  static constexpr uint32_t kPeerServer = 0xc0000215u;     // 192.0.2.21
  static constexpr uint32_t kMissingServer = 0xc0000216u;  // 192.0.2.22

  void SetUp() override {
    zrtest::NetnsSpec spec;
    spec.addresses = {"192.0.2.21"};
    // Without namespace support the whole fixture is skipped rather than failed.
    if (!ns_.create(spec)) GTEST_SKIP() << ns_.why();
    int peerFd = -1;
    ASSERT_TRUE(ns_.inside([&] {
      peerFd = listenOn("192.0.2.21", 418);
      int port = 0;
      seekwellFd_ = zrtest::listenLoopback(16, &port);
      seekwellPort_ = port;
    }));
    ASSERT_GE(peerFd, 0);
    ASSERT_GE(seekwellFd_, 0);
    ASSERT_TRUE(sw_.start({}, seekwellFd_));
    zrtest::KvPeer::Ready ready;
    peer_.reset(new zrtest::KvPeer(true, ready, peerFd));
    peer_->on(24, [this](const zrtest::KvRequest& q) {
      return std::vector<zrtest::KvReply>{
          {q.number, 24, zrtest::KvPeer::str("0x00000009 guest"), 0, false}};
    });
    // The peer answers every collection query with error 0 and two documents, 0x31 then 0x30, each
    // without positions.
    peer_->on(35, [this](const zrtest::KvRequest& q) {
      // Documents 0x31 (weight 9) and 0x30 (weight 4).
      const zrtest::KvPeer& p = *peer_;
      std::string body = p.i32(0) + p.i32(2) + p.u32(0x31) + zrtest::KvPeer::flt("9") + p.i32(0) +
                         p.u32(0x30) + zrtest::KvPeer::flt("4") + p.i32(0);
      return std::vector<zrtest::KvReply>{{q.number, 35, body, 0, false}};
    });
  }
  void TearDown() override {
    if (seekwellFd_ >= 0) close(seekwellFd_);
  }

  static int listenOn(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    // Either failure closes the socket and reports -1, which SetUp turns into a failed assertion.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Runs the collection query inside the namespace.
  DocReply run(OpsSession& ses, KvsRequest& q) {
    EXPECT_TRUE(ns_.inside([&] {
      ses.ft->insertNoText(record(0x30, "rain").c_str());
      ses.ft->insertNoText(record(0x32, "rain").c_str());
      ses.r().r_GETOBJBYFTQUERYCOLL(&q);
    }));
    return readReply(ses);
  }

  zrtest::NetNamespace ns_;
  zrtest::Seekwell sw_;
  std::unique_ptr<zrtest::KvPeer> peer_;
  int seekwellFd_ = -1;
  int seekwellPort_ = 0;
};

TEST_F(FtRemoteTest, RemotePartsFirstThenOwnPartOneDocumentPerLocalId) {
  SettingsScope settings;
  // The own part finds 0x30 and 0x32, both inside collection 0x100.
  OpsSession ses(expect(25, 740, {i(0), a({0x30, 0x32}), a({0x100})}) +
                     reply(25, 740, {i(2), i(0x30), i(0x32)}),
                 740, 10, seekwellPort_);
  ASSERT_SESSION(ses);
  KvsRequest q(8, 35);
  q.idsKnown = true;
  q.ids.insert(GlobalOid(0, 0x100));
  q.ids.insert(GlobalOid(kPeerServer, 0));
  q.ids.insert(GlobalOid(kPeerServer, 7));
  q.text1 = "de:rain";
  const DocReply r = run(ses, q);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.err, 0);
  // Default-server mode maps the peer's 0x30 onto the own 0x30: listed once,
  // with the own server's features (weight 1, position 0).
  const std::vector<Doc> want = {{0x30, "1", {0}}, {0x31, "9", {}}, {0x32, "1", {0}}};
  EXPECT_EQ(r.docs, want);
  const std::vector<zrtest::KvRequest> got = peer_->requests();
  ASSERT_FALSE(got.empty());
  const zrtest::KvRequest& sent = got.back();
  EXPECT_EQ(sent.code, 35);
  // The whole text goes to the other server; its collection 0 goes as 2.
  const std::string body =
      peer_->i32(2) + peer_->u32(2) + peer_->u32(7) + zrtest::KvPeer::str("de:rain");
  EXPECT_EQ(sent.body, body);
  EXPECT_EQ(sw_.lines().back(), "19 s:de s:rain");
  EXPECT_EQ(ses.close(), "ok");
}

TEST_F(FtRemoteTest, UnreachableServerEndsTheWalkWithoutTheOwnPart) {
  SettingsScope settings;
  // An empty script means any database request fails the session. The own part's membership check
  // therefore must not happen.
  OpsSession ses("", 740, 10, seekwellPort_);
  ASSERT_SESSION(ses);
  KvsRequest q(9, 35);
  q.idsKnown = true;
  q.ids.insert(GlobalOid(0, 0x100));
  q.ids.insert(GlobalOid(kPeerServer, 7));
  q.ids.insert(GlobalOid(kMissingServer, 8));
  q.text1 = "rain";
  const DocReply r = run(ses, q);
  ASSERT_TRUE(r.ok);
  // Error 34 comes from the unreachable 192.0.2.22. The own part is never queried, as the zero
  // "19" count shows.
  EXPECT_EQ(r.err, 34);
  // What the pending server answered still goes out, sorted by id.
  const std::vector<Doc> want = {{0x30, "4", {}}, {0x31, "9", {}}};
  EXPECT_EQ(r.docs, want);
  EXPECT_EQ(sw_.count("19"), 0);
  EXPECT_EQ(ses.close(), "ok");
}

}  // namespace
