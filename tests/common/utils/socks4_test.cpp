// Tests of the SOCKS4 CONNECT messages: the exact request bytes, the reply
// parser fed whole, byte by byte and in random pieces, its error states and
// trace lines, and the assertions guarding a finished reply.
#include "common/utils/socks4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::bytes;
using zrtest::literal;
using zrtest::StderrCapture;
using zrtest::VerboseScope;

std::string encode(const SOCKS4ConnectRequest& req) {
  OBuffer buf;
  req.writeTo(buf);
  return std::string(buf.data(), static_cast<size_t>(buf.length()));
}

int feed(SOCKS4ConnectReply& reply, const std::string& data) {
  return reply.add_data(data.data(), static_cast<int>(data.size()));
}

std::string assertion(const char* message) {
  return "^Orbelline assertion failed: " + literal(message) +
         "; file: src/common/utils/socks4; line: [0-9]+\n$";
}

// A reply with result byte 90 + code and non-zero port and address bytes,
// which the parser must skip whatever they hold.
std::string replyFor(int code) { return bytes({0, 90 + code, 0x1f, 0x90, 10, 0, 0, 200}); }

TEST(SOCKS4ConnectRequestTest, EncodesExactBytes) {
  struct Case {
    const char* address;
    int port;
    const char* user;
    std::string wire;
  } cases[] = {
      {"10.0.0.1", 80, "abc", bytes({4, 1, 0x00, 0x50, 10, 0, 0, 1, 'a', 'b', 'c', 0})},
      {"10.0.0.1", 80, "", bytes({4, 1, 0x00, 0x50, 10, 0, 0, 1, 0})},
      // High bits in every port and address byte: no sign or order slips.
      {"192.168.254.129", 65281, "u", bytes({4, 1, 0xff, 0x01, 192, 168, 254, 129, 'u', 0})},
      {"1.2.3.4", 1080, "user-id.x",
       bytes({4, 1, 0x04, 0x38, 1, 2, 3, 4, 'u', 's', 'e', 'r', '-', 'i', 'd', '.', 'x', 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.user);
    SOCKS4ConnectRequest req(INETAddress(c.address, c.port), c.user);
    std::string wire = encode(req);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(wire.size(), 9u + std::strlen(c.user));
    EXPECT_EQ(req.destination(), INETAddress(c.address, c.port));
    EXPECT_EQ(req.userId(), c.user);
  }
}

TEST(SOCKS4ConnectRequestTest, AppendsToExistingContentAndReturnsBuffer) {
  SOCKS4ConnectRequestPtr req = new SOCKS4ConnectRequest(INETAddress("10.0.0.1", 80), "ab");
  OBuffer buf;
  buf.append_cstr("xy");
  OBuffer& same = req->writeTo(buf);
  EXPECT_EQ(&same, &buf);
  req->writeTo(buf);  // a second request follows the first
  std::string one = bytes({4, 1, 0, 0x50, 10, 0, 0, 1, 'a', 'b', 0});
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(buf.length())), "xy" + one + one);
}

TEST(SOCKS4ConnectReplyTest, NewReplyHasNoResult) {
  SOCKS4ConnectReply reply;
  EXPECT_EQ(reply.state(), 0);
  EXPECT_EQ(reply.code(), 4);
  EXPECT_STREQ(reply.codeText(), "Error not yet set");
  EXPECT_FALSE(reply.complete());
  EXPECT_FALSE(reply.error());
}

TEST(SOCKS4ConnectReplyTest, EveryResultCompletesWithItsCodeAndText) {
  const char* texts[] = {
      "No error, why ask?",
      "Request rejected or failed",
      "Request rejected becasue SOCKS server cannot connect to identd on the client",
      "Request rejected because the client program and identd report different user-ids",
  };
  for (int code = 0; code < 4; ++code) {
    SCOPED_TRACE(code);
    SOCKS4ConnectReplyPtr reply = new SOCKS4ConnectReply;
    EXPECT_EQ(feed(*reply, replyFor(code)), 8);
    // A refusal is still a complete, well-formed reply.
    EXPECT_TRUE(reply->complete());
    EXPECT_FALSE(reply->error());
    EXPECT_EQ(reply->state(), 8);
    EXPECT_EQ(reply->code(), code);
    EXPECT_STREQ(reply->codeText(), texts[code]);
    EXPECT_STREQ(SOCKS4ConnectReply::codeText(code), texts[code]);

    // Its own encoding carries the code and parses back to it.
    OBuffer buf;
    reply->writeTo(buf);
    std::string wire(buf.data(), static_cast<size_t>(buf.length()));
    EXPECT_EQ(wire, bytes({0, 90 + code, 0, 0, 0, 0, 0, 0}));
    SOCKS4ConnectReply again;
    EXPECT_EQ(feed(again, wire), 8);
    EXPECT_EQ(again.code(), code);
  }
}

TEST(SOCKS4ConnectReplyTest, ByteByByteWalksTheStates) {
  SOCKS4ConnectReply reply;
  std::string wire = replyFor(2);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(reply.state(), i);
    EXPECT_FALSE(reply.complete());
    EXPECT_TRUE(reply.add(static_cast<uint8_t>(wire[static_cast<size_t>(i)])));
    // The code is known as soon as the result byte is read.
    EXPECT_EQ(reply.code(), i == 0 ? 4 : 2);
  }
  EXPECT_TRUE(reply.complete());
  EXPECT_EQ(reply.code(), 2);
}

TEST(SOCKS4ConnectReplyTest, PiecesCompleteOnTheRightCallAndLeaveTheRest) {
  std::string wire = bytes({0, 0x5a, 0, 0, 0, 0, 0, 0});
  {
    SOCKS4ConnectReply reply;
    EXPECT_EQ(feed(reply, wire.substr(0, 3)), 3);
    EXPECT_FALSE(reply.complete());
    EXPECT_EQ(feed(reply, wire.substr(3)), 5);
    EXPECT_TRUE(reply.complete());
    EXPECT_EQ(reply.code(), 0);
  }
  {
    // Data that follows the reply belongs to the connection, not the reply.
    SOCKS4ConnectReply reply;
    EXPECT_EQ(feed(reply, wire + "abc"), 8);
    EXPECT_TRUE(reply.complete());
    // Feeding more once complete consumes nothing and does not assert.
    EXPECT_EQ(feed(reply, "abc"), 0);
    EXPECT_TRUE(reply.complete());
    EXPECT_EQ(reply.add_data(nullptr, 0), 0);
  }
}

TEST(SOCKS4ConnectReplyTest, RandomSplitsGiveTheSameResult) {
  std::mt19937 rng(4141);
  for (int round = 0; round < 300; ++round) {
    int code = static_cast<int>(rng() % 4);
    std::string wire = replyFor(code) + "trailing";
    SOCKS4ConnectReply reply;
    size_t pos = 0;
    int accepted = 0;
    while (!reply.complete()) {
      ASSERT_LT(pos, wire.size());
      size_t piece = 1 + rng() % 5;
      if (pos + piece > wire.size()) piece = wire.size() - pos;
      int n = reply.add_data(wire.data() + pos, static_cast<int>(piece));
      ASSERT_FALSE(reply.error());
      // Only the completing piece may be consumed partly: exactly up to byte 8.
      if (reply.complete()) {
        ASSERT_EQ(pos + static_cast<size_t>(n), 8u);
      } else {
        ASSERT_EQ(n, static_cast<int>(piece));
      }
      accepted += n;
      pos += piece;
    }
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(reply.code(), code);
  }
}

TEST(SOCKS4ConnectReplyTest, BadVersionByteIsAnErrorBeforeAnythingIsCounted) {
  for (int version : {4, 1, 0x7f, 0x80, 0xff}) {
    SCOPED_TRACE(version);
    SOCKS4ConnectReply reply;
    EXPECT_EQ(feed(reply, bytes({version, 90, 0, 0, 0, 0, 0, 0})), 0);
    EXPECT_TRUE(reply.error());
    EXPECT_FALSE(reply.complete());
    EXPECT_EQ(reply.state(), 9);
    EXPECT_EQ(reply.code(), 4);
    // Feeding after the error consumes nothing and does not assert.
    EXPECT_EQ(feed(reply, bytes({0, 90})), 0);
    EXPECT_TRUE(reply.error());
  }
  SOCKS4ConnectReply reply;
  EXPECT_FALSE(reply.add(4));
  EXPECT_TRUE(reply.error());
}

TEST(SOCKS4ConnectReplyTest, UnknownResultByteIsAnError) {
  // Everything outside 90..93, including bytes that are negative when read
  // as signed values.
  for (int result : {0, 89, 94, 127, 128, 200, 218, 255}) {
    SCOPED_TRACE(result);
    SOCKS4ConnectReply reply;
    EXPECT_EQ(feed(reply, bytes({0, result, 0, 0, 0, 0, 0, 0})), 1);
    EXPECT_TRUE(reply.error());
    EXPECT_EQ(reply.state(), 9);
    EXPECT_EQ(reply.code(), 4);
  }
  SOCKS4ConnectReply reply;
  EXPECT_TRUE(reply.add(0));
  EXPECT_FALSE(reply.add(94));
  EXPECT_TRUE(reply.error());
}

TEST(SOCKS4ConnectReplyTest, TracesOnlyWhileVerbose) {
  struct Case {
    std::string wire;
    const char* trace;
  } cases[] = {
      {replyFor(0), "SOCKS4ConnectReply::add(): error: No error, why ask? (90)\n"},
      {replyFor(3),
       "SOCKS4ConnectReply::add(): error: Request rejected because the client program and identd "
       "report different user-ids (93)\n"},
      {bytes({5}), "SOCKS4ConnectReply::add(): bad reply version number: 5\n"},
      {bytes({200}), "SOCKS4ConnectReply::add(): bad reply version number: -56\n"},
      {bytes({0, 94}), "SOCKS4ConnectReply::add(): protocol error: undefined error 94\n"},
      {bytes({0, 218}), "SOCKS4ConnectReply::add(): protocol error: undefined error -38\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    {
      VerboseScope verbose(1);
      StderrCapture err;
      SOCKS4ConnectReply reply;
      feed(reply, c.wire);
      EXPECT_EQ(err.text(), c.trace);
    }
    {
      VerboseScope verbose(0);
      StderrCapture err;
      SOCKS4ConnectReply reply;
      feed(reply, c.wire);
      EXPECT_EQ(err.text(), "");
    }
  }
}

// Reaches a state no byte sequence can produce.
class CorruptReply : public SOCKS4ConnectReply {
 public:
  explicit CorruptReply(int state) { state_ = state; }
};

TEST(SOCKS4ConnectReplyDeathTest, AddingToAFinishedReplyIsFatal) {
  EXPECT_DEATH(
      {
        SOCKS4ConnectReply reply;
        feed(reply, replyFor(1));
        reply.add(0);
      },
      assertion("SOCKS4ConnectReply::add(): already complete, didn't see that?"));
  EXPECT_DEATH(
      {
        SOCKS4ConnectReply reply;
        feed(reply, bytes({1}));
        reply.add(0);
      },
      assertion("SOCKS4ConnectReply::add(): already encountered an error, didn't see that?"));
  EXPECT_DEATH(CorruptReply(10).add(0), assertion("SOCKS4ConnectReply::add(): invalid state: 10"));
}

}  // namespace
