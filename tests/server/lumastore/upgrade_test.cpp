// The format upgrades: the release-4.1 document table and a database of the
// previous generation in "../vaultkeep", built by the tests from their
// layouts (vaultfixture.h). Whole starts run in lumastore_upgradeload, a
// real process, so that exit codes, interruption (strace kills it right
// before its N-th rename, unlink or write) and the next start can be seen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/sweep.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbupgrade.h"
#include "server/lumastore/storage/dbconst.h"
#include "vaultfixture.h"

namespace upgradetests {

using namespace vaultfixture;
using zrtest::readFile;
using zrtest::runShell;
using zrtest::TempDir;

const char* const kProgram = UPGRADELOAD_PROGRAM;
// The crash points of each kind that a crash sweep visits by default.
const size_t kSampledPoints = 12;

std::string quote(const std::string& s) { return "'" + s + "'"; }
bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Exit status of one start in db; its standard error in *err.
int start(const std::string& db, std::string* err = nullptr) {
  std::string out;
  const int rc = runShell(
      "ASAN_OPTIONS=detect_leaks=0 " + quote(kProgram) + " start " + quote(db) + " 2>&1", &out);
  if (err != nullptr) *err = out;
  return rc;
}

std::string dump(const std::string& db, uint32_t maxId) {
  std::string out;
  runShell("ASAN_OPTIONS=detect_leaks=0 " + quote(kProgram) + " dump " + quote(db) + " " +
               std::to_string(maxId) + " 2>/dev/null",
           &out);
  return out;
}

std::string checksums(const std::string& dir) {
  std::string out;
  runShell("cd " + quote(dir) + " && ls -la --time-style=+%s . | sed 1d && md5sum *", &out);
  return out;
}

// The lines of section name ("[name]") of a dump.
std::vector<std::string> section(const std::string& dump, const std::string& name) {
  std::vector<std::string> lines;
  size_t at = dump.find("[" + name + "]\n");
  if (at == std::string::npos) return lines;
  at = dump.find('\n', at) + 1;
  while (at < dump.size() && dump[at] != '[') {
    const size_t end = dump.find('\n', at);
    lines.push_back(dump.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The renames, unlinks and writes at which the crash tests kill a start in a
// copy of base: those up to and including the unlink of flag (the upgrade's
// last step; the rest of the start is the engine's, whose crash safety its
// own tests check). Every rename and unlink of a named file, every fourth
// of the B-tree library's identical temporary-file steps ("__db.") and
// about twenty writes, as 1-based numbers among the calls of each kind.
bool upgradeCalls(const std::string& base, const std::string& scratch, const char* flag,
                  std::vector<int> at[3]) {
  std::string out;
  runShell("rm -rf " + quote(scratch) + " && cp -a " + quote(base) + " " + quote(scratch) +
               " && cd " + quote(scratch + "/db") +
               " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o " + quote(scratch + "/trace") +
               " -e trace=rename,unlink,write " + quote(kProgram) + " start . >/dev/null 2>&1",
           &out);
  const std::string trace = readFile(scratch + "/trace");
  const char* kinds[] = {"rename(", "unlink(", "write("};
  int n[3] = {0, 0, 0};
  int temporary = 0;
  std::vector<int> writes;
  size_t pos = 0;
  bool found = false;
  while (pos < trace.size() && !found) {
    size_t end = trace.find('\n', pos);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(pos, end - pos);
    pos = end + 1;
    for (int k = 0; k < 3; ++k) {
      if (line.compare(0, std::strlen(kinds[k]), kinds[k]) != 0) continue;
      ++n[k];
      if (k == 2)
        writes.push_back(n[k]);
      else if (line.find("__db.") == std::string::npos || temporary++ % 4 == 0)
        at[k].push_back(n[k]);
    }
    found = line.compare(0, 9 + std::strlen(flag), std::string("unlink(\"") + flag + "\"") == 0;
  }
  const size_t step = std::max<size_t>(1, writes.size() / 20);
  for (size_t i = 0; i < writes.size(); i += step) at[2].push_back(writes[i]);
  return found;
}

// The crash points of one kind that a sweep visits by default (kit/sweep.h;
// ZR_TEST_WHOLE=1 visits all that upgradeCalls chose).
std::vector<int> sampledPoints(const std::vector<int>& all, const std::string& sweep) {
  return zrtest::sampled(all, kSampledPoints, sweep);
}

// Kills a start in a fresh copy of base right before its i-th call of kind,
// then starts it again: the second start's exit status.
int crashThenStart(const std::string& base, const std::string& run, const char* kind, int i,
                   std::string* err) {
  std::string out;
  runShell("rm -rf " + quote(run) + " && cp -a " + quote(base) + " " + quote(run) + " && cd " +
               quote(run + "/db") +
               " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=" + kind +
               " -e inject=" + kind + ":signal=SIGKILL:when=" + std::to_string(i) + " " +
               quote(kProgram) + " start . >/dev/null 2>&1",
           &out);
  return start(run + "/db", err);
}

// Runs body in a child whose working directory is db, with a native core.
int inDatabase(const std::string& db, const std::function<int()>& body) {
  return zrtest::runInChild([&] {
    if (::chdir(db.c_str()) != 0) return 90;
    DbConst::enableStopLists("false");
    DBObjectPtr::Init();
    DBNativeDatabaseCore core("lumastore");
    DBDatabaseCore::setInstance(&core);
    return body();
  });
}

// The fixture of most tests: objects 1-3 as a database installs them, a
// collection (4, two-digit year), a cluster with two parents (5), a document
// (6), two anchors (7 "annotation", 8 without link type), a link (9) and a
// deleted frame (10); relation files with a skipped record ("x" missing), a
// malformed and a short one; version records, the second one deleted.
OldDatabase sample() {
  OldDatabase db;
  db.frames = {
      {1, "TType=User\nUName=system\nGroup=system\nAuthor=system\n", false},
      {2, "TType=LinkDest\nTLinkDest=Collection\nName=rootcollection\nAuthor=system\n", false},
      {3, "TType=Group\nUGroup=system\nAuthor=system\n", false},
      {4,
       "TType=LinkDest\nTLinkDest=Collection\nName=docs\nAuthor=system\nTimeCreated=97/05/06 "
       "10:00:00\n",
       false},
      {5, "TType=LinkDest\nTLinkDest=Collection\nName=clu\nTCollection=Cluster\n", false},
      {6,
       "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=text\nName="
       "d6\nAuthor=system\n",
       false},
      {7, "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\nLinkType=annotation\n", false},
      {8, "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n", false},
      {9, "TType=Link\nTitle=en:to docs\n", false},
      {10, "TType=LinkDest\nTLinkDest=Collection\nName=gone\n", true},
  };
  db.collections = pair(4, 2) + pair(5, 2) + "  " + pair(9, 9).substr(2) + pair(5, 4) +
                   "0xZZZZZZZZ 0x00000002\n" + "0x0000";
  db.documents = pair(6, 4);
  db.anchors = pair(7, 6) + pair(8, 6);
  db.links = triple(9, 7, 4);
  db.versions = {{6, 1, 0, 0, 0, 6, 6, 0},
                 {6, 1, 1, 0, 0, 6, 6, 99},
                 {6, 1, 2, 0, 0, 6, 7, 0},
                 {6, 2, 0, 0, 0, 6, 7, 12}};
  db.deletedVersions = {2};
  return db;
}

struct World {
  TempDir tmp;
  std::string db() const { return tmp.path() + "/db"; }
  std::string vault() const { return tmp.path() + "/vaultkeep"; }
  bool make(const OldDatabase& old) {
    ::mkdir(db().c_str(), 0755);
    return old.writeTo(vault());
  }
};

TEST(OldDatabaseUpgradeTest, UpgradedInOneStart) {
  World w;
  ASSERT_TRUE(w.make(sample()));
  const std::string before = checksums(w.vault());
  std::string err;
  ASSERT_EQ(start(w.db(), &err), 0) << err;
  EXPECT_EQ(checksums(w.vault()), before);
  EXPECT_FALSE(present(w.db() + "/DBUPGRADE"));
  EXPECT_TRUE(present(w.db() + "/DBOK"));
  EXPECT_TRUE(present(w.db() + "/ZRObjectSoup_REGISTRY.inf"));  // reorganised in the same start
  for (const char* text :
       {"Upgrading container table...\n", "Upgrading document table...\n",
        "Upgrading anchor table...\n", "Upgrading link table...\n",
        "\nUpgrading version table...\n", "\nUpgrading object soup...\n",
        "Warning: malformed record #5 in 'Collection-Collection.rel' skipped\n",
        "Warning: short last record #6 in 'Collection-Collection.rel' ignored\n"})
    EXPECT_NE(err.find(text), std::string::npos) << text << err;

  const std::string d = dump(w.db(), 12);
  // Ids as the tables' stored form writes them: the low word.
  EXPECT_EQ(section(d, "ZRContainerTable"),
            (std::vector<std::string>{"2|0|1|0", "4|2|1|0", "5|2|0|0", "5|4|0|0"}))
      << d;
  EXPECT_EQ(section(d, "ZRDocumentTable"), (std::vector<std::string>{"6|4|0|0|0|0"}));
  std::vector<std::string> anchors = section(d, "ZRAnchorTable");
  std::sort(anchors.begin(), anchors.end());
  EXPECT_EQ(anchors, (std::vector<std::string>{"7|6|4|0", "8|6|0|0"}));
  EXPECT_EQ(section(d, "ZRLinkTable"), (std::vector<std::string>{"9|7|4"}));
  // OID, MAJOR, MINOR, NEXT, PREVIOUS, INITIAL, COMMITTED, EXPERIMENTAL,
  // FINAL, then five zeros; the deleted record is gone.
  EXPECT_EQ(section(d, "ZRVersionTable"),
            (std::vector<std::string>{"6|1|0|0|0|6|6|0|6|0|0|0|0|0", "6|1|2|0|0|6|7|0|7|0|0|0|0|0",
                                      "6|2|0|0|0|6|7|12|12|0|0|0|0|0"}))
      << d;
  const std::vector<std::string> soup = section(d, "soup");
  std::string ids;
  for (const std::string& line : soup)
    if (line.find(':') != std::string::npos && line[0] >= '0' && line[0] <= '9')
      ids += line.substr(0, line.find(':')) + " ";
  EXPECT_EQ(ids, "1 2 3 4 5 6 7 8 9 ") << d;
  EXPECT_NE(d.find("TimeCreated=1997/05/06 10:00:00\n"), std::string::npos) << d;
  EXPECT_EQ(d.find("Name=gone"), std::string::npos);

  // A second start finds a database and changes nothing of it.
  ASSERT_EQ(start(w.db(), &err), 0) << err;
  EXPECT_EQ(dump(w.db(), 12), d);
}

TEST(OldDatabaseUpgradeTest, EmptyAndMissingSources) {
  World w;
  OldDatabase old = sample();
  old.collections.clear();
  ASSERT_TRUE(w.make(old));
  ASSERT_EQ(::unlink((w.vault() + "/Object.db").c_str()), 0);
  // Without Object.db the directory is a new installation: make the
  // upgrade run through its flag.
  ASSERT_TRUE(write(w.db() + "/DBUPGRADE", ""));
  std::string err;
  ASSERT_EQ(start(w.db(), &err), 0) << err;
  EXPECT_NE(err.find("Could not open source soup\n"), std::string::npos) << err;
  const std::string d = dump(w.db(), 12);
  EXPECT_EQ(section(d, "ZRContainerTable").front(), "2|0|1|0") << d;
  EXPECT_EQ(section(d, "ZRContainerTable").size(), 1u) << d;
  EXPECT_FALSE(present(w.db() + "/DBUPGRADE"));
}

// Each failure's exit status and report; the "at once" ends write their
// text without the fatal routine's report.
TEST(OldDatabaseUpgradeTest, FailuresEndTheProcess) {
  struct Case {
    const char* name;
    std::function<void(World&)> spoil;
    int status;
    const char* report;
  };
  const Case cases[] = {
      {"no DBOK", [](World& w) { ::unlink((w.vault() + "/DBOK").c_str()); }, 244,
       "requires clean database state (DBOK flag not present in vaultkeep directory"},
      {"bad frame length",
       [](World& w) {
         OldDatabase old = sample();
         old.frames[3].text += "x";
         std::string file = objectFile(old.frames);
         file.replace(
             file.find("Size=0x", 19 + frame(old.frames[0]).size() + frame(old.frames[1]).size() +
                                      frame(old.frames[2]).size()) +
                 5,
             10, "0xZZZZZZZZ");
         write(w.vault() + "/Object.db", file);
       },
       244, "ERROR: could not read object from source soup (upgrade procedure)"},
      {"relation file missing",
       [](World& w) { ::unlink((w.vault() + "/Link-Anchor.rel").c_str()); }, 244,
       "ERROR: could not open old 'Link-Anchor.rel'"},
      {"old version table missing",
       [](World& w) { ::unlink((w.vault() + "/ZRVersionTable.tbl").c_str()); }, 236,
       "Version table upgrade failed.\n"},
      {"new version table not creatable",
       [](World& w) {
         ::mkdir((w.db() + "/tables").c_str(), 0755);
         ::mkdir((w.db() + "/tables/ZRVersionTable.tbl").c_str(), 0755);
       },
       237, "Could not create new version table\n"},
      {"flag not removable",
       [](World& w) {
         ::mkdir((w.db() + "/DBUPGRADE").c_str(), 0755);
         write(w.db() + "/DBUPGRADE/keep", "");
       },
       232, "ERROR: Could not clear DBUPGRADE file flag"},
  };
  for (const Case& c : cases) {
    World w;
    ASSERT_TRUE(w.make(sample()));
    c.spoil(w);
    std::string err;
    EXPECT_EQ(start(w.db(), &err), c.status) << c.name << "\n" << err;
    EXPECT_NE(err.find(c.report), std::string::npos) << c.name << "\n" << err;
    if (c.status == 236 || c.status == 237) {
      EXPECT_EQ(err.find("Fatal error"), std::string::npos) << err;
    }
    if (std::string(c.name) != "no DBOK") {
      EXPECT_TRUE(present(w.db() + "/DBUPGRADE")) << c.name;  // runs again at the next start
    }
  }
}

// An interrupted upgrade keeps its flag, also across a start that stops
// at the upgrade's first step, and the next complete start gives the
// database an uninterrupted one gives.
TEST(OldDatabaseUpgradeTest, InterruptedUpgradeRunsAgain) {
  World clean;
  ASSERT_TRUE(clean.make(sample()));
  ASSERT_EQ(start(clean.db()), 0);
  const std::string expected = dump(clean.db(), 12);

  World w;
  ASSERT_TRUE(w.make(sample()));
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  // Killed at the middle write of the upgrade: inside the copy.
  const std::string base = w.tmp.path() + "/base";
  std::string out;
  ASSERT_EQ(runShell("mkdir " + quote(base) + " && cp -a " + quote(w.db()) + " " +
                         quote(w.vault()) + " " + quote(base),
                     &out),
            0);
  std::vector<int> at[3];
  ASSERT_TRUE(upgradeCalls(base, w.tmp.path() + "/count", "DBUPGRADE", at));
  ASSERT_FALSE(at[2].empty());
  runShell("cd " + quote(w.db()) +
               " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=write -e "
               "inject=write:signal=SIGKILL:when=" +
               std::to_string(at[2][at[2].size() / 2]) + " " + quote(kProgram) +
               " start . >/dev/null 2>&1",
           &out);
  ASSERT_TRUE(present(w.db() + "/DBUPGRADE"));
  ::rename((w.vault() + "/DBOK").c_str(), (w.vault() + "/DBOK.away").c_str());
  EXPECT_EQ(start(w.db()), 244);
  EXPECT_TRUE(present(w.db() + "/DBUPGRADE"));
  ::rename((w.vault() + "/DBOK.away").c_str(), (w.vault() + "/DBOK").c_str());
  std::string err;
  ASSERT_EQ(start(w.db(), &err), 0) << err;
  EXPECT_EQ(dump(w.db(), 12), expected);
}

// Killed right before every rename, unlink and write of the start that
// upgrades (writes sampled), then started again: always the database an
// uninterrupted start makes, and the old directory untouched.
TEST(OldDatabaseUpgradeTest, CrashAtAnyPointThenStartAgain) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir tmp;
  const std::string base = tmp.path() + "/base";
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/db").c_str(), 0755), 0);
  ASSERT_TRUE(sample().writeTo(base + "/vaultkeep"));
  const std::string vaultSums = checksums(base + "/vaultkeep");
  std::string out;
  ASSERT_EQ(runShell("cp -a " + quote(base) + " " + quote(tmp.path() + "/ref"), &out), 0);
  ASSERT_EQ(start(tmp.path() + "/ref/db"), 0);
  const std::string expected = dump(tmp.path() + "/ref/db", 12);
  std::vector<int> at[3];
  ASSERT_TRUE(upgradeCalls(base, tmp.path() + "/count", "DBUPGRADE", at));
  const char* kinds[] = {"rename", "unlink", "write"};
  int runs = 0;
  for (int k = 0; k < 3; ++k) {
    const std::vector<int> points = sampledPoints(at[k], std::string("old ") + kinds[k]);
    SCOPED_TRACE(zrtest::sweepSetting(points.size(), at[k].size()));
    for (int i : points) {
      const std::string run = tmp.path() + "/run";
      std::string err;
      ASSERT_EQ(crashThenStart(base, run, kinds[k], i, &err), 0) << kinds[k] << " " << i << "\n"
                                                                 << err;
      EXPECT_EQ(dump(run + "/db", 12), expected) << kinds[k] << " " << i;
      EXPECT_EQ(checksums(run + "/vaultkeep"), vaultSums) << kinds[k] << " " << i;
      ++runs;
    }
  }
  EXPECT_GT(runs, 3);
}

// --- the release-4.1 document table

class DocumentTable {
 public:
  DocumentTable() {
    ::mkdir(db().c_str(), 0755);
    ::mkdir((db() + "/tables").c_str(), 0755);
    ::mkdir((db() + "/indexes").c_str(), 0755);
  }
  std::string db() const { return tmp.path() + "/db"; }
  // 250 rows (document 100 + i in parent 2 + i % 3); rows 2 and 7 deleted
  // by the 4.1 server.
  bool write41() {
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t i = 0; i < 250; ++i) rows.push_back({100 + i, 2 + i % 3});
    return writeDocumentTable41(db(), rows, {2, 7});
  }
  // The upgrade in a child; its standard error, or "exit N".
  std::string upgrade(bool needed = true) {
    const std::string out = tmp.path() + "/err";
    const int rc = inDatabase(db(), [&] {
      zrtest::StderrCapture capture;
      CHILD_CHECK(documentTableNeedsUpgrade() == needed);
      if (needed) CHILD_CHECK(upgradeDocumentTable(nullptr));
      zrtest::writeFile(out, capture.text());
      return 0;
    });
    return rc == 0 ? readFile(out) : "exit " + std::to_string(rc);
  }
  std::vector<std::string> rows() { return section(dump(db(), 0), "ZRDocumentTable"); }

  TempDir tmp;
};

std::string docRow(uint32_t doc, uint32_t parent) {
  return std::to_string(doc) + "|" + std::to_string(parent) + "|0|0|0|0";
}

TEST(DocumentTableUpgradeTest, DetectsTheOldLayout) {
  DocumentTable t;
  // No table: a new installation.
  EXPECT_EQ(t.upgrade(false), "Could not open document table: newly installed server\n");
  // A table of today's layout is left alone.
  ZRNativeTablePtr now(
      new ZRNativeTable("ZRDocumentTable", DBHierarchyManager::documentTableDefinition(),
                        (t.db() + "/tables/").c_str(), (t.db() + "/indexes/").c_str()));
  ASSERT_TRUE(now->create());
  const std::string sums = checksums(t.db() + "/tables");
  EXPECT_EQ(t.upgrade(false), "");
  EXPECT_EQ(checksums(t.db() + "/tables"), sums);
  // The flag alone says an upgrade was interrupted.
  ASSERT_TRUE(write(t.db() + "/DBUPGRADE_4_2", ""));
  ::unlink((t.db() + "/tables/ZRDocumentTable.tbl").c_str());
  EXPECT_EQ(::access((t.db() + "/tables/ZRDocumentTable.tbl").c_str(), F_OK), -1);
  const int rc = inDatabase(t.db(), [] { return documentTableNeedsUpgrade() ? 0 : 1; });
  EXPECT_EQ(rc, 0);
}

TEST(DocumentTableUpgradeTest, CopiesLiveRowsAndKeepsTheOldFile) {
  DocumentTable t;
  ASSERT_TRUE(t.write41());
  const std::string old = readFile(t.db() + "/tables/ZRDocumentTable.tbl");
  const std::string err = t.upgrade();
  EXPECT_EQ(err, "Upgrading document table (Orbelline Information Server 4.2)\n..");
  EXPECT_EQ(readFile(t.db() + "/tables/ZRDocumentTable_4_1.tbl"), old);
  EXPECT_FALSE(present(t.db() + "/DBUPGRADE_4_2"));
  const std::vector<std::string> rows = t.rows();
  ASSERT_EQ(rows.size(), 248u);
  EXPECT_EQ(rows[0], docRow(100, 2));
  EXPECT_EQ(rows[1], docRow(102, 4));  // record 2 (document 101) was deleted
  for (const std::string& r : rows) {
    EXPECT_NE(r, docRow(101, 3));
    EXPECT_NE(r, docRow(106, 2));
  }
}

// Resumed after a crash at each point of the move: before the rename (flag
// set), and after it with a half-made new table. Same rows, the moved-aside
// file never overwritten.
TEST(DocumentTableUpgradeTest, ResumedRunGivesTheSameTable) {
  DocumentTable clean;
  ASSERT_TRUE(clean.write41());
  ASSERT_NE(clean.upgrade().find("Upgrading"), std::string::npos);
  const std::vector<std::string> expected = clean.rows();

  DocumentTable beforeMove;
  ASSERT_TRUE(beforeMove.write41());
  ASSERT_TRUE(write(beforeMove.db() + "/DBUPGRADE_4_2", ""));
  beforeMove.upgrade();
  EXPECT_EQ(beforeMove.rows(), expected);

  DocumentTable afterMove;
  ASSERT_TRUE(afterMove.write41());
  const std::string old = readFile(afterMove.db() + "/tables/ZRDocumentTable.tbl");
  ASSERT_TRUE(write(afterMove.db() + "/DBUPGRADE_4_2", ""));
  ASSERT_EQ(::rename((afterMove.db() + "/tables/ZRDocumentTable.tbl").c_str(),
                     (afterMove.db() + "/tables/ZRDocumentTable_4_1.tbl").c_str()),
            0);
  // A new table cut short by the crash.
  ASSERT_TRUE(write(afterMove.db() + "/tables/ZRDocumentTable.tbl", "\0\0\0"));
  afterMove.upgrade();
  EXPECT_EQ(afterMove.rows(), expected);
  EXPECT_EQ(readFile(afterMove.db() + "/tables/ZRDocumentTable_4_1.tbl"), old);
  EXPECT_FALSE(present(afterMove.db() + "/DBUPGRADE_4_2"));
}

// Killed before every rename, unlink and write of a start that upgrades a
// 4.1 document table, then started again: the same table.
TEST(DocumentTableUpgradeTest, CrashAtAnyPointThenStartAgain) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir tmp;
  const std::string base = tmp.path() + "/base";
  ::mkdir(base.c_str(), 0755);
  ::mkdir((base + "/db").c_str(), 0755);
  ASSERT_EQ(start(base + "/db"), 0);  // a new database
  std::vector<std::vector<uint32_t>> rows;
  for (uint32_t i = 0; i < 250; ++i) rows.push_back({100 + i, 2});
  ASSERT_EQ(::unlink((base + "/db/tables/ZRDocumentTable.tbl").c_str()), 0);
  ASSERT_TRUE(writeDocumentTable41(base + "/db", rows, {5}));
  std::string out;
  ASSERT_EQ(runShell("cp -a " + quote(base) + " " + quote(tmp.path() + "/ref"), &out), 0);
  ASSERT_EQ(start(tmp.path() + "/ref/db"), 0);
  const std::vector<std::string> expected =
      section(dump(tmp.path() + "/ref/db", 0), "ZRDocumentTable");
  ASSERT_EQ(expected.size(), 249u);
  std::vector<int> at[3];
  ASSERT_TRUE(upgradeCalls(base, tmp.path() + "/count", "DBUPGRADE_4_2", at));
  const char* kinds[] = {"rename", "unlink", "write"};
  for (int k = 0; k < 3; ++k) {
    const std::vector<int> points = sampledPoints(at[k], std::string("4.1 ") + kinds[k]);
    SCOPED_TRACE(zrtest::sweepSetting(points.size(), at[k].size()));
    for (int i : points) {
      const std::string run = tmp.path() + "/run";
      std::string err;
      ASSERT_EQ(crashThenStart(base, run, kinds[k], i, &err), 0) << kinds[k] << " " << i << "\n"
                                                                 << err;
      EXPECT_EQ(section(dump(run + "/db", 0), "ZRDocumentTable"), expected) << kinds[k] << " " << i;
    }
  }
}

}  // namespace upgradetests
