// The event log's line forms, what a process does when its log cannot be
// written, and the fatal-signal handler's second signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/utils/options.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/process.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/serversettings.h"

namespace {

TEST(KvLogTest, LineForms) {
  ServerSettings::instance().connectionSerial = 5;
  zrtest::StderrCapture log;
  logEvent("TGOB");
  logEvent_detail("TRDY", " ABS CPR 0x000002e4 0x000002e4");
  doLogString("CONNECT 10.0.0.7");
  doLogString(RString("with\0nul", 8));
  EXPECT_TRUE(std::regex_match(
      log.text(), std::regex("TGOB 0x00000005 0x[0-9a-f]{8}\n"
                             "TRDY 0x00000005 0x[0-9a-f]{8} ABS CPR 0x000002e4 0x000002e4\n"
                             "CONNECT 10\\.0\\.0\\.7\n"
                             "with\\x00nul\n")))
      << log.text();
}

TEST(KvLogTest, StopLines) {
  struct Case {
    uint32_t serial, time;
    const char* tail;
    size_t size;
    const char* line;
  } cases[] = {
      {0, 0x5f5e0ff0, " main", 64, "STOP 0x00000000 0x5f5e0ff0 main"},
      {0xabcdef12, 1, " TERM", 64, "STOP 0xabcdef12 0x00000001 TERM"},
      {3, 2, " 11", 64, "STOP 0x00000003 0x00000002 11"},
      {3, 2, " child", 12, "STOP 0x0000"},  // cut to the buffer
  };
  for (const Case& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    const int32_t n = formatStopLine(buf, c.size, c.serial, c.time, c.tail);
    EXPECT_EQ(std::string(buf), c.line);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.line)));
  }
}

// The listener and every session append to the one log file at once:
// each line reaches it whole, never split by another process's line.
TEST(KvLogTest, LinesOfProcessesWritingAtOnceStayWhole) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/kverr.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  const int writers = 4, lines = 5000;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fd, 2);
      ServerSettings::instance().connectionSerial = static_cast<uint32_t>(w + 1);
      for (int i = 0; i < lines; ++i) logEvent("TGOB");
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(fd);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  const std::string text = zrtest::readFile(path);
  const std::regex line("TGOB 0x0000000[1-4] 0x[0-9a-f]{8}");
  size_t start = 0, count = 0, broken = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count)
    if (!std::regex_match(text.begin() + long(start), text.begin() + long(end), line)) ++broken;
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(count, size_t(writers * lines));
  EXPECT_EQ(start, text.size());
}

// A log that cannot be written loses its lines, not its process.
TEST(KvLogTest, UnwritableLogDropsLines) {
  const int code = zrtest::runInChild([] {
    const int full = open("/dev/full", O_WRONLY);
    CHILD_CHECK(full >= 0);
    dup2(full, 2);
    for (int i = 0; i < 3; ++i) doLogString("CONNECT 10.0.0.7");
    logEvent("TGOB");
    writeStopLine(1, " child");
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EXIT(logAndExit("Error: couldn't unmap 0x00000001", 6), ::testing::ExitedWithCode(6),
              "Error: couldn't unmap 0x00000001\n");
}

// A second fatal signal that comes while the first one's STOP line is
// being written ends the process with its own number and no second line.
TEST(KvLogTest, SecondFatalSignalExitsAtOnce) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptor 2 is a full pipe, so the first line's write blocks; the
    // handlers here leave other signals open to show the nesting.
    close(pipeFds[0]);
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    while (write(pipeFds[1], "................................", 32) > 0) {
    }
    fcntl(pipeFds[1], F_SETFL, 0);
    dup2(pipeFds[1], 2);
    struct sigaction a;
    std::memset(&a, 0, sizeof a);
    a.sa_handler = KVServer::sigFatal;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, nullptr);
    sigaction(SIGSEGV, &a, nullptr);
    alarm(20);
    raise(SIGINT);
    _exit(99);
  }
  close(pipeFds[1]);
  // Wait until the child sits in write(2) (system call 1 on x86-64; on
  // other machines the wait simply runs out and the signal follows).
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  zrtest::waitFor([&] { return zrtest::readFile(syscall).rfind("1 ", 0) == 0; }, 2.0);
  kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGSEGV);
  std::string rest;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  EXPECT_EQ(rest.find("STOP"), std::string::npos);
}

}  // namespace
