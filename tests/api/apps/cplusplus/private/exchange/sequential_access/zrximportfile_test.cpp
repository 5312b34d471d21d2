// Whole saved-configuration-shaped files (written with the format's own
// classes) through the driver and every callback, with a manager that
// ignores every version: each VERSION is decided once, nothing on the
// server changes, the progress ends at 100 percent; files cut after a
// VERSION or damaged; LINKED members read by a second parse.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/file.h"
#include "importmanager.h"
#include "kit/capture.h"
#include "kit/savedconf.h"

namespace {

using zrtest::ImportManager;
using zrtest::SavedConfiguration;
using zrtest::SavedObject;
using zrtest::SavedVersion;
typedef std::vector<std::string> Lines;

SavedVersion savedVersion(const SavedConfiguration& c, uint32_t id, bool document,
                          const std::string& content = "") {
  SavedVersion v;
  v.id = id;
  v.document = document;
  v.meta = {{"GOid", c.goid(id).toString().chars()}, {"Name", "n" + std::to_string(id)}};
  if (document) {
    v.meta.push_back({"Path", "/d" + std::to_string(id)});
    v.hasContent = !content.empty();
    v.content = content;
  }
  return v;
}

SavedObject savedDocument(const SavedConfiguration& c, uint32_t id, const std::string& content) {
  SavedObject o;
  o.versions.push_back(savedVersion(c, id, true, content));
  return o;
}

// A collection 1 holding a document 2 with content and anchors, a
// collection 3 holding a versioned document (4, 5) without content; then a
// top-level document 6 with content.
SavedConfiguration tree(const std::string& bigContent = "content of six") {
  SavedConfiguration c;
  SavedObject one;
  one.collection = true;
  one.history = {1};
  one.versions.push_back(savedVersion(c, 1, false));
  SavedObject two = savedDocument(c, 2, "the content of document two");
  SavedObject anchor;
  anchor.versions.push_back(savedVersion(c, 20, false));
  two.versions[0].sourceAnchors.push_back(anchor);
  anchor.versions[0] = savedVersion(c, 21, false);
  two.versions[0].destinationAnchors.push_back(anchor);
  SavedObject three;
  three.collection = true;
  three.versions.push_back(savedVersion(c, 3, false));
  SavedObject versioned;
  versioned.history = {4, 5};
  versioned.versions.push_back(savedVersion(c, 4, true));
  versioned.versions.push_back(savedVersion(c, 5, true));
  three.children.push_back(versioned);
  one.children.push_back(two);
  one.children.push_back(three);
  c.outline.push_back(one);
  c.outline.push_back(savedDocument(c, 6, bigContent));
  return c;
}

std::vector<uint32_t> versionWords() { return {1, 2, 20, 21, 3, 4, 5, 6}; }

// A written configuration with its import: the manager reads the file as
// its input stream; direct, when set, gives it the file name and an input
// file manager.
struct FileImport {
  FileImport(SavedConfiguration& c, bool direct = false, ZR_API_APPS_Callback* callback = nullptr)
      : path(dir.path() + "/" + c.fileName()), files(4) {
    EXPECT_TRUE(c.write(path));
    api.status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000002a"}});
    api.objects["coll"] = zrtest::obj({{"GOid", "0x0000002a 0x00000005"}});
    open(direct, callback);
  }
  void open(bool direct, ZR_API_APPS_Callback* callback) {
    KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
    input = new TransparentFileIO(file);
    manager.reset(new ImportManager(&api, input, direct ? RString(path.c_str()) : RString(),
                                    direct ? &files : nullptr, callback));
  }
  Lines run() {
    ZRExchangeIn in;
    return zrtest::reasonLines(*in.import(*manager, "coll", false).impl_());
  }
  // The exported ids getState was asked about, in order.
  Lines decided() const {
    Lines out;
    for (const std::string& call : manager->callsOf("getState ")) out.push_back(call.substr(9));
    return out;
  }

  zrtest::TempDir dir;
  std::string path;
  zrtest::FakeApi api;
  ZRXInputFileManager files;
  TransparentIOPtr input;
  std::unique_ptr<ImportManager> manager;
};

std::string savedId(const SavedConfiguration& c, uint32_t id) {
  return c.goid(id).toString().chars();
}

TEST(ZRXImportFileTest, EveryVersionIsDecidedOnceAndTheProgressEndsAtOne) {
  SavedConfiguration c = tree();
  FileImport f(c);
  ZRXDirectAccess access(&f.files);
  uint32_t users = 0, objects = 0;
  ASSERT_TRUE(access.countObjects(f.path.c_str(), users, objects));
  EXPECT_EQ(versionWords().size(), objects);
  zrtest::RecordingProgress progress;
  f.manager->setProgress(&progress);
  f.manager->initProgress(objects);
  f.api.calls.clear();
  EXPECT_EQ(Lines{}, f.run());
  // The document and collection versions are decided, each once, in file
  // order; anchors are no versions of their own.
  Lines expected;
  for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u}) expected.push_back(savedId(c, id));
  EXPECT_EQ(expected, f.decided());
  EXPECT_NEAR(1.0, progress.fraction(), 1e-5);
  // Nothing but reads reached the server.
  for (const std::string& call : f.api.calls) {
    const std::string op = call.substr(0, call.find(' '));
    EXPECT_TRUE(op == "object" || op == "parents" || op == "find" || op == "history" ||
                op == "setProgress")
        << call;
  }
  // The members of each collection were checked.
  EXPECT_EQ(2u, f.manager->callsOf("checkObjectsToDelete").size());
}

// A file cut right after any VERSION's end tag ends with the input, without
// a reason; what was read before the cut was decided.
TEST(ZRXImportFileTest, AFileCutAfterAVersionEndsWithTheInput) {
  SavedConfiguration c = tree();
  FileImport whole(c);
  const std::string text = zrtest::readFile(whole.path);
  size_t cuts = 0;
  for (size_t at = text.find("</VERSION>"); at != std::string::npos;
       at = text.find("</VERSION>", at + 1)) {
    const size_t end = at + std::string("</VERSION>").size();
    SCOPED_TRACE(end);
    zrtest::writeFile(whole.path, text.substr(0, end));
    whole.open(false, nullptr);
    EXPECT_EQ(Lines{}, whole.run());
    // One decision per document or collection VERSION before the cut.
    const std::string head = text.substr(0, end);
    size_t versions = 0;
    for (size_t v = head.find("<VERSION "); v != std::string::npos;
         v = head.find("<VERSION ", v + 1))
      ++versions;
    EXPECT_LE(whole.decided().size(), versions);
    EXPECT_FALSE(whole.decided().empty());
    ++cuts;
  }
  EXPECT_EQ(versionWords().size(), cuts);
}

TEST(ZRXImportFileTest, AStrayEndTagFailsTheImport) {
  SavedConfiguration c = tree();
  FileImport f(c);
  std::string text = zrtest::readFile(f.path);
  const size_t at = text.find("</OUTLINE>");
  ASSERT_NE(std::string::npos, at);
  text.insert(at, "</CHILDREN>\n</CONTAINER>\n");
  zrtest::writeFile(f.path, text);
  f.open(false, nullptr);
  EXPECT_EQ(Lines{"30014/3"}, f.run());
}

// A LINKED member written later in the file is imported at once by a
// second parse at its offset, under this collection.
TEST(ZRXImportFileTest, AnInternalReferenceIsImportedOutOfOrderWithDirectAccess) {
  SavedConfiguration c = tree();
  c.outline[0].linked.push_back({6, "INTERNAL"});
  c.outline[0].linked.push_back({99, "INTERNAL"});  // not in the trailer: skipped
  FileImport f(c, true);
  EXPECT_EQ(Lines{}, f.run());
  Lines expected;
  for (uint32_t id : {1u, 6u, 2u, 3u, 4u, 5u, 6u}) expected.push_back(savedId(c, id));
  EXPECT_EQ(expected, f.decided());
  // The second parse gave the object the collection's versions as parents.
  ASSERT_EQ(7u, f.manager->parentsOfState.size());
  EXPECT_EQ(savedId(c, 1), f.manager->parentsOfState[1]);
  EXPECT_EQ("0x0000002a 0x00000005", f.manager->parentsOfState[6]);
  // The import's own input was given back after the second parse.
  EXPECT_TRUE(f.manager->input() == f.input);
}

// The object at the offset does not parse: the second parse reports once
// and ends; the main parse fails there later.
TEST(ZRXImportFileTest, ADamagedObjectEndsTheSecondParseAtItsFirstError) {
  // Content long enough that the file goes on for several pieces.
  SavedConfiguration c = tree(std::string(20000, 'x'));
  c.outline[0].linked.push_back({6, "INTERNAL"});
  zrtest::ListingCallback callback;
  callback.setErrorMode(ZR_API_APPS_Callback::kIgnoreAll);
  FileImport f(c, true, &callback);
  std::string text = zrtest::readFile(f.path);
  const size_t at = c.objectOffsets[6];
  ASSERT_EQ("<OBJECT>", text.substr(at, 8));
  text.replace(at, 8, "<OBJEKT>");
  zrtest::writeFile(f.path, text);
  f.open(true, &callback);
  EXPECT_EQ(Lines{"30014/3"}, f.run());
  EXPECT_EQ((Lines{"30022/4", "30022/2"}), callback.errors());
}

}  // namespace
