// Request framing: rpcbuf and rpcstream against a raw peer on a socket pair
// (and real loopback TCP for the connection operations).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatchtest.h"
#include "common/Dispatch/rpcstream.h"
#include "common/utils/str.h"
#include "kit/capture.h"
#include "kit/net.h"
#include "kit/tio.h"

namespace {

using Bytes = std::string;

using zrtest::littleEndian;

// Our rpcstream and a raw peer; the length field's width is fixed by the
// first request, so one link per encoding.
using zrtest::RpcLink;

class RpcFramingTest : public testing::Test {
 protected:
  void TearDown() override { rpcbuf::setMaxRequestLength(rpcbuf::kDefaultMaxRequestLength); }
  void peerSends(const Bytes& b) { link.peerSends(b); }
  Bytes peerReceived() { return link.peerReceived(); }
  bool readHeader(RpcHdr& h) { return link.readHeader(h); }

  RpcLink link;
  rpcstream& s = link.s;
  int (&fd)[2] = link.fd;
};

const Bytes kText20("        20 12 5 300 ");
const Bytes kBinary16("\x10\0\0\0\x0C\0\0\0\x05\0\0\0\x2C\x01\0\0", 16);
const Bytes kBinary16Swapped("\0\0\0\x10\0\0\0\x0C\0\0\0\x05\0\0\x01\x2C", 16);
const Bytes kText15("        15 0 1 ");
const Bytes kBinary12("\x0C\0\0\0\0\0\0\0\x01\0\0\0", 12);

TEST(RpcFraming, WritesTheWorkedExamples) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool binary;
    bool swap;
    RpcHdr header;
    bool withArgument;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"text", false, false, RpcHdr(12, 5), true, kText20},
      {"binary, little-endian peer", true, false, RpcHdr(12, 5), true, kBinary16},
      {"binary, big-endian peer", true, true, RpcHdr(12, 5), true, kBinary16Swapped},
      {"text, no arguments", false, false, RpcHdr(0, 1), false, kText15},
      {"binary, no arguments", true, false, RpcHdr(0, 1), false, kBinary12},
  };
  for (const Case& c : cases) {
    RpcLink l(c.binary, c.swap);
    l.s << c.header;
    if (c.withArgument) l.s << uint32_t(300);
    EXPECT_EQ(l.peerReceived(), "") << c.name << ": sent before the flush";
    l.s << std::flush;
    EXPECT_TRUE(l.s.good()) << c.name;
    EXPECT_EQ(l.peerReceived(), c.expected) << c.name;
  }
}

TEST(RpcFraming, ReadsTheWorkedExamples) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool binary;
    bool swap;
    Bytes wire;
    uint32_t reference;
    int32_t request;
    int32_t ndata;
  };
  // A big-endian peer has already put its integers into our order, so the
  // swap flag changes nothing on reading.
  const std::vector<Case> cases = {
      {"text", false, false, kText20, 12, 5, 4},
      {"binary", true, false, kBinary16, 12, 5, 4},
      {"binary from a big-endian peer", true, true, kBinary16, 12, 5, 4},
      {"text, no arguments", false, false, kText15, 0, 1, 0},
      {"binary, no arguments", true, false, kBinary12, 0, 1, 0},
  };
  for (const Case& c : cases) {
    RpcLink l(c.binary, c.swap);
    l.peerSends(c.wire);
    RpcHdr h;
    ASSERT_TRUE(l.readHeader(h)) << c.name;
    EXPECT_EQ(h.reference, c.reference) << c.name;
    EXPECT_EQ(h.request, c.request) << c.name;
    EXPECT_EQ(h.ndata, c.ndata) << c.name;
    EXPECT_EQ(l.s.remaining(), c.ndata) << c.name;
    if (c.ndata > 0) {
      uint32_t v = 0;
      l.s >> v;
      EXPECT_EQ(v, 300u) << c.name;
    }
    EXPECT_EQ(l.s.remaining(), 0) << c.name;
    EXPECT_EQ(l.s.rdbuf()->buffered(), 0) << c.name;
  }
}

TEST_F(RpcFramingTest, LargeRequestLeavesWholeAndIsReadIntoAnAreaGrownAsItArrives) {
  const Bytes big(5000, 'x');
  s << RpcHdr(3, 4) << big.c_str();
  EXPECT_EQ(peerReceived(), "");  // the open request never leaves in part
  EXPECT_GE(s.rdbuf()->outputAreaSize(), 5000);
  s.flush();
  ASSERT_TRUE(s.good());
  Bytes wire = peerReceived();
  const Bytes head("      5016 3 4 ");
  ASSERT_EQ(wire.size(), 5016u);
  EXPECT_EQ(wire.substr(0, head.size()), head);

  peerSends(wire);
  RpcHdr h;
  s >> h;  // the first read fills the area: the length is known, the rest is not
  EXPECT_TRUE(s.good());
  EXPECT_TRUE(s.incomplete_request());
  EXPECT_EQ(s.rdbuf()->inputAreaSize(), 2 * rpcbuf::kAreaSize);
  ASSERT_TRUE(readHeader(h));
  EXPECT_EQ(s.rdbuf()->inputAreaSize(), 5016);  // doubled as it filled, capped at the length
  EXPECT_EQ(h.ndata, 5001);
  std::string arg;
  s.getString(arg, s.remaining());
  EXPECT_TRUE(s.good());
  EXPECT_EQ(arg, big);
}

TEST_F(RpcFramingTest, TwoRequestsInOneReadNeedOneRead) {
  peerSends(kText20 + kText15);
  RpcHdr h;
  s >> h;
  ASSERT_TRUE(s.good());
  ASSERT_FALSE(s.incomplete_request());
  EXPECT_EQ(h.request, 5);
  EXPECT_EQ(static_cast<std::streamoff>(s.tellg()), 16);  // positions count the bytes consumed
  uint32_t v = 0;
  s >> v;
  EXPECT_EQ(v, 300u);
  EXPECT_EQ(static_cast<std::streamoff>(s.tellg()), 20);
  s >> h;
  ASSERT_TRUE(s.good());
  ASSERT_FALSE(s.incomplete_request());
  EXPECT_EQ(h.request, 1);
  EXPECT_EQ(h.ndata, 0);
  EXPECT_EQ(s.rdbuf()->readCalls(), 1u);
  // Only the position query is answered.
  EXPECT_EQ(static_cast<std::streamoff>(s.rdbuf()->pubseekoff(1, std::ios::cur, std::ios::in)), -1);
  EXPECT_EQ(static_cast<std::streamoff>(s.rdbuf()->pubseekoff(0, std::ios::beg, std::ios::in)), -1);
  EXPECT_EQ(s.rdbuf()->pubsetbuf(nullptr, 0), nullptr);
}

TEST_F(RpcFramingTest, RequestInPiecesStaysIncompleteUntilTheLastPiece) {
  // Pieces split the length field itself, the header and the argument.
  const std::vector<Bytes> pieces = {"      ", "  20 1", "2 5 3", "00 "};
  RpcHdr h(99, 99);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    peerSends(pieces[i]);
    s >> h;
    EXPECT_TRUE(s.good()) << i;
    EXPECT_TRUE(s.incomplete_request()) << i;
    EXPECT_EQ(h.reference, 99u) << i;  // untouched
  }
  peerSends(pieces.back());
  s >> h;
  ASSERT_TRUE(s.good());
  ASSERT_FALSE(s.incomplete_request());
  EXPECT_EQ(h.reference, 12u);
  EXPECT_EQ(h.ndata, 4);
  uint64_t reads = s.rdbuf()->readCalls();
  uint32_t v = 0;
  s >> v;
  EXPECT_EQ(v, 300u);
  EXPECT_EQ(s.rdbuf()->readCalls(), reads);  // arguments come from memory
}

TEST_F(RpcFramingTest, HeaderOnAFailedStreamWritesNothing) {
  for (std::ios::iostate st : {std::ios::failbit, std::ios::badbit}) {
    s.clear(st);
    s << RpcHdr(1, 2) << static_cast<uint32_t>(300) << "arg";  // arguments too: no stray separators
    EXPECT_EQ(s.rdstate(), st | std::ios::failbit);
    s.clear();
    s.flush();
    EXPECT_EQ(peerReceived(), "");
  }
  rpcstream closed;
  closed << RpcHdr(1, 2);
  EXPECT_TRUE(closed.fail());
}

TEST_F(RpcFramingTest, EmptyFlushWritesNothing) {
  s.flush();
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.rdbuf()->writeCalls(), 0u);
  EXPECT_EQ(peerReceived(), "");
}

// Lengths a peer may not send: each fails the stream at once, and nothing is
// allocated for it.
TEST_F(RpcFramingTest, RefusedLengthsFailTheStreamWithoutAllocating) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool binary;
    Bytes wire;
    int32_t max;
  };
  const int32_t dflt = rpcbuf::kDefaultMaxRequestLength;
  const std::vector<Case> cases = {
      {"text zero", false, "         0 0 1 ", dflt},
      {"text negative", false, "        -5 0 1 ", dflt},
      {"text shorter than a header", false, "        14 0 1", dflt},
      {"text above the maximum", false, "      1001 0 1 ", 1000},
      {"text above the default maximum", false, "2000000000 0 1 ", dflt},
      {"text malformed", false, "abcdefghijk0 1 ", dflt},
      {"text header past its length", false, "        15 12345 1 ", dflt},
      {"binary zero", true, Bytes(12, '\0'), dflt},
      {"binary negative", true, Bytes("\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 12), dflt},
      {"binary shorter than a header", true, Bytes("\x0b\0\0\0\0\0\0\0\0\0\0", 11), dflt},
      {"binary above the maximum", true, Bytes("\xe9\x03\0\0\0\0\0\0\0\0\0\0", 12), 1000},
      {"binary near 2^31", true, Bytes("\xff\xff\xff\x7f\0\0\0\0\0\0\0\0", 12), dflt},
  };
  for (const Case& c : cases) {
    RpcLink l(c.binary);
    rpcbuf::setMaxRequestLength(c.max);
    l.peerSends(c.wire);
    RpcHdr h(7, 7);
    l.s >> h;
    EXPECT_TRUE(l.s.fail()) << c.name;
    EXPECT_EQ(h.reference, 7u) << c.name;
    EXPECT_LE(l.s.rdbuf()->inputAreaSize(), rpcbuf::kAreaSize) << c.name;
  }
}

// A length is no reservation: the area grows as the request's bytes come
// (at most twice what has come), is never larger than the request, and the
// request arrives whole.
TEST(RpcFraming, DeclaredLengthGrowsTheAreaOnlyAsItsBytesArrive) {
  const int32_t length = 1 << 20;
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    // The request as a peer sends it: reference 1, request 2, one text.
    Bytes wire;
    if (binary) {
      const int32_t head[3] = {length, 1, 2};
      wire.assign(reinterpret_cast<const char*>(head), sizeof head);
    } else {
      char head[16];
      std::snprintf(head, sizeof head, "%10d 1 2 ", length);
      wire = head;
    }
    const Bytes text(static_cast<size_t>(length) - wire.size() - 1, 'q');
    wire += text;
    wire += '\0';

    RpcLink l(binary);
    rpcbuf* buf = l.s.rdbuf();
    RpcHdr h;
    size_t sent = 0;
    while (sent < wire.size()) {
      const size_t piece = sent == 0 ? 40 : std::min<size_t>(100000, wire.size() - sent);
      l.peerSends(wire.substr(sent, piece));
      sent += piece;
      // Header reads until the piece is in the area (which may grow twice).
      while (l.s.incomplete_request() &&
             buf->consumed() + buf->buffered() < static_cast<int64_t>(sent)) {
        l.s >> h;
        ASSERT_TRUE(l.s.good());
      }
      const int64_t area = buf->inputAreaSize();
      if (sent == 40) {
        EXPECT_EQ(area, rpcbuf::kAreaSize) << "reserved before the bytes came";
      }
      EXPECT_LE(area, std::max<int64_t>(2 * static_cast<int64_t>(sent), rpcbuf::kAreaSize)) << sent;
      EXPECT_LE(area, length);
    }
    if (l.s.incomplete_request()) l.s >> h;
    ASSERT_FALSE(l.s.incomplete_request());
    EXPECT_EQ(h.request, 2);
    std::string arg;
    l.s.getString(arg, l.s.remaining());
    EXPECT_EQ(arg, text);
    EXPECT_EQ(buf->inputAreaSize(), length);
  }
}

// A buffer's own request limit: a length above it fails the stream and is
// kept for the log; other buffers keep the process-wide limit.
TEST(RpcFraming, OwnRequestLimitRefusesAboveItOnly) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  const Bytes claims1001("\xe9\x03\0\0\0\0\0\0\x01\0\0\0", 12);
  RpcLink limited(true), other(true);
  limited.s.rdbuf()->setRequestLimit(1000);
  EXPECT_EQ(limited.s.rdbuf()->requestLimit(), 1000);
  EXPECT_EQ(other.s.rdbuf()->requestLimit(), rpcbuf::maxRequestLength());
  limited.peerSends(claims1001);
  other.peerSends(claims1001);
  RpcHdr h;
  limited.s >> h;
  other.s >> h;
  EXPECT_TRUE(limited.s.fail());
  EXPECT_EQ(limited.s.rdbuf()->refusedLength(), 1001);
  EXPECT_TRUE(other.s.good());
  EXPECT_EQ(other.s.rdbuf()->refusedLength(), 0);
  limited.s.rdbuf()->setRequestLimit(0);
  EXPECT_EQ(limited.s.rdbuf()->requestLimit(), rpcbuf::maxRequestLength());
}

// Loop-driven reading: a read that finds nothing returns at once and is no
// end of the connection; the request is read once its bytes come, and the
// peer's close still ends the stream.
TEST(RpcFraming, LoopDrivenReadWithoutDataNeitherWaitsNorEnds) {
  RpcLink l;
  l.s.rdbuf()->setLoopDriven(true);
  ASSERT_TRUE(l.s.nonblocking(true));
  RpcHdr h(9, 9);
  l.s >> h;
  EXPECT_TRUE(l.s.good());
  EXPECT_TRUE(l.s.incomplete_request());
  EXPECT_TRUE(l.s.rdbuf()->noData());
  EXPECT_EQ(l.s.rdbuf()->readCalls(), 1u);
  l.peerSends(kText20.substr(0, 7));
  l.s >> h;
  EXPECT_TRUE(l.s.good());
  EXPECT_TRUE(l.s.incomplete_request());
  l.s >> h;  // nothing more yet
  EXPECT_TRUE(l.s.good());
  l.peerSends(kText20.substr(7));
  l.s >> h;
  ASSERT_TRUE(l.s.good());
  ASSERT_FALSE(l.s.incomplete_request());
  EXPECT_EQ(h.request, 5);
  ::shutdown(l.fd[1], SHUT_WR);
  l.s >> h;
  l.s >> h;
  EXPECT_TRUE(l.s.eof());
  EXPECT_FALSE(l.s.rdbuf()->noData());
}

// A string argument can never be read past the request it belongs to.
TEST_F(RpcFramingTest, StringArgumentsAreBoundedByTheRequest) {
  Bytes noNul(3000, 'y');
  s << RpcHdr(1, 1);
  // Written raw: a string with no NUL inside its request.
  s.write(noNul.data(), static_cast<std::streamsize>(noNul.size()));
  s << RpcHdr(1, 2) << "tail";
  s.flush();
  peerSends(peerReceived());

  RpcHdr h;
  ASSERT_TRUE(readHeader(h));
  EXPECT_EQ(h.ndata, 3000);
  int64_t end = s.rdbuf()->consumed() + h.ndata;
  char small[16];
  s.getString(small, sizeof small);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(std::strlen(small), 15u);
  s.clear();
  std::string arg;
  s.getString(arg, s.remaining());
  EXPECT_TRUE(s.fail());
  EXPECT_LE(s.rdbuf()->consumed(), end);    // stopped inside the request
  EXPECT_EQ(arg.size(), 3000u - 15u - 1u);  // the last byte was the NUL's place
}

// A value read never passes the end of its request: a request cut short in
// its last argument fails the read at once, without reading the descriptor
// (blocking or not) or taking the next request's bytes, and the request
// behind it is read as usual.
TEST(RpcFraming, ReadPastTheRequestEndFailsAtOnceAndTheNextRequestIsRead) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  for (bool binary : {false, true}) {
    for (bool nonblocking : {false, true}) {
      for (bool followed : {true, false}) {
        SCOPED_TRACE(std::string(binary ? "binary" : "text") +
                     (nonblocking ? ", non-blocking" : ", blocking") +
                     (followed ? ", next request in the same write" : ", peer done"));
        RpcLink l(binary);
        ASSERT_TRUE(l.s.nonblocking(nonblocking));
        const Bytes cut = binary ? dispatchtest::kCutShortBinary : dispatchtest::kCutShortText;
        l.peerSends(followed ? cut + (binary ? kBinary16 : kText20) : cut);
        // Without a next request the peer stops sending, so a read that
        // went on to the descriptor would find its end rather than wait.
        if (!followed) shutdown(l.fd[1], SHUT_WR);
        RpcHdr h;
        ASSERT_TRUE(l.readHeader(h));
        EXPECT_EQ(h.reference, 1u);
        EXPECT_EQ(h.request, 2);
        EXPECT_EQ(h.ndata, 1);
        const uint64_t reads = l.s.rdbuf()->readCalls();
        uint32_t v = 77;
        l.s >> v;
        EXPECT_TRUE(l.s.fail());
        EXPECT_TRUE(l.s.eof());
        EXPECT_EQ(v, 77u);
        int32_t w = 78;
        l.s >> w;  // failed for the rest of the request
        EXPECT_EQ(w, 78);
        EXPECT_EQ(l.s.rdbuf()->readCalls(), reads);
        if (!followed) continue;
        ASSERT_TRUE(l.readHeader(h));
        EXPECT_EQ(h.reference, 12u);
        EXPECT_EQ(h.request, 5);
        l.s >> v;
        EXPECT_TRUE(l.s.good());
        EXPECT_EQ(v, 300u);
      }
    }
  }
}

// Every kind of value read stops at the request's end: each argument below
// is a strict prefix of a well-formed one. The read fails and leaves its
// target, and the next request (reference 12, request 5, 300) is read.
TEST(RpcFraming, EveryValueReadStopsAtTheRequestEnd) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool binary;
    Bytes args;
    // Reads one value; true when the target kept its value.
    std::function<bool(rpcstream&)> read;
  };
  auto number = [](auto initial) {
    return [initial](rpcstream& s) {
      auto v = initial;
      s >> v;
      return v == initial;
    };
  };
  auto floating = [](auto initial) {
    return [initial](rpcstream& s) {
      auto v = initial;
      s >> v;
      return v == initial;
    };
  };
  auto bufferString = [](rpcstream& s) {
    char buf[16] = "keep";
    s.getString(buf, sizeof buf);
    return std::string(buf, 2) == "ab";  // the bytes there, never more
  };
  auto boundedString = [](rpcstream& s) {
    std::string out;
    s.getString(out, 1000);  // a bound far beyond the request
    return out == "ab";
  };
  auto rstring = [](rpcstream& s) {
    RString out("keep");
    s.getString(out, 1000);
    return out.length() <= 2;
  };
  auto widthString = [](rpcstream& s) {
    char buf[16] = "keep";
    s.width(sizeof buf);
    s >> buf;
    return std::string(buf, 2) == "ab";
  };
  auto rawBlock = [](rpcstream& s) {
    char buf[4] = {'k', 'k', 'k', 'k'};
    s.read(buf, sizeof buf);
    return s.gcount() == 3;
  };
  auto skipped = [](rpcstream& s) {
    s.ignore(10);
    return s.gcount() == 3;
  };
  const std::vector<Case> cases = {
      {"text int32", false, "-12", number(int32_t(7))},
      {"text uint32", false, "300", number(uint32_t(7))},
      {"text short", false, "  12", number(short(7))},
      {"text unsigned short", false, "12", number(static_cast<unsigned short>(7))},
      {"text float", false, "1.5", floating(7.0f)},
      {"text double", false, "2.5e+1", floating(7.0)},
      {"text double exponent cut", false, "2.5e", floating(7.0)},
      {"text double inf", false, "-inf", floating(7.0)},
      {"text char, no bytes", false, "", number(char('k'))},
      {"text unsigned char, no bytes", false, "", number(static_cast<unsigned char>('k'))},
      {"text string into a buffer", false, "ab", bufferString},
      {"text string, generous bound", false, "ab", boundedString},
      {"text string into an RString", false, "ab", rstring},
      {"text string by width", false, "ab", widthString},
      {"text raw block", false, "abc", rawBlock},
      {"text ignore", false, "abc", skipped},
      {"binary int32", true, Bytes("\x01\x02\x03", 3), number(int32_t(7))},
      {"binary uint32, no bytes", true, "", number(uint32_t(7))},
      {"binary short", true, Bytes("\x01", 1), number(short(7))},
      {"binary unsigned short", true, Bytes("\x01", 1), number(static_cast<unsigned short>(7))},
      {"binary float", true, "0.25", floating(7.0f)},
      {"binary double", true, "nan", floating(7.0)},
      {"binary string, generous bound", true, "ab", boundedString},
      {"binary raw block", true, "abc", rawBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RpcLink l(c.binary);
    l.peerSends(dispatchtest::wireRequest(c.binary, 1, 2, c.args) +
                (c.binary ? kBinary16 : kText20));
    RpcHdr h;
    ASSERT_TRUE(l.readHeader(h));
    EXPECT_EQ(h.ndata, static_cast<int32_t>(c.args.size()));
    const int64_t end =
        static_cast<int64_t>(dispatchtest::wireRequest(c.binary, 1, 2, c.args).size());
    EXPECT_TRUE(c.read(l.s));
    EXPECT_FALSE(l.s.good());  // fail, or eof alone for ignore
    EXPECT_LE(l.s.rdbuf()->consumed(), end);
    ASSERT_TRUE(l.readHeader(h));
    EXPECT_EQ(h.reference, 12u);
    EXPECT_EQ(h.request, 5);
    uint32_t v = 0;
    l.s >> v;
    EXPECT_TRUE(l.s.good());
    EXPECT_EQ(v, 300u);
  }
}

// A string read into an RString straight from the request's bytes gives
// what the std::string form gives: the same characters, the same state and
// the same read position, including bounds that cut the string and strings
// larger than the first input area with more arguments behind them.
TEST(RpcFraming, RStringReadsMatchStdStringReads) {
  const Bytes big(40000, 'q');
  struct Case {
    const char* name;
    Bytes args;
    int64_t limit;  // -1: the request's remaining bytes
  };
  const std::vector<Case> cases = {
      {"empty string", Bytes("\0", 1), -1},
      {"short string", Bytes("abc\0", 4), -1},
      {"string then more", Bytes("abc\0def\0", 8), -1},
      {"bound takes the NUL exactly", Bytes("abc\0", 4), 4},
      {"bound one short of the NUL", Bytes("abc\0", 4), 3},
      {"no NUL before the request ends", Bytes("abc", 3), -1},
      {"large string then more", big + Bytes("\0tail\0", 6), -1},
      {"large string cut by its bound", big + Bytes("\0", 1), 30000},
  };
  for (bool binary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (binary ? ", binary" : ", text"));
      const Bytes wire = dispatchtest::wireRequest(binary, 1, 2, c.args);
      RpcLink a(binary), b(binary);
      a.peerSends(wire);
      b.peerSends(wire);
      RpcHdr h;
      ASSERT_TRUE(a.readHeader(h));
      ASSERT_TRUE(b.readHeader(h));
      std::string viaStd;
      RString viaR("keep");
      a.s.getString(viaStd, c.limit < 0 ? a.s.remaining() : c.limit);
      b.s.getString(viaR, c.limit < 0 ? b.s.remaining() : c.limit);
      EXPECT_EQ(a.s.rdstate(), b.s.rdstate());
      EXPECT_EQ(a.s.rdbuf()->consumed(), b.s.rdbuf()->consumed());
      EXPECT_EQ(Bytes(viaR.chars(), static_cast<size_t>(viaR.length())), viaStd);
      if (a.s.good()) {  // what follows is read alike too
        std::string restStd;
        RString restR;
        a.s.getString(restStd, a.s.remaining());
        b.s.getString(restR, b.s.remaining());
        EXPECT_EQ(a.s.rdstate(), b.s.rdstate());
        EXPECT_EQ(Bytes(restR.chars(), static_cast<size_t>(restR.length())), restStd);
      }
    }
  }
  // The values themselves, against the bytes sent.
  RpcLink l(true);
  l.peerSends(dispatchtest::wireRequest(true, 1, 2, big + Bytes("\0tail\0", 6)));
  RpcHdr h;
  ASSERT_TRUE(l.readHeader(h));
  RString first, second;
  l.s.getString(first, l.s.remaining());
  l.s.getString(second, l.s.remaining());
  EXPECT_TRUE(l.s.good());
  EXPECT_EQ(Bytes(first.chars(), static_cast<size_t>(first.length())), big);
  EXPECT_STREQ(second.chars(), "tail");
  EXPECT_EQ(l.s.remaining(), 0);
}

// What a reader leaves of a request is skipped by the next header read.
TEST_F(RpcFramingTest, UnreadArgumentsAreSkipped) {
  s << RpcHdr(1, 1) << uint32_t(5) << "unread" << uint32_t(6);
  s << RpcHdr(2, 2) << uint32_t(7) << std::flush;
  peerSends(peerReceived());
  RpcHdr h;
  ASSERT_TRUE(readHeader(h));
  uint32_t v = 0;
  s >> v;
  EXPECT_EQ(v, 5u);
  ASSERT_TRUE(readHeader(h));
  EXPECT_EQ(h.reference, 2u);
  s >> v;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(v, 7u);
}

// Infinities and NaNs go out as the writer formats them and come back, as
// float and double, in both encodings; so do ordinary values.
TEST(RpcFraming, FloatsRoundTripIncludingInfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {inf, -inf, nan, -nan, 0.5, -2.25, 1e10, 0.0};
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    RpcLink l(binary);
    l.s << RpcHdr(1, 1);
    for (double d : values) l.s << d << static_cast<float>(d);
    l.s << std::flush;
    const Bytes wire = l.peerReceived();
    EXPECT_NE(wire.find("inf inf -inf -inf nan nan -nan -nan "), Bytes::npos) << wire;
    l.peerSends(wire);
    RpcHdr h;
    ASSERT_TRUE(l.readHeader(h));
    for (double d : values) {
      double rd = 7;
      float rf = 7;
      l.s >> rd >> rf;
      ASSERT_TRUE(l.s.good()) << d;
      if (std::isnan(d)) {
        EXPECT_TRUE(std::isnan(rd));
        EXPECT_TRUE(std::isnan(rf));
      } else {
        EXPECT_EQ(rd, d);
        EXPECT_EQ(rf, static_cast<float>(d));
      }
    }
    EXPECT_EQ(l.s.remaining(), 0);
  }
}

TEST(RpcFraming, NonblockingDescriptorStillWritesWholeRequests) {
  RpcLink l(true);
  ASSERT_TRUE(l.s.nonblocking(true));
  const Bytes big(1 << 20, 'z');
  Bytes got;
  std::thread drain([&] {
    char buf[65536];
    while (got.size() < big.size() + 13) {
      ssize_t n = read(l.fd[1], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  l.s << RpcHdr(1, 1) << big.c_str() << std::flush;
  drain.join();
  EXPECT_TRUE(l.s.good());
  ASSERT_EQ(got.size(), big.size() + 13);
  int32_t length;
  std::memcpy(&length, got.data(), 4);
  EXPECT_EQ(length, static_cast<int32_t>(got.size()));
  EXPECT_NE(fcntl(l.fd[0], F_GETFL) & O_NONBLOCK, 0);  // switched back
}

// A full socket makes the writer wait for room with the descriptor left
// non-blocking (it is shared with whoever else holds the connection); the
// request still leaves whole, and a large value grows the output area once.
TEST(RpcFraming, FullSocketWaitsWithoutSwitchingTheDescriptor) {
  RpcLink l(true);
  ASSERT_TRUE(l.s.nonblocking(true));
  const Bytes big(3 << 20, 'q');
  std::thread writer([&] { l.s << RpcHdr(7, 2) << big.c_str() << std::flush; });
  // Wait until the socket holds all it takes and the writer must wait.
  int queued = -1;
  for (int i = 0; i < 2000; ++i) {
    int now = 0;
    ioctl(l.fd[1], FIONREAD, &now);
    if (now > 0 && now == queued) break;
    queued = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(queued, 0);
  EXPECT_NE(fcntl(l.fd[0], F_GETFL) & O_NONBLOCK, 0);  // while the writer waits
  Bytes got;
  char buf[65536];
  while (got.size() < big.size() + 13) {
    ssize_t n = read(l.fd[1], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_TRUE(l.s.good());
  ASSERT_EQ(got.size(), big.size() + 13);
  int32_t length;
  std::memcpy(&length, got.data(), 4);
  EXPECT_EQ(length, static_cast<int32_t>(got.size()));
  EXPECT_TRUE(got.compare(12, big.size(), big) == 0);
  EXPECT_EQ(got.back(), '\0');
  EXPECT_EQ(l.s.rdbuf()->outputAreaSize(), int64_t(2032)
                                               << 11);  // doubled as often as needed, once
}

// A peer gone while the writer waits for room fails the write.
TEST(RpcFraming, PeerGoneWhileWaitingFailsTheWrite) {
  RpcLink l(true);
  ASSERT_TRUE(l.s.nonblocking(true));
  const Bytes big(3 << 20, 'q');
  std::thread closer([&] {
    int queued = -1;
    for (int i = 0; i < 2000; ++i) {
      int now = 0;
      ioctl(l.fd[1], FIONREAD, &now);
      if (now > 0 && now == queued) break;
      queued = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    shutdown(l.fd[1], SHUT_RDWR);
  });
  {
    zrtest::StderrCapture quiet;
    l.s << RpcHdr(7, 2) << big.c_str() << std::flush;
  }
  closer.join();
  EXPECT_FALSE(l.s.good());
}

// Not waiting for room: a write the socket does not take at once returns
// with the rest kept, requests written meanwhile queue whole behind it,
// sendPending() moves more as the peer reads (in small pieces, so that the
// kept output is sent from the middle of the area), and everything arrives
// in order. A peer gone then fails the next write.
TEST(RpcFraming, NotWaitingKeepsWhatTheSocketDoesNotTake) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  RpcLink l(true);
  ASSERT_TRUE(l.s.nonblocking(true));
  rpcbuf* buf = l.s.rdbuf();
  buf->waitForRoom(false);
  const Bytes big(3 << 20, 'q');
  l.s << RpcHdr(7, 2) << big.c_str() << std::flush;
  ASSERT_TRUE(l.s.good());
  const int64_t kept = buf->pendingOutput();
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<int64_t>(big.size()));
  for (uint32_t i = 0; i < 3; ++i) l.s << RpcHdr(10 + i, 3) << i << std::flush;
  ASSERT_TRUE(l.s.good());
  EXPECT_EQ(buf->pendingOutput(), kept + 3 * 16);
  // An open request is not pending output.
  l.s << RpcHdr(20, 4);
  EXPECT_EQ(buf->pendingOutput(), kept + 3 * 16);
  l.s << uint32_t(99) << std::flush;

  const size_t total = big.size() + 13 + 4 * 16;
  Bytes got;
  char piece[4096];
  for (int rounds = 0; got.size() < total && rounds < 100000; ++rounds) {
    const ssize_t n = recv(l.fd[1], piece, sizeof piece, MSG_DONTWAIT);
    if (n > 0) got.append(piece, static_cast<size_t>(n));
    ASSERT_GE(buf->sendPending(), 0);
  }
  EXPECT_EQ(buf->pendingOutput(), 0);
  ASSERT_EQ(got.size(), total);
  int32_t length;
  std::memcpy(&length, got.data(), 4);
  EXPECT_EQ(length, static_cast<int32_t>(big.size() + 13));
  EXPECT_TRUE(got.compare(12, big.size(), big) == 0);
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t fields[4];
    std::memcpy(fields, got.data() + big.size() + 13 + 16 * i, sizeof fields);
    EXPECT_EQ(fields[0], 16u);
    EXPECT_EQ(fields[1], i < 3 ? 10 + i : 20u);
    EXPECT_EQ(fields[3], i < 3 ? i : 99u);
  }

  shutdown(l.fd[1], SHUT_RDWR);
  {
    zrtest::StderrCapture quiet;
    l.s << RpcHdr(30, 3) << uint32_t(1) << std::flush;
  }
  EXPECT_FALSE(l.s.good());
}

TEST_F(RpcFramingTest, TracesFollowTheSwitch) {
  for (bool on : {false, true}) {
    ASSERT_TRUE(s.nonblocking(true));
    rpcbuf::debug(on);
    zrtest::StderrCapture cap;
    s << RpcHdr(12, 5) << uint32_t(300) << std::flush;
    std::string text = cap.text();
    rpcbuf::debug(false);
    ASSERT_TRUE(s.nonblocking(false));
    EXPECT_EQ(peerReceived(), kText20);
    if (!on) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(text,
              "rpcbuf::sync()\n"
              "rpcbuf::sync(): setting to blocking state\n"
              "rpcbuf::sync(): wrote 20 bytes\n"
              "rpcbuf::sync(): resetting to non-blocking\n");
  }
}

TEST(RpcConnection, ListenConnectAcceptAttachClose) {
  rpcstream server;
  ASSERT_TRUE(server.listen(0));
  int port = server.rdbuf()->port();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(server.listen(0));  // already open
  EXPECT_TRUE(server.fail());
  server.clear();

  rpcstream client;
  const char* host = "127.0.0.1";
  ASSERT_TRUE(client.connect(host, port));
  EXPECT_EQ(client.rdbuf()->host(), host);  // kept, not copied
  EXPECT_EQ(client.rdbuf()->port(), port);
  int accepted = server.accept();
  ASSERT_GE(accepted, 0);

  rpcstream peer;
  EXPECT_FALSE(peer.attach(-1));
  ASSERT_TRUE(peer.attach(accepted));
  EXPECT_FALSE(peer.attach(accepted));
  peer.clear();
  EXPECT_EQ(peer.rdbuf()->port(), port);  // asked from the socket once
  client << RpcHdr(5, 6) << "hello" << std::flush;
  RpcHdr h;
  peer >> h;
  ASSERT_TRUE(peer.good());
  EXPECT_EQ(h.reference, 5u);
  std::string arg;
  peer.getString(arg, peer.remaining());
  EXPECT_EQ(arg, "hello");

  // Closing an attached descriptor leaves it open; a connected one is closed.
  int clientFd = client.rdbuf()->fd();
  EXPECT_TRUE(peer.close());
  EXPECT_GE(fcntl(accepted, F_GETFD), 0);
  EXPECT_TRUE(client.close());
  EXPECT_EQ(fcntl(clientFd, F_GETFD), -1);
  EXPECT_FALSE(client.close());  // nothing open
  ::close(accepted);

  rpcstream unopened;
  EXPECT_EQ(unopened.accept(), -1);
  EXPECT_FALSE(unopened.nonblocking(true));
  EXPECT_TRUE(unopened.fail());
  EXPECT_EQ(unopened.rdbuf()->port(), 0);
}

TEST(RpcConnection, ConnectToAClosedPortTriesThreeTimes) {
  const zrtest::RefusingPort closed;
  const int port = closed.port();
  ASSERT_GT(port, 0);
  rpcbuf::debug(true);
  zrtest::StderrCapture cap;
  rpcstream s;
  auto start = std::chrono::steady_clock::now();
  bool ok = s.connect("127.0.0.1", port);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string text = cap.text();
  rpcbuf::debug(false);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(s.fail());
  EXPECT_GE(seconds, 1.9);   // two pauses of one second
  EXPECT_LT(seconds, 20.0);  // hang guard
  EXPECT_EQ(text,
            "rpcbuf::connect()\n"
            "rpcbuf::connect(): ::connect() failed\n"
            "rpcbuf::connect(): ::connect(): Connection refused\n");
}

}  // namespace

namespace {

// A stream closed and attached to a new connection measures its length field
// again: the new connection may have negotiated the other encoding. The
// field is padded with blanks whatever fill the stream's user has set.
TEST(RpcFraming, ReusedStreamFollowsTheNewEncodingAndPadsWithBlanks) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  rpcstream s;
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  auto received = zrtest::receivedSoFar;
  ASSERT_TRUE(s.attach(a[0]));
  s.fill('0');
  s << RpcHdr(12, 5) << uint32_t(300) << std::flush;
  EXPECT_EQ(received(a[1]), kText20);
  s.close();
  s.clear();
  ASSERT_TRUE(s.attach(b[0]));
  s.setBinary(true);
  s << RpcHdr(0, 1) << std::flush;
  EXPECT_TRUE(s.good());
  EXPECT_EQ(received(b[1]), kBinary12);
  ASSERT_EQ(write(b[1], kBinary12.data(), kBinary12.size()), 12);
  RpcHdr h;
  for (int i = 0; i < 10 && s.good(); ++i) {
    s >> h;
    if (!s.incomplete_request()) break;
  }
  EXPECT_TRUE(s.good());
  EXPECT_EQ(h.request, 1);
  s.close();
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

}  // namespace
