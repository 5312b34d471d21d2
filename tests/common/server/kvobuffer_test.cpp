// The client request buffer: its bytes must be exactly those of the request
// stream's own operators (rpcstream), in text and binary, both byte orders.
#include "common/server/kvobuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/server/rpcstuff.h"
#include "kit/capture.h"
#include "kit/memio.h"
#include "kit/tio.h"

namespace {

// The whole request the buffer sends, and the one the stream's operators
// write for the same values.
struct Pair {
  std::string buffer;
  std::string stream;
};

// Sends the same request over two fresh links and returns what the peer received each time. The
// first send uses the buffer's begin, the given writes and send. The second uses an RpcHdr
// followed by the stream operators. Each link lives in its own block, so it is gone before the
// next one starts.
Pair bothWays(bool binary, bool swap, const std::function<void(KvOBuffer&)>& args,
              const std::function<void(ostreamb&)>& streamArgs, uint32_t number, int32_t code) {
  Pair p;
  {
    zrtest::RpcLink link(binary, swap);
    KvOBuffer b(0);
    b.setBinary(binary);
    b.setSwap(swap);
    b.begin(number, uint32_t(code));
    args(b);
    EXPECT_TRUE(b.send(link.s));
    link.s.flush();
    p.buffer = link.peerReceived();
  }
  {
    zrtest::RpcLink link(binary, swap);
    link.s << RpcHdr(number, code);
    streamArgs(link.s);
    link.s.flush();
    p.stream = link.peerReceived();
  }
  return p;
}

TEST(KvOBufferTest, SameBytesAsTheStreamOperators) {
  ObjIdArray ids;
  // 0x80000000 is included so the comparison covers an id with its top bit set.
  for (uint32_t id : {9u, 0x80000000u}) ids.insert(ObjectID(id));
  for (bool binary : {false, true}) {
    for (bool swap : {false, true}) {
      // Text is only tried unswapped. Every binary run is tried in both byte orders.
      if (!binary && swap) continue;
      SCOPED_TRACE(std::string(binary ? "binary" : "text") + (swap ? " swapped" : ""));
      const Pair p = bothWays(
          binary, swap,
          [&](KvOBuffer& b) {
            b << KV_UL32(255) << KV_UL32(0xfffffffeu) << KV_L32(-1) << ids << RString("ab")
              << RString() << static_cast<const char*>(nullptr);
            b.write("xy", 2);
            b.write("z", 0);
          },
          [&](ostreamb& s) {
            s << uint32_t(255) << uint32_t(0xfffffffeu) << int32_t(-1) << ids << RString("ab")
              << RString() << "";
            s.write("xy", 2);
          },
          0x80000001u, 7);
      EXPECT_EQ(p.buffer, p.stream);
      EXPECT_FALSE(p.buffer.empty());
    }
  }
}

TEST(KvOBufferTest, WorkedBodies) {
  auto body = [](bool binary, bool swap) {
    KvOBuffer b(0);
    b.setBinary(binary);
    b.setSwap(swap);
    b.begin(1, 7);
    b << KV_UL32(255);
    // data() and length() expose the body as built so far, without sending it.
    return std::string(b.data(), size_t(b.length()));
  };
  // In text form each number is followed by one space: number, code, then the value.
  EXPECT_EQ(body(false, false), "1 7 255 ");
  const std::string le("\x01\0\0\0\x07\0\0\0\xff\0\0\0", 12);
  const std::string be("\0\0\0\x01\0\0\0\x07\0\0\0\xff", 12);
  // In binary form there are three 4-byte values in host order, or the reverse when swap is set.
  // The host's endianness picks which expected string applies.
  EXPECT_EQ(body(true, false), zrtest::littleEndian() ? le : be);
  EXPECT_EQ(body(true, true), zrtest::littleEndian() ? be : le);

  KvOBuffer t(0);
  // The capacities expected are 1 when new, 4 after begin and 8 after one more value.
  EXPECT_EQ(t.capacity(), 1);
  t.begin(1, 7);
  EXPECT_EQ(t.capacity(), 4);
  t << KV_UL32(255);
  EXPECT_EQ(t.capacity(), 8);
  t.begin(0x80000000u, 2);
  t << KV_L32(-1) << RString();
  // The second begin starts a fresh body. It is 17 bytes: "2147483648 " (11), "2 " (2), "-1 " (3),
  // then a single NUL for the empty string.
  EXPECT_EQ(std::string(t.data(), size_t(t.length())), std::string("2147483648 2 -1 \0", 17));
}

// On a stream already marked bad, send is expected to return false and write nothing. With verbose
// tracing on, stderr must name the operator but never the string written. The secret includes the
// process id so it cannot appear in the trace by chance.
TEST(KvOBufferTest, BadStreamGetsNothingAndTracesNoValues) {
  zrtest::MemoryIO* io = new zrtest::MemoryIO;
  TIOrpcstream s;
  s.attach(TransparentIOPtr(io));
  KvOBuffer b(1);
  b.begin(3, 24);
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  const std::string secret = "pw-" + std::to_string(::getpid());
  b << RString(secret.c_str());
  s.setstate(std::ios::badbit);
  EXPECT_FALSE(b.send(s));
  EXPECT_TRUE(s.fail());
  EXPECT_TRUE(io->written.empty());
  const std::string trace = err.text();
  EXPECT_NE(trace.find("KvOBuffer::operator<<(string)"), std::string::npos);
  EXPECT_EQ(trace.find(secret), std::string::npos);
}

}  // namespace
