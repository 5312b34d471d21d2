// Content update and delivery end to end: a KvStub client of the real
// kvserver (with lumastore and the cache and full-text stand-ins, in a
// network namespace of the test's own) offers a document's content on a
// listening socket and has it delivered to another, as the client API
// does; the bytes that arrive behind the data header are the stored ones.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/doccache/stub/protbase.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "kit/delivery.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace contente2e {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string content(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k)
    s[k] = static_cast<char>((k * 7 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

// A listening socket made in the namespace, for content the client offers.
int listenerIn(const zrtest::NetNamespace& ns) {
  int port = 0;
  return kvtest::listenIn(ns, "127.0.0.1", &port);
}

}  // namespace

// A document gets content, is delivered, gets new content (the index
// exchanged, the old content removed from the cache) and is delivered
// again; a lock the client holds survives an update; a collection takes no
// content and a document without any delivers none.
TEST(ContentE2eTest, UpdateDeliverUpdateAgain) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> c = road.client(true, false, false);
  ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));

  ObjIdArray rootChildren;
  ASSERT_TRUE(c->children(ObjectID(0u), rootChildren));
  uint32_t top = 0;
  for (int32_t k = 0; k < rootChildren.count(); ++k) {
    RString record;
    ASSERT_TRUE(c->GetObject(rootChildren[k], record));
    if (valueOf(record, "Name=") == "rootcollection") top = rootChildren[k].value();
  }
  ASSERT_NE(top, 0u);
  const std::string parent = "Parent=" + idText(top) + "\n";
  ObjectID doc, empty, coll;
  ASSERT_TRUE(
      c->InsertObject("Type=Document\nDocumentType=text\nName=content-doc\nTitle=en:Content\n",
                      parent.c_str(), doc));
  ASSERT_TRUE(
      c->InsertObject("Type=Document\nDocumentType=text\nName=empty-doc\n", parent.c_str(), empty));
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=collection\nName=content-coll\n",
                              parent.c_str(), coll));

  const std::string first = content(200000, 1);
  const std::string second = content(3000, 2);
  {
    zrtest::Offer offer(listenerIn(ns), first);
    ASSERT_TRUE(c->putDocument("127.0.0.1", offer.port(), doc, "")) << c->error();
  }
  RString record;
  ASSERT_TRUE(c->GetObject(doc, record));
  const RString firstPath = valueOf(record, "Path=");
  EXPECT_TRUE(firstPath.startsWith("DC0x")) << str(record);
  EXPECT_GT(valueOf(record, "ZR_Checksum=").length(), 0) << str(record);
  {
    roadkit::Receiver r(ns);
    TextRange whole;
    ASSERT_TRUE(c->pipeDocumentRef("127.0.0.1", r.port(), doc, whole, 7)) << c->error();
    const zrtest::Delivery& d = r.wait();
    ASSERT_TRUE(d.header.complete());
    EXPECT_EQ(d.header.refno(), 7);
    EXPECT_EQ(d.header.size(), static_cast<int32_t>(first.size()));
    EXPECT_TRUE(d.bytes == first);
  }

  // The client's own lock survives the update: another session cannot lock.
  ASSERT_TRUE(c->GetAndLock(doc, record)) << c->error();
  {
    zrtest::Offer offer(listenerIn(ns), second);
    ASSERT_TRUE(c->putDocument("127.0.0.1", offer.port(), doc, "")) << c->error();
  }
  SmartPtr<KvStub> other = road.client(true, false, false);
  ASSERT_TRUE(other.ptr() != nullptr);
  ASSERT_TRUE(other->Identify("reader", road.trustedPassword("reader", "system").c_str(), false));
  EXPECT_FALSE(other->GetAndLock(doc, record));
  EXPECT_TRUE(c->Unlock(doc));

  ASSERT_TRUE(c->GetObject(doc, record));
  EXPECT_NE(valueOf(record, "Path="), firstPath);
  {
    roadkit::Receiver r(ns);
    TextRange whole;
    ASSERT_TRUE(c->pipeDocumentRef("127.0.0.1", r.port(), doc, whole, -1)) << c->error();
    const zrtest::Delivery& d = r.wait();
    ASSERT_TRUE(d.header.complete());
    EXPECT_EQ(d.header.refno(), -1);
    EXPECT_TRUE(d.bytes == second);
  }
  // The first content left the cache; the index took the document in once
  // and exchanged it once.
  EXPECT_EQ(road.stashkeep()->requests(ProtocolBase::kREMOVE).size(), 1u);
  EXPECT_EQ(road.seekwell()->count("16"), 1);
  EXPECT_EQ(road.seekwell()->count("18"), 1);

  {
    zrtest::Offer offer(listenerIn(ns), second);
    EXPECT_FALSE(c->putDocument("127.0.0.1", offer.port(), coll, ""));
    EXPECT_EQ(c->error(), 25);
  }
  TextRange whole;
  EXPECT_FALSE(c->pipeDocumentRef("127.0.0.1", 9, empty, whole, -1));
  EXPECT_EQ(c->error(), 25);
  const std::string log = road.kvLog();
  EXPECT_NE(log.find("TUDO "), std::string::npos);
  EXPECT_NE(log.find("TPDO "), std::string::npos);
}

// A document of the second server reaches a client of the first: the first
// server's cache relays what the second server's cache sends to it (the
// other session asked with reference number 666).
TEST(ContentE2eTest, DocumentOfAnotherServerIsRelayed) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(true, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("relay", "system", password)) << a.dbLog();
  ASSERT_TRUE(b.addUser("relay", "system", password)) << b.dbLog();

  // The document on the second server, with its content.
  const std::string text = content(150000, 9);
  SmartPtr<KvStub> cb = b.client(true, false, false);
  ASSERT_TRUE(cb.ptr() != nullptr) << b.kvLog();
  ASSERT_TRUE(cb->Identify("relay", password.c_str(), false)) << cb->error();
  const ObjectID topB = cb->collectionByName("rootcollection");
  ASSERT_NE(topB.value(), 0u);
  ObjectID doc;
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=text\nName=relayed\n",
                               ("Parent=" + idText(topB.value()) + "\n").c_str(), doc));
  {
    zrtest::Offer offer(listenerIn(ns), text);
    ASSERT_TRUE(cb->putDocument("127.0.0.1", offer.port(), doc, "")) << cb->error();
  }

  // The first server knows the second by its server object.
  { ASSERT_TRUE(a.knowServer(roadkit::kAddress2)) << a.dbLog(); }
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr) << a.kvLog();
  ASSERT_TRUE(c->Identify("relay", password.c_str(), false));
  const ObjectID rootB = roadkit::childWith(*c, ObjectID(0u), "GOid=0xc000020b 0x00000000");
  ASSERT_NE(rootB.value(), 0u) << a.kvLog();
  const ObjectID docL = roadkit::childWith(*c, rootB, "Name=relayed");
  ASSERT_NE(docL.value(), 0u) << a.kvLog();

  roadkit::Receiver r(ns);
  TextRange whole;
  ASSERT_TRUE(c->pipeDocumentRef("127.0.0.1", r.port(), docL, whole, 5))
      << c->error() << a.kvLog() << b.kvLog();
  const zrtest::Delivery& d = r.wait();
  ASSERT_TRUE(d.header.complete());
  EXPECT_EQ(d.header.refno(), 666);
  EXPECT_EQ(d.header.size(), static_cast<int32_t>(text.size()));
  EXPECT_TRUE(d.bytes == text);
  // The first cache relayed, the second sent into the relay.
  EXPECT_EQ(a.stashkeep()->requests(ProtocolBase::kPROXY).size(), 1u);
  EXPECT_EQ(b.stashkeep()->requests(ProtocolBase::kSEND).size(), 1u);
}

}  // namespace contente2e
