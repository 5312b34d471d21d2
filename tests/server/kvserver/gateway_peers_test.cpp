// The session server against a hostile directory gateway, on the real
// programs (kvserver and lumastore in a network namespace of the test's
// own): the gateway is a peer of the test's (kit/gatewaypeer.h) that keeps
// sending, reads nothing, holds the connection or answers a NUL byte.
// Identification through it keeps to AUTH_TIMEOUT and AUTH_REPLY_LIMIT and
// falls to the next module; a forwarded directory request keeps to
// ZRDAP_TIMEOUT and ZRDAP_REPLY_LIMIT and answers 27. Each limit reached is
// logged once with the gateway's address and the limit's name, and the
// session goes on serving. The limits are shortened through the
// configuration; the tests assert no time (the raw client's reads are the
// hang guard).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/gatewaypeer.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace gatewaypeerstest {
namespace {

using clientwire::Wire;
using roadkit::RawClient;
using zrtest::GatewayPeer;

const std::string kHead = "HTTP/1.0 200 Ok\r\nZRDAP-Version: 1\r\n\r\n";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Request 92 with content: the reply text, "refused <code>", or "no reply".
std::string directoryRequest(RawClient& raw, const std::string& content) {
  Wire::Reply r =
      raw.call(92, raw.wire().u32(static_cast<uint32_t>(content.size() + 1)) + Wire::str(content));
  if (r.code != 92) return "no reply";
  const int32_t error = raw.wire().getI32(r);
  if (error != 0) return "refused " + std::to_string(error);
  return raw.wire().getStr(r);
}

std::string getUsers(size_t padding = 0) {
  const std::string body = "ZR_DAP_TYPE=StringArray\n\nZR_DAP_TYPE=Object\n" +
                           std::string(padding, 'p') + (padding ? "=x\n" : "") + "\n";
  return "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A listening socket for the gateway in ns (-1 when none), its port in *port.
int gatewaySocket(const zrtest::NetNamespace& ns, int* port) {
  return kvtest::listenIn(ns, kvtest::kNsAddress, port);
}

// The gateway's module first, then the local one.
std::string gatewayConfig(int port, const std::string& limits) {
  return "KVSERVER::AUTHENTICATION[zrdap] = " + std::string(kvtest::kNsAddress) + " " +
         std::to_string(port) + "\n" + limits;
}

}  // namespace

// A gateway that keeps sending, then one that answers part and holds the
// connection: each costs the gateway's module its limit, and the user is
// identified by the next module (the database).
TEST(KvserverGatewayPeersTest, IdentificationThroughAHostileGatewayFallsToTheNextModule) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  int port = 0;
  GatewayPeer gate({{kHead + "ZR_DAP_TYPE=String\n", GatewayPeer::kFlood},
                    {kHead + "ZR_DAP_TYPE=String\n", GatewayPeer::kHold}},
                   gatewaySocket(ns, &port));
  ASSERT_TRUE(gate.ok());
  road.kvConfig(gatewayConfig(port, "KVSERVER::AUTH_TIMEOUT = 2\n"));
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.kvLog();
  for (const char* what : {"a gateway that keeps sending", "a gateway that holds"}) {
    SCOPED_TRACE(what);
    RawClient raw(ns, road);
    ASSERT_TRUE(raw.ok());
    EXPECT_TRUE(raw.start(740, "olga", password)) << raw.seen() << road.kvLog();
    EXPECT_NE(raw.seen().find("olga"), std::string::npos) << raw.seen();
  }
  EXPECT_EQ(gate.connections(), 2);
  const std::string log = road.kvLog();
  const std::string peer = std::string(", peer ") + kvtest::kNsAddress + "\n";
  EXPECT_EQ(occurrences(log, "authentication reply too long: AUTH_REPLY_LIMIT reached" + peer), 1u)
      << log;
  EXPECT_EQ(occurrences(log, "authentication time-out: AUTH_TIMEOUT reached" + peer), 1u) << log;
  EXPECT_EQ(log.find(password), std::string::npos);
}

// A session identified through the gateway forwards its directory requests
// there: a gateway that keeps sending, one that reads nothing of a request
// bigger than the connection's buffers, and one whose answer holds a NUL
// each answer 27 and no text; the next request is answered whole.
TEST(KvserverGatewayPeersTest, ForwardedRequestsToAHostileGatewayAnswer27) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  int port = 0;
  const std::string answer = kHead + "ZR_DAP_TYPE=Object\nGateway=ok\n\n";
  GatewayPeer gate(
      {{kHead + "ZR_DAP_TYPE=String\ngwann\n\nZR_DAP_TYPE=StringArray\nstaff\n\n",
        GatewayPeer::kAnswer},
       {kHead, GatewayPeer::kFlood},
       {"", GatewayPeer::kDeaf},
       {kHead + std::string("ZR_DAP_TYPE=String\na\0b\n\n", 24), GatewayPeer::kAnswer},
       {answer, GatewayPeer::kAnswer}},
      gatewaySocket(ns, &port));
  ASSERT_TRUE(gate.ok());
  road.kvConfig(
      gatewayConfig(port, "KVSERVER::ZRDAP_TIMEOUT = 2\nKVSERVER::ZRDAP_REPLY_LIMIT = 65536\n"));
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  RawClient raw(ns, road);
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(raw.start(740, "gwann", roadkit::Road::freshPassword())) << raw.seen();
  const std::string peer = std::string(", peer ") + kvtest::kNsAddress + "\n";
  const struct {
    const char* what;
    std::string request;
    std::string reply;
    std::string logged;
  } rows[] = {
      {"a gateway that keeps sending", getUsers(), "refused 27",
       "directory gateway reply too long: ZRDAP_REPLY_LIMIT reached" + peer},
      {"a gateway that reads nothing", getUsers(24 << 20), "refused 27",
       "directory gateway time-out: ZRDAP_TIMEOUT reached" + peer},
      {"an answer holding a NUL", getUsers(), "refused 27",
       "KVSReader::r_ExecuteZRDAP(): the gateway's reply holds a NUL byte\n"},
      {"an answer", getUsers(), answer, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(directoryRequest(raw, row.request), row.reply);
    if (!row.logged.empty()) {
      const std::string log = road.kvLog();
      EXPECT_EQ(occurrences(log, row.logged), 1u) << log.substr(0, 4000);
    }
  }
  EXPECT_EQ(gate.connections(), 5);
}

}  // namespace gatewaypeerstest
