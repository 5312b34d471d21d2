// The stream operators of ids and strings on both request stream kinds: the
// bytes they write (pinned against a hand-written encoding), what they read
// back, and the counts a peer must not be able to use against the reader.
#include "common/server/rpcstuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/tiorpcstream.h"
#include "common/Dispatch/transparentio.h"
#include "kit/memio.h"
#include "kit/objid.h"
#include "kit/tio.h"

namespace {

using Bytes = std::string;
using zrtest::idsOf;
using zrtest::MemoryIO;

// The encoding this suite writes by hand: one request with reference 1 and
// request number 2 around a body.
Bytes le32(uint32_t v) {
  Bytes b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}
Bytes be32(uint32_t v) {
  Bytes b = le32(v);
  return Bytes(b.rbegin(), b.rend());
}
Bytes textRequest(const Bytes& body) {
  const Bytes rest = "1 2 " + body;
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}
Bytes binaryRequest(const Bytes& body, bool bigEndian) {
  auto n = [bigEndian](uint32_t v) { return bigEndian ? be32(v) : le32(v); };
  return n(static_cast<uint32_t>(12 + body.size())) + n(1) + n(2) + body;
}

// The two stream kinds behind one interface: write one request, read one.
struct SocketKind {
  typedef rpcstream Stream;
  SocketKind(bool binary, bool swap) : link(binary, swap) {}
  Stream& stream() { return link.s; }
  Bytes sent() { return link.peerReceived(); }
  bool receive(const Bytes& bytes) {
    link.peerSends(bytes);
    RpcHdr h;
    return link.readHeader(h);
  }
  zrtest::RpcLink link;
};

struct TransparentKind {
  typedef TIOrpcstream Stream;
  TransparentKind(bool binary, bool swap) : io(new MemoryIO) {
    s.attach(TransparentIOPtr(io));
    s.setBinary(binary);
    s.setSwap(swap);
  }
  Stream& stream() { return s; }
  Bytes sent() {
    Bytes b = io->written;
    io->written.clear();
    return b;
  }
  bool receive(const Bytes& bytes) {
    io->input += bytes;
    RpcHdr h;
    for (int i = 0; i < 10; ++i) {
      s >> h;
      if (!s.good()) return false;
      if (!s.incomplete_request()) return true;
    }
    return false;
  }
  MemoryIO* io;  // owned by the stream's reference
  TIOrpcstream s;
};

template <typename Kind>
class RpcStuffTest : public ::testing::Test {};
typedef ::testing::Types<SocketKind, TransparentKind> Kinds;
TYPED_TEST_SUITE(RpcStuffTest, Kinds);

ObjIdArray arrayOf(std::initializer_list<uint32_t> ids) {
  ObjIdArray a;
  for (uint32_t id : ids) a.insert(ObjectID(id));
  return a;
}

// Each value written once in text, little- and big-endian binary.
TYPED_TEST(RpcStuffTest, WritesTheWireForms) {
  const bool big = iosb::byteOrderLetter() == 'B';
  struct Case {
    bool binary;
    bool swap;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(c.binary ? (c.swap ? "binary swapped" : "binary") : "text");
    TypeParam k(c.binary, c.swap);
    const bool bigOut = big != c.swap;
    auto num = [&](uint32_t v) -> Bytes {
      if (!c.binary) return std::to_string(v) + " ";
      return bigOut ? be32(v) : le32(v);
    };
    auto request = [&](const Bytes& body) {
      return c.binary ? binaryRequest(body, bigOut) : textRequest(body);
    };

    ObjectIDVector vector;
    for (uint32_t id : {5u, 3u, 0x80000000u}) vector.append(ObjectID(id));
    k.stream() << RpcHdr(1, 2) << arrayOf({}) << arrayOf({9, 0xffffffffu}) << vector
               << RString("ab") << RString() << std::flush;
    EXPECT_EQ(k.sent(), request(num(0) + num(2) + num(9) + num(0xffffffffu) + num(3) + num(5) +
                                num(3) + num(0x80000000u) + Bytes("ab\0\0", 4)));

    // A string travels up to its first NUL.
    k.stream() << RpcHdr(1, 2) << RString("x\0y", 3) << std::flush;
    EXPECT_EQ(k.sent(), request(Bytes("x\0", 2)));
  }
}

// What the readers make of arrays, ids and strings sent by a peer.
TYPED_TEST(RpcStuffTest, ReadsArraysAndIds) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    auto num = [binary](uint32_t v) -> Bytes {
      if (!binary) return std::to_string(v) + " ";
      return iosb::byteOrderLetter() == 'l' ? le32(v) : be32(v);
    };
    auto request = [binary](const Bytes& body) {
      return binary ? binaryRequest(body, iosb::byteOrderLetter() == 'B') : textRequest(body);
    };
    TypeParam k(binary, false);
    typename TypeParam::Stream& s = k.stream();

    // 5, 3, 5 into a set and into a vector; a count of 0; the same array
    // back into a set from a set's output.
    ASSERT_TRUE(k.receive(
        request(num(3) + num(5) + num(3) + num(5) + num(3) + num(5) + num(3) + num(5) + num(0))));
    ObjIdArray set = arrayOf({1});
    ObjectIDVector vec;
    ObjIdArray empty = arrayOf({7});
    s >> set >> vec >> empty;
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(idsOf(set), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(idsOf(vec), (std::vector<uint32_t>{5, 3, 5}));
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.capacity(), 0);
    EXPECT_EQ(s.remaining(), 0);

    // Ids at and above 0x80000000: a writer of unsigned fields and a writer
    // of signed fields send different text, the same bits arrive.
    const Bytes array = binary ? num(0x80000000u) + num(0xffffffffu) : Bytes("2147483648 -1 ");
    const Bytes singles = binary ? Bytes() : Bytes("4294967295 -2147483648 ");
    ASSERT_TRUE(k.receive(request(num(2) + array + singles)));
    ObjectIDVector ids;
    s >> ids;
    EXPECT_EQ(idsOf(ids), (std::vector<uint32_t>{0x80000000u, 0xffffffffu}));
    ObjectID one, two;
    if (!binary) {
      s >> one >> two;
      EXPECT_EQ(one.value(), 0xffffffffu);
      EXPECT_EQ(two.value(), 0x80000000u);
    }
    EXPECT_FALSE(s.fail());
  }
}

// Counts a peer could use to make the reader allocate or read past the
// request: refused before anything is allocated; the stream fails and the
// array is left empty.
TYPED_TEST(RpcStuffTest, RefusesCountsTheRequestCannotHold) {
  struct Case {
    const char* name;
    bool binary;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {"negative, text", false, "-1 5 "},
      {"huge, text", false, "2147483647 5 "},
      {"one more than there is, text", false, "3 1 2 "},
      {"negative, binary", true, le32(0xffffffffu) + le32(5)},
      {"huge, binary", true, le32(0x7fffffff) + le32(5)},
      {"one more than there is, binary", true, le32(2) + le32(9)},
      {"an id out of range, text", false, "1 -2147483649 "},
      {"an id out of range, text", false, "1 4294967296 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.binary && iosb::byteOrderLetter() != 'l') continue;  // bodies are little-endian
    TypeParam k(c.binary, false);
    ASSERT_TRUE(k.receive(c.binary ? binaryRequest(c.body, false) : textRequest(c.body)));
    ObjIdArray set = arrayOf({4});
    k.stream() >> set;
    EXPECT_TRUE(k.stream().fail());
    EXPECT_EQ(set.count(), 0);
  }
}

}  // namespace
