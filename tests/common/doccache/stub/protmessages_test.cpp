// Every request and reply of the document cache protocol, by version: each
// row is written through the protocol object of its version, its bytes are
// compared with the test's own model of the layout (protfixture.h Wire), in
// the formatted, the binary and the swapped binary style, and the bytes are
// read back by the other half through a real request reader. A second table
// pins a few frames as literal bytes, so that the model itself is checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/doccache/stub/protfixture.h"
#include "common/utils/data.h"
#include "kit/strings.h"

namespace {

using dcptest::dataOf;
using dcptest::Proto;
using dcptest::ProtocolEnd;
using dcptest::Style;
using dcptest::text;
using dcptest::Wire;

// Values shared by the rows.
const LRN kDoc(5, -1);
// The first part uses all 32 bits and the second is not -1, so both halves of an LRN show on the
// wire. The first goes as unsigned, the second as signed.
const LRN kOtherDoc(0xdeadbeefu, 7);
// Type 1, from 100 to 199. Only layouts that carry a range send these three ints.
const ZRRangeSpec kRange(1, 100, 199);
const char kHost[] = "127.0.0.1";
const int32_t kPort = 4242;
const int32_t kRefno = 77;
const char kKey[] = "h0x00000001 DC0x00000005";
const char kRecord[] = "Type=Document\nDocumentType=Remote\nProtocol=gopher";
// The header text ZRDcHeader::write gives for size 3 and refno 5, and for
// the defaults alone (24 bytes).
const std::string kHeader3("KVHDR\nver=1\ntype=7\nsz=3\nref=5\nZ=0\n\0", 35);
const std::string kHeaderDefault("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24);

// The valid flag goes on the wire as unsigned 1 after the file, the offset 16 and the length 32,
// as pathWire writes them.
QuentaPath path() { return QuentaPath(RString("docs/a.html"), 16, 32, true); }
void pathWire(Wire& w) { w.s("docs/a.html").i(16).i(32).u(1); }
void expectPath(const QuentaPath& p) {
  EXPECT_EQ(zrtest::str(p.file()), "docs/a.html");
  EXPECT_EQ(p.offset(), 16u);
  EXPECT_EQ(p.length(), 32u);
  EXPECT_TRUE(p.valid());
}
// Gives "<nil>" for an empty pointer, so an expected empty block and a nil pointer differ in
// failure messages.
std::string text(const DataPtr& d) {
  return d.ok() ? std::string(d->data(), static_cast<size_t>(d->size())) : "<nil>";
}
// Size 3 and refno 5, the header kHeader3 is the text of.
ZRDcHeader header3() {
  ZRDcHeader h(0);
  h.size(3);
  h.refno(5);
  return h;
}

typedef std::function<DcError(ProtocolBase&, ProtocolArgs)> WriteOp;
// Reads the message; checks the values only when check is set.
typedef std::function<DcError(ProtocolBase&, bool)> ReadOp;

struct Row {
  std::string name;
  // The table builds this class both to write the row and to read it back.
  int32_t version;       // the class that writes and reads the row
  // WrongVersionTest tests only rows written at this version, using the class just below it.
  int32_t firstVersion;  // the first class that knows the operation (0: the base)
  // The request or reply code expected in the frame and seen by the reader.
  int32_t code;
  WriteOp write;
  std::function<void(Wire&)> wire;
  ReadOp read;  // null: the message has no reader (OK)
  // The reference the frame is written with. IAMHERE sets 0, since its writer takes no arguments.
  int32_t ref = 5;
};

std::vector<Row> rows() {
  std::vector<Row> r;
  // --- requests -------------------------------------------------------------
  r.push_back({"INIT", 8, 0, 0, [](ProtocolBase& p, ProtocolArgs a) { return p.writeINIT(a); },
               [](Wire& w) { w.s("ver 19\n"); },
               [](ProtocolBase& p, bool c) {
                 int32_t v = 0;
                 DcError e = p.readINIT(v);
                 if (c) {
                   EXPECT_EQ(v, 19);
                 }
                 return e;
               }});
  r.push_back({"REMOVE@8", 8, 8, 1,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeREMOVE(a, kDoc); },
               [](Wire& w) { w.u(5).i(-1); },
               [](ProtocolBase& p, bool c) {
                 LRN l;
                 DcError e = p.readREMOVE(l);
                 if (c) {
                   EXPECT_EQ(l, kDoc);
                 }
                 return e;
               }});
  r.push_back({"MAKELINK@8", 8, 8, 2,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeMAKELINK(a, "docs/a.html"); },
               [](Wire& w) { w.s("docs/a.html"); },
               [](ProtocolBase& p, bool c) {
                 RString s;
                 DcError e = p.readMAKELINK(s);
                 if (c) {
                   EXPECT_EQ(text(s), "docs/a.html");
                 }
                 return e;
               }});
  // PUT: the content comes first in the call, the type first on the wire.
  r.push_back(
      {"PUT@8 as Data", 8, 8, 3,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writePUT(a, RString("hel\0lo", 6), 3); },
       [](Wire& w) { w.i(3).block(std::string("hel\0lo", 6)); },
       [](ProtocolBase& p, bool c) {
         DataPtr d;
         int32_t t = 0;
         DcError e = p.readPUT(d, t);
         if (c) {
           EXPECT_EQ(text(d), std::string("hel\0lo", 6));
           EXPECT_EQ(t, 3);
         }
         return e;
       }});
  // The reader turns type 30 into 24.
  r.push_back({"PUT@19 as RString, type 30 read as 24", 19, 8, 3,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writePUT(a, "x", 30); },
               [](Wire& w) { w.i(30).block("x"); },
               [](ProtocolBase& p, bool c) {
                 RString s;
                 int32_t t = 0;
                 DcError e = p.readPUT(s, t);
                 if (c) {
                   EXPECT_EQ(text(s), "x");
                   EXPECT_EQ(t, 24);
                 }
                 return e;
               }});
  for (int32_t v : {8, 17, 18, 19}) {
    // From 18 on GET carries the range's three ints after the document. Below 18 the reader
    // reports the whole range.
    const bool ranged = v >= 18;
    r.push_back({"GET@" + std::to_string(v), v, 8, 4,
                 [](ProtocolBase& p, ProtocolArgs a) { return p.writeGET(a, kDoc, kRange); },
                 [ranged](Wire& w) {
                   w.u(5).i(-1);
                   if (ranged) w.i(1).i(100).i(199);
                 },
                 [ranged](ProtocolBase& p, bool c) {
                   LRN l;
                   ZRRangeSpec range(9, 9, 9);
                   DcError e = p.readGET(l, range);
                   if (c) {
                     EXPECT_EQ(l, kDoc);
                     EXPECT_EQ(range, ranged ? kRange : ZRRangeSpec::whole());
                   }
                   return e;
                 }});
  }
  for (int32_t v : {8, 19}) {
    // GETQN never carries the range, even at 19, so the reader reports the whole range.
    r.push_back({"GETQN@" + std::to_string(v), v, 8, 5,
                 [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETQN(a, path(), kRange); },
                 pathWire,
                 [](ProtocolBase& p, bool c) {
                   QuentaPath q;
                   ZRRangeSpec range(9, 9, 9);
                   DcError e = p.readGETQN(q, range);
                   if (c) {
                     expectPath(q);
                     EXPECT_TRUE(range.isWhole());
                   }
                   return e;
                 }});
  }
  for (int32_t v : {8, 17, 18}) {
    const bool ranged = v >= 18;
    // SEND's range sits between the document and the refno, and only from 18 on.
    r.push_back({"SEND@" + std::to_string(v), v, 8, 6,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeSEND(a, kHost, kPort, kDoc, kRange, kRefno);
                 },
                 [ranged](Wire& w) {
                   w.s(kHost).i(kPort).u(5).i(-1);
                   if (ranged) w.i(1).i(100).i(199);
                   w.i(kRefno);
                 },
                 [ranged](ProtocolBase& p, bool c) {
                   RString h;
                   int32_t port = 0, refno = 0;
                   LRN l;
                   ZRRangeSpec range(9, 9, 9);
                   DcError e = p.readSEND(h, port, l, range, refno);
                   if (c) {
                     EXPECT_EQ(text(h), kHost);
                     EXPECT_EQ(port, kPort);
                     EXPECT_EQ(l, kDoc);
                     EXPECT_EQ(range, ranged ? kRange : ZRRangeSpec::whole());
                     EXPECT_EQ(refno, kRefno);
                   }
                   return e;
                 }});
  }
  for (int32_t v : {8, 19}) {
    // Like GETQN, SENDQN sends no range at any version.
    r.push_back({"SENDQN@" + std::to_string(v), v, 8, 7,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeSENDQN(a, kHost, kPort, path(), kRange, kRefno);
                 },
                 [](Wire& w) {
                   w.s(kHost).i(kPort);
                   pathWire(w);
                   w.i(kRefno);
                 },
                 [](ProtocolBase& p, bool c) {
                   RString h;
                   int32_t port = 0, refno = 0;
                   QuentaPath q;
                   ZRRangeSpec range(9, 9, 9);
                   DcError e = p.readSENDQN(h, port, q, range, refno);
                   if (c) {
                     EXPECT_EQ(text(h), kHost);
                     EXPECT_EQ(port, kPort);
                     expectPath(q);
                     EXPECT_TRUE(range.isWhole());
                     EXPECT_EQ(refno, kRefno);
                   }
                   return e;
                 }});
  }
  r.push_back({"RECEIVE@8", 8, 8, 8,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeRECEIVE(a, kHost, kPort, -1); },
               [](Wire& w) { w.s(kHost).i(kPort).i(-1); },
               [](ProtocolBase& p, bool c) {
                 RString h;
                 int32_t port = 0, t = 0;
                 DcError e = p.readRECEIVE(h, port, t);
                 if (c) {
                   EXPECT_EQ(text(h), kHost);
                   EXPECT_EQ(port, kPort);
                   // RECEIVE's reader also turns the -1 into 24.
                   EXPECT_EQ(t, 24);  // -1 is no document type
                 }
                 return e;
               }});
  // GETSTAT has no fields. Its frame holds only the reference and code 11.
  r.push_back({"GETSTAT@8", 8, 8, 11,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETSTAT(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readGETSTAT(); }});
  r.push_back({"GETGOPHER@8", 8, 8, 13,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeGETGOPHER(a, "10.1.2.3", 70, 49, "/sel", true, "");
               },
               [](Wire& w) { w.s("10.1.2.3").i(70).i(49).s("/sel").u(1).s(""); },
               [](ProtocolBase& p, bool c) {
                 // extra starts as "old", so an empty string on the wire must overwrite it.
                 RString h, sel, extra("old");
                 int32_t port = 0, type = 0;
                 bool flag = false;
                 DcError e = p.readGETGOPHER(h, port, type, sel, flag, extra);
                 if (c) {
                   EXPECT_EQ(text(h), "10.1.2.3");
                   EXPECT_EQ(port, 70);
                   EXPECT_EQ(type, 49);
                   EXPECT_EQ(text(sel), "/sel");
                   EXPECT_TRUE(flag);
                   EXPECT_EQ(text(extra), "");
                 }
                 return e;
               }});
  // SENDGOPHER with the gopher types a reader keeps and those it turns
  // into 1000.
  for (auto types : std::vector<std::pair<int32_t, int32_t>>{
           {48, 48}, {57, 57}, {53, 1000}, {65, 1000}, {1000, 1000}}) {
    // The first value is the type written, the second the type the reader must report.
    const int32_t sentType = types.first, readType = types.second;
    r.push_back(
        {"SENDGOPHER@8 type " + std::to_string(sentType), 8, 8, 14,
         [sentType](ProtocolBase& p, ProtocolArgs a) {
           return p.writeSENDGOPHER(a, kHost, kPort, "10.1.2.3", 7070, sentType, "1/menu", false,
                                    "", kRefno);
         },
         [sentType](Wire& w) {
           w.s(kHost).i(kPort).s("10.1.2.3").i(7070).i(sentType).s("1/menu").u(0).s("").i(kRefno);
         },
         [readType](ProtocolBase& p, bool c) {
           RString ch, h, sel, extra;
           int32_t cport = 0, port = 0, type = 0, refno = 0;
           // Starts true, so the false flag on the wire must be written into it.
           bool flag = true;
           DcError e = p.readSENDGOPHER(ch, cport, h, port, type, sel, flag, extra, refno);
           if (c) {
             EXPECT_EQ(text(ch), kHost);
             EXPECT_EQ(cport, kPort);
             EXPECT_EQ(text(h), "10.1.2.3");
             EXPECT_EQ(port, 7070);
             EXPECT_EQ(type, readType);
             EXPECT_EQ(text(sel), "1/menu");
             EXPECT_FALSE(flag);
             EXPECT_EQ(refno, kRefno);
           }
           return e;
         }});
  }
  r.push_back(
      {"INCORPORATE@8", 8, 8, 15,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeINCORPORATE(a, "in/b.txt", 26); },
       [](Wire& w) { w.s("in/b.txt").i(26); },
       [](ProtocolBase& p, bool c) {
         RString s;
         int32_t t = 0;
         DcError e = p.readINCORPORATE(s, t);
         if (c) {
           EXPECT_EQ(text(s), "in/b.txt");
           EXPECT_EQ(t, 26);
         }
         return e;
       }});
  r.push_back({"GETWWW@8", 8, 8, 16,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeGETWWW(a, "10.9.8.7", 80, "/index.html");
               },
               [](Wire& w) { w.s("10.9.8.7").i(80).s("/index.html"); },
               [](ProtocolBase& p, bool c) {
                 RString h, s;
                 int32_t port = 0;
                 DcError e = p.readGETWWW(h, port, s);
                 if (c) {
                   EXPECT_EQ(text(h), "10.9.8.7");
                   EXPECT_EQ(port, 80);
                   EXPECT_EQ(text(s), "/index.html");
                 }
                 return e;
               }});
  r.push_back({"SENDWWW@8", 8, 8, 17,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeSENDWWW(a, kHost, kPort, "10.9.8.7", 8080, "/x", kRefno);
               },
               [](Wire& w) { w.s(kHost).i(kPort).s("10.9.8.7").i(8080).s("/x").i(kRefno); },
               [](ProtocolBase& p, bool c) {
                 RString ch, h, s;
                 int32_t cport = 0, port = 0, refno = 0;
                 DcError e = p.readSENDWWW(ch, cport, h, port, s, refno);
                 if (c) {
                   EXPECT_EQ(text(ch), kHost);
                   EXPECT_EQ(cport, kPort);
                   EXPECT_EQ(text(h), "10.9.8.7");
                   EXPECT_EQ(port, 8080);
                   EXPECT_EQ(text(s), "/x");
                   EXPECT_EQ(refno, kRefno);
                 }
                 return e;
               }});
  r.push_back(
      {"ISCACHED@9", 9, 9, 18,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeISCACHED(a, CacheKey(kKey), -1); },
       [](Wire& w) { w.s(kKey).i(-1); },
       [](ProtocolBase& p, bool c) {
         CacheKey k;
         int32_t first = 0;
         DcError e = p.readISCACHED(k, first);
         if (c) {
           EXPECT_EQ(text(k.text()), kKey);
           EXPECT_EQ(first, -1);
         }
         return e;
       }});
  for (int32_t v : {9, 10}) {
    // From 10 on, GETREMOTEKV and SENDREMOTEKV carry one more int after the key. At 9 the reader
    // reports -1 for it.
    const bool first = v >= 10;
    r.push_back({"GETREMOTEKV@" + std::to_string(v), v, 9, 19,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeGETREMOTEKV(a, CacheKey(kKey), 7, 9);
                 },
                 [first](Wire& w) {
                   w.s(kKey);
                   if (first) w.i(7);
                   w.i(9);
                 },
                 [first](ProtocolBase& p, bool c) {
                   CacheKey k;
                   int32_t a = 0, b = 0;
                   DcError e = p.readGETREMOTEKV(k, a, b);
                   if (c) {
                     EXPECT_EQ(text(k.text()), kKey);
                     EXPECT_EQ(a, first ? 7 : -1);
                     EXPECT_EQ(b, 9);
                   }
                   return e;
                 }});
    r.push_back({"SENDREMOTEKV@" + std::to_string(v), v, 9, 22,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeSENDREMOTEKV(a, kHost, kPort, CacheKey(kKey), 7, 9, kRefno);
                 },
                 [first](Wire& w) {
                   w.s(kHost).i(kPort).s(kKey);
                   if (first) w.i(7);
                   w.i(9).i(kRefno);
                 },
                 [first](ProtocolBase& p, bool c) {
                   RString h;
                   CacheKey k;
                   int32_t port = 0, a = 0, b = 0, refno = 0;
                   DcError e = p.readSENDREMOTEKV(h, port, k, a, b, refno);
                   if (c) {
                     EXPECT_EQ(text(h), kHost);
                     EXPECT_EQ(port, kPort);
                     EXPECT_EQ(text(k.text()), kKey);
                     EXPECT_EQ(a, first ? 7 : -1);
                     EXPECT_EQ(b, 9);
                     EXPECT_EQ(refno, kRefno);
                   }
                   return e;
                 }});
  }
  // Uses kOtherDoc so both 32-bit halves of the LRN are checked.
  r.push_back({"ISSTOREDKV@9", 9, 9, 20,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeISSTOREDKV(a, kOtherDoc); },
               [](Wire& w) { w.u(0xdeadbeefu).i(7); },
               [](ProtocolBase& p, bool c) {
                 LRN l;
                 DcError e = p.readISSTOREDKV(l);
                 if (c) {
                   EXPECT_EQ(l, kOtherDoc);
                 }
                 return e;
               }});
  r.push_back({"ISSTOREDQN@9", 9, 9, 21,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeISSTOREDQN(a, path()); },
               pathWire,
               [](ProtocolBase& p, bool c) {
                 QuentaPath q;
                 DcError e = p.readISSTOREDQN(q);
                 if (c) {
                   expectPath(q);
                 }
                 return e;
               }});
  r.push_back(
      {"GETREMOTE@10", 10, 10, 23,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETREMOTE(a, Object(kRecord), "more"); },
       [](Wire& w) { w.s(kRecord).s("more"); },
       [](ProtocolBase& p, bool c) {
         Object o;
         RString s;
         DcError e = p.readGETREMOTE(o, s);
         if (c) {
           EXPECT_EQ(text(o.text()), kRecord);
           EXPECT_EQ(text(s), "more");
         }
         return e;
       }});
  r.push_back({"SENDREMOTE@10", 10, 10, 24,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeSENDREMOTE(a, kHost, kPort, Object(kRecord), "", kRefno);
               },
               [](Wire& w) { w.s(kHost).i(kPort).s(kRecord).s("").i(kRefno); },
               [](ProtocolBase& p, bool c) {
                 // s starts as "old", so the empty string sent must replace it.
                 RString h, s("old");
                 Object o;
                 int32_t port = 0, refno = 0;
                 DcError e = p.readSENDREMOTE(h, port, o, s, refno);
                 if (c) {
                   EXPECT_EQ(text(h), kHost);
                   EXPECT_EQ(port, kPort);
                   EXPECT_EQ(text(o.text()), kRecord);
                   EXPECT_EQ(text(s), "");
                   EXPECT_EQ(refno, kRefno);
                 }
                 return e;
               }});
  // The two lock requests, FLUSH, FREEZELOCAL, THAWLOCAL and WHAT have no fields, only their
  // request codes.
  r.push_back({"SETWRITELOCK@11", 11, 11, 25,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeSETWRITELOCK(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readSETWRITELOCK(); }});
  r.push_back({"RELEASEWRITELOCK@11", 11, 11, 26,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeRELEASEWRITELOCK(a); },
               [](Wire&) {}, [](ProtocolBase& p, bool) { return p.readRELEASEWRITELOCK(); }});
  r.push_back({"FLUSH@11", 11, 11, 27,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeFLUSH(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readFLUSH(); }});
  r.push_back({"INSERTCACHE@11", 11, 11, 28,
               [](ProtocolBase& p, ProtocolArgs a) {
                 // The content goes first, as a data block, then the type, the key and the first
                 // int.
                 return p.writeINSERTCACHE(a, "<html/>", 0, CacheKey(kKey), -1);
               },
               [](Wire& w) { w.block("<html/>").i(0).s(kKey).i(-1); },
               [](ProtocolBase& p, bool c) {
                 DataPtr d;
                 int32_t t = 9, first = 0;
                 CacheKey k;
                 DcError e = p.readINSERTCACHE(d, t, k, first);
                 if (c) {
                   EXPECT_EQ(text(d), "<html/>");
                   EXPECT_EQ(t, 0);
                   EXPECT_EQ(text(k.text()), kKey);
                   EXPECT_EQ(first, -1);
                 }
                 return e;
               }});
  r.push_back({"SETVERBOSE@11", 11, 11, 29,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeSETVERBOSE(a, 3); },
               [](Wire& w) { w.i(3); },
               [](ProtocolBase& p, bool c) {
                 int32_t level = 0;
                 DcError e = p.readSETVERBOSE(level);
                 if (c) {
                   EXPECT_EQ(level, 3);
                 }
                 return e;
               }});
  // GETCGI and SENDCGI: strings at 12 and 13, data blocks from 14 on.
  for (int32_t v : {12, 13, 14}) {
    // From 14 on the record and the string are counted blocks. At 12 and 13 they are
    // NUL-terminated strings.
    const bool blocks = v >= 14;
    r.push_back({"GETCGI@" + std::to_string(v), v, 12, 30,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeGETCGI(a, Object("Type=Document"), "q=1");
                 },
                 [blocks](Wire& w) {
                   if (blocks)
                     w.block("Type=Document").block("q=1");
                   else
                     w.s("Type=Document").s("q=1");
                 },
                 [](ProtocolBase& p, bool c) {
                   Object o;
                   RString s;
                   DcError e = p.readGETCGI(o, s);
                   if (c) {
                     EXPECT_EQ(text(o.text()), "Type=Document");
                     EXPECT_EQ(text(s), "q=1");
                   }
                   return e;
                 }});
    r.push_back({"SENDCGI@" + std::to_string(v), v, 12, 31,
                 [](ProtocolBase& p, ProtocolArgs a) {
                   return p.writeSENDCGI(a, kHost, kPort, Object("Type=Document"), "", kRefno);
                 },
                 [blocks](Wire& w) {
                   w.s(kHost).i(kPort);
                   if (blocks)
                     w.block("Type=Document").block("");
                   else
                     w.s("Type=Document").s("");
                   w.i(kRefno);
                 },
                 [](ProtocolBase& p, bool c) {
                   RString h, s("old");
                   Object o;
                   int32_t port = 0, refno = 0;
                   DcError e = p.readSENDCGI(h, port, o, s, refno);
                   if (c) {
                     EXPECT_EQ(text(h), kHost);
                     EXPECT_EQ(port, kPort);
                     EXPECT_EQ(text(o.text()), "Type=Document");
                     EXPECT_EQ(text(s), "");
                     EXPECT_EQ(refno, kRefno);
                   }
                   return e;
                 }});
  }
  r.push_back({"FREEZELOCAL@13", 13, 13, 32,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeFREEZELOCAL(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readFREEZELOCAL(); }});
  r.push_back({"THAWLOCAL@13", 13, 13, 33,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeTHAWLOCAL(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readTHAWLOCAL(); }});
  r.push_back({"WHAT@15", 15, 15, 34,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeWHAT(a); }, [](Wire&) {},
               [](ProtocolBase& p, bool) { return p.readWHAT(); }});
  r.push_back({"PROXY@16", 16, 16, 35,
               [](ProtocolBase& p, ProtocolArgs a) {
                 // Each address goes as a block holding the host, followed by its port, then the
                 // count.
                 return p.writePROXY(a, INETAddress("10.0.0.1", 80), INETAddress("10.0.0.2", 8080),
                                     3);
               },
               [](Wire& w) { w.block("10.0.0.1").i(80).block("10.0.0.2").i(8080).i(3); },
               [](ProtocolBase& p, bool c) {
                 INETAddress x, y;
                 int32_t n = 0;
                 DcError e = p.readPROXY(x, y, n);
                 if (c) {
                   EXPECT_TRUE(x == INETAddress("10.0.0.1", 80));
                   EXPECT_TRUE(y == INETAddress("10.0.0.2", 8080));
                   EXPECT_EQ(n, 3);
                 }
                 return e;
               }});
  r.push_back({"DUPLICATE@17", 17, 17, 36,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeDUPLICATE(a, kDoc); },
               [](Wire& w) { w.u(5).i(-1); },
               [](ProtocolBase& p, bool c) {
                 LRN l;
                 DcError e = p.readDUPLICATE(l);
                 if (c) {
                   EXPECT_EQ(l, kDoc);
                 }
                 return e;
               }});
  // --- replies --------------------------------------------------------------
  r.push_back({"OK", 8, 0, 0, [](ProtocolBase& p, ProtocolArgs a) { return p.writeOK(a); },
               [](Wire&) {}, nullptr});
  // 1027 is 0x403, the class 0x400 with code 3. ErrorTest shows the reader keeping that code.
  r.push_back({"ERROR Wrong version", 8, 0, 1,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeERROR(a, DcError(DcErrorBase::kWrongVersion));
               },
               [](Wire& w) { w.i(1027); },
               [](ProtocolBase& p, bool c) {
                 DcError got(DcErrorBase::kNoError);
                 DcError e = p.readERROR(got);
                 if (c) {
                   EXPECT_TRUE(got == DcErrorBase::kWrongVersion);
                 }
                 return e;
               }});
  // IAMHERE ignores its ProtocolArgs and always goes with reference 0, hence the ref set just
  // below.
  Row iamhere{"IAMHERE",
              8,
              0,
              2,
              [](ProtocolBase& p, ProtocolArgs) { return p.writeIAMHERE(17); },
              [](Wire& w) { w.i(17); },
              [](ProtocolBase& p, bool c) {
                int32_t v = 0;
                DcError e = p.readIAMHERE(v);
                if (c) {
                  EXPECT_EQ(v, 17);
                }
                return e;
              }};
  iamhere.ref = 0;
  r.push_back(iamhere);
  for (int32_t v : {8, 18, 19}) {
    // From 19 on THELRN ends with a checksum block. Below 19 the reader leaves s as it was, here
    // "kept".
    const bool sum = v >= 19;
    r.push_back({"THELRN@" + std::to_string(v), v, 8, 3,
                 [](ProtocolBase& p, ProtocolArgs a) { return p.writeTHELRN(a, kOtherDoc, "abc"); },
                 [sum](Wire& w) {
                   w.u(0xdeadbeefu).i(7);
                   if (sum) w.block("abc");
                 },
                 [sum](ProtocolBase& p, bool c) {
                   LRN l;
                   RString s("kept");
                   DcError e = p.readTHELRN(l, s);
                   if (c) {
                     EXPECT_EQ(l, kOtherDoc);
                     EXPECT_EQ(text(s), sum ? "abc" : "kept");
                   }
                   return e;
                 }});
  }
  r.push_back({"DATA@8 as Data", 8, 8, 4,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeDATA(a, "abc\0e", 5); },
               [](Wire& w) { w.block(std::string("abc\0e", 5)); },
               [](ProtocolBase& p, bool c) {
                 DataPtr d;
                 DcError e = p.readDATA(d);
                 if (c) {
                   EXPECT_EQ(text(d), std::string("abc\0e", 5));
                 }
                 return e;
               }});
  // An empty block is sent as a zero count alone. Reading it as Data gives a nil pointer and drops
  // the "old" block.
  r.push_back({"DATA@19 empty as Data", 19, 8, 4,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeDATA(a, "", 0); },
               [](Wire& w) { w.i(0); },
               [](ProtocolBase& p, bool c) {
                 DataPtr d = dataOf("old");
                 DcError e = p.readDATA(d);
                 if (c) {
                   EXPECT_FALSE(d.ok());
                 }
                 return e;
               }});
  // A nil pointer with length 0 is written the same as an empty block. Read into an RString, it
  // gives the empty string.
  r.push_back({"DATA@8 empty as RString", 8, 8, 4,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeDATA(a, nullptr, 0); },
               [](Wire& w) { w.i(0); },
               [](ProtocolBase& p, bool c) {
                 RString s("old");
                 DcError e = p.readDATA(s);
                 if (c) {
                   EXPECT_EQ(text(s), "");
                 }
                 return e;
               }});
  r.push_back(
      {"BOOLINT@9", 9, 9, 5,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeBOOLINT(a, true, "cached", -3); },
       [](Wire& w) { w.u(1).s("cached").i(-3); },
       [](ProtocolBase& p, bool c) {
         bool f = false;
         RString s;
         int32_t n = 0;
         DcError e = p.readBOOLINT(f, s, n);
         if (c) {
           EXPECT_TRUE(f);
           EXPECT_EQ(text(s), "cached");
           EXPECT_EQ(n, -3);
         }
         return e;
       }});
  // The bool goes as unsigned 0, and f starts true so the read must overwrite it.
  r.push_back({"BOOL@8", 8, 8, 6,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeBOOL(a, false); },
               [](Wire& w) { w.u(0); },
               [](ProtocolBase& p, bool c) {
                 bool f = true;
                 DcError e = p.readBOOL(f);
                 if (c) {
                   EXPECT_FALSE(f);
                 }
                 return e;
               }});
  r.push_back({"INT@11", 11, 11, 7,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeINT(a, -2); },
               [](Wire& w) { w.i(-2); },
               [](ProtocolBase& p, bool c) {
                 int32_t n = 0;
                 DcError e = p.readINT(n);
                 if (c) {
                   EXPECT_EQ(n, -2);
                 }
                 return e;
               }});
  // LONG is written as one 32-bit int, the same on the wire as INT.
  r.push_back({"LONG@13", 13, 13, 8,
               [](ProtocolBase& p, ProtocolArgs a) { return p.writeLONG(a, 123456789); },
               [](Wire& w) { w.i(123456789); },
               [](ProtocolBase& p, bool c) {
                 int32_t n = 0;
                 DcError e = p.readLONG(n);
                 if (c) {
                   EXPECT_EQ(n, 123456789);
                 }
                 return e;
               }});
  r.push_back({"ADDRESS@16", 16, 16, 9,
               [](ProtocolBase& p, ProtocolArgs a) {
                 return p.writeADDRESS(a, INETAddress("192.0.2.7", 5000));
               },
               [](Wire& w) { w.block("192.0.2.7").i(5000); },
               [](ProtocolBase& p, bool c) {
                 INETAddress x;
                 DcError e = p.readADDRESS(x);
                 if (c) {
                   EXPECT_TRUE(x == INETAddress("192.0.2.7", 5000));
                 }
                 return e;
               }});
  // A chunk: DATA with its bytes only up to 17, reply 10 with the header
  // block from 18 on.
  r.push_back(
      {"CHUNK@17", 17, 8, 4,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeCHUNK(a, header3(), dataOf("abc")); },
       [](Wire& w) { w.block("abc"); },
       [](ProtocolBase& p, bool c) {
         ZRDcHeader h;
         DataPtr d;
         DcError e = p.readCHUNK(h, d);
         if (c) {
           EXPECT_TRUE(h.complete());
           EXPECT_EQ(h.version(), 1);
           EXPECT_EQ(h.type(), 7);
           EXPECT_EQ(h.compression(), 0);
           EXPECT_EQ(h.size(), -1);
           EXPECT_EQ(text(d), "abc");
         }
         return e;
       }});
  r.push_back(
      {"CHUNK@18", 18, 8, 10,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeCHUNK(a, header3(), dataOf("abc")); },
       [](Wire& w) { w.block(kHeader3).block("abc"); },
       [](ProtocolBase& p, bool c) {
         ZRDcHeader h;
         RString s;
         DcError e = p.readCHUNK(h, s);
         if (c) {
           EXPECT_TRUE(h.complete());
           EXPECT_EQ(h.size(), 3);
           EXPECT_EQ(h.refno(), 5);
           EXPECT_EQ(text(s), "abc");
         }
         return e;
       }});
  // With no data at 19 the default header block is followed by a zero count. The reader turns the
  // preset "old" into a nil pointer.
  r.push_back(
      {"CHUNK@19 without data", 19, 8, 10,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeCHUNK(a, ZRDcHeader(0), DataPtr()); },
       [](Wire& w) { w.block(kHeaderDefault).i(0); },
       [](ProtocolBase& p, bool c) {
         ZRDcHeader h;
         DataPtr d = dataOf("old");
         DcError e = p.readCHUNK(h, d);
         if (c) {
           EXPECT_TRUE(h.complete());
           EXPECT_EQ(h.size(), -1);
           EXPECT_FALSE(d.ok());
         }
         return e;
       }});
  return r;
}

class MessageTableTest : public ::testing::TestWithParam<Style> {};

TEST_P(MessageTableTest, EveryMessageWrittenAndReadBackByTheOtherHalf) {
  const Style style = GetParam();
  // Each row gets fresh writer and reader ends, so no bytes or current request carry over between
  // rows.
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name + " " + dcptest::styleName(style));
    ProtocolEnd writer(style);
    Proto w(writer.medium(), row.version);
    // Guards that the factory gave the row's own class rather than a clamped or base one.
    ASSERT_EQ(w->version(), row.version);
    // Compares raw values, so a failure prints the numbers rather than two error objects.
    EXPECT_EQ(row.write(*w, ProtocolArgs(row.ref)).value(), DcError(DcErrorBase::kNoError).value());
    Wire expected = writer.wire();
    row.wire(expected);
    const std::string bytes = writer.sent();
    // Hex with blanks makes a byte-level mismatch readable in the failure output.
    EXPECT_EQ(zrtest::hex(bytes, " "), zrtest::hex(expected.frame(static_cast<uint32_t>(row.ref),
                                                                  static_cast<uint32_t>(row.code)),
                                                   " "));
    if (style == Style::kSwapped || !row.read)
      continue;  // a swapped peer's bytes are not ours to read
    ProtocolEnd reader(style);
    ASSERT_TRUE(reader.receive(bytes));
    // The reading half uses the same class, since the layouts differ between versions.
    Proto r(reader.medium(), row.version);
    // The code the reader sees must match the row's, proving the frame's code survived the trip.
    EXPECT_EQ(static_cast<int32_t>(reader.zr().iRequest()->req()), row.code);
    EXPECT_EQ(row.read(*r, true).value(), DcError(DcErrorBase::kNoError).value());
    EXPECT_EQ(reader.zr().iRequest()->remaining(), 0) << "fields left unread";
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, MessageTableTest,
                         ::testing::Values(Style::kFormatted, Style::kBinary, Style::kSwapped),
                         [](const ::testing::TestParamInfo<Style>& i) {
                           return dcptest::styleName(i.param);
                         });

// A medium that counts what is asked of it and answers every read.
class RecordingMedium : public ProtocolMedium {
 public:
  void begin(const ProtocolArgs&) override { ++begins; }
  bool flush() override { return ++calls, true; }
  void write(bool) override { ++calls; }
  void write(int32_t) override { ++calls; }
  void write(uint32_t) override { ++calls; }
  void write(const char*) override { ++calls; }
  void write(const char*, int32_t) override { ++calls; }
  bool read(bool&) override { return ++calls, true; }
  bool read(int32_t&) override { return ++calls, true; }
  bool read(uint32_t&) override { return ++calls, true; }
  // Writes a NUL at the start of the buffer so the caller gets an empty string, not whatever the
  // buffer held.
  bool readString(char* b, int32_t) override { return b[0] = 0, ++calls, true; }
  bool read(char*, int32_t) override { return ++calls, true; }
  int32_t remaining() override { return ++calls, 0; }
  int begins = 0;
  int calls = 0;
};

// A version that lacks a message refuses both its halves with "Wrong
// version" before the medium sees anything.
TEST(WrongVersionTest, TheVersionBeforeTheFirstRefusesEveryMessageUntouched) {
  for (const Row& row : rows()) {
    // Only rows written at the first version that knows the operation are tried. Base messages,
    // whose first version is 0, are skipped, as are later rows such as GET@17.
    if (row.firstVersion == 0 || row.version != row.firstVersion) continue;
    SCOPED_TRACE(row.name);
    RecordingMedium* m = new RecordingMedium;
    ProtocolMediumPtr keep(m);
    Proto older(keep, row.firstVersion - 1);  // 7: the base
    // For a first version of 8, the class below is the base and reports 1. Otherwise it is the
    // class just below.
    EXPECT_EQ(older->version(), row.firstVersion == 8 ? 1 : row.firstVersion - 1);
    EXPECT_TRUE(row.write(*older, ProtocolArgs(5)) == DcErrorBase::kWrongVersion);
    if (row.read) {
      EXPECT_TRUE(row.read(*older, false) == DcErrorBase::kWrongVersion);
    }
    // Neither a begin nor any other call reached the medium, so the refusal came before any I/O.
    EXPECT_EQ(m->begins, 0);
    EXPECT_EQ(m->calls, 0);
  }
}

// Literal frames, one for each version class, in the binary style as a
// little-endian receiver gets them: these pin the model of the table above.
TEST(LiteralFrameTest, OneMessageOfEachVersionClass) {
  // The literals fix one byte order for the binary style's numbers, so a big-endian host cannot
  // match them.
  if (!dcptest::hostLittle()) GTEST_SKIP() << "the literals are little-endian";
  struct Case {
    const char* name;
    int32_t version;
    WriteOp write;
    std::string bytes;
  };
  using zrtest::bytes;
  const std::vector<Case> cases = {
      {"IAMHERE 19 (base)", 1, [](ProtocolBase& p, ProtocolArgs) { return p.writeIAMHERE(19); },
       bytes({16, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 19, 0, 0, 0})},
      {"INIT (base)", 1, [](ProtocolBase& p, ProtocolArgs a) { return p.writeINIT(a); },
       bytes({20, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}) + std::string("ver 19\n", 8)},
      {"GET@8", 8,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeGET(a, LRN(5, -1), kRange); },
       bytes({20, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 255, 255, 255, 255})},
      {"ISCACHED@9", 9,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeISCACHED(a, CacheKey("h1"), 2); },
       bytes({19, 0, 0, 0, 5, 0, 0, 0, 18, 0, 0, 0, 'h', '1', 0, 2, 0, 0, 0})},
      {"GETREMOTEKV@10", 10,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETREMOTEKV(a, CacheKey("g"), 7, 9); },
       bytes({22, 0, 0, 0, 5, 0, 0, 0, 19, 0, 0, 0, 'g', 0, 7, 0, 0, 0, 9, 0, 0, 0})},
      {"SETVERBOSE@11", 11, [](ProtocolBase& p, ProtocolArgs a) { return p.writeSETVERBOSE(a, 2); },
       bytes({16, 0, 0, 0, 5, 0, 0, 0, 29, 0, 0, 0, 2, 0, 0, 0})},
      {"GETCGI@12", 12,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETCGI(a, Object("T"), ""); },
       bytes({15, 0, 0, 0, 5, 0, 0, 0, 30, 0, 0, 0, 'T', 0, 0})},
      {"LONG@13", 13, [](ProtocolBase& p, ProtocolArgs a) { return p.writeLONG(a, -2); },
       bytes({16, 0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0, 254, 255, 255, 255})},
      {"GETCGI@14", 14,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeGETCGI(a, Object("T"), ""); },
       bytes({21, 0, 0, 0, 5, 0, 0, 0, 30, 0, 0, 0, 1, 0, 0, 0, 'T', 0, 0, 0, 0})},
      {"WHAT@15", 15, [](ProtocolBase& p, ProtocolArgs a) { return p.writeWHAT(a); },
       bytes({12, 0, 0, 0, 5, 0, 0, 0, 34, 0, 0, 0})},
      {"ADDRESS@16", 16,
       [](ProtocolBase& p, ProtocolArgs a) {
         return p.writeADDRESS(a, INETAddress("1.2.3.4", 258));
       },
       bytes({27, 0, 0,   0,   5,   0,   0,   0,   9,   0, 0, 0, 7, 0,
              0,  0, '1', '.', '2', '.', '3', '.', '4', 2, 1, 0, 0})},
      {"DUPLICATE@17", 17,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeDUPLICATE(a, LRN(0x01020304u, 0)); },
       bytes({20, 0, 0, 0, 5, 0, 0, 0, 36, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0})},
      {"CHUNK@18", 18,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeCHUNK(a, ZRDcHeader(0), DataPtr()); },
       bytes({44, 0, 0, 0, 5, 0, 0, 0, 10, 0, 0, 0, 24, 0, 0, 0}) + kHeaderDefault +
           bytes({0, 0, 0, 0})},
      {"THELRN@19", 19,
       [](ProtocolBase& p, ProtocolArgs a) { return p.writeTHELRN(a, LRN(1, -1), "c"); },
       bytes(
           {25, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 255, 255, 255, 255, 1, 0, 0, 0, 'c'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolEnd end(Style::kBinary);
    // Version 1 marks the base, which the factory gives for an asked 0.
    Proto p(end.medium(), c.version == 1 ? 0 : c.version);
    EXPECT_TRUE(c.write(*p, ProtocolArgs(5)) == DcErrorBase::kNoError);
    // Compared as hex so a mismatch shows which byte differs.
    EXPECT_EQ(zrtest::hex(end.sent(), " "), zrtest::hex(c.bytes, " "));
  }
}

// The formatted style as literal text: numbers and a blank, blocks raw.
TEST(LiteralFrameTest, FormattedGetcgiAtThirteenAndFourteen) {
  // Separate ends keep the two frames apart, so each sent() holds one frame.
  ProtocolEnd at13(Style::kFormatted), at14(Style::kFormatted);
  Proto p13(at13.medium(), 13), p14(at14.medium(), 14);
  EXPECT_TRUE(p13->writeGETCGI(ProtocolArgs(5), Object("Type=Document"), "") ==
              DcErrorBase::kNoError);
  EXPECT_TRUE(p14->writeGETCGI(ProtocolArgs(5), Object("Type=Document"), "") ==
              DcErrorBase::kNoError);
  // At 13 the record and the empty string are NUL-terminated strings. At 14, as the comment above
  // says, each becomes a count and a blank followed by its raw bytes.
  EXPECT_EQ(at13.sent(), std::string("        31 5 30 Type=Document\0\0", 31));
  EXPECT_EQ(at14.sent(), std::string("        34 5 30 13 Type=Document0 ", 34));
}

}  // namespace
