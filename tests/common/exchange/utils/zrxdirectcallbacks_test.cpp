// The callbacks of direct access over small element texts, each parsed by
// the element parser from the element a scan starts at: which version's
// list or content they take, what they pass over (anchor objects inside a
// version), where they stop, and what they keep as the file holds it.
#include "common/exchange/utils/zrxdirectcallbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exchange/utils/zrxparser.h"
#include "kit/strings.h"

namespace {

using zrtest::str;

// The server word that every test id carries unless a case passes another.
const char* const kHigh = "ff000001:";

// Gives the file's id form, the high word text followed by eight lower-case hex digits of the low
// word.
std::string id(uint32_t low, const char* high = kHigh) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", low);
  return high + std::string(text);
}

// Parses text in one piece; the status and, in *rest, what was left.
ZRXSequentialParserStatus scan(const std::string& text, ZRXCallback* callback,
                               std::string* rest = nullptr) {
  // The whole text goes to the parser in one call, and the input shrinks to what was not consumed,
  // which is returned in rest.
  ZRXParser parser;
  parser.pushCallback(callback);
  RString input = zrtest::rstring(text);
  const ZRXSequentialParserStatus status = parser.parse(input);
  if (rest != nullptr) *rest = str(input);
  return status;
}

// Wraps inside in a VERSION element with major version 1 and minor version 0.
std::string version(uint32_t low, const std::string& inside, const char* high = kHigh) {
  return "<VERSION GOID=\"" + id(low, high) + "\" MAJOR=\"00000001\" MINOR=\"00000000\">\n" +
         inside + "</VERSION>\n";
}

// Writes four ids to a line, separated by blanks, with a newline after every fourth. Nine ids give
// lines of 4, 4 and 1, and the last line runs straight into the end tag.
std::string listOf(const char* name, const std::vector<uint32_t>& lows) {
  std::string text = std::string("<") + name + ">\n";
  for (size_t i = 0; i < lows.size(); ++i) {
    text += (i % 4 ? " " : "") + id(lows[i]);
    if (i % 4 == 3) text += "\n";
  }
  return text + "</" + name + ">\n";
}

std::string meta(const std::string& name, const std::string& value) {
  return "<META>\n<ATTRIBUTE NAME=\"" + name + "\" VALUE=\"" + value + "\"/>\n</META>\n";
}

// Keeps only the low words; the high words are checked separately where they matter.
std::vector<uint32_t> lows(const GOidVector& ids) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < ids.count(); ++i) out.push_back(ids[i].low);
  return out;
}

// An unrelated object after the one under test, whose parent 0x98 must never show up in a result.
const std::string kAfter = "<OBJECT>\n" + version(0x99, listOf("PARENTS", {0x98})) + "</OBJECT>\n";

// Versions 0x11 and 0x12 of one document, the first with a source anchor
// whose own version has parents, then an unrelated object.
const std::string kTwoVersions =
    "<OBJECT>\n" +
    version(0x11, listOf("PARENTS", {1}) + listOf("ANCHORS", {0x21}) + meta("Name", "first") +
                      "<SRC_ANCHORS>\n<OBJECT>\n" +
                      version(0x21, listOf("PARENTS", {0x77}) + meta("Position", "a&#38;b")) +
                      "</OBJECT>\n</SRC_ANCHORS>\n") +
    version(0x12, listOf("PARENTS", {1, 2, 3, 4, 5, 6, 7, 8, 9}) + listOf("ANCHORS", {0x22}) +
                      meta("Name", "a&#38;b&#60;c") + "<DEST_ANCHORS>\n<OBJECT>\n" +
                      version(0x22, meta("Inside", "anchor")) + "</OBJECT>\n</DEST_ANCHORS>\n") +
    "</OBJECT>\n" + kAfter;

// Each case checks that a parents callback takes the list of the requested version only, and stops
// the parse.
TEST(ZRXDirectCallbacksTest, AListIsTheRequestedVersionsOwn) {
  struct Case {
    const char* what;
    std::string text;
    GOid requested;
    std::vector<uint32_t> parents;
    bool found;
  };
  // A collection's version sits in an OBJECT inside CONTAINER, followed by its children, which
  // must not be read.
  const std::string collection =
      "<CONTAINER>\n<OBJECT>\n" +
      version(5, listOf("CHILD_DOCUMENTS", {6}) + listOf("PARENTS", {4})) +
      "</OBJECT>\n<CHILDREN>\n" + kAfter + "</CHILDREN>\n</CONTAINER>\n";
  // The GOID is written as two 0x-prefixed words separated by a blank instead of the colon form.
  const std::string textForm = "<OBJECT>\n<VERSION GOID=\"0xff000001 0x00000031\">\n" +
                               listOf("PARENTS", {0x30}) + "</VERSION>\n</OBJECT>\n";
  const std::vector<Case> cases = {
      {"nine parents over three lines, complete and in file order",
       kTwoVersions,
       GOid(0x12, 0xff000001),
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       true},
      {"the object word decides, not the server word",
       kTwoVersions,
       GOid(0x12, 0x1a),
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       true},
      {"the first version's list, not its anchor's",
       kTwoVersions,
       GOid(0x11, 0xff000001),
       {1},
       true},
      {"a version missing from the object: nothing, and not the next object's",
       kTwoVersions,
       GOid(0x99, 0xff000001),
       {},
       false},
      {"a collection scan starts at CONTAINER", collection, GOid(5, 0xff000001), {4}, true},
      {"a GOID in the text form of a global id", textForm, GOid(0x31, 0xff000001), {0x30}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<ZRXGetParentsCallback> parents = new ZRXGetParentsCallback(c.requested);
    // Every case, found or not, ends with ZRX_STOP and no error.
    EXPECT_EQ(scan(c.text, parents.ptr()), ZRX_STOP);
    EXPECT_EQ(lows(parents->list()), c.parents);
    EXPECT_EQ(parents->versionFound(), c.found);
    EXPECT_FALSE(parents->error());
  }
}

// The four list callbacks differ only in the element they collect.
TEST(ZRXDirectCallbacksTest, EachListCallbackTakesItsOwnElement) {
  // One version holds all four lists, so each callback must pick out its own element.
  const std::string text =
      "<OBJECT>\n" +
      version(5, listOf("CHILD_CONTAINERS", {7}) + listOf("CHILD_DOCUMENTS", {8, 9}) +
                     listOf("PARENTS", {4}) + listOf("ANCHORS", {0x40})) +
      "</OBJECT>\n";
  const GOid five(5, 0xff000001);
  const std::vector<std::pair<Ref<ZRXListCallback>, std::vector<uint32_t>>> cases = {
      {new ZRXGetChildContainersCallback(five), {7}},
      {new ZRXGetChildDocumentsCallback(five), {8, 9}},
      {new ZRXGetParentsCallback(five), {4}},
      {new ZRXGetAnchorsCallback(five), {0x40}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(text, c.first.ptr()), ZRX_STOP);
    EXPECT_EQ(lows(c.first->list()), c.second);
  }
}

// A list line that does not read stops the parse with what came before it.
TEST(ZRXDirectCallbacksTest, AnUnreadableListLineStopsWithWhatCameBefore) {
  // The second list line has two blanks before its last id: the first five ids are kept, and the
  // error is set.
  const std::string text = "<OBJECT>\n" +
                           version(5, "<PARENTS>\n" + id(1) + " " + id(2) + " " + id(3) + " " +
                                          id(4) + "\n" + id(5) + "  " + id(6) + "\n</PARENTS>\n") +
                           "</OBJECT>\n";
  Ref<ZRXGetParentsCallback> parents = new ZRXGetParentsCallback(GOid(5, 0xff000001));
  EXPECT_EQ(scan(text, parents.ptr()), ZRX_STOP);
  EXPECT_TRUE(parents->error());
  EXPECT_EQ(lows(parents->list()), std::vector<uint32_t>({1, 2, 3, 4, 5}));
}

TEST(ZRXDirectCallbacksTest, AnObjectIsItsVersionsWithTheirOwnAttributes) {
  // Asking for 0x12 under another server word still gives the whole object, and its versions carry
  // the file's server word.
  Ref<ZRXRetrieveObjectCallback> callback = new ZRXRetrieveObjectCallback(GOid(0x12, 0x1a));
  EXPECT_EQ(scan(kTwoVersions, callback.ptr()), ZRX_STOP);
  Ref<ZRXObject> object = callback->getObject();
  ASSERT_TRUE(object.ok());
  ASSERT_EQ(object->versions().count(), 2);
  EXPECT_EQ(object->versions()[0]->goid(), GOid(0x11, 0xff000001));
  EXPECT_EQ(object->versions()[1]->goid(), GOid(0x12, 0xff000001));
  EXPECT_EQ(object->versions()[1]->major(), 1);
  // Nothing from the anchors inside either version; escapes kept.
  EXPECT_EQ(str(object->versions()[0]->text()), "Name=first\n");
  EXPECT_EQ(str(object->versions()[1]->text()), "Name=a&#38;b&#60;c\n");

  Ref<ZRXRetrieveObjectCallback> none = new ZRXRetrieveObjectCallback(GOid(1, 1));
  // Text with no object in it leaves the parser waiting for more, and no object is built.
  EXPECT_EQ(scan("<CR_OFFSET>\n00000010\n</CR_OFFSET>\n", none.ptr()), ZRX_WAIT);
  EXPECT_FALSE(none->getObject().ok());
}

// Collects the blocks handed over.
class Blocks : public ZRXContentReceiver {
 public:
  // Records every block separately, treating null data as an empty string.
  void receive(const Ref<ZRByteString>& block) override {
    blocks.push_back(
        std::string(block->data() ? block->data() : "", static_cast<size_t>(block->length())));
  }
  std::vector<std::string> blocks;
};

TEST(ZRXDirectCallbacksTest, ContentIsDecodedLineByLineTheLastAsTheLastPiece) {
  // "ABC" * 19 is one line of 76 characters; "xy" ends in a pad.
  std::string line;
  for (int i = 0; i < 19; ++i) line += "QUJD";
  struct Case {
    const char* what;
    std::string content;
    uint32_t requested;
    std::vector<std::string> blocks;
  };
  std::string abc;
  for (int i = 0; i < 19; ++i) abc += "ABC";
  const std::vector<Case> cases = {
      {"three lines give three blocks", line + "\n" + line + "\neHk=", 0x12, {abc, abc, "xy"}},
      {"no text passes nothing on", "", 0x12, {}},
      {"another version's content is not passed on", line, 0x13, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Version 0x11 comes first with its own content, which a request for 0x12 must skip over.
    const std::string text =
        "<OBJECT>\n" + version(0x11, "<CONTENT SIZE=\"00000001\">\nQQ==</CONTENT>\n") +
        version(0x12, "<CONTENT SIZE=\"00000001\">\n" + c.content + "</CONTENT>\n") +
        "</OBJECT>\n" + kAfter;
    Blocks receiver;
    Ref<ZRXRetrieveContentCallback> callback =
        new ZRXRetrieveContentCallback(GOid(c.requested, 0xff000001), &receiver);
    std::string rest;
    EXPECT_EQ(scan(text, callback.ptr(), &rest), ZRX_STOP);
    EXPECT_EQ(receiver.blocks, c.blocks);
    // Stopped at the CONTENT end tag, or at the end of the object.
    EXPECT_EQ(rest.substr(0, 10), c.requested == 0x12 ? "\n</VERSION" : "\n<OBJECT>\n");
  }
}

TEST(ZRXDirectCallbacksTest, TheHeadOfAFileAndItsTrailer) {
  // The first file entry comes from CONTENTS: its name is NOT_SPECIFIED, its type is complete and
  // its date is the CONTENTS date. FILE entries follow, and any TYPE other than INCREMENTAL counts
  // as complete.
  const std::string head =
      "<?xml version=\"1.0\"?>\n<ZRX>\n<CONFIGURATION CID=\"ff000001\">\n"
      "<CONTENTS DATE=\"2026/12/15 03:00:00\" OBJECT_MODE=\"FULL\">\n"
      "<FILES>\n<FILE DATE=\"d1\" NAME=\"a.zrx\" TYPE=\"INCREMENTAL\"/>\n"
      "<FILE DATE=\"d2\" NAME=\"b.zrx\" TYPE=\"OTHER\"/>\n</FILES>\n"
      "<OBJECTS>\n" +
      id(1) + " " + id(2) +
      "</OBJECTS>\n"
      "<USERS>\nu1 u2 u3 u4\nu5 u6 u7 u8\nu9 u10 u1</USERS>\n<GROUPS>\nstaff</GROUPS>\n"
      "</CONTENTS>\n";
  ZRXContents contents;
  // Preset to 1 so the test shows that the parse resets it to the element's default.
  contents.versionMode = 1;
  EXPECT_EQ(scan(head + "<OUTLINE>\n", new ZRXContentsCallback(&contents)), ZRX_STOP);
  ASSERT_EQ(contents.files().count(), 3);
  EXPECT_EQ(str(contents.files()[0].name()), "NOT_SPECIFIED");
  EXPECT_EQ(contents.files()[0].type(), ZRXContentsFile::kComplete);
  EXPECT_EQ(str(contents.files()[0].date()), "2026/12/15 03:00:00");
  EXPECT_EQ(contents.files()[1].type(), ZRXContentsFile::kIncremental);
  EXPECT_EQ(str(contents.files()[2].name()), "b.zrx");
  EXPECT_EQ(contents.files()[2].type(), ZRXContentsFile::kComplete) << "neither word: complete";
  EXPECT_EQ(contents.objectMode, 0);
  EXPECT_EQ(contents.versionMode, 0) << "the element's default";
  EXPECT_EQ(contents.objects().count(), 2);
  EXPECT_EQ(contents.users().count(), 10) << "ten names over three lines, u1 once";
  EXPECT_EQ(contents.groups().count(), 1);

  struct Count {
    const char* what;
    std::string text;
    uint32_t count;
    const char* rest;
  };
  // One user and one group, counted as two authentication objects.
  const std::string auth = "<AUTHENTICATION>\n<USER>\n<AUTH_OBJECT GOID=\"" + id(7) +
                           "\">\n</AUTH_OBJECT>\n</USER>\n"
                           "<GROUP>\n<AUTH_OBJECT GOID=\"" +
                           id(8) +
                           "\">\n</AUTH_OBJECT>\n</GROUP>\n"
                           "</AUTHENTICATION>\n";
  // With the section present, the count stops after its end tag; without it, the count stops at
  // the outline's first object.
  const std::vector<Count> counts = {
      {"users and groups, up to the end of their section", head + auth + "<OUTLINE>\n", 2,
       "\n<OUTLINE>\n"},
      {"no authentication section: 0, stopped at the outline", head + "<OUTLINE>\n<OBJECT>\n", 0,
       "\n<OBJECT>\n"},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.what);
    Ref<ZRXCountObjectsCallback> counter = new ZRXCountObjectsCallback;
    std::string rest;
    EXPECT_EQ(scan(c.text, counter.ptr(), &rest), ZRX_STOP);
    EXPECT_EQ(counter->authObjects(), c.count);
    EXPECT_EQ(rest, c.rest);
  }

  // Two references share one name; both are counted, and getReference returns the first one in the
  // file.
  Ref<ZRXCrossReferencesCallback> references = new ZRXCrossReferencesCallback;
  std::string rest;
  EXPECT_EQ(scan("<CROSS_REFERENCES>\n"
                 "<REFERENCE INDEX_OFFSET=\"00000100\" INDEX_SIZE=\"0000002d\" "
                 "NAME=\"GOID_OFFSET_INDEX\" ROOT_OFFSET=\"00000110\"/>\n"
                 "<REFERENCE INDEX_OFFSET=\"00000200\" INDEX_SIZE=\"12\" "
                 "NAME=\"GOID_OFFSET_INDEX\" ROOT_OFFSET=\"00000210\"/>\n"
                 "</CROSS_REFERENCES>\n</TRAILER>\n",
                 references.ptr(), &rest),
            ZRX_STOP);
  EXPECT_EQ(rest, "\n</TRAILER>\n");
  EXPECT_EQ(references->countReferences("GOID_OFFSET_INDEX"), 2) << "both are kept";
  ZRXCrossReference* reference = nullptr;
  ASSERT_TRUE(references->getReference("GOID_OFFSET_INDEX", reference));
  EXPECT_EQ(reference->indexOffset(), 0x100u) << "the first in the file";
  EXPECT_EQ(reference->indexSize(), 0x2du);
  EXPECT_EQ(reference->rootOffset(), 0x110u);
  EXPECT_FALSE(references->getReference("NAME_GOID_INDEX", reference));
}

}  // namespace
