/*
 * Exercises the native object soup from outside: its files and open states, the frames it appends
 * at commit, how several queued operations on one id fold into one net change, writes that cannot
 * complete, reorganisation and index caching. SoupRecord is the record class for every test here:
 * SetUp installs makeSoupRecord through Base::setMaker and TearDown puts the previous maker back.
 * The helpers framesOf, logged and dumpOf read the soup file, the recovery log and the B-tree
 * index files directly, without the soup's code, so every result is checked against the bytes on
 * disk. Each frame is a 47-byte header, the record text and one newline, after a 19-byte version
 * header.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/kestova/recordtext.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"
#include "server/lumastore/storage/dblog.h"
#include "server/lumastore/storage/zrsoup.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The record class of the soup tests; the query tests use it too.
namespace storagetest {

// Attribute lines "Name=v1 v2 ...": each blank-separated word is a key of
// the index named Name; names beginning with "U" are custom (user) indexes,
// the others system indexes. Lines "Class=..." are the stored type text.
class SoupRecord : public Base {
 public:
  // The attributes become the record's persistent text, which pers() returns and addKeys_ parses;
  // the type text is kept apart so that storedHeader can give it back.
  SoupRecord(uint32_t id, const std::string& attributes, const std::string& typeText = "")
      : Base(id, attributes.c_str()), typeText_(typeText.c_str()) {}

  // The soup writes this text ahead of the attributes in the frame: "Class=Doc\n" plus
  // "Author=Kim\n" is the 21-byte (0x15) text checked in FramesAndLogRecordsAreWrittenAtCommit.
  RString storedHeader() const override { return typeText_; }
  // Both kinds of keys: no user index field is registered, so
  // Base::getUserKeys adds nothing.
  int32_t getKeys(IndexKeyMap& keys) const override {
    // Cleared first, so keys from an earlier call on the same map cannot survive into this one.
    keys.clear();
    // System keys go in before user keys; both passes scan the same attribute lines.
    addKeys_(keys, false);
    addKeys_(keys, true);
    // The map's own count is returned, not the sum of the two passes' return values.
    return keys.count();
  }

 private:
  // On each pass a line is taken only if its kind matches: with user true only names starting with
  // 'U', with user false all the others. A line with an empty name counts as a system line.
  // "Title=a b" gives the keys (Title, a) and (Title, b). Returns how many of the adds the map
  // accepted.
  int32_t addKeys_(IndexKeyMap& keys, bool user) const {
    int32_t added = 0, pos = 0;
    RString name, value, word;
    while (nextAttribute(pers(), pos, name, value)) {
      // The whole comparison is a bool, so a line is skipped whenever its kind differs from the
      // pass being made.
      if ((name.length() > 0 && name[0] == 'U') != user) continue;
      int at = 0;
      // Words are split at single blanks; each word found becomes a key of the line's index.
      while (value.nextToken(at, ' ', word))
        if (keys.add(name, word)) ++added;
    }
    // Counts accepted adds only, so a key the map refuses to add is not counted.
    return added;
  }
  RString typeText_;
};

// The maker installed for the soup tests: "Class=" lines become the type
// text, the rest the attributes.
Base* makeSoupRecord(const BaseObject& object) {
  // The object's remaining text is split into lines, each kept with its newline, and every line is
  // routed to one of two strings.
  std::string text = object.rest().chars(), type, attributes;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // end points just past the newline; a last line without one runs to the end of the text and is
    // still copied whole.
    end = end == std::string::npos ? text.size() : end + 1;
    (text.compare(at, 6, "Class=") == 0 ? type : attributes) += text.substr(at, end - at);
    at = end;
  }
  // "Class=Doc\nAuthor=Kim\n" gives type "Class=Doc\n" and attributes "Author=Kim\n"; the id comes
  // from the stored object.
  return new SoupRecord(object.id().value(), attributes, type);
}

// A maker that makes nothing: a record the object model cannot make.
Base* makeNoRecord(const BaseObject&) { return nullptr; }

}  // namespace storagetest

namespace {

using storagetest::makeSoupRecord;
using storagetest::SoupRecord;
using zrtest::readFile;
using zrtest::StderrCapture;
using zrtest::TempDir;
using zrtest::wordAt;
using zrtest::writeFile;

// Object ids, or frame offsets from the object-id index, in the order the soup returns them.
typedef std::vector<uint32_t> Ids;

// The file's size in bytes, or -1 when stat fails, so a missing file reads as -1.
int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A file exists when stat succeeds, even one of size zero.
bool present(const std::string& path) { return sizeOf(path) >= 0; }

// A frame as the file holds it, for records built by hand.
std::string frame(const char* mark, uint32_t id, const std::string& text) {
  // Mark (9) plus "0x00000000 0x%08x\n" (22) plus "Size=0x%08x\n" (16) make a 47-byte header; 64
  // bytes hold it with room to spare.
  char head[64];
  std::snprintf(head, sizeof head, "%s0x00000000 0x%08x\nSize=0x%08x\n", mark, id,
                static_cast<unsigned>(text.size()));
  // The trailing newline is not counted in Size, so a frame is text length plus 48 bytes:
  // "Title=a\n" gives 56.
  return head + text + "\n";
}

// The frames of a soup file, read without the soup's code.
struct Frame {
  // Byte offset of the frame's mark within the whole file.
  uint32_t offset;
  // True only for the "ObjectID=" mark; a "DelObjID=" frame is dead.
  bool live;
  uint32_t id;
  std::string text;
};

// Walks the frames from just past the 19-byte header, using the same fixed layout as frame().
std::vector<Frame> framesOf(const std::string& file) {
  std::vector<Frame> out;
  size_t at = 19;
  // Stops when fewer bytes are left than a frame header needs, or at a NUL byte where a mark would
  // start, which is how trailing zero padding ends the walk.
  while (at + 47 <= file.size() && file[at] != '\0') {
    Frame f;
    f.offset = static_cast<uint32_t>(at);
    f.live = file.compare(at, 9, "ObjectID=") == 0;
    // The id's eight hex digits sit at +22, after the 9-byte mark, "0x00000000 " and "0x".
    f.id = static_cast<uint32_t>(std::strtoul(file.substr(at + 22, 8).c_str(), nullptr, 16));
    // The size digits sit at +38: 31 bytes of mark and id line, then "Size=0x".
    size_t size = std::strtoul(file.substr(at + 38, 8).c_str(), nullptr, 16);
    f.text = file.substr(at + 47, size);
    out.push_back(f);
    // Skips the 47-byte header, the text and its newline to reach the next frame's mark.
    at += size + 48;
  }
  return out;
}

// The live frames of id.
std::vector<Frame> liveFramesOf(const std::string& file, uint32_t id) {
  std::vector<Frame> out;
  for (const Frame& f : framesOf(file))
    if (f.live && f.id == id) out.push_back(f);
  return out;
}

// One class-1 log record: type, object id, frame offset.
struct LogRecord {
  // Type is masked with DBLog::kTypeMask when read; id and offset are the raw words.
  uint32_t type, id, offset;
  bool operator==(const LogRecord& o) const {
    return type == o.type && id == o.id && offset == o.offset;
  }
};

// Lets gtest print a LogRecord when vector comparisons fail.
std::ostream& operator<<(std::ostream& os, const LogRecord& r) {
  return os << "{" << r.type << ", " << r.id << ", " << r.offset << "}";
}

// The output (both streams) and exit status of a shell command.
int shell(const std::string& command, std::string& out) {
  // stderr is merged into stdout so that out holds all the text the command prints.
  return zrtest::runShell(command + " 2>&1", &out);
}

// An index file as the library's dump tool prints it: each key line with
// the data lines stored under it.
typedef std::map<std::string, std::multiset<std::string>> Dump;

// Parses "-p" output: the lines between "HEADER=END" and "DATA=END" alternate key and data, so an
// odd count is rejected as unreadable.
bool dumpOf(const std::string& path, Dump& dump) {
  std::string out;
  // A nonzero exit, including a missing tool, makes the dump fail.
  if (shell("/usr/bin/db5.3_dump -p '" + path + "'", out) != 0) return false;
  size_t begin = out.find("HEADER=END\n"), end = out.find("DATA=END");
  if (begin == std::string::npos || end == std::string::npos) return false;
  std::vector<std::string> lines;
  // begin + 11 skips the "HEADER=END\n" marker itself.
  for (size_t at = begin + 11; at < end;) {
    size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() % 2 != 0) return false;
  // A multiset per key keeps duplicates and ignores their order, so two files with the same
  // entries in a different layout compare equal.
  for (size_t i = 0; i < lines.size(); i += 2) dump[lines[i]].insert(lines[i + 1]);
  return true;
}

// Allocations made while it lives are left out of the leak check. A child
// that a death test forks ends with the B-tree library's memory in use, at
// places the leak checker cannot follow.
class LeakCheckPause {
 public:
#if defined(__SANITIZE_ADDRESS__)
  // Leak detection stays off from construction to destruction, covering the death test's fork.
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#else
  // User-provided, so that a scope object is not an unused variable.
  LeakCheckPause() {}
  // Without the address sanitizer there is nothing to pause.
  ~LeakCheckPause() {}
#endif
};

// Each test gets a fresh temporary directory with soups/ and indexes/ below it, and a definition
// of four system indexes and one custom index.
class SoupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous maker is saved so that TearDown can put it back for later tests.
    previousMaker_ = Base::setMaker(makeSoupRecord);
    ::mkdir((dir() + "soups").c_str(), 0777);
    ::mkdir((dir() + "indexes").c_str(), 0777);
    // Per the registry's own mapping, key type 2 is ZRVarChar, 6 ZRVarCharHash, 4 ZRTimeStamp and
    // 1 ZRUnsigned32; Author is therefore the one hashed index.
    definition_ = new ZRSoupDefinition;
    definition_->addIndex("Title", 6, 2, "Keyword", true, false);
    definition_->addIndex("Author", 2, 6, "NameKey", true, false);
    definition_->addIndex("Time", 4, 4, "Time", true, false);
    definition_->addIndex("Ref", 12, 1, "ObjectRef", true, false);
    // UColour starts with 'U', so SoupRecord feeds it in its user-key pass.
    definition_->addIndex("UColour", ZRSoupDefinition::kCustomOrder, 2, "Keyword", false, false);
  }
  void TearDown() override {
    // Tests that change the maker, such as those installing makeNoRecord, are undone here.
    Base::setMaker(previousMaker_);
    // The holder is emptied before the fixture destroys log_, so it never keeps pointing at a
    // deleted log.
    DBLogHolder::setInstance(nullptr);
    DBLogHolder::setLog(nullptr);
  }

  std::string dir() const { return tmp_.path() + "/"; }
  std::string soupFile() const { return dir() + "soups/ZRObjectSoup.obj"; }
  std::string indexFile(const std::string& name) const {
    return dir() + "indexes/" + name + ".idx";
  }

  // Every soup here is named ZRObjectSoup; its file and index files take that name as their
  // prefix.
  ZRNativeSoupPtr newSoup(const ZRSoupDefinitionPtr& d) {
    return new ZRNativeSoup("ZRObjectSoup", d, (dir() + "soups/").c_str(),
                            (dir() + "indexes/").c_str());
  }
  // A created and opened soup of the fixture's definition.
  ZRNativeSoupPtr openSoup() {
    // EXPECT rather than ASSERT, since a helper that returns a value cannot use ASSERT; a failure
    // is recorded and the soup is still returned.
    ZRNativeSoupPtr s = newSoup(definition_);
    EXPECT_TRUE(s->create());
    EXPECT_TRUE(s->open(false));
    return s;
  }

  // Inserts a record (id 0: the soup assigns one) and commits; the id.
  static uint32_t put(const ZRNativeSoupPtr& s, uint32_t id, const std::string& text) {
    // The record stays owned by the unique_ptr; insert only gets a pointer to it.
    std::unique_ptr<Base> r(new SoupRecord(id, text));
    Base* p = r.get();
    EXPECT_TRUE(s->insert(p));
    EXPECT_TRUE(s->commit());
    // Read after insert, because an id of 0 is replaced by one the soup assigns.
    return r->objectId().value();
  }

  static Ids lookup(const ZRNativeSoupPtr& s, const char* attribute, const char* key) {
    ObjIdArray ids;
    // A name with no attribute index gives an empty list instead of a crash.
    ZRSoupIndex* ix = s->attributeIndex(attribute);
    if (ix != nullptr) ix->lookup(key, ids);
    Ids out;
    for (int32_t i = 0; i < ids.count(); ++i) out.push_back(ids[i].value());
    return out;
  }

  // The object-id index's offsets of id.
  static Ids offsetsOf(const ZRNativeSoupPtr& s, uint32_t id) {
    // One offset per object-id index entry for id; a correctly kept index holds exactly one for a
    // live object.
    ZRIDCursorPtr c = s->objectIdIndex()->find(ZRUnsigned32(id));
    Ids out;
    for (int32_t i = 0; i < c->count(); ++i) out.push_back(c->id(i));
    return out;
  }

  // Sends the table-level log into a file from now on.
  void startLog() {
    // Any earlier log is destroyed by the reset; logTo opens recover.log in the temporary
    // directory.
    log_.reset(new DBLog);
    ASSERT_TRUE(log_->logTo((dir() + "recover.log").c_str(), true));
    DBLogHolder::setLog(log_.get());
    DBLogHolder::instance();
  }
  // Skips the file's first 20 bytes, then reads 20-byte records; a trailing partial record is
  // ignored by the loop bound.
  std::vector<LogRecord> logged() const {
    std::string bytes = readFile(dir() + "recover.log");
    std::vector<LogRecord> out;
    // Only the first three words of each record are used: type, object id and frame offset.
    for (size_t at = 20; at + 20 <= bytes.size(); at += 20)
      out.push_back(
          {wordAt(bytes, at) & DBLog::kTypeMask, wordAt(bytes, at + 4), wordAt(bytes, at + 8)});
    return out;
  }

  ZRSoupDefinitionPtr definition_;

 private:
  TempDir tmp_;
  Base::Maker previousMaker_;
  std::unique_ptr<DBLog> log_;
};

// The object-id index plus one file per definition entry, each named soup name, entry name and
// "_INDEX".
const char* const kIndexNames[] = {"ZRObjectSoup_ObjectID_INDEX", "ZRObjectSoup_Title_INDEX",
                                   "ZRObjectSoup_Author_INDEX",   "ZRObjectSoup_Time_INDEX",
                                   "ZRObjectSoup_Ref_INDEX",      "ZRObjectSoup_UColour_INDEX"};

// ---------------------------------------------------------------------------
// Files and states

TEST_F(SoupTest, CreateMakesTheHeaderAndOneIndexFilePerEntry) {
  ZRNativeSoupPtr s = newSoup(definition_);
  EXPECT_FALSE(s->exists());
  ASSERT_TRUE(s->create());
  EXPECT_FALSE(s->isOpen());
  // An empty soup is only the version line, which is why every frame offset here starts at 19.
  EXPECT_EQ(readFile(soupFile()), "Version:0x00000001\n");
  for (const char* name : kIndexNames) EXPECT_TRUE(present(indexFile(name))) << name;
  EXPECT_TRUE(s->exists());
  EXPECT_EQ(s->headerLength(), 19);

  // Close and sync both fail on a soup that was created but never opened.
  EXPECT_FALSE(s->close());
  EXPECT_FALSE(s->sync());
  ASSERT_TRUE(s->open(false));
  // A second open fails in either mode while the soup is open.
  EXPECT_FALSE(s->open(false));
  EXPECT_FALSE(s->open(true));
  EXPECT_FALSE(s->sourceMode());  // a refused open changes nothing
  EXPECT_TRUE(s->isEmpty());
  // dataEnd is where the next frame will go; for an empty soup that is the end of the header.
  EXPECT_EQ(s->dataEnd(), 19u);
  EXPECT_TRUE(s->sync());
  EXPECT_TRUE(s->close());
  // Closing the soup also closes its object-id index.
  EXPECT_FALSE(s->objectIdIndex()->isOpen());
  EXPECT_FALSE(s->close());

  // drop removes the soup file only.
  EXPECT_TRUE(s->drop());
  // exists follows the soup file alone; the index files stay until deleteIndexFile removes them.
  EXPECT_FALSE(s->exists());
  EXPECT_TRUE(present(indexFile("ZRObjectSoup_Title_INDEX")));
  {
    StderrCapture err;
    // The notice is printed on both calls, even for the second, which fails because the file is
    // gone.
    EXPECT_TRUE(s->deleteIndexFile("Title"));
    EXPECT_FALSE(s->deleteIndexFile("Title"));
    std::string path = dir() + "indexes/ZRObjectSoup_Title_INDEX.idx";
    EXPECT_EQ(err.text(), "Deleting native index file: " + path +
                              "\nDeleting native index file: " + path + "\n");
  }
  EXPECT_FALSE(present(indexFile("ZRObjectSoup_Title_INDEX")));
}

TEST_F(SoupTest, EmptyDefinitionGivesTheObjectIdIndexOnly) {
  // With no entries only the object-id index file is made; records still store and read back
  // whole.
  ZRNativeSoupPtr s = newSoup(new ZRSoupDefinition);
  ASSERT_TRUE(s->create());
  std::string out;
  ASSERT_EQ(shell("ls '" + dir() + "indexes'", out), 0);
  EXPECT_EQ(out, "ZRObjectSoup_ObjectID_INDEX.idx\n");
  ASSERT_TRUE(s->open(false));
  uint32_t id = put(s, 0, "Title=x\n");
  Base* got = nullptr;
  ASSERT_TRUE(s->getObject(id, got));
  delete got;
  // The record's Title line is kept in its text but has no index to go to.
  EXPECT_EQ(s->attributeIndex("Title"), nullptr);
}

TEST_F(SoupTest, OpenFailsWholeWhenAnIndexIsMissing) {
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->create());
  ::unlink(indexFile("ZRObjectSoup_Time_INDEX").c_str());
  // A normal open needs every index file and leaves the soup closed if one is missing.
  EXPECT_FALSE(s->open(false));
  EXPECT_FALSE(s->isOpen());
  // The source mode reads the file alone.
  EXPECT_TRUE(s->open(true));
  EXPECT_TRUE(s->close());
  ::unlink(indexFile("ZRObjectSoup_ObjectID_INDEX").c_str());
  // create on a soup that already exists still succeeds and remakes the missing index files, after
  // which a normal open works again.
  EXPECT_TRUE(s->create());
  ::unlink(indexFile("ZRObjectSoup_ObjectID_INDEX").c_str());
  EXPECT_FALSE(s->open(false));
  EXPECT_TRUE(s->create());
  EXPECT_TRUE(s->open(false));
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(SoupTest, FramesAndLogRecordsAreWrittenAtCommit) {
  ZRNativeSoupPtr s = openSoup();
  startLog();
  // "Title=abc\n" is 10 bytes, so this frame is 58 bytes long and the next one starts at 19 + 58 =
  // 77.
  std::unique_ptr<Base> a(new SoupRecord(0x2a, "Title=abc\n"));  // 10 bytes of text
  std::unique_ptr<Base> b(new SoupRecord(0x2b, "Author=Kim\n", "Class=Doc\n"));
  Base* p = a.get();
  ASSERT_TRUE(s->insert(p));
  p = b.get();
  ASSERT_TRUE(s->insert(p));
  // Nothing reaches the file or the indexes before the commit.
  EXPECT_EQ(sizeOf(soupFile()), 19);
  Base* got = nullptr;
  EXPECT_FALSE(s->getObject(0x2a, got));
  EXPECT_TRUE(logged().empty());

  ASSERT_TRUE(s->commit());
  std::string file = readFile(soupFile());
  EXPECT_EQ(file.substr(19, 58), "ObjectID=0x00000000 0x0000002a\nSize=0x0000000a\nTitle=abc\n\n");
  EXPECT_EQ(file.substr(77),
            "ObjectID=0x00000000 0x0000002b\nSize=0x00000015\nClass=Doc\nAuthor=Kim\n\n");
  EXPECT_EQ(s->dataEnd(), file.size());
  // Each frame written at commit gets one IOBJ log record carrying its offset.
  EXPECT_EQ(logged(), (std::vector<LogRecord>{{DBLog::IOBJ, 0x2a, 19}, {DBLog::IOBJ, 0x2b, 77}}));
  EXPECT_EQ(offsetsOf(s, 0x2b), (Ids{77}));
  EXPECT_EQ(lookup(s, "Author", "Kim"), (Ids{0x2b}));

  ASSERT_TRUE(s->getObject(0x2b, got));
  std::unique_ptr<Base> owned(got);
  EXPECT_EQ(got->objectId().value(), 0x2bu);
  // makeSoupRecord split the frame's "Class=" line back off into the type text.
  EXPECT_EQ(got->storedHeader(), "Class=Doc\n");
  EXPECT_EQ(got->pers(), "Author=Kim\n");
}

TEST_F(SoupTest, IdsAreAssignedAtInsertAndNotGivenBackByAbort) {
  {
    ZRNativeSoupPtr s = openSoup();
    put(s, 5, "Title=five\n");
    ASSERT_TRUE(s->close());
  }
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->open(false));
  // After reopening, the last id is taken from what is stored in the file.
  EXPECT_EQ(s->lastObjectId(), 5u);
  EXPECT_FALSE(s->isEmpty());
  std::unique_ptr<Base> r(new SoupRecord(0, "Title=six\n"));
  Base* p = r.get();
  ASSERT_TRUE(s->insert(p));
  // An id of 0 is assigned during insert, not at commit.
  EXPECT_EQ(r->objectId().value(), 6u);
  EXPECT_EQ(s->queuedInsertions(), 1);
  ASSERT_TRUE(s->abort());
  EXPECT_EQ(s->queuedInsertions(), 0);
  Base* got = nullptr;
  EXPECT_FALSE(s->getObject(6, got));
  // One 11-byte frame after the header: 19 + 48 + 11 = 78 bytes, so the aborted insert wrote
  // nothing.
  EXPECT_EQ(sizeOf(soupFile()), 19 + 48 + static_cast<int64_t>(std::strlen("Title=five\n")));
  // The aborted id 6 is not handed out again; the next id is 7.
  EXPECT_EQ(put(s, 0, "Title=seven\n"), 7u);
  // A null record is refused.
  EXPECT_FALSE(s->insert(p = nullptr));
}

TEST_F(SoupTest, ReadByIdChecksTheFrameItFinds) {
  ZRNativeSoupPtr s = openSoup();
  put(s, 1, "Title=one\n");
  put(s, 2, "Title=two\n");
  Base* got = nullptr;
  ASSERT_TRUE(s->getObject(1, got));
  EXPECT_EQ(got->pers(), "Title=one\n");
  delete got;
  EXPECT_FALSE(s->getObject(3, got));
  EXPECT_EQ(got, nullptr);

  // An entry that points at another object's frame, or at a deleted one.
  uint32_t offsetOfOne = offsetsOf(s, 1)[0];
  // A stray index entry for id 9 pointing at object 1's frame: the read fails because the frame's
  // own id does not match.
  ASSERT_TRUE(s->objectIdIndex()->insert(ZRUnsigned32(9), offsetOfOne));
  EXPECT_FALSE(s->getObject(9, got));
  std::unique_ptr<Base> one(new SoupRecord(1, "Title=one\n"));
  ASSERT_TRUE(s->remove(one.get()));
  ASSERT_TRUE(s->commit());
  EXPECT_FALSE(s->getObject(1, got));
  // Removing an object rewrites its frame's mark in place as "DelObjID=".
  EXPECT_EQ(readFile(soupFile()).substr(offsetOfOne, 9), "DelObjID=");
  EXPECT_FALSE(s->getObject(9, got));

  // A record the object model cannot make: no record.
  Base::setMaker(storagetest::makeNoRecord);
  EXPECT_FALSE(s->getObject(2, got));
  EXPECT_EQ(got, nullptr);
}

TEST_F(SoupTest, ReadFrameTellsLiveDeletedEndAndDamage) {
  // 5000 bytes of text, so this frame cannot be read in one go.
  std::string big(5000, 'b');  // more than one read-ahead
  std::string body = "Version:0x00000001\n" + frame("ObjectID=", 3, "Title=a\n") +
                     frame("DelObjID=", 4, "Title=b\n") +
                     frame("ObjectID=", 5, "Note=" + big + "\n");
  // Ten NUL bytes follow the frames; dataEnd leaves them out.
  writeFile(soupFile(), body + std::string(10, '\0'));
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->open(true));
  EXPECT_EQ(s->dataEnd(), body.size());
  uint32_t at = 19;
  Base* r = nullptr;
  // readFrame moves at past each frame it reads, whether live or deleted; the 8-byte "Title=a\n"
  // frames take 56 bytes each.
  ASSERT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameLive);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->objectId().value(), 3u);
  delete r;
  EXPECT_EQ(at, 19u + 56);
  // A deleted frame gives no record but is still skipped over.
  EXPECT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameDeleted);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(at, 19u + 2 * 56);
  ASSERT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameLive);
  EXPECT_EQ(r->pers(), ("Note=" + big + "\n").c_str());
  delete r;
  EXPECT_EQ(at, body.size());
  // A NUL byte where a mark would start is the end of the data, and so is the end of the file.
  EXPECT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameEnd);  // a NUL byte
  at = static_cast<uint32_t>(body.size() + 10);
  EXPECT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameEnd);  // the end of the file
  ASSERT_TRUE(s->close());

  // Damaged frames: each one alone after the header.
  std::string good = frame("ObjectID=", 3, "Title=a\n");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unknown mark", "DbjectID=" + good.substr(9)},
      {"id not hex", good.substr(0, 22) + "0000002g" + good.substr(30)},
      {"no Size=", good.substr(0, 31) + "Sise=" + good.substr(36)},
      {"size not hex", good.substr(0, 36) + "0X00000008" + good.substr(46)},
      {"NUL inside the id", good.substr(0, 25) + std::string(1, '\0') + good.substr(26)},
      {"blank inside the size", good.substr(0, 44) + " 8" + good.substr(46)},
      {"hex digit past f", good.substr(0, 36) + "0x0000000G" + good.substr(46)},
      {"header cut short", good.substr(0, 40)},
      {"final newline missing", good.substr(0, good.size() - 1)},
      {"size far beyond the file",
       frame("ObjectID=", 3, "Title=a\n").replace(36, 10, "0x7fffffff")},
      {"deleted frame beyond the file",
       frame("DelObjID=", 3, "Title=a\n").replace(36, 10, "0xfffffff0")},
  };
  // Each damaged frame must fail with no record and with at left at the frame's start. The offsets
  // used follow frame(): id digits at 22 to 29, "Size=" at 31, the size's "0x" at 36 and its
  // digits at 38 to 45.
  for (const Case& c : cases) {
    writeFile(soupFile(), "Version:0x00000001\n" + c.bytes);
    ZRNativeSoupPtr t = newSoup(definition_);
    ASSERT_TRUE(t->open(true));
    at = 19;
    EXPECT_EQ(t->readFrame(at, r), ZRNativeSoup::kFrameError) << c.what;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(at, 19u) << c.what;
  }
}

// Hex digits are read in either case, but "0X" with a capital X is refused, as the size-not-hex
// case shows.
TEST_F(SoupTest, FrameHeaderNumbersReadInEitherCase) {
  // Hex digits in capitals, as a hand-edited file may hold them: id 0xAbC,
  // size 0x0000000A (the ten bytes of the text).
  const std::string text = "Title=abc\n";
  std::string f = frame("ObjectID=", 0xabc, text);
  // Offsets 27 to 29 are the id's last three digits, "abc" before the replace.
  f.replace(27, 3, "AbC");
  f.replace(36, 10, "0x0000000A");
  writeFile(soupFile(), "Version:0x00000001\n" + f);
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->open(true));
  uint32_t at = 19;
  Base* r = nullptr;
  ASSERT_EQ(s->readFrame(at, r), ZRNativeSoup::kFrameLive);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->objectId().value(), 0xabcu);
  EXPECT_EQ(r->pers(), text.c_str());
  delete r;
  EXPECT_EQ(at, 19u + f.size());
  EXPECT_EQ(s->dataEnd(), 19u + f.size());
}

TEST_F(SoupTest, DataEndLeavesOutEveryTrailingNulByte) {
  // Trailing runs of NUL bytes of several lengths, on both sides of 4096.
  for (size_t nuls : {size_t(0), size_t(7), size_t(4096), size_t(4097), size_t(10000)}) {
    SCOPED_TRACE(nuls);
    {
      ZRNativeSoupPtr s = openSoup();
      put(s, 1, "Title=one\n");
      ASSERT_TRUE(s->close());
    }
    std::string written = readFile(soupFile());
    writeFile(soupFile(), written + std::string(nuls, '\0'));
    ZRNativeSoupPtr s = newSoup(definition_);
    ASSERT_TRUE(s->open(false));
    EXPECT_EQ(s->dataEnd(), written.size());
    // The next frame goes over the first NUL byte, and survives a
    // reorganisation.
    put(s, 2, "Title=two\n");
    // The next frame starts at the first NUL byte, overwriting the padding instead of going after
    // it.
    EXPECT_EQ(offsetsOf(s, 2), (Ids{static_cast<uint32_t>(written.size())}));
    ASSERT_TRUE(s->close());
    // Captures the messages reorganize prints, keeping them out of the output.
    StderrCapture quiet;
    ASSERT_TRUE(s->reorganize());
    std::vector<Frame> frames = framesOf(readFile(soupFile()));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].text, "Title=two\n");
  }
  // A file of NUL bytes only keeps its header's length.
  writeFile(soupFile(), std::string(9000, '\0'));
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->open(true));
  EXPECT_EQ(s->dataEnd(), 19u);
}

// ---------------------------------------------------------------------------
// Transactions

TEST_F(SoupTest, RemovedAndInsertedAgainInOneCommit) {
  ZRNativeSoupPtr s = openSoup();
  put(s, 5, "Title=old\nAuthor=Ann\n");
  // Offset of the committed frame, checked later to be marked deleted.
  uint32_t oldOffset = offsetsOf(s, 5)[0];
  // Logging starts after the first commit, so only this transaction's records are seen.
  startLog();
  std::unique_ptr<Base> before(new SoupRecord(5, "Title=old\nAuthor=Ann\n"));
  std::unique_ptr<Base> after(new SoupRecord(5, "Title=new\nAuthor=Ann\n"));
  ASSERT_TRUE(s->remove(before.get()));
  Base* p = after.get();
  ASSERT_TRUE(s->insert(p));
  ASSERT_TRUE(s->commit());

  std::string file = readFile(soupFile());
  EXPECT_EQ(file.substr(oldOffset, 9), "DelObjID=");
  std::vector<Frame> live = liveFramesOf(file, 5);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].text, "Title=new\nAuthor=Ann\n");
  EXPECT_EQ(offsetsOf(s, 5), (Ids{live[0].offset}));
  // The removal is logged first, at the old offset, then the insertion at the new one.
  EXPECT_EQ(logged(), (std::vector<LogRecord>{{DBLog::DOBJ, 5, oldOffset},
                                              {DBLog::IOBJ, 5, live[0].offset}}));
  EXPECT_EQ(lookup(s, "Title", "old"), Ids());
  EXPECT_EQ(lookup(s, "Title", "new"), (Ids{5}));
  // The Author key, present in both versions, still finds the object.
  EXPECT_EQ(lookup(s, "Author", "Ann"), (Ids{5}));
}

TEST_F(SoupTest, ChangeMovesTheObjectAndTouchesOnlyChangedKeys) {
  ZRNativeSoupPtr s = openSoup();
  // The Ref value is one word, so it is also one key of the Ref index.
  put(s, 8, "Title=a b\nNote=1\nRef=0x00000001\n");
  uint32_t first = offsetsOf(s, 8)[0];
  std::unique_ptr<Base> v1(new SoupRecord(8, "Title=a b\nNote=1\nRef=0x00000001\n"));
  std::unique_ptr<Base> v2(new SoupRecord(8, "Title=a b\nNote=2\nRef=0x00000001\n"));
  // A change writes a new frame and marks the old one deleted, even when only an unindexed Note
  // line differs.
  ASSERT_TRUE(s->change(v1.get(), v2.get()));
  ASSERT_TRUE(s->commit());
  std::string file = readFile(soupFile());
  EXPECT_EQ(file.substr(first, 9), "DelObjID=");
  ASSERT_EQ(liveFramesOf(file, 8).size(), 1u);
  EXPECT_EQ(liveFramesOf(file, 8)[0].text, "Title=a b\nNote=2\nRef=0x00000001\n");
  EXPECT_EQ(lookup(s, "Title", "a"), (Ids{8}));
  EXPECT_EQ(lookup(s, "Ref", "0x00000001"), (Ids{8}));

  std::unique_ptr<Base> v3(new SoupRecord(8, "Title=b c\nNote=2\n"));
  ASSERT_TRUE(s->change(v2.get(), v3.get()));
  ASSERT_TRUE(s->commit());
  // Removing a word from the title drops its key; words kept in the new title still find the
  // object.
  EXPECT_EQ(lookup(s, "Title", "a"), Ids());
  EXPECT_EQ(lookup(s, "Title", "b"), (Ids{8}));
  EXPECT_EQ(lookup(s, "Title", "c"), (Ids{8}));
  // The Ref line is gone from v3, so its key is removed.
  EXPECT_EQ(lookup(s, "Ref", "0x00000001"), Ids());

  // Records that cannot be a change.
  std::unique_ptr<Base> other(new SoupRecord(9, "Title=b\n"));
  // A change between two different ids is refused, as are null records.
  EXPECT_FALSE(s->change(v3.get(), other.get()));
  EXPECT_FALSE(s->change(nullptr, v3.get()));
  EXPECT_FALSE(s->remove(nullptr));
}

// Several changes of one object in one transaction: each case starts from
// the committed version (if any) and ends with the frames, keys and log
// records of one net change.
TEST_F(SoupTest, QueuedChangesOfOneObjectFoldIntoOneNetChange) {
  // Each case lists the steps to queue, then what one commit must leave: the live text, the Title
  // keys that find id 7, those that do not, and the log types.
  struct Case {
    const char* what;
    const char* committed;            // null: the object is new in the transaction
    std::vector<std::string> steps;   // "I text", "C text" (change from the last version), "R"
    const char* liveText;             // null: no live frame
    std::vector<std::string> titles;  // Title keys that must find the object
    std::vector<std::string> gone;    // Title keys that must not
    std::vector<uint32_t> logTypes;
  } cases[] = {
      {"title x, then y, then x again",
       "Title=x\n",
       {"C Title=y\n", "C Title=x\n"},
       "Title=x\n",
       {"x"},
       {"y"},
       {DBLog::DOBJ, DBLog::IOBJ}},
      {"inserted, then removed", nullptr, {"I Title=x\n", "R"}, nullptr, {}, {"x"}, {}},
      {"inserted, then changed twice",
       nullptr,
       {"I Title=x\n", "C Title=y\n", "C Title=z w\n"},
       "Title=z w\n",
       {"z", "w"},
       {"x", "y"},
       {DBLog::IOBJ}},
      {"changed, then removed",
       "Title=x u\n",
       {"C Title=y u\n", "R"},
       nullptr,
       {},
       {"x", "y", "u"},
       {DBLog::DOBJ}},
      {"removed, then inserted again",
       "Title=x u\n",
       {"R", "I Title=u v\n"},
       "Title=u v\n",
       {"u", "v"},
       {"x"},
       {DBLog::DOBJ, DBLog::IOBJ}},
      {"changed, removed and inserted again",
       "Title=x\n",
       {"C Title=y\n", "R", "I Title=y\n"},
       "Title=y\n",
       {"y"},
       {"x"},
       {DBLog::DOBJ, DBLog::IOBJ}},
  };
  // Each case opens a soup in the fixture's directory and starts over from a bystander object and,
  // if the case has one, a committed version of id 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZRNativeSoupPtr s = openSoup();
    // Id 1's keys must survive every fold untouched.
    put(s, 1, "Title=bystander\n");
    std::unique_ptr<Base> last;
    if (c.committed != nullptr) {
      put(s, 7, c.committed);
      last.reset(new SoupRecord(7, c.committed));
    }
    // Used when an object is inserted and removed in one transaction, which must not grow the
    // file.
    int64_t sizeBefore = sizeOf(soupFile());
    // Logging starts after setup, so the logged types are those of the transaction alone.
    startLog();
    for (const std::string& step : c.steps) {
      if (step == "R") {
        ASSERT_TRUE(s->remove(last.get()));
        continue;
      }
      // Drops the "I " or "C " before the text.
      std::unique_ptr<Base> next(new SoupRecord(7, step.substr(2)));
      if (step[0] == 'I') {
        Base* p = next.get();
        ASSERT_TRUE(s->insert(p));
      } else {
        ASSERT_TRUE(s->change(last.get(), next.get()));
      }
      // last is always the newest version, which the next change or removal starts from.
      last = std::move(next);
    }
    ASSERT_TRUE(s->commit());

    std::string file = readFile(soupFile());
    std::vector<Frame> live = liveFramesOf(file, 7);
    if (c.liveText == nullptr) {
      EXPECT_TRUE(live.empty());
      EXPECT_TRUE(offsetsOf(s, 7).empty());
    } else {
      ASSERT_EQ(live.size(), 1u);
      EXPECT_EQ(live[0].text, c.liveText);
      EXPECT_EQ(offsetsOf(s, 7), (Ids{live[0].offset}));
    }
    if (c.committed == nullptr && c.liveText == nullptr) {
      EXPECT_EQ(sizeOf(soupFile()), sizeBefore);
    }
    for (const std::string& t : c.titles) EXPECT_EQ(lookup(s, "Title", t.c_str()), (Ids{7})) << t;
    for (const std::string& t : c.gone) EXPECT_EQ(lookup(s, "Title", t.c_str()), Ids()) << t;
    EXPECT_EQ(lookup(s, "Title", "bystander"), (Ids{1}));
    std::vector<uint32_t> types;
    for (const LogRecord& r : logged()) {
      types.push_back(r.type);
      EXPECT_EQ(r.id, 7u);
    }
    EXPECT_EQ(types, c.logTypes);
    // The holder is emptied before the next case's startLog replaces the log it points at.
    DBLogHolder::setInstance(nullptr);
    DBLogHolder::setLog(nullptr);
  }
}

// Thousands of objects changed in one transaction, each several times,
// fold per id exactly as one object does: checked against a model of the
// live text of every id, through the file, the object-id index and the
// keys; a small transaction after the large one folds the same way.
TEST_F(SoupTest, ManyObjectsInOneTransactionFoldAgainstAModel) {
  ZRNativeSoupPtr s = openSoup();
  std::map<uint32_t, std::string> model;  // id -> live text
  // version("c", 15) gives "Title=c15 g5\n": one key unique to the version and one shared by every
  // tenth id.
  auto version = [](const char* tag, uint32_t id) {
    return std::string("Title=") + tag + std::to_string(id) + " g" + std::to_string(id % 10) + "\n";
  };
  // Mirrors each operation in the model: a removal of an id not in the model is skipped, an id not
  // yet present is inserted and an existing one is changed from its modelled text.
  auto apply = [&](uint32_t id, const std::string* text) {
    // text null: remove; the change, insertion or removal the model implies.
    std::map<uint32_t, std::string>::iterator it = model.find(id);
    if (text == nullptr) {
      if (it == model.end()) return;
      std::unique_ptr<Base> last(new SoupRecord(id, it->second));
      ASSERT_TRUE(s->remove(last.get()));
      model.erase(it);
      return;
    }
    std::unique_ptr<Base> next(new SoupRecord(id, *text));
    if (it == model.end()) {
      Base* p = next.get();
      ASSERT_TRUE(s->insert(p));
    } else {
      std::unique_ptr<Base> last(new SoupRecord(id, it->second));
      ASSERT_TRUE(s->change(last.get(), next.get()));
    }
    model[id] = *text;
  };
  // First transaction: 3000 objects with their "t" versions.
  for (uint32_t id = 1; id <= 3000; ++id) {
    const std::string t = version("t", id);
    apply(id, &t);
  }
  ASSERT_TRUE(s->commit());
  // One transaction over 4,000 ids: changes, removals, insertions again,
  // new objects, some of them removed before the commit.
  for (uint32_t id = 1; id <= 4000; ++id) {
    const std::string c = version("c", id), r = version("r", id);
    if (id % 3 == 0 || id > 3000) apply(id, &c);
    if (id % 5 == 0 || (id > 3000 && id % 7 == 0)) apply(id, nullptr);
    if (id % 15 == 0) apply(id, &r);
    if (id % 11 == 0) apply(id, &c);
  }
  ASSERT_TRUE(s->commit());
  // A small third transaction changing the even ids 2 to 20 to their "s" versions.
  for (uint32_t id = 2; id <= 20; id += 2) {
    const std::string t = version("s", id);
    apply(id, &t);
  }
  ASSERT_TRUE(s->commit());

  std::map<uint32_t, std::string> live;
  for (const Frame& f : framesOf(readFile(soupFile())))
    if (f.live) {
      // emplace refuses a second live frame of one id, which would mean a fold left an old version
      // alive.
      EXPECT_TRUE(live.emplace(f.id, f.text).second) << "two live frames of " << f.id;
    }
  EXPECT_EQ(live, model);
  for (uint32_t id = 1; id <= 4000; ++id) {
    Base* got = nullptr;
    const bool found = s->getObject(id, got);
    std::unique_ptr<Base> owned(got);
    // Every id from 1 to 4000 must be readable exactly when the model holds it.
    ASSERT_EQ(found, model.count(id) == 1) << id;
    if (found) {
      EXPECT_EQ(std::string(got->pers().chars()), model[id]) << id;
    }
  }
  // Keys: the title words of the live versions only.
  for (uint32_t id : {3u, 5u, 15u, 22u, 33u, 3003u, 3007u, 3010u, 3015u}) {
    SCOPED_TRACE(id);
    for (const char* tag : {"t", "c", "r", "s"}) {
      const std::string key = tag + std::to_string(id);
      // The blank after the key ensures "c3" does not match "c33"; only a live version's first
      // title word counts.
      const bool wanted =
          model.count(id) == 1 && model[id].find("=" + key + " ") != std::string::npos;
      EXPECT_EQ(lookup(s, "Title", key.c_str()), wanted ? Ids{id} : Ids()) << key;
    }
  }
  Ids g7;
  for (const auto& kv : model)
    if (kv.first % 10 == 7) g7.push_back(kv.first);
  // The map is iterated in ascending id order, so g7 lists the ids in the order the lookup must
  // give them.
  EXPECT_EQ(lookup(s, "Title", "g7"), g7);
}

TEST_F(SoupTest, FailedFrameOperationsAreReportedWhileLogging) {
  ZRNativeSoupPtr s = openSoup();
  startLog();
  std::unique_ptr<Base> ghost(new SoupRecord(40, "Title=x\n"));
  // Removing an id never inserted queues without complaint; the commit still succeeds.
  ASSERT_TRUE(s->remove(ghost.get()));
  StderrCapture err;
  EXPECT_TRUE(s->commit());
  // The failed low-level delete is reported but writes no log record.
  EXPECT_EQ(err.text(), "ERROR: Could not low-level delete base from object soup\n");
  EXPECT_TRUE(logged().empty());

  // A soup that was never opened cannot append.
  ZRNativeSoupPtr closed = newSoup(definition_);
  std::unique_ptr<Base> r(new SoupRecord(0, "Title=x\n"));
  Base* p = r.get();
  // Inserting into a soup that was never opened queues fine; the failure only shows at commit, as
  // a failed seek and a failed insert.
  ASSERT_TRUE(closed->insert(p));
  EXPECT_TRUE(closed->commit());
  // The capture is still open, so its text holds the earlier message too.
  EXPECT_EQ(err.text(),
            "ERROR: Could not low-level delete base from object soup\n"
            "ERROR: seek to end of object file failed\nERROR: Could not low-level insert base into "
            "object soup\n");
}

// ---------------------------------------------------------------------------
// Writes that cannot complete

TEST_F(SoupTest, ShortFrameWriteStopsAfterCuttingTheFileBack) {
  int64_t before;
  {
    // The soup's resources are set up inside the paused scope, so what the forked child inherits
    // is left out of the leak check.
    LeakCheckPause pause;
    ZRNativeSoupPtr s = openSoup();
    put(s, 1, "Title=one\n");
    put(s, 2, "Title=two\n");
    before = sizeOf(soupFile());
    std::string big(3000, 'x');
    // Room for 100 more bytes: the frame is written in part.
    auto fillTheDisk = [&]() {
      // Ignoring SIGXFSZ makes a write over the size limit fail with an error instead of killing
      // the child.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit;
      // Room for only 100 bytes more, so the 3000-byte frame is written in part.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(before + 100);
      ::setrlimit(RLIMIT_FSIZE, &limit);
      put(s, 3, "Title=three\nNote=" + big + "\n");
    };
    // The child exits with -42, seen by the parent as 214, after printing the disk error.
    EXPECT_EXIT(fillTheDisk(), ::testing::ExitedWithCode(static_cast<unsigned char>(-42)),
                "DISK I/O ERROR: Probably out of disk space, stopping database\n");
  }
  // The torn frame is gone: the file reads to its end.
  EXPECT_EQ(sizeOf(soupFile()), before);
  ZRNativeSoupPtr s = newSoup(definition_);
  ASSERT_TRUE(s->open(false));
  uint32_t at = 19;
  Base* r = nullptr;
  int frames = 0;
  // Every remaining frame reads as live and the walk ends at the old size, so no torn bytes
  // remain.
  while (s->readFrame(at, r) == ZRNativeSoup::kFrameLive) {
    delete r;
    ++frames;
  }
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(at, before);
  // In the parent the soup was never touched by the child's insert, so id 3 goes in normally.
  put(s, 3, "Title=three\n");
  Base* got = nullptr;
  ASSERT_TRUE(s->getObject(3, got));
  delete got;
}

TEST_F(SoupTest, FrameBeyondThirtyTwoBitOffsetsStops) {
  {
    ZRNativeSoupPtr s = openSoup();
    ASSERT_TRUE(s->close());
  }
  // A sparse file whose data ends just below 4 GiB.
  std::string last = frame("ObjectID=", 1, "Title=one\n");
  // The file is reopened directly, without the soup, so the last frame can be placed far out.
  int fd = ::open(soupFile().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The 58-byte frame written at 0xffffff00 ends at 0xffffff3a, below 4 GiB; the NUL gap before it
  // is never read as data.
  const off_t at = static_cast<off_t>(0xffffff00u);
  ASSERT_EQ(::pwrite(fd, last.data(), last.size(), at), static_cast<ssize_t>(last.size()));
  ::close(fd);
  int64_t before = sizeOf(soupFile());
  {
    LeakCheckPause pause;
    ZRNativeSoupPtr s = newSoup(definition_);
    ASSERT_TRUE(s->open(false));
    // dataEnd still fits in 32 bits here.
    EXPECT_EQ(s->dataEnd(), static_cast<uint32_t>(before));
    // The next frame, 355 bytes long, would end past 4 GiB, so the child stops with the disk error
    // exit code.
    EXPECT_EXIT(put(s, 2, "Title=" + std::string(300, 't') + "\n"),
                ::testing::ExitedWithCode(static_cast<unsigned char>(-42)), "DISK I/O ERROR");
  }
  // The file keeps its size: nothing of the frame that could not be placed remains.
  EXPECT_EQ(sizeOf(soupFile()), before);
}

// ---------------------------------------------------------------------------
// Reorganisation

// Every attribute index as the insert path builds it, and as the
// reorganisation rebuilds it, dumps to the same entries and verifies.
TEST_F(SoupTest, ReorganisationRebuildsWhatInsertsBuild) {
  if (::access("/usr/bin/db5.3_dump", X_OK) != 0 || ::access("/usr/bin/db5.3_verify", X_OK) != 0)
    GTEST_SKIP() << "db5.3-util is not installed";
  ZRNativeSoupPtr s = openSoup();
  std::map<uint32_t, std::string> live;
  char text[200];
  for (uint32_t id = 1; id <= 60; ++id) {
    // Title words w(id%7), w(id%11) and "common"; UColour c(id%3) goes to the custom index.
    std::snprintf(
        text, sizeof text,
        "Title=w%u w%u common\nAuthor=a%u\nTime=2001/01/%02u 00:00:00\nRef=0x%08x\nUColour=c%u\n",
        id % 7, id % 11, id % 5, id % 28 + 1, id % 9, id % 3);
    live[id] = text;
    put(s, id, text);
  }
  // Deletions and changes leave dead frames behind.
  for (uint32_t id = 3; id <= 60; id += 3) {
    std::unique_ptr<Base> r(new SoupRecord(id, live[id]));
    if (id % 2 == 0) {
      ASSERT_TRUE(s->remove(r.get()));
      live.erase(id);
    } else {
      std::string changed = live[id] + "Note=changed\nTitle=extra\n";
      std::unique_ptr<Base> n(new SoupRecord(id, changed));
      ASSERT_TRUE(s->change(r.get(), n.get()));
      live[id] = changed;
    }
    ASSERT_TRUE(s->commit());
  }
  ASSERT_TRUE(s->close());
  std::string old = readFile(soupFile());

  StderrCapture err;
  ASSERT_TRUE(s->reorganize());
  // reorganize turns index caching on for the rebuild and off again, as its messages show.
  EXPECT_EQ(err.text(), "(Index caching enabled)\n(Index caching disabled)\n");
  EXPECT_FALSE(s->isOpen());
  // The previous file is kept byte for byte as ".old", and the temporary "-new.obj" file does not
  // remain.
  EXPECT_EQ(readFile(soupFile() + ".old"), old);
  EXPECT_FALSE(present(dir() + "soups/ZRObjectSoup-new.obj"));
  std::string reorganised = readFile(soupFile());
  std::vector<Frame> frames = framesOf(reorganised);
  // Only live frames survive, one per live object, each with its latest text.
  ASSERT_EQ(frames.size(), live.size());
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.live);
    EXPECT_EQ(f.text, live[f.id]);
  }

  // The same objects inserted one by one, in the same order, elsewhere.
  TempDir other;
  ::mkdir((other.path() + "/soups").c_str(), 0777);
  ::mkdir((other.path() + "/indexes").c_str(), 0777);
  ZRNativeSoupPtr b =
      new ZRNativeSoup("ZRObjectSoup", definition_, (other.path() + "/soups/").c_str(),
                       (other.path() + "/indexes/").c_str());
  ASSERT_TRUE(b->create());
  ASSERT_TRUE(b->open(false));
  // Frames re-inserted in file order; the byte-identical file shows reorganisation writes frames
  // exactly as inserts do.
  for (const Frame& f : frames) put(b, f.id, f.text);
  ASSERT_TRUE(b->close());
  EXPECT_EQ(readFile(other.path() + "/soups/ZRObjectSoup.obj"), reorganised);

  for (size_t i = 0; i < sizeof kIndexNames / sizeof kIndexNames[0]; ++i) {
    SCOPED_TRACE(kIndexNames[i]);
    std::string rebuilt = indexFile(kIndexNames[i]);
    std::string inserted = other.path() + "/indexes/" + kIndexNames[i] + ".idx";
    // Hashed keys carry their number in host byte order, which the tool's
    // byte order does not follow: those files are verified without it.
    std::string verify = std::string(kIndexNames[i]) == "ZRObjectSoup_Author_INDEX"
                             ? "/usr/bin/db5.3_verify -o '"
                             : "/usr/bin/db5.3_verify '";
    std::string out;
    EXPECT_EQ(shell(verify + rebuilt + "'", out), 0) << out;
    EXPECT_EQ(shell(verify + inserted + "'", out), 0) << out;
    // Both the rebuilt and the insert-built index must dump to the same key and data entries.
    Dump a, c;
    ASSERT_TRUE(dumpOf(rebuilt, a));
    ASSERT_TRUE(dumpOf(inserted, c));
    EXPECT_EQ(a, c);
    EXPECT_FALSE(a.empty());
  }

  ASSERT_TRUE(s->open(false));
  // Id 60 was removed, so the largest live id, 59, is the last object id after reopening.
  EXPECT_EQ(s->lastObjectId(), live.rbegin()->first);
  for (const auto& kv : live) {
    Base* got = nullptr;
    ASSERT_TRUE(s->getObject(kv.first, got)) << kv.first;
    EXPECT_EQ(got->pers(), kv.second.c_str());
    delete got;
  }
  // The ten changed odd multiples of 3 carry "extra"; those same ten have id%3 == 0 and so the
  // UColour key c0.
  EXPECT_EQ(lookup(s, "Title", "extra").size(), 10u);
  EXPECT_EQ(lookup(s, "UColour", "c0").size(), 10u);
}

TEST_F(SoupTest, ReorganisationNeverReplacesWhatItCannotRead) {
  std::string header = "Version:0x00000001\n";
  // The second frame's mark "ObjectIX=" is unknown, so reading stops with an error there.
  std::string damaged =
      header + frame("ObjectID=", 1, "Title=a\n") + "ObjectIX=garbage" + std::string(60, 'g');
  struct Case {
    const char* what;
    int kind;  // 0 no soup file, 1 the path is a directory, 2 a damaged frame, 3 a record no class
               // makes
  } cases[] = {{"no soup file", 0},
               {"soup path cannot be opened", 1},
               {"damaged frame", 2},
               {"no record class", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // Leftovers from the previous case are removed so that each case starts without an old or new
    // file.
    shell("rm -rf '" + soupFile() + "' '" + soupFile() + ".old' '" + dir() +
              "soups/ZRObjectSoup-new.obj'",
          out);
    ZRNativeSoupPtr s = openSoup();
    put(s, 1, "Title=a\n");
    ASSERT_TRUE(s->close());
    if (c.kind == 0) ::unlink(soupFile().c_str());
    if (c.kind == 1) {
      ::unlink(soupFile().c_str());
      ::mkdir(soupFile().c_str(), 0777);
    }
    if (c.kind == 2) writeFile(soupFile(), damaged);
    // With this maker the file itself is sound but no record can be made from it.
    if (c.kind == 3) Base::setMaker(storagetest::makeNoRecord);
    std::string kept = readFile(soupFile());

    StderrCapture err;
    bool ok = s->reorganize();
    // The normal maker comes back before the checks, so later opens read records again.
    Base::setMaker(makeSoupRecord);
    EXPECT_FALSE(s->isOpen());
    // With no soup file there is nothing to read, so the empty new soup becomes the soup file.
    if (c.kind == 0) {
      // Nothing to read: the new, empty soup takes the name.
      EXPECT_TRUE(ok);
      EXPECT_EQ(readFile(soupFile()), header);
      EXPECT_FALSE(present(soupFile() + ".old"));
      continue;
    }
    // In every other case reorganize fails and no ".old" file is made.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(present(soupFile() + ".old"));
    if (c.kind == 1) {
      struct stat st;
      ASSERT_EQ(::stat(soupFile().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(err.text(), "ERROR: Could not open source soup\n");
      // Nothing was touched, the indexes neither.
      EXPECT_FALSE(present(dir() + "soups/ZRObjectSoup-new.obj"));
      // The Title index is opened directly to show it still holds the key "a" for the one object.
      ZRNativeIndex title("ZRObjectSoup_Title_INDEX", 2, false, (dir() + "indexes/").c_str());
      ASSERT_TRUE(title.open());
      EXPECT_EQ(title.find(ZRVarChar("a", 0))->count(), 1);
      ::rmdir(soupFile().c_str());
    } else {
      // A failed read leaves the soup file exactly as it was before reorganize.
      EXPECT_EQ(readFile(soupFile()), kept);
      EXPECT_NE(err.text().find("ERROR: could not read object from source soup (reorganization)\n"),
                std::string::npos);
    }
  }
}

TEST_F(SoupTest, ReorganisationReplacesAnEarlierOldFile) {
  ZRNativeSoupPtr s = openSoup();
  put(s, 1, "Title=a\n");
  ASSERT_TRUE(s->close());
  // A stale ".old" left from earlier is overwritten by the file being replaced.
  writeFile(soupFile() + ".old", "stale");
  std::string before = readFile(soupFile());
  StderrCapture quiet;
  ASSERT_TRUE(s->reorganize());
  EXPECT_EQ(readFile(soupFile() + ".old"), before);
  // An open soup is closed first and left closed.
  ASSERT_TRUE(s->open(false));
  // Reorganising an open soup works, and the soup is not reopened afterwards.
  ASSERT_TRUE(s->reorganize());
  EXPECT_FALSE(s->isOpen());
}

TEST_F(SoupTest, IndexCachingHoldsInsertedKeysUntilDisabled) {
  ZRNativeSoupPtr s = openSoup();
  StderrCapture err;
  // A second enable changes nothing: each state change prints one message, four in all for the two
  // pairs of calls.
  s->enableIndexCaching();
  s->enableIndexCaching();
  EXPECT_TRUE(s->cachingEnabled());
  put(s, 1, "Title=cached\n");
  // With caching on, attribute keys are held back and lookups do not yet find them.
  EXPECT_EQ(lookup(s, "Title", "cached"), Ids());
  Base* got = nullptr;
  ASSERT_TRUE(s->getObject(1, got));  // the object-id index is never cached
  delete got;
  // Deletions go to the index directly.
  std::unique_ptr<Base> r(new SoupRecord(1, "Title=cached\n"));
  // Disabling writes the held keys into the index, after which the lookup finds the object.
  s->disableIndexCaching();
  s->disableIndexCaching();
  EXPECT_EQ(lookup(s, "Title", "cached"), (Ids{1}));
  s->enableIndexCaching();
  // With caching on again, the removal's keys still leave the index at commit, so the lookup comes
  // back empty.
  ASSERT_TRUE(s->remove(r.get()));
  ASSERT_TRUE(s->commit());
  EXPECT_EQ(lookup(s, "Title", "cached"), Ids());
  s->disableIndexCaching();
  EXPECT_EQ(err.text(),
            "(Index caching enabled)\n(Index caching disabled)\n(Index caching enabled)\n(Index "
            "caching disabled)\n");
}

}  // namespace
