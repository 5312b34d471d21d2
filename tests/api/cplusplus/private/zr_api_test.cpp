// ZR_API::init: the what-string kept for the process, the verbose flag set
// from the debug level.
#include "api/cplusplus/public/zr_api.h"

#include <gtest/gtest.h>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

const char kWhat[] = "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]";

TEST(ZrApiInitTest, KeepsTheWhatStringAndSetsTheVerboseFlag) {
  zrtest::VerboseScope verbose(0);
  struct Case {
    int32_t level;
    int32_t before;
    int32_t after;
  } cases[] = {{-1, 0, 0}, {-1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {5, 0, 5}};
  for (const Case& c : cases) {
    verbose_flag = c.before;
    ZR_API::InitIn in;
    in.programPath = "/usr/bin/kvserver";
    in.whatString = kWhat;
    in.debugLevel = c.level;
    const ZR_API::InitOut out = ZR_API::init(in);
    EXPECT_EQ(verbose_flag, c.after);
    EXPECT_EQ(out.error.count(), 0);
    EXPECT_EQ(ZR_API::whatString(), kWhat);
    EXPECT_EQ(ZR_API::programPath(), "/usr/bin/kvserver");
  }
  verbose_flag = 0;
  ZR_API::InitIn bad;
  bad.whatString = "kvserver 3.08";
  const ZR_API::InitOut out = ZR_API::init(bad);
  // A warning of the API's own checks: the error is no error.
  ASSERT_EQ(out.error.count(), 1);
  EXPECT_FALSE(out.error.error());
  ZR_API_Reason r;
  ASSERT_TRUE(out.error.reason(0, r));
  EXPECT_EQ(r.source(), 50001);
  EXPECT_EQ(r.code(), ZR_API::kBadWhatString);
  EXPECT_EQ(r.type(), 1);
  EXPECT_EQ(ZR_API::whatString(), "kvserver 3.08");  // kept all the same
}

}  // namespace
