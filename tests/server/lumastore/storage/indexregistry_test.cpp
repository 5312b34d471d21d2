#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kit/capture.h"
#include "server/lumastore/storage/zrindexregistry.h"
#include "server/lumastore/storage/zrsoupdef.h"

namespace {

const char kHeaderTail[] = " (system-maintained file, do not edit)\n\n";

using zrtest::writeFile;

class IndexRegistryTest : public ::testing::Test {
 protected:
  // The registry base inside the test directory; the file is base +
  // "_REGISTRY.inf".
  std::string base() const { return dir_.path() + "/ZRObjectSoup"; }
  std::string path() const { return base() + "_REGISTRY.inf"; }
  std::string header() const { return "# " + path() + kHeaderTail; }

  // A definition as the engine builds it: system entries at their orders,
  // then one custom entry.
  static ZRSoupDefinitionPtr definition() {
    ZRSoupDefinitionPtr d(new ZRSoupDefinition());
    d->addIndex("Hint", 0, 2, "Hint", true, false);
    d->addIndex("Title", 6, 6, "LangKeyword", true, false);
    d->addIndex("TimeCreated", 8, 4, "Time", true, false);
    d->addIndex("RemoteID", 10, 3, "DB_GOID", true, false);
    d->addIndex("ZR_LockedObject", 14, 1, "ObjectRef", true, false);
    d->addIndex("Subject", ZRSoupDefinition::kCustomOrder, 2, "Keyword", false, false);
    return d;
  }

  zrtest::TempDir dir_;
};

TEST_F(IndexRegistryTest, EmptyRegistryIsTheHeaderAlone) {
  ZRSoupIndexRegistry empty(base().c_str());
  ASSERT_TRUE(empty.createEmpty());
  EXPECT_EQ(zrtest::readFile(path()), header());
  ASSERT_TRUE(empty.write());
  EXPECT_EQ(zrtest::readFile(path()), header());

  ZRSoupIndexRegistry back(base().c_str());
  EXPECT_TRUE(back.read());
  EXPECT_EQ(back.count(), 0);
  EXPECT_EQ(back.first(), nullptr);
}

TEST_F(IndexRegistryTest, WrittenLinesAndReadBackEqualInEveryField) {
  ZRSoupIndexRegistry reg(base().c_str());
  ASSERT_TRUE(reg.addDefinition(*definition()));
  ASSERT_TRUE(reg.write());
  EXPECT_EQ(zrtest::readFile(path()),
            header() +
                "0x00000000 Hint  false true ZRVarChar Hint false\n"
                "0x00000006 Title  false true ZRVarCharHash LangKeyword false\n"
                "0x00000008 TimeCreated  false true ZRTimeStamp Time false\n"
                "0x0000000a RemoteID  false true ZRUnsigned64 DB_GOID false\n"
                "0x0000000e ZR_LockedObject  false true ZRUnsigned32 ObjectRef false\n"
                "0x00010000 Subject  false false ZRVarChar Keyword false\n");

  ZRSoupIndexRegistry back(base().c_str());
  ASSERT_TRUE(back.read());
  EXPECT_TRUE(back.sameIndexes(reg));
  ZRSoupIndexRegistryEntry* title = back.entryByName("Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(back.entryById(6), title);
  EXPECT_EQ(title->keyType, 6);
  EXPECT_TRUE(title->extraText.length() == 0);
  EXPECT_FALSE(title->extraFlag);
  EXPECT_TRUE(title->registered);
  // Registry order is file order, not name or id order.
  std::string names;
  for (ZRSoupIndexRegistryEntry* e = back.first(); e != nullptr; e = back.next(e))
    names += e->name.chars() + std::string(",");
  EXPECT_EQ(names, "Hint,Title,TimeCreated,RemoteID,ZR_LockedObject,Subject,");

  // Extra text and flags other than the server's own survive too.
  ZRSoupIndexRegistryEntry* odd = new ZRSoupIndexRegistryEntry();
  odd->extraText = "note";
  odd->extraFlag = true;
  odd->unique = true;
  odd->keyType = 9;  // unknown: written as an empty field, read back as 0
  odd->kind = "Keyword";
  ASSERT_TRUE(reg.add("Odd", 0x12345678u, odd));
  ASSERT_TRUE(reg.write());
  ZRSoupIndexRegistry again(base().c_str());
  ASSERT_TRUE(again.read());
  ZRSoupIndexRegistryEntry* o = again.entryById(0x12345678u);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->name, "Odd");
  EXPECT_EQ(o->extraText, "note");
  EXPECT_TRUE(o->extraFlag);
  EXPECT_TRUE(o->unique);
  EXPECT_EQ(o->keyType, 0);
}

TEST_F(IndexRegistryTest, WriteReplacesTheFileWhole) {
  writeFile(path(), std::string(5000, 'x'));
  ZRSoupIndexRegistry reg(base().c_str());
  ASSERT_TRUE(reg.addDefinition(*definition()));
  ASSERT_TRUE(reg.write());
  ZRSoupIndexRegistry back(base().c_str());
  ASSERT_TRUE(back.read());
  EXPECT_TRUE(back.sameIndexes(reg));
  EXPECT_NE(access((path() + ".new").c_str(), F_OK), 0);

  // A directory that cannot be written to fails the write and leaves the
  // previous registry as it was.
  if (geteuid() != 0) {
    const std::string before = zrtest::readFile(path());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    EXPECT_FALSE(reg.write());
    chmod(dir_.path().c_str(), 0755);
    EXPECT_EQ(zrtest::readFile(path()), before);
  }
  ZRSoupIndexRegistry nowhere((dir_.path() + "/missing/ZRObjectSoup").c_str());
  EXPECT_FALSE(nowhere.write());
  EXPECT_FALSE(nowhere.createEmpty());
}

TEST_F(IndexRegistryTest, ReadFailures) {
  struct Case {
    const char* what;
    std::string content;  // "" with exists false: no file
    bool exists;
    const char* message;
  };
  // A registry copied from another soup carries that soup's path.
  const std::string foreign = "# " + dir_.path() + "/OtherSoup_REGISTRY.inf" + kHeaderTail;
  const Case cases[] = {
      {"missing file", "", false, "ERROR: Could not open index registry file\n"},
      {"other base name", foreign + "0x00000006 Title  false true ZRVarChar LangKeyword false\n",
       true, "ERROR: Index registry header incorrect\n"},
      {"header cut short", header().substr(0, 10), true,
       "ERROR: Index registry header incorrect\n"},
      {"empty file", "", true, "ERROR: Index registry header incorrect\n"},
      {"one byte differs", "#" + header().substr(1, header().size() - 2) + "\r", true,
       "ERROR: Index registry header incorrect\n"},
  };
  for (const Case& c : cases) {
    unlink(path().c_str());
    if (c.exists) writeFile(path(), c.content);
    ZRSoupIndexRegistry reg(base().c_str());
    zrtest::StderrCapture err;
    EXPECT_FALSE(reg.read()) << c.what;
    EXPECT_EQ(err.text(), c.message) << c.what;
    EXPECT_EQ(reg.count(), 0) << c.what;
  }
}

TEST_F(IndexRegistryTest, LinesWithBadFieldsWarnAndKeepDefaults) {
  writeFile(path(),
            header() +
                "0x00000006 Title  false yes ZRVarCharHash LangKeyword false\n"  // bad isSystem
                "0x0000zz07 Name  false true ZRVarChar NameKey true\n"           // bad id
                "0x00000008 TimeCreated  no true ZRTimeStamp Time maybe\n"       // bad flags
                "0x00000009 Short false true\n"  // fewer than 8 fields
                "0x0000000a RemoteID  false true ZRWhatever DB_GOID false more fields\n"
                "0x0000000b Title x false true ZRVarChar Keyword false\n"  // the same name again
                "0x0000000c Last  false false ZRVarChar Keyword true");    // no final newline
  ZRSoupIndexRegistry reg(base().c_str());
  std::string messages;
  {
    zrtest::StderrCapture err;
    ASSERT_TRUE(reg.read());
    messages = err.text();
  }
  EXPECT_EQ(messages,
            "WARNING: Incorrect attribute in soup index registry: yes\n"
            "WARNING: Incorrect attribute in soup index registry: 0x0000zz07\n"
            "WARNING: Incorrect attribute in soup index registry: no\n"
            "WARNING: Incorrect attribute in soup index registry: maybe\n");
  ASSERT_EQ(reg.count(), 6);

  ZRSoupIndexRegistryEntry* title = reg.entryById(6);
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->isSystem);
  EXPECT_EQ(title->keyType, 6);

  ZRSoupIndexRegistryEntry* name = reg.entryByName("Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->id, 0u);
  EXPECT_TRUE(name->unique);

  ZRSoupIndexRegistryEntry* time = reg.entryByName("TimeCreated");
  ASSERT_NE(time, nullptr);
  EXPECT_FALSE(time->extraFlag);
  EXPECT_FALSE(time->unique);
  EXPECT_TRUE(time->isSystem);

  EXPECT_EQ(reg.entryByName("Short"), nullptr);
  ZRSoupIndexRegistryEntry* remote = reg.entryByName("RemoteID");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->keyType, 0);
  EXPECT_EQ(remote->kind, "DB_GOID");
  EXPECT_FALSE(remote->unique);

  // Both "Title" lines are registered; by name the first is found.
  ZRSoupIndexRegistryEntry* second = reg.entryById(0xb);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->extraText, "x");
  EXPECT_EQ(reg.entryByName("Title"), title);
  EXPECT_TRUE(reg.remove("Title"));
  EXPECT_EQ(reg.entryByName("Title"), second);
  EXPECT_EQ(reg.entryById(6), nullptr);

  ZRSoupIndexRegistryEntry* last = reg.entryByName("Last");
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->unique);
}

TEST_F(IndexRegistryTest, AddRemoveAndLookups) {
  ZRSoupIndexRegistry reg(base().c_str());
  ZRSoupIndexRegistryEntry* a = new ZRSoupIndexRegistryEntry();
  ASSERT_TRUE(reg.add("Author", 12, a));
  EXPECT_EQ(a->name, "Author");
  EXPECT_EQ(a->id, 12u);
  EXPECT_TRUE(a->registered);

  // Refused adds leave the entry with the caller.
  ZRSoupIndexRegistryEntry refused;
  EXPECT_FALSE(reg.add("Author", 13, &refused));
  EXPECT_FALSE(refused.registered);
  EXPECT_FALSE(reg.add("Two words", 14, &refused));
  EXPECT_FALSE(reg.add("Line\nbreak", 15, &refused));
  EXPECT_FALSE(reg.add("Other", 16, nullptr));
  EXPECT_EQ(reg.count(), 1);

  ASSERT_TRUE(reg.add("Name", 7, new ZRSoupIndexRegistryEntry()));
  EXPECT_EQ(reg.entryById(7), reg.entryByName("Name"));
  EXPECT_EQ(reg.entryById(99), nullptr);
  EXPECT_EQ(reg.entryByName("Nobody"), nullptr);

  EXPECT_TRUE(reg.remove("Author"));
  EXPECT_FALSE(reg.remove("Author"));
  EXPECT_EQ(reg.entryById(12), nullptr);
  EXPECT_EQ(reg.count(), 1);
  EXPECT_EQ(reg.first(), reg.entryByName("Name"));
  EXPECT_EQ(reg.next(reg.first()), nullptr);

  // A field that would break its line is not written.
  reg.entryByName("Name")->kind = "Name Key";
  zrtest::StderrCapture err;
  EXPECT_FALSE(reg.write());
  EXPECT_EQ(err.text(), "ERROR: Index registry entry cannot be written: Name\n");
}

TEST_F(IndexRegistryTest, SameIndexesSeesEveryChange) {
  ZRSoupIndexRegistry current(base().c_str());
  ASSERT_TRUE(current.addDefinition(*definition()));

  ZRSoupIndexRegistry same(base().c_str());
  same.addDefinition(*definition());
  EXPECT_TRUE(current.sameIndexes(same));

  ZRSoupIndexRegistry added(base().c_str());
  added.addDefinition(*definition());
  added.add("Price", 0x10001, new ZRSoupIndexRegistryEntry());
  EXPECT_FALSE(current.sameIndexes(added));

  ZRSoupIndexRegistry removed(base().c_str());
  removed.addDefinition(*definition());
  removed.remove("Subject");
  EXPECT_FALSE(current.sameIndexes(removed));

  ZRSoupIndexRegistry redefined(base().c_str());
  redefined.addDefinition(*definition());
  redefined.entryByName("Subject")->kind = "NameKey";
  EXPECT_FALSE(current.sameIndexes(redefined));

  ZRSoupIndexRegistry rehashed(base().c_str());
  rehashed.addDefinition(*definition());
  rehashed.entryByName("Title")->keyType = 2;  // hashed keys switched off
  EXPECT_FALSE(current.sameIndexes(rehashed));
}

TEST_F(IndexRegistryTest, RemoveFile) {
  ZRSoupIndexRegistry reg(base().c_str());
  ASSERT_TRUE(reg.createEmpty());
  EXPECT_TRUE(reg.removeFile());
  EXPECT_NE(access(path().c_str(), F_OK), 0);
  EXPECT_FALSE(reg.removeFile());
}

}  // namespace
