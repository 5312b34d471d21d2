// The stored-content reader: the decoded pieces of a CONTENT text against
// base64 -d for every piece length, its ends (empty text, no end tag, a
// file that cannot deliver), and a transfer that goes on while the file
// manager opens many other files.
#include "common/exchange/utils/zrxdirectcontent.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "kit/capture.h"
#include "kit/child.h"

namespace {

// An exchange-shaped file with one CONTENT element whose text is what
// `base64 -w 76` makes of a body of random bytes.
class ContentFile {
 public:
  explicit ContentFile(size_t bodySize, const std::string& name = "content.zrx") {
    std::mt19937 rng(static_cast<unsigned>(bodySize));
    std::string body(bodySize, '\0');
    for (char& c : body) c = static_cast<char>(rng() & 0xff);
    zrtest::writeFile(dir_.path() + "/body", body);
    EXPECT_EQ(zrtest::runShell("base64 -w 76 '" + dir_.path() + "/body'", &text_), 0);
    zrtest::writeFile(dir_.path() + "/body.b64", text_);
    EXPECT_EQ(zrtest::runShell("base64 -d '" + dir_.path() + "/body.b64'", &decoded_), 0);
    const std::string head = "<ZRX_FILE>\n<OBJECT GOID=\"ff000001:00000003\">\n<CONTENT>\n";
    offset_ = static_cast<int32_t>(head.size());
    write(name, head + text_ + "</CONTENT>\n</OBJECT>\n</ZRX_FILE>\n");
  }

  void write(const std::string& name, const std::string& bytes) {
    zrtest::writeFile(dir_.path() + "/" + name, bytes);
  }
  std::string path(const std::string& name = "content.zrx") const {
    return dir_.path() + "/" + name;
  }
  const std::string& dir() const { return dir_.path(); }
  // What base64 -d makes of the CONTENT text.
  const std::string& decoded() const { return decoded_; }
  int32_t offset() const { return offset_; }

 private:
  zrtest::TempDir dir_;
  std::string text_;
  std::string decoded_;
  int32_t offset_;
};

// Every piece until read gives less than 1; the last result in *end.
std::string readToEnd(ZRXDirectContent& content, int32_t length, int32_t* end) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(length));  // exactly length: overruns show
  int32_t n;
  while ((n = content.read(buffer.data(), length)) > 0)
    out.append(buffer.data(), static_cast<size_t>(n));
  *end = n;
  return out;
}

TEST(ZRXDirectContentTest, EveryPieceLengthDecodesTheWholeDocument) {
  ContentFile fixture(10000);
  ASSERT_EQ(fixture.decoded().size(), 10000u);
  Ref<ZRXInputFile> file = new ZRXInputFile(fixture.path().c_str());
  ASSERT_TRUE(file->open());
  for (int32_t length = 9; length <= 4096; ++length) {
    Ref<ZRXDirectContent> content = new ZRXDirectContent(file.ptr(), fixture.offset());
    int32_t end = -2;
    const std::string got = readToEnd(*content, length, &end);
    ASSERT_EQ(got, fixture.decoded()) << "piece length " << length;
    ASSERT_EQ(end, 0);
    ASSERT_TRUE(content->done());
    char buffer[16];
    ASSERT_EQ(content->read(buffer, 9), 0) << "a finished content stays finished";
  }
}

TEST(ZRXDirectContentTest, TheEndsOfAContentText) {
  ContentFile fixture(0);
  const std::string head = "<CONTENT>";
  fixture.write("empty.zrx", head + "</CONTENT>\n");
  fixture.write("cut.zrx", head + "QUJDREVG\nR0g=");  // "ABCDEFGH", no end tag
  fixture.write("far.zrx", head);

  struct Case {
    const char* what;
    const char* name;
    int32_t offset;
    const char* bytes;
    int32_t end;
  } cases[] = {
      {"an empty text is finished at the first read", "empty.zrx", 9, "", 0},
      {"a text cut by the end of the file ends at the NULs", "cut.zrx", 9, "ABCDEFGH", 0},
      {"a piece the file cannot deliver", "far.zrx", 1 << 20, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<ZRXInputFile> file = new ZRXInputFile(fixture.path(c.name).c_str());
    ASSERT_TRUE(file->open());
    Ref<ZRXDirectContent> content = new ZRXDirectContent(file.ptr(), c.offset);
    int32_t end = -2;
    EXPECT_EQ(readToEnd(*content, 64, &end), c.bytes);
    EXPECT_EQ(end, c.end);
    if (c.end < 0) {
      EXPECT_EQ(content->position(), c.offset);
    }
  }
}

// A transfer keeps its file across other queries: opening 20 other files
// through a manager that keeps 16 must not close the file under it.
TEST(ZRXDirectContentTest, ATransferOutlivesTheOpeningOfManyOtherFiles) {
  ContentFile fixture(100000, "ZRConfiguration_ff000001.zrx");
  for (uint32_t id = 0xff000002u; id < 0xff000002u + 20; ++id) {
    fixture.write(zrtest::str(ZRXConfigurationAccess::fileName(id)), "<ZRX_FILE/>\n");
  }
  ZRXConfigurationFileManager manager(fixture.dir().c_str(), 16);
  ZRXInputFile* file = manager.getConfigurationFile(0xff000001u);
  ASSERT_NE(file, nullptr);
  Ref<ZRXDirectContent> content = new ZRXDirectContent(file, fixture.offset());

  char buffer[4096];
  int32_t n = content->read(buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::string got(buffer, static_cast<size_t>(n));
  for (uint32_t id = 0xff000002u; id < 0xff000002u + 20; ++id) {
    ASSERT_NE(manager.getConfigurationFile(id), nullptr);
  }
  EXPECT_EQ(manager.openCount(), 16);
  EXPECT_EQ(manager.getConfigurationFile(0xff000001u), file) << "still open, still the same";

  int32_t end = -2;
  got += readToEnd(*content, sizeof buffer, &end);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(got, fixture.decoded());
}

TEST(ZRXDirectContentDeathTest, APieceMustHoldTheCarriedCharacters) {
  ContentFile fixture(10);
  Ref<ZRXInputFile> file = new ZRXInputFile(fixture.path().c_str());
  ASSERT_TRUE(file->open());
  Ref<ZRXDirectContent> content = new ZRXDirectContent(file.ptr(), fixture.offset());
  char buffer[8];
  EXPECT_DEATH(content->read(buffer, 8), "ZRXDirectContent::read\\(\\): a piece needs at least 9");
}

}  // namespace
