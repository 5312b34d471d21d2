// The main-road executors against slow and failing other session servers:
// the tests' session peer (KvPeer) listens on port 418 of test addresses in
// a network namespace of the test's own and answers late, with an error,
// or by closing the connection; the own database is the scripted fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace execpeerstest {
namespace {

using namespace fakedb;
typedef sessionkit::Session Session;
using sessionkit::Wire;
using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

const uint32_t kDistributed = 0x80000000u;
const char* const kAddresses[] = {"192.0.2.21", "192.0.2.22", "192.0.2.23"};
const uint32_t kSlow = 0xc0000215u;     // 192.0.2.21: answers after a delay
const uint32_t kFailing = 0xc0000216u;  // 192.0.2.22: answers with an error
const uint32_t kClosing = 0xc0000217u;  // 192.0.2.23: closes the connection

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::vector<uint32_t> idsOf(const Wire& w, Wire::Reply& r) {
  std::vector<uint32_t> ids(w.getU32(r));
  for (uint32_t& id : ids) id = w.getU32(r);
  return ids;
}

// A peer that identifies everyone; every request of code answered by
// reply (called with the request and the peer).
class Peers {
 public:
  bool start(const zrtest::NetNamespace& ns) {
    for (const char* address : kAddresses) {
      const int fd = roadkit::listenOnIn(ns, address, 418);
      if (fd < 0) return false;
      std::unique_ptr<KvPeer> p(new KvPeer(true, KvPeer::Ready(), fd));
      p->on(24, [](const KvRequest& q) {
        return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x0000002a guest")}};
      });
      peers_.push_back(std::move(p));
    }
    return true;
  }
  KvPeer& slow() { return *peers_[0]; }
  KvPeer& failing() { return *peers_[1]; }
  KvPeer& closing() { return *peers_[2]; }

  // The reply body, built on the peer's thread once the encoding is known.
  typedef std::function<std::string(const KvPeer&)> Body;
  // Answers code with body after delayMs.
  static void answer(KvPeer& p, int32_t code, Body body, int delayMs = 0) {
    const KvPeer* peer = &p;
    p.on(code, [peer, code, body, delayMs](const KvRequest& q) {
      KvReply r{q.number, code, body(*peer), delayMs};
      return std::vector<KvReply>{r};
    });
  }
  static void close(KvPeer& p, int32_t code) {
    p.on(code, [code](const KvRequest& q) {
      KvReply r{q.number, code, "", 0, true};
      return std::vector<KvReply>{r};
    });
  }

 private:
  std::vector<std::unique_ptr<KvPeer>> peers_;
};

zrtest::NetnsSpec peersNs() {
  zrtest::NetnsSpec spec;
  spec.addresses = {kAddresses[0], kAddresses[1], kAddresses[2]};
  return spec;
}

// The own server address (192.0.2.10) for the sessions, also among the own
// addresses.
class OwnAddress {
 public:
  OwnAddress() : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = kOwn;
    added_ = ServerSettings::instance().ownAddresses.insert(ObjectID(kOwn));
  }
  ~OwnAddress() {
    ServerSettings::instance().serverId = saved_;
    if (added_) ServerSettings::instance().ownAddresses.remove(ObjectID(kOwn));
  }

 private:
  static const uint32_t kOwn = 0xc000020au;
  uint32_t saved_;
  bool added_;
};

}  // namespace

// A collection query spread over three other servers and the own one: every
// remote part is sent before the own database is asked (the fake waits for
// all three peers to have their requests before it answers), the slow
// server's hits arrive, the failing and the closing server contribute
// nothing, and the reply carries the last error set with every hit found.
TEST(ExecPeersTest, CollectionQueryOverSlowAndFailingServers) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, peersNs());
  OwnAddress own;
  zrtest::TempDir dir;
  Peers peers;
  ASSERT_TRUE(peers.start(ns));
  // Each peer marks its request with a file the fake database awaits.
  auto marking = [&](KvPeer& p, const std::string& mark, Peers::Body body, int delayMs,
                     bool close) {
    const KvPeer* peer = &p;
    p.on(10, [peer, mark, body, delayMs, close](const KvRequest& q) {
      zrtest::writeFile(mark, "");
      KvReply r{q.number, 10, close ? std::string() : body(*peer), delayMs, close};
      return std::vector<KvReply>{r};
    });
  };
  KvPeer& slow = peers.slow();
  marking(
      slow, dir.path() + "/slow", [](const KvPeer& p) { return p.i32(0) + p.i32(1) + p.u32(0x31); },
      300, false);
  marking(
      peers.failing(), dir.path() + "/failing",
      [](const KvPeer& p) { return p.i32(35) + p.i32(0); }, 0, false);
  marking(peers.closing(), dir.path() + "/closing", nullptr, 0, true);
  zrtest::FreshLoop loop;
  Session s("await " + dir.path() + "/slow\nawait " + dir.path() + "/failing\nawait " + dir.path() +
            "/closing\n" + expect(10, 740, {fakedb::s("Name=rain")}) +
            reply(10, 740, {u(1), a({0x40, 0x41}), fakedb::s("")}) +
            expect(30, 740, {a({0x40, 0x41}), a({0x100})}) + reply(30, 740, {i(1), i(0x40)}));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t ownColl = map.toLocal(GlobalOid(0, 0x100));
  const uint32_t slowRoot = map.toLocal(GlobalOid(kSlow, 0));
  const uint32_t failingColl = map.toLocal(GlobalOid(kFailing, 7));
  const uint32_t closingColl = map.toLocal(GlobalOid(kClosing, 8));
  ASSERT_TRUE(ns.inside([&] {
    s.run(s.ready(740 | kDistributed) +
          s.wire.request(
              1, 10,
              s.wire.ids({ownColl, slowRoot, failingColl, closingColl}) + Wire::str("Name=rain")));
  }));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 10);
  const int32_t err = s.wire.getI32(r);
  EXPECT_NE(err, 0);
  EXPECT_NE(err, 35);  // the closing server's error came last
  std::vector<uint32_t> want = {map.toLocal(GlobalOid(0, 0x40)),
                                map.toLocal(GlobalOid(kSlow, 0x31))};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(idsOf(s.wire, r), want);
  // The slow server's root went as its collection 2.
  const std::vector<KvRequest> got = slow.requests();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().body, slow.i32(1) + slow.u32(2) + KvPeer::str("Name=rain"));
  EXPECT_EQ(s.finish(), "ok");
}

// Single objects and records by id from the same servers: the slow one's
// record comes in its client form, the failing one's error is the reply's,
// and a connection the other server closed answers an error, not a record.
TEST(ExecPeersTest, ObjectsFromSlowAndFailingServers) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, peersNs());
  OwnAddress own;
  Peers peers;
  ASSERT_TRUE(peers.start(ns));
  KvPeer& slow = peers.slow();
  const std::string record = "ObjectID=0x00000031\nTitle=en:Late\nDest=0x00000032\n";
  Peers::answer(
      slow, 7, [record](const KvPeer& p) { return p.i32(0) + KvPeer::str(record); }, 400);
  KvPeer& failing = peers.failing();
  Peers::answer(failing, 7, [](const KvPeer& p) { return p.i32(8); });
  // Records by id: the failing server answers 8 and no records.
  Peers::answer(failing, 11, [](const KvPeer& p) { return p.i32(8) + p.i32(0) + KvPeer::str(""); });
  Peers::close(peers.closing(), 7);
  zrtest::FreshLoop loop;
  // Records by id ask the own database for replicas first: none here.
  Session s(expect(36, 740, {u(kFailing), a({0x51})}) + reply(36, 740, {i(0), i(1), u(0)}));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t late = map.toLocal(GlobalOid(kSlow, 0x31));
  const uint32_t refused = map.toLocal(GlobalOid(kFailing, 0x50));
  const uint32_t lost = map.toLocal(GlobalOid(kClosing, 0x60));
  const uint32_t failingRecord = map.toLocal(GlobalOid(kFailing, 0x51));
  ASSERT_TRUE(ns.inside([&] {
    s.run(s.ready(740 | kDistributed) + s.wire.request(1, 7, s.wire.u32(late)) +
          s.wire.request(2, 7, s.wire.u32(refused)) + s.wire.request(3, 7, s.wire.u32(lost)) +
          s.wire.request(4, 11, s.wire.u32(0) + s.wire.ids({failingRecord})) +
          s.wire.request(5, 7, s.wire.u32(lost)));
  }));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  const std::string shown = s.wire.getStr(r);
  EXPECT_EQ(shown.find("ObjectID=" + str(kvsexec::idText(late)) + "\nTitle=en:Late\nDest="), 0u)
      << shown;
  EXPECT_NE(shown.find("\nGDest=0xc0000215 0x00000032\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nServ="), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nGOid=0xc0000215 0x00000031\n"), std::string::npos) << shown;
  r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");
  r = s.reply();
  EXPECT_EQ(r.ref, 3u);
  const int32_t lostError = s.wire.getI32(r);
  EXPECT_NE(lostError, 0);
  EXPECT_EQ(Wire::rest(r), "");
  r = s.reply();
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(s.wire.getI32(r), 8);
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{});
  r = s.reply();
  EXPECT_EQ(r.ref, 5u);
  EXPECT_NE(s.wire.getI32(r), 0);
  EXPECT_EQ(s.finish(), "ok");
}

// Records by id of another server's object that stands for an own object
// show the own object, read as every own record is: its "Dest=" value is
// the client's id of the destination (with "GDest="), not the database's.
TEST(ExecPeersTest, RemoteDummyOfAnOwnObjectShowsTheOwnRecordMapped) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, peersNs());
  OwnAddress own;
  Peers peers;
  ASSERT_TRUE(peers.start(ns));
  const std::string dummy = "ObjectID=0x00000031\nRemoteID=0xc000020a 0x00000040\nTitle=en:Dummy\n";
  Peers::answer(peers.slow(), 11, [dummy](const KvPeer& p) {
    return p.i32(0) + p.i32(1) + p.u32(0x31) + p.i32(static_cast<int32_t>(dummy.size())) +
           KvPeer::str(dummy);
  });
  const std::string anchor = "ObjectID=0x00000040\nType=Anchor\nTAnchor=Src\nDest=0x00000041\n";
  zrtest::FreshLoop loop;
  Session s(expect(36, 740, {u(kSlow), a({0x31})}) + reply(36, 740, {i(0), i(1), u(0)}) +
            expect(3, 740, {u(0x40)}) + reply(3, 740, {i(0), fakedb::s(anchor)}));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t remote = map.toLocal(GlobalOid(kSlow, 0x31));
  ASSERT_TRUE(ns.inside([&] {
    s.run(s.ready(740 | kDistributed) +
          s.wire.request(1, 11, s.wire.u32(0) + s.wire.ids({remote})));
  }));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  const uint32_t shownId = map.toLocal(GlobalOid(0, 0x40));
  EXPECT_EQ(idsOf(s.wire, r), std::vector<uint32_t>{shownId});
  s.wire.getU32(r);
  const std::string text = s.wire.getStr(r);
  const uint32_t destination = map.toLocal(GlobalOid(0, 0x41));
  EXPECT_NE(text.find("\nDest=" + str(kvsexec::idText(destination)) + "\nGDest="),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Dest=0x00000041"), std::string::npos) << text;
  EXPECT_NE(text.find("\nGOid=0xc000020a 0x00000040\n"), std::string::npos) << text;
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace execpeerstest
