// The frame of ZR_API_KVCSP: the option check, the stored error of a failed
// connection, identify and user against a peer of the test's own.
#include "api/cplusplus/private/zr_api_kvcsp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/server_private.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace zrapi_kvcsp_test {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// "source.code@xpos type" per reason.
std::string reasons(const ZR_API_Error& e) {
  // Each reason is read into r by index and written as source.code@xPos type with a closing
  // semicolon, so an error without reasons gives "" and source 50001, code 85, xPos 2, type 0
  // gives "50001.85@2 0;".
  std::string s;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    s += std::to_string(r.source()) + "." + std::to_string(r.code()) + "@" +
         std::to_string(r.xPos()) + " " + std::to_string(r.type()) + ";";
  }
  return s;
}

// As the cases show, highest is a single bit and xPos is the number of each refused bit. For 0x1c0
// with highest 32 (bit 5), bits 6, 7 and 8 are refused. Highest 0 refuses every set bit, and
// 0x80000000 allows all 32.
TEST(CheckBitsTest, RefusesEachSetBitAboveTheHighestAllowed) {
  struct Case {
    uint32_t word;
    uint32_t highest;
    const char* refused;
  } cases[] = {
      {4, 2, "50001.85@2 0;"},
      {0x80000001u, 1, "50001.85@31 0;"},
      {5, 0, "50001.85@0 0;50001.85@2 0;"},  // 0: every bit refused
      {3, 2, ""},
      {0x3f, 32, ""},
      {0x1c0, 32, "50001.85@6 0;50001.85@7 0;50001.85@8 0;"},
      {0, 0, ""},
      {0xffffffffu, 0x80000000u, ""},
  };
  // On a failure, the word and the highest bit are printed to name the case.
  for (const Case& c : cases)
    EXPECT_EQ(reasons(toApiError(check_bits(c.word, c.highest))), c.refused)
        << c.word << " " << c.highest;
}

TEST(CheckBitsDeathTest, HighestThatIsNoPowerOfTwo) {
  // Highest 3 has two bits set, so check_bits must end the process. The expected message is a
  // regular expression, which is why its parentheses are escaped.
  EXPECT_DEATH(check_bits(1, 3), "check_bits\\(\\): could not determine start bit for highest==3");
}

TEST(KvcspFrameTest, AFailedConnectionAnswersItsStoredErrorEverywhere) {
  zrtest::FreshLoop loop;
  zrtest::RefusingPort refusing;
  std::unique_ptr<ZR_API_KVServer> api;
  {
    // The capture only lives inside this block, so only the constructor's stderr output is held
    // back.
    zrtest::StderrCapture quiet;
    api.reset(new ZR_API_KVServer("127.0.0.1", refusing.port()));
  }
  // The text of the stored error is taken once, and every operation below must answer exactly this
  // text.
  const std::string stored = reasons(api->server_()->error());
  // The connection to the refusing port leaves a single reason with source 1 and a nonzero code.
  ASSERT_EQ(api->server_()->error().count(), 1);
  ZR_API_Reason r;
  api->server_()->error().reason(0, r);
  EXPECT_EQ(r.source(), 1);
  EXPECT_NE(r.code(), 0);
  ZR_API_identify_In identify;
  identify.user = "ann";
  ZR_API_remove_In remove;
  remove.options = 0x100;  // the stored error comes before the option check
  ZR_API_insertConfiguration_In insertConfiguration;
  insertConfiguration.object = "0x7f000001 0x00000002";
  // Each entry calls one operation with inputs that would pass on their own. Only the stored error
  // can explain a matching answer.
  const std::vector<std::function<ZR_API_Error()>> operations = {
      [&] { return api->identify(identify).error; },
      [&] { return api->user(ZR_API_user_In()).error; },
      [&] { return api->children(ZR_API_children_In()).error; },
      [&] { return api->object(ZR_API_object_In()).error; },
      [&] { return api->remove(remove).error; },
      [&] { return api->info().error; },
      [&] { return api->who().error; },
      [&] { return api->insertDocument(ZR_API_insertDocument_In()).error; },
      [&] { return api->insertConfiguration(insertConfiguration).error; },
      [&] { return api->deleteConfiguration(ZR_API_deleteConfiguration_In()).error; },
      [&] { return api->move(ZR_API_move_In()).error; },
      [&] { return api->link(ZR_API_link_In()).error; },
      [&] { return api->copy(ZR_API_copy_In()).error; },
      [&] { return api->configurationHistory(ZR_API_configurationHistory_In()).error; },
      [&] { return api->saveConfiguration(ZR_API_saveConfiguration_In()).error; },
      [&] { return api->restoreConfiguration(ZR_API_restoreConfiguration_In()).error; },
      [&] { return api->loadConfiguration(ZR_API_loadConfiguration_In()).error; },
      [&] { return api->removeConfiguration(ZR_API_removeConfiguration_In()).error; },
      [&] { return api->startProgress().error; },
      [&] { return api->endProgress(ZR_API_endProgress_In()).error; },
      [&] { return api->setProgress(ZR_API_setProgress_In()).error; },
      [&] { return api->getProgress(ZR_API_getProgress_In()).error; },
  };
  // On a mismatch, the index names the operation that failed.
  for (size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(reasons(operations[i]()), stored) << i;
  // Out fields stay empty.
  EXPECT_EQ(api->user(ZR_API_user_In()).object.count(), 0);
  // Besides the error, the out fields are checked: no object for user and no configuration text.
  EXPECT_EQ(zrtest::apiText(api->insertConfiguration(insertConfiguration).configuration), "");
}

// A peer that identifies each user by the identity the test gives it (an
// unknown user gets an empty answer, as a refused identification).
class IdentifyTest : public ::testing::Test {
 protected:
  IdentifyTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {
    peer_.reset(new KvPeer(true, KvPeer::Ready()));
    // The peer answers requests with code 24 and echoes the request number in each reply. An empty
    // answer is sent as an empty body.
    peer_->on(24, [this](const KvRequest& q) {
      // The automatic identification at connect becomes "guest".
      std::string answer = identified_++ == 0 ? "0x00000000 guest" : "";
      // The search string includes the NUL that ends the name in the body, so "ann" only matches a
      // field that is exactly ann.
      if (q.body.find(std::string("ann\0", 4)) != std::string::npos) answer = "0x00000000 ann";
      if (q.body.find(std::string("root\0", 5)) != std::string::npos)
        answer = "0x00000000 root(system)";
      return std::vector<KvReply>{
          {q.number, 24, answer.empty() ? "" : KvPeer::str(answer), 0, false}};
    });
    // The client is built after the handler is set, because the automatic identification at
    // connect must already be answered as guest.
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
  }
  // The identify requests the peer received after the automatic one.
  std::vector<std::string> identifications() {
    std::vector<std::string> out;
    const std::vector<KvRequest> all = peer_->requests();
    // Request 0 is skipped as the automatic identification, and only code 24 requests are kept.
    for (size_t i = 1; i < all.size(); ++i)
      if (all[i].code == 24) out.push_back(all[i].body);
    return out;
  }

  int identified_ = 0;  // on the peer's thread until the connection is made
  // Members are destroyed in reverse order, so api_ goes before peer_, and both go before the
  // environment scopes and the loop.
  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
};

TEST_F(IdentifyTest, SendsOnlyForAnotherUserAndChecksTheIdentity) {
  // The connection must be clean and already identified as guest before any case runs.
  ASSERT_EQ(api_->server_()->error().count(), 0);
  ASSERT_EQ(api_->server_()->stub()->identity(), "guest");
  struct Case {
    const char* user;
    const char* password;
    const char* sentPassword;  // null: nothing sent
    const char* reasons;
  } cases[] = {
      {"guest", "x", nullptr, ""},              // already this user
      {"ann", "", "NONE", ""},                  // no password: the token, no prompt
      {"ann", "secret", nullptr, ""},           // already ann
      {"root", "pw", "pw", ""},                 // the identity gains "(system)"
      {"root", "", nullptr, ""},                // the name followed by "(system)"
      {"nobody", "pw", "pw", "50001.18@0 0;"},  // refused
  };
  // This counts the identify requests expected so far, and it grows only in cases that send a
  // password.
  size_t sent = 0;
  for (const Case& c : cases) {
    ZR_API_identify_In in;
    in.user = c.user;
    in.password = c.password;
    EXPECT_EQ(reasons(api_->identify(in).error), c.reasons) << c.user;
    const std::vector<std::string> ids = identifications();
    // No request is expected here, so the count must stay as before.
    if (!c.sentPassword) {
      EXPECT_EQ(ids.size(), sent) << c.user;
      continue;
    }
    ASSERT_EQ(ids.size(), ++sent) << c.user;
    // The body must contain the user and password as NUL-ended fields, e.g. "ann\0NONE\0" for ann
    // with an empty password.
    const std::string fields = std::string(c.user) + '\0' + c.sentPassword + '\0';
    EXPECT_NE(ids.back().find(fields), std::string::npos) << c.user;
  }
}

TEST_F(IdentifyTest, NoNeedIsTracedWithTheVerboseFlag) {
  zrtest::VerboseScope verbose(1);
  ZR_API_identify_In in;
  in.user = "guest";
  // The capture starts after the verbose flag is set, so it holds the trace of this one call.
  zrtest::StderrCapture err;
  EXPECT_EQ(api_->identify(in).error.count(), 0);
  EXPECT_NE(err.text().find("ZR_API_KVCSP::identify(): no need to\n"), std::string::npos);
}

TEST_F(IdentifyTest, UserWithoutAUserObjectId) {
  struct Case {
    const char* user;
    const char* record;
  } cases[] = {
      {"ann", "UName=ann\n"},
      {"root", "UName=root(system)\nZR_IsSystem=true\n"},
  };
  for (const Case& c : cases) {
    ZR_API_identify_In in;
    in.user = c.user;
    ASSERT_EQ(api_->identify(in).error.count(), 0);
    const ZR_API_user_Out out = api_->user(ZR_API_user_In());
    // Without a user object id, user answers reason 50001.29 of type 1. It still fills the object
    // from the identity.
    EXPECT_EQ(reasons(out.error), "50001.29@0 1;") << c.user;
    // The identity "root(system)" puts the whole name into UName and adds ZR_IsSystem=true.
    EXPECT_EQ(out.object.private_().attributes().toRecord(), c.record);
  }
}

}  // namespace zrapi_kvcsp_test
