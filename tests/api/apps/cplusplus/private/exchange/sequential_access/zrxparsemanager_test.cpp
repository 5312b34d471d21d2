// The parse manager base: construction (server generation and id, the
// silent callback, the private temporary files), progress, the GOid maps,
// the source-anchor files, and what destruction leaves behind.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/strings.h"
#include "testmanager.h"
#include "tmprecords.h"

namespace {

using zrtest::TestManager;
using zrtest::TmpRecord;

// Each test gets a fresh directory, and TMPDIR points at it, so the manager's temporary files land
// there and can be listed or checked. The directory is declared before the TMPDIR scope, so its
// path exists when the variable is set, and the variable is restored before the directory goes
// away. The default status reports a generation and a Sid that the constructor reads.
struct Env {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  zrtest::FakeApi api;
  TransparentIOPtr input = new zrtest::MemoryIO;
  Env() { api.status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000002a"}}); }
  // The files now in the directory.
  std::vector<std::string> files() const {
    std::string out;
    // ls ends each name with a newline, so splitting at every '\n' collects each name in turn; an
    // empty directory yields an empty vector.
    zrtest::runShell("ls " + dir.path(), &out);
    std::vector<std::string> names;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      names.push_back(out.substr(at, end - at));
    return names;
  }
};

bool exists(const RString& path) { return ::access(path.chars(), F_OK) == 0; }

// Each row pairs a status with the expected result: "kvserver 2.39" counts as older and "kvserver
// 2.40" and "3.0" do not; the Sid is read as hex, so 0x0000002a gives 42. The null row replaces
// the status with an empty object, which must give older and id 0.
TEST(ZRXParseManagerTest, ServerGenerationAndIdComeFromTheServerStatus) {
  struct Case {
    const char* version;
    const char* sid;
    bool older;
    uint32_t id;
  } cases[] = {
      {"kvserver 2.40", "0x0000002a", false, 42},
      {"kvserver 2.39", "0x00000007", true, 7},
      {"3.0", "0x00000001", false, 1},
      {nullptr, nullptr, true, 0},  // a failed call gives an empty object
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "failed");
    Env s;
    s.api.status =
        c.version ? zrtest::obj({{"Version", c.version}, {"Sid", c.sid}}) : ZR_API_Object();
    TestManager m(&s.api, s.input);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.oldServer(), c.older);
    EXPECT_EQ(m.serverId(), c.id);
    // Construction asks the server exactly once, with serverStat, whatever the status holds.
    EXPECT_EQ(s.api.calls, std::vector<std::string>({"serverStat"}));
    EXPECT_EQ(m.scope(), 0);
    EXPECT_EQ(m.progress(), nullptr);
    EXPECT_FALSE(m.intoRoot() || m.authImport());
  }
}

// With no callback passed, the manager owns one that starts in warning mode 1 and error mode 2.
// pushWarnings answers 1 in modes 1 and 0, and pushErrors answers 1 in mode 0 and 2 in mode 2, yet
// nothing reaches stderr.
TEST(ZRXParseManagerTest, WithoutACallbackTheManagerMakesASilentOne) {
  Env s;
  zrtest::StderrCapture err;
  {
    TestManager m(&s.api, s.input);
    ZR_API_APPS_Callback* cb = m.callback();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->warningMode(), 1);
    EXPECT_EQ(cb->errorMode(), 2);
    cb->pushRecordedMessages(make_apps_error(30013, 40));
    EXPECT_EQ(cb->pushWarnings(make_apps_error(30013, 22)), 1);
    cb->setWarningMode(0);
    cb->setErrorMode(0);
    EXPECT_EQ(cb->pushWarnings(make_apps_error(30013, 22)), 1);
    EXPECT_EQ(cb->pushErrors(make_apps_error(30013, 4)), 1);
    cb->setErrorMode(2);
    EXPECT_EQ(cb->pushErrors(make_apps_error(30013, 5)), 2);
  }
  EXPECT_EQ(err.text(), "");  // nothing shown; the callback went with the manager (no leak)
}

// A callback passed in is used as is and is not deleted with the manager, so calls on it after the
// manager's scope must still work.
TEST(ZRXParseManagerTest, AGivenCallbackIsUsedAndKept) {
  Env s;
  class Kept : public ZR_API_APPS_Callback {
   protected:
    void messages() override {}
    int32_t askWarnings() override { return 0; }
    void ignoreWarnings() override {}
    void abortWarnings() override {}
    int32_t askErrors() override { return 0; }
    void ignoreErrors() override {}
    void abortErrors(bool) override {}
  } kept;
  {
    TestManager m(&s.api, s.input, &kept);
    EXPECT_EQ(m.callback(), &kept);
  }
  kept.recordErrors(make_apps_error(1, 8));  // still alive
  EXPECT_TRUE(kept.hasErrors());
}

TEST(ZRXParseManagerTest, ProgressStepsAreOneOverTheObjectCount) {
  Env s;
  TestManager m(&s.api, s.input);
  m.initProgress(4);  // no reporter: nothing to report, nothing fails
  m.incrProgress();
  zrtest::RecordingProgress p;
  m.setProgress(&p);
  // With a reporter, each initProgress reports 0 and each incrProgress reports the running total,
  // so 4 objects and 5 steps give six values, the last 5 × 0.25.
  m.initProgress(4);
  for (int i = 0; i < 5; ++i) m.incrProgress();
  EXPECT_EQ(p.sets, std::vector<float>({0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.25f}));  // not clamped
  p.sets.clear();
  m.initProgress(0);  // a file without an object index
  EXPECT_EQ(m.progressStep(), 0.0f);
  m.incrProgress();
  EXPECT_EQ(p.sets, std::vector<float>({0.0f, 0.0f}));
}

// The maps are multimaps: a second entry for the same key, even an identical pair, is kept beside
// the first rather than replacing it.
TEST(ZRXParseManagerTest, MapsKeepEveryEntry) {
  Env s;
  TestManager m(&s.api, s.input);
  const GOid a(1, 9), b(2, 9), c(3, 9);
  EXPECT_EQ(m.lookupOidMap(a), GOid());
  m.addToOidMap(a, b);
  m.addToOidMap(a, c);
  m.addToLinkedMap(a, b);
  m.addToLinkedMap(a, b);
  m.addToDeleteMap(b, c);
  m.addToDeleteMap(b, a);
  EXPECT_EQ(m.oidMap().count(a), 2u);
  // With two entries for a, the lookup answers the first one added, b.
  EXPECT_EQ(m.lookupOidMap(a), b);
  EXPECT_EQ(m.lookupOidMap(GOid(1, 8)), GOid());  // the high word counts
  EXPECT_EQ(m.linkedMap().count(a), 2u);
  EXPECT_EQ(m.deleteMap().count(b), 2u);
}

// Inserted anchors get the document id as ZR_DocID, plus ZR_AccessMode VersionControl when the
// flag is true; replaced anchors get ZR_AnchorID. Each call writes one record to its own file.
TEST(ZRXParseManagerTest, SourceAnchorsGoToTheirFilesWithTheirIds) {
  Env s;
  TestManager m(&s.api, s.input);
  const ZR_API_Object anchor =
      zrtest::obj({{"GOid", "0x00000001 0x00000005"}, {"Position", "1 2"}});
  m.addSrcAnchorToInsert("0x0000002a 0x00000010", anchor, false);
  m.addSrcAnchorToInsert("0x0000002a 0x00000011", anchor, true);
  m.addSrcAnchorToReplace("0x0000002a 0x00000020", anchor);
  EXPECT_EQ(anchor.count(), 2);  // the caller's object is not changed
  EXPECT_EQ(m.srcAnchorsToInsert().count(), 2);
  EXPECT_EQ(m.srcAnchorsToReplace().count(), 1);
  // The records are read back only after both files are closed.
  ASSERT_TRUE(m.closeSrcAnchorsToInsert());
  ASSERT_TRUE(m.closeSrcAnchorsToReplace());
  std::vector<TmpRecord> first, second;
  ASSERT_TRUE(zrtest::readTmpRecords(zrtest::str(m.srcAnchorsToInsert().fileName()), &first));
  ASSERT_TRUE(zrtest::readTmpRecords(zrtest::str(m.srcAnchorsToReplace().fileName()), &second));
  EXPECT_EQ(first, std::vector<TmpRecord>({{{"GOid", "0x00000001 0x00000005"},
                                            {"Position", "1 2"},
                                            {"ZR_DocID", "0x0000002a 0x00000010"}},
                                           {{"GOid", "0x00000001 0x00000005"},
                                            {"Position", "1 2"},
                                            {"ZR_AccessMode", "VersionControl"},
                                            {"ZR_DocID", "0x0000002a 0x00000011"}}}));
  EXPECT_EQ(second, std::vector<TmpRecord>({{{"GOid", "0x00000001 0x00000005"},
                                             {"Position", "1 2"},
                                             {"ZR_AnchorID", "0x0000002a 0x00000020"}}}));
}

// For each of three umasks, the files of two managers must be created with mode 0600 exactly, must
// have distinct names under TMPDIR, and must all be removed when the managers go, even a file left
// with an unclosed record.
TEST(ZRXParseManagerTest, TemporaryFilesArePrivateSeparateAndRemoved) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    Env s;
    // The mask is set before the managers exist and restored after they are gone, so every file is
    // created under it.
    const mode_t old = ::umask(mask);
    RString names[4];
    {
      TestManager one(&s.api, s.input), two(&s.api, s.input);
      ASSERT_TRUE(one.ok() && two.ok());
      names[0] = one.srcAnchorsToInsert().fileName();
      names[1] = one.srcAnchorsToReplace().fileName();
      names[2] = two.srcAnchorsToInsert().fileName();
      names[3] = two.srcAnchorsToReplace().fileName();
      for (int i = 0; i < 4; ++i) {
        // Even slots hold insert files, named zrx_tmp1_…, and odd slots hold replace files, named
        // zrx_tmp2_…; rfind at position 0 returning 0 means the name starts with that prefix.
        EXPECT_EQ(zrtest::str(names[i]).rfind(s.dir.path() + "/zrx_tmp" + (i % 2 ? "2_" : "1_"), 0),
                  0u);
        for (int j = 0; j < i; ++j) EXPECT_NE(zrtest::str(names[i]), zrtest::str(names[j]));
        struct stat st;
        // lstat looks at the path itself, so a link in place of the file would not pass the mode
        // check.
        ASSERT_EQ(::lstat(names[i].chars(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
      one.addSrcAnchorToInsert("x", zrtest::obj({{"Name", "a"}}), false);
      ASSERT_TRUE(two.closeSrcAnchorsToInsert());  // one left unfinished, as after a failed import
    }
    ::umask(old);
    for (const RString& n : names) EXPECT_FALSE(exists(n)) << n.chars();
    // The empty listing also rules out any other file, not just the four names.
    EXPECT_TRUE(s.files().empty());
  }
}

// When TMPDIR names a regular file, no temporary file can be made: the manager reports not ok,
// closing fails, the reason goes to stderr and the directory holds only that file.
TEST(ZRXParseManagerTest, ATemporaryFileThatCannotBeCreatedFailsTheManager) {
  Env s;
  const std::string notADirectory = s.dir.path() + "/file";
  zrtest::writeFile(notADirectory, "x");
  // This scope overrides the Env's TMPDIR until the test ends.
  zrtest::EnvScope tmpdir("TMPDIR", notADirectory.c_str());
  zrtest::StderrCapture err;
  {
    TestManager m(&s.api, s.input);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.closeSrcAnchorsToInsert());
  }
  EXPECT_NE(err.text().find("ZRXParseManager::ZRXParseManager(): Creation of tmp file failed"),
            std::string::npos);
  EXPECT_EQ(s.files(), std::vector<std::string>({"file"}));
}

// A null API or a null input stops the process with the message shown; the parentheses are escaped
// because the matcher takes a regular expression.
TEST(ZRXParseManagerDeathTest, NullApiOrInputAsserts) {
  Env s;
  EXPECT_DEATH(TestManager(nullptr, s.input),
               "ZRXParseManager::ZRXParseManager\\(\\): ZR_API\\* not set");
  EXPECT_DEATH(TestManager(&s.api, TransparentIOPtr()),
               "ZRXParseManager::ZRXParseManager\\(\\): TransparentIOPtr not set");
}

}  // namespace
