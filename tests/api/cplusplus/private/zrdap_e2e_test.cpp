// The API's directory request against the real pair in a network namespace
// of the test's own: a request through ZR_API_KVCSP::zrdap reaches the
// session's engine unchanged and its reply comes back as an in-memory
// content, byte for byte what a client of the session protocol receives;
// an unidentified connection is refused; a session identified through the
// directory gateway's stand-in, whose gateway closes without answering,
// gives a content of length 0 and success.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "kit/zrdapgate.h"

namespace zrdape2e {
namespace {

const std::string kBody = "ZR_DAP_TYPE=StringArray\nUName\n\nZR_DAP_TYPE=Object\n\n";
// Fields in the client's own order: the engine reads them by name.
const std::string kRequest =
    "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\nContent-length: " +
    std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

std::string contentText(ZR_API_Content& c) {
  std::string out;
  char buffer[100];
  for (int n; (n = c.read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

ZR_API_zrdap_Out zrdap(ZR_API_KVCSP& api, const std::string& text) {
  ZR_API_zrdap_In in;
  in.request = ZR_API_Content(ZR_API_String(text.data(), static_cast<int>(text.size())));
  return api.zrdap(in);
}

}  // namespace

TEST(ZrdapEndToEnd, TheApiReachesTheSessionsEngine) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.dbLog();
  SmartPtr<KvStub> sys = road.systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  RString direct;
  ASSERT_TRUE(sys->executeZRDAP(RString(kRequest.c_str()), direct));
  const std::string expected(direct.chars(), static_cast<size_t>(direct.length()));
  ASSERT_NE(expected.find("ZR_DAP_TYPE=Object\nUName=olga\n\n"), std::string::npos) << expected;

  std::unique_ptr<ZR_API_KVCSP> api, nobody;
  ns.inside([&] {
    api.reset(new ZR_API_KVCSP(road.address().c_str(), road.port()));
    nobody.reset(new ZR_API_KVCSP(road.address().c_str(), road.port()));
  });
  ZR_API_identify_In who;
  who.user = "olga";
  who.password = password.c_str();
  ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "");
  ZR_API_zrdap_Out out = zrdap(*api, kRequest);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(out.response.length(), static_cast<int>(expected.size()));
  EXPECT_EQ(contentText(out.response), expected);

  // Not identified: the session refuses ("access denied"), the API adds 84.
  out = zrdap(*nobody, kRequest);
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:1:; 50001:84:");
}

TEST(ZrdapEndToEnd, AnEmptyReplyIsAnEmptyContent) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  const std::string password = roadkit::Road::freshPassword();
  int gatePort = 0;
  const int gateFd = kvtest::listenIn(ns, kvtest::kNsAddress, &gatePort);
  ASSERT_GE(gateFd, 0);
  zrtest::ZrdapGate gate;
  ASSERT_TRUE(gate.start("gwann:" + password + ":dirgw", "silentothers", gateFd,
                         [&ns] { return ns.join(); }));
  road.kvConfig("KVSERVER::AUTHENTICATION[zrdap] = " + std::string(kvtest::kNsAddress) + " " +
                std::to_string(gatePort) + "\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  std::unique_ptr<ZR_API_KVCSP> api;
  ns.inside([&] { api.reset(new ZR_API_KVCSP(road.address().c_str(), road.port())); });
  ZR_API_identify_In who;
  who.user = "gwann";
  who.password = password.c_str();
  ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "") << road.kvLog() << gate.log();
  ZR_API_zrdap_Out out = zrdap(*api, kRequest);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(out.response.length(), 0);
  EXPECT_EQ(contentText(out.response), "");
  EXPECT_NE(gate.log().find("field=Authorization: Basic ok\n"), std::string::npos) << gate.log();
}

}  // namespace zrdape2e
