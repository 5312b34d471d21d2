// Anchor lookups and deletions through the real kvserver and lumastore in a
// network namespace of the test's own: the objects are made by a KvStub
// client, the requests of codes 18 to 21 are sent by a raw client of the
// test's own (the stub has no requests for the old protocol's meanings nor
// for codes 20 and 21). Two pairs (kvserver on port 418 of each address)
// for an old document deletion that spans both servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/doccache/stub/dcstub.h"
#include "common/kestova/recordtext.h"
#include "kit/clientwire.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace {

using clientwire::Wire;

const uint32_t kDistributed = 0x80000000u;

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

using roadkit::RawClient;

}  // namespace

namespace {

// The objects of one pair made through a KvStub client identified as a
// writer of group system (default-server mode: ids are object ids).
class Objects {
 public:
  explicit Objects(const roadkit::Road& road) {
    c = road.client(true, false, false);
    if (!c.ptr() || !c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false))
      return;
    ObjIdArray tops;
    if (!c->getObjByQuery("Name=rootcollection", tops) || tops.count() != 1) return;
    top = tops[0].value();
    ok = true;
  }
  // A new object below parent (0 on failure).
  uint32_t insert(const std::string& record, uint32_t parent) {
    ObjectID id;
    if (!c->InsertObject(record.c_str(), ("Parent=" + idText(parent) + "\n").c_str(), id)) return 0;
    return id.value();
  }
  uint32_t collection(const std::string& name, uint32_t parent) {
    return insert("Type=Document\nDocumentType=collection\nName=" + name + "\n", parent);
  }
  uint32_t document(const std::string& name, uint32_t parent) {
    return insert("Type=Document\nDocumentType=text\nName=" + name + "\nTitle=en:" + name + "\n",
                  parent);
  }
  // A source anchor of document linked to destination (0 on failure).
  uint32_t anchor(uint32_t document, uint32_t destination, int position) {
    ObjectID id;
    if (!c->insertAnchorWithDest(
            ("Type=Anchor\nPosition=" + std::to_string(position) + "\n").c_str(),
            ObjectID(document), id, ObjectID(destination)))
      return 0;
    return id.value();
  }
  bool exists(uint32_t id) {
    RString record;
    return c->GetObject(ObjectID(id), record);
  }
  RString record(uint32_t id) {
    RString r;
    c->GetObject(ObjectID(id), r);
    return r;
  }

  bool ok = false;
  SmartPtr<KvStub> c;
  uint32_t top = 0;
};

std::vector<uint32_t> idsOf(const Wire& w, Wire::Reply& r) {
  std::vector<uint32_t> v(static_cast<size_t>(w.getI32(r)));
  for (uint32_t& id : v) id = w.getU32(r);
  return v;
}

}  // namespace

// One pair: lookups across links for a protocol-740 client, then the
// deletions: a link and a collection (protocol 740), an anchor and a list
// of documents (protocol 5, whose 18 and 19 are deletions). The deleted
// document's incoming link becomes a hint; the sources left over are seen
// by the next lookup.
TEST(AnchorEndToEndTest, LookupsAndDeletionsOnOneServer) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  Objects o(road);
  ASSERT_TRUE(o.ok) << road.kvLog();
  const uint32_t coll = o.collection("anchors", o.top);
  const uint32_t target = o.document("target", coll);
  const uint32_t source = o.document("source", coll);
  const uint32_t other = o.document("other", coll);
  const uint32_t empty = o.collection("empty", coll);
  ASSERT_TRUE(coll && target && source && other && empty);
  const uint32_t a1 = o.anchor(source, target, 1);
  const uint32_t a2 = o.anchor(source, target, 2);
  const uint32_t a3 = o.anchor(source, other, 3);
  ASSERT_TRUE(a1 && a2 && a3) << road.kvLog();
  const std::string password = road.trustedPassword("writer", "system");

  RawClient now(ns, road);
  ASSERT_TRUE(now.start(740, "writer", password)) << now.seen() << road.kvLog();
  const Wire& w = now.wire();
  // The destination of a source anchor: its link's destination object.
  Wire::Reply r = now.call(18, w.u32(a1));
  EXPECT_EQ(r.code, 18);
  EXPECT_EQ(w.getI32(r), 0);
  const uint32_t link1 = w.getU32(r);
  EXPECT_EQ(w.getU32(r), target);
  // A document is no source anchor: no link, 8 and no ids.
  r = now.call(18, w.u32(target));
  EXPECT_EQ(w.getI32(r), 8);
  EXPECT_EQ(Wire::rest(r), "");
  // The sources of a destination, sorted; none for an unlinked one.
  r = now.call(19, w.u32(target));
  EXPECT_EQ(w.getI32(r), 0);
  EXPECT_EQ(idsOf(w, r), (std::vector<uint32_t>{a1, a2}));
  r = now.call(19, w.u32(source));
  EXPECT_EQ(w.getI32(r), 0);
  EXPECT_EQ(idsOf(w, r), std::vector<uint32_t>{});

  // Deleting the collection; deleting the first anchor's link leaves the
  // second anchor as the target's only source.
  r = now.call(21, w.u32(empty));
  EXPECT_EQ(r.code, 21);
  EXPECT_EQ(w.getI32(r), 0);
  EXPECT_FALSE(o.exists(empty));
  r = now.call(20, w.u32(link1));
  EXPECT_EQ(r.code, 20);
  EXPECT_EQ(w.getI32(r), 0) << road.dbLog();
  r = now.call(19, w.u32(target));
  EXPECT_EQ(w.getI32(r), 0);
  EXPECT_EQ(idsOf(w, r), (std::vector<uint32_t>{a2}));

  // An old client: 19 deletes the anchor a3, 18 the listed documents; the
  // link of a2 to the deleted target becomes a hint.
  RawClient old(ns, road);
  ASSERT_TRUE(old.start(5, "writer", password)) << old.seen();
  const Wire& v = old.wire();
  r = old.call(19, v.u32(a3));
  EXPECT_EQ(r.code, 19);
  EXPECT_EQ(v.getI32(r), 0);
  EXPECT_FALSE(o.exists(a3));
  r = old.call(18, v.ids({other, target}));
  EXPECT_EQ(r.code, 18);
  EXPECT_EQ(v.getI32(r), 0);
  EXPECT_EQ(Wire::rest(r), "");
  EXPECT_FALSE(o.exists(target));
  EXPECT_FALSE(o.exists(other));
  ASSERT_TRUE(o.exists(a2));
  EXPECT_NE(str(o.record(a2)).find("Hint="), std::string::npos) << str(o.record(a2));
  // An empty list is refused.
  r = old.call(18, v.ids({}));
  EXPECT_EQ(v.getI32(r), 2);

  const std::string log = road.kvLog();
  for (const char* tag : {"TDBS ", "TSBD ", "TDCO ", "TDLI ", "TDAN ", "TDDO "})
    EXPECT_NE(log.find(tag), std::string::npos) << tag;
}

namespace {

// The local id of the first object the key query finds (protocol 5 reply:
// the id array alone); 0 when none.
uint32_t localIdByName(RawClient& c, const std::string& name) {
  Wire::Reply r = c.call(9, Wire::str("Name=" + name));
  const std::vector<uint32_t> ids = idsOf(c.wire(), r);
  return ids.empty() ? 0 : ids[0];
}

// The "ObjectID=" value of the record of a local id (protocol 5 reply: a
// success flag, then the record); 0 when none.
uint32_t shownId(RawClient& c, uint32_t local) {
  Wire::Reply r = c.call(7, c.wire().u32(local));
  if (c.wire().getI32(r) == 0) return 0;
  const std::string record = c.wire().getStr(r);
  const size_t at = record.find("ObjectID=");
  return at == std::string::npos
             ? 0
             : static_cast<uint32_t>(std::strtoul(record.c_str() + at + 9, nullptr, 16));
}

}  // namespace

// Two pairs on port 418 of their addresses: an old client of the first
// deletes two of its documents and one of the second server (known there
// through a local dummy). The own group goes first and is deleted; the
// other server is asked, and the reply says whether it deleted. A second
// request whose own group fails stops there: the other server is not asked.
TEST(AnchorEndToEndTest, OldDeletionSpanningTwoServers) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec specA, specB;
  roadkit::pairSpecs(false, &specA, &specB);
  roadkit::Road a(ns, specA), b(ns, specB);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  Objects oa(a), ob(b);
  ASSERT_TRUE(oa.ok && ob.ok) << a.kvLog() << b.kvLog();
  const uint32_t there = ob.document("there-doc", ob.collection("there", ob.top));
  ASSERT_NE(there, 0u);
  const uint32_t here = oa.collection("here", oa.top);
  const uint32_t x = oa.document("x-doc", here);
  const uint32_t y = oa.document("y-doc", here);
  const uint32_t dummy =
      oa.insert("Type=Document\nDocumentType=text\nName=dummy-doc\nRemoteID=0xc000020b " +
                    idText(there) + "\n",
                here);
  ASSERT_TRUE(here && x && y && dummy) << a.kvLog();

  RawClient c(ns, a);
  ASSERT_TRUE(c.start(5 | kDistributed, "writer", a.trustedPassword("writer", "system")))
      << c.seen() << a.kvLog();
  const uint32_t lx = localIdByName(c, "x-doc"), ly = localIdByName(c, "y-doc");
  const uint32_t lthere = shownId(c, localIdByName(c, "dummy-doc"));
  ASSERT_TRUE(lx && ly && lthere) << a.kvLog();
  ASSERT_NE(lthere, localIdByName(c, "dummy-doc"))
      << "the dummy is shown as the other server's object";

  Wire::Reply r = c.call(18, c.wire().ids({lthere, ly, lx}));
  EXPECT_EQ(r.code, 18);
  const int32_t err = c.wire().getI32(r);
  EXPECT_FALSE(oa.exists(x));
  EXPECT_FALSE(oa.exists(y));
  EXPECT_EQ(kvtest::occurrences(b.kvLog(), "TDOB "), 1) << b.kvLog();
  EXPECT_EQ(err == 0, !ob.exists(there)) << "error " << err;

  // x is gone: the own group fails first and the other server hears nothing.
  r = c.call(18, c.wire().ids({lx, lthere}));
  EXPECT_NE(c.wire().getI32(r), 0);
  EXPECT_EQ(kvtest::occurrences(b.kvLog(), "TDOB "), 1) << b.kvLog();
}

namespace {

// The anchors of document as their ids (empty when the list fails).
std::vector<uint32_t> anchorIds(KvStub& c, uint32_t document) {
  ObjIdArray ids;
  std::vector<uint32_t> out;
  if (!c.anchors(ObjectID(document), ids)) return out;
  for (int32_t i = 0; i < ids.count(); ++i) out.push_back(ids[i].value());
  return out;
}

}  // namespace

// A deletion that the database refuses takes nothing with it: the
// document keeps its own anchors, and the link of another document to it
// stays a link (not a hint). Each row refuses the deletion otherwise.
TEST(AnchorEndToEndTest, ARefusedDeletionKeepsAnchorsAndIncomingLinks) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  Objects o(road);
  ASSERT_TRUE(o.ok) << road.kvLog();
  SmartPtr<KvStub> other = road.client(true, false, false);
  ASSERT_TRUE(other.ptr() &&
              other->Identify("other", road.trustedPassword("other", "system").c_str(), false));
  SmartPtr<KvStub> reader = road.client(true, false, false);
  ASSERT_TRUE(reader.ptr() &&
              reader->Identify("reader", road.trustedPassword("reader", "users").c_str(), false));
  const uint32_t coll = o.collection("refused", o.top);
  ASSERT_NE(coll, 0u);

  const struct {
    const char* what;
    std::function<bool(uint32_t)> hold;  // refuses the deletion of the document
    std::function<void(uint32_t)> release;
    KvStub* deleter;
  } rows[] = {
      {"locked by another session",
       [&](uint32_t d) {
         RString r;
         return other->GetAndLock(ObjectID(d), r);
       },
       [&](uint32_t d) { other->Unlock(ObjectID(d)); }, o.c.ptr()},
      {"user lock of another user", [&](uint32_t d) { return other->setUserLock(ObjectID(d)); },
       [&](uint32_t d) { other->releaseUserLock(ObjectID(d)); }, o.c.ptr()},
      {"version lock of another session",
       [&](uint32_t d) {
         RString r;
         return other->lockVersion(ObjectID(d), r);
       },
       [&](uint32_t d) { other->unlockVersion(ObjectID(d)); }, o.c.ptr()},
      {"a user without the write right", [&](uint32_t) { return true; }, [&](uint32_t) {},
       reader.ptr()},
  };
  // Objects the database never deletes, or not yet: the server's root
  // collection and a collection with a member. The link to each stays.
  const uint32_t full = o.collection("full", coll);
  const uint32_t member = o.document("member", full);
  const uint32_t pointing = o.document("pointing", coll);
  ASSERT_TRUE(full && member && pointing);
  for (const uint32_t refused : {o.top, full}) {
    const uint32_t link = o.anchor(pointing, refused, 3);
    ASSERT_NE(link, 0u) << road.kvLog();
    EXPECT_FALSE(o.c->DeleteObject(ObjectID(refused))) << refused;
    EXPECT_TRUE(o.exists(refused));
    EXPECT_EQ(str(valueOf(o.record(link), "Hint=")), "") << str(o.record(link));
  }
  int n = 0;
  for (const auto& row : rows) {
    const std::string k = std::to_string(n++);
    const uint32_t doc = o.document("doomed" + k, coll);
    const uint32_t from = o.document("from" + k, coll);
    ASSERT_TRUE(doc && from);
    const uint32_t own = o.anchor(doc, from, 1);
    const uint32_t incoming = o.anchor(from, doc, 2);
    ASSERT_TRUE(own && incoming) << road.kvLog();
    ASSERT_TRUE(row.hold(doc)) << row.what << " " << other->error();
    EXPECT_FALSE(row.deleter->DeleteObject(ObjectID(doc))) << row.what;
    row.release(doc);
    EXPECT_TRUE(o.exists(doc)) << row.what;
    EXPECT_EQ(anchorIds(*o.c, doc), std::vector<uint32_t>{own}) << row.what;
    EXPECT_EQ(str(valueOf(o.record(incoming), "Hint=")), "") << row.what << str(o.record(incoming));
  }
}

// A version checked out does not make the database refuse the deletion of
// its document, whoever checked it out and whatever that session holds on
// the working copy: the whole sequence goes, every version with its
// anchors, and the link to the document becomes a hint. So no anchor is
// lost to a deletion refused afterwards; were the database to refuse here,
// this test shows the anchors that went first.
TEST(AnchorEndToEndTest, ADocumentWithACheckedOutVersionIsDeletedWhole) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;  // check-out copies the stored content in the cache
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::StashKeep& cache = *road.stashkeep();
  zrtest::FreshLoop loop;
  Objects o(road);
  ASSERT_TRUE(o.ok) << road.kvLog();
  SmartPtr<KvStub> other = road.client(true, false, false);
  ASSERT_TRUE(other.ptr() &&
              other->Identify("other", road.trustedPassword("other", "system").c_str(), false));
  SmartPtr<DcStub> dc =
      new DcStub(RString(""), RString(cache.registry().c_str()), false, 20, true);
  const uint32_t coll = o.collection("versioned", o.top);
  ASSERT_NE(coll, 0u);
  const uint32_t kAny = 0xffffffffu;

  const struct {
    const char* what;
    KvStub* checksOut;
    std::function<bool(ObjectID)> hold;  // on the working copy
  } rows[] = {
      {"checked out by the deleting session", o.c.ptr(), [](ObjectID) { return true; }},
      {"checked out and locked by another session", other.ptr(),
       [&](ObjectID v) {
         RString r;
         return other->GetAndLock(v, r);
       }},
      {"checked out and user-locked by another user", other.ptr(),
       [&](ObjectID v) { return other->setUserLock(v); }},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string k = std::to_string(n++);
    LRN stored;
    RString checksum;
    ns.inside([&] { ASSERT_FALSE(dc->put(RString("text"), 0, stored, checksum).failed()); });
    const uint32_t doc =
        o.insert("Type=Document\nDocumentType=text\nName=doc" + k + "\nPath=" +
                     str(stored.toString()) + "\nZR_Checksum=" + str(checksum) + "\n",
                 coll);
    const uint32_t from = o.document("from" + k, coll);
    ASSERT_TRUE(doc && from) << road.kvLog();
    ASSERT_NE(o.anchor(doc, from, 1), 0u) << road.kvLog();
    const uint32_t incoming = o.anchor(from, doc, 2);
    ASSERT_NE(incoming, 0u) << road.kvLog();
    ASSERT_TRUE(o.c->checkInVersion(ObjectID(doc), kAny, kAny, "first", false)) << o.c->error();
    ObjectID copy;
    ASSERT_TRUE(row.checksOut->checkOutVersion(ObjectID(doc), copy)) << row.checksOut->error();
    ASSERT_EQ(anchorIds(*o.c, copy.value()).size(), 1u) << row.what;  // copied with it
    ASSERT_TRUE(row.hold(copy)) << row.what << " " << other->error();

    EXPECT_TRUE(o.c->DeleteObject(ObjectID(doc))) << row.what << " " << o.c->error();
    for (const uint32_t version : {doc, copy.value()}) {
      EXPECT_FALSE(o.exists(version)) << row.what << " " << version;
      EXPECT_TRUE(anchorIds(*o.c, version).empty()) << row.what << " " << version;
    }
    EXPECT_NE(str(valueOf(o.record(incoming), "Hint=")), "") << row.what;
  }
}
