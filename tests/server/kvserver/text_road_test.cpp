// Document text, CGI output and remote documents end to end: two real
// kvserver/lumastore pairs with their cache and full-text stand-ins in a
// network namespace of the test's own, KvStub clients of the first pair in
// distributed mode. Pipe targets are sockets of the test in the namespace;
// what arrives there is compared byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include "common/doccache/stub/protbase.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "kit/delivery.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/roadkit.h"

namespace textroad {
namespace {

const uint32_t kSecond = 0xc000020bu;  // 192.0.2.11, the second pair

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string randomBytes(size_t n) {
  std::mt19937 gen(55);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The cache stand-in's canned CGI output (tools/standins/stashkeep.cpp).
std::string cgiOutput(const std::string& record, const std::string& additional) {
  return "CGI-Record:\n" + record + "\nCGI-Additional:\n" + additional + "\n";
}

// Both pairs with their stand-ins (each cache answering remote documents
// with its own text), a user of both, the first server knowing the
// second by its server object, and a distributed client of the first.
class TwoPairs {
 public:
  explicit TwoPairs(const zrtest::NetNamespace& ns) : ns_(ns) {
    zrtest::writeFile(files_.path() + "/a", remoteA);
    zrtest::writeFile(files_.path() + "/b", remoteB);
    roadkit::pairSpecs(true, &specA_, &specB_);
    specA_.stashkeepOptions = {"-remote-answer", files_.path() + "/a"};
    specB_.stashkeepOptions = {"-remote-answer", files_.path() + "/b"};
    a.reset(new roadkit::Road(ns, specA_));
    b.reset(new roadkit::Road(ns, specB_));
  }
  // Starts everything; an empty text or what went wrong.
  std::string start() {
    if (!a->start()) return "first pair: " + a->dbLog() + a->kvLog();
    if (!b->start()) return "second pair: " + b->dbLog() + b->kvLog();
    password = roadkit::Road::freshPassword();
    for (roadkit::Road* road : {a.get(), b.get()}) {
      SmartPtr<KvStub> sys = road->systemClient();
      ObjectID group;
      if (sys.ptr() == nullptr || !sys->InsertObject("TType=Group\nUGroup=users\n", "", group))
        return "group";
      (road == a.get() ? sysA : sysB) = sys;
    }
    if (!a->addUser("texter", "users", password) || !b->addUser("texter", "users", password))
      return "users";
    if (!a->knowServer(roadkit::kAddress2)) return "server object";
    c = a->client(true, true, false);
    if (c.ptr() == nullptr || !c->Identify("texter", password.c_str(), false)) return "client";
    return "";
  }
  // A new document with content on a pair (through that pair's system
  // client cl).
  ObjectID document(KvStub& cl, const std::string& name, const std::string& bytes) {
    const ObjectID top = cl.collectionByName("rootcollection");
    ObjectID doc;
    if (top.value() == 0 ||
        !cl.InsertObject(("Type=Document\nDocumentType=text\nName=" + name + "\n").c_str(),
                         ("Parent=" + idText(top.value()) + "\n").c_str(), doc))
      return ObjectID(0u);
    int port = 0;
    zrtest::Offer offer(kvtest::listenIn(ns_, "127.0.0.1", &port), bytes);
    if (!cl.putDocument("127.0.0.1", offer.port(), doc, "")) return ObjectID(0u);
    return doc;
  }

  const std::string remoteA = "the remote document as the first cache fetches it\n";
  const std::string remoteB = "the remote document as the second cache fetches it\n";
  std::unique_ptr<roadkit::Road> a, b;
  std::string password;
  SmartPtr<KvStub> c;           // an ordinary user's distributed client of the first pair
  SmartPtr<KvStub> sysA, sysB;  // system users' clients of each pair

 private:
  const zrtest::NetNamespace& ns_;
  zrtest::TempDir files_;
  roadkit::RoadSpec specA_, specB_;
};

}  // namespace

// A 1 MiB document of each pair read with GETTEXT by a client of the first:
// the own one from the first cache, the other through the second server
// (its own cache); both byte for byte, both event lines written.
TEST(TextRoadTest, DocumentTextOfBothPairs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  TwoPairs p(ns);
  const std::string failure = p.start();
  ASSERT_EQ(failure, "");
  zrtest::FreshLoop loop;
  const std::string textA = randomBytes(1 << 20);
  const std::string textB = textA.substr(1000) + "tail of the second";
  ASSERT_NE(p.document(*p.sysA, "text-a", textA).value(), 0u) << p.sysA->error();
  ASSERT_NE(p.document(*p.sysB, "text-b", textB).value(), 0u) << p.sysB->error();
  const ObjectID topA = roadkit::childWith(*p.c, ObjectID(0u), "Name=rootcollection");
  const ObjectID docA = roadkit::childWith(*p.c, topA, "Name=text-a");
  const ObjectID rootB =
      roadkit::childWith(*p.c, ObjectID(0u), "GOid=" + idText(kSecond) + " 0x00000000");
  ASSERT_NE(rootB.value(), 0u) << p.a->kvLog();
  const ObjectID docB = roadkit::childWith(*p.c, rootB, "Name=text-b");
  ASSERT_NE(docA.value(), 0u);
  ASSERT_NE(docB.value(), 0u);
  struct Case {
    ObjectID doc;
    const std::string* bytes;
  } cases[] = {{docA, &textA}, {docB, &textB}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.doc.value());
    ZRDcHeader header;
    RString text;
    TextRange whole;
    ASSERT_TRUE(p.c->getText(rs("ObjectID=" + idText(k.doc.value()) + "\n"), whole, header, text))
        << p.c->error() << p.a->kvLog() << p.b->kvLog();
    EXPECT_EQ(text.length(), static_cast<int>(k.bytes->size()));
    EXPECT_TRUE(str(text) == *k.bytes);
  }
  // A record without an object id names a cache path: not for an ordinary
  // user (the cache is not asked), but for a system user.
  RString record;
  ASSERT_TRUE(p.c->GetObject(docA, record));
  const RString path = valueOf(record, "Path=");
  ZRDcHeader header;
  RString text;
  EXPECT_FALSE(p.c->getText(path, TextRange(), header, text));
  EXPECT_EQ(p.c->error(), 1);
  EXPECT_EQ(p.a->stashkeep()->requests(ProtocolBase::kGET).size(), 1u);
  SmartPtr<KvStub> sys = p.a->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  ASSERT_TRUE(sys->getText(path, TextRange(), header, text)) << sys->error();
  EXPECT_TRUE(str(text) == textA);
  EXPECT_EQ(p.a->stashkeep()->requests(ProtocolBase::kGET).size(), 2u);
  EXPECT_EQ(p.b->stashkeep()->requests(ProtocolBase::kGET).size(), 1u);
  EXPECT_NE(p.a->kvLog().find("TTXT "), std::string::npos);
  EXPECT_NE(p.b->kvLog().find("TTXT "), std::string::npos);
}

// CGI output and remote documents of each pair for a client of the first:
// fetched (45, 39) and piped to the test's socket (46, 41). The record names
// the serving server by "ServId="; the second pair's remote document is
// relayed through the first cache, sent into the relay with reference
// number 666, the relay asked with the client's number unchanged (a
// negative one reaches the own cache as -1).
TEST(TextRoadTest, CgiAndRemoteDocumentsOfBothPairs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  TwoPairs p(ns);
  const std::string failure = p.start();
  ASSERT_EQ(failure, "");
  zrtest::FreshLoop loop;
  struct Case {
    const char* name;
    std::string record;
    roadkit::Road* serving;
    const std::string* remote;
    int32_t remoteRef;  // the reference number that arrives for 41 (asked with -3)
  } cases[] = {
      {"own", "Type=Document\nDocumentType=CGI\nPath=/cgi-bin/a\n", p.a.get(), &p.remoteA, -1},
      {"second",
       "Type=Document\nDocumentType=CGI\nPath=/cgi-bin/b\nServId=" + idText(kSecond) + "\n",
       p.b.get(), &p.remoteB, 666},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RString record = rs(k.record);
    RString out;
    ASSERT_TRUE(p.c->getCGI(record, "x=1", out)) << p.c->error() << p.a->kvLog();
    EXPECT_EQ(str(out), cgiOutput(k.record, "x=1"));
    ASSERT_TRUE(p.c->getRemote(record, "y=2", out)) << p.c->error();
    EXPECT_EQ(str(out), *k.remote);
    {
      roadkit::Receiver r(ns);
      ASSERT_TRUE(p.c->pipeCGI("127.0.0.1", r.port(), record, "z=3", 11)) << p.c->error();
      const zrtest::Delivery& d = r.wait();
      ASSERT_TRUE(d.arrived);
      EXPECT_EQ(d.header.refno(), 11);
      EXPECT_EQ(d.bytes, cgiOutput(k.record, "z=3"));
    }
    {
      roadkit::Receiver r(ns);
      ASSERT_TRUE(p.c->pipeRemote(record, "w=4", "127.0.0.1", r.port(), -3)) << p.c->error();
      const zrtest::Delivery& d = r.wait();
      ASSERT_TRUE(d.arrived);
      EXPECT_EQ(d.header.refno(), k.remoteRef);
      EXPECT_EQ(d.bytes, *k.remote);
    }
    for (int32_t code : {ProtocolBase::kGETCGI, ProtocolBase::kGETREMOTE, ProtocolBase::kSENDCGI,
                         ProtocolBase::kSENDREMOTE})
      EXPECT_EQ(k.serving->stashkeep()->requests(code).size(), 1u) << code;
  }
  const std::vector<std::string> proxy = p.a->stashkeep()->requests(ProtocolBase::kPROXY);
  ASSERT_EQ(proxy.size(), 1u);
  EXPECT_NE(proxy[0].find("number=-3"), std::string::npos) << proxy[0];
  const std::vector<std::string> sent = p.b->stashkeep()->requests(ProtocolBase::kSENDREMOTE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("refno=666"), std::string::npos) << sent[0];
  const std::string log = p.a->kvLog();
  for (const char* tag : {"TGCG ", "TGRM ", "TPCG ", "TPRM "})
    EXPECT_NE(log.find(tag), std::string::npos) << tag;
}

}  // namespace textroad
