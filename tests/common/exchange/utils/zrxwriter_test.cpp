// The exchange file writer: buffering and the byte count, what reaches the
// file and when, removal of an unfinished file, and a failed write (a file
// size limit) that must end the file.
#include "common/exchange/utils/zrxwriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

long sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string pattern(size_t n, size_t seed = 0) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// Each case works on a fresh directory; file is the path it writes.
TEST(ZRXWriterTest, BuffersCountsAndCompletesOrRemovesTheFile) {
  struct Case {
    const char* label;
    std::function<void(const std::string& dir, const std::string& file)> run;
  };
  const Case cases[] = {
      {"10 bytes stay buffered until close",
       [](const std::string&, const std::string& file) {
         ZRXWriter w;
         ASSERT_TRUE(w.open(file.c_str(), 0));
         ASSERT_TRUE(w.write("0123456789"));
         EXPECT_EQ(w.offset(), 10);
         EXPECT_EQ(sizeOf(file), 0);
         EXPECT_TRUE(w.close());
         EXPECT_EQ(zrtest::readFile(file), "0123456789");
       }},
      {"exactly 65536 bytes in pieces do not flush; the next byte flushes first",
       [](const std::string&, const std::string& file) {
         const std::string data = pattern(65536 + 1);
         ZRXWriter w;
         ASSERT_TRUE(w.open(file.c_str(), 0));
         for (size_t at = 0; at < 65536; at += 4096) ASSERT_TRUE(w.write(data.data() + at, 4096));
         EXPECT_EQ(w.offset(), 65536);
         EXPECT_EQ(sizeOf(file), 0);
         ASSERT_TRUE(w.write(data.data() + 65536, 1));
         EXPECT_EQ(sizeOf(file), 65536);
         EXPECT_EQ(w.offset(), 65537);
         EXPECT_TRUE(w.close());
         EXPECT_EQ(zrtest::readFile(file), data);
       }},
      {"a single piece of 100000 bytes is buffered whole",
       [](const std::string&, const std::string& file) {
         const std::string data = pattern(100000);
         ZRXWriter w;
         ASSERT_TRUE(w.open(file.c_str(), 0));
         ASSERT_TRUE(w.write(data.data(), static_cast<int32_t>(data.size())));
         EXPECT_EQ(sizeOf(file), 0);
         EXPECT_TRUE(w.flush());
         EXPECT_EQ(zrtest::readFile(file), data);
         ASSERT_TRUE(w.write("!"));
         EXPECT_EQ(w.offset(), 100001);
         EXPECT_TRUE(w.close());
         EXPECT_EQ(zrtest::readFile(file), data + "!");
       }},
      {"opened and written but never closed: no file, also after partial flushes",
       [](const std::string&, const std::string& file) {
         {
           ZRXWriter w;
           ASSERT_TRUE(w.open(file.c_str(), 0));
           const std::string piece = pattern(7000);
           for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.write(piece.c_str()));
           EXPECT_GT(sizeOf(file), 0);  // flushed in part
         }
         EXPECT_FALSE(exists(file));
       }},
      {"a writer whose open failed touches no file",
       [](const std::string& dir, const std::string&) {
         const std::string missing = dir + "/no/such/dir/f.zrx";
         {
           ZRXWriter w;
           EXPECT_FALSE(w.open(missing.c_str(), 0));
           EXPECT_TRUE(w.close());
         }
         EXPECT_FALSE(exists(dir + "/no"));
       }},
      {"open truncates an existing file",
       [](const std::string&, const std::string& file) {
         zrtest::writeFile(file, "an older and longer content");
         ZRXWriter w;
         ASSERT_TRUE(w.open(file.c_str(), 0));
         EXPECT_EQ(sizeOf(file), 0);
         ASSERT_TRUE(w.write("new"));
         EXPECT_TRUE(w.close());
         EXPECT_EQ(zrtest::readFile(file), "new");
       }},
      {"a completed file is kept by the destructor",
       [](const std::string&, const std::string& file) {
         {
           ZRXWriter w;
           ASSERT_TRUE(w.open(file.c_str(), 0));
           ASSERT_TRUE(w.write(pattern(70000).c_str()));
           ASSERT_TRUE(w.write("end"));
           EXPECT_TRUE(w.close());
         }
         EXPECT_EQ(zrtest::readFile(file), pattern(70000) + "end");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zrtest::TempDir dir;
    c.run(dir.path(), dir.path() + "/out.zrx");
  }
}

TEST(ZRXWriterTest, CreatesTheFileWith0666LessTheUmask) {
  zrtest::TempDir dir;
  const std::string file = dir.path() + "/m.zrx";
  const mode_t old = ::umask(027);
  ZRXWriter w;
  const bool opened = w.open(file.c_str(), 0);
  ::umask(old);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(w.close());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ZRXWriterDeathTest, OtherModesAreNotImplemented) {
  zrtest::TempDir dir;
  const std::string file = dir.path() + "/x.zrx";
  EXPECT_DEATH(
      {
        ZRXWriter w;
        w.open(file.c_str(), 1);
      },
      "Not implemented yet");
}

// Under a file size limit below the data (SIGXFSZ ignored, so the write
// call fails with EFBIG): the first short flush ends the file. Every later
// write and flush fails, nothing is written twice, close fails, and the
// destructor removes the file.
TEST(ZRXWriterTest, AFailedWriteIsFinalAndTheFileIsRemoved) {
  zrtest::TempDir dir;
  const std::string file = dir.path() + "/big.zrx";
  const long limit = 150000;
  const int code = zrtest::runInChild([&]() {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r;
    r.rlim_cur = r.rlim_max = static_cast<rlim_t>(limit);
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &r) == 0);
    // An export-sized mix: a tag, then base64-like lines of 77 bytes.
    std::string data;
    while (data.size() < 1000000) {
      data += "<VERSION CONTENT=\"TRUE\" GOID=\"00000001:" + std::to_string(data.size()) + "\">\n";
      for (int i = 0; i < 20; ++i) data += pattern(76, data.size()) + "\n";
    }
    auto w = std::make_unique<ZRXWriter>();
    CHILD_CHECK(w->open(file.c_str(), 0));
    zrtest::StderrCapture quiet;  // the file layer's perror line
    size_t at = 0, failedAt = 0;
    bool failed = false;
    while (at < data.size()) {
      const size_t n = std::min<size_t>(77, data.size() - at);
      const bool ok = w->write(data.data() + at, static_cast<int32_t>(n));
      if (failed) CHILD_CHECK(!ok);
      if (!ok && !failed) {
        failed = true;
        failedAt = at;
      }
      at += n;
    }
    CHILD_CHECK(failed);
    CHILD_CHECK(failedAt > static_cast<size_t>(limit) - 65536 - 77);
    CHILD_CHECK(!w->flush());
    CHILD_CHECK(!w->close());
    // What reached the file is a prefix of the data, each byte once.
    const std::string got = zrtest::readFile(file);
    CHILD_CHECK(static_cast<long>(got.size()) == limit);
    CHILD_CHECK(data.compare(0, got.size(), got) == 0);
    w.reset();
    CHILD_CHECK(!exists(file));
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(exists(file));
}

// A file that replaces another appears under its name only when close
// completed it, with mode 0600 whatever the umask; until then, and for
// good when the writer goes without close or its writes fail, the older
// file stays as it was. With unnamed files nothing else shows in the
// directory; without them the hidden name is all there is besides, and
// it goes with the writer.
TEST(ZRXWriterTest, AReplacingFileAppearsOnlyWhenComplete) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "hidden name");
    ZRXWriter::setUnnamedFiles(unnamed);
    zrtest::TempDir dir;
    const std::string file = dir.path() + "/out.zrx";
    const std::vector<std::string> alone = {"out.zrx"};
    const std::vector<std::string> writing =
        unnamed ? alone : std::vector<std::string>{".out.zrx.tmp", "out.zrx"};
    zrtest::writeFile(file, "older");
    const std::string data = pattern(200000);
    {
      const mode_t old = ::umask(0);
      ZRXWriter w;
      const bool opened = w.openReplacing(file.c_str());
      ::umask(old);
      ASSERT_TRUE(opened);
      ASSERT_TRUE(w.write(data.data(), static_cast<int32_t>(data.size())));
      ASSERT_TRUE(w.flush());
      EXPECT_EQ(zrtest::readFile(file), "older");
      EXPECT_EQ(zrtest::directoryEntries(dir.path()), writing);
      ASSERT_TRUE(w.close());
      EXPECT_EQ(zrtest::readFile(file), data);
      EXPECT_EQ(zrtest::directoryEntries(dir.path()), alone);
    }
    EXPECT_EQ(zrtest::readFile(file), data);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
      ZRXWriter w;
      ASSERT_TRUE(w.openReplacing(file.c_str()));
      ASSERT_TRUE(w.write("never completed"));
      ASSERT_TRUE(w.flush());
    }
    EXPECT_EQ(zrtest::readFile(file), data);
    EXPECT_EQ(zrtest::directoryEntries(dir.path()), alone);
    // A new name: nothing shows before close.
    const std::string fresh = dir.path() + "/fresh.zrx";
    {
      ZRXWriter w;
      ASSERT_TRUE(w.openReplacing(fresh.c_str()));
      ASSERT_TRUE(w.write("fresh"));
      ASSERT_TRUE(w.flush());
      EXPECT_FALSE(exists(fresh));
      ASSERT_TRUE(w.close());
    }
    EXPECT_EQ(zrtest::readFile(fresh), "fresh");
    ::unlink(fresh.c_str());
    // Writes that fail (a file size limit) leave the older file.
    const int code = zrtest::runInChild([&]() {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit r;
      r.rlim_cur = r.rlim_max = 100000;
      CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &r) == 0);
      zrtest::StderrCapture quiet;
      {
        ZRXWriter w;
        CHILD_CHECK(w.openReplacing(file.c_str()));
        w.write(data.data(), static_cast<int32_t>(data.size()));
        CHILD_CHECK(!w.close());
      }
      CHILD_CHECK(zrtest::readFile(file) == data);
      CHILD_CHECK(zrtest::directoryEntries(dir.path()) == alone);
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
  ZRXWriter::setUnnamedFiles(true);
}

}  // namespace
