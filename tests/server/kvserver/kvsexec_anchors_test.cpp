// Anchor lookups and deletions (codes 18 to 21) in-process against the
// scripted fake database (every database request checked byte for byte),
// and, for objects of other servers, a session-server peer of the test's
// own on port 418 of a test address in a network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kit/roadkit.h"
#include "kvsopstest.h"
#include "server/kvserver/sessionkit.h"

namespace {

using namespace kvsopstest;
using clientwire::Wire;
using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

const uint32_t kB = 0xc000020bu;  // 192.0.2.11: the peer's address
const uint32_t kC = 0xc000020cu;  // 192.0.2.12: nothing listens there

// A link record of a links reply (destination anchor, source anchor,
// destination object, value).
std::vector<std::string> links(const std::vector<std::vector<uint32_t>>& records) {
  std::vector<std::string> f{i(static_cast<int32_t>(records.size()))};
  for (const std::vector<uint32_t>& r : records)
    for (uint32_t v : r) f.push_back(u(v));
  return f;
}

// The replies an OpsSession's executors wrote to the client, in order.
class Replies {
 public:
  explicit Replies(OpsSession& s) : s_(s) {}
  Wire::Reply next() {
    if (!answered_) {
      fill_(s_.wire_.answerLength());
      EXPECT_EQ(buf_.substr(0, s_.wire_.answerLength()), s_.wire_.answer());
      buf_.erase(0, s_.wire_.answerLength());
      answered_ = true;
    }
    Wire::Reply r;
    for (int k = 0; k < 2 && !s_.wire_.next(buf_, r); ++k) fill_(buf_.size() + 1);
    return r;
  }
  int32_t i32(Wire::Reply& r) { return s_.wire_.getI32(r); }
  std::vector<uint32_t> ids(Wire::Reply& r) {
    std::vector<uint32_t> v(static_cast<size_t>(s_.wire_.getI32(r)));
    for (uint32_t& id : v) id = s_.wire_.getU32(r);
    return v;
  }

 private:
  void fill_(size_t n) {
    while (buf_.size() < n && zrtest::readableWithin(s_.client, 10000)) {
      const std::string more = zrtest::receivedSoFar(s_.client);
      if (more.empty()) break;
      buf_ += more;
    }
  }
  OpsSession& s_;
  std::string buf_;
  bool answered_ = false;
};

// A one-id request for an executor.
KvsRequest oneId(uint32_t ref, int32_t code, const GlobalOid& g, bool known = true) {
  KvsRequest q(ref, code);
  q.object = g;
  q.idsKnown = known;
  return q;
}

// A session-server peer on address:418 in the namespace that identifies
// every user; null when its socket could not be made.
std::unique_ptr<KvPeer> peerAt(const zrtest::NetNamespace& ns, const char* address) {
  const int fd = roadkit::listenOnIn(ns, address, 418);
  if (fd < 0) return nullptr;
  std::unique_ptr<KvPeer> peer(new KvPeer(false, KvPeer::Ready(), fd));
  peer->on(24, [](const KvRequest& q) {
    KvReply r;
    r.number = q.number;
    r.code = 24;
    r.body = KvPeer::str("0x0000002a alice");
    return std::vector<KvReply>{r};
  });
  return peer;
}

// Answers every request of code with the body body(request) builds.
void answer(KvPeer& peer, int32_t code, std::function<std::string(const KvRequest&)> body) {
  peer.on(code, [code, body](const KvRequest& q) {
    KvReply r;
    r.number = q.number;
    r.code = code;
    r.body = body(q);
    return std::vector<KvReply>{r};
  });
}

// The requests of one code the peer received, with their bodies.
std::vector<std::string> bodiesOf(KvPeer& peer, int32_t code) {
  std::vector<std::string> out;
  for (const KvRequest& q : peer.requests())
    if (q.code == code) out.push_back(q.body);
  return out;
}

}  // namespace

// Lookups on the own server, one session per row: exactly one link answers
// its destination anchor and object, any other count is 8; source anchors
// come back sorted without 0 and without repeats, an empty set with 0 when
// nothing links there; an unknown id or a pending break asks nothing.
TEST(AnchorLookupTest, OwnServerRows) {
  SettingsScope settings;
  struct Row {
    const char* name;
    int32_t code;
    std::string script;
    bool known;
    bool broken;
    int32_t err;
    std::vector<uint32_t> ids;
  };
  const std::vector<Row> rows = {
      {"one link",
       18,
       expect(0, 740, {u(5)}) + reply(0, 740, links({{0x41, 5, 0x90, 3}})),
       true,
       false,
       0,
       {0x41, 0x90}},
      {"two links",
       18,
       expect(0, 740, {u(5)}) + reply(0, 740, links({{0x41, 5, 0x90, 0}, {0x42, 5, 0x91, 0}})),
       true,
       false,
       8,
       {}},
      {"no link", 18, expect(0, 740, {u(5)}) + reply(0, 740, links({})), true, false, 8, {}},
      {"unknown anchor", 18, "", false, false, 38, {}},
      {"break before lookup", 18, "", true, true, 36, {}},
      {"sources",
       19,
       expect(1, 740, {u(5)}) +
           reply(1, 740, links({{0, 0x33, 5, 0}, {0, 0, 5, 0}, {0, 0x21, 5, 0}, {0, 0x33, 5, 1}})),
       true,
       false,
       0,
       {0x21, 0x33}},
      {"no sources", 19, expect(1, 740, {u(5)}) + reply(1, 740, links({})), true, false, 0, {}},
      {"unknown destination", 19, "", false, false, 38, {}},
      {"break before sources", 19, "", true, true, 36, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpsSession ses(row.script);
    ASSERT_SESSION(ses);
    ses.r().setBreakFlag(row.broken);
    KvsRequest q = oneId(9, row.code, GlobalOid(0, 5), row.known);
    if (row.code == 18)
      ses.r().r_DestBySrc(&q);
    else
      ses.r().r_SrcsByDest(&q);
    Replies replies(ses);
    Wire::Reply r = replies.next();
    EXPECT_EQ(r.ref, 9u);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(replies.i32(r), row.err);
    if (row.code == 18) {
      std::vector<uint32_t> got;
      while (r.pos < r.args.size()) got.push_back(static_cast<uint32_t>(replies.i32(r)));
      EXPECT_EQ(got, row.ids) << "the ids go only with error 0";
    } else {
      EXPECT_EQ(replies.ids(r), row.ids) << "the set goes also with an error";
      EXPECT_EQ(r.pos, r.args.size());
    }
    EXPECT_EQ(ses.close(), "ok");
  }
}

// Lookups at another server: its ids come back as local ids of that
// server; its failure of the destination lookup is 8, of the source lookup
// its own error with an empty set; an unreachable server is 34; a server
// word whose first byte is 0 asks nobody and answers an empty set.
TEST(AnchorLookupTest, OtherServers) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  SettingsScope settings;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  ses.r().oidMap().setDistributed();
  std::unique_ptr<KvPeer> peer = peerAt(ns, roadkit::kAddress2);
  ASSERT_TRUE(peer);
  KvPeer* p = peer.get();
  // Anchor 7 has one link (anchor 0x70 of document 0x71); anchor 8 none;
  // anchor 9 links to document 0x71 without a destination anchor.
  answer(*peer, 18, [p](const KvRequest& q) {
    if (q.body == p->u32(9))
      return p->i32(0) + p->u32(0) + p->u32(0x71);  // a link without destination anchor
    return q.body == p->u32(7) ? p->i32(0) + p->u32(0x70) + p->u32(0x71) : p->i32(12);
  });
  // Destination 0x71 is linked from 0x50 and 0x51 (and a 0); 0x72 fails.
  answer(*peer, 19, [p](const KvRequest& q) {
    return q.body == p->u32(0x71) ? p->i32(0) + p->i32(3) + p->u32(0) + p->u32(0x50) + p->u32(0x51)
                                  : p->i32(12) + p->i32(0);
  });
  struct Row {
    const char* name;
    int32_t code;
    GlobalOid object;
    int32_t err;
    std::vector<GlobalOid> ids;
  };
  const std::vector<Row> rows = {
      {"destination there", 18, GlobalOid(kB, 7), 0, {GlobalOid(kB, 0x70), GlobalOid(kB, 0x71)}},
      {"no destination there", 18, GlobalOid(kB, 8), 8, {}},
      // No destination anchor: 0 stays 0, never the other server's root.
      {"no destination anchor there",
       18,
       GlobalOid(kB, 9),
       0,
       {GlobalOid(0, 0), GlobalOid(kB, 0x71)}},
      {"unreachable, destination", 18, GlobalOid(kC, 7), 34, {}},
      {"sources there", 19, GlobalOid(kB, 0x71), 0, {GlobalOid(kB, 0x50), GlobalOid(kB, 0x51)}},
      {"sources failing there", 19, GlobalOid(kB, 0x72), 12, {}},
      {"unreachable, sources", 19, GlobalOid(kC, 0x71), 34, {}},
      {"first byte 0", 19, GlobalOid(0x00c0ffeeu, 0x71), 0, {}},
  };
  Replies replies(ses);
  uint32_t ref = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KvsRequest q = oneId(++ref, row.code, row.object);
    ns.inside([&] {
      if (row.code == 18)
        ses.r().r_DestBySrc(&q);
      else
        ses.r().r_SrcsByDest(&q);
    });
    Wire::Reply r = replies.next();
    EXPECT_EQ(r.ref, ref);
    EXPECT_EQ(replies.i32(r), row.err);
    std::vector<uint32_t> expected;
    for (const GlobalOid& g : row.ids) expected.push_back(ses.r().oidMap().toLocal(g));
    if (row.code == 18) {
      std::vector<uint32_t> got;
      while (r.pos < r.args.size()) got.push_back(static_cast<uint32_t>(replies.i32(r)));
      EXPECT_EQ(got, expected);
    } else {
      std::vector<uint32_t> got = replies.ids(r);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected);
    }
  }
  // Only the reachable server was asked, once per lookup there.
  EXPECT_EQ(bodiesOf(*peer, 18), (std::vector<std::string>{p->u32(7), p->u32(8), p->u32(9)}));
  EXPECT_EQ(bodiesOf(*peer, 19), (std::vector<std::string>{p->u32(0x71), p->u32(0x72)}));
  EXPECT_EQ(ses.close(), "ok");
}

// The old deletion of documents runs server group by server group, own
// ids first in ascending order, and stops at the first failure: what was
// deleted before stays deleted, nothing after it is asked.
TEST(AnchorDeletionTest, OldDocumentDeletionByServerGroup) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  SettingsScope settings;
  struct Row {
    const char* name;
    std::string script;
    std::vector<GlobalOid> docs;
    int32_t remoteAnswer;               // the peer's answer to each deletion
    std::vector<uint32_t> remoteAsked;  // object ids the peer must see deleted
    bool broken;
    int32_t err;
  };
  const std::vector<Row> rows = {
      {"own then other server",
       plainDeletion(5) + plainDeletion(6),
       {GlobalOid(kB, 9), GlobalOid(0, 6), GlobalOid(0, 5)},
       0,
       {9},
       false,
       0},
      {"own refused first",
       refusedDeletion(5),
       {GlobalOid(0, 5), GlobalOid(0, 6), GlobalOid(kB, 9)},
       0,
       {},
       false,
       1},
      {"own database error",
       plainDeletion(5, 12),
       {GlobalOid(0, 5), GlobalOid(kB, 9)},
       0,
       {},
       false,
       12},
      {"other server refuses",
       plainDeletion(5),
       {GlobalOid(0, 5), GlobalOid(kB, 9), GlobalOid(kB, 10)},
       1,
       {9},
       false,
       1},
      {"unreachable group",
       plainDeletion(5),
       {GlobalOid(0, 5), GlobalOid(kC, 9)},
       0,
       {},
       false,
       34},
      {"empty list", "", {}, 0, {}, false, 2},
      {"break first", "", {GlobalOid(0, 5), GlobalOid(kB, 9)}, 0, {}, true, 36},
  };
  uint32_t ref = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpsSession ses(row.script);
    ASSERT_SESSION(ses);
    ses.r().oidMap().setDistributed();
    std::unique_ptr<KvPeer> peer = peerAt(ns, roadkit::kAddress2);
    ASSERT_TRUE(peer);
    KvPeer* p = peer.get();
    const int32_t remote = row.remoteAnswer;
    answer(*peer, 37, [p, remote](const KvRequest&) { return p->i32(remote); });
    ObjIdArray local;
    for (const GlobalOid& g : row.docs) local.insert(ObjectID(ses.r().oidMap().toLocal(g)));
    KvsRequest q(++ref, 18);
    q.ids = GlobalOidList(local, ses.r().oidMap());
    q.idsKnown = true;
    ses.r().setBreakFlag(row.broken);
    ns.inside([&] { ses.r().r_DelDocs(&q); });
    Replies replies(ses);
    Wire::Reply r = replies.next();
    EXPECT_EQ(r.code, 18);
    EXPECT_EQ(replies.i32(r), row.err);
    EXPECT_EQ(r.pos, r.args.size());
    std::vector<std::string> asked;
    for (uint32_t id : row.remoteAsked) asked.push_back(p->u32(id));
    EXPECT_EQ(bodiesOf(*peer, 37), asked);
    EXPECT_EQ(ses.close(), "ok");
  }
  // A list with an id the client never got: 38, nothing asked.
  OpsSession ses("");
  ASSERT_SESSION(ses);
  KvsRequest q(1, 18);
  q.idsKnown = false;
  ses.r().r_DelDocs(&q);
  Replies replies(ses);
  Wire::Reply r = replies.next();
  EXPECT_EQ(replies.i32(r), 38);
  EXPECT_EQ(ses.close(), "ok");
}

// Anchor, link and collection deletion: one procedure under three codes
// that never looks at the break flag; own objects through the session's
// deletion, others through the other server's deletion request.
TEST(AnchorDeletionTest, AnchorLinkCollectionIgnoreTheBreakFlag) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  SettingsScope settings;
  struct Row {
    const char* name;
    std::string script;
    GlobalOid object;
    bool known;
    int32_t remoteAnswer;
    int32_t err;
  };
  const std::vector<Row> rows = {
      {"own", plainDeletion(5), GlobalOid(0, 5), true, 0, 0},
      {"own refused", refusedDeletion(5), GlobalOid(0, 5), true, 0, 1},
      {"own database error", plainDeletion(5, 17), GlobalOid(0, 5), true, 0, 17},
      {"other server", "", GlobalOid(kB, 9), true, 0, 0},
      {"other server refuses", "", GlobalOid(kB, 9), true, 1, 1},
      {"unreachable", "", GlobalOid(kC, 9), true, 0, 34},
      {"unknown id", "", GlobalOid(0, 0), false, 0, 38},
  };
  struct Executor {
    int32_t code;
    void (KVSReader::*run)(KvsRequest*);
    const char* tag;
  };
  const Executor executors[] = {{19, &KVSReader::r_DelAnch, "TDAN"},
                                {20, &KVSReader::r_DelLink, "TDLI"},
                                {21, &KVSReader::r_DelColl, "TDCO"}};
  for (const Executor& e : executors) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(e.tag) + " " + row.name);
      OpsSession ses(row.script);
      ASSERT_SESSION(ses);
      ses.r().oidMap().setDistributed();
      std::unique_ptr<KvPeer> peer = peerAt(ns, roadkit::kAddress2);
      ASSERT_TRUE(peer);
      KvPeer* p = peer.get();
      const int32_t remote = row.remoteAnswer;
      answer(*peer, 37, [p, remote](const KvRequest&) { return p->i32(remote); });
      KvsRequest q = oneId(40, e.code, row.object, row.known);
      ses.r().setBreakFlag(true);
      zrtest::StderrCapture err;
      ns.inside([&] { (ses.r().*e.run)(&q); });
      const std::string log = err.text();
      EXPECT_NE(log.find(std::string(e.tag) + " 0x"), std::string::npos) << log;
      Replies replies(ses);
      Wire::Reply r = replies.next();
      EXPECT_EQ(r.ref, 40u);
      EXPECT_EQ(r.code, e.code);
      EXPECT_EQ(replies.i32(r), row.err);
      EXPECT_EQ(r.pos, r.args.size());
      const bool remoteAsked = row.object.server == kB;
      EXPECT_EQ(bodiesOf(*peer, 37),
                remoteAsked ? std::vector<std::string>{p->u32(9)} : std::vector<std::string>{});
      EXPECT_EQ(ses.close(), "ok");
    }
  }
}

// The anchor step of dismantling: every version's anchors deleted one by
// one (a failed one traced "[CNDA]", the rest still deleted), then the
// links to each version turned into hints in slices of 3 (seven sources:
// slices at 0, 3 and 6); a version whose sources cannot be read is skipped.
TEST(AnchorDeletionTest, AnchorsDeletedAndLinksTurnedIntoHintsPerVersion) {
  SettingsScope settings;
  const std::string hint = "Hint=Title=target\n";
  std::string script =
      expect(5, 740, {u(5)}) + reply(5, 740, {i(2), i(30), i(31)}) + expect(34, 740, {u(30)}) +
      reply(34, 740, {i(4)}) + expect(34, 740, {u(31)}) + reply(34, 740, {i(0), i(0)}) +
      expect(86, 740, {u(5)}) +
      reply(86, 740, {i(0), i(7), i(11), i(12), i(13), i(14), i(15), i(16), i(17)}) +
      expect(85, 740, {u(5)}) + reply(85, 740, {i(0), s(hint)});
  for (const std::vector<uint32_t>& part : {std::vector<uint32_t>{11, 12, 13}, {14, 15, 16}, {17}})
    script += expect(87, 740, {u(5), c(hint), idField(part)}) + reply(87, 740, {i(0)});
  // The second version: no anchors, its sources cannot be read.
  script += expect(5, 740, {u(8)}) + reply(5, 740, {i(0)}) + expect(86, 740, {u(8)}) +
            reply(86, 740, {i(9), i(0)});
  OpsSession ses(script);
  ASSERT_SESSION(ses);
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  ses.r().deleteAnchorsToHints(idArray({5, 8}));
  const std::string text = err.text();
  EXPECT_NE(text.find("[CNDA]"), std::string::npos) << text;
  EXPECT_NE(text.find("PARTITION: start = 6; size = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: Could not get sources for this destination"), std::string::npos)
      << text;
  EXPECT_EQ(ses.close(), "ok");
}

// Codes 18 and 19 take their meaning from the client's protocol: a
// protocol-5 client's 18 deletes the listed documents and its 19 an
// anchor; a protocol-740 client's 18 and 19 are lookups.
TEST(AnchorProtocolTest, CodesEighteenAndNineteenFollowTheClientsProtocol) {
  SettingsScope settings;
  {
    SCOPED_TRACE("protocol 5");
    zrtest::FreshLoop loop;
    sessionkit::Session s(plainDeletion(5) + plainDeletion(6) + plainDeletion(0x30));
    ASSERT_TRUE(s.ok);
    s.run(s.ready(5) + s.wire.request(1, 18, s.wire.ids({6, 5})) +
          s.wire.request(2, 19, s.wire.u32(0x30)));
    ASSERT_EQ(s.reply().code, 25);
    for (int32_t code : {18, 19}) {
      Wire::Reply r = s.reply();
      EXPECT_EQ(r.code, code);
      EXPECT_EQ(s.wire.getI32(r), 0);
      EXPECT_EQ(Wire::rest(r), "");
    }
    EXPECT_EQ(s.finish(), "ok");
  }
  {
    SCOPED_TRACE("protocol 740");
    zrtest::FreshLoop loop;
    sessionkit::Session s(expect(0, 740, {u(5)}) + reply(0, 740, links({{0x41, 5, 0x90, 0}})) +
                          expect(1, 740, {u(0x90)}) + reply(1, 740, links({{0x41, 5, 0x90, 0}})));
    ASSERT_TRUE(s.ok);
    s.run(s.ready(740) + s.wire.request(1, 18, s.wire.u32(5)) +
          s.wire.request(2, 19, s.wire.u32(0x90)));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 18);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getU32(r), 0x41u);
    EXPECT_EQ(s.wire.getU32(r), 0x90u);
    r = s.reply();
    EXPECT_EQ(r.code, 19);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getI32(r), 1);
    EXPECT_EQ(s.wire.getU32(r), 5u);
    EXPECT_EQ(s.finish(), "ok");
  }
}
