// Value encodings of iostreamb (over an in-memory buffer) and the encoding
// negotiation (over socket pairs, against a raw peer).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcstream.h"
#include "common/utils/str.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/tio.h"

namespace {

using Bytes = std::string;

// An iostreamb over a string buffer: what is written can be inspected and
// read back.
struct Mem {
  explicit Mem(bool binary = false, bool swap = false) : s(&sb) {
    s.setBinary(binary);
    s.setSwap(swap);
  }
  explicit Mem(const Bytes& input) : sb(input), s(&sb) {}
  Bytes out() const { return sb.str(); }
  std::stringbuf sb;
  iostreamb s;
};

using zrtest::littleEndian;

TEST(RpcEncoding, ConstructionState) {
  iostreamb none;
  EXPECT_TRUE(none.bad());
  std::stringbuf sb;
  iostreamb s(&sb);
  EXPECT_TRUE(s.good());
  EXPECT_FALSE(s.binary());
  EXPECT_FALSE(s.swap());
  EXPECT_EQ(s.width(), 0);
  EXPECT_EQ(s.precision(), 6);
  EXPECT_EQ(s.fill(), ' ');
  istreamb in;
  ostreamb out;
  EXPECT_TRUE(in.bad());
  EXPECT_TRUE(out.bad());
}

TEST(RpcEncoding, WriteForms) {
  struct Case {
    const char* name;
    bool binary;
    bool swap;
    std::function<void(ostreamb&)> write;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"text long -5", false, false, [](ostreamb& s) { s << int32_t(-5); }, "-5 "},
      {"text ulong max", false, false, [](ostreamb& s) { s << uint32_t(4294967295u); },
       "4294967295 "},
      {"text short", false, false,
       [](ostreamb& s) { s << short(-32768) << static_cast<unsigned short>(65535); },
       "-32768 65535 "},
      {"text width 11 zero", false, false,
       [](ostreamb& s) {
         s.width(11);
         s << int32_t(0);
       },
       "         0 "},
      {"text width 11 of 57", false, false,
       [](ostreamb& s) {
         s.width(11);
         s << uint32_t(57);
       },
       "        57 "},
      {"text stays decimal", false, false, [](ostreamb& s) { s << std::hex << int32_t(255); },
       "255 "},
      {"double text", false, false, [](ostreamb& s) { s << 3.14159265; }, "3.14159 "},
      {"double binary", true, false, [](ostreamb& s) { s << 3.14159265 << 1e10; },
       "3.14159 1e+10 "},
      {"float widened", true, true, [](ostreamb& s) { s << 0.5f; }, "0.5 "},
      {"chars raw", true, true, [](ostreamb& s) { s << 'a' << static_cast<unsigned char>(0xFF); },
       "a\xFF"},
      {"string", false, false, [](ostreamb& s) { s << "abc"; }, Bytes("abc\0", 4)},
      {"empty string", true, false, [](ostreamb& s) { s << ""; }, Bytes("\0", 1)},
      {"null string", false, false, [](ostreamb& s) { s << static_cast<const char*>(nullptr); },
       Bytes("\0", 1)},
      {"std::string", false, false, [](ostreamb& s) { s << std::string("xy"); }, Bytes("xy\0", 3)},
      {"binary width 11 zero", true, false,
       [](ostreamb& s) {
         s.width(11);
         s << int32_t(0);
       },
       Bytes(4, '\0')},
  };
  for (const Case& c : cases) {
    Mem m(c.binary, c.swap);
    c.write(m.s);
    EXPECT_EQ(m.out(), c.expected) << c.name;
    EXPECT_EQ(m.s.width(), 0) << c.name;
    EXPECT_TRUE(m.s.good()) << c.name;
  }
}

// The sender converts: with swap set the bytes go out in the reverse of this
// host's order.
TEST(RpcEncoding, BinaryIntegersFollowTheSwapFlag) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  Mem plain(true, false);
  plain.s << int32_t(0x01020304) << static_cast<unsigned short>(0x0102);
  EXPECT_EQ(plain.out(), Bytes("\x04\x03\x02\x01\x02\x01", 6));
  Mem swapped(true, true);
  swapped.s << int32_t(0x01020304) << static_cast<unsigned short>(0x0102);
  EXPECT_EQ(swapped.out(), Bytes("\x01\x02\x03\x04\x01\x02", 6));
}

// The receiver never converts, whatever its swap flag says.
TEST(RpcEncoding, BinaryReadsTakeHostOrder) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  for (bool swap : {false, true}) {
    Mem m(Bytes("\x04\x03\x02\x01\x02\x01\xff\xff\xff\xff", 10));
    m.s.setBinary(true);
    m.s.setSwap(swap);
    int32_t v = 0;
    unsigned short u = 0;
    uint32_t big = 0;
    m.s >> v >> u >> big;
    EXPECT_TRUE(m.s.good());
    EXPECT_EQ(v, 0x01020304);
    EXPECT_EQ(u, 0x0102);
    EXPECT_EQ(big, 4294967295u);
  }
}

TEST(RpcEncoding, RoundTripsInBothModes) {
  for (bool binary : {false, true}) {
    Mem m(binary, false);
    m.s << int32_t(-5) << uint32_t(4294967295u) << short(-2) << 3.14159265 << 2.5f << "after" << 'c'
        << "";
    int32_t a = 0;
    uint32_t b = 0;
    short c = 0;
    double d = 0;
    float f = 0;
    char ch = 0;
    std::string s1, s2;
    m.s >> a >> b >> c >> d >> f;
    m.s.getString(s1, 100);
    m.s >> ch;
    m.s.getString(s2, 100);
    EXPECT_TRUE(m.s.good()) << binary;
    EXPECT_EQ(a, -5);
    EXPECT_EQ(b, 4294967295u);
    EXPECT_EQ(c, -2);
    EXPECT_DOUBLE_EQ(d, 3.14159);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(s1, "after");
    EXPECT_EQ(ch, 'c');
    EXPECT_EQ(s2, "");
  }
}

TEST(RpcEncoding, TextReadsConsumeExactlyOneSeparator) {
  // A string right after a number starts with the byte after the blank.
  Mem m(
      Bytes("  300 abc\0"
            "12  x",
            15));
  uint32_t v = 0;
  std::string s;
  int32_t w = 0;
  char c = 0;
  m.s >> v;
  m.s.getString(s, 10);
  m.s >> w >> c;
  EXPECT_TRUE(m.s.good());
  EXPECT_EQ(v, 300u);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(w, 12);
  EXPECT_EQ(c, ' ');  // the second blank is data
}

TEST(RpcEncoding, FailedReadsLeaveTheTarget) {
  {  // conversion error: fail, nothing consumed after the failure point
    Mem m(Bytes("abc "));
    int32_t v = 77;
    m.s >> v;
    EXPECT_TRUE(m.s.fail());
    EXPECT_FALSE(m.s.eof());
    EXPECT_EQ(v, 77);
    m.s.clear();
    char c = 0;
    m.s >> c;
    EXPECT_EQ(c, 'a');
  }
  {  // text number at the very end, without a separator
    Mem m(Bytes("42"));
    int32_t v = 77;
    m.s >> v;
    EXPECT_TRUE(m.s.fail());
    EXPECT_EQ(v, 77);
  }
  {  // short binary read
    Mem m(Bytes("\x01\x02\x03", 3));
    m.s.setBinary(true);
    int32_t v = 77;
    m.s >> v;
    EXPECT_TRUE(m.s.eof());
    EXPECT_TRUE(m.s.fail());
    EXPECT_EQ(v, 77);
  }
  {  // a number that does not fit the target
    Mem m(Bytes("70000 "));
    short v = 7;
    m.s >> v;
    EXPECT_TRUE(m.s.fail());
    EXPECT_EQ(v, 7);
  }
  {  // end of data before a string's NUL
    Mem m(Bytes("abc"));
    std::string s;
    m.s.getString(s, 100);
    EXPECT_TRUE(m.s.eof());
    EXPECT_TRUE(m.s.fail());
  }
}

// Strings are read with a bound only, whatever length the peer sends.
TEST(RpcEncoding, StringReadsStayWithinTheirBound) {
  {  // buffer form: fits exactly, then does not fit
    Mem m(Bytes("abc\0abcd\0", 9));
    char buf[4];
    m.s.getString(buf, sizeof buf);
    EXPECT_TRUE(m.s.good());
    EXPECT_STREQ(buf, "abc");
    m.s.getString(buf, sizeof buf);
    EXPECT_TRUE(m.s.fail());
    EXPECT_STREQ(buf, "abc");  // three stored, NUL-terminated; 'd' left unread
    m.s.clear();
    char c = 0;
    m.s >> c;
    EXPECT_EQ(c, 'd');
  }
  {  // width bound on operator>>(char*); the width is reset either way
    Mem m(Bytes("hello\0hi\0", 9));
    char buf[8];
    m.s.width(3);
    m.s >> buf;
    EXPECT_TRUE(m.s.fail());
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(m.s.width(), 0);
  }
  {  // string form: the limit counts the NUL; a long string spans chunks
    Bytes big(20000, 'x');
    Mem m(big + Bytes("\0", 1) + "abcdef" + Bytes("\0", 1));
    std::string s;
    m.s.getString(s, 20001);
    EXPECT_TRUE(m.s.good());
    EXPECT_EQ(s, big);
    m.s.getString(s, 6);  // "abcdef" needs 7 bytes
    EXPECT_TRUE(m.s.fail());
    EXPECT_EQ(s, "abcde");
    m.s.clear();
    char c = 0;
    m.s >> c;
    EXPECT_EQ(c, 'f');  // at most 6 bytes were consumed
  }
  {  // RString form, and a zero limit reads nothing
    Mem m(Bytes("name\0", 5));
    RString r;
    m.s.getString(r, 0);
    EXPECT_TRUE(m.s.fail());
    m.s.clear();
    m.s.getString(r, 5);
    EXPECT_TRUE(m.s.good());
    EXPECT_TRUE(r == "name");
  }
}

TEST(RpcEncodingDeathTest, StringReadWithoutWidthIsFatal) {
  EXPECT_DEATH(
      {
        Mem m(Bytes("abc\0", 4));
        char buf[8];
        m.s >> buf;
      },
      "Orbelline assertion failed: istreamb::operator>>\\(char\\*\\): string read without a field "
      "width; "
      "file: src/common/Dispatch/iostreamb; line: ");
}

// Counts pubsync calls.
struct SyncCounter : std::stringbuf {
  int syncs = 0;
  int sync() override {
    ++syncs;
    return 0;
  }
};

TEST(RpcEncoding, FlushReachesTheBufferEvenAfterInputEof) {
  SyncCounter sb;
  iostreamb s(&sb);
  int32_t v;
  s >> v;  // nothing to read: eof + fail
  s.clear(std::ios::eofbit);
  s << std::flush;
  s.flush();
  EXPECT_EQ(sb.syncs, 2);
  s << int32_t(1);  // eof alone does not stop output
  EXPECT_EQ(sb.str(), "1 ");
}

// ---------------------------------------------------------------------------
// Negotiation against a raw peer on a socket pair.

using zrtest::RpcLink;

TEST(RpcNegotiation, Outcomes) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool want;
    Bytes peer;
    bool peerCloses;
    Bytes sent;
    bool binary;
    bool swap;
    std::ios::iostate state;
  };
  const std::ios::iostate good = std::ios::goodbit;
  const std::vector<Case> cases = {
      {"both binary, same order", true, "Tl", false, "Tl", true, false, good},
      {"big-endian peer", true, "TB", false, "Tl", true, true, good},
      {"peer wants text", true, "F", false, "T", false, false, good},
      {"we want text", false, "T", false, "F", false, false, good},
      {"both text", false, "F", false, "F", false, false, good},
      {"bad first byte", true, "X", true, "Tl", true, false,
       std::ios::badbit | std::ios::eofbit | std::ios::failbit},
      {"bad order letter", true, "Tz", false, "Tl", true, false, std::ios::badbit},
      {"peer closes at once", true, "", true, "Tl", true, false,
       std::ios::eofbit | std::ios::failbit},
  };
  for (const Case& c : cases) {
    RpcLink p;
    p.peerSends(c.peer);
    if (c.peerCloses) shutdown(p.fd[1], SHUT_WR);
    p.s.negotiate(c.want);
    EXPECT_EQ(p.peerReceived(), c.sent) << c.name;
    EXPECT_EQ(p.s.binary(), c.binary) << c.name;
    EXPECT_EQ(p.s.swap(), c.swap) << c.name;
    EXPECT_EQ(p.s.rdstate(), c.state) << c.name;
  }
}

TEST(RpcNegotiation, FailedStreamExchangesNothing) {
  RpcLink p;
  p.s.setstate(std::ios::failbit);
  rpc_trace(true);
  zrtest::StderrCapture cap;
  p.s.negotiate(true);
  std::string text = cap.text();
  rpc_trace(false);
  EXPECT_EQ(p.peerReceived(), "");
  EXPECT_EQ(text, "iostreamb::negotiate()\niostreamb::negotiate(): !good()\n");
  EXPECT_FALSE(p.s.binary());
}

TEST(RpcNegotiation, TracesOnlyWhenSwitchedOn) {
  for (bool on : {false, true}) {
    RpcLink p;
    p.peerSends("F");
    iosb::debug(on);
    zrtest::StderrCapture cap;
    p.s.negotiate(false);
    std::string text = cap.text();
    iosb::debug(false);
    EXPECT_EQ(text, on ? "iostreamb::negotiate()\n" : "") << on;
  }
}

}  // namespace
