// The temporary object file: its exact lines, its escaping read back by the
// sequential parser, by xmllint and by ElementTree, its lifecycle on disk,
// and the safe creation of a file of its own.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtmpobjectwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"
#include "tmprecords.h"

namespace {

using zrtest::TmpRecord;

// Each pair is one attribute name with its values, in the order given here; the writer reorders
// them by key when it writes.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> Attributes;

// An attribute with an empty value list is still inserted, with an empty array, so the writer's
// handling of value-less attributes is exercised rather than skipped here.
ZR_API_Object makeObject(const Attributes& attributes) {
  ZR_API_Object o;
  for (const auto& a : attributes) {
    ZR_API_StringArray values;
    for (const auto& v : a.second) values.insert(ZR_API_String(zrtest::rstring(v)));
    o.insert(ZR_API_Attribute(ZR_API_String(zrtest::rstring(a.first)), values));
  }
  return o;
}

// The tests use this to check that a writer removes its file once it is destroyed, whether or not
// it was finished.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Every finished file starts with kHead and ends with kTail, even with no records, so the tests
// compare whole files against these.
const char* const kHead = "<?xml version=\"1.0\"?>\n<TMP_OBJECTS>\n";
const char* const kTail = "</TMP_OBJECTS>\n";

TEST(ZRXTmpObjectWriterTest, WritesOneRecordPerObjectInAttributeAndValueOrder) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/anchors";
  ZRXTmpObjectWriter writer;
  // Before open() the writer has no records and an empty file name.
  EXPECT_EQ(writer.count(), 0);
  EXPECT_EQ(zrtest::str(writer.fileName()), "");
  ASSERT_TRUE(writer.open(path.c_str()));
  EXPECT_EQ(zrtest::str(writer.fileName()), path);
  // Attributes come in key order, values in value order; an attribute
  // without values gives no line.
  EXPECT_TRUE(writer.append(makeObject({{"ZR_DocID", {"0000000a:00000001"}},
                                        {"Position", {"12", "3"}},
                                        {"Empty", {}},
                                        {"GOid", {"00000001:00000002"}}})));
  EXPECT_TRUE(writer.append(makeObject({{"Name", {"x"}}})));
  EXPECT_EQ(writer.count(), 2);
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(zrtest::readFile(path), std::string(kHead) +
                                        "<OBJECT>\n"
                                        "<A N=\"GOid\" V=\"00000001:00000002\"/>\n"
                                        "<A N=\"Position\" V=\"12\"/>\n"
                                        "<A N=\"Position\" V=\"3\"/>\n"
                                        "<A N=\"ZR_DocID\" V=\"0000000a:00000001\"/>\n"
                                        "</OBJECT>\n"
                                        "<OBJECT>\n"
                                        "<A N=\"Name\" V=\"x\"/>\n"
                                        "</OBJECT>\n" +
                                        kTail);
}

struct FileCase {
  const char* what;
  std::vector<Attributes> objects;
  // The expected text is built as kHead + body + kTail, so an empty body means a file with no
  // OBJECT at all.
  std::string body;  // the lines between the head and the tail
};

TEST(ZRXTmpObjectWriterTest, EdgeCasesGiveTheirLinesAndReadBackExactly) {
  const std::vector<FileCase> cases = {
      {"no record", {}, ""},
      {"object without attributes", {{}}, "<OBJECT>\n</OBJECT>\n"},
      {"two values of one attribute",
       {{{"Title", {"a", "b"}}}},
       "<OBJECT>\n<A N=\"Title\" V=\"a\"/>\n<A N=\"Title\" V=\"b\"/>\n</OBJECT>\n"},
      {"markup characters",
       {{{"T<\">", {"a<\"b>"}}}},
       "<OBJECT>\n<A N=\"T&#60;&#34;&#62;\" V=\"a&#60;&#34;b&#62;\"/>\n</OBJECT>\n"},
      {"a reference is not decoded twice",
       {{{"Title", {"&#60;"}}}},
       "<OBJECT>\n<A N=\"Title\" V=\"&#38;#60;\"/>\n</OBJECT>\n"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case keeps one case's file from being seen by the next.
    zrtest::TempDir dir;
    const std::string path = dir.path() + "/f";
    ZRXTmpObjectWriter writer;
    ASSERT_TRUE(writer.open(path.c_str()));
    std::vector<TmpRecord> expected;
    for (const Attributes& a : c.objects) {
      EXPECT_TRUE(writer.append(makeObject(a)));
      // One record is added per object before its pairs, so an object without attributes still
      // counts as one empty record.
      expected.emplace_back();
      for (const auto& attribute : a)
        for (const auto& v : attribute.second) expected.back().emplace_back(attribute.first, v);
    }
    EXPECT_EQ(writer.count(), static_cast<int>(c.objects.size()));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(zrtest::readFile(path), kHead + c.body + kTail);
    std::vector<TmpRecord> read;
    ASSERT_TRUE(zrtest::readTmpRecords(path, &read));
    EXPECT_EQ(read, expected);
  }
}

// Every byte a value may hold, tab, carriage return, line feed and bytes
// above 127 included, comes back through the sequential parser.
TEST(ZRXTmpObjectWriterTest, TheParserReadsEveryValueBackExactly) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  std::string all;
  // Byte 0 is left out; all other byte values 1 to 255 go into one value.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::vector<std::string> values = {all, "a\tb", "line1\r\nline2\n", "\xe4\xf6\xfc",
                                           "&amp; &#38; &#34;&#62;"};
  ZRXTmpObjectWriter writer;
  ASSERT_TRUE(writer.open(path.c_str()));
  std::vector<TmpRecord> expected;
  for (const std::string& v : values) {
    // The name joins markup characters with the first three bytes of the value, so names also
    // carry control characters and bytes above 127.
    writer.append(makeObject({{"Name&<>\"" + v.substr(0, 3), {v}}}));
    expected.push_back({{"Name&<>\"" + v.substr(0, 3), v}});
  }
  ASSERT_TRUE(writer.finish());
  std::vector<TmpRecord> read;
  ASSERT_TRUE(zrtest::readTmpRecords(path, &read));
  EXPECT_EQ(read, expected);
}

// xmllint accepts the finished files; ElementTree gives back N and V of
// values that hold no tab, carriage return or line feed (an XML parser
// turns those into blanks) and, for xmllint, whose bytes above 127 form
// UTF-8 (no encoding is declared): the format is not XML there.
TEST(ZRXTmpObjectWriterTest, OutsideXmlParsersReadTheFile) {
  zrtest::TempDir dir;
  // None of these values holds a tab, carriage return or line feed, and the one with bytes above
  // 127 keeps them as valid UTF-8, so both xmllint and ElementTree can read them.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"Title", "a<\"b>"},
                                                                  {"Title", "&#60;"},
                                                                  {"ZR_DocID", "0000000a:00000001"},
                                                                  {"K&amp;", "\xc3\xa9t"},
                                                                  {"Empty", ""}};
  const std::string empty = dir.path() + "/empty";
  const std::string full = dir.path() + "/full";
  {
    ZRXTmpObjectWriter none, some;
    ASSERT_TRUE(none.open(empty.c_str()));
    ASSERT_TRUE(none.finish());
    ASSERT_TRUE(some.open(full.c_str()));
    // An object with no attributes adds an OBJECT element but no A element, so it gives no printed
    // line and no expected line.
    some.append(makeObject({}));
    for (const auto& p : pairs) some.append(makeObject({{p.first, {p.second}}}));
    ASSERT_TRUE(some.finish());
    for (const std::string& f : {empty, full}) {
      std::string out;
      EXPECT_EQ(zrtest::runShell("xmllint --noout " + f + " 2>&1", &out), 0) << out;
      EXPECT_EQ(out, "");
    }
    std::string printed;
    // With ISO-8859-1 each byte becomes one character, and encoding back to latin-1 returns the
    // exact bytes; printing them as hex makes any change in escaping show as a mismatch.
    ASSERT_EQ(zrtest::runShell("python3 -c '"
                               "import sys, xml.etree.ElementTree as ET\n"
                               "p = ET.XMLParser(encoding=\"iso-8859-1\")\n"
                               "for a in ET.parse(sys.argv[1], parser=p).getroot().iter(\"A\"):\n"
                               "  print(a.get(\"N\").encode(\"latin-1\").hex(),"
                               " a.get(\"V\").encode(\"latin-1\").hex())' " +
                                   full,
                               &printed),
              0);
    std::string expected;
    for (const auto& p : pairs)
      expected += zrtest::hex(p.first) + " " + zrtest::hex(p.second) + "\n";
    EXPECT_EQ(printed, expected);
  }
  // Both writers were finished, yet leaving the block removed both files.
  EXPECT_FALSE(exists(empty));
  EXPECT_FALSE(exists(full));
}

TEST(ZRXTmpObjectWriterTest, LifecycleOnDisk) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  {
    ZRXTmpObjectWriter unopened;
    // finish() on a writer that never opened a file fails and creates nothing.
    EXPECT_FALSE(unopened.finish());
  }
  EXPECT_FALSE(exists(path));
  {
    // Opened and appended to but never finished: still removed.
    ZRXTmpObjectWriter writer;
    ASSERT_TRUE(writer.open(path.c_str()));
    writer.append(makeObject({{"Name", {"x"}}}));
    EXPECT_TRUE(exists(path));
  }
  EXPECT_FALSE(exists(path));
  {
    // Finished: the file stays open and readable until the writer goes.
    ZRXTmpObjectWriter writer;
    ASSERT_TRUE(writer.open(path.c_str()));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(zrtest::readFile(path), std::string(kHead) + kTail);
    // Finished again (the outline's end, then the second pass): one end tag.
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(zrtest::readFile(path), std::string(kHead) + kTail);
  }
  EXPECT_FALSE(exists(path));
  ZRXTmpObjectWriter writer;
  // Opening in a directory that does not exist fails, and finish() after it fails too.
  EXPECT_FALSE(writer.open((dir.path() + "/missing/f").c_str()));
  EXPECT_FALSE(writer.finish());
}

// A writer whose file refuses its bytes does not report a finished file.
TEST(ZRXTmpObjectWriterTest, FinishFailsWhenTheFileCannotBeWritten) {
  zrtest::TempDir dir;
  const std::string link = dir.path() + "/full";
  // /dev/full can be opened, but every write to it fails, so the writer's bytes cannot reach it.
  ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
  {
    ZRXTmpObjectWriter writer;
    ASSERT_TRUE(writer.open(link.c_str()));
    writer.append(makeObject({{"Name", {"x"}}}));
    EXPECT_FALSE(writer.finish());
    // A failed finish() keeps failing when it is called again.
    EXPECT_FALSE(writer.finish());
  }
  struct stat st;
  // The writer's cleanup removed or left the link, but /dev/full itself is still there.
  EXPECT_EQ(::stat("/dev/full", &st), 0);
}

TEST(ZRXTmpObjectWriterTest, TemporaryFilesArePrivateNewAndInTmpdir) {
  zrtest::TempDir dir;
  // TMPDIR decides where openTemporary() creates its files; the scope restores it when the test
  // ends.
  zrtest::EnvScope tmpdir("TMPDIR", dir.path().c_str());
  // With the umask at 0, the 0600 check sees the mode the writer asks for and not one narrowed by
  // the umask.
  const mode_t old = ::umask(0);
  std::string first, second;
  {
    ZRXTmpObjectWriter a, b;
    ASSERT_TRUE(a.openTemporary("tmp1"));
    // Two writers with the same tag must still get different files.
    ASSERT_TRUE(b.openTemporary("tmp1"));
    first = zrtest::str(a.fileName());
    second = zrtest::str(b.fileName());
    EXPECT_NE(first, second);
    for (const std::string& f : {first, second}) {
      // rfind(prefix, 0) == 0 checks that the name starts with TMPDIR followed by "/zrx_tmp1_".
      EXPECT_EQ(f.rfind(dir.path() + "/zrx_tmp1_", 0), 0u) << f;
      struct stat st;
      // lstat() looks at the path itself, so a symlink would fail the regular-file check.
      ASSERT_EQ(::lstat(f.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
    a.append(makeObject({{"Name", {"x"}}}));
    ASSERT_TRUE(a.finish());
    std::vector<TmpRecord> read;
    ASSERT_TRUE(zrtest::readTmpRecords(first, &read));
    EXPECT_EQ(read, std::vector<TmpRecord>({{{"Name", "x"}}}));
  }
  ::umask(old);
  EXPECT_FALSE(exists(first));
  // The unfinished writer's file is removed as well as the finished one's.
  EXPECT_FALSE(exists(second));
}

TEST(ZRXTmpObjectWriterTest, TemporaryFileFailsInADirectoryThatCannotHoldIt) {
  zrtest::TempDir dir;
  const std::string notADirectory = dir.path() + "/file";
  zrtest::writeFile(notADirectory, "x");
  // TMPDIR names a regular file, so no file can be created under it.
  zrtest::EnvScope tmpdir("TMPDIR", notADirectory.c_str());
  ZRXTmpObjectWriter writer;
  zrtest::StderrCapture err;
  EXPECT_FALSE(writer.openTemporary("tmp2"));
  EXPECT_NE(err.text().find("ZRXTmpObjectWriter::openTemporary(): cannot create"),
            std::string::npos);
  // After the failure the writer has no file name and finish() fails.
  EXPECT_EQ(zrtest::str(writer.fileName()), "");
  EXPECT_FALSE(writer.finish());
}

TEST(ZRXTmpObjectWriterDeathTest, AppendBeforeOpenAsserts) {
  ZRXTmpObjectWriter writer;
  // The message is a regex, so the parentheses are escaped.
  EXPECT_DEATH(writer.append(ZR_API_Object()),
               "ZRXTmpObjectWriter::append\\(\\): ZRXWriter not initialized");
}

}  // namespace
