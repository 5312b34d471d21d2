// The exchange records: versions built from object text, objects, anchors
// and the contents description with its printed summary.
#include "common/exchange/utils/zrxrecords.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::str;

// Name and value pairs in the order a version holds its attributes, duplicates kept.
typedef std::vector<std::pair<std::string, std::string>> FieldLines;

FieldLines linesOf(const ZRXVersion& v) {
  FieldLines out;
  for (int32_t i = 0; i < v.attributes().count(); ++i)
    out.emplace_back(str(v.attributes()[i]->name()), str(v.attributes()[i]->value()));
  return out;
}

// The text is split at line feeds, and empty lines and lines without '=' are dropped. Each
// remaining line is split at its first '=' only. The exact names GOid and ZR_Version set goid,
// major and minor, and the last such line wins.
TEST(ZRXVersionTest, BuiltFromObjectText) {
  struct Case {
    const char* label;
    std::string text;
    GOid goid;
    int32_t major, minor;
    FieldLines lines;
  };
  // Version numbers follow C integer prefixes: "1.010" gives minor 8 (octal), "0x10.9" gives major
  // 16. A value without '.' gives the same number to both, and "experimental" gives -1 and -1.
  // "0x000000aa 0x000000BB" yields GOid(0xbb, 0xaa), second word first. A bad second word leaves
  // GOid(0, 7).
  const Case cases[] = {
      {"empty text", "", GOid(), 0, 0, {}},
      {"an empty line between", "A=1\n\nB=2", GOid(), 0, 0, {{"A", "1"}, {"B", "2"}}},
      {"the same ending in a line feed",
       "\nA=1\n\nB=2\n\n",
       GOid(),
       0,
       0,
       {{"A", "1"}, {"B", "2"}}},
      {"split at the first '=' only; empty name and value",
       "K=a=b\n=v\nE=\n",
       GOid(),
       0,
       0,
       {{"K", "a=b"}, {"", "v"}, {"E", ""}}},
      {"lines without '=' are dropped", "junk\nA=1\nmore junk", GOid(), 0, 0, {{"A", "1"}}},
      {"ZR_Version 2.10", "ZR_Version=2.10\n", GOid(), 2, 10, {{"ZR_Version", "2.10"}}},
      {"ZR_Version 1.010 reads the minor as octal",
       "ZR_Version=1.010\n",
       GOid(),
       1,
       8,
       {{"ZR_Version", "1.010"}}},
      {"ZR_Version 0x10.9", "ZR_Version=0x10.9\n", GOid(), 16, 9, {{"ZR_Version", "0x10.9"}}},
      {"experimental",
       "ZR_Version=experimental\n",
       GOid(),
       -1,
       -1,
       {{"ZR_Version", "experimental"}}},
      {"without '.' the whole value gives both",
       "ZR_Version=2",
       GOid(),
       2,
       2,
       {{"ZR_Version", "2"}}},
      {"the last GOid and ZR_Version lines decide",
       "GOid=0x00000001 0x00000002\nZR_Version=3.4\nGOid=0x000000aa 0x000000BB\nZR_Version=5.6\n",
       GOid(0xbb, 0xaa),
       5,
       6,
       {{"GOid", "0x00000001 0x00000002"},
        {"ZR_Version", "3.4"},
        {"GOid", "0x000000aa 0x000000BB"},
        {"ZR_Version", "5.6"}}},
      {"a malformed GOid after the high word keeps the high word",
       "GOid=0x00000007 0x0000zz01\n",
       GOid(0, 7),
       0,
       0,
       {{"GOid", "0x00000007 0x0000zz01"}}},
      {"names are case-sensitive",
       "goid=0x00000001 0x00000002\nzr_version=1.1",
       GOid(),
       0,
       0,
       {{"goid", "0x00000001 0x00000002"}, {"zr_version", "1.1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZRXVersion v(RString(c.text.data(), static_cast<int>(c.text.size())));
    EXPECT_EQ(v.goid(), c.goid);
    EXPECT_EQ(v.major(), c.major);
    EXPECT_EQ(v.minor(), c.minor);
    EXPECT_EQ(linesOf(v), c.lines);
    std::string text;
    // text() rebuilds one "name=value\n" line per kept attribute, so dropped lines and blank lines
    // never come back.
    for (const auto& l : c.lines) text += l.first + "=" + l.second + "\n";
    EXPECT_EQ(str(v.text()), text);
  }
}

// Attributes keep their insertion order, duplicates included. attribute(name) returns the first
// exact match, and a value changed through that pointer shows in text() but leaves goid alone.
TEST(ZRXVersionTest, AttributesKeepTheirOrderAndTheFirstMatchWins) {
  ZRXVersion v(GOid(10, 2), 1, 0);
  v.addAttribute("Title", "en:one");
  v.addAttribute("Name", "n");
  v.addAttribute("Title", "de:zwei");
  EXPECT_EQ(str(v.text()), "Title=en:one\nName=n\nTitle=de:zwei\n");
  ASSERT_NE(v.attribute("Title"), nullptr);
  EXPECT_EQ(str(v.attribute("Title")->value()), "en:one");
  EXPECT_EQ(v.attribute("title"), nullptr);
  v.attribute("Name")->setValue("n-0x00000002");
  EXPECT_EQ(str(v.text()), "Title=en:one\nName=n-0x00000002\nTitle=de:zwei\n");
  EXPECT_EQ(v.goid(), GOid(10, 2));
}

// version(major, minor) returns the earliest version with those numbers: twin is also 1.1, but b
// was added first. The experimental version is found by -1, -1, and numbers no version has give
// null.
TEST(ZRXObjectTest, VersionByNumbers) {
  Ref<ZRXObject> o = new ZRXObject;
  EXPECT_EQ(o->version(0, 0), nullptr);
  ZRXVersion* a = new ZRXVersion(GOid(1, 9), 1, 0);
  ZRXVersion* b = new ZRXVersion(GOid(2, 9), 1, 1);
  ZRXVersion* twin = new ZRXVersion(GOid(3, 9), 1, 1);
  ZRXVersion* experimental = new ZRXVersion(RString("ZR_Version=experimental\n"));
  o->addVersion(a);
  o->addVersion(b);
  o->addVersion(twin);
  o->addVersion(experimental);
  EXPECT_EQ(o->versions().count(), 4);
  EXPECT_EQ(o->version(1, 0), a);
  EXPECT_EQ(o->version(1, 1), b);
  EXPECT_EQ(o->version(-1, -1), experimental);
  EXPECT_EQ(o->version(0, 1), nullptr);
  EXPECT_EQ(o->version(2, 0), nullptr);
  Ref<ZRXObject> shared = o;
  o = nullptr;  // the versions live as long as the last reference
  EXPECT_EQ(shared->versions()[1]->goid(), GOid(2, 9));
}

// Taking a version out moves the last one into its place (the version
// history of an import changes its order this way); a stranger is refused.
TEST(ZRXObjectTest, RemoveMovesTheLastVersionIntoThePlace) {
  Ref<ZRXObject> o = new ZRXObject;
  ZRXVersion* v[3];
  for (uint32_t i = 0; i < 3; ++i) {
    v[i] = new ZRXVersion(GOid(i + 1, 9), 1, int32_t(i));
    o->addVersion(v[i]);
  }
  // stranger was never added, so removeVersion refuses it with false and the list is unchanged.
  ZRXVersion stranger(GOid(7, 9), 1, 0);
  EXPECT_FALSE(o->removeVersion(&stranger));
  ASSERT_TRUE(o->removeVersion(v[0]));
  ASSERT_EQ(o->versions().count(), 2);
  EXPECT_EQ(o->versions()[0], v[2]);
  EXPECT_EQ(o->versions()[1], v[1]);
  ASSERT_TRUE(o->removeVersion(v[1]));  // the last one: nothing moves
  ASSERT_EQ(o->versions().count(), 1);
  EXPECT_EQ(o->versions()[0], v[2]);
  // clear empties the list, and addVersion works again afterwards.
  o->clear();
  EXPECT_EQ(o->versions().count(), 0);
  o->addVersion(new ZRXVersion(GOid(8, 9), 2, 0));  // usable after clear
  EXPECT_EQ(o->version(2, 0)->goid(), GOid(8, 9));
}

// Anchors are appended in order, and their attributes behave as a version's do: kept in order,
// first match wins. An anchor with no attributes gives an empty text.
TEST(ZRXAnchorsTest, AnchorsHoldTheirAttributesInOrder) {
  Ref<ZRXAnchors> anchors = new ZRXAnchors;
  EXPECT_EQ(anchors->count(), 0);
  ZRXAnchor* a = new ZRXAnchor(GOid(30, 5));
  a->addAttribute("Position", "0x00000001 0x00000004");
  a->addAttribute("Dest", "0x00000009");
  a->addAttribute("Position", "again");
  anchors->append(a);
  anchors->append(new ZRXAnchor(GOid(31, 5)));
  ASSERT_EQ(anchors->count(), 2);
  EXPECT_EQ(anchors->anchors()[0]->goid(), GOid(30, 5));
  EXPECT_EQ(str(a->text()), "Position=0x00000001 0x00000004\nDest=0x00000009\nPosition=again\n");
  EXPECT_EQ(str(a->attribute("Position")->value()), "0x00000001 0x00000004");
  EXPECT_EQ(a->attribute("Title"), nullptr);
  EXPECT_EQ(str(anchors->anchors()[1]->text()), "");
}

TEST(ZRXContentsTest, ListsAndPrintedSummary) {
  ZRXContents c;
  // A fresh ZRXContents starts with objectMode 1, authObjectMode 1 and versionMode 0.
  EXPECT_EQ(c.objectMode, 1);
  EXPECT_EQ(c.authObjectMode, 1);
  EXPECT_EQ(c.versionMode, 0);
  c.addObject(GOid(2, 1));
  RVector<GOid> more;
  more.append(GOid(1, 1));
  more.append(GOid(2, 1));
  // addObject and addObjects append in order and keep duplicates, so GOid(2, 1) appears twice.
  c.addObjects(more);
  ASSERT_EQ(c.objects().count(), 3);  // in order, duplicates kept
  EXPECT_EQ(c.objects()[1], GOid(1, 1));
  c.addUser("zoe");
  c.addUser("al");
  c.addUser("zoe");
  // Users, unlike objects, are kept sorted and unique: "al" comes before "zoe", and the second
  // "zoe" is dropped.
  ASSERT_EQ(c.users().count(), 2);
  EXPECT_EQ(str(c.users()[0]), "al");
  RStringSet groups;
  groups.insert("staff");
  c.addGroup("old");
  // setGroups replaces the whole set, so "old", added before, is gone.
  c.setGroups(groups);
  ASSERT_EQ(c.groups().count(), 1);
  EXPECT_EQ(str(c.groups()[0]), "staff");

  struct Case {
    const char* label;
    int files;
    int32_t objectMode, authObjectMode;
    std::string printed;
  };
  // With exactly one file, print writes only the initial-export line. Otherwise it writes the
  // title, " History:" and a blank line, then a line per file, though the third file, named
  // NOT_SPECIFIED, gets none. A full-export line follows when objectMode is 0, or when objectMode
  // is 1 and authObjectMode is 0; with both at 1, nothing follows.
  const Case cases[] = {
      {"one file", 1, 0, 0, "Initial Export !\n"},
      {"three files, a full export", 3, 0, 0,
       "Export History:\n\n"
       "File 0: Name=a.zrx Type=COMPLETE Date=2026/01/01 00:00:00\n"
       "File 1: Name=b.zrx Type=INCREMENTAL Date=2026/01/02 00:00:00\n"
       "Full Export of Orbelline Information Server\n"},
      {"three files, full authentication data", 3, 1, 0,
       "Export History:\n\n"
       "File 0: Name=a.zrx Type=COMPLETE Date=2026/01/01 00:00:00\n"
       "File 1: Name=b.zrx Type=INCREMENTAL Date=2026/01/02 00:00:00\n"
       "Full Export of Authentication Data\n"},
      {"no file, partial", 0, 1, 1, "Export History:\n\n"},
  };
  const ZRXContentsFile files[] = {
      ZRXContentsFile("a.zrx", ZRXContentsFile::kComplete, "2026/01/01 00:00:00"),
      ZRXContentsFile("b.zrx", ZRXContentsFile::kIncremental, "2026/01/02 00:00:00"),
      ZRXContentsFile("NOT_SPECIFIED", ZRXContentsFile::kIncremental, "2026/01/03 00:00:00"),
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ZRXContents p;
    for (int i = 0; i < k.files; ++i) p.addFile(files[i]);
    p.objectMode = k.objectMode;
    p.authObjectMode = k.authObjectMode;
    // Standard output is captured because print writes there, and the whole text is compared at
    // once.
    testing::internal::CaptureStdout();
    p.print("Export");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.printed);
  }
}

}  // namespace
