// Files written by the configuration save (ZR_API_saveconf over the tests'
// scripted tree, kit/faketree.h: collections, a member in two collections,
// an object of another server, a versioned document with its history,
// anchors, content), imported whole with a manager that ignores every
// version.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/file.h"
#include "importmanager.h"
#include "kit/capture.h"
#include "kit/faketree.h"

namespace {

using zrtest::ImportManager;
typedef std::vector<std::string> Lines;

const char* const kTricky = "x\"/><CONTAINER>";

// Saves the tree into dir; the history entry 1.0 of V carries kTricky as
// its TimeCreated.
std::string saveTree(const std::string& dir) {
  zrtest::FakeApi api;
  zrtest::FakeTree tree;
  tree.build(api);
  for (ZR_API_Object& entry : api.historyOf[tree.v]) {
    if (ImportManager::idOf(entry) != tree.v10) continue;
    entry.remove("TimeCreated");
    entry.insert(ZR_API_Attribute("TimeCreated", kTricky));
  }
  const std::string path = dir + "/ZRConfiguration_ff000001.zrx";
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(path.c_str());
  in.version = "1.0";
  in.configuration = "0xff000001";
  in.objects.insert(ZR_API_String(tree.root.c_str()));
  ZR_API_saveconf application(&api);
  EXPECT_FALSE(application.saveconf(in).error.error());
  return path;
}

struct SavedImport {
  explicit SavedImport(const std::string& path) {
    api.status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000002a"}});
    api.objects["coll"] = zrtest::obj({{"GOid", "0x0000002a 0x00000005"}});
    KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
    input = new TransparentFileIO(file);
    manager.reset(new ImportManager(&api, input));
    manager->setScope(2);
  }
  Lines run() {
    ZRExchangeIn in;
    return zrtest::reasonLines(*in.import(*manager, "coll", false).impl_());
  }
  zrtest::FakeApi api;
  TransparentIOPtr input;
  std::unique_ptr<ImportManager> manager;
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ZRXImportSavedTest, ASavedConfigurationRunsEveryCallbackAndChangesNothing) {
  zrtest::TempDir dir;
  const std::string path = saveTree(dir.path());
  const std::string text = zrtest::readFile(path);
  ASSERT_EQ(std::string::npos, text.find("<AUTHENTICATION"));
  ZRXInputFileManager files(4);
  ZRXDirectAccess access(&files);
  uint32_t users = 0, objects = 0;
  ASSERT_TRUE(access.countObjects(path.c_str(), users, objects));
  SavedImport s(path);
  zrtest::RecordingProgress progress;
  s.manager->setProgress(&progress);
  s.manager->initProgress(objects);
  s.api.calls.clear();
  EXPECT_EQ(Lines{}, s.run());
  // Every VERSION of a collection or document decided once; anchors are
  // versions of anchor lists, not decided.
  const Lines decided = s.manager->callsOf("getState");
  const size_t anchors = countOf(text, "<SRC_ANCHORS>") + countOf(text, "<DEST_ANCHORS>");
  EXPECT_GT(anchors, 0u);
  EXPECT_EQ(std::set<std::string>(decided.begin(), decided.end()).size(), decided.size());
  EXPECT_GE(countOf(text, "<VERSION "), decided.size());
  EXPECT_FALSE(decided.empty());
  // One step for every version and every anchor.
  EXPECT_NEAR(1.0, progress.fraction(), 1e-5);
  // One check per collection: Root, A, S, B.
  EXPECT_EQ(countOf(text, "<CONTAINER>"), s.manager->callsOf("checkObjectsToDelete").size());
  for (const std::string& call : s.api.calls) {
    const std::string op = call.substr(0, call.find(' '));
    EXPECT_TRUE(op == "object" || op == "parents" || op == "find" || op == "history" ||
                op == "setProgress")
        << call;
  }
  // The remote member (in global scope, no dummy here): left to the
  // second phase under its exported id.
  EXPECT_EQ(Lines{"find RemoteID=0x00000009 0x00000050|"}, s.api.callsOf("find"));
  EXPECT_EQ(1u, s.manager->linkedMap().size());
}

// The save escapes TimeCreated; the history record holds the text exactly,
// and what looks like markup in it opens no CONTAINER.
TEST(ZRXImportSavedTest, AnEscapedTimeCreatedReadsBackExactly) {
  zrtest::TempDir dir;
  SavedImport s(saveTree(dir.path()));
  EXPECT_EQ(Lines{}, s.run());
  size_t found = 0;
  for (const std::string& history : s.manager->histories)
    found += countOf(history, std::string("TimeCreated=") + kTricky + "\n");
  EXPECT_EQ(1u, found);
  EXPECT_EQ(4u, s.manager->callsOf("checkObjectsToDelete").size());
}

TEST(ZRXImportSavedTest, AFileCutAfterAnyVersionEndsWithoutAReason) {
  zrtest::TempDir dir;
  const std::string path = saveTree(dir.path());
  const std::string text = zrtest::readFile(path);
  const std::string cutPath = dir.path() + "/cut.zrx";
  size_t cuts = 0;
  for (size_t at = text.find("</VERSION>"); at != std::string::npos;
       at = text.find("</VERSION>", at + 1)) {
    const size_t end = at + std::string("</VERSION>").size();
    SCOPED_TRACE(end);
    zrtest::writeFile(cutPath, text.substr(0, end));
    SavedImport s(cutPath);
    EXPECT_EQ(Lines{}, s.run());
    EXPECT_FALSE(s.manager->callsOf("getState").empty());
    ++cuts;
  }
  EXPECT_GT(cuts, 5u);
}

}  // namespace
