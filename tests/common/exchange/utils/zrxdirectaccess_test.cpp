// Direct access over saved-configuration-shaped files written with the
// format's classes (kit/savedconf.h), and over hand-damaged copies of them:
// offsets against grep, the trailer found in the last 256 bytes, counts,
// the per-object operations, names, the message for a missing file, and
// searches that end on an index whose child offsets form a cycle.
#include "common/exchange/utils/zrxdirectaccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/savedconf.h"
#include "kit/strings.h"

namespace {

using zrtest::SavedConfiguration;
using zrtest::SavedObject;
using zrtest::SavedVersion;
using zrtest::str;

// The high word of every id in the fixture; lowsOf checks that each returned id carries it and
// compares only the low words.
const uint32_t kCid = 0xff000001u;
// The content of version 4; the writer stores it in base64, and the content tests compare the
// decoded blocks with it.
const char* const kBody = "Hello, saved world: a document of the configuration.\n";

// Builds a document version from an id, its parents and its metadata, leaving every other list at
// its default; callers clear document afterwards for an anchor.
SavedVersion doc(uint32_t id, std::vector<uint32_t> parents, zrtest::SavedMeta meta) {
  SavedVersion v;
  v.id = id;
  v.document = true;
  v.parents = std::move(parents);
  v.meta = std::move(meta);
  return v;
}

// A collection 1 holding a collection 2 (with a document 5) and a document
// of two versions, 3 (one source anchor 0x21) and 4 (nine parents, content).
SavedConfiguration standard() {
  // The first test expects six ids with an offset in this outline: versions 1, 2, 3, 4 and 5, and
  // the anchor 0x21. The history id 0x30 gets no offset.
  SavedConfiguration c(kCid);
  // Three authentication entries, which countObjects reports as 3 in the counts test.
  c.authentication = {{false, 0x100, "anna"}, {false, 0x101, "bob"}, {true, 0x102, "staff"}};
  SavedObject root;
  root.collection = true;
  SavedVersion r;
  r.id = 1;
  r.childContainers = {2};
  r.childDocuments = {3};
  r.meta = {{"Name", "root"}, {"Title", "en:Top"}};
  root.versions = {r};
  SavedObject sub;
  sub.collection = true;
  SavedVersion s;
  s.id = 2;
  s.parents = {1};
  s.childDocuments = {5};
  s.meta = {{"Name", "sub"}};
  sub.versions = {s};
  SavedObject five;
  five.versions = {doc(5, {2}, {{"Name", "five"}})};
  sub.children = {five};
  SavedObject report;
  report.history = {0x30};
  SavedVersion v3 = doc(3, {1}, {{"Name", "report"}, {"Path", "conf/report 0x00000005"}});
  v3.anchors = {0x21};
  SavedObject anchor;
  anchor.versions = {doc(0x21, {}, {{"Position", "1,5"}, {"Name", "anchor"}})};
  // The anchor's version is written as a non-document while keeping doc's id and metadata.
  anchor.versions[0].document = false;
  v3.sourceAnchors = {anchor};
  // Nine parents fill three list lines, and the name holds &, < and >, which the file keeps in
  // escaped form, so lookups by name need the escaped text.
  SavedVersion v4 = doc(4, {1, 2, 6, 7, 8, 9, 10, 11, 12}, {{"Name", "a&b<c>"}});
  v4.hasContent = true;
  v4.content = kBody;
  report.versions = {v3, v4};
  root.children = {sub, report};
  c.outline = {root};
  return c;
}

// Eight lower-case hex digits, the form the file uses for offsets, for example 0x2d gives
// "0000002d"; damaged copies splice this text in place of an existing offset.
std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// A fixture file in a directory of its own, with hand-damaged copies.
class Files {
 public:
  // Writes the configuration first, then keeps its exact bytes so damaged copies and hand-computed
  // offsets refer to the same file.
  explicit Files(SavedConfiguration c = standard()) : conf(c) {
    EXPECT_TRUE(conf.write(path()));
    bytes = zrtest::readFile(path());
  }
  std::string path(const std::string& name = "good.zrx") const { return dir.path() + "/" + name; }
  // A copy named name with the bytes at offset replaced (same length).
  std::string damaged(const std::string& name, size_t offset, const std::string& with) {
    std::string copy = bytes;
    // Only the bytes from offset onward, as many as with holds, change, so every other element
    // keeps the offset the writer recorded.
    copy.replace(offset, with.size(), with);
    zrtest::writeFile(path(name), copy);
    return path(name);
  }
  // The offsets grep -boa gives for a line.
  std::set<uint32_t> grep(const std::string& line) const {
    std::string out;
    // The flags give the byte offset of each whole line that matches, even in a binary file; each
    // output line reads "offset:line", and stoul stops at the colon.
    EXPECT_EQ(zrtest::runShell("grep -boax -e '" + line + "' " + path(), &out), 0);
    std::set<uint32_t> offsets;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) offsets.insert(static_cast<uint32_t>(std::stoul(l)));
    return offsets;
  }
  // A number attribute of the REFERENCE of index name.
  uint32_t reference(const std::string& name, const std::string& attribute) const {
    // Finds the index name, goes back to the start of its REFERENCE element, then reads the eight
    // hex digits that follow attribute=" from there.
    const size_t at = bytes.find("NAME=\"" + name + "\"");
    const size_t line = bytes.rfind("<REFERENCE", at);
    const size_t value = bytes.find(attribute + "=\"", line) + attribute.size() + 2;
    return static_cast<uint32_t>(std::stoul(bytes.substr(value, 8), nullptr, 16));
  }

  SavedConfiguration conf;
  zrtest::TempDir dir;
  std::string bytes;
};

// Builds an id from a low word; the high word defaults to kCid, so tests can vary only the server
// word.
GOid g(uint32_t low, uint32_t high = kCid) { return GOid(low, high); }

// Converts ids to their low words and fails the test for any id whose high word is not kCid.
std::vector<uint32_t> lowsOf(const GOidVector& ids) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < ids.count(); ++i) {
    EXPECT_EQ(ids[i].high, kCid);
    out.push_back(ids[i].low);
  }
  return out;
}

// Checks each recorded object offset against the lines grep finds, and checks that missing keys
// give 0 rather than a nearby offset.
TEST(ZRXDirectAccessTest, OffsetsAreWhereGrepFindsTheElements) {
  Files f;
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  const RString file = f.path().c_str();
  // An object's offset may point at an OBJECT line or, for a collection, at its CONTAINER line, so
  // both sets are merged before the check.
  std::set<uint32_t> elements = f.grep("<OBJECT>");
  const std::set<uint32_t> containers = f.grep("<CONTAINER>");
  elements.insert(containers.begin(), containers.end());
  ASSERT_EQ(f.conf.objectOffsets.size(), 6u);
  for (const auto& entry : f.conf.objectOffsets) {
    SCOPED_TRACE(entry.first);
    const uint32_t offset = access.objectOffset(file, g(entry.first));
    EXPECT_EQ(offset, entry.second);
    EXPECT_EQ(elements.count(offset), 1u);
  }
  // For collections the offset is the CONTAINER line, not the OBJECT line inside it.
  EXPECT_EQ(containers.count(access.objectOffset(file, g(1))), 1u) << "a collection's CONTAINER";
  EXPECT_EQ(containers.count(access.objectOffset(file, g(2))), 1u);

  // The first base64 character: the line after the CONTENT start tag.
  std::string out;
  ASSERT_EQ(zrtest::runShell("grep -boa '<CONTENT .*>' " + f.path(), &out), 0);
  // The grep output is "offset:tag\n". Dropping the newline and everything up to the colon leaves
  // the tag's length, and adding one for the tag's own newline reaches the next line. For example,
  // offset 1000 and a 20-character tag give 1021.
  const size_t colon = out.find(':');
  const uint32_t content =
      static_cast<uint32_t>(std::stoul(out.substr(0, colon)) + (out.size() - 1 - (colon + 1)) + 1);
  EXPECT_EQ(access.contentOffset(file, g(4)), content);
  EXPECT_EQ(f.bytes.compare(content, 8, "SGVsbG8s"), 0) << "\"Hello,\" in base64";

  // Each key lies next to real keys in the index without matching one, so a search must return 0
  // and not the neighbour's offset.
  struct Missing {
    const char* what;
    GOid id;
  } missing[] = {
      {"keys that differ only in the server word", g(4, kCid + 1)},
      {"a key below every key", g(0)},
      {"a key above every key", g(0xffffffffu)},
      {"an id of the version history", g(0x30)},
  };
  for (const Missing& m : missing) {
    EXPECT_EQ(access.objectOffset(file, m.id), 0u) << m.what;
    EXPECT_EQ(access.contentOffset(file, m.id), 0u) << m.what;
  }
  // Version 3 is indexed but has no CONTENT element, so its content offset is 0 and getContent
  // gives no result.
  EXPECT_EQ(access.contentOffset(file, g(3)), 0u) << "a version without content";
  EXPECT_FALSE(access.getContent(file, g(3)).ok());
}

// The trailer is found in the last 256 bytes of the file; everything
// else about it makes every lookup come back empty.
TEST(ZRXDirectAccessTest, TheCrossReferenceOffsetComesFromTheLast256Bytes) {
  // Every case keeps the file up to the last "<CR_OFFSET>" and replaces the rest with its own
  // tail.
  Files f;
  const size_t tailAt = f.bytes.rfind("<CR_OFFSET>");
  // The offset of the cross-reference section as written; each case that should be found must
  // still yield this value.
  const std::string cr = hex8(f.conf.crossReferences);
  std::string upper = cr;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    std::string tail;  // replaces everything from the last "<CR_OFFSET>"
    bool found;
  };
  // In the 250-newline case the tail is 40 bytes before the padding, so the start tag begins 290
  // bytes from the end, outside the last 256.
  const std::vector<Case> cases = {
      {"as written", "<CR_OFFSET>\n" + cr + "</CR_OFFSET>\n</ZRX>\n", true},
      {"blanks and a carriage return around the number",
       "<CR_OFFSET>\n  " + cr + " \r\n</CR_OFFSET>\n</ZRX>\n", true},
      {"upper-case digits after a tab", "<CR_OFFSET>\t" + upper + "</CR_OFFSET>\n</ZRX>\n", true},
      {"the value 0", "<CR_OFFSET>\n00000000</CR_OFFSET>\n</ZRX>\n", false},
      {"three digits", "<CR_OFFSET>\n" + cr.substr(5) + "</CR_OFFSET>\n</ZRX>\n", false},
      {"nine digits", "<CR_OFFSET>\n0" + cr + "</CR_OFFSET>\n</ZRX>\n", false},
      {"the file ends before the end tag", "<CR_OFFSET>\n" + cr, false},
      {"no end tag at all", "<CR_OFFSET>\n" + cr + "\n</ZRX>\n", false},
      {"the element before the last 256 bytes",
       "<CR_OFFSET>\n" + cr + "</CR_OFFSET>\n</ZRX>\n" + std::string(250, '\n'), false},
      {"an offset where no element starts",
       "<CR_OFFSET>\n" + hex8(static_cast<uint32_t>(f.bytes.find("</TRAILER>"))) +
           "</CR_OFFSET>\n</ZRX>\n",
       false},
  };
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = f.path("case" + std::to_string(i) + ".zrx");
    zrtest::writeFile(path, f.bytes.substr(0, tailAt) + c.tail);
    // When the trailer is found, lookups give the written offset; in every other case the lookup
    // returns 0, name searches return false with nothing added, and parent lists fail.
    EXPECT_EQ(access.objectOffset(path.c_str(), g(4)), c.found ? f.conf.objectOffsets[4] : 0u);
    GOidVector byName;
    EXPECT_EQ(access.getObjectByName(path.c_str(), "Name=report", byName), c.found);
    EXPECT_EQ(byName.count(), c.found ? 1 : 0);
    GOidVector parents;
    EXPECT_EQ(access.getParents(path.c_str(), g(2), parents), c.found);
  }
  const std::string small = f.path("small.zrx");
  // A 46-byte file whose trailer is otherwise well formed still finds nothing.
  zrtest::writeFile(small, "<ZRX>\n<CR_OFFSET>\n00000006</CR_OFFSET>\n</ZRX>\n");
  EXPECT_EQ(access.objectOffset(small.c_str(), g(4)), 0u) << "a file below 256 bytes";
}

// A search visits each node line once and stays inside its index: a left
// child pointing back at the root, or a child beyond the index, ends it.
TEST(ZRXDirectAccessTest, ASearchEndsOnADamagedIndex) {
  // Each damaged node line must end the search after reading only the root line, both through the
  // index reader and through the public lookups.
  Files f;
  const uint32_t root = f.reference("GOID_OFFSET_INDEX", "ROOT_OFFSET");
  const uint32_t index = f.reference("GOID_OFFSET_INDEX", "INDEX_OFFSET");
  const uint32_t size = f.reference("GOID_OFFSET_INDEX", "INDEX_SIZE");
  // Each node line is a 17-character key, a space, an 8-digit value, a space, the left child, a
  // space, the right child and a newline: 45 bytes. The left child therefore starts at root + 27
  // and the right child at root + 36.
  ASSERT_EQ(f.bytes[root + 17], ' ');
  const size_t left = root + 27, right = root + 36;  // key, value: 17 + 1 + 8 + 1
  struct Case {
    const char* what;
    size_t at;
    std::string with;
    GOid key;
  };
  // Key 0 sorts below every key and goes left, and key 0xffffffff goes right, so each case reaches
  // the damaged child on its first step.
  const std::vector<Case> cases = {
      {"the root's left child is the root", left, hex8(root), g(0)},
      {"the root's right child is the root", right, hex8(root), g(0xffffffffu)},
      {"a right child beyond the index", right, hex8(index + size + 1), g(0xffffffffu)},
      {"a left child before the index", left, hex8(index - 45), g(0)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string path = f.damaged("cycle" + std::to_string(i) + ".zrx", c.at, c.with);
    ZRXInputFileManager manager(16);
    ZRXDirectAccess access(&manager);
    ZRXInputFile* file = manager.getFile(path.c_str());
    ASSERT_NE(file, nullptr);
    // The reader is given the reference's offsets directly, so linesRead shows how many node lines
    // the search used.
    ZRXGOidIndexReader reader(file, ZRXCrossReference("GOID_OFFSET_INDEX", index, size, root));
    EXPECT_EQ(reader.find(ZRXUL64(c.key.high, c.key.low)), nullptr);
    EXPECT_EQ(reader.linesRead(), 1);
    EXPECT_EQ(access.objectOffset(path.c_str(), c.key), 0u);
    EXPECT_FALSE(access.retrieveObject(path.c_str(), c.key).ok());
  }
}

// Forty documents and three authentication entries; the index supplies the object count and the
// authentication section supplies the other count.
TEST(ZRXDirectAccessTest, CountsComeFromTheAuthenticationSectionAndTheIndex) {
  SavedConfiguration c(kCid);
  c.authentication = {{false, 0x100, "anna"}, {false, 0x101, "bob"}, {true, 0x102, "staff"}};
  for (uint32_t k = 1; k <= 40; ++k) {
    SavedObject o;
    o.versions = {doc(k, {}, {{"Name", "d" + std::to_string(k)}})};
    c.outline.push_back(o);
  }
  Files f(c);
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  // Both counts start at 9, so the assertions show that countObjects wrote each of them.
  uint32_t auth = 9, objects = 9;
  EXPECT_TRUE(access.countObjects(f.path().c_str(), auth, objects));
  EXPECT_EQ(auth, 3u);
  EXPECT_EQ(objects, 40u);

  // Without the index (its reference renamed) the objects count 0.
  const std::string path =
      f.damaged("noindex.zrx", f.bytes.find("NAME=\"GOID_OFFSET_INDEX\"") + 17, "X");
  EXPECT_TRUE(access.countObjects(path.c_str(), auth, objects));
  EXPECT_EQ(auth, 3u);
  EXPECT_EQ(objects, 0u);
  GOidArray array;
  EXPECT_TRUE(access.initContentsArray(path.c_str(), array));
  EXPECT_EQ(array.count(), 0);

  // A missing file makes countObjects return false and reset both counts to 0.
  EXPECT_FALSE(access.countObjects(f.path("missing.zrx").c_str(), auth, objects));
  EXPECT_EQ(auth + objects, 0u);
}

// 249 documents with ids 7, 14, up to 1743, plus the group 3: the index holds 250 keys, read in
// blocks of 100, 100 and 50.
TEST(ZRXDirectAccessTest, TheIndexKeysAreReadInBlocksOfAHundredLines) {
  SavedConfiguration c(kCid);
  std::vector<GOid> expected;
  for (uint32_t k = 1; k <= 249; ++k) {
    SavedObject o;
    o.versions = {doc(k * 7, {}, {})};
    c.outline.push_back(o);
    expected.push_back(g(k * 7));
  }
  c.authentication = {{true, 0x3, "staff"}};
  expected.insert(expected.begin(), g(3));
  Files f(c);
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  GOidArray array;
  // 7 is already in the array, so the 250 entries show it was not added a second time.
  array.insert(g(7));  // already there: not added again
  std::string trace;
  {
    // With the DEB_ZRX_CORE topic on, each block read writes an "initContentsArray: N" line to
    // stderr; the topic is cleared again before leaving the block.
    Verbose::instance()->setTopics("DEB_ZRX_CORE");
    zrtest::StderrCapture capture;
    EXPECT_TRUE(access.initContentsArray(f.path().c_str(), array));
    trace = capture.text();
    Verbose::instance()->setTopics("");
  }
  // Id 3 sorts before 7, so it comes first in the expected order.
  ASSERT_EQ(array.count(), 250);
  for (int32_t i = 0; i < array.count(); ++i) EXPECT_EQ(array[i], expected[i]);
  std::istringstream lines(trace);
  std::vector<std::string> sizes;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("initContentsArray: ");
    // Takes the word after the 19-character prefix, which is the block size.
    if (at != std::string::npos)
      sizes.push_back(line.substr(at + 19, line.find(' ', at + 19) - at - 19));
  }
  EXPECT_EQ(sizes, std::vector<std::string>({"100", "100", "50"}));

  ZRXContents contents;
  EXPECT_TRUE(access.initContents(f.path().c_str(), contents));
  // initContents counts the group apart from the 249 objects.
  EXPECT_EQ(contents.objects().count(), 249);
  EXPECT_EQ(contents.groups().count(), 1);
}

// A version whose element does not parse: the index of version 2 pointed
// at an end tag.
std::string unparsable(Files& f) {
  // The search for the key starts at the index, so it finds the index line of version 2 and not
  // its GOID attribute. The eight digits after the key and its space are then replaced by the
  // offset of an end tag.
  const uint32_t at = static_cast<uint32_t>(f.bytes.find("</CHILDREN>"));
  const std::string key = f.conf.exchangeId(2) + " ";
  const size_t line = f.bytes.find(key, f.reference("GOID_OFFSET_INDEX", "INDEX_OFFSET"));
  return f.damaged("unparsable.zrx", line + key.size(), hex8(at));
}

// Collects the decoded blocks.
class Body : public ZRXContentReceiver {
 public:
  // Empty blocks are skipped, so text is the decoded content joined in order.
  void receive(const Ref<ZRByteString>& block) override {
    if (block->length() > 0) text.append(block->data(), static_cast<size_t>(block->length()));
  }
  std::string text;
};

// One table drives four list operations through a member pointer, and every one also fails on an
// unknown id and on an element that does not parse.
TEST(ZRXDirectAccessTest, PerObjectOperations) {
  Files f;
  const std::string bad = unparsable(f);
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  const RString file = f.path().c_str();
  typedef bool (ZRXDirectAccess::*List)(const RString&, const GOid&, GOidVector&);
  struct Case {
    const char* what;
    List list;
    uint32_t id;
    std::vector<uint32_t> found;
  };
  const std::vector<Case> cases = {
      {"nine parents over three lines",
       &ZRXDirectAccess::getParents,
       4,
       {1, 2, 6, 7, 8, 9, 10, 11, 12}},
      {"a collection's parents", &ZRXDirectAccess::getParents, 2, {1}},
      {"no parents", &ZRXDirectAccess::getParents, 1, {}},
      {"child collections", &ZRXDirectAccess::getChildContainers, 1, {2}},
      {"child documents", &ZRXDirectAccess::getChildDocuments, 2, {5}},
      {"anchors", &ZRXDirectAccess::getAnchors, 3, {0x21}},
      {"a document has no child documents", &ZRXDirectAccess::getChildDocuments, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GOidVector out;
    // On success the list is replaced: the seeded 0xdead is gone from the result.
    out.append(g(0xdead));
    EXPECT_TRUE((access.*c.list)(file, g(c.id), out));
    EXPECT_EQ(lowsOf(out), c.found);
    // Not indexed, or an element that does not parse: false, untouched.
    GOidVector untouched;
    untouched.append(g(0xdead));
    EXPECT_FALSE((access.*c.list)(file, g(0x77), untouched));
    EXPECT_FALSE((access.*c.list)(bad.c_str(), g(2), untouched));
    EXPECT_EQ(lowsOf(untouched), std::vector<uint32_t>({0xdead}));
  }

  Ref<ZRXObject> object = access.retrieveObject(file, g(4));
  ASSERT_TRUE(object.ok());
  ASSERT_EQ(object->versions().count(), 2);
  EXPECT_EQ(object->versions()[0]->goid(), g(3));
  EXPECT_EQ(str(object->versions()[0]->text()), "Name=report\nPath=conf/report 0x00000005\n");
  // The metadata text is returned as the file stores it, with & < > as numeric references.
  EXPECT_EQ(str(object->versions()[1]->text()), "Name=a&#38;b&#60;c&#62;\n")
      << "as the file holds it";
  Ref<ZRXObject> anchor = access.retrieveObject(file, g(0x21));
  ASSERT_TRUE(anchor.ok());
  EXPECT_EQ(str(anchor->versions()[0]->text()), "Position=1,5\nName=anchor\n");
  EXPECT_FALSE(access.retrieveObject(file, g(0x77)).ok());
  EXPECT_FALSE(access.retrieveObject(bad.c_str(), g(2)).ok());
  // Damage to one indexed element leaves lookups of the other objects working.
  EXPECT_TRUE(access.retrieveObject(bad.c_str(), g(1)).ok()) << "the rest of the file reads";

  Body body;
  EXPECT_TRUE(access.retrieveContent(file, g(4), &body));
  EXPECT_EQ(body.text, kBody);
  // A null receiver still gives true when the content exists.
  EXPECT_TRUE(access.retrieveContent(file, g(4), nullptr));
  EXPECT_FALSE(access.retrieveContent(file, g(0x77), &body));
  EXPECT_FALSE(access.retrieveContent(bad.c_str(), g(2), &body));
}

// A hand-made file whose trailer comes before an object that the end of
// the file cuts inside its CONTENT: what a scan that reaches the end of the
// file gives, per operation.
TEST(ZRXDirectAccessTest, AScanThatReachesTheEndOfTheFile) {
  // 306 leading bytes make the file longer than 256 bytes, so the trailer placed after the
  // one-line index still lies inside the last 256 bytes.
  const std::string start = "<ZRX>\n" + std::string(300, '\n');
  const std::string indexTag = "<INDEX KEY=\"GOID\" TYPE=\"BINARYTREE\" VALUE=\"OFFSET\">\n";
  const uint32_t index = static_cast<uint32_t>(start.size());
  const uint32_t root = index + static_cast<uint32_t>(indexTag.size());
  // The index spans its tag and one 45-byte node line whose child offsets are both 0.
  const uint32_t size = static_cast<uint32_t>(indexTag.size()) + 45;
  // The node line and "</INDEX>\n" come before the cross-reference section, which the assertion
  // below confirms.
  const uint32_t references = root + 45 + 9;  // the node line, "</INDEX>\n"
  const std::string trailer =
      "</INDEX>\n<CROSS_REFERENCES>\n<REFERENCE INDEX_OFFSET=\"" + hex8(index) +
      "\" INDEX_SIZE=\"" + hex8(size) + "\" NAME=\"GOID_OFFSET_INDEX\" ROOT_OFFSET=\"" +
      hex8(root) + "\"/>\n</CROSS_REFERENCES>\n<CR_OFFSET>\n" + hex8(references) + "</CR_OFFSET>\n";
  // The object starts directly after the trailer, and the file stops after its first base64 group.
  const uint32_t object = root + 45 + static_cast<uint32_t>(trailer.size());
  const std::string file = start + indexTag + "ff000001:00000004 " + hex8(object) +
                           " 00000000 00000000\n" + trailer +
                           "<OBJECT>\n<VERSION GOID=\"ff000001:00000004\">\n<PARENTS>\n"
                           "ff000001:00000001</PARENTS>\n<CONTENT>\nQUJD";
  ASSERT_EQ(file.compare(references, 18, "<CROSS_REFERENCES>"), 0);
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/cut.zrx";
  zrtest::writeFile(path, file);
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  ASSERT_EQ(access.objectOffset(path.c_str(), g(4)), object);
  GOidVector parents;
  EXPECT_TRUE(access.getParents(path.c_str(), g(4), parents)) << "stopped at the list's end";
  EXPECT_EQ(lowsOf(parents), std::vector<uint32_t>({1}));
  GOidVector anchors;
  anchors.append(g(9));
  // The object has no ANCHORS element; reaching the end of the file still gives true, and the
  // seeded id is cleared.
  EXPECT_TRUE(access.getAnchors(path.c_str(), g(4), anchors)) << "the end of the file";
  EXPECT_EQ(anchors.count(), 0);
  Ref<ZRXObject> cut = access.retrieveObject(path.c_str(), g(4));
  ASSERT_TRUE(cut.ok()) << "the end of the file: what was read";
  EXPECT_EQ(cut->versions().count(), 1);
  // The content is cut before its end tag, so retrieving it fails.
  EXPECT_FALSE(access.retrieveContent(path.c_str(), g(4), nullptr));
}

// A query must start with exactly "Name="; the value is matched whole against the escaped text
// stored in the file.
TEST(ZRXDirectAccessTest, NamesAreFoundByTheirEscapedForm) {
  Files f;
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  struct Case {
    const char* query;
    bool result;
    std::vector<uint32_t> found;
  };
  // Any other prefix, case or leading blank returns false; a well-formed query that matches
  // nothing returns true with nothing added.
  const std::vector<Case> cases = {
      {"Name=report", true, {3}},  {"Name=a&#38;b&#60;c&#62;", true, {4}},
      {"Name=a&b<c>", true, {}},   {"Name=report-0xff000001", true, {}},
      {"Name=", true, {}},         {"Name=anchor", true, {0x21}},
      {"Name=reportx", true, {}},  {"name=report", false, {}},
      {"NAME=report", false, {}},  {"Names=report", false, {}},
      {" Name=report", false, {}}, {"=report", false, {}},
      {"report", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    GOidVector out;
    out.append(g(0xdead));
    // Matches are appended after the seeded 0xdead instead of replacing it.
    EXPECT_EQ(access.getObjectByName(f.path().c_str(), c.query, out), c.result);
    std::vector<uint32_t> expected = {0xdead};
    expected.insert(expected.end(), c.found.begin(), c.found.end());
    EXPECT_EQ(lowsOf(out), expected);
  }
}

// Exactly the operations that look a file up by an object write the line,
// once each; the others fail silently. No manager is a missing file.
TEST(ZRXDirectAccessTest, AMissingFileIsReportedByTheLookups) {
  // Runs every operation with a manager and with none; both report the same way for a file that is
  // not there.
  ZRXInputFileManager manager(16);
  ZRXDirectAccess withManager(&manager);
  ZRXDirectAccess withoutManager(nullptr);
  const RString name = "ZRConfiguration_0000001a.zrx";
  // The exact line expected on stderr, once for each operation that looks an object up in the
  // missing file.
  const std::string line = "ERROR: no configuration file 'ZRConfiguration_0000001a.zrx'\n";
  for (ZRXDirectAccess* access : {&withManager, &withoutManager}) {
    struct Case {
      const char* what;
      // run returns true when the operation returned its failure value: 0, false or an empty
      // result.
      std::function<bool()> run;  // true when the answer is the failure value
      int lines;
    };
    GOidVector out;
    uint32_t a = 0, b = 0;
    ZRXContents contents;
    GOidArray array;
    // Counts and contents fail without a line, and a query without the Name= prefix is refused
    // before the file is looked up, so it writes nothing either.
    const std::vector<Case> cases = {
        {"objectOffset", [&] { return access->objectOffset(name, g(1)) == 0; }, 1},
        {"contentOffset", [&] { return access->contentOffset(name, g(1)) == 0; }, 1},
        {"getObjectByName", [&] { return !access->getObjectByName(name, "Name=x", out); }, 1},
        {"retrieveObject", [&] { return !access->retrieveObject(name, g(1)).ok(); }, 1},
        {"getParents", [&] { return !access->getParents(name, g(1), out); }, 1},
        {"getAnchors", [&] { return !access->getAnchors(name, g(1), out); }, 1},
        {"retrieveContent", [&] { return !access->retrieveContent(name, g(1), nullptr); }, 1},
        {"getContent", [&] { return !access->getContent(name, g(1)).ok(); }, 1},
        {"countObjects", [&] { return !access->countObjects(name, a, b); }, 0},
        {"initContents", [&] { return !access->initContents(name, contents); }, 0},
        {"initContentsArray", [&] { return !access->initContentsArray(name, array); }, 0},
        {"a query refused before any file",
         [&] { return !access->getObjectByName(name, "x", out); }, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      zrtest::StderrCapture capture;
      EXPECT_TRUE(c.run());
      std::string expected;
      for (int i = 0; i < c.lines; ++i) expected += line;
      EXPECT_EQ(capture.text(), expected);
    }
  }
}

// strip removes blanks, tabs, carriage returns and newlines at both ends only; an empty or
// all-blank text becomes empty.
TEST(ZRXDirectAccessTest, StripTakesWhiteSpaceFromBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n00000a3c", "00000a3c"}, {" \t\r\nx y\r\n \t", "x y"}, {"", ""}, {" \n", ""}, {"x", "x"}};
  for (const auto& c : cases) {
    RString text = zrtest::rstring(c.first);
    ZRXDirectAccess::strip(text);
    EXPECT_EQ(str(text), c.second);
  }
}

}  // namespace
