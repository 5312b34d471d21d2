// zrtestconf run as the built program in a temporary directory, over
// configuration tables written by the server's own table layer: its report
// on standard error, its exit code, and the table file left exactly as it
// was (bytes and modification time) after every run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conftabletest.h"
#include "kit/capture.h"

namespace {

using conftabletest::kOpenError;
using conftabletest::report;
using conftabletest::Row;
using conftabletest::runTool;
using conftabletest::writeTable;

const uint32_t kFirst = 0xff000001u;

// One run of the tool: whether its directory gets a table file, the ids written as live rows, the
// arguments, and the exit code and standard error it must give.
struct Case {
  const char* name;
  bool withFile;
  std::vector<uint32_t> ids;  // live rows, in order
  std::vector<std::string> args;
  int exit;
  std::string err;
};

// Exit 0 prints the report, 1 means the first argument is an unknown option, and 2 means the table
// could not be opened. Only the first argument decides: "-verbose extra" passes, but "-x -v"
// fails. The option is checked before the file, so "-x" with no file still exits 1. Worked
// example: ids 5, 7 and 5 give 3 created and 1 overwritten, because 5 repeats once.
TEST(ZrTestConfTest, OptionsAndTheWorkedExamples) {
  const std::string unknown = "ERROR: unknown option\n";
  const Case cases[] = {
      {"empty table", true, {}, {}, 0, report(0, 0)},
      {"ids 5, 7 and 5", true, {5, 7, 5}, {}, 0, report(3, 1)},
      {"-v", true, {kFirst}, {"-v"}, 0, report(1, 0)},
      {"-verb", true, {kFirst, kFirst + 1}, {"-verb"}, 0, report(2, 0)},
      {"-verbose and an extra argument", true, {5, 7, 5}, {"-verbose", "extra"}, 0, report(3, 1)},
      {"-x", true, {5}, {"-x"}, 1, unknown},
      {"only the first argument counts", true, {5}, {"-x", "-v"}, 1, unknown},
      {"a plain argument", true, {5}, {"extra", "-v"}, 1, unknown},
      {"an empty argument", true, {5}, {""}, 1, unknown},
      {"a longer option", true, {5}, {"-verbosex"}, 1, unknown},
      {"an unknown option without the file", false, {}, {"-x"}, 1, unknown},
      {"no file", false, {}, {}, 2, kOpenError},
      // The table layer's own trace of the failed open comes first.
      {"no file, verbose",
       false,
       {},
       {"-verbose"},
       2,
       std::string("PlainFile::open(): ::open(): No such file or directory\n") + kOpenError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so no table is left over from an earlier case; without
    // withFile it stays empty.
    zrtest::TempDir dir;
    if (c.withFile) {
      std::vector<Row> rows;
      for (uint32_t id : c.ids) rows.push_back({id, Row::kLive});
      writeTable(dir.path() + "/", rows);
    }
    // runTool also expects that the run left the table file's bytes and modification time
    // unchanged.
    const conftabletest::Run r = runTool(dir.path(), c.args);
    EXPECT_EQ(r.exit, c.exit);
    EXPECT_EQ(r.err, c.err);
    // The report and every error go to standard error only.
    EXPECT_EQ(r.out, "");
  }
}

// Deleted rows are read like live ones; an aborted insert whose slot went
// back to the table is not a record any more.
TEST(ZrTestConfTest, DeletedRowsCount) {
  const struct {
    const char* name;
    std::vector<Row> rows;
    // created counts every row that still holds a slot, deleted ones included; overwritten counts
    // rows whose id was already seen. Example: 5 live, 7 deleted, 7 live, 5 deleted gives 4 rows,
    // and the second 7 and the second 5 are repeats, so 2.
    uint32_t created, overwritten;
  } cases[] = {
      {"one deleted row", {{kFirst, Row::kDeleted}}, 1, 0},
      {"deleted between live",
       {{kFirst, Row::kLive}, {kFirst + 1, Row::kDeleted}, {kFirst + 2, Row::kLive}},
       3,
       0},
      {"an id inserted again after its row was deleted",
       {{5, Row::kLive}, {7, Row::kDeleted}, {7, Row::kLive}, {5, Row::kDeleted}},
       4,
       2},
      {"an aborted insert leaves no record",
       {{kFirst, Row::kLive}, {kFirst + 1, Row::kAborted}, {kFirst + 2, Row::kLive}},
       2,
       0},
      {"only an aborted insert", {{kFirst, Row::kAborted}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir;
    writeTable(dir.path() + "/", c.rows);
    const conftabletest::Run r = runTool(dir.path(), {});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, report(c.created, c.overwritten));
  }
}

// Files that are not a configuration table are refused like a missing one
// and left as they are.
TEST(ZrTestConfTest, FilesThatAreNoConfigurationTable) {
  // The tool's own line for a table whose column 1 is not a 32-bit id; the open error follows it.
  const std::string column1 =
      "Error: column 1 of 'ZRConfigurationTable.tbl' is not a 32-bit configuration id\n";
  // The table layer's line for a header it refuses, then the tool's.
  const std::string damaged =
      std::string("ERROR: ZRNativeTable::open: damaged header in ZRConfigurationTable.tbl\n") +
      kOpenError;
  // How each case builds the file that stands where the configuration table should be.
  enum Kind {
    kOtherName,
    kTextColumn,
    kOneColumn,
    kTruncated,
    kEmpty,
    kDirectory,
    kHeaderOnlyBytes
  };
  const struct {
    const char* name;
    Kind kind;
    std::string err;
  } cases[] = {
      {"the header names another table", kOtherName, damaged},
      {"column 1 is a text", kTextColumn, column1 + kOpenError},
      {"one column only", kOneColumn, column1 + kOpenError},
      {"the counter goes beyond the slots", kTruncated, damaged},
      {"an empty file", kEmpty, damaged},
      {"a directory of the name", kDirectory, kOpenError},
      {"a few stray bytes", kHeaderOnlyBytes, damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string file = d + conftabletest::kFile;
    switch (c.kind) {
      case kOtherName: {
        // Right definition but wrong table name: the table is created as "ZRVersionTable" and
        // renamed. Only the name in its header differs, and the table layer reports that as a
        // damaged header.
        ZRNativeTablePtr t = new ZRNativeTable(
            "ZRVersionTable", DBConfigurationManager::configurationTableDefinition(), d.c_str(),
            d.c_str());
        ASSERT_TRUE(t->create());
        ASSERT_EQ(rename((d + "ZRVersionTable.tbl").c_str(), file.c_str()), 0);
        break;
      }
      case kTextColumn:
      case kOneColumn: {
        // Column 0 is a 64-bit root, as in the real definition. Column 1 either has another type
        // or is missing, so the tool's column check refuses it after the table layer opens it.
        ZRTableDefinitionPtr def = new ZRTableDefinition(c.kind == kOneColumn ? 1 : 2);
        def->setColumn(0, "ZR_ROOT", kTypeUnsigned64, 0);
        if (c.kind == kTextColumn) def->setColumn(1, "ZR_CID", 2, 0);
        ZRNativeTablePtr t = new ZRNativeTable("ZRConfigurationTable", def, d.c_str(), d.c_str());
        ASSERT_TRUE(t->create());
        // The table holds one committed row, so the column check is reached with a record present.
        ASSERT_TRUE(t->open(true));
        ZRTablePtr row = new ZRTable(*def);
        ASSERT_NE(t->insertRecordId(row), 0u);
        ASSERT_TRUE(t->commit());
        ASSERT_TRUE(t->close(false));
        break;
      }
      case kTruncated: {
        // A valid two-row table loses its last 5 bytes, so its counter names more slots than the
        // file holds.
        writeTable(d, {{kFirst, Row::kLive}, {kFirst + 1, Row::kLive}});
        const std::string bytes = zrtest::readFile(file);
        zrtest::writeFile(file, bytes.substr(0, bytes.size() - 5));
        break;
      }
      case kEmpty:
        zrtest::writeFile(file, "");
        break;
      case kDirectory:
        // A directory cannot be opened as a file, so only the tool's open error appears, with no
        // table-layer line.
        ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
        break;
      case kHeaderOnlyBytes:
        // Eight bytes that the table layer refuses as a damaged header.
        zrtest::writeFile(file, std::string("\0\0\0\x11\0\0\0\x01", 8));
        break;
    }
    const conftabletest::Run r = runTool(dir.path(), {});
    // Every kind of file is refused with exit code 2, the same as a missing table.
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
