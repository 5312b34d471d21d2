// The session's stubs to other session servers, in a network namespace of
// the test's own where stand-in session servers (KvPeer) listen on port 418
// of test addresses: the cache's order and eviction, the identification
// as the session's user (never a setuid or trusted text), the "Serv=" line
// and the request forms by remote protocol version, remote children.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kvsopstest.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsopstest;
using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

namespace kvsremote_test_helpers {

const char* const kAddresses[] = {"192.0.2.10", "192.0.2.11", "192.0.2.12"};
const uint32_t kA = 0xc000020au, kB = 0xc000020bu, kC = 0xc000020cu;

// A listening socket on address:418 made in the namespace; -1 on failure.
int listen418(const zrtest::NetNamespace& ns, const char* address) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(418);
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

// A stand-in session server on address:418 that identifies every user and
// answers with the handlers the test adds.
std::unique_ptr<KvPeer> standIn(const zrtest::NetNamespace& ns, const char* address,
                                uint32_t version = 740) {
  const int fd = listen418(ns, address);
  if (fd < 0) return nullptr;
  KvPeer::Ready ready;
  ready.word = version;
  std::unique_ptr<KvPeer> peer(new KvPeer(false, ready, fd));
  peer->on(24, [](const KvRequest& q) {
    KvReply r;
    r.number = q.number;
    r.code = 24;
    r.body = KvPeer::str("0x0000002a alice");
    return std::vector<KvReply>{r};
  });
  return peer;
}

void answer(KvPeer& peer, int32_t code, std::function<std::string(const KvRequest&)> body) {
  peer.on(code, [code, body](const KvRequest& q) {
    KvReply r;
    r.number = q.number;
    r.code = code;
    r.body = body(q);
    return std::vector<KvReply>{r};
  });
}

std::vector<uint32_t> cached(const KVSReader& reader) {
  std::vector<uint32_t> v;
  const IntrusiveList& list = reader.remoteServers();
  for (IntrusiveListNode* n = list.first(); n; n = list.next(n))
    v.push_back(static_cast<ServerNode*>(n)->address);
  return v;
}

// The remote stub for address, asked for with the thread in the namespace.
RemoteServerStub* stubIn(const zrtest::NetNamespace& ns, KVSReader& reader, uint32_t address) {
  RemoteServerStub* stub = nullptr;
  ns.inside([&] { stub = reader.getRemoteStub(address); });
  return stub;
}

zrtest::NetnsSpec threeAddresses() {
  zrtest::NetnsSpec spec;
  spec.addresses = {kAddresses[0], kAddresses[1], kAddresses[2]};
  return spec;
}

}  // namespace kvsremote_test_helpers

using namespace kvsremote_test_helpers;

TEST(KvsRemoteTest, CacheKeepsMostRecentlyUsedAndEvictsOnlyIdleStubs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, threeAddresses());
  SettingsScope settings;
  {
    SCOPED_TRACE("limit 2: A, B, A, C leaves C and A; B again connects anew");
    OpsSession ses("", 740, 2);
    ASSERT_SESSION(ses);
    std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]), b = standIn(ns, kAddresses[1]),
                            c = standIn(ns, kAddresses[2]);
    ASSERT_TRUE(a && b && c);
    RemoteServerStub* first = stubIn(ns, ses.r(), kA);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->error(), 0);
    ASSERT_NE(stubIn(ns, ses.r(), kB), nullptr);
    EXPECT_EQ(stubIn(ns, ses.r(), kA), first);
    ASSERT_NE(stubIn(ns, ses.r(), kC), nullptr);
    EXPECT_EQ(cached(ses.r()), (std::vector<uint32_t>{kC, kA}));
    b.reset();
    b = standIn(ns, kAddresses[1]);
    ASSERT_TRUE(b);
    ASSERT_NE(stubIn(ns, ses.r(), kB), nullptr);
    EXPECT_TRUE(b->waitForRequests(1, 10000));  // the new connection identified
    EXPECT_EQ(cached(ses.r()), (std::vector<uint32_t>{kB, kC}));
    ses.r().clearRemoteServers();
    EXPECT_EQ(ses.r().remoteServers().count(), 0);
    EXPECT_EQ(ses.close(), "ok");
  }
  {
    SCOPED_TRACE("limit 1 with the cached stub busy: none, and the busy stub stays");
    OpsSession ses("", 740, 1);
    ASSERT_SESSION(ses);
    std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]), b = standIn(ns, kAddresses[1]);
    ASSERT_TRUE(a && b);
    RemoteServerStub* busy = stubIn(ns, ses.r(), kA);
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(busy->addWaiting(99, 7), nullptr);
    EXPECT_EQ(stubIn(ns, ses.r(), kB), nullptr);
    EXPECT_EQ(cached(ses.r()), (std::vector<uint32_t>{kA}));
    delete busy->remWaiting(99, 7);
    EXPECT_NE(stubIn(ns, ses.r(), kB), nullptr);
    EXPECT_EQ(cached(ses.r()), (std::vector<uint32_t>{kB}));
    EXPECT_EQ(ses.close(), "ok");
  }
  {
    SCOPED_TRACE("limit 0 makes none; a server that is not there is not cached");
    OpsSession none("", 740, 0);
    ASSERT_SESSION(none);
    std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]);
    EXPECT_EQ(stubIn(ns, none.r(), kA), nullptr);
    EXPECT_EQ(a->clientWord(), 0u);
    EXPECT_EQ(none.close(), "ok");
    OpsSession ses("", 740, 2);
    ASSERT_SESSION(ses);
    EXPECT_EQ(stubIn(ns, ses.r(), kC), nullptr);  // nobody listens on C
    EXPECT_EQ(ses.r().remoteServers().count(), 0);
    ObjIdArray wanted = idArray({5});
    ObjectRecordList list;
    ns.inside([&] { EXPECT_EQ(ses.r().fetchObjectList_remote("", kC, wanted, list, 0), 34); });
    EXPECT_EQ(ses.close(), "ok");
  }
}

// A stub identifies as the session's user only: "NONE" for an empty
// password or a stored setuid/trusted text, whose trusted value never
// leaves the session; the stub is used whatever the answer.
TEST(KvsRemoteTest, IdentifiesAsTheSessionUserOnly) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, threeAddresses());
  SettingsScope settings;
  std::random_device rd;
  const std::string secret = "v" + std::to_string(rd()) + std::to_string(rd());
  const std::string password = dbtest::testPassword();
  struct Row {
    std::string stored;
    std::string sent;
  };
  const std::vector<Row> rows = {
      {"", "NONE"},
      {"AuthType=setuid\nUName=alice\nValue=" + secret + "\n", "NONE"},
      {"AuthType=trusted\nUName=alice\nValue=" + secret + "\n", "NONE"},
      {password, password},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    OpsSession ses("");
    ASSERT_SESSION(ses);
    ses.r().userName = "alice";
    ses.r().password = row.stored.c_str();
    ses.r().identifyFlag = 1;
    std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]);
    ASSERT_TRUE(a);
    a->on(24, [](const KvRequest& q) {  // refused: the stub is kept anyway
      KvReply r;
      r.number = q.number;
      r.code = 24;
      r.body = "";
      return std::vector<KvReply>{r};
    });
    EXPECT_NE(stubIn(ns, ses.r(), kA), nullptr);
    ASSERT_TRUE(a->waitForRequests(1, 10000));
    const std::vector<KvRequest> sent = a->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 24);
    const std::string body = sent[0].body;
    EXPECT_EQ(body.find(a->u32(1) + KvPeer::str("alice") + KvPeer::str(row.sent)), 0u) << body;
    EXPECT_EQ(body.find("AuthType"), std::string::npos);
    EXPECT_EQ(body.find(secret), std::string::npos);
    EXPECT_EQ(ses.r().remoteServers().count(), 1);
    EXPECT_EQ(ses.close(), "ok");
  }
}

TEST(KvsRemoteTest, RecordsCarryTheirServerAndRequestsFollowTheVersion) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, threeAddresses());
  SettingsScope settings;
  const std::string record = "ObjectID=0x00000005\nDest=0x00000011\n";
  for (uint32_t version : {735u, 740u}) {
    SCOPED_TRACE(version);
    OpsSession ses("");
    ASSERT_SESSION(ses);
    ses.r().oidMap().setDistributed();
    std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0], version);
    ASSERT_TRUE(a);
    KvPeer* p = a.get();
    auto records = [p, record](const KvRequest&) {
      return p->i32(0) + "1 5 " + p->i32(int32_t(record.size())) + record;
    };
    answer(*a, 11, records);
    answer(*a, 80, records);
    answer(*a, 7, [p, record](const KvRequest&) { return p->i32(0) + KvPeer::str(record); });
    answer(*a, 79, [p, record](const KvRequest&) { return p->i32(0) + KvPeer::str(record); });
    answer(*a, 44, [p](const KvRequest&) { return p->i32(0) + "2 3 8 "; });
    ObjIdArray wanted = idArray({5, 6});
    ObjectRecordList list;
    RString one;
    GlobalOid root(kA, 0);
    ObjIdArray children;
    ns.inside([&] {
      EXPECT_EQ(ses.r().fetchObjectList_remoteRetrieve("Title=x", kA, wanted, list, 3), 0);
      RemoteServerStub* stub = ses.r().getRemoteStub(kA);
      ASSERT_NE(stub, nullptr);
      EXPECT_TRUE(stub->retrieveObject(5u, one, 3));
      EXPECT_EQ(ses.r().PrepGetChildren(root, children), 0);
    });
    EXPECT_EQ(dbtest::values(wanted), (std::vector<uint32_t>{5}));
    ASSERT_EQ(list.count(), 1);
    const ObjectRecordItem* item = static_cast<ObjectRecordItem*>(list.first());
    EXPECT_EQ(item->server, kA);
    const std::string text = dbtest::str(item->record);
    EXPECT_NE(text.find("GDest=0xc000020a 0x00000011\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 16), "Serv=192.0.2.10\n") << text;
    EXPECT_EQ(dbtest::str(one), record + "Serv=192.0.2.10\n");
    // The remote root is asked for as id 2.
    EXPECT_EQ(root.id, 2u);
    EXPECT_EQ(children.count(), 2);
    ASSERT_TRUE(a->waitForRequests(4, 10000));
    const std::vector<KvRequest> sent = a->requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].code, version > 735 ? 80 : 11);
    EXPECT_EQ(sent[2].code, version > 735 ? 79 : 7);
    EXPECT_EQ(sent[3].code, 44);
    EXPECT_EQ(sent[3].body, a->u32(2));
    EXPECT_EQ(ses.close(), "ok");
  }
}

// A record filter too deep to read whole is refused (23) before another
// server is asked, as the own database's road refuses it: a server that
// read its deepest terms as false would return part of what it names.
TEST(KvsRemoteTest, AFilterTooDeepIsNotPassedOn) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, threeAddresses());
  SettingsScope settings;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]);
  ASSERT_TRUE(a);
  KvPeer* p = a.get();
  const std::string record = "ObjectID=0x00000005\nTitle=keep\n";
  answer(*a, 11, [p, record](const KvRequest&) {
    return p->i32(0) + "1 5 " + p->i32(int32_t(record.size())) + record;
  });
  // 513 terms as the API joins them.
  std::string deep = "(Title=keep)";
  for (int i = 1; i < 513; ++i) deep = "(" + deep + "||(Title=other))";
  ObjIdArray wanted = idArray({5});
  ObjectRecordList list;
  ns.inside([&] {
    EXPECT_EQ(ses.r().fetchObjectList_remote(RString(deep.c_str()), kA, wanted, list, 0), 23);
  });
  EXPECT_EQ(list.count(), 0);
  // The same road with a filter it reads whole: the first request the
  // stand-in sees.
  wanted = idArray({5});
  ns.inside([&] { EXPECT_EQ(ses.r().fetchObjectList_remote("Title=keep", kA, wanted, list, 0), 0); });
  EXPECT_EQ(list.count(), 1);
  ASSERT_TRUE(a->waitForRequests(2, 10000));
  int32_t asked = 0;
  for (const KvRequest& q : a->requests()) asked += q.code == 11 ? 1 : 0;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ses.close(), "ok");
}

// A server that answered READY but not the request: the request ends after
// the remote time-out as a lost connection (7), logged once with the
// server's address; the stub fails at once from then on (nothing more is
// sent), and the cache drops it once the request is over.
TEST(KvsRemoteTest, UnansweredRequestEndsAtTheTimeOutAndTheStubIsEvicted) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, threeAddresses());
  SettingsScope settings;
  ServerSettings& s = ServerSettings::instance();
  const int32_t saved = s.remoteTimeout;
  s.remoteTimeout = 1;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  std::unique_ptr<KvPeer> a = standIn(ns, kAddresses[0]);  // no answer but to IDENTIFY
  ASSERT_TRUE(a);
  zrtest::StderrCapture log;
  RemoteServerStub* stub = stubIn(ns, ses.r(), kA);
  ASSERT_NE(stub, nullptr);
  RString record;
  EXPECT_FALSE(stub->GetObject(5u, record));
  EXPECT_EQ(stub->error(), 7);
  EXPECT_EQ(stubIn(ns, ses.r(), kA), stub);  // kept while the request runs
  EXPECT_FALSE(stub->GetObject(6u, record));
  EXPECT_EQ(stub->error(), 7);
  ses.r().evictLostRemoteServers();
  EXPECT_EQ(ses.r().remoteServers().count(), 0);
  s.remoteTimeout = saved;
  const std::string text = log.text();
  const std::string line = "remote request time-out: REMOTE_TIMEOUT reached, peer 192.0.2.10\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  ASSERT_TRUE(a->waitForRequests(2, 10000));
  const std::vector<KvRequest> sent = a->requests();
  ASSERT_EQ(sent.size(), 2u);  // the identification and the first request only
  EXPECT_EQ(sent[1].code, 7);
  EXPECT_EQ(ses.close(), "ok");
}
