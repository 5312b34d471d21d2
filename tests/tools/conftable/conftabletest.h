// What the configuration table tool's tests share: configuration tables
// written by the server's table layer with the server's own definition, a
// run of the built zrtestconf in a directory (its standard error and exit
// code), the expected report built from its rules, and the file's bytes and
// modification time to prove a run left it alone.
#ifndef ZR_TESTS_TOOLS_CONFTABLE_CONFTABLETEST_H
#define ZR_TESTS_TOOLS_CONFTABLE_CONFTABLETEST_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/process.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace conftabletest {

const char kFile[] = "ZRConfigurationTable.tbl";

// One row of a table to write: its configuration id and what becomes of it.
struct Row {
  enum Fate { kLive, kDeleted, kAborted };
  uint32_t cid;
  Fate fate;
};

// Writes "ZRConfigurationTable.tbl" (and its index files) into dir, ending
// in "/": rows in order, each live, deleted in a later committed
// transaction, or inserted by a transaction that was aborted.
inline void writeTable(const std::string& dir, const std::vector<Row>& rows) {
  ZRNativeTablePtr t = new ZRNativeTable("ZRConfigurationTable",
                                         DBConfigurationManager::configurationTableDefinition(),
                                         dir.c_str(), dir.c_str());
  ASSERT_TRUE(t->create());
  ASSERT_TRUE(t->open(false));
  for (const Row& r : rows) {
    ZRTablePtr row = new ZRTable(*t->definition());
    setIdAt(*row, DBConfigurationManager::kRoot, 2);
    setNumberAt(*row, DBConfigurationManager::kCid, r.cid);
    setNumberAt(*row, DBConfigurationManager::kMajor, 1);
    setNumberAt(*row, DBConfigurationManager::kMinor, r.cid & 0xffff);
    const uint32_t id = t->insertRecordId(row);
    ASSERT_NE(id, 0u);
    if (r.fate == Row::kAborted) {
      ASSERT_TRUE(t->abort());
      continue;
    }
    ASSERT_TRUE(t->commit());
    if (r.fate == Row::kDeleted) {
      ZRQuery q;
      ZRUnsigned32 cid(r.cid);
      q.setTerm(DBConfigurationManager::kCid, 0, &cid);
      ASSERT_TRUE(t->deleteRecords(q));
      ASSERT_TRUE(t->commit());
    }
  }
  ASSERT_TRUE(t->close(false));
}

// The report of a scan of n records of which overwritten repeat an id.
inline std::string report(uint32_t n, uint32_t overwritten) {
  const std::string dashes(49, '-');
  std::string r = "Scanning configuration table 'ZRConfigurationTable.tbl'...\n";
  r += std::string(n, '#') + "\n\n";
  r += dashes + "\n";
  r += "Number of configurations created: " + std::to_string(n) + "\n";
  r += "Number of configurations overwritten: " + std::to_string(overwritten) + "\n";
  r += dashes + "\n";
  if (n != 0)
    r += "STATUS: There are already configuration IDs in\n        the table; please call Orbelline "
         "Support\n";
  else
    r += "STATUS: 'ZRConfigurationTable.tbl' can be deleted\n        safely without losing any "
         "data\n";
  return r;
}

const char kOpenError[] = "Error: could not open table file 'ZRConfigurationTable.tbl'\n";

// The bytes and modification time of a file ("" and 0 when missing).
struct FileState {
  std::string bytes;
  int64_t mtimeNs = 0;
  bool operator==(const FileState& o) const { return bytes == o.bytes && mtimeNs == o.mtimeNs; }
};

inline FileState stateOf(const std::string& path) {
  FileState s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.bytes = zrtest::readFile(path);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Moves the file's modification time an hour back, so that any write of a
// run shows, whatever the clock's resolution.
inline void ageFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 3600;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Run {
  int exit = -1;
  std::string err;
  std::string out;
};

// Runs zrtestconf with args in dir; the file in dir must keep its bytes and
// modification time.
inline Run runTool(const std::string& dir, const std::vector<std::string>& args) {
  Run r;
  const std::string table = dir + "/" + kFile;
  ageFile(table);
  const FileState before = stateOf(table);
  zrtest::TempDir outputs;
  zrtest::ProgramSpec spec;
  spec.path = ZRTESTCONF_PROGRAM;
  spec.argv0 = "zrtestconf";
  spec.args = args;
  spec.workDir = dir;
  spec.stdoutFile = outputs.path() + "/out";
  spec.stderrFile = outputs.path() + "/err";
  zrtest::ChildProgram child;
  if (!child.start(spec)) return r;
  int status = 0;
  if (!child.waitExit(60, &status)) return r;  // hang guard
  r.exit = zrtest::exitCodeOf(status);
  r.err = zrtest::readFile(spec.stderrFile);
  r.out = zrtest::readFile(spec.stdoutFile);
  const FileState after = stateOf(table);
  EXPECT_TRUE(before == after) << "the run changed " << table;
  return r;
}

}  // namespace conftabletest

#endif
