// Crash tests: the database holds exactly its committed transactions after
// a crash at any point. A real process (lumastore_crashload) runs a seeded
// workload and is killed -- by strace right before its N-th write, pwrite64,
// fsync, rename or unlink, for every N (a seeded sample of the N by
// default, kit/sweep.h), and by kill -9 at random times --
// then a fresh process starts the database and checks every file (see
// crashload.cpp). What it holds must be the state after some transaction k:
// without complex transactions the last one reported or the one in flight,
// with them the last durable point or the one being made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crashworkload.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/process.h"
#include "kit/sweep.h"
#include "server/lumastore/recordclasses.h"

namespace {

using zrtest::runShell;

const char* const kProgram = CRASHLOAD_PROGRAM;
const uint32_t kSeed = 7;
const int32_t kCount = 6;
// The longer workload of the kill -9 test, and how many of its transactions
// at least are still to run when a kill is sent.
const int32_t kKillCount = 300;
const int32_t kKillMargin = 150;
// Parallel crash runs within one test.
const int kWorkers = 3;
// The crash points of one kind and mode visited by default, of the 10 to 70
// that the workload makes (kit/sweep.h; ZR_TEST_WHOLE=1 visits them all).
const size_t kSampledPoints = 24;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The last report line of a kind ('T' or 'D'): its k, 0 when none.
int32_t lastReport(const std::string& report, char kind) {
  int32_t k = 0;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2 && line[0] == kind) k = std::stoi(line.substr(2));
  return k;
}

class CrashWorld {
 public:
  explicit CrashWorld(int32_t count = kCount) {
    registerRecordClasses();
    const std::string t = tmp_.path();
    std::string out;
    ok_ = runShell("mkdir -p " + quote(t + "/template/db") + " && " + quote(kProgram) + " init " +
                       quote(t + "/template/db") + " >/dev/null 2>&1",
                   &out) == 0;
    // The base state: what a start finds in the new database.
    ok_ = ok_ && runShell("cp -a " + quote(t + "/template") + " " + quote(t + "/base") + " && " +
                              quote(kProgram) + " check " + quote(t + "/base/db") + " 2>/dev/null",
                          &base_) == 0;
    expected_ = crashtest::expectedStates(base_, kSeed, count);
  }

  bool ok() const { return ok_; }
  const std::string& dir() const { return tmp_.path(); }
  const crashtest::Expected& expected() const { return expected_; }

  // The calls of kind the workload makes, as a list of their numbers N
  // (1-based, as the injector counts them) worth a crash: those on files
  // (not the sanitizer's own pipe writes, nor the error stream), and with
  // complex transactions only those after the start (the start is the
  // same in both modes).
  std::vector<int> crashPoints(const std::string& kind, bool complex) {
    const std::string run = dir() + "/trace-" + kind + (complex ? "-c" : "");
    const std::string traced = kind == "write" ? kind : kind + ",write";
    std::string out;
    runShell("rm -rf " + quote(run) + " && cp -a " + quote(dir() + "/template") + " " + quote(run) +
                 " && ASAN_OPTIONS=detect_leaks=0 strace -qq -y -e trace=" + traced + " -o " +
                 quote(run + "/trace") + " " + quote(kProgram) + " load " + quote(run + "/db") +
                 " " + std::to_string(kSeed) + " " + std::to_string(kCount) + " " +
                 (complex ? "1" : "0") + " >/dev/null 2>&1",
             &out);
    std::vector<int> points;
    std::istringstream in(zrtest::readFile(run + "/trace"));
    std::string line;
    int n = 0;
    bool begun = !complex;
    while (std::getline(in, line)) {
      if (line.compare(0, 8, "write(1<") == 0 && line.find("\"S 0") != std::string::npos)
        begun = true;
      if (line.compare(0, kind.size() + 1, kind + "(") != 0) continue;
      ++n;
      if (line.find("pipe:[") != std::string::npos || line.compare(0, 8, "write(2<") == 0) continue;
      if (begun) points.push_back(n);
    }
    return points;
  }

  // Kills a load at call n of kind, checks the restart. Empty when it holds,
  // else what went wrong.
  std::string crashAt(const std::string& kind, int n, bool complex, const std::string& work) {
    std::string out;
    runShell(
        "rm -rf " + quote(work) + " && cp -a " + quote(dir() + "/template") + " " + quote(work),
        &out);
    runShell("cd " + quote(work) +
                 " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=" + kind +
                 " -e inject=" + kind + ":signal=SIGKILL:when=" + std::to_string(n) + " " +
                 quote(kProgram) + " load db " + std::to_string(kSeed) + " " +
                 std::to_string(kCount) + " " + (complex ? "1" : "0") + " >report 2>err",
             &out);
    return checkAfter(work, zrtest::readFile(work + "/report"), complex,
                      kind + " " + std::to_string(n));
  }

  std::string checkAfter(const std::string& work, const std::string& report, bool complex,
                         const std::string& what) {
    std::string state;
    int rc = runShell(
        quote(kProgram) + " check " + quote(work + "/db") + " 2>" + quote(work + "/check.err"),
        &state);
    if (rc != 0)
      return what + ": check exit " + std::to_string(rc) + ": " +
             zrtest::readFile(work + "/check.err").substr(0, 2000);
    return matches(state, report, complex) ? std::string()
                                           : what + ": state of no allowed transaction:\n" + state;
  }

  bool matches(const std::string& state, const std::string& report, bool complex) const {
    const crashtest::Expected& e = expected_;
    const int32_t last = static_cast<int32_t>(e.states.size()) - 1;
    int32_t k = lastReport(report, complex ? 'D' : 'T');
    int32_t next = k + 1;
    while (next <= last && !(complex ? e.durable[next] : e.reported[next])) ++next;
    if (state == e.states[k]) return true;
    return next <= last && state == e.states[next];
  }

  // Runs crashAt for every point, kWorkers at a time; the failures.
  std::vector<std::string> crashAll(const std::string& kind, const std::vector<int>& points,
                                    bool complex) {
    std::vector<std::string> failures;
    std::mutex m;
    std::atomic<size_t> next(0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        const std::string work = dir() + "/w" + std::to_string(w) + "-" + kind;
        for (size_t i = next++; i < points.size(); i = next++) {
          std::string f = crashAt(kind, points[i], complex, work);
          if (!f.empty()) {
            std::lock_guard<std::mutex> lock(m);
            failures.push_back(f);
          }
        }
      });
    }
    for (std::thread& t : workers) t.join();
    return failures;
  }

 private:
  zrtest::TempDir tmp_;
  bool ok_ = false;
  std::string base_;
  crashtest::Expected expected_;
};

bool haveTools() {
  return ::access("/usr/bin/strace", X_OK) == 0 && ::access("/usr/bin/db5.3_verify", X_OK) == 0 &&
         ::access("/usr/bin/db5.3_dump", X_OK) == 0;
}

// kind, complex transactions, shard, shards.
struct CrashCase {
  const char* kind;
  bool complex;
  int shard;
  int shards;
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) {
  return os << c.kind << (c.complex ? " complex " : " simple ") << c.shard << "/" << c.shards;
}

class CrashInjectionTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashInjectionTest, EveryCallOfTheWorkloadLeavesOneTransactionsState) {
  if (!haveTools()) GTEST_SKIP() << "strace or db5.3-util is not installed";
  const CrashCase& c = GetParam();
  CrashWorld world;
  ASSERT_TRUE(world.ok());
  std::vector<int> all = world.crashPoints(c.kind, c.complex);
  ASSERT_FALSE(all.empty()) << "the injector's witness run saw no " << c.kind;
  const std::vector<int> points =
      zrtest::sampled(all, kSampledPoints, std::string(c.kind) + (c.complex ? " complex" : ""));
  std::vector<int> mine;
  for (size_t i = 0; i < points.size(); ++i)
    if (static_cast<int>(i) % c.shards == c.shard) mine.push_back(points[i]);
  std::vector<std::string> failures = world.crashAll(c.kind, mine, c.complex);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << mine.size()
                                << " crash points failed ("
                                << zrtest::sweepSetting(points.size(), all.size())
                                << "); first: " << (failures.empty() ? "" : failures[0]);
}

std::vector<CrashCase> crashCases() {
  std::vector<CrashCase> out;
  for (bool complex : {false, true}) {
    // Shards small enough for the per-test time-out on a loaded machine.
    const int shards = complex ? 3 : 5;
    for (int s = 0; s < shards; ++s) out.push_back({"write", complex, s, shards});
    for (int s = 0; s < shards; ++s) out.push_back({"fsync", complex, s, shards});
    out.push_back({"pwrite64", complex, 0, 1});
    // Renames and unlinks happen only at the start, the same in both modes.
    if (!complex) {
      out.push_back({"rename", complex, 0, 1});
      out.push_back({"unlink", complex, 0, 1});
    }
  }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<CrashCase>& info) {
  return std::string(info.param.kind) + (info.param.complex ? "_complex_" : "_simple_") +
         std::to_string(info.param.shard);
}

INSTANTIATE_TEST_SUITE_P(Injected, CrashInjectionTest, ::testing::ValuesIn(crashCases()), caseName);

// kill -9 while a longer workload runs: each round waits until the
// workload has reported a transaction drawn at random (one that leaves at
// least kKillMargin more to run), kills it at once, and checks that the kill
// landed inside the workload -- it had begun and had not ended -- before it
// checks the state the next start finds.
TEST(CrashKillTest, KillNineUnderLoadLeavesOneTransactionsState) {
  if (!haveTools()) GTEST_SKIP() << "db5.3-util is not installed";
  CrashWorld world(kKillCount);
  ASSERT_TRUE(world.ok());
  const crashtest::Expected& e = world.expected();
  std::mt19937 rng(20240611);
  for (int round = 0; round < 6; ++round) {
    const bool complex = round % 2 == 1;
    SCOPED_TRACE(testing::Message()
                 << "kill round " << round << (complex ? " complex" : " simple"));
    // The report lines to wait for: transactions reported (or, with complex
    // transactions, made durable) with enough of the workload after them.
    std::vector<int32_t> marks;
    for (int32_t k = 1; k + kKillMargin <= kKillCount; ++k)
      if (complex ? e.durable[k] : e.reported[k]) marks.push_back(k);
    ASSERT_FALSE(marks.empty());
    const int32_t mark = marks[rng() % marks.size()];
    const char kind = complex ? 'D' : 'T';

    const std::string work = world.dir() + "/kill" + std::to_string(round);
    std::string out;
    runShell("cp -a " + quote(world.dir() + "/template") + " " + quote(work), &out);
    zrtest::ProgramSpec spec;
    spec.path = kProgram;
    spec.args = {"load", work + "/db", std::to_string(kSeed), std::to_string(kKillCount),
                 complex ? "1" : "0"};
    spec.env = zrtest::currentEnvironment();
    spec.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    spec.stdoutFile = work + "/report";
    zrtest::ChildProgram child;
    ASSERT_TRUE(child.start(spec));
    // Looked for every millisecond; 120 s is a hang guard only.
    for (int waited = 0; waited < 120000; ++waited) {
      if (lastReport(zrtest::readFile(work + "/report"), kind) >= mark || !child.running()) break;
      ::usleep(1000);
    }
    child.signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(child.waitExit(30, &status));
    const std::string report = zrtest::readFile(work + "/report");
    ASSERT_NE(report.find("S 0\n"), std::string::npos)
        << "the kill landed before the workload began";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the workload ended before the kill (exit " << zrtest::exitCodeOf(status) << ", mark "
        << kind << " " << mark << ")\n"
        << report;
    std::string f = world.checkAfter(work, report, complex, "kill round " + std::to_string(round));
    EXPECT_TRUE(f.empty()) << f;
  }
}

// A crash during a start's reorganisation (between the renames of the soup
// and of each table): the next start still finds the rolled-back state.
// The start is killed before its renames and unlinks, a seeded sample of
// the 45 or so by default (kit/sweep.h; ZR_TEST_WHOLE=1 visits them all).
TEST(CrashKillTest, CrashDuringTheStartsReorganisation) {
  if (!haveTools()) GTEST_SKIP() << "strace or db5.3-util is not installed";
  CrashWorld world;
  ASSERT_TRUE(world.ok());
  // A crashed database: killed in the middle of the workload.
  const std::string crashed = world.dir() + "/crashed";
  std::vector<int> writes = world.crashPoints("write", false);
  ASSERT_FALSE(writes.empty());
  ASSERT_EQ(world.crashAt("write", writes[writes.size() * 2 / 3], false, crashed), std::string());
  // crashAt restarted it; crash it again the same way to get a database
  // that needs recovery and reorganisation.
  std::string out;
  runShell("rm -rf " + quote(crashed) + " && cp -a " + quote(world.dir() + "/template") + " " +
               quote(crashed) + " && cd " + quote(crashed) +
               " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=write " +
               "-e inject=write:signal=SIGKILL:when=" +
               std::to_string(writes[writes.size() * 2 / 3]) + " " + quote(kProgram) + " load db " +
               std::to_string(kSeed) + " " + std::to_string(kCount) + " 0 >report 2>err",
           &out);
  const std::string report = zrtest::readFile(crashed + "/report");
  // The renames and unlinks of an uninterrupted start of that database.
  const std::string witness = world.dir() + "/reorg-witness";
  runShell("cp -a " + quote(crashed) + " " + quote(witness) + " && cd " + quote(witness) +
               " && ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=rename,unlink -o trace " +
               quote(kProgram) + " start db >/dev/null 2>&1",
           &out);
  std::vector<std::pair<std::string, int>> points;
  int renames = 0, unlinks = 0;
  std::istringstream in(zrtest::readFile(witness + "/trace"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "rename(") == 0) points.push_back({"rename", ++renames});
    if (line.compare(0, 7, "unlink(") == 0) points.push_back({"unlink", ++unlinks});
  }
  ASSERT_GE(renames, 8);  // the log, six tables, the soup, the registry
  const std::vector<std::pair<std::string, int>> all = points;
  points = zrtest::sampled(all, kSampledPoints, "reorganisation");
  std::vector<std::string> failures;
  std::mutex m;
  std::atomic<size_t> next(0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string work = world.dir() + "/reorg-w" + std::to_string(w);
      std::string o;
      for (size_t i = next++; i < points.size(); i = next++) {
        const std::string kind = points[i].first, n = std::to_string(points[i].second);
        runShell("rm -rf " + quote(work) + " && cp -a " + quote(crashed) + " " + quote(work) +
                     " && cd " + quote(work) +
                     " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=" + kind +
                     " -e inject=" + kind + ":signal=SIGKILL:when=" + n + " " + quote(kProgram) +
                     " start db >/dev/null 2>&1",
                 &o);
        std::string f = world.checkAfter(work, report, false, "start killed at " + kind + " " + n);
        if (!f.empty()) {
          std::lock_guard<std::mutex> lock(m);
          failures.push_back(f);
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points.size() << " failed ("
                                << zrtest::sweepSetting(points.size(), all.size())
                                << "); first: " << (failures.empty() ? "" : failures[0]);
}

}  // namespace
