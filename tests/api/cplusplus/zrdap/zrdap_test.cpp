// The directory protocol's action table and message heads.
#include "api/cplusplus/zrdap/zrdap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZrdapTest, ActionNames) {
  EXPECT_EQ(ZRDAPAction::name(ZRDAPAction::kIdentify), "ZR_DAP_IDENTIFY");
  EXPECT_EQ(ZRDAPAction::name(20), "ZR_DAP_REMOVEGROUPFROMGROUP");
  for (int32_t code : {0, 21, -1}) EXPECT_EQ(ZRDAPAction::name(code), "ZR_DAP_UNKNOWN");
  for (int32_t code = 1; code < ZRDAPAction::kCount; ++code)
    EXPECT_EQ(ZRDAPAction::action(ZRDAPAction::name(code)), code);
  EXPECT_EQ(ZRDAPAction::action("zr_dap_identify"), 1);
  EXPECT_EQ(ZRDAPAction::action("ZR_DAP_UNKNOWN"), 0);
}

TEST(ZrdapTest, RequestAndResponseHeads) {
  ZRDAPRequest request(ZRDAPAction::name(1), 1, 42);
  EXPECT_EQ(std::string(request.text(" ", " ", "\r\n", ": ", "\r\n", "\r\n").chars()),
            "POST ZR_DAP_IDENTIFY HTTP/1.0\r\nContent-length: 42\r\nZRDAP-Version: 1\r\n\r\n");
  const std::string head =
      "HTTP/1.0 200 Ok\r\nZRDAP-Version: 1\r\nZRDAP_ReasonCount: 2\r\n\r\nbody";
  ZRDAPResponse response;
  const int32_t used = response.add_data(head.data(), static_cast<int32_t>(head.size()));
  ASSERT_TRUE(response.complete());
  EXPECT_EQ(used, static_cast<int32_t>(head.size() - 4));
  EXPECT_EQ(response.version(), 1);
  EXPECT_EQ(response.field("zrdap_reasoncount"), "2");
  ZRDAPResponse noVersion;
  const std::string bare = "HTTP/1.0 200 Ok\r\n\r\n";
  noVersion.add_data(bare.data(), static_cast<int32_t>(bare.size()));
  EXPECT_EQ(noVersion.version(), -1);
}

}  // namespace
