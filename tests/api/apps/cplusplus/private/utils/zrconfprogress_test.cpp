// The jobs' progress reporters: "ZR_State" by name, "ZR_Progress" computed
// in single precision, a failing setProgress that changes nothing.
#include "api/apps/cplusplus/private/utils/zrconfprogress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit/child.h"
#include "kit/fakeapi.h"

namespace {

std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? v.string() : "<none>";
}

// Each fraction is checked twice: against its expected text, and against a Python script that
// repeats the same rounding, so both must agree.
TEST(ConfProgressTest, PercentInSinglePrecisionAgreesWithPython) {
  const float fractions[] = {0.0f, 0.004f, 0.005f, 0.994f, 0.995f, 2.0f / 3.0f, 1.0f, 1.5f};
  const char* expected[] = {"0", "0", "1", "99", "100", "67", "100", "150"};
  // f packs a Python float into four bytes and unpacks it again, which rounds it to single
  // precision.
  std::string script = "import struct\nf=lambda x: struct.unpack('f', struct.pack('f', x))[0]\n";
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(zrProgressPercent(fractions[i]).chars()), expected[i]) << fractions[i];
    char line[128];
    // %.9g prints enough digits for the float to come back unchanged in Python. The product is
    // rounded to float, then 0.5 is added and rounded to float again before truncating. That is
    // why 0.004f gives "0" but 0.005f gives "1".
    snprintf(line, sizeof(line), "print(int(f(f(f(%.9g)*100)+0.5)))\n", fractions[i]);
    script += line;
  }
  std::string out;
  // A nonzero exit, for instance when python3 cannot be run, stops the test here.
  ASSERT_EQ(zrtest::runShell("python3 -c \"" + script + "\"", &out), 0);
  std::string mine;
  for (const char* e : expected) mine += std::string(e) + "\n";
  EXPECT_EQ(out, mine);
}

TEST(ConfProgressTest, StateNamesAndTheEntrySent) {
  zrtest::FakeApi api;
  ZRSaveConfProgress p(&api, 0x2a);
  struct Case {
    int32_t state;
    const char* name;
  } cases[] = {{0, "STOPPED"}, {1, "INPROGRESS"}, {2, "FINISHED"},
               {4, "ERROR"},   {3, "<none>"},     {-1, "<none>"}};
  for (const Case& c : cases) {
    p.state = c.state;
    p.messages = toApiError(make_interface_error(5));
    p.set(0.5f);
    const ZR_API_setProgress_In& sent = api.progress.back();
    EXPECT_EQ(valueOf(sent.object, "ZR_State"), c.name) << c.state;
    EXPECT_EQ(valueOf(sent.object, "ZR_Progress"), "50");
    EXPECT_STREQ(sent.progress.string(), "0x0000002a");
    EXPECT_EQ(sent.messages.count(), 1);
    EXPECT_EQ(sent.errors.count(), 0);
  }
  // Six rows give six setProgress calls, one per set.
  EXPECT_EQ(api.progress.size(), 6u);
}

TEST(ConfProgressTest, AFailingSetProgressChangesNothing) {
  zrtest::FakeApi api;
  api.failSetProgress = true;
  ZRLoadConfProgress p(&api, 7);
  p.state = ZRProgress::FINISHED;
  p.errors = toApiError(make_interface_error(9));
  p.set(0.25f);
  // The fraction passed in is still reported, and the state and errors are left as they were. The
  // fake records the one failed call.
  EXPECT_EQ(p.fraction(), 0.25f);
  EXPECT_EQ(p.state, ZRProgress::FINISHED);
  EXPECT_EQ(p.errors.count(), 1);
  EXPECT_EQ(api.progress.size(), 1u);
}

}  // namespace
