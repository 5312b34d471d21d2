// Whole files written with the format's classes, read by outside parsers:
// an exchange file holding every element a writer produces, and a
// temporary object file. xmllint must accept both; Python's ElementTree
// (reading Latin-1) must see each element's attributes in byte order of
// their names and every escaped value as it was set. The format is not XML
// in everything: the tests also pin where the difference shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/exchange/utils/zrxwriter.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;

// Turns each byte into two lowercase hex digits, high nibble first (e.g. "A", 0x41, gives "41"),
// so expected lines compare exact bytes, including bytes above 127 and control bytes, whatever the
// parser prints.
std::string hexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The loop variable is unsigned char, so a byte such as 0xe9 shifts to 14 and gives 'e' then
    // '9' rather than indexing with a negative value.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Writes elements and notes, for each, the line check_fixture.py prints.
class FileBuilder {
 public:
  // A failed open is recorded as a test failure but does not stop construction; the later writes
  // and close() then show it.
  explicit FileBuilder(const std::string& path) { EXPECT_TRUE(writer_.open(path.c_str(), 0)); }

  ZRXWriter& writer() { return writer_; }
  ZRXElementDictionary& dictionary() { return dictionary_; }

  // An element with attributes set in the order given; returns it for its end tag.
  ZRXElementPtr start(const char* name,
                      const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    ZRXElementPtr e = new ZRXElement(dictionary_.find(name));
    for (const auto& a : attributes)
      EXPECT_TRUE(e->setAttribute(a.first.c_str(), zrtest::rstring(a.second)));
    // The start tag goes out as soon as the attributes are set, so every attribute must be given
    // here; end() writes the matching end tag later.
    writer_.write(e->startTag());
    std::string line = std::string("E ") + name + " ";
    std::string names;
    // An attribute is listed when it has a non-empty value, when the caller set it (even to an
    // empty string), or when the definition defaults it, in the order the definition holds them;
    // this is the line the parser's output must match.
    for (const auto& d : e->definition()->attributes()) {
      const std::string attr = str(d.first);
      if (e->attribute(d.first).length() > 0 || hasAttribute(attributes, attr) ||
          d.second->use() == ZRXAttributeDefinition::kDefaulted)
        names += (names.empty() ? "" : " ") + attr;
    }
    expected_ += line + names + "\n";
    return e;
  }
  void end(const ZRXElementPtr& e) { writer_.write(e->endTag()); }
  // An empty element of one object attribute, its name and value escaped.
  void attribute(const char* element, const std::string& name, const std::string& value) {
    // The A element of temporary object files uses the short names N and V; the other elements use
    // NAME and VALUE.
    const bool a = std::string(element) == "A";
    // Name and value are escaped before being set, while the V line holds the raw bytes in hex, so
    // the check is that the parser's unescaping gives back exactly the original.
    start(element, {{a ? "N" : "NAME", str(zrxEscape(zrtest::rstring(name)))},
                    {a ? "V" : "VALUE", str(zrxEscape(zrtest::rstring(value)))}});
    expected_ += "V " + hexOf(name) + " " + hexOf(value) + "\n";
  }
  // Each item is written with its index, which the writer uses to place line breaks: five users
  // come out as four names, a line break, then the fifth, as the first test expects.
  void list(const char* element, const std::vector<std::string>& items) {
    ZRXElementPtr e = start(element);
    for (size_t i = 0; i < items.size(); ++i)
      writer_.write(zrxListItem(items[i].c_str(), static_cast<int32_t>(i)));
    end(e);
  }
  // Expected lines of elements that the indexes write.
  void note(const std::string& lines) { expected_ += lines; }
  // Raw bytes with no escaping and no expected line; used for the declaration, the base64 body and
  // the CR_OFFSET number.
  void text(const std::string& t) { writer_.write(t.data(), static_cast<int32_t>(t.size())); }
  // What check_fixture.py should print for the file.
  const std::string& expected() const { return expected_; }
  bool close() { return writer_.close(); }

 private:
  // A linear search over the given pairs, so an attribute the caller set to an empty value still
  // appears in the expected line.
  static bool hasAttribute(const std::vector<std::pair<std::string, std::string>>& a,
                           const std::string& name) {
    for (const auto& x : a)
      if (x.first == name) return true;
    return false;
  }
  ZRXElementDictionary dictionary_;
  ZRXWriter writer_;
  std::string expected_;
};

// Standard error is merged into the output, so xmllint's complaints become the returned text and
// an empty string means it said nothing.
std::string run(const std::string& command, int* code) {
  std::string output;
  *code = zrtest::runShell(command + " 2>&1", &output);
  return output;
}

// Holds all four characters that need escaping, plus text that already looks escaped ("&#60;",
// "&amp;"), which must be escaped again and come back literally.
const std::string kHard = "<&>\" all four: a<b && c>d \"q\" &#60; &amp;";

TEST(ZRXFixtureTest, AnExchangeFileWithEveryElementReadsAsXml) {
  zrtest::TempDir dir;
  // The exchange file is built in nesting order: CONFIGURATION encloses CONTENTS, AUTHENTICATION,
  // OUTLINE and TRAILER, and CR_OFFSET follows it inside ZRX.
  const std::string path = dir.path() + "/ZRConfiguration_00000042.zrx";
  FileBuilder f(path);
  const std::string v = "00000042:", date = "2026/12/15 01:30:00";
  f.text(kZRXDeclaration);
  ZRXElementPtr zrx = f.start("ZRX");
  ZRXElementPtr conf =
      f.start("CONFIGURATION", {{"CID", "00000042"}, {"MAJOR", "00000001"}, {"MINOR", "00000002"}});
  ZRXElementPtr contents = f.start("CONTENTS", {{"TYPE", "INCREMENTAL"}, {"DATE", date}});
  ZRXElementPtr files = f.start("FILES");
  f.start("FILE", {{"NAME", "ZRConfiguration_00000041.zrx"}, {"TYPE", "COMPLETE"}, {"DATE", date}});
  f.end(files);
  f.list("OBJECTS", {v + "00000001"});
  f.list("USERS", {"anna", "bob", "carl", "dora", "emil"});
  f.list("GROUPS", {"staff"});
  f.end(contents);
  ZRXElementPtr auth = f.start("AUTHENTICATION");
  ZRXElementPtr user = f.start("USER");
  ZRXElementPtr authObject = f.start("AUTH_OBJECT", {{"GOID", v + "00000100"}});
  f.attribute("ATTRIBUTE", "UName", "anna");
  f.end(authObject);
  f.end(user);
  f.end(auth);

  // offsets maps a GOid text to the file offset of its OBJECT tag; names maps a Name value, in
  // escaped form, to a GOid.
  ZRXIndexPtr offsets = new ZRXGOidIndex("GOid", "GOID", "OFFSET");
  ZRXIndexPtr names = new ZRXStringIndex("Name", "NAME", "GOID");
  ZRXElementPtr outline = f.start("OUTLINE");
  ZRXElementPtr container = f.start("CONTAINER");
  // The offset is taken before start("OBJECT") writes anything, so it points at "<OBJECT>\n",
  // which the loop after close() checks.
  std::vector<int32_t> objectOffsets = {f.writer().offset()};
  offsets->insert("0x00000042 0x00000001",
                  new ZRXNumberValue(static_cast<uint32_t>(f.writer().offset())));
  ZRXElementPtr object = f.start("OBJECT");
  ZRXElementPtr version = f.start("VERSION", {{"GOID", v + "00000001"}});
  // An empty list must still give a start and an end tag on separate lines, as checked further
  // down.
  f.list("PARENTS", {});
  ZRXElementPtr meta = f.start("META");
  f.attribute("ATTRIBUTE", "Name", "top-0x00000042");
  names->insert("top-0x00000042", new ZRXGOidValue(GOid(1, 0x42)));
  f.end(meta);
  f.end(version);
  f.end(object);
  ZRXElementPtr children = f.start("CHILDREN");
  objectOffsets.push_back(f.writer().offset());
  offsets->insert("0x00000042 0x00000002",
                  new ZRXNumberValue(static_cast<uint32_t>(f.writer().offset())));
  object = f.start("OBJECT");
  ZRXElementPtr history = f.start("VERSION_HISTORY");
  f.start("HISTORY_OBJECT",
          {{"GOID", v + "00000003"}, {"MAJOR", "00000001"}, {"MINOR", "00000000"}});
  f.end(history);
  version = f.start("VERSION", {{"GOID", v + "00000002"},
                                {"MAJOR", "00000001"},
                                {"MINOR", "00000001"},
                                {"TIMECREATED", "1765760000"},
                                {"LINKEDVERSION", "1.0"}});
  f.list("PARENTS", {v + "00000001"});
  meta = f.start("META");
  f.attribute("ATTRIBUTE", "Title", "en:" + kHard);
  f.attribute("ATTRIBUTE", "Name", "doc&<one>");
  // The key goes in escaped, the same form the Name attribute carries in the file.
  names->insert(zrxEscape("doc&<one>"), new ZRXGOidValue(GOid(2, 0x42)));
  // An empty value is still set, so VALUE stays in the expected line through hasAttribute.
  f.attribute("ATTRIBUTE", "Odd\"Name", "");
  f.end(meta);
  ZRXElementPtr anchors = f.start("SRC_ANCHORS");
  ZRXElementPtr anchor = f.start("OBJECT");
  ZRXElementPtr anchorVersion = f.start("VERSION", {{"GOID", v + "00000004"}});
  ZRXElementPtr anchorMeta = f.start("META");
  f.attribute("ATTRIBUTE", "Position", "0x00000001 0x00000004");
  f.end(anchorMeta);
  f.end(anchorVersion);
  f.end(anchor);
  f.end(anchors);
  // 58 bytes of content: a line of 76 characters, then 4 ending in two pads.
  std::string body;
  // 58 bytes make 19 full base64 groups plus one byte, so 20 groups: 76 characters on the first
  // line and 4 on the second, the last two being "=" pads.
  for (int i = 0; i < 58; ++i) body += static_cast<char>(i * 37 % 256);
  zrtest::writeFile(dir.path() + "/body", body);
  int code = 0;
  const std::string base64 = run("base64 -w 76 " + dir.path() + "/body", &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(base64.size(), 76u + 1 + 4 + 1);
  ZRXElementPtr content =
      f.start("CONTENT", {{"SIZE", str(ZRXUL32::text(58))}, {"TYPE", "text/plain"}});
  // The final line feed is dropped, so the end tag follows the last group directly.
  f.text(base64.substr(0, base64.size() - 1));  // no line feed after the last group
  f.end(content);
  f.end(version);
  f.end(object);
  f.start("LINKED", {{"GOID", v + "00000009"}, {"TYPE", "EXTERNAL"}});
  f.end(children);
  f.end(container);
  f.end(outline);

  ZRXElementPtr trailer = f.start("TRAILER");
  ZRXIndexMap map;
  map.add(names);
  map.add(offsets);
  // The index layer writes its INDEX elements itself, outside start(), so their expected lines are
  // added with note() next.
  map.writeIndexes(f.writer(), f.dictionary());
  f.note("E INDEX KEY TYPE VALUE\nE INDEX KEY TYPE VALUE\n");
  // Taken before the CROSS_REFERENCES start tag, so the number written into CR_OFFSET points at
  // "<CROSS_REFERENCES>\n" (19 bytes), as checked after close().
  const int32_t crossReferences = f.writer().offset();
  ZRXElementPtr references = f.start("CROSS_REFERENCES");
  map.writeReferences(f.writer(), f.dictionary());
  f.note(
      "E REFERENCE INDEX_OFFSET INDEX_SIZE NAME ROOT_OFFSET\n"
      "E REFERENCE INDEX_OFFSET INDEX_SIZE NAME ROOT_OFFSET\n");
  f.end(references);
  f.end(trailer);
  f.end(conf);
  ZRXElementPtr cr = f.start("CR_OFFSET");
  f.text(str(ZRXUL32::text(static_cast<uint32_t>(crossReferences))));
  f.end(cr);
  f.end(zrx);
  ASSERT_TRUE(f.close());

  const std::string file = zrtest::readFile(path);
  EXPECT_EQ(file.compare(static_cast<size_t>(crossReferences), 19, "<CROSS_REFERENCES>\n"), 0);
  for (int32_t at : objectOffsets)  // what the GOID_OFFSET_INDEX values point at
    EXPECT_EQ(file.compare(static_cast<size_t>(at), 9, "<OBJECT>\n"), 0) << at;
  EXPECT_NE(file.find("USERS>\nanna bob carl dora\nemil</USERS>\n"), std::string::npos);
  EXPECT_NE(file.find("<PARENTS>\n</PARENTS>\n"), std::string::npos);
  EXPECT_NE(file.find(">\n" + base64.substr(0, base64.size() - 1) + "</CONTENT>\n"),
            std::string::npos);
  // The file must end with the CR_OFFSET element and the ZRX end tag, each followed by a line
  // feed, with nothing after them.
  const std::string tail = "<CR_OFFSET>\n" +
                           str(ZRXUL32::text(static_cast<uint32_t>(crossReferences))) +
                           "</CR_OFFSET>\n</ZRX>\n";
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_EQ(run("xmllint --noout " + path, &code), "");
  EXPECT_EQ(code, 0);
  // OUTIN_TEST_DIR is a string literal joined at compile time; the script prints one line per
  // element and per object attribute.
  const std::string printed = run("python3 " OUTIN_TEST_DIR "/check_fixture.py " + path, &code);
  EXPECT_EQ(code, 0) << printed;
  // The whole printout must match, so a missing, extra or reordered attribute or element fails
  // here.
  EXPECT_EQ(printed, f.expected());
}

// A temporary object file: the declaration, TMP_OBJECTS, one OBJECT per
// object with one A element per attribute value.
TEST(ZRXFixtureTest, ATemporaryObjectFileReadsAsXml) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/tmp_objects";
  FileBuilder f(path);
  f.text(kZRXDeclaration);
  ZRXElementPtr root = f.start("TMP_OBJECTS");
  // The three objects differ only in the GOid's last digit and, for the second, an empty Keyword
  // value.
  for (int k = 0; k < 3; ++k) {
    ZRXElementPtr object = f.start("OBJECT");
    f.attribute("A", "GOid", "0x00000042 0x0000000" + std::to_string(k));
    f.attribute("A", "Title", "en:" + kHard);
    // The empty value for k == 1 is still set, so its V line is hex of nothing.
    f.attribute("A", "Keyword", k == 1 ? "" : "a=b");
    f.end(object);
  }
  f.end(root);
  ASSERT_TRUE(f.close());
  int code = 0;
  EXPECT_EQ(run("xmllint --noout " + path, &code), "");
  EXPECT_EQ(code, 0);
  const std::string printed = run("python3 " OUTIN_TEST_DIR "/check_fixture.py " + path, &code);
  EXPECT_EQ(code, 0) << printed;
  EXPECT_EQ(printed, f.expected());
}

// Where the format is not XML, as one table of small files: what xmllint
// says, and what a Latin-1 reader gives back for the A element's value
// (empty when it should not be asked).
TEST(ZRXFixtureTest, WhereTheFormatIsNotXml) {
  struct Case {
    const char* label;
    // Applied in order to one A element, so a name given twice is set twice.
    std::vector<std::pair<std::string, std::string>> sets;  // on one A element
    bool xmllintAccepts;
    std::string latin1Value;  // hex of V as ElementTree reads it
  };
  const Case cases[] = {
      {"a byte above 127 that is no UTF-8: xmllint refuses, Latin-1 takes it",
       {{"N", "Title"}, {"V", "caf\xe9"}},
       false,
       hexOf("caf\xe9")},
      {"tabs and line feeds are kept raw and come back from a parser as blanks",
       {{"N", "Note"}, {"V", "a\tb\nc"}},
       true,
       hexOf("a b c")},
      {"a free attribute set twice gives a tag no XML parser accepts",
       {{"N", "Title"}, {"N", "Again"}, {"V", "x"}},
       false,
       ""},
      {"a control byte makes the file ill-formed", {{"N", "C"}, {"V", "\x01"}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zrtest::TempDir dir;
    const std::string path = dir.path() + "/f";
    {
      ZRXElementDictionary d;
      ZRXWriter w;
      ASSERT_TRUE(w.open(path.c_str(), 0));
      w.write(kZRXDeclaration);
      ZRXElement root(d.find("TMP_OBJECTS"));
      ZRXElement a(d.find("A"));
      for (const auto& s : c.sets)
        ASSERT_TRUE(a.setAttribute(s.first.c_str(), zrtest::rstring(s.second)));
      w.write(root.startTag());
      // A gets no end tag, as in FileBuilder::attribute; its start tag stands on its own, and
      // xmllint accepts it in the tab case.
      w.write(a.startTag());
      w.write(root.endTag());
      ASSERT_TRUE(w.close());
    }
    int code = 0;
    run("xmllint --noout " + path, &code);
    EXPECT_EQ(code == 0, c.xmllintAccepts);
    // An empty expected value means the file is ill-formed and the Latin-1 reader is not asked at
    // all.
    if (c.latin1Value.empty()) continue;
    const std::string printed = run("python3 " OUTIN_TEST_DIR "/check_fixture.py " + path, &code);
    EXPECT_EQ(code, 0) << printed;
    // The V value's hex ends a printed line after a space, so this finds it without depending on
    // the rest of the line.
    EXPECT_NE(printed.find(" " + c.latin1Value + "\n"), std::string::npos) << printed;
  }
}

}  // namespace
