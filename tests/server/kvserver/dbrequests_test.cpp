// Every database request the stub writes, at every version threshold and in
// every encoding: one table of rows, each the exact request the fake server
// expects (encoded by the fake itself), the reply it sends, and what the
// operation must hand back. Rows that send nothing at a version expect
// nothing: any extra byte fails the fake's verdict.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "server/kvserver/dbtest.h"

namespace {

using namespace dbtest;
// Lists of fields are joined with +, which std::vector does not itself provide, so that operator
// comes with the dbtest helpers; a leading count field followed by the ids is the usual shape of
// an id list in these replies.
typedef std::vector<std::string> Fields;

// 0x80000005 is 2147483653, two above INT32_MAX, so an id read back as signed would turn negative;
// rows pass it through requests and replies to check that ids survive as unsigned values.
const uint32_t kBig = 0x80000005u;  // an id above the signed range
// kRec's ObjectID matches kBig and kRec2's matches 9, so GetObjects can pair each record with its
// id; lengths compare with sizeof minus one, the bytes without the array's terminating NUL.
const char kRec[] = "ObjectID=0x80000005\nTitle=en:One\n";
const char kRec2[] = "ObjectID=0x00000009\nTitle=en:Two\n";

// script builds the fake's steps for server version v and call drives the stub and checks its
// results with the same v. Every script is concatenated before any call runs, so the table's row
// order is the order of requests on the wire.
struct Row {
  const char* name;
  std::function<std::string(uint32_t v)> script;
  std::function<void(DBStub& db, uint32_t v)> call;
};

// The usual replies by version.
Fields object(uint32_t v, const std::string& rec) {
  // The object reply's leading field is 1 up to version 706 and 0 from 707; the record follows in
  // both cases.
  return v <= 706 ? Fields{u(1), s(rec)} : Fields{i(0), s(rec)};
}
// From 715 the children reply gains a leading 0 before the caller's list. For example {1, 3}
// (count 1, id 3) is sent as {0, 1, 3} at 740 and as {1, 3} at 714.
Fields children(uint32_t v, const Fields& ids) { return (v > 714 ? Fields{i(0)} : Fields{}) + ids; }
// A request whose reply carries only a 0 status, for operations that hand back nothing but
// success.
std::string ok(int32_t code, uint32_t v, const Fields& args) {
  return expect(code, v, args) + reply(code, v, {i(0)});
}
// A reply of status 0 followed by the id the operation must hand back; errorId(29, v, ..., 42)
// makes InsertObject yield 42.
std::string errorId(int32_t code, uint32_t v, const Fields& args, int32_t id) {
  return expect(code, v, args) + reply(code, v, {i(0), i(id)});
}

// The table is built anew for each parameterised test, and its order must match the calls made in
// the test body.
std::vector<Row> rows() {
  std::vector<Row> r;
  // ---- Reading objects
  r.push_back({"GetObject",
               [](uint32_t v) { return expect(3, v, {u(kBig)}) + reply(3, v, object(v, kRec)); },
               [](DBStub& db, uint32_t) {
                 RString rec;
                 // The request carries kBig unsigned, and the reply comes from object(), so this
                 // row covers both leading-field forms across the versions.
                 EXPECT_TRUE(db.GetObject(kBig, rec));
                 EXPECT_EQ(str(rec), kRec);
               }});
  r.push_back({"retrieveObject",
               [](uint32_t v) {
                 // retrieveObject (code 70) sends two values, and its reply is status then record
                 // at every version.
                 return expect(70, v, {u(2), u(5)}) + reply(70, v, {i(0), s(kRec)});
               },
               [](DBStub& db, uint32_t) {
                 RString rec;
                 EXPECT_TRUE(db.retrieveObject(2, 5, rec));
                 EXPECT_EQ(str(rec), kRec);
               }});
  r.push_back({"GetAndLock",
               [](uint32_t v) {
                 // GetAndLock (27) and ZR_LOCK_VERSION (74) share the same request and reply
                 // shape, differing only in code.
                 return expect(27, v, {u(5)}) + reply(27, v, {i(0), s(kRec)});
               },
               [](DBStub& db, uint32_t) {
                 RString rec;
                 EXPECT_TRUE(db.GetAndLock(5, rec));
                 EXPECT_EQ(str(rec), kRec);
               }});
  r.push_back({"ZR_LOCK_VERSION",
               [](uint32_t v) {
                 return expect(74, v, {u(5)}) + reply(74, v, {i(0), s(kRec)});
               },
               [](DBStub& db, uint32_t) {
                 RString rec;
                 EXPECT_TRUE(db.ZR_LOCK_VERSION(5, rec));
                 EXPECT_EQ(str(rec), kRec);
               }});
  // The server leaves out an object it does not deliver: the caller's ids
  // become the reply's, matching lengths and records one to one.
  r.push_back({"GetObjects",
               [](uint32_t v) {
                 // Inserted as 12, kBig, 9, the ids go out as 9, 12, kBig: the array keeps them
                 // ascending, with kBig last as an unsigned value. The reply delivers only 9 and
                 // kBig; 12 is left out.
                 return expect(4, v, {i(1), a({9, 12, kBig})}) +
                        reply(4, v, records({9, kBig}, {kRec2, kRec}));
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 for (uint32_t id : {12u, kBig, 9u}) ids.insert(id);
                 DbLengths lengths;
                 RString text;
                 // The count is the number of records delivered (2), and ids shrinks to exactly
                 // those, in reply order.
                 EXPECT_EQ(db.GetObjects(1, ids, lengths, text), 2);
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{9, kBig}));
                 EXPECT_EQ(values(lengths),
                           (std::vector<int32_t>{static_cast<int32_t>(sizeof kRec2 - 1),
                                                 static_cast<int32_t>(sizeof kRec - 1)}));
                 // The text is the records laid end to end in reply order, kRec2 before kRec, with
                 // no separator.
                 EXPECT_EQ(str(text), std::string(kRec2) + kRec);
               }});
  // The script is empty, so with an empty id array none of the three operations may write a byte;
  // each must return 0 without asking the server.
  r.push_back({"GetObjects, nothing asked", [](uint32_t) { return std::string(); },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 DbLengths lengths;
                 RString text;
                 EXPECT_EQ(db.GetObjects(0, ids, lengths, text), 0);
                 EXPECT_EQ(db.retrieveObjects(1, ids, lengths, text), 0);
                 EXPECT_EQ(db.GetObjectStats(ids, lengths, text), 0);
               }});
  r.push_back({"retrieveObjects, count 0",
               [](uint32_t v) {
                 // The reply is just a 0 status, meaning no records for the one id asked.
                 return expect(71, v, {u(7), a({3})}) + reply(71, v, {i(0)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 ids.insert(3);
                 DbLengths lengths;
                 // Starting the text as "old" shows that an empty reply clears the outputs rather
                 // than leaving what the caller held; ids, lengths and text all end empty.
                 RString text("old");
                 EXPECT_EQ(db.retrieveObjects(7, ids, lengths, text), 0);
                 EXPECT_EQ(ids.count(), 0);
                 EXPECT_EQ(lengths.count(), 0);
                 EXPECT_EQ(str(text), "");
               }});
  r.push_back(
      {"GetObjectStats",
       [](uint32_t v) { return expect(40, v, {a({3})}) + reply(40, v, records({3}, {"S=1\n"})); },
       [](DBStub& db, uint32_t) {
         ObjIdArray ids;
         ids.insert(3);
         DbLengths lengths;
         RString text;
         EXPECT_EQ(db.GetObjectStats(ids, lengths, text), 1);
         EXPECT_EQ(str(text), "S=1\n");
       }});
  r.push_back({"retrieveChildren",
               [](uint32_t v) {
                 // Reply fields are status 0, count 2, lengths 3 and 2, then one text: "A=1" (3
                 // bytes) and "B=" (2 bytes) joined as "A=1B=".
                 return expect(72, v, {u(4)}) + reply(72, v, {i(0), i(2), i(3), i(2), s("A=1B=")});
               },
               [](DBStub& db, uint32_t) {
                 int32_t count = 0;
                 DbLengths lengths;
                 RString text;
                 EXPECT_TRUE(db.retrieveChildren(4, count, lengths, text));
                 EXPECT_EQ(count, 2);
                 EXPECT_EQ(values(lengths), (std::vector<int32_t>{3, 2}));
                 EXPECT_EQ(str(text), "A=1B=");
               }});
  // ---- Lists of related objects
  r.push_back({"GetLinkBySrc",
               [](uint32_t v) {
                 // After the count 2 come four fields per link: link, source, destination, value.
                 // The first link is 10, 5, -20, -1 and the second 11, 5, 21, 7.
                 return expect(0, v, {u(5)}) +
                        reply(0, v, {i(2), i(10), i(5), i(-20), i(-1), i(11), i(5), i(21), i(7)});
               },
               [](DBStub& db, uint32_t) {
                 DbLinkList links;
                 ASSERT_EQ(db.GetLinkBySrc(5, links), 2);
                 ASSERT_EQ(links.count(), 2);
                 EXPECT_EQ(links[0].link.value(), 10u);
                 EXPECT_EQ(links[0].source.value(), 5u);
                 // -20 arrives as a destination id and reads back unsigned as 0xffffffec, while
                 // the link's value keeps its sign as -1.
                 EXPECT_EQ(links[0].destination.value(), 0xffffffecu);
                 EXPECT_EQ(links[0].value, -1);
                 EXPECT_EQ(links[1].destination.value(), 21u);
               }});
  r.push_back({"GetLinkByDst, none",
               [](uint32_t v) { return expect(1, v, {u(20)}) + reply(1, v, {i(0)}); },
               [](DBStub& db, uint32_t) {
                 DbLinkList links;
                 EXPECT_EQ(db.GetLinkByDst(20, links), 0);
                 EXPECT_EQ(links.count(), 0);
               }});
  r.push_back({"GetDocByAnchor",
               [](uint32_t v) {
                 // kBig is cast to int32 for the reply, which makes it negative on the signed
                 // side, and GetDocByAnchor still returns it unsigned as kBig.
                 return expect(2, v, {u(5)}) + reply(2, v, {i(static_cast<int32_t>(kBig))});
               },
               [](DBStub& db, uint32_t) { EXPECT_EQ(db.GetDocByAnchor(5).value(), kBig); }});
  r.push_back({"GetAnchors",
               [](uint32_t v) {
                 // The count 3 with ids 6, 5, 6 becomes the array {5, 6}, ascending, and 2 is
                 // returned.
                 return expect(5, v, {u(77)}) + reply(5, v, {i(3), i(6), i(5), i(6)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 // Repeats are dropped, and the count is what the array holds.
                 EXPECT_EQ(db.GetAnchors(77, ids), 2);
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{5, 6}));
               }});
  r.push_back({"GetChildColl",
               [](uint32_t v) {
                 // GetChildColl (6) uses children(), so the reply gains its leading 0 from 715 on;
                 // either way the stub yields only the id 3.
                 return expect(6, v, {u(1)}) + reply(6, v, children(v, {i(1), i(3)}));
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_TRUE(db.GetChildColl(1, ids));
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{3}));
               }});
  r.push_back({"GetChildDocColl",
               [](uint32_t v) {
                 // GetChildDocColl is the same exchange under code 8.
                 return expect(8, v, {u(1)}) + reply(8, v, children(v, {i(1), i(4)}));
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_TRUE(db.GetChildDocColl(1, ids));
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{4}));
               }});
  // Up to 714 two requests and their union; from 715 one.
  r.push_back({"GetChildren",
               [](uint32_t v) {
                 // From 715, code 37 replies with status 0, count 3 and ids 3, 4, 8. Before that,
                 // code 6 gives 3, 4 and code 8 gives 4, 8, and the stub merges them into 3, 4, 8
                 // with 4 kept once.
                 if (v > 714)
                   return expect(37, v, {u(1)}) + reply(37, v, {i(0), i(3), i(3), i(4), i(8)});
                 return expect(6, v, {u(1)}) + reply(6, v, {i(2), i(3), i(4)}) +
                        expect(8, v, {u(1)}) + reply(8, v, {i(2), i(4), i(8)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_TRUE(db.GetChildren(1, ids));
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{3, 4, 8}));
               }});
  r.push_back({"GetParentColl",
               [](uint32_t v) {
                 // GetParentColl (7) returns the reply's count (1) together with the id 1.
                 return expect(7, v, {u(3)}) + reply(7, v, {i(1), i(1)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_EQ(db.GetParentColl(3, ids), 1);
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{1}));
               }});
  r.push_back({"GetParentDocColl",
               [](uint32_t v) {
                 // The ids arrive as 2, 1 and leave sorted as 1, 2, with the count 2 returned.
                 return expect(9, v, {u(3)}) + reply(9, v, {i(2), i(2), i(1)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_EQ(db.GetParentDocColl(3, ids), 2);
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{1, 2}));
               }});
  r.push_back({"GetObjByQuery",
               [](uint32_t v) {
                 // From 702 the reply begins with an extra field of 1, then the count 2 and ids 4,
                 // 3. From 709 a trailing "hits" text follows.
                 Fields f = v > 701 ? Fields{u(1)} : Fields{};
                 f = f + Fields{i(2), i(4), i(3)};
                 if (v > 708) f.push_back(s("hits"));
                 return expect(10, v, {s("Name=x")}) + reply(10, v, f);
               },
               [](DBStub& db, uint32_t v) {
                 ObjIdArray ids;
                 RString text;
                 EXPECT_TRUE(db.GetObjByQuery("Name=x", ids, text));
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{3, 4}));
                 // Up to 708 no text is sent, so the stub must hand back an empty text rather than
                 // a stale one.
                 EXPECT_EQ(str(text), v > 708 ? "hits" : "");
               }});
  r.push_back(
      {"InCollections",
       [](uint32_t v) {
         // From version 5 the request starts with a 0 flag; InCollections_sync sends 1 in the same
         // place.
         Fields args = v > 4 ? Fields{i(0)} : Fields{};
         // The reply is count 1 with id 3. InCollections narrows first to {3}, dropping 4, and
         // leaves second as it was.
         return expect(25, v, args + Fields{a({3, 4}), a({1})}) + reply(25, v, {i(1), i(3)});
       },
       [](DBStub& db, uint32_t) {
         ObjIdArray first, second;
         first.insert(3);
         first.insert(4);
         second.insert(1);
         EXPECT_EQ(db.InCollections(first, second), 1);
         EXPECT_EQ(values(first), (std::vector<uint32_t>{3}));
         EXPECT_EQ(values(second), (std::vector<uint32_t>{1}));
       }});
  r.push_back({"InCollections_sync",
               [](uint32_t v) {
                 // Up to 4 nothing is sent and the call must fail without asking the server.
                 if (v <= 4) return std::string();
                 return expect(25, v, {i(1), a({3}), a({1, 2})}) + reply(25, v, {i(1), i(2)});
               },
               [](DBStub& db, uint32_t v) {
                 ObjIdArray first, second;
                 first.insert(3);
                 second.insert(1);
                 second.insert(2);
                 // Unlike InCollections, the sync form writes its result into second: {2} from the
                 // reply of count 1, id 2, or empty with 0 returned at versions up to 4. first is
                 // left as {3} in both cases.
                 EXPECT_EQ(db.InCollections_sync(first, second), v <= 4 ? 0 : 1);
                 EXPECT_EQ(values(second),
                           v <= 4 ? std::vector<uint32_t>{} : std::vector<uint32_t>{2});
                 EXPECT_EQ(values(first), (std::vector<uint32_t>{3}));
               }});
  r.push_back({"InCollsCluster",
               [](uint32_t v) {
                 // InCollsCluster (30) sends the two arrays with no leading flag at any version.
                 return expect(30, v, {a({3}), a({1})}) + reply(30, v, {i(1), i(3)});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray first, second;
                 first.insert(3);
                 second.insert(1);
                 EXPECT_EQ(db.InCollsCluster(first, second), 1);
                 EXPECT_EQ(values(first), (std::vector<uint32_t>{3}));
               }});
  r.push_back(
      {"chkRepl",
       [](uint32_t v) {
         // Up to 705 nothing is written. From 706 the reply is status 0, count 3, then 9, 3, 9.
         if (v <= 705) return std::string();
         return expect(36, v, {u(5), a({3})}) + reply(36, v, {i(0), i(3), i(9), i(3), i(9)});
       },
       [](DBStub& db, uint32_t v) {
         ObjIdArray ids;
         ids.insert(3);
         ObjectIDVector result;
         result.append(1);
         // At old versions the call fails with error 37 and clears the 1 the caller put in result.
         // Otherwise result keeps 9, 3, 9 in order with the repeat, unlike the sorted ObjIdArray.
         EXPECT_EQ(db.chkRepl(5, ids, result), v > 705);
         if (v <= 705) {
           EXPECT_EQ(db.error(), 37);
           EXPECT_EQ(result.count(), 0);
         } else {
           EXPECT_EQ(values(result), (std::vector<uint32_t>{9, 3, 9}));
         }
       }});
  // ---- Inserting objects
  r.push_back({"InsertObject",
               [](uint32_t v) {
                 // InsertObject (29) sends the object text and the second text unchanged and hands
                 // back the id 42 from the reply.
                 return errorId(29, v, {s("Type=Document\n"), s("p=1")}, 42);
               },
               [](DBStub& db, uint32_t) {
                 ObjectID id;
                 EXPECT_TRUE(db.InsertObject("Type=Document\n", "p=1", id));
                 EXPECT_EQ(id.value(), 42u);
               }});
  r.push_back({"InsDoc and InsColl",
               [](uint32_t v) {
                 // InsDoc (12) and InsColl (15) each send the parent 1 with their text, and the
                 // replies give 43 and 44.
                 return errorId(12, v, {u(1), s("Type=Document\n")}, 43) +
                        errorId(15, v, {u(1), s("C=1\n")}, 44);
               },
               [](DBStub& db, uint32_t) {
                 ObjectID doc, coll;
                 EXPECT_TRUE(db.InsDoc(1, "Type=Document\n", doc));
                 EXPECT_TRUE(db.InsColl(1, "C=1\n", coll));
                 EXPECT_EQ(doc.value(), 43u);
                 EXPECT_EQ(coll.value(), 44u);
               }});
  // Each anchor form only where the server takes it: otherwise 26, nothing sent.
  r.push_back({"InsAnch_old and InsAnch_kind",
               [](uint32_t v) {
                 // The old form sends parent and text. The new form sends kind, parent,
                 // destination, text and hint, here kind 1, destination 20 and hint "h".
                 if (v <= 706) return errorId(13, v, {u(77), s("A=1\n")}, 50);
                 return errorId(13, v, {i(1), u(77), u(20), s("A=1\n"), s("h")}, 51);
               },
               [](DBStub& db, uint32_t v) {
                 ObjectID old, kind;
                 EXPECT_EQ(db.InsAnch_old(77, "A=1\n", old), v <= 706);
                 if (v > 706) {
                   EXPECT_EQ(db.error(), 26);
                 }
                 EXPECT_EQ(db.InsAnch_kind(1, 77, 20, "A=1\n", "h", kind), v > 706);
                 if (v <= 706) {
                   EXPECT_EQ(db.error(), 26);
                 }
                 // Only the form that ran sets an id: 50 from the old form, 51 from the new.
                 EXPECT_EQ((v <= 706 ? old : kind).value(), v <= 706 ? 50u : 51u);
               }});
  r.push_back({"InsAnch",
               [](uint32_t v) {
                 if (v <= 706) return errorId(13, v, {u(77), s("A=1\n")}, 50);
                 // From 707 InsAnch uses the new form with kind 0, destination 0 and an empty
                 // hint; the id is 50 at every version.
                 return errorId(13, v, {i(0), u(77), u(0), s("A=1\n"), s("")}, 50);
               },
               [](DBStub& db, uint32_t) {
                 ObjectID id;
                 EXPECT_TRUE(db.InsAnch(77, "A=1\n", id));
                 EXPECT_EQ(id.value(), 50u);
               }});
  r.push_back({"InsAnchDest",
               [](uint32_t v) {
                 // From 707 one request with kind 1 and destination 20 does it all. Before that
                 // the anchor is inserted (13), then a link (14) from the new anchor 50 to 20. The
                 // id handed back is the anchor's 50, not the link's 60.
                 if (v > 706) return errorId(13, v, {i(1), u(77), u(20), s("A=1\n"), s("")}, 50);
                 return errorId(13, v, {u(77), s("A=1\n")}, 50) +
                        errorId(14, v, {u(50), u(20), u(0), s("Type=Link\n")}, 60);
               },
               [](DBStub& db, uint32_t) {
                 ObjectID id;
                 EXPECT_TRUE(db.InsAnchDest(77, "A=1\n", 20, id));
                 EXPECT_EQ(id.value(), 50u);
               }});
  // An old server whose link insertion fails: the anchor is deleted again
  // and the link's error stays.
  r.push_back({"InsAnchHint, link refused",
               [](uint32_t v) {
                 // The new form carries kind 2 and the hint; the reply's status 12 is the whole
                 // answer.
                 if (v > 706)
                   return expect(13, v, {i(2), u(77), u(0), s("A=1\n"), s("the hint")}) +
                          reply(13, v, {i(12)});
                 // The anchor 50 is removed through code 26 with "DeleteObject" up to version 1,
                 // and through code 34 from version 2, whose reply has status 0 and count 0.
                 const std::string undo = v <= 1
                                              ? ok(26, v, {u(50), s("DeleteObject")})
                                              : expect(34, v, {u(50)}) + reply(34, v, {i(0), i(0)});
                 // On old servers the hint travels as a "Hint=" line in the link's text, and the
                 // link's destination is 0.
                 return errorId(13, v, {u(77), s("A=1\n")}, 50) +
                        expect(14, v, {u(50), u(0), u(0), s("Type=Link\nHint=the hint\n")}) +
                        reply(14, v, {i(12)}) + undo;
               },
               [](DBStub& db, uint32_t) {
                 // Starting at 99 shows the id is left untouched when the insertion fails, even
                 // though the anchor 50 was created and then deleted.
                 ObjectID id(99);
                 EXPECT_FALSE(db.InsAnchHint(77, "A=1\n", "the hint", id));
                 EXPECT_EQ(db.error(), 12);
                 EXPECT_EQ(id.value(), 99u);
               }});
  r.push_back({"InsVersionAnchDest and Hint, InsLink, duplicate",
               [](uint32_t v) {
                 // Four requests sent alike at every version: version anchors (76) with kind 1 and
                 // destination 20, then kind 2 and hint "h", then a link (14) from anchor 52, then
                 // duplicate (49). The replies give 52, 53, 61 and 62.
                 return errorId(76, v, {i(1), u(77), u(20), s("A=1\n"), s("")}, 52) +
                        errorId(76, v, {i(2), u(77), u(0), s("A=1\n"), s("h")}, 53) +
                        errorId(14, v, {u(52), u(20), u(0), s("Type=Link\n")}, 61) +
                        errorId(49, v, {u(5), u(1)}, 62);
               },
               [](DBStub& db, uint32_t) {
                 ObjectID a1, a2, link, copy;
                 EXPECT_TRUE(db.InsVersionAnchDest(77, "A=1\n", 20, a1));
                 EXPECT_TRUE(db.InsVersionAnchHint(77, "A=1\n", "h", a2));
                 EXPECT_TRUE(db.InsLink(52, 20, 0, "Type=Link\n", link));
                 EXPECT_TRUE(db.duplicate(5, 1, copy));
                 EXPECT_EQ(
                     std::vector<uint32_t>({a1.value(), a2.value(), link.value(), copy.value()}),
                     (std::vector<uint32_t>{52, 53, 61, 62}));
               }});
  // ---- Changing, moving, deleting and locking
  r.push_back({"ChangeObject, ChangeObject2, MvCp",
               [](uint32_t v) {
                 // Codes in call order: ChangeObject 26, ChangeObject2 50, MvCpDocsColl 20,
                 // MvCpCollsColl 21. The ids inserted as 6, 5 go out as 5, 6, and the empty array
                 // is still sent.
                 return ok(26, v, {u(5), s("add Title=en:x\n")}) +
                        ok(50, v, {u(5), s("rem Title=en:x\n")}) +
                        ok(20, v, {i(1), u(2), u(3), a({5, 6})}) +
                        ok(21, v, {i(0), u(2), u(3), a({})});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 ids.insert(6);
                 ids.insert(5);
                 EXPECT_TRUE(db.ChangeObject(5, "add Title=en:x\n"));
                 EXPECT_TRUE(db.ChangeObject2(5, "rem Title=en:x\n"));
                 EXPECT_TRUE(db.MvCpDocsColl(1, 2, 3, ids));
                 EXPECT_TRUE(db.MvCpCollsColl(0, 2, 3, ObjIdArray()));
               }});
  r.push_back({"deleteObject",
               [](uint32_t v) {
                 // Up to version 1 the delete goes through code 26 and hands nothing back. From 2
                 // code 34 replies with status 0, then records for 5 and 6, each 4 bytes long
                 // ("X=1\n", "Y=2\n").
                 if (v <= 1) return ok(26, v, {u(5), s("DeleteObject")});
                 return expect(34, v, {u(5)}) +
                        reply(34, v, Fields{i(0)} + records({5, 6}, {"X=1\n", "Y=2\n"}));
               },
               [](DBStub& db, uint32_t v) {
                 ObjIdArray ids;
                 DbLengths lengths;
                 RString text;
                 EXPECT_TRUE(db.deleteObject(5, ids, lengths, text));
                 if (v > 1) {
                   EXPECT_EQ(values(ids), (std::vector<uint32_t>{5, 6}));
                   EXPECT_EQ(values(lengths), (std::vector<int32_t>{4, 4}));
                   EXPECT_EQ(str(text), "X=1\nY=2\n");
                 }
               }});
  // Below 740 one-way (no reply comes, the next row's request follows at
  // once); from 740 the stub waits for the reply.
  r.push_back({"UNLOCK and ZR_UNLOCK_VERSION",
               [](uint32_t v) {
                 // UNLOCK is 28 and ZR_UNLOCK_VERSION 75. Neither returns a value, so the row
                 // checks only the bytes written.
                 if (v < 740) return expect(28, v, {u(5)}) + expect(75, v, {u(6)});
                 return ok(28, v, {u(5)}) + ok(75, v, {u(6)});
               },
               [](DBStub& db, uint32_t) {
                 db.UNLOCK(5);
                 db.ZR_UNLOCK_VERSION(6);
               }});
  r.push_back(
      {"locks and access checks",
       [](uint32_t v) {
         // Codes: setUserLock 38, releaseUserLock 39, checkWriteAccess 55, checkUnlinkAccess 88
         // (with the extra value 1).
         return ok(38, v, {u(5)}) + ok(39, v, {u(5)}) + ok(55, v, {u(5)}) + ok(88, v, {u(5), u(1)});
       },
       [](DBStub& db, uint32_t) {
         EXPECT_TRUE(db.setUserLock(5));
         EXPECT_TRUE(db.releaseUserLock(5));
         EXPECT_TRUE(db.checkWriteAccess(5));
         EXPECT_TRUE(db.checkUnlinkAccess(5, 1));
       }});
  // ---- Versions (a counted text sends its length with the NUL)
  r.push_back({"versions",
               [](uint32_t v) {
                 // The calls below must come in this exact order. The replies' ids 70 to 77 go, in
                 // turn, to checkOutVersion, revertToVersion, getVersion, getCommittedVersion,
                 // getExperimentalVersion, getActualVersion, getFinalVersion and commitVersion.
                 // getVersionHistory (47) replies with count 2 and ids 9, 5.
                 return ok(41, v, {u(5), u(1), u(2), c("first draft")}) +
                        errorId(42, v, {u(5)}, 70) + expect(43, v, {u(5), u(1), u(0)}) +
                        reply(43, v, Fields{i(0), i(71)} + records({71}, {"V=1\n"})) +
                        errorId(44, v, {u(5), u(1), u(2)}, 72) + errorId(45, v, {u(5)}, 73) +
                        errorId(46, v, {u(5)}, 74) + errorId(48, v, {u(5)}, 75) +
                        errorId(51, v, {u(5)}, 76) + errorId(52, v, {u(5), u(2), u(0)}, 77) +
                        expect(47, v, {u(5)}) + reply(47, v, {i(0), i(2), i(9), i(5)}) +
                        ok(54, v, {u(5), u(1), u(2), u(20)}) +
                        errorId(56, v, {u(8), u(1), u(2), c("rec"), c("x")}, 78) +
                        expect(57, v, {u(8), u(1), u(2)}) + reply(57, v, {i(0), s("gone")}) +
                        ok(73, v, {u(8), u(1), u(2)}) + ok(65, v, {u(5), s("add V=2\n")});
               },
               [](DBStub& db, uint32_t) {
                 ObjectID id;
                 std::vector<uint32_t> got;
                 EXPECT_TRUE(db.checkInVersion(5, 1, 2, "first draft"));
                 EXPECT_TRUE(db.checkOutVersion(5, id));
                 got.push_back(id.value());
                 ObjIdArray ids;
                 DbLengths lengths;
                 RString text;
                 // revertToVersion takes the id 71 from the reply's second field, and the ids,
                 // lengths and text from the records after it.
                 EXPECT_TRUE(db.revertToVersion(5, 1, 0, id, ids, lengths, text));
                 got.push_back(id.value());
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{71}));
                 EXPECT_EQ(str(text), "V=1\n");
                 EXPECT_TRUE(db.getVersion(5, 1, 2, id));
                 got.push_back(id.value());
                 EXPECT_TRUE(db.getCommittedVersion(5, id));
                 got.push_back(id.value());
                 EXPECT_TRUE(db.getExperimentalVersion(5, id));
                 got.push_back(id.value());
                 EXPECT_TRUE(db.getActualVersion(5, id));
                 got.push_back(id.value());
                 EXPECT_TRUE(db.getFinalVersion(5, id));
                 got.push_back(id.value());
                 EXPECT_TRUE(db.commitVersion(5, 2, 0, id));
                 got.push_back(id.value());
                 EXPECT_EQ(got, (std::vector<uint32_t>{70, 71, 72, 73, 74, 75, 76, 77}));
                 EXPECT_TRUE(db.getVersionHistory(5, ids));
                 // The history's 9, 5 comes back sorted as 5, 9.
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{5, 9}));
                 EXPECT_TRUE(db.LinkDocumentVersion(5, 1, 2, 20));
                 // A counted text's count is that of the bytes sent: up to the
                 // first NUL, and the NUL.
                 EXPECT_TRUE(db.insertVersion(8, 1, 2, "rec", RString("x\0y", 3), id));
                 EXPECT_EQ(id.value(), 78u);
                 EXPECT_TRUE(db.deleteVersion(8, 1, 2, text));
                 EXPECT_EQ(str(text), "gone");
                 EXPECT_TRUE(db.freeVersion(8, 1, 2));
                 EXPECT_TRUE(db.changeVersion(5, "add V=2\n"));
               }});
  r.push_back({"configurations and progress",
               [](uint32_t v) {
                 // insertConfiguration (61) and deleteConfiguration (62) both reply with 80.
                 // History (63) is status, count 1, length 4 and the text. startProgress (77)
                 // sends no arguments and gets 3. Progress end (78), update (79) and query (80)
                 // follow.
                 return errorId(61, v, {u(1), u(1), u(0), c("saved")}, 80) +
                        errorId(62, v, {u(1), u(1), u(0)}, 80) + expect(63, v, {u(1)}) +
                        reply(63, v, {i(0), i(1), i(4), s("C=1\n")}) + errorId(77, v, {}, 3) +
                        ok(78, v, {u(3)}) + ok(79, v, {u(3), c("half")}) + expect(80, v, {u(3)}) +
                        reply(80, v, {i(0), s("half")});
               },
               [](DBStub& db, uint32_t) {
                 ObjectID id;
                 EXPECT_TRUE(db.insertConfiguration(1, 1, 0, "saved", id));
                 // deleteConfiguration also writes the reply's id into its last argument, which is
                 // why id is 80 after both calls.
                 EXPECT_TRUE(db.deleteConfiguration(1, 1, 0, id));
                 EXPECT_EQ(id.value(), 80u);
                 int32_t count = 0;
                 DbLengths lengths;
                 RString text;
                 EXPECT_TRUE(db.getConfigurationHistory(1, count, lengths, text));
                 EXPECT_EQ(count, 1);
                 EXPECT_EQ(str(text), "C=1\n");
                 EXPECT_TRUE(db.startProgress(id));
                 EXPECT_EQ(id.value(), 3u);
                 EXPECT_TRUE(db.endProgress(3));
                 EXPECT_TRUE(db.updateProgressStatus(3, "half"));
                 RString status;
                 EXPECT_TRUE(db.getProgressStatus(3, status));
                 EXPECT_EQ(str(status), "half");
               }});
  r.push_back({"open links, hints and destinations",
               [](uint32_t v) {
                 // Codes 81, 82, 85, 86 and 87 in call order. prepareOpenLinks receives 4, 3 and
                 // yields 3, 4, which closeOpenLinks then sends back as sent. removeDestinations
                 // sends the hint and the sources {7}.
                 return expect(81, v, {u(5), u(2)}) + reply(81, v, {i(0), i(2), i(4), i(3)}) +
                        ok(82, v, {u(5), u(2), a({3, 4})}) + expect(85, v, {u(5)}) +
                        reply(85, v, {i(0), s("Hint=x")}) + expect(86, v, {u(5)}) +
                        reply(86, v, {i(0), i(1), i(7)}) + ok(87, v, {u(5), c("Hint=x"), a({7})});
               },
               [](DBStub& db, uint32_t) {
                 ObjIdArray ids;
                 EXPECT_TRUE(db.prepareOpenLinks(5, 2, ids));
                 EXPECT_EQ(values(ids), (std::vector<uint32_t>{3, 4}));
                 EXPECT_TRUE(db.closeOpenLinks(5, 2, ids));
                 RString hint;
                 EXPECT_TRUE(db.composeHint(5, hint));
                 EXPECT_EQ(str(hint), "Hint=x");
                 ObjIdArray sources;
                 EXPECT_TRUE(db.sourcesOfDestination(5, sources));
                 EXPECT_EQ(values(sources), (std::vector<uint32_t>{7}));
                 EXPECT_TRUE(db.removeDestinations(5, "Hint=x", sources));
               }});
  // ---- Users, identification, commands and verbosity
  r.push_back({"Identify",
               [](uint32_t v) {
                 // From 705 the client and host texts are appended; at older versions the last two
                 // arguments are not sent at all. The reply is the answer text alone, with no
                 // status field.
                 Fields args{i(0), s("anna"), s(testPassword())};
                 if (v > 704) args = args + Fields{s("client 1.0"), s("host.example")};
                 return expect(22, v, args) + reply(22, v, {s("0x00000007 anna")});
               },
               [](DBStub& db, uint32_t) {
                 // Identify returns nothing; its answer is read back afterwards through
                 // identifyAnswer.
                 db.Identify(0, "anna", testPassword().c_str(), "client 1.0", "host.example");
                 EXPECT_EQ(str(db.identifyAnswer()), "0x00000007 anna");
               }});
  r.push_back({"users, groups and commands",
               [](uint32_t v) {
                 // Command and CommandNoReply both use code 24: the flag 1 asks for a reply, which
                 // has no status field, and 0 asks for none. SetVerbose (11) gets no reply, so the
                 // next row's request follows at once.
                 return ok(53, v, {c("anna"), c("staff")}) + expect(84, v, {c("anna"), u(1)}) +
                        reply(84, v, {i(0), s("staff\nweb\n")}) +
                        expect(24, v, {i(1), s("stopwrite")}) + reply(24, v, {s("write stopped")}) +
                        expect(24, v, {i(0), s("note")}) + expect(11, v, {i(3)});
               },
               [](DBStub& db, uint32_t) {
                 EXPECT_TRUE(db.userInGroups("anna", "staff"));
                 RString groups;
                 EXPECT_TRUE(db.getGroupsOfUser("anna", 1, groups));
                 EXPECT_EQ(str(groups), "staff\nweb\n");
                 RString answer;
                 EXPECT_TRUE(db.Command("stopwrite", answer));
                 EXPECT_EQ(str(answer), "write stopped");
                 db.CommandNoReply("note");
                 db.SetVerbose(3);
               }});
  r.push_back(
      {"findCollectionByName",
       [](uint32_t v) {
         // The caller's "Docs" is sent as "Name=docs". Each hit, 3 and then 4, is read with code
         // 3, and the one whose record says DocumentType=collection is returned: 4, not the
         // document 3.
         Fields f = v > 701 ? Fields{u(1)} : Fields{};
         return expect(10, v, {s("Name=docs")}) + reply(10, v, f + Fields{i(2), i(3), i(4)}) +
                expect(3, v, {u(3)}) + reply(3, v, object(v, "DocumentType=document\n")) +
                expect(3, v, {u(4)}) + reply(3, v, object(v, "DocumentType=collection\n"));
       },
       [](DBStub& db, uint32_t) { EXPECT_EQ(db.findCollectionByName("Docs").value(), 4u); }});
  return r;
}

// (server's letters, server's version)
class DbRequestsTest : public ::testing::TestWithParam<std::tuple<std::string, uint32_t>> {};

TEST_P(DbRequestsTest, EveryOperationWritesItsRequest) {
  const std::string letters = std::get<0>(GetParam());
  const uint32_t v = std::get<1>(GetParam());
  const std::vector<Row> table = rows();
  // The stub announces itself with code 23 at 740 and the fake answers v. Every listed version is
  // at most 740, so the stub keeps v.
  std::string script = negotiate(letters) + expect(23, 740) + reply(23, v);
  // Each row's steps follow a "# name" line, marking that row's section of the script.
  for (const Row& row : table) script += "# " + std::string(row.name) + "\n" + row.script(v);
  StubWithFake f(script);
  ASSERT_FAKE_STARTED(f);
  ASSERT_EQ(f.stub().error(), 0);
  // Checking that the stub kept v guarantees it takes the same version branches as the scripts
  // built with v.
  ASSERT_EQ(static_cast<uint32_t>(f.stub().version()), v);
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // SCOPED_TRACE labels any failure with the row's name, since all rows share one connection and
    // one fake.
    row.call(f.stub(), v);
  }
  // The fake's verdict covers the whole run: "ok" needs every expected request, in order, and no
  // byte beyond them.
  EXPECT_EQ(f.close(), "ok");
}

// Names such as "Tl_740" (the letters without the blank, the version).
std::string rowName(const ::testing::TestParamInfo<DbRequestsTest::ParamType>& info) {
  // Test names may hold only letters, digits and underscores, so the blank in "T l" or "T B" must
  // go.
  std::string name;
  for (char ch : std::get<0>(info.param))
    if (ch != ' ') name += ch;
  return name + "_" + std::to_string(std::get<1>(info.param));
}

// 3 letter sets times 8 versions make 24 runs. Every threshold in the table (1, 4, 701, 704, 705,
// 706, 708, 714, 740) has a listed version on each side, so each branch is taken at least once in
// every encoding.
INSTANTIATE_TEST_SUITE_P(
    Versions, DbRequestsTest,
    ::testing::Combine(::testing::Values(std::string("T l"), std::string("T B"), std::string("F")),
                       ::testing::Values(1u, 4u, 704u, 705u, 706u, 714u, 739u, 740u)),
    rowName);

}  // namespace
