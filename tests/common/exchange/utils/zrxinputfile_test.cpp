// The input file manager: one open file per name, at most its limit open
// (least recently used closed first, never a file in use), failed names
// tried again; the configuration file manager's paths. Which files are open
// is read from the process's descriptors.
#include "common/exchange/utils/zrxinputfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/fds.h"
#include "kit/strings.h"

namespace {

// A directory of small files "f0", "f1", ..., with their paths resolved as
// the process's descriptors show them.
class Files {
 public:
  explicit Files(int32_t count) {
    char* real = ::realpath(dir_.path().c_str(), nullptr);
    root_ = real;
    ::free(real);
    for (int32_t i = 0; i < count; ++i) zrtest::writeFile(path(i), "file " + std::to_string(i));
  }
  std::string path(int32_t i) const { return root_ + "/f" + std::to_string(i); }
  const std::string& root() const { return root_; }
  bool isOpen(int32_t i) const { return zrtest::openPaths().count(path(i)) > 0; }
  // The indexes of the files this process holds open.
  std::vector<int32_t> open(int32_t count) const {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i)
      if (isOpen(i)) v.push_back(i);
    return v;
  }

 private:
  zrtest::TempDir dir_;
  std::string root_;
};

std::string readAll(ZRXInputFile* file) {
  int32_t position = 0;
  RString text;
  if (!file->read(position, text, file->size())) return "<failed>";
  return zrtest::str(text);
}

TEST(ZRXInputFileManagerTest, OneOpenFilePerNameAndTheLeastRecentlyUsedClosedAtTheLimit) {
  Files files(17);
  ZRXInputFileManager manager(16);
  std::vector<ZRXInputFile*> got;
  for (int32_t i = 0; i < 16; ++i) got.push_back(manager.getFile(files.path(i).c_str()));
  EXPECT_EQ(manager.openCount(), 16);
  EXPECT_EQ(files.open(17).size(), 16u);

  // The same name gives the same object and opens nothing more; it also
  // makes f0 the most recently used.
  EXPECT_EQ(manager.getFile(files.path(0).c_str()), got[0]);
  EXPECT_EQ(files.open(17).size(), 16u);

  ZRXInputFile* last = manager.getFile(files.path(16).c_str());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(readAll(last), "file 16");
  EXPECT_EQ(manager.openCount(), 16);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_TRUE(files.isOpen(0));
  EXPECT_EQ(readAll(manager.getFile(files.path(0).c_str())), "file 0");
}

TEST(ZRXInputFileManagerTest, ANameThatCannotBeOpenedIsTriedAgain) {
  Files files(2);
  ZRXInputFileManager manager(1);
  ASSERT_NE(manager.getFile(files.path(0).c_str()), nullptr);
  const std::string later = files.root() + "/later";
  EXPECT_EQ(manager.getFile(later.c_str()), nullptr);
  // The failed open had already closed the least recently used file.
  EXPECT_EQ(manager.openCount(), 0);
  EXPECT_FALSE(files.isOpen(0));

  zrtest::writeFile(later, "now here");
  ZRXInputFile* file = manager.getFile(later.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(file), "now here");
  EXPECT_EQ(manager.openCount(), 1);
}

// A file held through Ref is in use: the manager opens more files than its
// limit rather than close it, and closes the surplus once the users are
// gone.
TEST(ZRXInputFileManagerTest, AFileInUseIsNeverClosed) {
  Files files(5);
  ZRXInputFileManager manager(2);
  Ref<ZRXInputFile> a = manager.getFile(files.path(0).c_str());
  Ref<ZRXInputFile> b = manager.getFile(files.path(1).c_str());
  ASSERT_TRUE(a.ok() && b.ok());

  ZRXInputFile* c = manager.getFile(files.path(2).c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(manager.openCount(), 3);
  EXPECT_EQ(files.open(5), (std::vector<int32_t>{0, 1, 2}));

  // With f1 released, the unused f1 and f2 are closed to make room; f0,
  // the least recently used, stays.
  b = Ref<ZRXInputFile>();
  ASSERT_NE(manager.getFile(files.path(3).c_str()), nullptr);
  EXPECT_EQ(files.open(5), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(manager.openCount(), 2);

  a = Ref<ZRXInputFile>();
  ASSERT_NE(manager.getFile(files.path(4).c_str()), nullptr);
  EXPECT_EQ(files.open(5), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(manager.openCount(), 2);
}

TEST(ZRXInputFileManagerTest, AHolderMayOutliveTheManager) {
  Files files(2);
  Ref<ZRXInputFile> held;
  {
    ZRXInputFileManager manager(4);
    held = manager.getFile(files.path(0).c_str());
    ASSERT_NE(manager.getFile(files.path(1).c_str()), nullptr);
  }
  EXPECT_EQ(files.open(2), (std::vector<int32_t>{0}));
  EXPECT_EQ(readAll(held.ptr()), "file 0");
  held = Ref<ZRXInputFile>();
  EXPECT_TRUE(files.open(2).empty());
}

// A process without standard input gets descriptor 0 for the first file it
// opens; that file must work like any other.
TEST(ZRXInputFileManagerTest, AFileOnDescriptorZeroIsUsable) {
  Files files(1);
  const int code = zrtest::runInChild([&] {
    ::close(0);
    ZRXInputFileManager manager(1);
    ZRXInputFile* file = manager.getFile(files.path(0).c_str());
    CHILD_CHECK(file != nullptr);
    CHILD_CHECK(file->pageFile().fd() == 0);
    CHILD_CHECK(readAll(file) == "file 0");
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(ZRXConfigurationFileManagerTest, FilesAreNamedByConfigurationInItsDirectory) {
  EXPECT_EQ(zrtest::str(ZRXConfigurationAccess::fileName(26)), "ZRConfiguration_0000001a.zrx");
  EXPECT_EQ(zrtest::str(ZRXConfigurationAccess::fileName(0xff000001u)),
            "ZRConfiguration_ff000001.zrx");

  Files files(0);
  const std::string path = files.root() + "/ZRConfiguration_0000001a.zrx";
  zrtest::writeFile(path, "<ZRX_FILE>");
  ZRXConfigurationFileManager manager(files.root().c_str(), 16);
  EXPECT_EQ(manager.openCount(), 0);  // nothing is opened before it is asked for

  ZRXInputFile* file = manager.getConfigurationFile(26);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(zrtest::str(file->name()), path);
  EXPECT_EQ(manager.getFile("ZRConfiguration_0000001a.zrx"), file);
  EXPECT_EQ(manager.openCount(), 1);
  EXPECT_EQ(readAll(file), "<ZRX_FILE>");
  EXPECT_EQ(manager.getConfigurationFile(27), nullptr);
}

}  // namespace
