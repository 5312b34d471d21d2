// The order of the engine's system calls, as strace sees them on a short
// run of lumastore_backupload (a workload with sync points, a backup mark,
// a reorganisation mark and a clean stop), simple and complex:
//   - each begin, end, sync, backup and reorganisation record written to
//     the log is followed at once by an fsync of the log;
//   - before each end and sync record every table file and the soup file
//     have been fsync'ed since the previous one, and none has been written
//     after its last fsync;
//   - "DBOK" is created only after the last sync record and after every
//     table file and the soup file have been synced and closed, and the
//     database directory is fsync'ed after its creation;
//   - every removal of "DBOK" is followed by an fsync of the database
//     directory before any table, soup or log file is written again and
//     before the first transaction is reported done, so a power cut can
//     never bring the mark back over changes.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"

namespace syscallorder {

using zrtest::runShell;

const char* const kChecker = CRASHLOAD_PROGRAM;
const char* const kLoader = BACKUPLOAD_PROGRAM;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// One traced call: its name, the path of its descriptor (empty when it has
// none), and the raw line.
struct Call {
  std::string name, path, line;
};

std::vector<Call> callsOf(const std::string& trace) {
  std::vector<Call> calls;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    size_t open = line.find('(');
    if (open == std::string::npos) continue;
    Call c;
    c.name = line.substr(0, open);
    c.line = line;
    size_t lt = line.find('<', open), gt = line.find('>', open);
    size_t comma = line.find(',', open), close = line.find(')', open);
    size_t end = std::min(comma, close);
    if (lt != std::string::npos && gt != std::string::npos && lt < end)
      c.path = line.substr(lt + 1, gt - lt - 1);
    calls.push_back(c);
  }
  return calls;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isLog(const std::string& path) { return endsWith(path, "/recover/recover.log"); }
bool isStorage(const std::string& path) {
  return (path.find("/tables/") != std::string::npos && endsWith(path, ".tbl")) ||
         endsWith(path, "/soups/ZRObjectSoup.obj");
}

// The record kind of a write to the log (1 begin ... 5 backup), 0 for a
// data record or anything else.
int recordKind(const Call& c) {
  size_t q = c.line.find(", \"");
  if (c.name != "write" || !isLog(c.path) || q == std::string::npos || !endsWith(c.line, "= 20"))
    return 0;
  const std::string head = c.line.substr(q + 3, 8);
  if (head.compare(0, 4, "\\x02") != 0) return 0;
  return std::stoi(head.substr(6, 2), nullptr, 16);
}

class SyscallOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(SyscallOrderTest, LogRecordsAreSyncedAndFollowTheDataFiles) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const bool complex = GetParam();
  zrtest::TempDir tmp;
  const std::string db = tmp.path() + "/db";
  std::string out;
  ASSERT_EQ(runShell("mkdir -p " + quote(db) + " && " + quote(kChecker) + " init " + quote(db) +
                         " >/dev/null 2>&1",
                     &out),
            0);
  ASSERT_EQ(
      runShell("ASAN_OPTIONS=detect_leaks=0 strace -qq -y -x -e "
               "trace=openat,write,pwrite64,fsync,fdatasync,rename,unlink,close -o " +
                   quote(tmp.path() + "/trace") + " " + quote(kLoader) + " " + quote(db) + " 7 6 " +
                   (complex ? "1" : "0") + " step reorgmark </dev/null >/dev/null 2>" +
                   quote(tmp.path() + "/err") + "; echo $?",
               &out),
      0);
  ASSERT_EQ(out, "0\n") << zrtest::readFile(tmp.path() + "/err");
  const std::vector<Call> calls = callsOf(zrtest::readFile(tmp.path() + "/trace"));
  char real[PATH_MAX];
  ASSERT_NE(::realpath(db.c_str(), real), nullptr);
  const std::string dbDir = real;

  std::map<int, int> kinds;
  std::set<std::string> storage;  // every table file and the soup file seen
  std::set<std::string> dirty;    // written since their last fsync
  std::set<std::string> synced;   // fsync'ed since the last end or sync record
  std::set<std::string> closed;   // closed and not opened again
  size_t lastSync = 0, dbok = 0, dirSync = 0, firstReport = 0;
  size_t unsyncedRemoval = 0;  // trace line of a removal of "DBOK" not yet synced, 0 none
  int removals = 0, removalsBeforeReport = 0;
  std::string writtenEarly;  // the first write after a removal not synced
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name == "unlink" && c.line.find("\"DBOK\"") != std::string::npos &&
        endsWith(c.line, "= 0")) {
      ++removals;
      unsyncedRemoval = i + 1;
    }
    if (c.name == "fsync" && c.path == dbDir && endsWith(c.line, "= 0")) {
      unsyncedRemoval = 0;
      dirSync = i;
    }
    const bool report = c.name == "write" && c.line.compare(0, 8, "write(1<") == 0;
    if (report && c.line.find("\"T 1\\n\"") != std::string::npos) {
      firstReport = i;
      removalsBeforeReport = removals;
    }
    if ((c.name == "write" || c.name == "pwrite64") &&
        (isStorage(c.path) || isLog(c.path) || report) && unsyncedRemoval != 0 &&
        writtenEarly.empty())
      writtenEarly = "the removal of \"DBOK\" at trace line " + std::to_string(unsyncedRemoval) +
                     " not synced before:\n" + c.line;
    if (isStorage(c.path)) {
      storage.insert(c.path);
      if (c.name == "write" || c.name == "pwrite64") dirty.insert(c.path);
      if (c.name == "fsync" || c.name == "fdatasync") {
        dirty.erase(c.path);
        synced.insert(c.path);
      }
      if (c.name == "close") closed.insert(c.path);
    }
    if (c.name == "openat") {
      // The returned descriptor names the file opened.
      size_t eq = c.line.rfind("= ");
      const std::string result = eq == std::string::npos ? "" : c.line.substr(eq + 2);
      for (const std::string& p : storage)
        if (result.find("<" + p + ">") != std::string::npos) closed.erase(p);
      if (c.line.find("\"DBOK\"") != std::string::npos &&
          c.line.find("O_CREAT") != std::string::npos)
        dbok = i;
    }
    const int kind = recordKind(c);
    if (kind == 0) continue;
    ++kinds[kind];
    ASSERT_LT(i + 1, calls.size());
    EXPECT_TRUE(calls[i + 1].name == "fsync" && isLog(calls[i + 1].path))
        << "record of kind " << kind << " not followed by an fsync of the log:\n"
        << c.line << "\n"
        << calls[i + 1].line;
    if (kind == 2 || kind == 3) {
      EXPECT_TRUE(dirty.empty()) << "written and not synced before an end or sync record: "
                                 << *dirty.begin();
      for (const std::string& p : storage)
        EXPECT_TRUE(synced.count(p))
            << p << " not synced before the record at trace line " << i + 1;
      synced.clear();
      if (kind == 3) lastSync = i;
    }
  }
  EXPECT_EQ(storage.size(), 7u) << "six table files and the soup file";
  for (int kind = 1; kind <= 5; ++kind) EXPECT_GT(kinds[kind], 0) << "no record of kind " << kind;
  ASSERT_GT(dbok, lastSync) << "\"DBOK\" not created after the last sync record";
  EXPECT_GT(dirSync, dbok) << "the database directory not synced after \"DBOK\" was created";
  EXPECT_GT(firstReport, 0u) << "the first transaction was not reported";
  EXPECT_GE(removalsBeforeReport, 1)
      << "no removal of \"DBOK\" before the first transaction was reported";
  EXPECT_EQ(writtenEarly, "");
  EXPECT_TRUE(dirty.empty());
  EXPECT_EQ(closed, storage)
      << "a table file or the soup file still open when \"DBOK\" was created";
  for (size_t i = dbok; i < calls.size(); ++i)
    EXPECT_FALSE(isStorage(calls[i].path)) << "storage touched after \"DBOK\": " << calls[i].line;
}

INSTANTIATE_TEST_SUITE_P(Modes, SyscallOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "complex" : "simple");
                         });

}  // namespace syscallorder
