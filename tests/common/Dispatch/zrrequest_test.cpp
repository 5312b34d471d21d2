// Whole-request objects: byte-exact building in both styles and byte
// orders, incremental parsing fed in chunks of any size, typed reads, and
// the defences against a hostile peer.
#include "common/Dispatch/zrrequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

using Bytes = std::string;

// Copies the lowest-addressed byte of the value 1. It is 1 only if the host stores the least
// significant byte first.
bool hostLittleEndian() {
  uint32_t one = 1;
  char b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

// Takes exactly length() bytes, so embedded NULs in a request are kept.
Bytes bytesOf(const ZRRpcORequest& r) { return Bytes(r.bytes(), static_cast<size_t>(r.length())); }

// Four bytes of v in this host's order, or reversed.
Bytes word(uint32_t v, bool swapped = false) {
  // Copying the value's memory gives host order; reversing the four bytes gives the other order,
  // which is what a swapped binary request holds.
  char b[4];
  std::memcpy(b, &v, 4);
  Bytes s(b, 4);
  if (swapped) s = Bytes(s.rbegin(), s.rend());
  return s;
}

ZRRpcORequestPtr makeOut(bool binary, KV_UL32 ref, KV_UL32 req, bool swapped = false) {
  // Only the binary request takes swapped; the formatted one has no byte order.
  if (binary) return new ZRIVBinaryRpcORequest(ref, req, swapped);
  return new ZRIVFormattedRpcORequest(ref, req);
}

ZRRpcIRequestPtr makeIn(bool binary) {
  if (binary) return new ZRIVBinaryRpcIRequest();
  return new ZRIVFormattedRpcIRequest();
}

// Chunk sizes for feeding: the whole input, one byte at a time, or random.
using Splitter = std::function<int32_t(int32_t left)>;

// Feeds the bytes until the request is complete or failed; returns the
// total that add() consumed.
int32_t feed(ZRRpcIRequest& in, const Bytes& bytes, const Splitter& split) {
  // Feeding stops when the request is complete or failed. The returned total can be less than the
  // input when add() leaves bytes belonging to a following request.
  int32_t pos = 0;
  int32_t size = static_cast<int32_t>(bytes.size());
  while (pos < size && !in.complete() && in.ok()) {
    int32_t n = split(size - pos);
    int32_t took = in.add(bytes.data() + pos, n);
    EXPECT_LE(took, n);
    // A call that takes nothing ends the loop, so a parser that refuses input cannot make it spin.
    if (took == 0) break;
    pos += took;
  }
  return pos;
}

Splitter whole() {
  return [](int32_t left) { return left; };
}
Splitter oneByte() {
  return [](int32_t) { return 1; };
}
Splitter randomSplit(unsigned seed) {
  // Held by shared_ptr so every copy of the std::function draws from one generator. For a given
  // seed the chunk sizes are always the same.
  auto gen = std::make_shared<std::mt19937>(seed);
  return [gen](int32_t left) {
    // Chunks run from 1 to 7 bytes but never past what is left; with 3 bytes left the range is 1
    // to 3.
    std::uniform_int_distribution<int32_t> d(1, left < 7 ? left : 7);
    return d(*gen);
  };
}

// --- building ------------------------------------------------------------

TEST(ZRRequestBuild, FormattedWorkedExamples) {
  // Formatted layout: the total length right-aligned in 10 characters, then a blank, then
  // reference, request and each number, each followed by a blank.
  ZRIVFormattedRpcORequest r(7, 3);
  r.write(KV_UL32(42)).finish();
  // Total 18: 10 for the length field plus 1 blank, 4 for "7 3 ", and 3 for "42 ".
  EXPECT_EQ(bytesOf(r), "        18 7 3 42 ");

  ZRIVFormattedRpcORequest empty(5, 9);
  empty.finish();
  // With no arguments the total is the fixed 15: 11 for the length field and blank plus 4 for "5 9
  // ".
  EXPECT_EQ(bytesOf(empty), "        15 5 9 ");
}

TEST(ZRRequestBuild, FormattedValueForms) {
  ZRIVFormattedRpcORequest r(4294967295u, 0);
  r.write(KV_L32(-5))
      .write(KV_L32(INT32_MIN))
      .write(KV_UL32(4294967295u))
      .write(0.1)
      .write(1234567.0)
      .write(2.5f)
      .write(1e10)
      .write("")
      .write("ab")
      .write("x\0y", 3);
  r.finish();
  // Floating values are printed like "%g" with six significant digits: 1234567.0 becomes
  // 1.23457e+06. A C string is written with its NUL and no blank, so "" gives one NUL and "ab"
  // gives "ab" and a NUL. The 3-byte block is copied raw.
  Bytes body =
      "4294967295 0 -5 -2147483648 4294967295 0.1 1.23457e+06 2.5 1e+10 " + Bytes("\0ab\0x\0y", 7);
  // 11 counts the length field and its blank. The padding then right-aligns the number in 10
  // characters.
  Bytes expect = std::to_string(11 + body.size());
  expect = Bytes(10 - expect.size(), ' ') + expect + " " + body;
  EXPECT_EQ(bytesOf(r), expect);
}

TEST(ZRRequestBuild, FormattedLengthFieldOfLargeRequest) {
  ZRIVFormattedRpcORequest r(5, 9);
  // 99984 argument bytes plus the 15-byte header make exactly 99999, five digits behind five
  // blanks.
  std::vector<char> block(99999 - 15, 'z');
  r.write(block.data(), static_cast<int32_t>(block.size())).finish();
  ASSERT_EQ(r.length(), 99999);
  EXPECT_EQ(bytesOf(r).substr(0, 15), "     99999 5 9 ");
}

TEST(ZRRequestBuild, BinaryWorkedExampleBothByteOrders) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    ZRIVBinaryRpcORequest r(7, 3, swapped);
    r.write(KV_UL32(42)).write(KV_L32(-2)).finish();
    // Five four-byte words: length 20, reference, request, 42, and -2 as 0xFFFFFFFE. In a swapped
    // request each word is reversed.
    EXPECT_EQ(bytesOf(r), word(20, swapped) + word(7, swapped) + word(3, swapped) +
                              word(42, swapped) + word(0xFFFFFFFEu, swapped));
  }
  ZRIVBinaryRpcORequest plain(7, 3, false);
  plain.write(KV_UL32(42)).finish();
  ZRIVBinaryRpcORequest swapped(1, 3, true);
  swapped.finish();
  // Length 16 is three header words plus the one argument. le and be are the same four words in
  // the two byte orders.
  const Bytes le("\x10\0\0\0\x07\0\0\0\x03\0\0\0\x2a\0\0\0", 16);
  const Bytes be("\0\0\0\x10\0\0\0\x07\0\0\0\x03\0\0\0\x2a", 16);
  // Unswapped output follows the host, so the expected bytes depend on the host's order.
  EXPECT_EQ(bytesOf(plain), hostLittleEndian() ? le : be);
  // The reference 1 goes out in the other host's order.
  EXPECT_EQ(bytesOf(swapped).substr(4, 4),
            hostLittleEndian() ? Bytes("\0\0\0\x01", 4) : Bytes("\x01\0\0\0", 4));
}

TEST(ZRRequestBuild, BinaryFloatsAndStringsAsText) {
  ZRIVBinaryRpcORequest r(1, 2, false);
  // In the binary style floats, doubles and strings still go out as text. A string keeps its NUL,
  // and an empty block adds nothing.
  r.write(0.1f).write(1234567.0).write("hi").write("", 0).finish();
  // After the 12-byte header: "0.1 " is 4 bytes, "1.23457e+06 " 12, and "hi" with its NUL 3, so 19
  // and a total length of 31.
  EXPECT_EQ(bytesOf(r).substr(12), Bytes("0.1 1.23457e+06 hi\0", 19));
  EXPECT_EQ(r.length(), 31);
}

TEST(ZRRequestBuild, GetTakesBytesInPiecesAndResetRewinds) {
  ZRIVFormattedRpcORequest r(7, 3);
  r.write(KV_UL32(42)).finish();
  // reset(0) rewinds the read position so get() hands the bytes out again from the start.
  r.reset(0);
  char out[32];
  Bytes got;
  int32_t n;
  // Each get copies at most the asked count from the current position and returns 0 once the end
  // is reached.
  while ((n = r.get(out, 5)) > 0) {
    EXPECT_LE(n, 5);
    got.append(out, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, bytesOf(r));
  EXPECT_EQ(r.get(out, 5), 0);
  // After a short write the writer moves back and takes the rest again.
  r.reset(15);
  // Position 15 is just past "        18 7 3 ", so only "42 " is left.
  EXPECT_EQ(r.get(out, sizeof out), 3);
  EXPECT_EQ(Bytes(out, 3), "42 ");
}

// --- parsing: the same bytes whatever the chunking -------------------------

class ZRRequestRoundTrip : public ::testing::TestWithParam<bool> {};

// The same request is parsed with the whole input at once, one byte at a time, and eight seeded
// random chunkings. Every field must come back equal each time.
TEST_P(ZRRequestRoundTrip, EveryChunkingGivesTheSameRequest) {
  const bool binary = GetParam();
  ZRRpcORequestPtr out = makeOut(binary, 4294967295u, 12);
  const char block[3] = {'\0', '\xff', ' '};
  out->write(KV_UL32(42))
      .write(KV_L32(-7))
      .write("")
      .write("text")
      .write(block, 3)
      .write(0.5f)
      .write(-2.25)
      .write(KV_UL32(4000000000u));
  out->finish();
  const Bytes bytes = bytesOf(*out);

  std::vector<Splitter> splits = {whole(), oneByte()};
  for (unsigned seed = 1; seed <= 8; ++seed) splits.push_back(randomSplit(seed));
  for (size_t i = 0; i < splits.size(); ++i) {
    SCOPED_TRACE(i);
    ZRRpcIRequestPtr in = makeIn(binary);
    // feed returns the full size only if add() accepted every byte.
    ASSERT_EQ(feed(*in, bytes, splits[i]), static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(in->ok());
    ASSERT_TRUE(in->complete());
    EXPECT_EQ(in->reference(), 4294967295u);
    EXPECT_EQ(in->req(), 12u);
    KV_UL32 u = 0;
    KV_L32 l = 0;
    float f = 0;
    double d = 0;
    // Starting with other contents shows that the read really overwrites the buffer.
    char s[8] = "junk";
    char b[3] = {};
    // A typed read returns 3 when it succeeds and 0 when nothing is left.
    EXPECT_EQ(in->read(u), 3);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(in->read(l), 3);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(in->read(s), 3);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(in->read(s), 3);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(in->read(b, 3), 3);
    EXPECT_EQ(Bytes(b, 3), Bytes(block, 3));
    EXPECT_EQ(in->read(f), 3);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(in->read(d), 3);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(in->read(u), 3);
    EXPECT_EQ(u, 4000000000u);
    // All arguments consumed; one more read gives 0 and leaves the value as it was.
    EXPECT_EQ(in->remaining(), 0);
    EXPECT_EQ(in->read(u), 0);
  }
}

// Infinities and NaNs leave as "%g" writes them and come back, as float and
// double; ordinary values around them still do.
TEST_P(ZRRequestRoundTrip, InfinitiesAndNaNComeBack) {
  const bool binary = GetParam();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {inf, -inf, nan, -nan, 0.5, -2.25, 1e10};
  ZRRpcORequestPtr out = makeOut(binary, 1, 2);
  // Each value goes out as a double and then as a float, so the text pairs every infinity and NaN.
  for (double v : values) out->write(v).write(static_cast<float>(v));
  out->finish();
  const Bytes bytes = bytesOf(*out);
  // The pairs from inf, -inf, nan and -nan appear side by side in the written text.
  EXPECT_NE(bytes.find("inf inf -inf -inf nan nan -nan -nan "), Bytes::npos) << bytes;
  ZRRpcIRequestPtr in = makeIn(binary);
  ASSERT_EQ(feed(*in, bytes, whole()), static_cast<int32_t>(bytes.size()));
  ASSERT_TRUE(in->complete());
  for (double v : values) {
    double d = 7;
    float f = 7;
    ASSERT_EQ(in->read(d), 3) << v;
    ASSERT_EQ(in->read(f), 3) << v;
    // NaN never compares equal, so for NaN only isnan is checked.
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(d));
      EXPECT_TRUE(std::isnan(f));
    } else {
      EXPECT_EQ(d, v);
      EXPECT_EQ(f, static_cast<float>(v));
    }
  }
  EXPECT_EQ(in->remaining(), 0);
}

INSTANTIATE_TEST_SUITE_P(Styles, ZRRequestRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Binary" : "Formatted");
                         });

TEST(ZRRequestParse, ByteByByteEachAddTakesOne) {
  for (bool binary : {false, true}) {
    ZRRpcORequestPtr out = makeOut(binary, 7, 3);
    out->write(KV_UL32(42));
    out->finish();
    Bytes bytes = bytesOf(*out);
    ZRRpcIRequestPtr in = makeIn(binary);
    for (size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_FALSE(in->complete()) << i;
      // Every one-byte add is taken, and the request is not complete before its last byte.
      EXPECT_EQ(in->add(&bytes[i], 1), 1) << i;
    }
    EXPECT_TRUE(in->complete());
    KV_UL32 v = 0;
    EXPECT_EQ(in->read(v), 3);
    EXPECT_EQ(v, 42u);
  }
}

// Two requests in one buffer: add() stops at the end of the first. The caller must hand the rest
// to a new request object.
TEST(ZRRequestParse, TwoRequestsBackToBackInOneChunk) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    ZRRpcORequestPtr a = makeOut(binary, 1, 10);
    a->write("first");
    a->finish();
    ZRRpcORequestPtr b = makeOut(binary, 2, 20);
    b->write(KV_L32(-1));
    b->finish();
    Bytes both = bytesOf(*a) + bytesOf(*b);

    ZRRpcIRequestPtr first = makeIn(binary);
    int32_t took = first->add(both.data(), static_cast<int32_t>(both.size()));
    // The first request takes exactly its own length and leaves the second request's bytes
    // untouched.
    EXPECT_EQ(took, a->length());
    ASSERT_TRUE(first->complete());
    EXPECT_EQ(first->req(), 10u);
    char s[16];
    EXPECT_EQ(first->read(s), 3);
    EXPECT_STREQ(s, "first");

    ZRRpcIRequestPtr second = makeIn(binary);
    EXPECT_EQ(second->add(both.data() + took, static_cast<int32_t>(both.size()) - took),
              b->length());
    ASSERT_TRUE(second->complete());
    EXPECT_EQ(second->reference(), 2u);
    KV_L32 v = 0;
    EXPECT_EQ(second->read(v), 3);
    EXPECT_EQ(v, -1);
  }
}

TEST(ZRRequestParse, RequestsWithoutArguments) {
  ZRIVFormattedRpcIRequest f;
  // The formatted header is not complete until the blank after the request number arrives.
  Bytes text = "        15 5 9 ";
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    f.add(&text[i], 1);
    EXPECT_FALSE(f.complete());
  }
  f.add(&text[14], 1);
  ZRIVBinaryRpcIRequest b;
  Bytes bin = word(12) + word(5) + word(9);
  // A binary header alone is 12 bytes with length 12, so it is complete with no arguments.
  EXPECT_EQ(b.add(bin.data(), 12), 12);

  for (ZRRpcIRequest* in : {static_cast<ZRRpcIRequest*>(&f), static_cast<ZRRpcIRequest*>(&b)}) {
    ASSERT_TRUE(in->complete());
    EXPECT_EQ(in->reference(), 5u);
    EXPECT_EQ(in->req(), 9u);
    // A request without arguments has no data buffer.
    EXPECT_FALSE(in->data().ok());
    KV_UL32 u = 77;
    KV_L32 l = 77;
    double d = 77;
    float fl = 77;
    char s[4] = "abc";
    char blk[1];
    // Every numeric read fails with 0 and leaves the target unchanged.
    EXPECT_EQ(in->read(u), 0);
    EXPECT_EQ(in->read(l), 0);
    EXPECT_EQ(in->read(d), 0);
    EXPECT_EQ(in->read(fl), 0);
    EXPECT_EQ(in->read(blk, 1), 0);
    // A zero-length block read succeeds with 3 even though nothing is left.
    EXPECT_EQ(in->read(blk, 0), 3);
    // A string read on empty data returns 1, as for a string that ends early.
    EXPECT_EQ(in->read(s), 1);
    EXPECT_EQ(u, 77u);
    EXPECT_EQ(d, 77.0);
  }
}

// A formatted header is whitespace-tolerant between its numbers but allows
// nothing else.
TEST(ZRRequestParse, FormattedHeaderForms) {
  struct Case {
    const char* bytes;
    bool ok;
    bool complete;
    KV_UL32 ref;
  };
  // The length counts every header character, leading zeros included. The 16 digits of
  // "0000000000000021" plus a blank and "7 3 " make 21, so a stated 18 is below the header. A 17th
  // digit fails in the length as well as in the reference.
  const Case cases[] = {
      {"        15 5 9 ", true, true, 5},          {" \t 13  \t5\n\r9 ", true, true, 5},
      {"0000000000000018 7 3 ", false, false, 0},   // 21 > 18: below header
      {"0000000000000021 7 3 ", true, true, 7},     // 16 digits accepted
      {"00000000000000021 7 3 ", false, false, 0},  // a 17th digit
      {"22 0000000000000007 3 ", true, true, 7},   {"23 00000000000000007 3 ", false, false, 0},
      {"        15 5 9", true, false, 0},  // no blank after the last digit
      {"       x15 5 9 ", false, false, 0},        {"        1x 5 9 ", false, false, 0},
      {"        15 a 9 ", false, false, 0},        {"        15 5a9 ", false, false, 0},
      {"        15 5 b ", false, false, 0},        {"        15 5 9x", false, false, 0},
      {"        15 -5 9 ", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Whole input and one byte at a time must end in the same state for every case.
    for (bool oneByOne : {false, true}) {
      ZRIVFormattedRpcIRequest in;
      feed(in, c.bytes, oneByOne ? oneByte() : whole());
      EXPECT_EQ(in.ok(), c.ok);
      EXPECT_EQ(in.complete(), c.complete);
      if (c.complete) {
        EXPECT_EQ(in.reference(), c.ref);
      }
    }
  }
}

TEST(ZRRequestParse, FailedParserTakesNothingMore) {
  ZRIVFormattedRpcIRequest in;
  Bytes bad = "   7x 1 1 ";
  // "   7x" is 5 bytes: the parser takes the bad character and stops there, so the count includes
  // it.
  EXPECT_EQ(in.add(bad.data(), static_cast<int32_t>(bad.size())), 5);
  EXPECT_FALSE(in.ok());
  EXPECT_EQ(in.state(), ZRIVFormattedRpcIRequest::R_ERROR);
  // Once failed (R_ERROR), the parser takes no more bytes.
  EXPECT_EQ(in.add(bad.data(), 3), 0);
}

// --- defences against the peer ---------------------------------------------

TEST(ZRRequestPeer, ReferenceAboveInt32MaxComesBackUnsigned) {
  // References from INT32_MAX to the top of the 32-bit range, in both styles, must come back as
  // the same unsigned values.
  for (bool binary : {false, true}) {
    for (KV_UL32 ref : {2147483647u, 2147483648u, 4294967295u}) {
      ZRRpcORequestPtr out = makeOut(binary, ref, 4294967294u);
      out->finish();
      Bytes bytes = bytesOf(*out);
      ZRRpcIRequestPtr in = makeIn(binary);
      in->add(bytes.data(), static_cast<int32_t>(bytes.size()));
      ASSERT_TRUE(in->complete());
      EXPECT_EQ(in->reference(), ref);
      EXPECT_EQ(in->req(), 4294967294u);
    }
  }
  // Beyond 32 bits the formatted header saturates, never wraps.
  struct Case {
    const char* text;
    KV_UL32 ref, req;
  };
  // Each header's stated length is exact: 11 + "4294967296" (10) + " 1 " (3) = 24. The oversized
  // number saturates to 4294967295 instead of wrapping to 0.
  for (const Case& c :
       {Case{"        24 4294967296 1 ", 4294967295u, 1u},
        Case{"        24 1 4294967296 ", 1u, 4294967295u},
        Case{"        45 9999999999999999 9999999999999999 ", 4294967295u, 4294967295u}}) {
    ZRIVFormattedRpcIRequest in;
    feed(in, c.text, whole());
    ASSERT_TRUE(in.complete()) << c.text;
    EXPECT_EQ(in.reference(), c.ref) << c.text;
    EXPECT_EQ(in.req(), c.req) << c.text;
  }
}

TEST(ZRRequestPeer, BinaryLengthBelowHeaderFails) {
  // Lengths below the 12-byte header, zero and negative ones included, are refused as soon as the
  // length word arrives.
  for (int32_t len : {-1, 0, 11, INT32_MIN}) {
    SCOPED_TRACE(len);
    ZRIVBinaryRpcIRequest in;
    Bytes bytes = word(static_cast<uint32_t>(len)) + word(1) + word(2) + "abcd";
    // Only the four bytes of the length word are taken before the failure.
    EXPECT_EQ(in.add(bytes.data(), static_cast<int32_t>(bytes.size())), 4);
    EXPECT_FALSE(in.ok());
    EXPECT_FALSE(in.complete());
    // After the failure, add() takes nothing.
    EXPECT_EQ(in.add(bytes.data(), 1), 0);
  }
}

TEST(ZRRequestPeer, FormattedLengthBelowHeaderFails) {
  // Each stated length is smaller than the text its own header needs. "        14 5 9 " takes 15
  // bytes to state 14, for example.
  for (const char* text : {"        14 5 9 ", "0 5 9 abcdef", "        10 7 3 42 "}) {
    ZRIVFormattedRpcIRequest in;
    feed(in, text, oneByte());
    EXPECT_FALSE(in.ok()) << text;
    EXPECT_FALSE(in.complete()) << text;
  }
}

class ZRRequestCap : public ::testing::Test {
 protected:
  // setMaxLength is called on the class, so the default is put back after each test to keep a
  // lowered cap from reaching other tests.
  ~ZRRequestCap() override { ZRRpcIRequest::setMaxLength(ZRRpcIRequest::kDefaultMaxLength); }
};

TEST_F(ZRRequestCap, DefaultIs64MiBAndRefusesMore) {
  EXPECT_EQ(ZRRpcIRequest::maxLength(), 64 * 1024 * 1024);
  ZRIVBinaryRpcIRequest b;
  // One byte over 64 MiB in the length word makes the binary request fail after its 12-byte
  // header.
  Bytes huge = word(64 * 1024 * 1024 + 1) + word(1) + word(1);
  b.add(huge.data(), 12);
  EXPECT_FALSE(b.ok());
  ZRIVFormattedRpcIRequest f;
  // A formatted length of 2147483647 is also above the cap.
  feed(f, "2147483647 1 1 ", whole());
  EXPECT_FALSE(f.ok());
}

TEST_F(ZRRequestCap, LoweredCapAppliesToBothStyles) {
  // With the cap at 40, a total length of 40 is accepted and 41 refused. The cap applies to the
  // whole request, header included.
  ZRRpcIRequest::setMaxLength(40);
  for (bool binary : {false, true}) {
    for (int32_t total : {40, 41}) {
      SCOPED_TRACE(std::to_string(binary) + "/" + std::to_string(total));
      ZRRpcORequestPtr out = makeOut(binary, 1, 2);
      // Padding is what is left after the header: 12 bytes for binary and 15 for formatted ("
      // 40 1 2 " or "        41 1 2 ").
      std::vector<char> pad(static_cast<size_t>(total - (binary ? 12 : 15)), 'p');
      out->write(pad.data(), static_cast<int32_t>(pad.size()));
      out->finish();
      ASSERT_EQ(out->length(), total);
      Bytes bytes = bytesOf(*out);
      ZRRpcIRequestPtr in = makeIn(binary);
      feed(*in, bytes, whole());
      // At or below the cap the request completes; above it, the request fails.
      EXPECT_EQ(in->ok(), total <= 40);
      EXPECT_EQ(in->complete(), total <= 40);
    }
  }
}

TEST(ZRRequestPeer, StringReadStaysInsideTheBuffer) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    ZRRpcORequestPtr out = makeOut(binary, 1, 1);
    out->write("abcdefgh").write("abc");
    // The final block ends the data without a NUL, so a string read there meets the end first.
    out->write("xyz", 3);  // no terminator: the data end first
    out->finish();
    Bytes bytes = bytesOf(*out);
    ZRRpcIRequestPtr in = makeIn(binary);
    feed(*in, bytes, whole());
    ASSERT_TRUE(in->complete());

    // The guard bytes right after the 4-byte buffer show whether a string read wrote past its
    // size.
    struct {
      char s[4];
      char guard[8];
    } mem;
    std::memset(&mem, '#', sizeof mem);
    // "abcdefgh" needs 9 bytes: refused, nothing consumed, guard intact.
    EXPECT_EQ(in->readString(mem.s, 4), 0);
    // A refused string still sets the first byte to NUL.
    EXPECT_EQ(mem.s[0], '\0');
    EXPECT_EQ(Bytes(mem.guard, 8), "########");
    char big[9];
    EXPECT_EQ(in->read(big), 3);
    EXPECT_STREQ(big, "abcdefgh");
    // An exact fit, NUL included.
    EXPECT_EQ(in->readString(mem.s, 4), 3);
    EXPECT_STREQ(mem.s, "abc");
    // Premature end: the bytes that were there, no NUL added.
    std::memset(&mem, '#', sizeof mem);
    // A string that ends early returns 1: the three bytes are copied and the fourth is left as it
    // was, with no NUL added.
    EXPECT_EQ(in->readString(mem.s, 4), 1);
    EXPECT_EQ(Bytes(mem.s, 4), "xyz#");
    // A buffer of size 0 gets nothing and returns 0.
    EXPECT_EQ(in->readString(mem.s, 0), 0);
  }
}

TEST(ZRRequestPeer, BinaryFloatReadConsumesItsSeparator) {
  ZRIVBinaryRpcORequest out(1, 1, false);
  // The float goes out as the text "1.5 ". The float read must also take the blank, or the word
  // after it would be read four bytes out of place.
  out.write(1.5f).write(KV_UL32(0x01020304u)).write(0.25).write("s").finish();
  Bytes bytes = bytesOf(out);
  ZRIVBinaryRpcIRequest in;
  feed(in, bytes, randomSplit(3));
  ASSERT_TRUE(in.complete());
  float f = 0;
  double d = 0;
  KV_UL32 u = 0;
  char s[2];
  // A random chunking with seed 3 splits the input, and the reads must not depend on where the
  // splits fell.
  EXPECT_EQ(in.read(f), 3);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(in.read(u), 3);
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(in.read(d), 3);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(in.read(s), 3);
  EXPECT_STREQ(s, "s");
}

TEST(ZRRequestParse, FormattedNumberReadsRejectBadText) {
  // Hand-made arguments: out-of-range and non-numeric text fails without
  // consuming, so the request stays usable.
  Bytes args = "4294967296 -2147483649 2147483648 abc 7 ";
  // Reference 1 and request 2, followed by argument text that the test writes by hand.
  Bytes body = "1 2 " + args;
  // 11 is the length field with its blank; the body holds the rest.
  Bytes text = std::to_string(body.size() + 11);
  text = Bytes(10 - text.size(), ' ') + text + " " + body;
  ZRIVFormattedRpcIRequest in;
  feed(in, text, whole());
  ASSERT_TRUE(in.complete());
  KV_UL32 u = 9;
  KV_L32 l = 9;
  double d = 9;
  char skip[20];
  // 4294967296 does not fit a KV_UL32: the read returns 0 and nothing is consumed.
  EXPECT_EQ(in.read(u), 0);
  // A raw block read skips "4294967296 " (11 bytes) so the next value can be tried.
  EXPECT_EQ(in.read(skip, 11), 3);
  EXPECT_EQ(in.read(l), 0);
  EXPECT_EQ(in.read(skip, 12), 3);
  EXPECT_EQ(in.read(l), 0);
  // 2147483648 was refused as a KV_L32 but fits a KV_UL32. A failed read leaves the text in place
  // for another type.
  EXPECT_EQ(in.read(u), 3);
  EXPECT_EQ(u, 2147483648u);
  // "abc" is refused as both double and unsigned; the 4-byte skip then takes "abc ".
  EXPECT_EQ(in.read(d), 0);
  EXPECT_EQ(in.read(u), 0);
  // Skips "abc " so the final 7 can be read as a KV_L32.
  EXPECT_EQ(in.read(skip, 4), 3);
  EXPECT_EQ(in.read(l), 3);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(d, 9.0);
}

// A text number whose blank is missing at the end of the arguments was cut
// short (it might have gone on): it is not read and nothing is consumed.
// With its blank it is read.
TEST(ZRRequestParse, NumberWithoutItsBlankAtTheEndIsNotRead) {
  // Each case writes a bare number as raw argument bytes, once with a trailing blank and once
  // without, and reads it with the matching type.
  struct Case {
    const char* name;
    bool binary;
    Bytes args;
    std::function<int(ZRRpcIRequest&)> read;
  };
  auto unsignedRead = [](ZRRpcIRequest& in) {
    KV_UL32 v = 7;
    const int r = in.read(v);
    // -1 marks a read that failed but still changed its target, which the expectation rejects.
    return r == 3 || v == 7 ? r : -1;
  };
  auto signedRead = [](ZRRpcIRequest& in) {
    KV_L32 v = 7;
    const int r = in.read(v);
    return r == 3 || v == 7 ? r : -1;
  };
  auto floatRead = [](ZRRpcIRequest& in) {
    float v = 7;
    const int r = in.read(v);
    return r == 3 || v == 7 ? r : -1;
  };
  auto doubleRead = [](ZRRpcIRequest& in) {
    double v = 7;
    const int r = in.read(v);
    return r == 3 || v == 7 ? r : -1;
  };
  const std::vector<Case> cases = {
      {"formatted unsigned", false, "42", unsignedRead},
      {"formatted signed", false, "-42", signedRead},
      {"formatted float", false, "1.5", floatRead},
      {"formatted double", false, "2.5e+10", doubleRead},
      {"formatted double inf", false, "-inf", doubleRead},
      {"binary float", true, "1.5", floatRead},
      {"binary double nan", true, "nan", doubleRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool blank : {false, true}) {
      ZRRpcORequestPtr out = makeOut(c.binary, 1, 2);
      // Without the blank the number ends at the end of the data and could have gone on, so it is
      // not read.
      const Bytes args = blank ? c.args + " " : c.args;
      out->write(args.data(), static_cast<int32_t>(args.size()));
      out->finish();
      ZRRpcIRequestPtr in = makeIn(c.binary);
      feed(*in, bytesOf(*out), whole());
      ASSERT_TRUE(in->complete());
      // With the blank the read succeeds; without it the read returns 0.
      EXPECT_EQ(c.read(*in), blank ? 3 : 0) << (blank ? "with" : "without") << " its blank";
      // A refused number leaves every argument byte in place.
      EXPECT_EQ(in->remaining(), blank ? 0 : static_cast<int32_t>(args.size()));
    }
  }
}

// --- traces and programming errors -------------------------------------------

TEST(ZRRequestTrace, VerboseLines) {
  zrtest::VerboseScope v(1);
  zrtest::StderrCapture cap;
  ZRIVFormattedRpcORequest o(7, 3);
  ZRIVBinaryRpcORequest b(4294967295u, 2, true);
  ZRIVFormattedRpcIRequest in;
  // The invalid 'x' arrives in R_WS0, the state before the length digits, and is traced as
  // (int)120.
  in.add("  x", 3);
  ZRIVBinaryRpcIRequest bin;
  // A 12-byte binary header makes the parser trace each of its three words as it gets them.
  Bytes h = word(12) + word(5) + word(9);
  bin.add(h.data(), 12);
  const std::string t = cap.text();
  EXPECT_NE(t.find("ZRIVFormattedRpcORequest::ZRIVFormattedRpcORequest(ref:7,req:3)\n"),
            std::string::npos);
  EXPECT_NE(t.find("ZRIVBinaryRpcORequest::ZRIVBinaryRpcORequest(ref:4294967295,req:2,"
                   "swapped:1)\n"),
            std::string::npos);
  EXPECT_NE(t.find("ZRIVFormattedRpcIRequest::add(): 3 bytes\n"), std::string::npos);
  EXPECT_NE(t.find("ZRIVFormattedRpcIRequest::add() (R_WS0): invalid character: (int)120\n"),
            std::string::npos);
  EXPECT_NE(t.find("ZRIVBinaryRpcIRequest::add(): got length: was 12\n"), std::string::npos);
  EXPECT_NE(t.find("ZRIVBinaryRpcIRequest::add(): got ref, was 5\n"), std::string::npos);
  EXPECT_NE(t.find("ZRIVBinaryRpcIRequest::add(): got req, was 9\n"), std::string::npos);
}

TEST(ZRRequestDeathTest, ProgrammingErrors) {
  // A zero length passed to add() is fatal, and the message ends with the source file.
  EXPECT_DEATH(
      {
        ZRIVFormattedRpcIRequest in;
        in.add(" ", 0);
      },
      "ZRIVFormattedRpcIRequest::add\\(\\): zero or negative length; file: "
      "src/common/Dispatch/zrivrpcrequest");
  // Adding bytes to a binary request that is already complete (R_DONE) is fatal.
  EXPECT_DEATH(
      {
        ZRIVBinaryRpcIRequest in;
        Bytes h = word(12) + word(1) + word(1);
        in.add(h.data(), 12);
        in.add(h.data(), 1);
      },
      "ZRIVBinaryRpcIRequest::add\\(\\) \\(R_DONE\\)");
  // Reading from a request that is not yet complete is fatal. The two styles word the message
  // differently.
  EXPECT_DEATH(
      {
        ZRIVFormattedRpcIRequest in;
        KV_UL32 u;
        in.read(u);
      },
      "ZRIVFormattedRpcIRequest::read\\(KV_UL32&\\): not complete");
  EXPECT_DEATH(
      {
        ZRIVBinaryRpcIRequest in;
        KV_UL32 u;
        in.read(u);
      },
      "ZRIVBinaryRpcIRequest::read\\(KV_UL32&\\): not yet complete");
}

}  // namespace
