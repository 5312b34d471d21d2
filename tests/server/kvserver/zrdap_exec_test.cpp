// The executor of client request 92 in-process: the client through the
// framing client, the database the scripted fake, the gateway a peer of the
// test's own (kit/gatewaypeer.h). The identity of the session is set by the
// test; a "zrdap" module forwards to the gateway, a local identification
// answers through the engine, anything else is refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/http/base64.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/gatewaypeer.h"
#include "kit/net.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace zrdapexectest {
namespace {

using namespace fakedb;
using sessionkit::runExecutor;
using sessionkit::Session;
using sessionkit::Wire;
using zrtest::GatewayPeer;

const char kUser[] = "ann";
// Made at run time: no fixed secret in the test.
std::string password() { return "pw" + std::to_string(getpid() % 100000) + "x"; }
std::string basic(const std::string& user, const std::string& pw) {
  const RString joined = RString((user + ":" + pw).c_str());
  const RString b = base64_encode_string(joined);
  return "Basic " + std::string(b.chars(), static_cast<size_t>(b.length()));
}

// The gateway exchange's deadline of one test, restored afterwards.
class ReadLimit {
 public:
  explicit ReadLimit(int32_t seconds) : saved_(ServerSettings::instance().zrdapTimeout) {
    ServerSettings::instance().zrdapTimeout = seconds;
  }
  ~ReadLimit() { ServerSettings::instance().zrdapTimeout = saved_; }

 private:
  int32_t saved_;
};

// How the session was identified.
enum Way { kGateway, kLocal, kTcpModule, kNone };

struct Identity {
  Way way;
  int port;  // the gateway's, for kGateway
  std::string user = kUser;
  std::string pw = password();
};

// Sets the reader's identity; the modules live as long as the holder.
void identify(KVSReader& reader, const Identity& id,
              std::vector<std::unique_ptr<AuthenticationModule>>& modules) {
  reader.identity = KVSReader::ZRIdentity();
  reader.identity.user = id.user.c_str();
  reader.identity.password = id.pw.c_str();
  switch (id.way) {
    case kGateway:
      modules.emplace_back(new ExternalZRDAPAuthentication("127.0.0.1", id.port, "zrdap"));
      reader.identity.result = 0;
      reader.identity.module = modules.back().get();
      break;
    case kLocal:
      modules.emplace_back(new LocalAuthentication());
      reader.identity.result = 2;
      reader.identity.module = modules.back().get();
      break;
    case kTcpModule:
      modules.emplace_back(new ExternalINETAuthentication("127.0.0.1", 1, "tcp"));
      reader.identity.result = 0;
      reader.identity.module = modules.back().get();
      break;
    case kNone:
      break;
  }
}

struct Answer {
  int32_t code = -1;
  std::string text;
  bool more = false;  // anything after the text
};

// Runs one request 92 with content and reads its reply.
Answer execute(Session& s, uint32_t ref, const std::string& content) {
  KvsRequest* request = new KvsRequest(ref, 92);
  request->text1 = RString(content.data(), static_cast<int32_t>(content.size()));
  runExecutor(*s.reader, request);
  delete request;
  Wire::Reply r = s.reply();
  Answer a;
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, 92);
  a.code = s.wire.getI32(r);
  if (a.code == 0) a.text = s.wire.getStr(r);
  a.more = !Wire::rest(r).empty();
  return a;
}

const std::string kBody = "ZR_DAP_TYPE=StringArray\n\nZR_DAP_TYPE=Object\n\n";
const std::string kClientRequest = "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n" +
                                   std::string("Authorization: Basic Y2xpZW50OmNsaWVudA==\r\n") +
                                   "Content-length: " + std::to_string(kBody.size()) + "\r\n\r\n" +
                                   kBody;
// Bytes that are no directory reply; they reach the client unchanged.
const std::string kGatewayAnswer = "HTTP/1.0 299 Whatever\r\nX: y\n\nnot\x01 a reply";

TEST(ZrdapExecutorTest, ForwardingAndRefusals) {
  ReadLimit limit(1);
  const std::string pw = password();
  const std::string sessionHead =
      "POST ZR_DAP_GETUSERS HTTP/1.0\r\nAuthorization: " + basic(kUser, pw) +
      "\r\nContent-length: " + std::to_string(kBody.size()) + "\r\nZRDAP-Version: 1\r\n\r\n";
  const std::string headOnly = "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n\r\n";
  const struct {
    const char* what;
    Way way;
    GatewayPeer::Mode mode;
    std::string content;
    int32_t code;
    std::string sent;  // what the gateway receives ("" for no connection)
    const char* log;   // a line the refusal writes
    std::string user = kUser;
  } rows[] = {
      {"the client's Authorization replaced, fields in case-insensitive order, body unchanged",
       kGateway, GatewayPeer::kAnswer, kClientRequest, 0, sessionHead + kBody, nullptr},
      {"a content that is only a head goes as the head alone", kGateway, GatewayPeer::kAnswer,
       headOnly, 0,
       "POST ZR_DAP_GETUSERS HTTP/1.0\r\nAuthorization: " + basic(kUser, pw) +
           "\r\nZRDAP-Version: 1\r\n\r\n",
       nullptr},
      {"an empty content", kGateway, GatewayPeer::kAnswer, "", 38, "",
       "KVSReader::r_ExecuteZRDAP(): ZRDAPRequest not ok!"},
      {"a head without its empty line", kGateway, GatewayPeer::kAnswer,
       "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n", 38, "",
       "KVSReader::r_ExecuteZRDAP(): ZRDAPRequest not ok!"},
      {"credentials too long for the Authorization field", kGateway, GatewayPeer::kAnswer,
       kClientRequest, 38, "", "ZRDAPRequest::setAuth(): username+password are too long!",
       std::string(47, 'u')},
      {"a gateway that closes without answering: an empty reply", kGateway, GatewayPeer::kSilent,
       kClientRequest, 0, sessionHead + kBody, nullptr},
      {"a gateway that never closes", kGateway, GatewayPeer::kHold, kClientRequest, 27,
       sessionHead + kBody,
       "KVSReader::r_ExecuteZRDAP(): something wrong with cannot talk to Gateway-process..."},
      {"a session identified through a tcp module", kTcpModule, GatewayPeer::kAnswer,
       kClientRequest, 1, "", "KVSReader::r_ExecuteZRDAP(): old EIP not supported!"},
      {"a session not identified", kNone, GatewayPeer::kAnswer, kClientRequest, 1, "",
       "KVSReader::r_ExecuteZRDAP(): old EIP not supported!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    zrtest::FreshLoop loop;
    Session s;  // the script holds no database request
    ASSERT_TRUE(s.ok);
    GatewayPeer gate(kGatewayAnswer, row.mode);
    std::vector<std::unique_ptr<AuthenticationModule>> modules;
    Identity id{row.way, gate.port()};
    id.user = row.user;
    identify(*s.reader, id, modules);
    zrtest::StderrCapture err;
    const Answer a = execute(s, 7, row.content);
    const std::string log = err.text();
    EXPECT_EQ(a.code, row.code);
    EXPECT_FALSE(a.more);
    if (row.code == 0) {
      EXPECT_EQ(a.text, row.mode == GatewayPeer::kSilent ? "" : kGatewayAnswer);
    }
    if (row.sent.empty()) {
      EXPECT_EQ(gate.connections(), 0);
    } else {
      EXPECT_EQ(gate.requests(), std::vector<std::string>{row.sent});
    }
    if (row.log) {
      EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
    EXPECT_NE(log.find("TEHD"), std::string::npos) << log;
    EXPECT_EQ(log.find(pw), std::string::npos) << log;
    // The session goes on: the next request is answered as well.
    const Answer next = execute(s, 8, row.content);
    EXPECT_EQ(next.code, row.code);
    EXPECT_EQ(s.finish(), "ok");
  }
}

// The engine's error reply of one reason of the driver (source 10005,
// code 3: no protocol object for the version read).
std::string noProtocolReply(int x) {
  const std::string body =
      "ZR_DAP_TYPE=Error\nCount=1\n\nZR_DAP_TYPE=Reason\nZR_Reason_source=10005\n"
      "ZR_Reason_code=3\nZR_Reason_xpos=" +
      std::to_string(x) + "\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n";
  return "HTTP/1.0 200 Ok\r\nContent-length: " + std::to_string(body.size()) +
         "\r\nZRDAP-Version: 1\r\nZRDAP_ReasonCount: 1\r\n\r\n" + body;
}

TEST(ZrdapExecutorTest, TheEngineNeverRefuses) {
  const std::string records = kvsopstest::objByQuery("UName=*", {5}) + expect(3, 740, {u(5)}) +
                              reply(3, 740, {i(0), s("UName=ann\n")});
  zrtest::FreshLoop loop;
  Session s(records);
  ASSERT_TRUE(s.ok);
  std::vector<std::unique_ptr<AuthenticationModule>> modules;
  identify(*s.reader, {kLocal, 0}, modules);
  const std::string getUsers =
      "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n"
      "Content-length: " +
      std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
  const std::string body =
      "ZR_DAP_TYPE=ObjectArray\nCount=1\n\nZR_DAP_TYPE=Object\nUName=ann\n\nZR_DAP_TYPE=Object\n\n";
  Answer a = execute(s, 1, getUsers);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.text, "HTTP/1.0 200 Ok\r\nContent-length: " + std::to_string(body.size()) +
                        "\r\nZRDAP-Version: 1\r\n\r\n" + body);
  const struct {
    const char* what;
    std::string content;
    std::string reply;
  } rows[] = {
      {"version 2", "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 2\r\n\r\n",
       noProtocolReply(2)},
      {"no version field", "POST ZR_DAP_GETUSERS HTTP/1.0\r\n\r\n", noProtocolReply(-1)},
      {"an empty content", "", noProtocolReply(-1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    a = execute(s, 2, row.content);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.text, row.reply);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// A break answers 36 and calls nothing; the way is chosen afresh for each
// request.
TEST(ZrdapExecutorTest, BreakAndTheWayOfEachRequest) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  GatewayPeer gate(kGatewayAnswer);
  std::vector<std::unique_ptr<AuthenticationModule>> modules;
  for (Way way : {kGateway, kLocal}) {
    identify(*s.reader, {way, gate.port()}, modules);
    s.reader->setBreakFlag(true);
    const Answer a = execute(s, 3, kClientRequest);
    EXPECT_EQ(a.code, 36);
    EXPECT_FALSE(a.more);
    s.reader->setBreakFlag(false);
  }
  EXPECT_EQ(gate.connections(), 0);
  identify(*s.reader, {kGateway, gate.port()}, modules);
  EXPECT_EQ(execute(s, 4, kClientRequest).text, kGatewayAnswer);
  identify(*s.reader, {kNone, 0}, modules);
  EXPECT_EQ(execute(s, 5, kClientRequest).code, 1);
  identify(*s.reader, {kLocal, 0}, modules);
  EXPECT_EQ(execute(s, 6, "").text, noProtocolReply(-1));
  EXPECT_EQ(gate.connections(), 1);
  EXPECT_EQ(s.finish(), "ok");
}

// With every topic and the verbose flag on, neither the password, its
// Basic form nor a "Passwd=" line reaches the log.
TEST(ZrdapExecutorTest, TracesCarryNoPassword) {
  const std::string pw = password();
  const std::string secretLine = "Passwd=" + pw + "hash";
  const std::string records = kvsopstest::objByQuery("UName=*", {5}) + expect(3, 740, {u(5)}) +
                              reply(3, 740, {i(0), s("UName=ann\n" + secretLine + "\n")}) +
                              kvsopstest::objByQuery("UGroup=*", {6}) + expect(3, 740, {u(6)}) +
                              reply(3, 740, {i(0), s("UGroup=g\n" + secretLine + "\n")});
  zrtest::FreshLoop loop;
  Session s(records);
  ASSERT_TRUE(s.ok);
  GatewayPeer gate(kGatewayAnswer);
  std::vector<std::unique_ptr<AuthenticationModule>> modules;
  Verbose::instance()->setTopics("ALL");
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  identify(*s.reader, {kGateway, gate.port()}, modules);
  EXPECT_EQ(execute(s, 1, kClientRequest).code, 0);
  identify(*s.reader, {kLocal, 0}, modules);
  for (const char* action : {"ZR_DAP_GETUSERS", "ZR_DAP_GETGROUPS"}) {
    const std::string request =
        std::string("POST ") + action +
        " HTTP/1.0\r\nZRDAP-Version: 1\r\nContent-length: " + std::to_string(kBody.size()) +
        "\r\n\r\n" + kBody;
    const Answer a = execute(s, 2, request);
    EXPECT_NE(a.text.find(secretLine), std::string::npos);  // the reply holds it
  }
  const std::string log = err.text();
  Verbose::instance()->setTopics("");
  EXPECT_NE(log.find("sending request to ZRDAP gw"), std::string::npos);
  EXPECT_NE(log.find("found users"), std::string::npos);
  EXPECT_EQ(log.find(pw), std::string::npos) << log;
  EXPECT_EQ(log.find(basic(kUser, pw).substr(6)), std::string::npos) << log;
  EXPECT_EQ(log.find("Passwd="), std::string::npos) << log;
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace
}  // namespace zrdapexectest
