// The saved-configuration access over files of a configuration directory:
// the file a configuration id names, the suffix every "Name" value gets,
// names looked up as stored, content read piece by piece against base64 -d,
// and the answers of a missing configuration and of no manager at all.
#include "common/exchange/utils/zrxconfigurationaccess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/savedconf.h"
#include "kit/strings.h"
#include "kit/sweep.h"

namespace {

using zrtest::SavedConfiguration;
using zrtest::SavedObject;
using zrtest::SavedVersion;
using zrtest::str;

const uint32_t kConfId = 0x1a;

SavedVersion docVersion(uint32_t id, zrtest::SavedMeta meta) {
  SavedVersion v;
  v.id = id;
  v.document = true;
  v.meta = std::move(meta);
  return v;
}

std::string randomBytes(size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string body(n, '\0');
  for (char& c : body) c = static_cast<char>(rng() & 0xff);
  return body;
}

// Configuration 26: a document of three versions, 0x11 to 0x13, whose
// last version holds 3000 bytes of content, and an empty document 0x20.
class Directory {
 public:
  Directory() : conf(kConfId), body(randomBytes(3000)), manager(dir.path().c_str(), 16) {
    SavedObject report;
    report.versions = {
        docVersion(0x11, {{"Name", "report"}, {"name", "low"}, {"Title", "en:Name"}}),
        docVersion(0x12, {{"Name", "x"}, {"Keyword", "Name"}, {"Name", "y&z"}}),
        docVersion(0x13, {{"Name", "last"}, {"Path", "conf/report 0x00000bb8"}}),
    };
    report.versions[2].hasContent = true;
    report.versions[2].content = body;
    SavedObject empty;
    empty.versions = {docVersion(0x20, {{"Name", "empty"}})};
    empty.versions[0].hasContent = true;
    conf.outline = {report, empty};
    EXPECT_TRUE(conf.write(dir.path() + "/" + conf.fileName()));
  }

  zrtest::TempDir dir;
  SavedConfiguration conf;
  std::string body;
  ZRXConfigurationFileManager manager;
};

GOid inConf(uint32_t low) { return GOid(low, kConfId); }

TEST(ZRXConfigurationAccessTest, TheIdNamesTheFileAndTheNamesGetItsSuffix) {
  EXPECT_EQ(str(ZRXConfigurationAccess::fileName(26)), "ZRConfiguration_0000001a.zrx");
  Directory d;
  ZRXConfigurationAccess access(&d.manager);
  ZRXInputFile* file = d.manager.getConfigurationFile(kConfId);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(d.manager.getFile("ZRConfiguration_0000001a.zrx"), file);
  EXPECT_EQ(str(file->name()), d.dir.path() + "/ZRConfiguration_0000001a.zrx");

  Ref<ZRXObject> object = access.retrieveObject(inConf(0x12));
  ASSERT_TRUE(object.ok());
  ASSERT_EQ(object->versions().count(), 3);
  EXPECT_EQ(str(object->versions()[0]->text()),
            "Name=report-0x0000001a\nname=low\nTitle=en:Name\n");
  EXPECT_EQ(str(object->versions()[1]->text()),
            "Name=x-0x0000001a\nKeyword=Name\nName=y&#38;z-0x0000001a\n");
  EXPECT_EQ(str(object->versions()[2]->text()),
            "Name=last-0x0000001a\nPath=conf/report 0x00000bb8\n");
  // A second retrieval starts from the file again: the suffix once.
  EXPECT_EQ(str(access.retrieveObject(inConf(0x11))->versions()[0]->text()),
            "Name=report-0x0000001a\nname=low\nTitle=en:Name\n");

  struct Case {
    const char* query;
    int32_t found;
  } cases[] = {
      {"Name=report-0x0000001a", 0}, {"Name=report", 1}, {"Name=y&#38;z", 1}, {"Name=y&z", 0}};
  for (const Case& c : cases) {
    GOidVector out;
    EXPECT_TRUE(access.getObjectByName(kConfId, c.query, out)) << c.query;
    EXPECT_EQ(out.count(), c.found) << c.query;
  }
  GOidVector out;
  EXPECT_FALSE(access.getObjectByName(kConfId + 1, "Name=report", out)) << "no such file";
}

// What base64 -d makes of the text between the CONTENT start tag and its
// end tag in the file.
std::string decodedByTool(const Directory& d, uint32_t contentOffset) {
  const std::string file = zrtest::readFile(d.dir.path() + "/" + d.conf.fileName());
  const size_t end = file.find("</CONTENT>", contentOffset);
  zrtest::writeFile(d.dir.path() + "/text.b64", file.substr(contentOffset, end - contentOffset));
  std::string out;
  EXPECT_EQ(zrtest::runShell("base64 -d '" + d.dir.path() + "/text.b64'", &out), 0);
  return out;
}

class ContentBody : public ZRXContentReceiver {
 public:
  void receive(const Ref<ZRByteString>& block) override {
    if (block->length() > 0) text.append(block->data(), static_cast<size_t>(block->length()));
  }
  std::string text;
};

TEST(ZRXConfigurationAccessTest, ContentReadsAsBase64DecodesIt) {
  Directory d;
  ZRXConfigurationAccess access(&d.manager);
  const std::string expected = decodedByTool(d, d.conf.contentOffsets[0x13]);
  ASSERT_EQ(expected, d.body);
  std::vector<char> buffer(4096);
  // Every read length from 9 to 4096: a seeded sample of them by default
  // (kit/sweep.h; ZR_TEST_WHOLE=1 reads with every one).
  const std::vector<size_t> lengths = zrtest::sampledIndexes(4096 - 9 + 1, 512, "read lengths");
  SCOPED_TRACE(zrtest::sweepSetting(lengths.size(), 4096 - 9 + 1));
  for (size_t i : lengths) {
    const int32_t length = 9 + static_cast<int32_t>(i);
    Ref<ZRXDirectContent> content = access.getContent(inConf(0x13));
    ASSERT_TRUE(content.ok());
    std::string got;
    int32_t n;
    while ((n = content->read(buffer.data(), length)) > 0)
      got.append(buffer.data(), static_cast<size_t>(n));
    ASSERT_EQ(n, 0);
    ASSERT_EQ(got, expected) << "length " << length;
    ASSERT_EQ(content->read(buffer.data(), length), 0) << "after the end";
  }
  Ref<ZRXDirectContent> empty = access.getContent(inConf(0x20));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->read(buffer.data(), 9), 0);
  EXPECT_TRUE(empty->done());
  EXPECT_FALSE(access.getContent(inConf(0x11)).ok()) << "a version without content";

  ContentBody body;
  EXPECT_TRUE(access.retrieveContent(inConf(0x13), &body));
  EXPECT_EQ(body.text, d.body);
  EXPECT_FALSE(access.retrieveContent(inConf(0x99), &body));
}

// A configuration without a file answers as missing, with the file name
// (no directory) in the log; an access over no manager answers the same.
TEST(ZRXConfigurationAccessTest, AMissingConfigurationAndNoManager) {
  Directory d;
  ZRXConfigurationAccess present(&d.manager);
  ZRXConfigurationAccess none(nullptr);
  struct Case {
    const char* what;
    ZRXConfigurationAccess* access;
    uint32_t conf;
  } cases[] = {{"no file", &present, 0x1b}, {"no manager", &none, kConfId}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::StderrCapture capture;
    const GOid id(0x13, c.conf);
    GOidVector out;
    out.append(id);
    EXPECT_FALSE(c.access->retrieveObject(id).ok());
    EXPECT_FALSE(c.access->getParents(id, out));
    EXPECT_FALSE(c.access->getChildContainers(id, out));
    EXPECT_FALSE(c.access->getChildDocuments(id, out));
    EXPECT_FALSE(c.access->getAnchors(id, out));
    EXPECT_FALSE(c.access->getObjectByName(c.conf, "Name=last", out));
    EXPECT_FALSE(c.access->getContent(id).ok());
    EXPECT_FALSE(c.access->retrieveContent(id, nullptr));
    EXPECT_EQ(out.count(), 1);
    const std::string line =
        "ERROR: no configuration file '" + str(ZRXConfigurationAccess::fileName(c.conf)) + "'\n";
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += line;
    EXPECT_EQ(capture.text(), expected);
  }
}

}  // namespace
