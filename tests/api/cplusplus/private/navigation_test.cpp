// children and parents of ZR_API_KVCSP against a session-server peer of the
// test's own: the refusals, the server pool, the listing request each kind
// of collection costs, and the linked versions of the one-request listing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/errorhandler/errorcollector.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace navigation_test {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The objects of the peer's database by id, and the names that find them.
const std::map<uint32_t, std::string> kRecords = {
    {20, "Type=Document\nDocumentType=collection\nCollectionType=ServColl\nUServer=10.0.0.5\n"},
    {21, "Type=Document\nDocumentType=collection\nCollectionType=ServColl\nUServer=pool.test\n"},
    {22, "Type=Document\nDocumentType=collection\nCollectionType=ServColl\n"},
    {23, "Type=Document\nDocumentType=collection\nGOid=0xff000001 0x00000017\n"},
    {24, "Type=Document\nDocumentType=collection\nGOid=0x7f000001 0x00000018\nSortOrder=N\n"},
    {25, "Type=Anchor\n"},
    {26, "Type=Document\nDocumentType=text\n"},
    {27, "Type=Anchor\nGDest=0x7f000001 0x0000001e\n"},
    {30, "Type=Document\nDocumentType=text\nGOid=0x7f000001 0x0000001e\nName=c1\n"},
    {31, "Type=Document\nDocumentType=text\nGOid=0x7f000001 0x0000001f\nName=c2\n"},
};
const std::map<std::string, uint32_t> kNames = {
    {"pool", 20}, {"hostpool", 21}, {"nopool", 22}, {"remote", 23},
    {"coll", 24}, {"anchor", 25},   {"text", 26},   {"link", 27},
};

std::string record(uint32_t id) {
  char line[32];
  std::snprintf(line, sizeof line, "ObjectID=0x%08x\n", id);
  return line + kRecords.at(id);
}

// A text peer of protocol 740 that serves kRecords: names (9), global ids
// (43, every one mapped to 40, the pool server's root), records (79, 80),
// the children 30 and 31 of every collection (44, 81; 30 linked as version
// 1.0) and the parents of 30 (4).
class NavigationTest : public ::testing::Test {
 protected:
  NavigationTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {
    start(740);
  }
  // The peer speaking protocol version, and the API connected to it. As a
  // server of that version answers, the peer answers the requests of every
  // version: the record by id (7, 79), the records of ids (11, 80).
  void start(uint32_t version) {
    api_.reset();
    KvPeer::Ready ready;
    ready.word = version;
    peer_.reset(new KvPeer(false, ready));
    answer(24, [](const KvRequest&) { return KvPeer::str("0x0000002a alice"); });
    answer(26, [](const KvRequest&) { return KvPeer::str(""); });
    answer(9, [](const KvRequest& q) {
      const std::string name = q.body.substr(5, q.body.size() - 6);  // "Name=" ... NUL
      return kNames.count(name) ? "0 1 " + std::to_string(kNames.at(name)) + " " : "0 0 ";
    });
    answer(43, [](const KvRequest&) { return std::string("0 40 "); });
    answer(79, [](const KvRequest& q) {
      const uint32_t id = uint32_t(std::stoul(q.body.substr(q.body.find(' ') + 1)));
      return "0 " + KvPeer::str(record(id));
    });
    answer(7, [](const KvRequest& q) {
      return "0 " + KvPeer::str(record(uint32_t(std::stoul(q.body))));
    });
    const auto children = [](const KvRequest&) {
      const std::string a = record(30), b = record(31);
      return "0 2 30 31 " + std::to_string(a.size()) + " " + std::to_string(b.size()) + " " + a + b;
    };
    answer(80, children);
    answer(11, children);
    answer(44, [](const KvRequest&) { return std::string("0 2 30 31 "); });
    answer(4, [](const KvRequest&) { return std::string("0 1 24 "); });
    answer(81, [](const KvRequest&) {
      const std::string a =
          "ObjectID=0x0000001e\nZR_GOID=0x7f000001 0x0000001e\n"
          "ZR_LinkedVersion=1.0\n";
      const std::string b = "ObjectID=0x0000001f\nZR_GOID=0x7f000001 0x0000001f\n";
      return "0 2 " + std::to_string(a.size()) + " " + std::to_string(b.size()) + " " + a + b;
    });
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
  }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  // The codes of the requests after the automatic identification and the
  // statistics of the type table.
  std::vector<int32_t> codes() {
    std::vector<int32_t> out;
    for (const KvRequest& r : peer_->requests())
      if (r.code != 24 && r.code != 26) out.push_back(r.code);
    return out;
  }
  size_t mark() { return peer_->requests().size(); }
  std::vector<int32_t> codesSince(size_t from) {
    std::vector<int32_t> out;
    const std::vector<KvRequest> all = peer_->requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].code != 26) out.push_back(all[i].code);
    return out;
  }

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
};

std::string listing(const ZR_API_ObjectArray& a) {
  std::string out;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    ZR_API_String name, version;
    o.value("Name", name);
    out += (i ? " " : "") + zrtest::apiText(name);
    if (o.value("ZR_LinkedVersion", version)) out += "@" + zrtest::apiText(version);
  }
  return out;
}

TEST_F(NavigationTest, ChildrenRefusalsAndListings) {
  ASSERT_EQ(zrtest::apiReasons(api_->server_()->error()), "");
  struct Case {
    const char* object;
    const char* reasons;
    std::vector<int32_t> requests;  // after the identification
    const char* listed;
  } cases[] = {
      {"anchor", "50001:9:", {9, 79}, ""},
      {"text", "50001:10:", {9, 79}, ""},
      {"nopool", "50001:7:", {9, 79}, ""},
      {"hostpool", "50001:7:", {9, 79}, ""},  // a host name is no address
      // From 730 one request lists the children with their linked versions.
      {"coll", "", {9, 79, 81, 80}, "c1@1.0 c2"},
      // A remote collection is listed by ids whatever the protocol.
      {"remote", "", {9, 79, 44, 80}, "c1 c2"},
      // A server pool: object 2 of its server, mapped, then listed.
      {"pool", "", {9, 79, 43, 81, 80}, "c1@1.0 c2"},
  };
  for (const Case& c : cases) {
    const size_t from = mark();
    ZR_API_children_In in;
    in.object = c.object;
    const ZR_API_children_Out out = api_->children(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), c.reasons) << c.object;
    EXPECT_EQ(codesSince(from), c.requests) << c.object;
    EXPECT_EQ(listing(out.objects), c.listed) << c.object;
  }
  // The pool's server: 10.0.0.5 read with its first part in the most
  // significant byte, object 2.
  bool mapped = false;
  for (const KvRequest& r : peer_->requests())
    if (r.code == 43)
      mapped = r.body.find(std::to_string(0x0a000005u) + " 2 ") != std::string::npos;
  EXPECT_TRUE(mapped);
}

// A server of protocol 729 lists every collection by its ids (44) and
// reads the records with the older requests (7 for one, 11 for the ids);
// no linked versions are known there.
TEST_F(NavigationTest, ChildrenOfAServerOfProtocol729) {
  start(729);
  ASSERT_EQ(zrtest::apiReasons(api_->server_()->error()), "");
  ASSERT_EQ(api_->server_()->stub()->protocolVersion(), 729);
  const size_t from = mark();
  ZR_API_children_In in;
  in.object = "coll";
  const ZR_API_children_Out out = api_->children(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 7, 44, 11}));
  EXPECT_EQ(listing(out.objects), "c1 c2");
}

TEST_F(NavigationTest, ChildrenParametersAreRefusedBeforeAnythingIsSent) {
  const size_t from = mark();
  ZR_API_children_In in;
  in.object = "coll";
  in.parameters.insert(ZR_API_Attribute("Sort", "x"));
  in.parameters.insert(ZR_API_Attribute("Depth", "1"));
  EXPECT_EQ(zrtest::apiReasons(api_->children(in).error), "50001:86:Depth; 50001:86:Sort");
  EXPECT_EQ(codesSince(from), std::vector<int32_t>{});
}

TEST_F(NavigationTest, ChildrenKeepTheCollectionsOrderAsASetting) {
  ZR_API_children_In in;
  in.object = "coll";
  ZR_API_children_Out out = api_->children(in);
  const ZR_Private_SortParams& p = out.objects.private_().params();
  EXPECT_EQ(p.sortOrder(), "N");
  EXPECT_TRUE(p.sortOrderPriority());
  EXPECT_TRUE(p.typeInfoPriority());
  EXPECT_GT(p.typeInfo().count(), 0);
  // A caller's default order does not override the collection's own.
  ZR_API_SortParams caller;
  caller.setSortOrder("-N", 0);
  out.objects.sort(caller);
  EXPECT_EQ(listing(out.objects), "c1@1.0 c2");
  caller.setSortOrder("-N", 1);
  out.objects.sort(caller);
  EXPECT_EQ(listing(out.objects), "c2 c1@1.0");
}

TEST_F(NavigationTest, ParentsOfADocumentAndOfAnAnchor) {
  ZR_API_parents_In in;
  in.object = "0x7f000001 0x0000001e";  // the child c1, by global id
  answer(43, [](const KvRequest&) { return std::string("0 30 "); });
  answer(80, [](const KvRequest&) {
    const std::string a = record(24);
    return "0 1 24 " + std::to_string(a.size()) + " " + a;
  });
  const ZR_API_parents_Out out = api_->parents(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  ASSERT_EQ(out.objects.count(), 1);
  EXPECT_EQ(out.objects.private_().params().sortOrder(), "#T");
  EXPECT_FALSE(out.objects.private_().params().sortOrderPriority());
  in.object = "anchor";
  EXPECT_EQ(zrtest::apiReasons(api_->parents(in).error), "50001:9:");
}

// The anchors of a document: the anchor query and the retrieval flag of the
// records request, and the refusals before anything is fetched.
TEST_F(NavigationTest, SourceAndDestinationAnchors) {
  answer(8, [](const KvRequest&) { return std::string("0 2 30 31 "); });
  std::string body80;
  answer(80, [&body80](const KvRequest& q) {
    body80 = q.body;
    const std::string a = record(30);
    return "0 1 30 " + std::to_string(a.size()) + " " + a;
  });
  struct Case {
    bool source;
    int32_t options;
    const char* objectQuery;
    std::string reasons;
    std::string query;  // "" with no records request
    std::string flag;
  };
  const Case cases[] = {
      {true, 0, "", "", "TAnchor=Src", "0"},
      {true, 1, "Name=c1 || Name=c2", "", "TAnchor=Src&&(Name=c1 || Name=c2)", "1"},
      {true, 3, "", "50001:85:", "", ""},
      {false, 0, "Name=c1", "", "TAnchor=Dest&&(Name=c1)", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    body80.clear();
    const size_t from = mark();
    ZR_API_Error error;
    ZR_API_ObjectArray objects;
    if (c.source) {
      ZR_API_srcAnchors_In in;
      in.object = "text";
      in.options = c.options;
      in.objectQuery = c.objectQuery;
      const ZR_API_srcAnchors_Out out = api_->srcAnchors(in);
      error = out.error;
      objects = out.objects;
    } else {
      ZR_API_dstAnchors_In in;
      in.object = "text";
      in.objectQuery = c.objectQuery;
      const ZR_API_dstAnchors_Out out = api_->dstAnchors(in);
      error = out.error;
      objects = out.objects;
    }
    EXPECT_EQ(zrtest::apiReasons(error), c.reasons);
    if (c.query.empty()) {
      EXPECT_EQ(codesSince(from), std::vector<int32_t>());
      continue;
    }
    EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 79, 8, 80}));
    EXPECT_EQ(body80, c.flag + " 2 30 31 " + c.query + std::string(1, '\0'));
    EXPECT_EQ(objects.count(), 1);
    EXPECT_EQ(objects.private_().params().sortOrder(), "#T");
  }
  ZR_API_srcAnchors_In in;
  in.object = "anchor";
  const size_t from = mark();
  EXPECT_EQ(zrtest::apiReasons(api_->srcAnchors(in).error), "50001:9:");
  EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 79}));
}

// Locks: the user lock, the session's lock (whose release is not examined)
// and the recursive walk, whose failures come from the error collector,
// which is left off and empty.
TEST_F(NavigationTest, LockAndUnlockByKind) {
  answer(47, [](const KvRequest&) { return std::string("0 "); });
  answer(48, [](const KvRequest&) { return std::string("1 "); });
  answer(29, [](const KvRequest&) { return "0 " + KvPeer::str(record(26)); });
  answer(30, [](const KvRequest&) { return std::string("8 "); });
  answer(7, [](const KvRequest&) { return std::string("8 "); });
  struct Case {
    bool lock;
    int32_t options;
    std::vector<int32_t> codes;
    std::string reasons;
  };
  const Case cases[] = {
      {true, 0, {9, 47}, ""},  {false, 0, {9, 48}, "1:1:"}, {true, 2, {9, 29}, ""},
      {false, 2, {9, 30}, ""}, {true, 4, {}, "50001:85:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lock) + " " + std::to_string(c.options));
    const size_t from = mark();
    ZR_API_Error error;
    if (c.lock) {
      ZR_API_lock_In in;
      in.object = "text";
      in.options = c.options;
      error = api_->lock(in).error;
    } else {
      ZR_API_unlock_In in;
      in.object = "text";
      in.options = c.options;
      error = api_->unlock(in).error;
    }
    EXPECT_EQ(zrtest::apiReasons(error), c.reasons);
    if (!c.lock && c.options == 2) {
      ASSERT_TRUE(peer_->waitForRequests(from + 2, 5000));
    }
    EXPECT_EQ(codesSince(from), c.codes);
  }
  // Recursive (bit 1 then ignored): the start object cannot be read.
  ErrorCollector* collector = ErrorCollector::instance();
  for (bool lock : {true, false}) {
    const size_t from = mark();
    ZR_API_Error error;
    if (lock) {
      ZR_API_lock_In in;
      in.object = "text";
      in.options = 3;
      error = api_->lock(in).error;
    } else {
      ZR_API_unlock_In in;
      in.object = "text";
      in.options = 1;
      error = api_->unlock(in).error;
    }
    EXPECT_TRUE(error.count() > 0);
    EXPECT_FALSE(zrtest::apiReasons(error).empty());
    EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 7}));
    EXPECT_EQ(collector->reasons().count(), 0);
    collector->putError(Reason(1));
    EXPECT_EQ(collector->reasons().count(), 0);  // recording is off again
  }
  // An unknown object: nothing locked, recording off again all the same.
  ZR_API_lock_In in;
  in.object = "nothing";
  in.options = 1;
  EXPECT_FALSE(zrtest::apiReasons(api_->lock(in).error).empty());
  collector->putError(Reason(1));
  EXPECT_EQ(collector->reasons().count(), 0);
  collector->clear();
}

// The anchor walks: a source anchor's destination through its "GDest", the
// source anchors of a destination, an anchor's document.
TEST_F(NavigationTest, AnchorWalks) {
  answer(43, [](const KvRequest&) { return std::string("0 30 "); });
  ZR_API_String name;

  ZR_API_dstOfSrc_In dst;
  dst.object = "link";
  size_t from = mark();
  ZR_API_dstOfSrc_Out d = api_->dstOfSrc(dst);
  EXPECT_EQ(zrtest::apiReasons(d.error), "");
  EXPECT_TRUE(d.object.value("Name", name));
  EXPECT_EQ(zrtest::apiText(name), "c1");
  EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 79, 43, 79}));
  dst.object = "anchor";
  EXPECT_EQ(zrtest::apiReasons(api_->dstOfSrc(dst).error), "50001:27:");
  // A destination that cannot be found: its reasons alone. A new
  // connection, as the first keeps the global id it mapped above.
  start(740);
  answer(43, [](const KvRequest&) { return std::string("8 "); });
  dst.object = "link";
  d = api_->dstOfSrc(dst);
  EXPECT_EQ(zrtest::apiReasons(d.error), "1:8:");
  EXPECT_EQ(d.object.count(), 0);

  std::string body80;
  answer(19, [](const KvRequest&) { return std::string("0 2 30 31 "); });
  answer(80, [&body80](const KvRequest& q) {
    body80 = q.body;
    const std::string a = record(31);
    return "0 1 31 " + std::to_string(a.size()) + " " + a;
  });
  ZR_API_srcsOfDst_In srcs;
  srcs.object = "text";
  srcs.objectQuery = "Name=c2";
  from = mark();
  const ZR_API_srcsOfDst_Out s = api_->srcsOfDst(srcs);
  EXPECT_EQ(zrtest::apiReasons(s.error), "");
  EXPECT_EQ(s.objects.count(), 1);
  EXPECT_EQ(s.objects.private_().params().sortOrder(), "#T");
  EXPECT_EQ(body80, "0 2 30 31 Name=c2" + std::string(1, '\0'));
  EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 19, 80}));
  answer(19, [](const KvRequest&) { return std::string("1 0 "); });
  EXPECT_EQ(zrtest::apiReasons(api_->srcsOfDst(srcs).error), "1:1:");
  // A server of protocol 5 knows no request 19: refused before it is sent.
  {
    KvPeer::Ready ready;
    ready.word = 5;
    KvPeer old(false, ready);
    // Servers before protocol 705 number no replies; before 702 an id
    // list comes without a status.
    old.on(24, [](const KvRequest&) {
      return std::vector<KvReply>{{0, 24, KvPeer::str("0x0000002a alice"), 0, false}};
    });
    old.on(9, [](const KvRequest&) { return std::vector<KvReply>{{0, 9, "1 31 ", 0, false}}; });
    ZR_API_KVCSP oldApi("127.0.0.1", old.port());
    const ZR_API_srcsOfDst_Out refused = oldApi.srcsOfDst(srcs);
    EXPECT_EQ(zrtest::apiReasons(refused.error), "1:26:");
    EXPECT_EQ(refused.objects.count(), 0);
    for (const KvRequest& r : old.requests()) EXPECT_NE(r.code, 19);
  }

  answer(2, [](const KvRequest&) { return std::string("0 31 "); });
  ZR_API_docOfAnchor_In doc;
  doc.object = "anchor";
  from = mark();
  const ZR_API_docOfAnchor_Out o = api_->docOfAnchor(doc);
  EXPECT_EQ(zrtest::apiReasons(o.error), "");
  EXPECT_TRUE(o.object.value("Name", name));
  EXPECT_EQ(zrtest::apiText(name), "c2");
  EXPECT_EQ(codesSince(from), (std::vector<int32_t>{9, 2, 79}));
  answer(2, [](const KvRequest&) { return std::string("8 0 "); });
  EXPECT_EQ(zrtest::apiReasons(api_->docOfAnchor(doc).error), "1:8:");
}

// A listening socket on 127.0.0.1:port (the port of an earlier one).
int listenAgain(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Clones connect anew to the same host and port, whatever the stored error
// of the original: unidentified for an empty user, else identified with
// the trusted value, kept only when the server names that user (or the
// user as system user). A clone is always the plain class.
TEST(CloneTest, ConnectsAnewAndChecksTheIdentity) {
  zrtest::FreshLoop loop;
  zrtest::EnvScope distributed("KVDISTRIBUTED", nullptr), compress("KVCOMPRESS", nullptr);
  zrtest::TempDir dir;
  const std::string trusted = dir.path() + "/.trusted";
  FILE* f = std::fopen(trusted.c_str(), "w");
  ASSERT_TRUE(f != nullptr);
  std::fputs("v\n", f);
  std::fclose(f);
  chmod(trusted.c_str(), 0600);
  zrtest::EnvScope dbs("DIRdbs", dir.path().c_str()), home("HOME", dir.path().c_str());

  int port = 0;
  close(zrtest::listenLoopback(1, &port));
  ZR_API_KVServer original("127.0.0.1", port);  // nobody listens yet
  ASSERT_NE(zrtest::apiReasons(original.server_()->error()), "");

  struct Case {
    const char* user;
    const char* identity;  // what the server answers the setuid identification
    std::string reasons;
  };
  const Case cases[] = {
      {"", "", ""},
      {"alice", "alice(system)", ""},
      {"alice", "alice", ""},
      {"bob", "carol", "50001:80:"},
      {"bob", "bob(admin)", "50001:80:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string(" as ") + c.identity);
    const int fd = listenAgain(port);
    ASSERT_GE(fd, 0);
    KvPeer peer(false, KvPeer::Ready(), fd);
    const std::string identity = c.identity;
    const std::string named = std::string("UName=") + c.user + "\nValue=v\n";
    bool setuid = false;
    peer.on(24, [&identity, &named, &setuid](const KvRequest& q) {
      const bool trustedAsked = q.body.find("AuthType=setuid") != std::string::npos;
      setuid = setuid || q.body.find(named) != std::string::npos;
      const std::string who = trustedAsked ? identity : std::string("guest");
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 " + who), 0, false}};
    });
    ZR_API_clone_In in;
    in.user = c.user;
    ZR_API_clone_Out out = original.clone(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), c.reasons);
    // The trusted value in place of a password.
    EXPECT_TRUE(setuid || !*c.user);
    std::unique_ptr<ZR_API> api(out.api);
    if (!c.reasons.empty()) {
      EXPECT_TRUE(api == nullptr);
      continue;
    }
    ASSERT_TRUE(api != nullptr);
    EXPECT_TRUE(dynamic_cast<ZR_API_KVServer*>(api.get()) == nullptr);
    auto* clone = dynamic_cast<ZR_API_KVCSP*>(api.get());
    ASSERT_TRUE(clone != nullptr);
    EXPECT_EQ(zrtest::apiReasons(clone->server_()->error()), "");
  }
}

// Directory requests: the request bytes go out unchanged (request 92) and
// the reply comes back as a content; refusals give an error content.
TEST_F(NavigationTest, DirectoryRequests) {
  std::string sent;
  answer(92, [&sent](const KvRequest& q) {
    sent = q.body;
    return "0 " + KvPeer::str(q.body.find("GET") != std::string::npos
                                  ? "HTTP/1.0 200 OK\r\n\r\nfound"
                                  : "");
  });
  struct Case {
    std::string request;
    std::string response;
  };
  const Case cases[] = {
      {"GET /users/alice HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nfound"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ZR_API_zrdap_In in;
    in.request = ZR_API_Content(ZR_API_String(c.request.data(), int(c.request.size())));
    ZR_API_zrdap_Out out = api_->zrdap(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_NE(sent.find(c.request), std::string::npos);
    EXPECT_EQ(out.response.length(), int(c.response.size()));
    std::string got(size_t(out.response.length()), '\0');
    if (!got.empty()) {
      EXPECT_EQ(out.response.read(&got[0], int(got.size())), int(got.size()));
    }
    EXPECT_EQ(got, c.response);
  }
  // Without a request content nothing is sent.
  const size_t from = mark();
  ZR_API_zrdap_Out out = api_->zrdap(ZR_API_zrdap_In());
  EXPECT_EQ(zrtest::apiReasons(out.error), "50001:84:");
  EXPECT_FALSE(out.response.ok());
  EXPECT_EQ(codesSince(from), std::vector<int32_t>());

  // A server of protocol 733 has no directory requests.
  KvPeer::Ready ready;
  ready.word = 733;
  KvPeer old(false, ready);
  old.on(24, [](const KvRequest& q) {
    return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x0000002a alice"), 0, false}};
  });
  ZR_API_KVCSP oldApi("127.0.0.1", old.port());
  ZR_API_zrdap_In in;
  in.request = ZR_API_Content(ZR_API_String("GET / HTTP/1.0\r\n\r\n"));
  out = oldApi.zrdap(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:37:; 50001:84:");
  EXPECT_FALSE(out.response.ok());
}

}  // namespace navigation_test
