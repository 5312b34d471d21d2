// The direct-content spool source over a direct-content stand-in of the
// test's own, into the sink the executor uses (ToTransparentIO, time-out
// -1, maxwrite 4096, maxcache 10) on a scripted stream.
#include "server/kvserver/zrfromdirectcontent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exchange/utils/ref.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"
#include "kit/savedconf.h"
#include "kit/spool.h"

namespace zrfromdirectcontenttest {

// Hands out its text in reads of at most the length asked for; fails the
// read with index failAt. Counts its reads and its deletion.
class StandInContent : public ZRXDirectContent {
 public:
  StandInContent(std::string text, int failAt, bool* deleted)
      : text_(std::move(text)), failAt_(failAt), deleted_(deleted) {}
  ~StandInContent() override { *deleted_ = true; }
  int32_t read(char* buffer, int32_t length) override {
    lengths.push_back(length);
    if (static_cast<int>(lengths.size()) - 1 == failAt_) return -1;
    const size_t n = std::min(static_cast<size_t>(length), text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  std::vector<int32_t> lengths;

 private:
  std::string text_;
  size_t at_ = 0;
  int failAt_;
  bool* deleted_;
};

std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

const char kHeader[] = "KVHDR\nver=1\ntype=7\nsz=9\nZ=0\n";

TEST(ZRFromDirectContentTest, HeaderFirstThenTheContentInPieces) {
  struct Case {
    const char* name;
    size_t size;
    int failAt;
    size_t delivered;     // content bytes the client receives
    size_t contentReads;  // reads of the stand-in, the last one ending it
  };
  const Case cases[] = {
      {"whole", 10000, -1, 10000, 4},
      {"empty", 0, -1, 0, 1},
      {"exact multiple", 8192, -1, 8192, 3},
      {"failing in the middle", 10000, 1, 4096, 2},
  };
  for (const Case& c : cases) {
    bool deleted = false;
    StandInContent* stand = new StandInContent(content(c.size), c.failAt, &deleted);
    Ref<ZRXDirectContent> ref(stand);

    FromArgs args;  // the defaults, and the executor's header chunk
    const std::string header(kHeader, sizeof kHeader);
    char* block = new char[header.size()];
    header.copy(block, header.size());
    args.data.append(
        SpoolDataPtr(block, static_cast<int32_t>(header.size()), SpoolDataPtr::kHeader));

    SmartPtr<zrtest::ScriptedIO> io = new zrtest::ScriptedIO;
    SmartPtr<zrtest::CountingSpooler> sp = new zrtest::CountingSpooler;
    sp->from(new ZRFromDirectContent(args, ref));
    ref = Ref<ZRXDirectContent>();
    SmartPtr<ToTransparentIO> sink =
        new ToTransparentIO(nullptr, TransparentIOPtr(io.ptr()), -1, 4096, 10);
    sp->to(sink.ptr());
    sp->begin();
    for (int i = 0; i < 100 && sp->doneCalls == 0; ++i) sink->outputReady(io.ptr());

    EXPECT_EQ(sp->doneCalls, 1) << c.name;
    EXPECT_TRUE(sp->ok()) << c.name;  // a failed read ends the data, no error
    EXPECT_EQ(io->written.substr(0, header.size()), header) << c.name;
    EXPECT_TRUE(io->written.substr(header.size()) == content(c.size).substr(0, c.delivered))
        << c.name;
    EXPECT_EQ(stand->lengths.size(), c.contentReads) << c.name;
    for (int32_t n : stand->lengths) EXPECT_EQ(n, 4096) << c.name;
    EXPECT_EQ(io->writeSizes.front(), static_cast<int>(header.size())) << c.name;
    EXPECT_FALSE(deleted) << c.name;  // the source still holds it
    sp = nullptr;
    EXPECT_TRUE(deleted) << c.name;  // released with the source
  }
}

TEST(ZRFromDirectContentTest, NeverReadsMoreThanTheSinkHolds) {
  bool deleted = false;
  StandInContent* stand = new StandInContent(content(400 * 1024), -1, &deleted);
  SmartPtr<zrtest::ScriptedIO> io = new zrtest::ScriptedIO;
  SmartPtr<zrtest::CountingSpooler> sp = new zrtest::CountingSpooler;
  sp->from(new ZRFromDirectContent(Ref<ZRXDirectContent>(stand), nullptr, -1, 4096, 20));
  SmartPtr<ToTransparentIO> sink =
      new ToTransparentIO(nullptr, TransparentIOPtr(io.ptr()), -1, 4096, 10);
  sp->to(sink.ptr());
  sp->begin();
  // Until the sink writes, only its cache's worth has been decoded.
  EXPECT_EQ(stand->lengths.size(), 10u);
  EXPECT_EQ(sink->cached(), 10);
  sink->outputReady(io.ptr());
  EXPECT_EQ(stand->lengths.size(), 10u);  // not asked again before the cache ran empty
  for (int i = 0; i < 1000 && sp->doneCalls == 0; ++i) sink->outputReady(io.ptr());
  EXPECT_EQ(sp->doneCalls, 1);
  EXPECT_EQ(io->written.size(), 400u * 1024u);
}

// The reader of a saved configuration's file as the source: the client gets
// the header and then the file's decoded content, byte for byte.
TEST(ZRFromDirectContentTest, DeliversAFilesDecodedContent) {
  zrtest::SavedConfiguration file(0xff000042u);
  zrtest::SavedObject doc;
  doc.versions.resize(1);
  doc.versions[0].id = 3;
  doc.versions[0].document = true;
  doc.versions[0].hasContent = true;
  std::string body = content(30000);
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i * 31);
  doc.versions[0].content = body;
  file.outline = {doc};
  zrtest::SavedDirectory directory;
  ASSERT_TRUE(directory.add(file));
  ZRXConfigurationAccess access(&directory.manager);
  Ref<ZRXDirectContent> reader = access.getContent(GOid(3, 0xff000042u));
  ASSERT_TRUE(reader.ok());

  FromArgs args;
  const std::string header(kHeader, sizeof kHeader);
  char* block = new char[header.size()];
  header.copy(block, header.size());
  args.data.append(SpoolDataPtr(block, static_cast<int32_t>(header.size()), SpoolDataPtr::kHeader));
  SmartPtr<zrtest::ScriptedIO> io = new zrtest::ScriptedIO;
  SmartPtr<zrtest::CountingSpooler> sp = new zrtest::CountingSpooler;
  sp->from(new ZRFromDirectContent(args, reader));
  reader = Ref<ZRXDirectContent>();
  SmartPtr<ToTransparentIO> sink =
      new ToTransparentIO(nullptr, TransparentIOPtr(io.ptr()), -1, 4096, 10);
  sp->to(sink.ptr());
  sp->begin();
  for (int i = 0; i < 1000 && sp->doneCalls == 0; ++i) sink->outputReady(io.ptr());
  EXPECT_EQ(sp->doneCalls, 1);
  EXPECT_TRUE(sp->ok());
  EXPECT_EQ(io->written.substr(0, header.size()), header);
  EXPECT_TRUE(io->written.substr(header.size()) == body);
}

TEST(ZRFromDirectContentDeathTest, ConstructionNeedsItsParts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(new ZRFromDirectContent(), "ZRFromDirectContent::ZRFromDirectContent\\(\\) called");
  EXPECT_DEATH(new ZRFromDirectContent(Ref<ZRXDirectContent>(), nullptr, -1, 4096, 20),
               "direct-content object not ok");
}

}  // namespace zrfromdirectcontenttest
