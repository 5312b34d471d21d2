// The insertion executors and the text exchanges end to end: two pairs of
// the real kvserver and lumastore (kvserver on port 418 of each address),
// each with its document cache and full-text stand-ins. A distributed
// client of the first pair inserts a collection, documents with and
// without text, an anchor and links there, exchanges a document's and a
// version's text, then inserts below a collection of the second pair
// (reached through a local dummy): the objects live there, with the text
// in the second pair's cache.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/doccache/common/storedpath.h"
#include "common/doccache/stub/dcstub.h"
#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace insertionroad {
namespace {

using clientwire::Wire;

const uint32_t kDistributed = 0x80000000u;
const uint32_t kAny = 0xffffffffu;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Printable random text (a request carries it up to its first NUL).
std::string randomText(size_t n) {
  std::mt19937 random{std::random_device{}()};
  std::string s(n, ' ');
  for (char& ch : s) ch = static_cast<char>(' ' + random() % 95);
  return s;
}

// The text the pair's cache holds under path ("" when none).
std::string cached(const zrtest::NetNamespace& ns, const roadkit::Road& road,
                   const std::string& path) {
  std::string out;
  ns.inside([&] {
    SmartPtr<DcStub> dc =
        new DcStub(RString(""), RString(road.stashkeep()->registry().c_str()), false, 20, true);
    ZRDcHeader header;
    RString data;
    if (dc->get_text(header, data, RString(path.c_str()), ZRRangeSpec()).ok()) out = str(data);
  });
  return out;
}

std::string valueIn(const RString& record, const char* key) { return str(valueOf(record, key)); }

// The object id part of a record's "GOid=" value.
uint32_t objectOf(const RString& record) { return GlobalOid(valueOf(record, "GOid=")).id; }

}  // namespace

TEST(InsertionRoadTest, OwnAndRemoteInsertions) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec specA, specB;
  roadkit::pairSpecs(true, &specA, &specB);
  roadkit::Road a(ns, specA), b(ns, specB);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;

  // The same user with the same password on both servers: the first
  // server's session reaches the second as the client's user.
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("carl", "system", password)) << a.kvLog();
  ASSERT_TRUE(b.addUser("carl", "system", password)) << b.kvLog();
  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() && c->Identify("carl", password.c_str(), false)) << a.kvLog();
  SmartPtr<KvStub> writerA = a.client(true, false, false);
  SmartPtr<KvStub> writerB = b.client(true, false, false);
  ASSERT_TRUE(writerA.ptr() && writerB.ptr());
  ASSERT_TRUE(writerA->Identify("writer", a.trustedPassword("writer", "system").c_str(), false));
  ASSERT_TRUE(writerB->Identify("writer", b.trustedPassword("writer", "system").c_str(), false));

  ObjIdArray tops;
  ASSERT_TRUE(c->getObjByQuery("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  const ObjectID top = tops[0];

  // A collection and a document with text in it: the text in the cache,
  // the record pointing at it, the index told, the collection unlocked.
  ObjectID coll;
  ASSERT_TRUE(c->InsColl("Type=Document\nDocumentType=collection\nName=ins\n", top, coll))
      << c->error();
  const std::string text = randomText(64 * 1024);
  ObjectID doc;
  ASSERT_TRUE(c->InsDoc("Type=Document\nDocumentType=text\nName=withtext\nTitle=en:withtext\n",
                        coll, text.c_str(), doc))
      << c->error() << a.kvLog();
  RString record;
  ASSERT_TRUE(c->GetObject(doc, record)) << c->error();
  const std::string path = valueIn(record, "Path=");
  EXPECT_EQ(path.size(), 23u) << str(record);
  EXPECT_EQ(path.compare(0, 4, "DC0x"), 0) << str(record);
  EXPECT_EQ(valueIn(record, "ZR_Checksum="), zrtest::StashKeep::checksumOf(text)) << str(record);
  EXPECT_EQ(valueIn(record, "Name="), "withtext") << str(record);
  EXPECT_EQ(valueIn(record, "GOid=").compare(0, 11, "0xc000020a "), 0) << str(record);
  EXPECT_EQ(cached(ns, a, path), text);
  EXPECT_GE(a.seekwell()->count("16"), 1);
  RString collRecord;
  ASSERT_TRUE(c->GetObject(coll, collRecord));
  const ObjectID collHere(objectOf(collRecord));
  ASSERT_TRUE(writerA->GetAndLock(collHere, collRecord)) << writerA->error();
  EXPECT_TRUE(writerA->Unlock(collHere));

  // Without text: no path.
  ObjectID plain;
  ASSERT_TRUE(c->InsDoc("Type=Document\nDocumentType=text\nName=plain\n", coll, "", plain))
      << c->error();
  ASSERT_TRUE(c->GetObject(plain, record));
  EXPECT_EQ(valueIn(record, "Path="), "") << str(record);

  // The text exchanged: the new text in the cache, the old one gone; a
  // wrong old path is refused.
  const std::string newText = randomText(1000);
  EXPECT_FALSE(c->EditText(doc, "DC0x00000999 0xffffffff", "", newText.c_str()));
  EXPECT_EQ(c->error(), 9);
  ASSERT_TRUE(c->EditText(doc, path.c_str(), "", newText.c_str())) << c->error() << a.kvLog();
  ASSERT_TRUE(c->GetObject(doc, record));
  const std::string newPath = valueIn(record, "Path=");
  EXPECT_NE(newPath, path);
  EXPECT_EQ(cached(ns, a, newPath), newText);
  EXPECT_EQ(cached(ns, a, path), "");
  EXPECT_EQ(valueIn(record, "ZR_Checksum="), zrtest::StashKeep::checksumOf(newText));
  EXPECT_GE(a.seekwell()->count("18"), 1);

  // A version's text: the checked-out version gets its own.
  ASSERT_TRUE(c->checkInVersion(doc, kAny, kAny, "first", false)) << c->error();
  ObjectID experimental;
  ASSERT_TRUE(c->checkOutVersion(doc, experimental)) << c->error();
  ASSERT_TRUE(c->GetObject(experimental, record));
  const std::string versionPath = valueIn(record, "Path=");
  const std::string versionText = randomText(500);
  ASSERT_TRUE(c->editVersion(experimental, versionPath.c_str(), "", versionText.c_str()))
      << c->error() << a.kvLog() << a.dbLog();
  ASSERT_TRUE(c->GetObject(experimental, record));
  EXPECT_EQ(cached(ns, a, valueIn(record, "Path=")), versionText);
  ASSERT_TRUE(c->GetObject(doc, record));
  EXPECT_EQ(valueIn(record, "Path="), newPath);

  // An anchor; links from it through a raw client (the stub has no link
  // request), in distributed mode: the ids answered are the session's.
  ObjectID anchor;
  ASSERT_TRUE(c->InsAnch("Type=Anchor\nPosition=0 4\n", doc, anchor)) << c->error();
  ASSERT_TRUE(c->GetObject(anchor, record)) << c->error();
  EXPECT_EQ(valueIn(record, "Type="), "Anchor") << str(record);
  {
    roadkit::RawClient raw(ns, a);
    ASSERT_TRUE(raw.start(740 | kDistributed, "carl", password)) << raw.seen();
    const Wire& w = raw.wire();
    Wire::Reply r = raw.call(9, Wire::str("Name=plain"));
    ASSERT_EQ(w.getI32(r), 0);
    ASSERT_EQ(w.getI32(r), 1);
    const uint32_t destination = w.getU32(r);
    r = raw.call(15, w.u32(destination) + Wire::str("Type=Anchor\nPosition=1 2\n"));
    ASSERT_EQ(w.getI32(r), 0);
    const uint32_t source = w.getU32(r);
    for (uint32_t to : {destination, 0u}) {
      SCOPED_TRACE(to == 0 ? "no destination" : "to the document");
      r = raw.call(16, w.u32(source) + w.u32(to) + w.u32(0) + Wire::str("Type=Link\n"));
      ASSERT_EQ(r.code, 16);
      ASSERT_EQ(w.getI32(r), 0);
      const uint32_t link = w.getU32(r);
      r = raw.call(7, w.u32(link));
      ASSERT_EQ(w.getI32(r), 0);
      const std::string linkRecord = w.getStr(r);
      EXPECT_EQ(str(valueOf(RString(linkRecord.c_str()), "Type=")), "Link") << linkRecord;
      EXPECT_EQ(str(valueOf(RString(linkRecord.c_str()), "ObjectID=")), idText(link)) << linkRecord;
    }
  }

  // Below a collection of the second pair, reached through a local dummy.
  ObjIdArray topsB;
  ASSERT_TRUE(writerB->getObjByQuery("Name=rootcollection", topsB));
  ASSERT_EQ(topsB.count(), 1);
  ObjectID there;
  ASSERT_TRUE(writerB->InsertObject("Type=Document\nDocumentType=collection\nName=there\n",
                                    ("Parent=" + idText(topsB[0].value()) + "\n").c_str(), there))
      << writerB->error();
  ObjIdArray topsA;
  ASSERT_TRUE(writerA->getObjByQuery("Name=rootcollection", topsA));
  ASSERT_EQ(topsA.count(), 1);
  ObjectID dummy;
  ASSERT_TRUE(writerA->InsertObject(
      ("Type=Document\nDocumentType=collection\nName=theredummy\nRemoteID=0xc000020b " +
       idText(there.value()) + "\n")
          .c_str(),
      ("Parent=" + idText(topsA[0].value()) + "\n").c_str(), dummy))
      << writerA->error();
  ObjIdArray found;
  ASSERT_TRUE(c->getObjByQuery("Name=theredummy", found));
  ASSERT_EQ(found.count(), 1);
  ASSERT_TRUE(c->GetObject(found[0], record));
  const ObjectID remote(valueOf(record, "ObjectID="));
  ASSERT_EQ(valueIn(record, "GOid="), "0xc000020b " + idText(there.value())) << str(record);

  const std::string remoteText = randomText(4096);
  ObjectID remoteDoc;
  ASSERT_TRUE(c->InsDoc("Type=Document\nDocumentType=text\nName=remotedoc\n", remote,
                        remoteText.c_str(), remoteDoc))
      << c->error() << a.kvLog() << b.kvLog();
  ASSERT_TRUE(c->GetObject(remoteDoc, record)) << c->error();
  EXPECT_EQ(valueIn(record, "GOid=").compare(0, 11, "0xc000020b "), 0) << str(record);
  const uint32_t remoteDocThere = objectOf(record);
  RString recordThere;
  ASSERT_TRUE(writerB->GetObject(ObjectID(remoteDocThere), recordThere));
  EXPECT_EQ(cached(ns, b, valueIn(recordThere, "Path=")), remoteText) << str(recordThere);
  EXPECT_EQ(cached(ns, a, valueIn(recordThere, "Path=")), "");
  ObjIdArray children;
  ASSERT_TRUE(writerB->children(there, children));
  EXPECT_TRUE(children.contains(ObjectID(remoteDocThere)));

  ObjectID remoteColl, remoteAnchor;
  ASSERT_TRUE(
      c->InsColl("Type=Document\nDocumentType=collection\nName=remotecoll\n", remote, remoteColl))
      << c->error();
  ASSERT_TRUE(c->GetObject(remoteColl, record));
  EXPECT_EQ(valueIn(record, "GOid=").compare(0, 11, "0xc000020b "), 0) << str(record);
  ASSERT_TRUE(c->InsAnch("Type=Anchor\nPosition=0 1\n", remoteDoc, remoteAnchor)) << c->error();
  ASSERT_TRUE(c->GetObject(remoteAnchor, record));
  EXPECT_EQ(valueIn(record, "GOid=").compare(0, 11, "0xc000020b "), 0) << str(record);

  // Refusals: the text of another server's document is not exchanged; a
  // document under another server's document is refused there.
  EXPECT_FALSE(c->EditText(remoteDoc, valueIn(recordThere, "Path=").c_str(), "", "x"));
  EXPECT_EQ(c->error(), 1);
  ObjectID refused;
  EXPECT_FALSE(c->InsDoc("Type=Document\nDocumentType=text\nName=no\n", remoteDoc, "", refused));
  EXPECT_EQ(c->error(), 11);  // the other database's: no such collection

  const std::string logA = a.kvLog(), logB = b.kvLog();
  for (const char* tag : {"TICO ", "TIDO ", "TNTX ", "TEVN ", "TIAN ", "TILI "})
    EXPECT_NE(logA.find(tag), std::string::npos) << tag;
  for (const char* tag : {"TICO ", "TIDO ", "TIAN "})
    EXPECT_NE(logB.find(tag), std::string::npos) << tag;
}

}  // namespace insertionroad
