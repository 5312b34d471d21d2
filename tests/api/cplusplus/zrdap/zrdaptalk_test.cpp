// ZRDAPTalk, the client of an outside directory gateway, against a gateway
// of the test's own (kit/gatewaypeer.h) on loopback: one connection per
// request, the request in one piece, the answer byte for byte, the
// failures as their results, and the deadline and the answer's cap against
// gateways that hold or flood the caller.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/cplusplus/zrdap/zrdap.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/gatewaypeer.h"
#include "kit/net.h"
#include "kit/strings.h"

namespace {

using zrtest::GatewayPeer;

RString rs(const std::string& s) { return RString(s.data(), static_cast<int32_t>(s.size())); }
std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

const std::string kRequest =
    "POST ZR_DAP_GETUSERS HTTP/1.0\r\nContent-length: 5\r\nZRDAP-Version: 1\r\n\r\nbody!";

// Short limits for the tests: one second over the whole exchange.
ZRDAPTalk::Limits shortLimits(int32_t replyBytes = ZRDAPTalk::kDefaultReplyBytes) {
  ZRDAPTalk::Limits limits;
  limits.seconds = 1;
  limits.replyBytes = replyBytes;
  return limits;
}

TEST(ZrdapTalkTest, ExchangesWithAGateway) {
  std::string answer = "HTTP/1.0 200 Ok\r\n\r\n";
  for (int k = 0; k < 3000; ++k) answer += static_cast<char>(k % 251 + 1);  // several chunks
  answer += std::string("\0tail", 5);
  const struct {
    const char* what;
    GatewayPeer::Mode mode;
    int32_t result;
    std::string response;  // after "kept:"
  } cases[] = {
      {"an answer, then the close", GatewayPeer::kAnswer, 0, answer},
      {"a close without an answer", GatewayPeer::kSilent, 0, ""},
      {"an answer, then the connection held past the deadline", GatewayPeer::kHold,
       ZRDAPTalk::kTimedOut, answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayPeer gate(answer, c.mode);
    ASSERT_TRUE(gate.ok());
    ZRDAPTalk talk(INETAddress("127.0.0.1", gate.port()));
    RString response("kept:");
    EXPECT_EQ(talk.request(rs(kRequest), response, shortLimits()), c.result);
    EXPECT_EQ(text(response), "kept:" + c.response);
    EXPECT_EQ(gate.requests(), std::vector<std::string>{kRequest});
    // A copy talks to the same gateway over a connection of its own.
    ZRDAPTalk copy(talk);
    RString again;
    EXPECT_EQ(copy.request(rs(kRequest), again, shortLimits()), c.result);
    EXPECT_EQ(gate.connections(), 2);
  }
}

// No gateway holds or grows the caller beyond the limits: one deadline
// covers the connect, the write and the reads, and an answer is taken up to
// its cap only (an answer of exactly the cap is whole).
TEST(ZrdapTalkTest, TheLimitsHoldAgainstAnyGateway) {
  const std::string answer = "HTTP/1.0 200 Ok\r\n\r\n" + std::string(3000, 'a');
  const int32_t size = static_cast<int32_t>(answer.size());
  // A request that the socket buffers of both ends cannot hold.
  const std::string big = "POST ZR_DAP_GETUSERS HTTP/1.0\r\n\r\n" + std::string(32 << 20, 'x');
  const struct {
    const char* what;
    GatewayPeer::Mode mode;
    const std::string& request;
    int32_t cap;
    int32_t result;
    size_t kept;  // answer bytes appended
  } cases[] = {
      {"an answer of exactly the cap", GatewayPeer::kAnswer, kRequest, size, ZRDAPTalk::kDone,
       answer.size()},
      {"an answer one byte above the cap", GatewayPeer::kAnswer, kRequest, size - 1,
       ZRDAPTalk::kTooLong, 0},
      {"a gateway that keeps sending", GatewayPeer::kFlood, kRequest, 1 << 20, ZRDAPTalk::kTooLong,
       0},
      {"a gateway that reads nothing of a big request", GatewayPeer::kDeaf, big, 1 << 20,
       ZRDAPTalk::kTimedOut, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayPeer gate(answer, c.mode);
    ASSERT_TRUE(gate.ok());
    RString response;
    EXPECT_EQ(ZRDAPTalk(INETAddress("127.0.0.1", gate.port()))
                  .request(rs(c.request), response, shortLimits(c.cap)),
              c.result);
    EXPECT_EQ(static_cast<size_t>(response.length()), c.kept);
  }
  // A gateway whose accept queue is full: the connect itself waits, until
  // the deadline.
  int port = 0;
  const int listening = zrtest::listenLoopback(0, &port);
  ASSERT_GE(listening, 0);
  std::vector<int> fillers;
  for (int k = 0; k < 4; ++k) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const INETAddress to("127.0.0.1", port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to.raw()), sizeof(sockaddr_in));
    fillers.push_back(fd);
  }
  RString response;
  EXPECT_EQ(ZRDAPTalk(INETAddress("127.0.0.1", port)).request(rs(kRequest), response, shortLimits()),
            ZRDAPTalk::kTimedOut);
  for (int fd : fillers) ::close(fd);
  ::close(listening);
}

TEST(ZrdapTalkTest, FailuresAreResultsOneAndTwo) {
  Verbose::instance()->setTopics("DEB_ZRDAP");
  zrtest::VerboseScope verbose(1);
  {
    // Nothing listens: 1 with the debug line.
    zrtest::RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    zrtest::StderrCapture err;
    RString response;
    EXPECT_EQ(ZRDAPTalk(INETAddress("127.0.0.1", refusing.port())).request(rs(kRequest), response),
              1);
    EXPECT_EQ(response.length(), 0);
    EXPECT_NE(err.text().find("ZRDAPTalk::request: connection refused/failed"), std::string::npos);
  }
  {
    // 0.0.0.0 port 0 and the empty address: no attempt at all.
    zrtest::StderrCapture err;
    RString response;
    EXPECT_EQ(ZRDAPTalk(INETAddress("0.0.0.0", 0)).request(rs(kRequest), response), 1);
    EXPECT_EQ(ZRDAPTalk().request(rs(kRequest), response), 1);
    const std::string log = err.text();
    EXPECT_NE(log.find("ZRDAPTalk::connect(): invalid address"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not connect"), std::string::npos) << log;
  }
  {
    // A gateway that resets the connection after part of its answer: 2,
    // with no more than the bytes it sent.
    GatewayPeer gate("HTTP/1.0 200 Ok\r\n", GatewayPeer::kReset);
    RString response;
    EXPECT_EQ(ZRDAPTalk(INETAddress("127.0.0.1", gate.port())).request(rs(kRequest), response),
              ZRDAPTalk::kReadFailed);
    EXPECT_EQ(std::string("HTTP/1.0 200 Ok\r\n").find(text(response)), 0u);
  }
  {
    // A gateway that resets at once: a request too big for the socket
    // buffers is not written whole, 1.
    GatewayPeer gate("", GatewayPeer::kRefuse);
    RString response;
    const std::string big(8 << 20, 'x');
    EXPECT_EQ(ZRDAPTalk(INETAddress("127.0.0.1", gate.port())).request(rs(big), response), 1);
    EXPECT_EQ(response.length(), 0);
  }
}

}  // namespace
