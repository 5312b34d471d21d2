// A backup point can be rolled back to. A real process (lumastore_backupload)
// runs the seeded workload of the crash tests, marks a backup point as the
// "beginBackup" command does (sync, sync mark, backup mark) and goes on
// changing the database while the test copies its files, the log last.
// The copy, put back with "RESTORE_MODE", must start with exactly the
// state at the backup mark, checked file by file by lumastore_crashload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crashworkload.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/process.h"
#include "server/lumastore/recordclasses.h"

namespace backuptest {

using zrtest::runShell;

const char* const kChecker = CRASHLOAD_PROGRAM;
const char* const kLoader = BACKUPLOAD_PROGRAM;
// Hang guard for one transaction or one start (each takes well under a
// second).
const double kGuard = 60;
// Transactions between the copy of the last data file and the copy of the
// log.
const int kAfterCopy = 8;

std::string quote(const std::string& s) { return "'" + s + "'"; }

bool haveTools() {
  return ::access("/usr/bin/db5.3_verify", X_OK) == 0 && ::access("/usr/bin/db5.3_dump", X_OK) == 0;
}

// The number of the last "T <k>" line of a report; 0 when none.
int32_t lastDone(const std::string& report) {
  int32_t k = 0;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2 && line[0] == 'T') k = std::stoi(line.substr(2));
  return k;
}

// The log as od reads it: one line of five big-endian words per record.
std::vector<std::string> logRecords(const std::string& path) {
  std::string out;
  runShell("od -A n -v -w20 -t x4 --endian=big " + quote(path), &out);
  std::vector<std::string> records;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w0;
    if (words >> w0) records.push_back(w0);
  }
  return records;
}

// Copies a file in small pieces (so that a concurrent writer may change it
// between them), making its directory.
bool copyFile(const std::string& from, const std::string& to) {
  std::string made;
  runShell("mkdir -p \"$(dirname " + quote(to) + ")\"", &made);
  int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = out >= 0;
  char buf[4096];
  for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) > 0;)
    ok = ::write(out, buf, static_cast<size_t>(n)) == n;
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// The state a start of a restored copy finds: the copy in copyDir is
// copied to work, its log replaced by log, "RESTORE_MODE" set, and checked.
// Empty with *failure set when the start or a check failed.
std::string restoreAndCheck(const std::string& copyDir, const std::string& log,
                            const std::string& work, std::string* failure) {
  std::string out;
  runShell("rm -rf " + quote(work) + " && cp -a " + quote(copyDir) + " " + quote(work) +
               " && touch " + quote(work + "/db/RESTORE_MODE"),
           &out);
  zrtest::writeFile(work + "/db/recover/recover.log", log);
  std::string state;
  int rc = runShell(
      quote(kChecker) + " check " + quote(work + "/db") + " 2>" + quote(work + "/check.err"),
      &state);
  const std::string err = zrtest::readFile(work + "/check.err");
  failure->clear();
  if (rc != 0)
    *failure = "check exit " + std::to_string(rc) + ": " + err.substr(0, 4000);
  else if (err.find("RESTORE_MODE: recover to last backup mark") == std::string::npos)
    *failure = "no restore line";
  else if (::access((work + "/db/RESTORE_MODE").c_str(), F_OK) == 0)
    *failure = "RESTORE_MODE kept";
  return failure->empty() ? state : std::string();
}

enum Pace { kStep, kFree };

struct BackupCase {
  Pace pace;
  bool complex;
  uint32_t seed;
  int32_t mark;
};

std::ostream& operator<<(std::ostream& os, const BackupCase& c) {
  return os << (c.pace == kStep ? "step" : "free") << (c.complex ? " complex" : " simple")
            << " seed " << c.seed << " mark " << c.mark;
}

class BackupPointTest : public ::testing::TestWithParam<BackupCase> {
 protected:
  void SetUp() override {
    registerRecordClasses();
    dir_ = tmp_.path();
    std::string out;
    ASSERT_EQ(runShell("mkdir -p " + quote(dir_ + "/template/db") + " && " + quote(kChecker) +
                           " init " + quote(dir_ + "/template/db") + " >/dev/null 2>&1",
                       &out),
              0);
    // The base state: what a start finds in the new database.
    ASSERT_EQ(runShell("cp -a " + quote(dir_ + "/template") + " " + quote(dir_ + "/base") + " && " +
                           quote(kChecker) + " check " + quote(dir_ + "/base/db") + " 2>/dev/null",
                       &base_),
              0);
  }

  // The report of the running loader.
  std::string report() const { return zrtest::readFile(dir_ + "/live/report"); }

  bool waitDone(int32_t k) {
    return zrtest::waitFor([&] { return lastDone(report()) >= k; }, kGuard);
  }

  zrtest::TempDir tmp_;
  std::string dir_, base_;
};

TEST_P(BackupPointTest, RestoredCopyStartsAtTheBackupMark) {
  if (!haveTools()) GTEST_SKIP() << "db5.3-util is not installed";
  const BackupCase& c = GetParam();
  const std::string live = dir_ + "/live", copy = dir_ + "/copy", fifo = dir_ + "/live/in";
  std::string out;
  ASSERT_EQ(runShell("cp -a " + quote(dir_ + "/template") + " " + quote(live), &out), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  zrtest::ProgramSpec spec;
  spec.path = kLoader;
  spec.args = {live + "/db", std::to_string(c.seed), std::to_string(c.mark), c.complex ? "1" : "0",
               c.pace == kStep ? "step" : "free"};
  spec.env = zrtest::currentEnvironment();
  spec.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  spec.stdinFile = fifo;
  spec.stdoutFile = live + "/report";
  spec.stderrFile = live + "/err";
  zrtest::ChildProgram loader;
  ASSERT_TRUE(loader.start(spec));
  // The loader's end of the pipe opens when it starts; until then a
  // writer without a reader is refused.
  int pace = -1;
  ASSERT_TRUE(zrtest::waitFor(
      [&] { return (pace = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kGuard));
  ASSERT_EQ(::fcntl(pace, F_SETFL, 0), 0);
  auto step = [&] {
    int32_t k = lastDone(report());
    if (c.pace == kStep) {
      EXPECT_EQ(::write(pace, "x", 1), 1);
    }
    // Free: the loader goes on by itself; wait for its next transaction.
    return waitDone(k + 1);
  };

  ASSERT_TRUE(zrtest::waitFor(
      [&] { return report().find("B " + std::to_string(c.mark) + "\n") != std::string::npos; },
      kGuard))
      << report() << zrtest::readFile(live + "/err");
  // Every file but the log, one after the other, with changes between them
  // (and, at the free pace, while each is being read).
  std::string list;
  ASSERT_EQ(runShell("cd " + quote(live + "/db") +
                         " && find . -type f ! -path ./recover/recover.log | sort",
                     &list),
            0);
  std::istringstream files(list);
  int32_t copied = 0;
  for (std::string file; std::getline(files, file);) {
    ASSERT_TRUE(copyFile(live + "/db/" + file, copy + "/db/" + file)) << file;
    ++copied;
    ASSERT_TRUE(step()) << "no transaction after copying " << file << "\n"
                        << zrtest::readFile(live + "/err");
  }
  ASSERT_GT(copied, 20);  // tables, soup, indexes, registry
  // The log after them, with more changes in between.
  const size_t logAtCopy = zrtest::readFile(live + "/db/recover/recover.log").size();
  for (int i = 0; i < kAfterCopy; ++i) ASSERT_TRUE(step());
  ASSERT_TRUE(copyFile(live + "/db/recover/recover.log", copy + "/db/recover/recover.log"));
  ASSERT_TRUE(step());
  ::close(pace);
  int status = 0;
  ASSERT_TRUE(loader.waitExit(kGuard, &status));
  ASSERT_EQ(zrtest::exitCodeOf(status), 0) << zrtest::readFile(live + "/err");

  // The copied log, read with od: the sync and backup marks in this order,
  // and transactions begun after them.
  const std::string log = zrtest::readFile(copy + "/db/recover/recover.log");
  std::vector<std::string> records = logRecords(copy + "/db/recover/recover.log");
  size_t bckp = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i] == "02050000") bckp = i;
  }
  ASSERT_GT(bckp, 1u) << "no backup mark in the copied log";
  EXPECT_EQ(records[bckp - 1], "02030000");
  size_t begunAfter = 0;
  for (size_t i = bckp + 1; i < records.size(); ++i) {
    if (records[i].compare(0, 4, "0201") == 0) ++begunAfter;
  }
  EXPECT_GT(begunAfter, 0u) << "the copy holds no change after the backup mark";

  // Put back with "RESTORE_MODE": the state at the mark.
  const crashtest::Expected expected = crashtest::expectedStates(base_, c.seed, c.mark);
  const std::string atMark = expected.states[static_cast<size_t>(c.mark)];
  std::string failure;
  EXPECT_EQ(restoreAndCheck(copy, log, dir_ + "/restored", &failure), atMark) << failure;
  // The workload did change what the mark's state holds (else the
  // comparison above proves nothing).
  const crashtest::Expected later = crashtest::expectedStates(base_, c.seed, lastDone(report()));
  EXPECT_NE(later.states.back(), atMark);

  // A log copied at any later moment is a prefix of this one that covers
  // the data files: cut it after each data record (inside a transaction,
  // where a copy taken while the server runs may end) from the size it had
  // when the last data file was copied.
  if (c.pace != kStep) return;
  std::vector<size_t> cuts;
  for (size_t r = logAtCopy / 20; r < records.size(); ++r) {
    if (records[r].compare(0, 2, "01") == 0) cuts.push_back((r + 1) * 20);
  }
  ASSERT_FALSE(cuts.empty()) << "no data record after the copy of the data files";
  std::vector<std::string> failures;
  std::mutex m;
  std::atomic<size_t> next(0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      const std::string work = dir_ + "/cut" + std::to_string(w);
      for (size_t i = next++; i < cuts.size(); i = next++) {
        std::string why;
        std::string state = restoreAndCheck(copy, log.substr(0, cuts[i]), work, &why);
        if (state != atMark) {
          std::lock_guard<std::mutex> lock(m);
          failures.push_back("log cut at record " + std::to_string(cuts[i] / 20) + ": " +
                             (why.empty() ? "state of\n" + state : why));
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cuts.size()
                                << " cuts failed; first: " << (failures.empty() ? "" : failures[0]);
}

INSTANTIATE_TEST_SUITE_P(Workloads, BackupPointTest,
                         ::testing::Values(BackupCase{kStep, false, 7, 5},
                                           BackupCase{kStep, true, 7, 5},
                                           BackupCase{kFree, false, 23, 8},
                                           BackupCase{kFree, true, 31, 3}),
                         [](const ::testing::TestParamInfo<BackupCase>& info) {
                           return std::string(info.param.pace == kStep ? "step" : "free") +
                                  (info.param.complex ? "_complex" : "_simple");
                         });

}  // namespace backuptest
