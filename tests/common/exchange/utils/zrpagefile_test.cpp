// Input files read at any offset through the page cache: the bytes of a
// range against dd's, NUL bytes past the end as far as the page count
// goes, least-recently-used replacement of page buffers.
#include "common/exchange/utils/zrpagefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "common/exchange/utils/zrxinputfile.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// What dd reads from path: count bytes from offset (fewer at the end).
std::string ddRange(const std::string& path, int32_t offset, int32_t count) {
  std::string out;
  const std::string command =
      "dd if='" + path + "' iflag=skip_bytes,count_bytes bs=4096 skip=" + std::to_string(offset) +
      " count=" + std::to_string(count) + " status=none";
  EXPECT_EQ(zrtest::runShell(command, &out), 0) << command;
  return out;
}

TEST(ZRPageFileTest, RangesReadAsDdReadsThemWithNulsPastTheEnd) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f.zrx";
  zrtest::writeFile(path, randomBytes(10000, 7));  // pages 0 to 2; page count 3

  struct Case {
    const char* what;
    int32_t offset;
    int32_t length;
    bool ok;
    uint32_t pageCountAfter;
  } cases[] = {
      {"the head of the first page", 0, 10, true, 3},
      {"the tail of page 0, all of page 1, the head of page 2", 4000, 4300, true, 3},
      {"the last page: 1808 file bytes and 2288 NULs", 8192, 4096, true, 3},
      {"the page at the page count: NULs, and the count grows", 12288, 100, true, 4},
      {"a range that reaches the page at the count", 10000, 2289, true, 4},
      {"a page beyond the count", 16384, 1, false, 3},
      {"a negative position", -1, 10, false, 3},
      {"no bytes", 100, 0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<ZRXInputFile> file = new ZRXInputFile(path.c_str());
    ASSERT_TRUE(file->open());
    EXPECT_EQ(file->size(), 10000);
    int32_t position = c.offset;
    RString text("unchanged");
    EXPECT_EQ(file->read(position, text, c.length), c.ok);
    EXPECT_EQ(file->pageFile().cache()->pageCount(), c.pageCountAfter);
    if (!c.ok) {
      EXPECT_EQ(position, c.offset);
      EXPECT_EQ(zrtest::str(text), "unchanged");
      continue;
    }
    std::string expected = ddRange(path, c.offset, c.length);
    expected.resize(static_cast<size_t>(c.length), '\0');
    EXPECT_EQ(zrtest::str(text), expected);
    EXPECT_EQ(position, c.offset + c.length);
  }
}

TEST(ZRPageFileTest, ReadsOfNothingOrOfAClosedFileMoveNothing) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f.zrx";
  zrtest::writeFile(path, "0123456789");
  ZRPageFile file(path.c_str(), 4, 2);
  char buffer[8] = {};
  EXPECT_EQ(file.read(buffer, 4), 0);  // not open yet
  ASSERT_TRUE(file.open());
  file.seek(3);
  EXPECT_EQ(file.read(buffer, 0), 0);
  EXPECT_EQ(file.tell(), 3u);
  EXPECT_EQ(file.read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "34567");
  EXPECT_EQ(file.tell(), 8u);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.read(buffer, 4), 0);
  EXPECT_TRUE(file.close());

  ZRPageFile missing((dir.path() + "/none").c_str(), 4, 2);
  EXPECT_FALSE(missing.open());
  EXPECT_FALSE(missing.isOpen());
}

// A file larger than the positions a reader can hold (sparse, so it takes
// no room): a range may end at the largest position, never beyond it.
TEST(ZRPageFileTest, NoRangeEndsBeyondTheLargestPosition) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/big.zrx";
  std::string out;
  ASSERT_EQ(zrtest::runShell("truncate -s 3G '" + path + "'", &out), 0);
  Ref<ZRXInputFile> file = new ZRXInputFile(path.c_str());
  ASSERT_TRUE(file->open());
  RString text;
  int32_t position = INT32_MAX - 10;
  EXPECT_TRUE(file->read(position, text, 10));
  EXPECT_EQ(position, INT32_MAX);
  EXPECT_EQ(zrtest::str(text), std::string(10, '\0'));
  position = INT32_MAX - 10;
  EXPECT_FALSE(file->read(position, text, 100));
  EXPECT_EQ(position, INT32_MAX - 10);
}

// Sessions start other programs (CGI); they must not inherit exchange files.
TEST(ZRPageFileTest, TheDescriptorIsClosedOnExec) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f.zrx";
  zrtest::writeFile(path, "x");
  ZRPageFile file(path.c_str(), 4, 2);
  ASSERT_TRUE(file.open());
  EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

// The cache is observed by changing the file under it: a page still cached
// reads as before, a page read again from the file reads the new bytes.
TEST(ZRPageFileTest, TheLeastRecentlyUsedPageBufferIsReplaced) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f.zrx";
  const uint32_t kPages = ZRPageFile::kMaxPages + 1;
  const std::string before = randomBytes(kPages * ZRPageFile::kPageSize, 1);
  zrtest::writeFile(path, before);

  ZRPageFile file(path.c_str(), ZRPageFile::kPageSize, ZRPageFile::kMaxPages);
  ASSERT_TRUE(file.open());
  std::string page(ZRPageFile::kPageSize, '\0');
  auto readPage = [&](uint32_t n) {
    file.seek(n * ZRPageFile::kPageSize);
    EXPECT_EQ(file.read(&page[0], static_cast<int32_t>(page.size())),
              static_cast<int32_t>(page.size()));
    return page;
  };
  auto pageOf = [](const std::string& bytes, uint32_t n) {
    return bytes.substr(n * ZRPageFile::kPageSize, ZRPageFile::kPageSize);
  };
  for (uint32_t n = 0; n < ZRPageFile::kMaxPages; ++n) readPage(n);
  readPage(0);                      // page 0 is now the most recent
  readPage(ZRPageFile::kMaxPages);  // the 17th page takes page 1's buffer
  EXPECT_EQ(file.cache()->pages(), ZRPageFile::kMaxPages);

  const std::string after = randomBytes(before.size(), 2);
  zrtest::writeFile(path, after);
  for (uint32_t n = 0; n < kPages; ++n) {
    if (n == 1) continue;  // read last: reading it evicts another page
    SCOPED_TRACE(n);
    EXPECT_EQ(readPage(n), pageOf(before, n));
  }
  EXPECT_EQ(readPage(1), pageOf(after, 1));
}

}  // namespace
