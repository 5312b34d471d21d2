/*
 * Checks ZR_ASSERT and the trace helpers. A failing assertion writes exactly one stderr line with
 * message, file and line, then ends the process with SIGABRT without running atexit handlers. A
 * holding assertion prints nothing. zr_trace and zr_trace_num are silent with verbose_flag at 0
 * and print whole lines with it at 7.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/utils/zrassert.h"
#include "kit/capture.h"

namespace {

// Registered inside the child; if it ran, its extra line would break the anchored single-line
// match below.
void exitHandlerThatMustNotRun() { std::fprintf(stderr, "exit handler ran\n"); }

TEST(AssertDeathTest, WritesOneExactLineAndAbortsWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit(exitHandlerThatMustNotRun);
        ZR_ASSERT(1 + 1 == 3, "Foo::bar() index out of range", "src/common/utils/foo");
      },
      testing::KilledBySignal(SIGABRT),
      "^Orbelline assertion failed: Foo::bar\\(\\) index out of range; "
      "file: src/common/utils/foo; line: [0-9]+\n$");
}

TEST(AssertTest, HoldingConditionDoesNothing) {
  zrtest::StderrCapture cap;
  ZR_ASSERT(true, "never", "src/x");
  EXPECT_EQ(cap.text(), "");
}

TEST(AssertTest, TraceLinesFollowTheVerboseFlag) {
  zrtest::StderrCapture cap;
  verbose_flag = 0;
  zr_trace("silent");
  zr_trace_num("silent number ", 1);
  verbose_flag = 7;
  zr_trace("Environ::hostAddress() entering");
  zr_trace_num("count: ", -42);
  verbose_flag = 0;
  EXPECT_EQ(cap.text(), "Environ::hostAddress() entering\ncount: -42\n");
}

}  // namespace
