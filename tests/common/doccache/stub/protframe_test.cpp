// The frame of the document cache protocol: the factory, the handshake over
// a real connection, INIT's pattern, the medium's rules, and what a reader
// does with a peer's bad input (strings longer than their buffers, data
// blocks with bad counts, errors of another class, short requests, chunk
// headers that fail), plus the trace lines and the stream medium.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/doccache/stub/protfixture.h"
#include "common/utils/data.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using dcptest::dataOf;
using dcptest::Proto;
using dcptest::ProtocolEnd;
using dcptest::Style;
using dcptest::text;
using dcptest::Wire;

// Keeps only the low byte of the error value, the code within its class. For example 0x403 gives 3
// and 0x400 gives 0, so callers compare codes without caring which class the value came from.
int32_t code(const DcError& e) { return e.value() & 0xff; }

// --- the factory ---------------------------------------------------------------

TEST(FactoryTest, VersionsPickTheirClassAndTheRestTheBase) {
  // Only the medium is used here. The factory never exchanges anything, so the binary style is
  // arbitrary.
  ProtocolEnd end(Style::kBinary);
  struct Case {
    int32_t asked;
    int32_t version;
    const std::type_info& type;
  };
  // Asked versions above 19, up to INT_MAX, land on the class for 19. Anything below 8 falls back
  // to the base, which reports version 1, and that includes 7, zero, negatives and INT_MIN.
  // Versions 8 to 19 keep their own number.
  const std::vector<Case> cases = {
      {8, 8, typeid(Protocol8)},          {12, 12, typeid(Protocol12)},
      {19, 19, typeid(Protocol19)},       {25, 19, typeid(Protocol19)},
      {INT_MAX, 19, typeid(Protocol19)},  {7, 1, typeid(ProtocolBase)},
      {0, 1, typeid(ProtocolBase)},       {-1, 1, typeid(ProtocolBase)},
      {INT_MIN, 1, typeid(ProtocolBase)},
  };
  for (const Case& c : cases) {
    // Tags any failure with the asked version, since every case shares one loop.
    SCOPED_TRACE(c.asked);
    Proto p(end.medium(), c.asked);
    EXPECT_EQ(p->version(), c.version);
    // typeid of the dereferenced object is the exact dynamic type. A subclass of the expected
    // class would fail, not pass.
    EXPECT_TRUE(typeid(*p) == c.type);
    EXPECT_TRUE(p->medium() == end.medium());  // shared, not copied
  }
  // Pins the ceiling that the INT_MAX and 25 rows are clamped to.
  EXPECT_EQ(ProtocolBase::maxVersion(), 19);
}

// --- the handshake and a first exchange over a loopback connection ---------

class HandshakeTest : public ::testing::TestWithParam<bool> {};

TEST_P(HandshakeTest, ServerAnnouncesClientSwitchesAndTheyExchange) {
  // A write to a peer that has gone would otherwise raise SIGPIPE and end the whole test binary.
  // Ignoring it turns that into a failed write.
  signal(SIGPIPE, SIG_IGN);
  zrtest::FreshLoop fresh;
  int a = -1, b = -1;
  // a becomes the client's descriptor and b the server's. Each is wrapped in a Socket and then a
  // TransparentSocketIO.
  ASSERT_TRUE(zrtest::loopbackPair(&a, &b));
  SocketPtr sa(new Socket(a)), sb(new Socket(b));
  TransparentIOPtr ioC(new TransparentSocketIO(sa)), ioS(new TransparentSocketIO(sb));
  // Counts the negotiation callbacks, so the wait below can tell when both sides have finished.
  class Done : public ZRRpcNegotiaterUser {
   public:
    void zrRpcNegotiated(ZRRpcNegotiater*) override { ++calls; }
    int calls = 0;
  } dc, ds;
  // GetParam picks the style on both sides alike. The instantiation names true "binary" and false
  // "formatted".
  ZRRpcNegotiaterPtr nc(new ZRIVRpcNegotiater(GetParam(), ioC)),
      ns(new ZRIVRpcNegotiater(GetParam(), ioS));
  nc->doIt(&dc);
  ns->doIt(&ds);
  // Both doIt calls are made before waiting, because each side's negotiation needs the other's to
  // progress. The wait gives up after the limit of 10.0.
  ASSERT_TRUE(zrtest::runUntil([&] { return dc.calls && ds.calls; }, 10.0));
  ASSERT_EQ(nc->status(), ZRRpcNegotiater::NEG_DONE);
  ASSERT_EQ(ns->status(), ZRRpcNegotiater::NEG_DONE);

  // Readers and writers are built on each side's negotiater only after both report NEG_DONE.
  ZRRpcReaderPtr readC(new ZRRpcReader(ioC, nc)), readS(new ZRRpcReader(ioS, ns));
  ProtocolZRRpcRequest* mc = new ProtocolZRRpcRequest(new ZRRpcWriter(ioC, nc));
  ProtocolZRRpcRequest* ms = new ProtocolZRRpcRequest(new ZRRpcWriter(ioS, ns));
  // The smart pointers take ownership of the two raw media. mc and ms stay usable as plain
  // pointers while keepC and keepS keep them alive.
  ProtocolMediumPtr keepC(mc), keepS(ms);
  // Reads one incoming request and makes it the medium's current request. A protocol read method
  // decodes only from that current request, so next must run before each read call.
  auto next = [](ZRRpcReader& r, ProtocolZRRpcRequest& m) {
    ZRRpcIRequestPtr q;
    EXPECT_TRUE(r.read(q));
    m.setIRequest(q);
    return q;
  };

  // The stand-in speaks 17; the client starts with the base.
  Proto server(keepS, 17);
  // The client starts as the base class, which knows only the messages every version has, until
  // IAMHERE tells it the peer's version.
  ProtocolBase* client = new ProtocolBase(keepC);
  EXPECT_TRUE(server->writeIAMHERE(17) == DcErrorBase::kNoError);
  // IAMHERE goes out with reference 0 and request code 2. writeIAMHERE takes no ProtocolArgs, so
  // nothing can set them.
  ZRRpcIRequestPtr q = next(*readC, *mc);
  EXPECT_EQ(q->reference(), 0u);
  EXPECT_EQ(q->req(), 2u);
  int32_t version = 0;
  EXPECT_TRUE(client->readIAMHERE(version) == DcErrorBase::kNoError);
  EXPECT_EQ(version, 17);
  delete client;
  // The old base object is deleted before the factory builds the class for 17. The medium survives
  // because keepC still holds it.
  client = ProtocolBase::protocol(keepC, version);
  EXPECT_EQ(client->version(), 17);

  EXPECT_TRUE(client->writeINIT(ProtocolArgs(1)) == DcErrorBase::kNoError);
  q = next(*readS, *ms);
  EXPECT_EQ(q->reference(), 1u);
  EXPECT_EQ(q->req(), 0u);
  int32_t offered = 0;
  EXPECT_TRUE(server->readINIT(offered) == DcErrorBase::kNoError);
  // The INIT text announces 19, the highest version, even though the client object is the class
  // for 17.
  EXPECT_EQ(offered, 19);
  // OK echoes the incoming request's reference and goes out with reply code 0.
  EXPECT_TRUE(server->writeOK(ProtocolArgs(static_cast<int32_t>(q->reference()))) ==
              DcErrorBase::kNoError);
  q = next(*readC, *mc);
  EXPECT_EQ(q->reference(), 1u);
  EXPECT_EQ(q->req(), 0u);

  // A GET at 17 carries no range; its chunk comes back as DATA.
  EXPECT_TRUE(client->writeGET(ProtocolArgs(2), LRN(5, -1), ZRRangeSpec(1, 2, 3)) ==
              DcErrorBase::kNoError);
  q = next(*readS, *ms);
  EXPECT_EQ(q->req(), 4u);
  LRN doc;
  // Starts from (9, 9, 9), so a reader that left the range untouched would not pass the isWhole
  // check.
  ZRRangeSpec range(9, 9, 9);
  EXPECT_TRUE(server->readGET(doc, range) == DcErrorBase::kNoError);
  EXPECT_EQ(doc, LRN(5, -1));
  EXPECT_TRUE(range.isWhole());
  const std::string content(3000, 'c');  // more than one 1024-byte piece
  // At 17 the chunk travels as reply code 4, the DATA reply, as the next check shows.
  EXPECT_TRUE(server->writeCHUNK(ProtocolArgs(2), ZRDcHeader(0), dataOf(content)) ==
              DcErrorBase::kNoError);
  q = next(*readC, *mc);
  EXPECT_EQ(q->reference(), 2u);
  EXPECT_EQ(q->req(), 4u);
  ZRDcHeader header;
  RString got;
  EXPECT_TRUE(client->readCHUNK(header, got) == DcErrorBase::kNoError);
  // Nothing about the header is sent at 17, yet the reader still ends with a complete header.
  EXPECT_TRUE(header.complete());
  EXPECT_EQ(text(got), content);

  // An ERROR travels back as the code it names.
  EXPECT_TRUE(server->writeERROR(ProtocolArgs(3), DcError(DcErrorBase::kNotCached)) ==
              DcErrorBase::kNoError);
  q = next(*readC, *mc);
  // Starts as kNoError, so only a decoded value can make the comparison below pass.
  DcError error(DcErrorBase::kNoError);
  EXPECT_TRUE(client->readERROR(error) == DcErrorBase::kNoError);
  EXPECT_TRUE(error == DcErrorBase::kNotCached);
  // The Proto holding the server frees itself. The client came from a raw new and a raw factory
  // call, so it is deleted by hand.
  delete client;
}

INSTANTIATE_TEST_SUITE_P(Styles, HandshakeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "binary" : "formatted";
                         });

// --- INIT ------------------------------------------------------------------------

TEST(InitTest, TheUnanchoredPatternGivesTheVersionOrMinusOne) {
  struct Case {
    std::string text;
    int32_t version;
  };
  // The pattern is "ver", then one or more blanks or tabs, then digits, then a newline, and it may
  // start anywhere in the text. So "xver 12" and "said ver 8" match, while a missing newline, no
  // blank, "version" or an empty text give -1. Too many digits saturate to INT_MAX.
  const std::vector<Case> cases = {
      {"ver 12\n", 12},
      {"ver\t\t12\n", 12},
      {"xver 12\n", 12},
      {"ver 12", -1},
      {"ver12\n", -1},
      {"version 12\n", -1},
      {"ver 99999999999\n", INT_MAX},
      {"", -1},
      {"said ver 8\nmore", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProtocolEnd end(Style::kFormatted);
    // Reference 1 and request code 0, the INIT code.
    ASSERT_TRUE(end.receive(end.wire().s(c.text).frame(1, 0)));
    // Asking for version 0 gives the base class, so INIT is read by the base's own reader.
    Proto p(end.medium(), 0);
    // Starts at 7, so a reader that left v untouched would show 7 rather than the -1 of no match.
    int32_t v = 7;
    // A text with no version is not an error: the call still succeeds and reports -1 in v.
    EXPECT_TRUE(p->readINIT(v) == DcErrorBase::kNoError);
    EXPECT_EQ(v, c.version);
  }
}

TEST(InitTest, BadVersionIsTracedOnlyWhenVerbose) {
  ProtocolEnd end(Style::kBinary);
  ASSERT_TRUE(end.receive(end.wire().s("ver12\n").frame(1, 0)));
  Proto p(end.medium(), 0);
  // Under verbose level 1, a text with no match is reported on stderr. The binary style only
  // changes the frame, not the INIT text.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  int32_t v = 0;
  p->readINIT(v);
  EXPECT_NE(err.text().find("ProtocolBase::readINIT(): bad version\n"), std::string::npos);
}

// --- strings longer than their reader's buffer ---------------------------------

// Each reader takes a string of its buffer size less one and refuses one
// byte more with "Bad request", never writing past the buffer (the
// sanitizers watch the stack buffers).
TEST(StringLimitTest, ReadersTakeUpToTheirBufferAndRefuseLonger) {
  struct Case {
    const char* name;
    int32_t version;
    // The size of the reader's buffer including the terminating NUL. For MAKELINK's 1024, a
    // 1023-byte path fits and a 1024-byte path is refused.
    int32_t buffer;
    // The request's arguments around a string of n bytes.
    std::function<void(Wire&, const std::string&)> wire;
    // Gives the string read (INIT: the text sent when it was taken).
    std::function<DcError(ProtocolBase&, const std::string&, std::string&)> read;
  };
  const std::vector<Case> cases = {
      {"INIT", 19, 256, [](Wire& w, const std::string& s) { w.s(s); },
       [](ProtocolBase& p, const std::string& sent, std::string& out) {
         int32_t v = 0;
         DcError e = p.readINIT(v);
         // readINIT yields a version, not a string. Mapping version 1 back to the sent text lets
         // the same length check apply to INIT as to the others.
         out = v == 1 ? sent : std::string();
         return e;
       }},
      {"MAKELINK path", 8, 1024, [](Wire& w, const std::string& s) { w.s(s); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         RString s;
         DcError e = p.readMAKELINK(s);
         out = text(s);
         return e;
       }},
      {"RECEIVE host", 8, 512, [](Wire& w, const std::string& s) { w.s(s).i(1).i(2); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         RString s;
         int32_t port, type;
         DcError e = p.readRECEIVE(s, port, type);
         out = text(s);
         return e;
       }},
      {"SEND@8 host", 8, 1024, [](Wire& w, const std::string& s) { w.s(s).i(1).u(5).i(-1).i(3); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         RString s;
         int32_t port, refno;
         LRN l;
         ZRRangeSpec r;
         DcError e = p.readSEND(s, port, l, r, refno);
         out = text(s);
         return e;
       }},
      {"SEND@18 host", 18, 512,
       [](Wire& w, const std::string& s) { w.s(s).i(1).u(5).i(-1).i(0).i(0).i(-1).i(3); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         RString s;
         int32_t port, refno;
         LRN l;
         ZRRangeSpec r;
         DcError e = p.readSEND(s, port, l, r, refno);
         out = text(s);
         return e;
       }},
      {"ISCACHED key", 9, 256, [](Wire& w, const std::string& s) { w.s(s).i(1); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         CacheKey k;
         int32_t first;
         DcError e = p.readISCACHED(k, first);
         out = text(k.text());
         return e;
       }},
      {"GETQN file name", 8, 1024, [](Wire& w, const std::string& s) { w.s(s).i(0).i(0).u(1); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         QuentaPath q;
         ZRRangeSpec r;
         DcError e = p.readGETQN(q, r);
         out = text(q.file());
         return e;
       }},
      {"BOOLINT text", 9, 512, [](Wire& w, const std::string& s) { w.u(1).s(s).i(0); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         bool f;
         RString s;
         int32_t n;
         DcError e = p.readBOOLINT(f, s, n);
         out = text(s);
         return e;
       }},
      {"GETREMOTE object", 10, 4096, [](Wire& w, const std::string& s) { w.s(s).s(""); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         Object o;
         RString s;
         DcError e = p.readGETREMOTE(o, s);
         out = text(o.text());
         return e;
       }},
      {"SENDCGI@14 host", 14, 512,
       [](Wire& w, const std::string& s) { w.s(s).i(1).i(0).i(0).i(3); },
       [](ProtocolBase& p, const std::string&, std::string& out) {
         RString h, s;
         Object o;
         int32_t port, refno;
         DcError e = p.readSENDCGI(h, port, o, s, refno);
         out = text(h);
         return e;
       }},
  };
  for (const Case& c : cases) {
    // n = buffer - 1 leaves room for the NUL and must be accepted. n = buffer is the first length
    // that must be refused.
    for (int32_t n : {c.buffer - 1, c.buffer}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
      // A key and an INIT text that readers accept: "h" and "ver 1\n" in front.
      std::string s(static_cast<size_t>(n), 'a');
      if (std::string(c.name) == "ISCACHED key") s[0] = 'h';
      if (std::string(c.name) == "INIT") s.replace(0, 6, "ver 1\n");
      ProtocolEnd end(Style::kBinary);
      Wire w = end.wire();
      c.wire(w, s);
      // Reference 1 and request code 1. Each reader here decodes the fields it is given and does
      // not check the request code.
      ASSERT_TRUE(end.receive(w.frame(1, 1)));
      Proto p(end.medium(), c.version);
      std::string out;
      const DcError e = c.read(*p, s, out);
      if (n < c.buffer) {
        EXPECT_EQ(code(e), 0);
        EXPECT_EQ(out.size(), static_cast<size_t>(n)) << "the string is cut";
      } else {
        EXPECT_EQ(code(e), DcErrorBase::kBadRequest);
        // A refused read leaves the output empty. For INIT that is because v is not 1.
        EXPECT_EQ(out, "");
      }
    }
  }
}

// --- data blocks and short requests ------------------------------------------

TEST(DataBlockTest, BadCountsAreRefusedWithoutAllocating) {
  for (const Style style : {Style::kFormatted, Style::kBinary}) {
    // The counts are negative, larger than the 3 bytes that follow, or large enough that
    // allocating them would show.
    for (int32_t count : {-1, INT_MIN, 4, 1 << 20, INT_MAX}) {
      SCOPED_TRACE(std::to_string(count) + " " + dcptest::styleName(style));
      ProtocolEnd end(style);
      ASSERT_TRUE(end.receive(end.wire().i(count).raw("abc").frame(1, 4)));
      Proto p(end.medium(), 8);
      // Starting from a live "old" block proves that a refused read leaves the caller's pointer
      // alone.
      DataPtr d = dataOf("old");
      // Counting Data objects before and after shows that no block was allocated for the bad
      // count, not even a temporary one.
      const int32_t before = Data::instances();
      EXPECT_EQ(code(p->readDATA(d)), DcErrorBase::kBadRequest);
      EXPECT_EQ(std::string(d->data(), 3), "old");
      EXPECT_EQ(Data::instances(), before);
      EXPECT_EQ(end.zr().iRequest()->remaining(), 3) << "the bytes stay unread";
    }
  }
  // The same rule inside a longer message (INSERTCACHE's content, PUT's).
  ProtocolEnd end(Style::kBinary);
  // Request code 28 is INSERTCACHE, whose first field is the content block. Its count of 100
  // exceeds the three bytes present.
  ASSERT_TRUE(end.receive(end.wire().i(100).raw("abc").frame(1, 28)));
  Proto p(end.medium(), 19);
  DataPtr d;
  int32_t type = 0, first = 0;
  CacheKey key;
  EXPECT_EQ(code(p->readINSERTCACHE(d, type, key, first)), DcErrorBase::kBadRequest);
  EXPECT_FALSE(d.ok());
}

TEST(ShortRequestTest, AMissingFieldIsABadRequest) {
  struct Case {
    const char* name;
    int32_t version;
    std::function<void(Wire&)> wire;
    std::function<DcError(ProtocolBase&)> read;
  };
  // Each case stops before a field its layout needs. GET@18 stops before its range, THELRN@19
  // before its checksum block, and PROXY before the second address's port. The string case sends
  // four bytes with no NUL.
  const std::vector<Case> cases = {
      {"GET@18 without its range", 18, [](Wire& w) { w.u(5).i(-1); },
       [](ProtocolBase& p) {
         LRN l;
         ZRRangeSpec r;
         return p.readGET(l, r);
       }},
      {"IAMHERE empty", 1, [](Wire&) {},
       [](ProtocolBase& p) {
         int32_t v;
         return p.readIAMHERE(v);
       }},
      {"ERROR empty", 1, [](Wire&) {},
       [](ProtocolBase& p) {
         DcError e(DcErrorBase::kNoError);
         return p.readERROR(e);
       }},
      {"string without its NUL", 8, [](Wire& w) { w.raw("docs"); },
       [](ProtocolBase& p) {
         RString s;
         return p.readMAKELINK(s);
       }},
      {"THELRN@19 without its checksum", 19, [](Wire& w) { w.u(1).i(-1); },
       [](ProtocolBase& p) {
         LRN l;
         RString s;
         return p.readTHELRN(l, s);
       }},
      {"PROXY with a short second address", 16,
       [](Wire& w) { w.block("1.2.3.4").i(1).block("5.6.7.8"); },
       [](ProtocolBase& p) {
         INETAddress a, b;
         int32_t n;
         return p.readPROXY(a, b, n);
       }},
  };
  for (const Style style : {Style::kFormatted, Style::kBinary}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + dcptest::styleName(style));
      ProtocolEnd end(style);
      Wire w = end.wire();
      c.wire(w);
      ASSERT_TRUE(end.receive(w.frame(1, 1)));
      // Version 1 rows stand for the base class, which the factory gives for an asked 0.
      Proto p(end.medium(), c.version == 1 ? 0 : c.version);
      EXPECT_EQ(code(c.read(*p)), DcErrorBase::kBadRequest);
    }
  }
}

// --- errors from the peer ---------------------------------------------------------

TEST(ErrorTest, AValueOfAnotherClassBecomesCode51WithALogLine) {
  struct Case {
    int32_t value;
    int32_t code;
    bool warned;
  };
  // Values of class 0x400 keep their low byte as the code. Any other class, including 0, -1 and
  // INT_MIN, becomes 51 and logs a warning naming what the peer sent.
  const std::vector<Case> cases = {
      {0x403, 3, false}, {0x400, 0, false},   {0x4ff, DcErrorBase::kNoDescription, false},
      {0x201, 51, true}, {-1, 51, true},      {0x500, 51, true},
      {0, 51, true},     {INT_MIN, 51, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProtocolEnd end(Style::kBinary);
    ASSERT_TRUE(end.receive(end.wire().i(c.value).frame(1, 1)));
    Proto p(end.medium(), 19);
    DcError got(DcErrorBase::kNoError);
    zrtest::StderrCapture err;
    // readERROR itself succeeds even for a foreign value. The peer's error arrives in got, not in
    // the return value.
    EXPECT_TRUE(p->readERROR(got) == DcErrorBase::kNoError);
    // Folds every code above 57 into 58 before comparing.
    EXPECT_EQ(code(got) > 57 ? 58 : code(got), c.code);
    EXPECT_EQ(err.text().find("WARNING: DcError: peer sent") != std::string::npos, c.warned)
        << err.text();
  }
}

// --- chunk headers -----------------------------------------------------------------

TEST(ChunkTest, AHeaderInErrorIsRefusedAndItsDataLeftUnread) {
  // From 18 on a chunk carries a header block, and both classes must refuse a bad one the same
  // way.
  for (int32_t version : {18, 19}) {
    SCOPED_TRACE(version);
    {
      ProtocolEnd end(Style::kBinary);
      // The header holds a line with byte 0x80, which the header parser marks not good, as the
      // death test's add shows. Reply code 10 is CHUNK.
      ASSERT_TRUE(end.receive(end.wire().block("KVHDR\nver=1\n\x80\n").block("abc").frame(1, 10)));
      Proto p(end.medium(), version);
      ZRDcHeader h;
      // Preset to "old" to show that refusing the header leaves the data target untouched.
      DataPtr d = dataOf("old");
      EXPECT_EQ(code(p->readCHUNK(h, d)), DcErrorBase::kBadRequest);
      EXPECT_FALSE(h.good());
      EXPECT_EQ(std::string(d->data(), 3), "old");
      // Because the header is refused, its data block stays in the request.
      EXPECT_EQ(end.zr().iRequest()->remaining(), 7) << "the data block stays in the request";
    }
    {
      // Incomplete (no NUL) but not in error: accepted, the data read.
      ProtocolEnd end(Style::kFormatted);
      // The header text has no terminating NUL. It parses as good but not complete, and the data
      // block after it is still read.
      ASSERT_TRUE(end.receive(end.wire().block("KVHDR\nver=1\nsz=3\n").block("abc").frame(1, 10)));
      Proto p(end.medium(), version);
      ZRDcHeader h;
      RString s;
      EXPECT_TRUE(p->readCHUNK(h, s) == DcErrorBase::kNoError);
      EXPECT_TRUE(h.good());
      EXPECT_FALSE(h.complete());
      EXPECT_EQ(text(s), "abc");
    }
  }
}

// --- the medium ----------------------------------------------------------------------

TEST(MediumTest, ASecondBeginDropsTheFirstRequestUnsent) {
  ProtocolEnd end(Style::kBinary);
  ProtocolZRRpcRequest& m = end.zr();
  // ProtocolArgs here takes a reference and a request code, so the request frames as (1, 3).
  m.begin(ProtocolArgs(1, 3));
  m.write(int32_t(111));
  // The second begin replaces the first request. 111 is never sent, and only the frame (2, 4)
  // holding 222 reaches the wire.
  m.begin(ProtocolArgs(2, 4));
  m.write(int32_t(222));
  EXPECT_TRUE(m.flush());
  // After a flush there is no current request until the next begin.
  EXPECT_FALSE(m.oRequest().ok());
  EXPECT_EQ(end.sent(), end.wire().i(222).frame(2, 4));
}

TEST(MediumTest, AClosedConnectionIsReportedNotTakenForSuccess) {
  ProtocolEnd end(Style::kBinary);
  // With the peer closed, each write must surface kSocketWrite instead of reporting kNoError.
  end.closePeer();
  Proto p(end.medium(), 19);
  EXPECT_EQ(code(p->writeGET(ProtocolArgs(1), LRN(1, -1), ZRRangeSpec())),
            DcErrorBase::kSocketWrite);
  EXPECT_EQ(code(p->writeOK(ProtocolArgs(1))), DcErrorBase::kSocketWrite);
}

TEST(MediumDeathTest, MisuseIsFatal) {
  ProtocolEnd end(Style::kBinary);
  ProtocolZRRpcRequest& m = end.zr();
  // flush with no begin is fatal. Flushing twice is fatal too, because the first flush clears the
  // current request.
  EXPECT_DEATH(m.flush(), "ProtocolZRRpcRequest::flush\\(\\): no current request to write");
  EXPECT_DEATH(
      {
        m.begin(ProtocolArgs(1, 1));
        m.flush();
        m.flush();
      },
      "ProtocolZRRpcRequest::flush\\(\\): no current request to write");
  EXPECT_DEATH(m.write(int32_t(1)), "ProtocolZRRpcRequest::write\\(int\\): no current request");
  int32_t v = 0;
  // read needs an incoming request installed. None has been received here.
  EXPECT_DEATH(m.read(v), "ProtocolZRRpcRequest::read\\(int&\\): no current request to read from");
  EXPECT_DEATH({ ProtocolZRRpcRequest nil{ZRRpcWriterPtr()}; },
               "ProtocolZRRpcRequest::ProtocolZRRpcRequest\\(\\): nil writer; file: "
               "src/common/doccache/stub/protmedium");
  // The class for 17 uses Protocol8's writeCHUNK, which requires data. At 18 a nil data pointer is
  // allowed, as the trace test shows.
  Proto p17(end.medium(), 17);
  EXPECT_DEATH(p17->writeCHUNK(ProtocolArgs(1), ZRDcHeader(0), DataPtr()),
               "Protocol8::writeCHUNK\\(\\): nil data; file: src/common/doccache/stub/prot8");
  ZRDcHeader bad;
  // One line holding byte 0x80 is enough to make the header not good. Writing it from 18 on, where
  // headers travel, is then fatal.
  bad.add("\x80", 1);
  ASSERT_FALSE(bad.good());
  Proto p18(end.medium(), 18);
  EXPECT_DEATH(
      p18->writeCHUNK(ProtocolArgs(1), bad, dataOf("x")),
      "ProtocolBase::writeDcHeader_\\(\\): bad header; file: src/common/doccache/stub/protbase");
}

// --- trace lines -------------------------------------------------------------------------

TEST(TraceTest, ConstructorsAndOperationsTraceWhenVerbose) {
  ProtocolEnd end(Style::kBinary);
  std::string lines;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    // Building the class for 10 traces the factory's line and then one line for each constructor
    // from 8 up to 10, in that order. The equality is exact, so no other line may appear and the
    // base constructor traces nothing.
    Proto p(end.medium(), 10);
    lines = err.text();
  }
  EXPECT_EQ(lines,
            "ProtocolBase::protocol(): this version: 19, other version: 10\n"
            "Protocol8::Protocol8()\nProtocol9::Protocol9()\nProtocol10::Protocol10()\n");
  Proto p17(end.medium(), 17), p18(end.medium(), 18);
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    // At 17 a chunk is written as DATA, so only the 5 data bytes are traced.
    p17->writeCHUNK(ProtocolArgs(1), ZRDcHeader(0), dataOf("abcde"));
    // At 18 a nil data pointer still sends the 24-byte default header and a data block of 0 bytes.
    p18->writeCHUNK(ProtocolArgs(1), ZRDcHeader(0), DataPtr());
    // The SEND trace reports the range's type, begin and end, plus a suffix of 100 for this range.
    p18->writeSEND(ProtocolArgs(1), "1.2.3.4", 5, LRN(1, -1), ZRRangeSpec(2, 0, 100), 1);
    lines = err.text();
  }
  for (const char* line :
       {"Protocol8::writeCHUNK()\nProtocol8::writeDATA()\n",
        "ProtocolBase::writeData_(): 5 bytes\n", "Protocol18::writeCHUNK(): (CHUNK==10)\n",
        "ProtocolBase::writeDcHeader_()\nProtocolBase::writeData_(): 24 bytes\n",
        "ProtocolBase::writeData_(): 0 bytes\n",
        "Protocol18::writeSEND(): range type: 2, beg: 0, end: 100, suffix: 100\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  // Silent without the flag.
  zrtest::StderrCapture quiet;
  Proto again(end.medium(), 10);
  EXPECT_EQ(quiet.text(), "");
}

// --- the stream medium -----------------------------------------------------------------

class StreamMediumTest : public ::testing::TestWithParam<bool> {};

TEST_P(StreamMediumTest, MessagesRoundTripOverAnRpcStream) {
  // A stream socketpair joins the writing rpcstream to the reading one within one process.
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  {
    rpcstream out, in;
    ASSERT_TRUE(out.attach(fd[0]));
    ASSERT_TRUE(in.attach(fd[1]));
    // Both ends take the same style from the parameter. The instantiation names true "binary".
    out.setBinary(GetParam());
    in.setBinary(GetParam());
    ProtocolMediumPtr mo(new ProtocolRpcStream(&out)), mi(new ProtocolRpcStream(&in));
    Proto w(mo, 19), r(mi, 19);
    // Both messages are written before anything is read, so the reader must find each frame's
    // boundary on its own.
    EXPECT_TRUE(w->writeCHUNK(ProtocolArgs(4), ZRDcHeader(0), dataOf("abc")) ==
                DcErrorBase::kNoError);
    EXPECT_TRUE(w->writeBOOLINT(ProtocolArgs(5), true, "t", -9) == DcErrorBase::kNoError);
    // Reads RPC headers until one holds a whole request, trying at most 100 times. It returns
    // false on a stream error or when every try is still incomplete.
    auto header = [&in](RpcHdr& h) {
      for (int i = 0; i < 100; ++i) {
        in >> h;
        if (!in.good()) return false;
        if (!in.incomplete_request()) return true;
      }
      return false;
    };
    RpcHdr h;
    ASSERT_TRUE(header(h));
    EXPECT_EQ(h.reference, 4u);
    // Request 10 is the CHUNK reply, which a writer for 19 sends with its header block.
    EXPECT_EQ(h.request, 10);
    ZRDcHeader dh;
    DataPtr d;
    EXPECT_TRUE(r->readCHUNK(dh, d) == DcErrorBase::kNoError);
    EXPECT_TRUE(dh.complete());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(std::string(d->data(), 3), "abc");
    ASSERT_TRUE(header(h));
    EXPECT_EQ(h.request, 5);
    bool f = false;
    RString s;
    int32_t n = 0;
    EXPECT_TRUE(r->readBOOLINT(f, s, n) == DcErrorBase::kNoError);
    EXPECT_TRUE(f);
    EXPECT_EQ(text(s), "t");
    EXPECT_EQ(n, -9);
    // BOOLINT's three fields used up the request, so a further INT read has nothing left and is
    // refused.
    EXPECT_EQ(code(r->readINT(n)), DcErrorBase::kBadRequest) << "past the request's end";
    // The streams are closed inside the block, before their objects are destroyed and before the
    // descriptors themselves are closed.
    out.close();
    in.close();
  }
  close(fd[0]);
  close(fd[1]);
}

INSTANTIATE_TEST_SUITE_P(Styles, StreamMediumTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "binary" : "formatted";
                         });

}  // namespace
