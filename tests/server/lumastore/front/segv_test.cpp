// A segmentation fault in the running server: the handler appends the log's
// reorganisation record (prepared in advance) and the process ends by the
// signal, also when the fsync of that record fails (the handler may not
// print, exit or abort); the next start finds no "DBOK", recovers and
// serves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kit/capture.h"
#include "kit/process.h"
#include "lumastorekit.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

const size_t kRecord = 20;

std::string logOf(const LumastoreHome& home) {
  return zrtest::readFile(home.database() + "/recover/recover.log");
}

// Whether pid is traced now.
bool traced(pid_t pid) {
  const std::string status = zrtest::readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("TracerPid:\t");
  return at != std::string::npos && status.compare(at + 11, 2, "0\n") != 0;
}

class SegvTest : public ::testing::TestWithParam<bool> {};

TEST_P(SegvTest, CrashMarkThenDeathBySignalThenRecovery) {
  const bool failFsync = GetParam();
  if (failFsync && ::access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed";
  LumastoreHome home;
  LumastoreProgram program;
  ASSERT_TRUE(program.start(home)) << home.log();
  // Once "sync" is answered the start's transactions are on disk and none
  // is pending: the server idles.
  DbPeer admin;
  ASSERT_TRUE(admin.connect(program.port(), true));
  ASSERT_EQ(lumatest::identifyTrusted(admin, home, "boss", "system"), "0x00000000 boss(system)");
  ASSERT_EQ(lumatest::commandAnswer(admin, "sync"), "synced");
  const std::string before = logOf(home);
  ASSERT_EQ(before.size() % kRecord, 0u);
  ASSERT_GT(before.size(), kRecord) << "the start wrote no transaction";

  zrtest::ChildProgram tracer;
  if (failFsync) {
    // Every fsync from here on fails, the handler's included.
    zrtest::ProgramSpec spec;
    spec.path = "/usr/bin/strace";
    spec.args = {"-qq",
                 "-e",
                 "trace=fsync",
                 "-e",
                 "inject=fsync:error=EIO",
                 "-p",
                 std::to_string(program.child().pid())};
    spec.env = zrtest::currentEnvironment();
    ASSERT_TRUE(tracer.start(spec));
    ASSERT_TRUE(zrtest::waitFor([&] { return traced(program.child().pid()); }, 30));
  }
  ASSERT_TRUE(program.child().signal(SIGSEGV));
  int status = 0;
  ASSERT_TRUE(program.child().waitExit(60, &status));
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with exit code " << WEXITSTATUS(status) << "\n"
                                   << home.log();
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  if (failFsync) {
    int traceStatus = 0;
    EXPECT_TRUE(tracer.waitExit(30, &traceStatus));
  }

  // One record more: the reorganisation mark, word 0 0x02040000.
  const std::string after = logOf(home);
  ASSERT_EQ(after.size(), before.size() + kRecord);
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after.substr(before.size()),
            std::string("\x02\x04\x00\x00", 4) + std::string(16, '\0'));
  EXPECT_EQ(::access((home.database() + "/DBOK").c_str(), F_OK), -1);

  const size_t logged = home.log().size();
  LumastoreProgram again;
  ASSERT_TRUE(again.start(home)) << home.log();
  EXPECT_EQ(again.stop(), 0);
  const std::string second = home.log().substr(logged);
  EXPECT_EQ(second.find("DBOK flag set"), std::string::npos) << second;
  EXPECT_NE(second.find("Reorganizing database"), std::string::npos) << second;
  std::string why;
  EXPECT_NE(lumatest::databaseState(home, &why), "") << why;
}

INSTANTIATE_TEST_SUITE_P(Fsync, SegvTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "failing" : "working");
                         });

}  // namespace
