/*
 * Tests the page-file table ZRNativeTable: its on-disk header and slot layout, two-phase insert
 * and delete with commit and abort, index-backed select, change logging and undo, crash recovery,
 * reorganisation, and refusal of damaged headers. Each test builds its tables in a fresh temporary
 * directory, with separate tables/ and indexes/ subdirectories made by the fixture. Several checks
 * read a closed page file byte by byte and compare it with what db5.3_verify and db5.3_dump report
 * for each index file, so those tools must be on the PATH. Logging tests install a DBLog through
 * DBLogHolder, which TearDown clears again, and replay it through UndoLog, which maps each logged
 * change back onto a slot state.
 */
#include "server/lumastore/storage/zrnativetable.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"
#include "server/lumastore/storage/dblog.h"

namespace {

using zrtest::be;
using zrtest::hex;
using zrtest::readFile;
using zrtest::StderrCapture;
using zrtest::TempDir;
using zrtest::wordAt;
using zrtest::writeFile;

// Output (both streams) of a command and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  // The shell merges both streams, so a tool's error text lands in the same string the test prints
  // when it fails.
  std::string out;
  const int status = zrtest::runShell(command + " 2>&1", &out);
  return {out, status};
}

// --- the anchor table: two 64-bit and two 32-bit columns, 25-byte slots -----

const char* const kAnchor = "ZRAnchorTable";

// Type 3 columns carry ZRUnsigned64 values and type 1 columns carry ZRUnsigned32, as row() fills
// them. The ANCHOR index is unique, DOCUMENT and TYPE allow duplicates, and ZR_FLAGS has no index,
// which the select and delete tests rely on.
ZRTableDefinitionPtr anchorDefinition() {
  ZRTableDefinitionPtr d = new ZRTableDefinition(4);
  d->setColumn(0, "ZR_ANCHOR", 3, 0);
  d->setIndex(0, "ZRAnchorTable_ANCHOR_INDEX", true);
  d->setColumn(1, "ZR_DOCUMENT", 3, 0);
  d->setIndex(1, "ZRAnchorTable_DOCUMENT_INDEX", false);
  d->setColumn(2, "ZR_TYPE", 1, 0);
  d->setIndex(2, "ZRAnchorTable_TYPE_INDEX", false);
  d->setColumn(3, "ZR_FLAGS", 1, 0);
  return d;
}

// Column positions of anchorDefinition(), shared by row(), the queries and the readers below.
enum { kAnchorCol = 0, kDocumentCol = 1, kTypeCol = 2, kFlagsCol = 3 };

// The 64-bit columns get a zero high word, so anchors and documents stay below 2^32 and anchorOf
// can read them back from the low word alone.
ZRTablePtr row(const ZRTableDefinition& d, uint32_t anchor, uint32_t document, uint32_t type,
               uint32_t flags) {
  ZRTablePtr r = new ZRTable(d);
  r->setValue(kAnchorCol, ZRUnsigned64(0, anchor));
  r->setValue(kDocumentCol, ZRUnsigned64(0, document));
  r->setValue(kTypeCol, ZRUnsigned32(type));
  r->setValue(kFlagsCol, ZRUnsigned32(flags));
  return r;
}

uint32_t anchorOf(const ZRTablePtr& r) {
  return static_cast<const ZRUnsigned64*>(r->value(kAnchorCol))->low();
}

// Anchors in the order the result yields them; the select tests compare exactly this order.
std::vector<uint32_t> anchors(const ZRTableResultPtr& result) {
  std::vector<uint32_t> out;
  for (ZRTablePtr r = result->first(); r.ok(); r = result->next()) out.push_back(anchorOf(r));
  return out;
}

typedef std::vector<uint32_t> Ids;

// --- the whole-table check ---------------------------------------------------

// Reads a closed table's page file on its own (independently of the table
// code) and holds, per index file, the entries its live records call for.
struct PageFileIndexes {
  // Per index name, (hex key bytes, hex record id) pairs, in the form db5.3_dump prints them
  // without -p.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> entries;
  std::vector<std::string> indexNames;
};

// Parses the header as NewPageFileHoldsOnlyTheHeader lays it out: the word at byte 0 is the header
// length, the word at byte 8 the counter, then from byte 12 the table name, the column count and,
// per column, its name, three words (type, indexed flag and one word skipped here) and an index
// name, each string NUL-terminated.
PageFileIndexes expectedIndexEntries(const std::string& pageFile) {
  PageFileIndexes out;
  std::string f = readFile(pageFile);
  uint32_t headerLength = wordAt(f, 0);
  uint32_t counter = wordAt(f, 8);
  size_t at = 12;
  // Reads the NUL-terminated string at at and moves at past its terminator.
  auto text = [&]() {
    std::string s(f.c_str() + at);
    at += s.size() + 1;
    return s;
  };
  text();  // table name
  uint32_t n = wordAt(f, at);
  at += 4;
  struct Column {
    uint32_t size;
    bool indexed;
    std::string index;
  };
  std::vector<Column> columns;
  // One state byte comes before the columns: for the anchor table 1 + 8 + 8 + 4 + 4 = 25 bytes,
  // the slot size stateOf assumes.
  uint32_t recordSize = 1;
  for (uint32_t i = 0; i < n; ++i) {
    text();
    uint32_t type = wordAt(f, at);
    bool indexed = wordAt(f, at + 4) != 0;
    at += 12;
    std::string index = text();
    // Byte width of a column, looked up by the header's type word.
    static const uint32_t sizes[] = {0, 4, 1, 8, 4, 1, 5};
    columns.push_back({sizes[type], indexed, index});
    recordSize += sizes[type];
    if (indexed) out.indexNames.push_back(index);
  }
  // The parsed fields must end exactly at the stored header length, or every slot offset computed
  // below would be shifted.
  EXPECT_EQ(at, headerLength);
  // Id 0 is never used, so the walk starts at id 1 and ends at the stored counter; slots past the
  // counter are left out, as uncommitted rows are.
  for (uint32_t id = 1; id <= counter; ++id) {
    size_t slot = headerLength + size_t(id) * recordSize;
    // A slot cut short by the end of the file, or whose state byte is not 'N' (deleted, or never
    // written), yields no index entries.
    if (slot + recordSize > f.size() || f[slot] != 'N') continue;
    size_t p = slot + 1;
    for (const Column& c : columns) {
      // Each indexed column gives its raw key bytes as key and the record id as data, both
      // hex-encoded so they match the dump's lines.
      if (c.indexed) out.entries[c.index].push_back({hex(f.substr(p, c.size)), hex(be({id}))});
      p += c.size;
    }
  }
  return out;
}

// After a clean close: every index file of the table verifies and dumps to
// exactly the keys and record ids of the page file's live records.
void expectIndexesMatchPageFile(const std::string& tableDir, const std::string& indexDir,
                                const std::string& table) {
  // The expectation comes from the page file alone, so a fault in the table's own reading code
  // cannot hide a fault in its indexes.
  PageFileIndexes want = expectedIndexEntries(tableDir + table + ".tbl");
  ASSERT_FALSE(want.indexNames.empty());
  for (const std::string& name : want.indexNames) {
    std::string file = indexDir + name + ".idx";
    // -q keeps verify quiet; a non-zero status means a damaged or out-of-order B-tree.
    std::pair<std::string, int> verify = run("db5.3_verify -q '" + file + "'");
    EXPECT_EQ(verify.second, 0) << name << ": " << verify.first;
    std::pair<std::string, int> dump = run("db5.3_dump '" + file + "'");
    ASSERT_EQ(dump.second, 0) << name << ": " << dump.first;
    std::vector<std::string> lines;
    // The dump prints each key and each data item as one line after HEADER=END, key first; 11 is
    // the length of "HEADER=END" plus its newline.
    size_t from = dump.first.find("HEADER=END\n");
    size_t to = dump.first.find("DATA=END\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string body = dump.first.substr(from + 11, to - from - 11);
    for (size_t p = 0; p < body.size();) {
      size_t e = body.find('\n', p);
      lines.push_back(body.substr(p + 1, e - p - 1));  // each line starts with a blank
      p = e + 1;
    }
    ASSERT_EQ(lines.size() % 2, 0u);
    std::vector<std::pair<std::string, std::string>> got;
    for (size_t i = 0; i < lines.size(); i += 2) got.push_back({lines[i], lines[i + 1]});
    // The dump comes in key order and the page-file walk in id order, so both are sorted;
    // comparing vectors also catches a missing or doubled duplicate.
    std::vector<std::pair<std::string, std::string>> expected = want.entries[name];
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << name;
  }
}

// --- fixture -----------------------------------------------------------------

class NativeTableTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary root, with page files and index files in separate
  // subdirectories so that tests can list them apart.
  void SetUp() override {
    tableDir_ = dir_.path() + "/tables/";
    indexDir_ = dir_.path() + "/indexes/";
    ::mkdir(tableDir_.c_str(), 0755);
    ::mkdir(indexDir_.c_str(), 0755);
  }
  // log_ dies with the fixture, so the holder forgets both its instance and its log before a later
  // test could log through them.
  void TearDown() override {
    DBLogHolder::setInstance(nullptr);
    DBLogHolder::setLog(nullptr);
  }

  // With a null definition the table takes its columns and index names from the page file header
  // when it opens.
  ZRNativeTablePtr table(const char* name = kAnchor,
                         ZRTableDefinitionPtr definition = anchorDefinition()) {
    return new ZRNativeTable(name, definition, tableDir_.c_str(), indexDir_.c_str());
  }
  // A new anchor table, open with its indexes.
  ZRNativeTablePtr opened() {
    // open(false) opens the index files as well; open(true) opens the page file without them, as
    // AMissingIndexLeavesTheTableClosed shows.
    ZRNativeTablePtr t = table();
    EXPECT_TRUE(t->create());
    EXPECT_TRUE(t->open(false));
    return t;
  }
  std::string pageFile(const char* name = kAnchor) const { return tableDir_ + name + ".tbl"; }
  // Logs the tables' changes into logPath() from now on.
  void startLog() {
    // Tables log only once a holder instance exists, so instance() is called after the log is set
    // (see OnlyRelationTablesLogAndOnlyWhileAHolderExists).
    ASSERT_TRUE(log_.logTo(logPath().c_str(), true));
    DBLogHolder::setLog(&log_);
    DBLogHolder::instance();
  }
  std::string logPath() const { return dir_.path() + "/recover.log"; }
  // The records after the header, as (type, id) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> logged() const {
    // The log starts with a 20-byte header and holds 20-byte records; a record's type is the low
    // 24 bits of its first word and its record id is the second word. A trailing partial record is
    // ignored.
    std::string f = readFile(logPath());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t at = 20; at + 20 <= f.size(); at += 20)
      out.push_back({wordAt(f, at) & 0xffffff, wordAt(f, at + 4)});
    return out;
  }
  // Uses the anchor table's 25-byte slots, so it fits only tables of that layout; it answers '\0'
  // past the end of the file, where no slot was written.
  char stateOf(uint32_t id, const char* name = kAnchor) const {
    std::string f = readFile(pageFile(name));
    size_t at = wordAt(f, 0) + size_t(id) * 25;
    return at < f.size() ? f[at] : '\0';
  }

  TempDir dir_;
  std::string tableDir_;
  std::string indexDir_;
  DBLog log_;
};

// Sets an exact-match term (mode 0) as the query's first term and returns the query so it can be
// passed inline.
ZRQuery* equals(ZRQuery& q, int32_t column, const ZRType& value) {
  q.setTerm(column, 0, &value);
  return &q;
}

// --- layout ------------------------------------------------------------------

TEST_F(NativeTableTest, NewPageFileHoldsOnlyTheHeader) {
  // One unindexed 32-bit column: 12 bytes of words, 2 for "T\0", 4 for the count, 2 for "C\0", 12
  // for the column words and 1 for the empty index name, 33 in all, which is the length stored
  // first.
  ZRTableDefinitionPtr d = new ZRTableDefinition(1);
  d->setColumn(0, "C", 1, 0);
  ZRNativeTablePtr t = table("T", d);
  ASSERT_TRUE(t->create());
  EXPECT_FALSE(t->isOpen());
  EXPECT_EQ(readFile(pageFile("T")), be({33, 1, 0}) + std::string("T\0", 2) + be({1}) +
                                         std::string("C\0", 2) + be({1, 0, 0}) +
                                         std::string("\0", 1));

  // With an index: the flags and the name are stored, the index file made.
  ZRTableDefinitionPtr i = new ZRTableDefinition(1);
  // The same layout with a ten-byte index name instead of the empty one: 33 - 1 + 10 = 42 bytes.
  i->setColumn(0, "C", 3, 0);
  i->setIndex(0, "T_C_INDEX", true);
  ASSERT_TRUE(table("T", i)->create());
  EXPECT_EQ(readFile(pageFile("T")), be({42, 1, 0}) + std::string("T\0", 2) + be({1}) +
                                         std::string("C\0", 2) + be({3, 1, 1}) +
                                         std::string("T_C_INDEX\0", 10));
  EXPECT_EQ(run("db5.3_verify -q '" + indexDir_ + "T_C_INDEX.idx'").second, 0);
}

TEST_F(NativeTableTest, InsertWritesItsSlotAtOnceAndCloseStoresTheCounter) {
  ZRNativeTablePtr t = opened();
  EXPECT_EQ(t->recordSize(), 25u);
  uint32_t header = t->headerLength();
  // Ids start at 1, and each insert writes its 25-byte slot at once, so the file holds the header
  // plus slots 0 to 2 before any commit.
  EXPECT_EQ(t->insertRecordId(row(*t->definition(), 0x11, 0x22, 7, 0x0102)), 1u);
  EXPECT_EQ(t->insertRecordId(row(*t->definition(), 0x12, 0x22, 7, 0)), 2u);

  std::string f = readFile(pageFile());
  EXPECT_EQ(f.size(), header + 3 * 25u);
  EXPECT_EQ(f.substr(header, 25), std::string(25, '\0'));  // id 0 is never written
  EXPECT_EQ(f.substr(header + 25, 25), "N" + be({0, 0x11, 0, 0x22, 7, 0x0102}));
  EXPECT_EQ(wordAt(f, 8), 0u);  // the counter waits for flush or close

  ASSERT_TRUE(t->flush());  // uncommitted inserts stay above the stored counter
  EXPECT_EQ(wordAt(readFile(pageFile()), 8), 0u);
  t->commit();
  ASSERT_TRUE(t->flush());
  EXPECT_EQ(wordAt(readFile(pageFile()), 8), 2u);
  EXPECT_EQ(t->insertRecordId(row(*t->definition(), 0x13, 0x22, 7, 0)), 3u);
  ASSERT_TRUE(t->close(false));  // commits, so the counter covers id 3
  EXPECT_EQ(wordAt(readFile(pageFile()), 8), 3u);

  // Read back without indexes, as the table tool does.
  ZRNativeTablePtr r = table("ZRAnchorTable", nullptr);
  ASSERT_TRUE(r->open(true));
  EXPECT_EQ(r->recordCount(), 3u);
  EXPECT_EQ(r->definition()->columnCount(), 4);
  EXPECT_EQ(r->definition()->indexName(1), "ZRAnchorTable_DOCUMENT_INDEX");
  ZRTablePtr first = r->readRecord(1);
  EXPECT_EQ(first->state(), 'N');
  EXPECT_EQ(anchorOf(first), 0x11u);
  EXPECT_EQ(static_cast<const ZRUnsigned32*>(first->value(kFlagsCol))->value(), 0x0102u);
  EXPECT_EQ(r->readRecord(9)->state(), '\0');  // past the end: zero bytes
  ZRIDCursorPtr all = r->allIds();
  ASSERT_EQ(all->count(), 3);
  EXPECT_EQ(anchorOf(all->record(2)), 0x12u);
  EXPECT_EQ(all->lastId(), 3u);
  EXPECT_TRUE(r->close(false));
}

// Three shapes that cannot fill a 25-byte anchor slot: a 32-bit type where 64 bits are expected, a
// text value in the flags column, and one column too few. Each is refused with the same message
// and leaves no slot and no insert count behind.
TEST_F(NativeTableTest, RecordsThatDoNotFitTheColumnsAreRefused) {
  ZRNativeTablePtr t = opened();
  ZRTableDefinitionPtr wrongType = new ZRTableDefinition(4);
  for (int i = 0; i < 4; ++i) wrongType->setColumn(i, "X", 1, 0);
  ZRTableDefinitionPtr withText = anchorDefinition();
  withText->setColumn(3, "ZR_FLAGS", 2, 0);
  ZRTableDefinitionPtr threeColumns = new ZRTableDefinition(3);
  for (int i = 0; i < 3; ++i) threeColumns->setColumn(i, "X", 3, 0);

  ZRTablePtr text = new ZRTable(*withText);
  text->setValue(3, ZRVarChar("long text", 0));
  ZRTablePtr rows[] = {new ZRTable(*wrongType), text, new ZRTable(*threeColumns)};
  for (const ZRTablePtr& r : rows) {
    StderrCapture err;
    EXPECT_EQ(t->insertRecordId(r), 0u);
    EXPECT_EQ(err.text(),
              "ERROR: ZRNativeTable::insert: record does not fit a slot of "
              "ZRAnchorTable\n");
  }
  EXPECT_EQ(t->recordCount(), 0u);
  EXPECT_EQ(t->insertedCount(), 0);
  EXPECT_EQ(readFile(pageFile()).size(), t->headerLength());
}

// --- two-phase changes --------------------------------------------------------

TEST_F(NativeTableTest, AbortMarksUncommittedInsertsDeletedAndHandsBackTheirIds) {
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  t->insert(row(d, 1, 10, 7, 0));
  t->commit();
  t->insert(row(d, 2, 10, 7, 0));
  t->insert(row(d, 3, 10, 7, 0));
  EXPECT_EQ(t->recordCount(), 3u);
  // Id 1 was committed; ids 2 and 3 are pending, so the abort writes 'D' into their slots and
  // recordCount drops from 3 to 1.
  t->abort();
  EXPECT_EQ(t->recordCount(), 1u);
  EXPECT_EQ(stateOf(1), 'N');
  EXPECT_EQ(stateOf(2), 'D');
  EXPECT_EQ(stateOf(3), 'D');
  ZRQuery q;
  ZRUnsigned32 seven(7);
  EXPECT_EQ(anchors(t->select(*equals(q, kTypeCol, seven))), Ids({1}));
  // The next insert takes the handed-back id.
  EXPECT_EQ(t->insertRecordId(row(d, 4, 10, 7, 0)), 2u);
  t->close(false);
  // The indexes must now hold entries for ids 1 and 2 only, since slot 3 still says 'D'.
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
}

TEST_F(NativeTableTest, DeleteTakesEffectAtCommitAndAbortPutsTheIndexEntriesBack) {
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  t->insert(row(d, 1, 10, 7, 0));
  t->insert(row(d, 2, 10, 8, 0));
  t->commit();
  ZRQuery q;
  ZRUnsigned64 doc(0, 10);
  equals(q, kDocumentCol, doc);

  // Both rows match document 10. Their index entries go at once while the slots keep 'N' until
  // commit, which is why abort has to put the entries back.
  ASSERT_TRUE(t->deleteRecords(q));
  EXPECT_EQ(t->deletedCount(), 2);
  EXPECT_TRUE(anchors(t->select(q)).empty());  // index entries are gone at once
  EXPECT_EQ(stateOf(1), 'N');                  // the slots are not touched yet
  t->abort();
  EXPECT_EQ(anchors(t->select(q)), Ids({1, 2}));
  EXPECT_EQ(stateOf(1), 'N');

  t->deleteRecords(q);
  t->commit();
  EXPECT_EQ(stateOf(1), 'D');
  EXPECT_EQ(stateOf(2), 'D');
  EXPECT_TRUE(anchors(t->select(q)).empty());
  t->close(false);
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
}

TEST_F(NativeTableTest, UpdateReplacesMatchesWithANewRecordAndCloseCommits) {
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  ZRQuery none;
  ZRUnsigned64 missing(0, 99);
  equals(none, kAnchorCol, missing);
  EXPECT_TRUE(t->update(none, row(d, 1, 10, 7, 0)));  // nothing matched: still inserted

  ZRQuery q;
  ZRUnsigned64 one(0, 1);
  equals(q, kAnchorCol, one);
  EXPECT_TRUE(t->update(q, row(d, 1, 11, 7, 0)));
  EXPECT_EQ(t->recordCount(), 2u);  // the old id is not reused
  EXPECT_EQ(t->insertedCount(), 2);
  EXPECT_EQ(t->deletedCount(), 1);
  ASSERT_TRUE(t->close(false));  // commits

  ASSERT_TRUE(t->open(false));
  // The commit that close made turned slot 1 into 'D', so the anchor query finds only the
  // replacement, with document 11.
  EXPECT_EQ(stateOf(1), 'D');
  ZRTableResultPtr r = t->select(q);
  ASSERT_EQ(r->count(), 1);
  EXPECT_EQ(static_cast<const ZRUnsigned64*>(r->first()->value(kDocumentCol))->low(), 11u);
  t->close(false);
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
}

// --- select --------------------------------------------------------------------

class SelectTest : public NativeTableTest {
 protected:
  // Ids 1 to 4 in insert order, with types 7, 7, 8, 7, flags 2, 1, 2, 2 and documents 100, 100,
  // 200, 300; the expected anchor lists below follow from these values.
  void SetUp() override {
    NativeTableTest::SetUp();
    t_ = opened();
    const ZRTableDefinition& d = *t_->definition();
    // anchor, document, type, flags
    t_->insert(row(d, 5, 100, 7, 2));
    t_->insert(row(d, 3, 100, 7, 1));
    t_->insert(row(d, 9, 200, 8, 2));
    t_->insert(row(d, 1, 300, 7, 2));
    t_->commit();
  }
  void TearDown() override {
    t_->close(false);
    NativeTableTest::TearDown();
  }
  ZRNativeTablePtr t_;
};

TEST_F(SelectTest, ExactValueWithAndTermsAndSortOrders) {
  ZRUnsigned32 seven(7), two(2);
  ZRQuery q;
  q.setTerm(kTypeCol, 0, &seven);
  EXPECT_EQ(anchors(t_->select(q)), Ids({5, 3, 1}));  // ascending ids

  q.addTerm(kFlagsCol, 0, &two);  // a column without index may be an AND term
  EXPECT_EQ(anchors(t_->select(q)), Ids({5, 1}));

  ZRQuery ignored;
  ignored.setTerm(kTypeCol, 0, &seven);
  ignored.addTerm(kFlagsCol, 1, &two);  // only mode-0 AND terms count
  EXPECT_EQ(anchors(t_->select(ignored)), Ids({5, 3, 1}));

  ZRQuery sorted;
  sorted.setTerm(kTypeCol, 0, &seven);
  sorted.addSortColumn(kAnchorCol);
  // Sort order 1 gives the anchors ascending on the sort column and order 2 descending.
  sorted.setSortOrder(1);
  EXPECT_EQ(anchors(t_->select(sorted)), Ids({1, 3, 5}));
  sorted.setSortOrder(2);
  EXPECT_EQ(anchors(t_->select(sorted)), Ids({5, 3, 1}));
}

TEST_F(SelectTest, GreatestValueAndInList) {
  ZRQuery greatest;
  // Mode 1 takes no value and selects the row holding the greatest key of the column's index:
  // anchor 9 for ANCHOR, and document 300, which is anchor 1, for DOCUMENT.
  greatest.setTerm(kAnchorCol, 1, nullptr);
  EXPECT_EQ(anchors(t_->select(greatest)), Ids({9}));
  greatest.setTerm(kDocumentCol, 1, nullptr);
  EXPECT_EQ(anchors(t_->select(greatest)), Ids({1}));  // document 300

  ZRUnsigned64 d100(0, 100), d300(0, 300), d999(0, 999);
  ZRQuery in;
  // setInTerm counts every value taken, including one that matches nothing and one listed twice.
  // Results come per value in list order: 300 gives anchor 1, 999 nothing, 100 anchors 5 and 3,
  // then 300 anchor 1 again.
  EXPECT_EQ(in.setInTerm(kDocumentCol, {&d300, &d999, &d100, &d300}), 4);
  EXPECT_EQ(anchors(t_->select(in)), Ids({1, 5, 3, 1}));  // per value, twice when listed twice
}

TEST_F(SelectTest, WithoutAnIndexNothingIsFound) {
  ZRUnsigned32 two(2);
  ZRQuery flags;
  flags.setTerm(kFlagsCol, 0, &two);
  // ZR_FLAGS has no index, so an exact or IN term on it alone finds nothing; the same holds for an
  // empty query and for a column number outside the definition.
  EXPECT_EQ(t_->select(flags)->count(), 0);
  ZRQuery in;
  in.setInTerm(kFlagsCol, {&two});
  EXPECT_EQ(t_->select(in)->count(), 0);
  ZRQuery empty;
  EXPECT_EQ(t_->select(empty)->count(), 0);
  ZRQuery outside;
  outside.setTerm(7, 0, &two);
  EXPECT_EQ(t_->select(outside)->count(), 0);

  // Deletion scans the live slots instead.
  EXPECT_TRUE(t_->deleteRecords(flags));
  // The scan matched flags 2 on ids 1, 3 and 4; after the commit only anchor 3 (flags 1) is left
  // among the type 7 rows.
  EXPECT_EQ(t_->deletedCount(), 3);
  t_->commit();
  ZRQuery all;
  ZRUnsigned32 seven(7);
  all.setTerm(kTypeCol, 0, &seven);
  EXPECT_EQ(anchors(t_->select(all)), Ids({3}));
}

// --- logging --------------------------------------------------------------------

// Undoes logged table changes newest first, as the engine's recovery reader
// does, and stops at a sync mark (an engine record).
class UndoLog : public DBLog {
 public:
  explicit UndoLog(ZRNativeTable* table) : table_(table) {}
  // Writes an engine record: the point that recovery rolls back to.
  void syncMark() {
    for (uint32_t& w : rec_) w = 0;
    // With the record zeroed first, its id word stays 0, so logged() shows the mark as type 1 with
    // id 0.
    rec_[0] = kClassSV | 1;
    doLogRec();
  }

 protected:
  // Undoes one table record: even record types are reverted by marking the slot deleted, odd ones
  // by marking it valid, and rec_[1] holds the record id.
  int recoverDB() override {
    uint32_t type = rec_[0] & kTypeMask;
    if (type % 2 == 0)
      table_->markDeleted(rec_[1]);
    else
      table_->markValid(rec_[1]);
    return 0;
  }
  // Answers 1 at an engine record; the tests below rely on this ending the replay at the sync
  // mark.
  int recoverSV() override { return 1; }

 private:
  ZRNativeTable* table_;
};

TEST_F(NativeTableTest, CommitLogsOneRecordPerChangeInTheOrderMade) {
  startLog();
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  t->insert(row(d, 1, 10, 7, 0));
  t->insert(row(d, 2, 10, 7, 0));
  t->commit();
  ZRQuery q;
  ZRUnsigned64 one(0, 1);
  t->deleteRecords(*equals(q, kAnchorCol, one));
  t->insert(row(d, 3, 10, 7, 0));
  t->commit();
  t->insert(row(d, 4, 10, 7, 0));
  t->abort();  // aborted changes are never logged
  t->close(false);
  typedef std::vector<std::pair<uint32_t, uint32_t>> Records;
  EXPECT_EQ(logged(),
            (Records{{DBLog::IHAT, 1}, {DBLog::IHAT, 2}, {DBLog::DHAT, 1}, {DBLog::IHAT, 3}}));
  // The second record in full: byte 40 is the 20-byte header plus one record. logged() masks off
  // the top byte of the first word, and this comparison checks that byte and the three trailing
  // zero words as well.
  EXPECT_EQ(readFile(logPath()).substr(40, 20), be({0x01000006, 2, 0, 0, 0}));
}

TEST_F(NativeTableTest, OnlyRelationTablesLogAndOnlyWhileAHolderExists) {
  // The log is set but instance() is not called yet, so the first commit goes unlogged; after
  // instance() the copy table still logs nothing, because its name is not one of the logged
  // tables.
  ASSERT_TRUE(log_.logTo(logPath().c_str(), true));
  DBLogHolder::setLog(&log_);
  ZRNativeTablePtr t = opened();
  t->insert(row(*t->definition(), 1, 10, 7, 0));
  t->commit();  // no holder
  DBLogHolder::instance();
  ZRNativeTablePtr other = table("ZRAnchorTableCopy");
  ASSERT_TRUE(other->create());
  ASSERT_TRUE(other->open(false));
  other->insert(row(*other->definition(), 1, 10, 7, 0));
  other->commit();  // not one of the six tables
  EXPECT_TRUE(logged().empty());
  other->close(false);
  t->close(false);
}

TEST_F(NativeTableTest, ARowInsertedAndDeletedInOneCommitStaysDeletedAfterRollBack) {
  startLog();
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  t->insert(row(d, 1, 10, 7, 0));
  t->insert(row(d, 2, 10, 7, 0));
  ZRQuery q;
  ZRUnsigned64 two(0, 2);
  t->deleteRecords(*equals(q, kAnchorCol, two));
  t->commit();
  typedef std::vector<std::pair<uint32_t, uint32_t>> Records;
  // Id 2 is inserted and deleted before a single commit, and both changes are logged, the insert
  // first.
  EXPECT_EQ(logged(), (Records{{DBLog::IHAT, 1}, {DBLog::IHAT, 2}, {DBLog::DHAT, 2}}));

  UndoLog undo(t.ptr());
  ASSERT_TRUE(undo.readFrom(logPath().c_str()));
  // With no sync mark in the log the whole log is replayed, newest first: DHAT 2 revives slot 2,
  // IHAT 2 marks it deleted again and IHAT 1 deletes slot 1, so both slots end 'D'.
  ASSERT_TRUE(undo.recover());
  EXPECT_EQ(stateOf(1), 'D');
  EXPECT_EQ(stateOf(2), 'D');
  t->close(false);
}

TEST_F(NativeTableTest, ScanDeletesAndLogsOnlyLiveRowsOnce) {
  startLog();
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  t->insert(row(d, 1, 10, 7, 2));
  t->insert(row(d, 2, 10, 7, 2));
  t->insert(row(d, 3, 10, 7, 5));
  t->commit();
  ZRQuery byAnchor;
  ZRUnsigned64 one(0, 1);
  t->deleteRecords(*equals(byAnchor, kAnchorCol, one));
  t->commit();  // id 1 is dead now; its slot still says flags 2
  UndoLog engine(t.ptr());
  // A second writer on the same log file, opened with false so the table's records already there
  // are kept; its sync mark lands right after DHAT 1.
  ASSERT_TRUE(engine.logTo(logPath().c_str(), false));
  engine.syncMark();

  ZRQuery byFlags;
  ZRUnsigned32 two(2);
  equals(byFlags, kFlagsCol, two);
  t->deleteRecords(byFlags);
  t->deleteRecords(byFlags);  // the same rows again before commit: queued once
  // Only id 2 counts: id 1 still has flags 2 in its slot but is already dead, id 3 has flags 5,
  // and the second scan finds id 2 already queued.
  EXPECT_EQ(t->deletedCount(), 1);
  t->commit();
  typedef std::vector<std::pair<uint32_t, uint32_t>> Records;
  EXPECT_EQ(logged(), (Records{{DBLog::IHAT, 1},
                               {DBLog::IHAT, 2},
                               {DBLog::IHAT, 3},
                               {DBLog::DHAT, 1},
                               {0x000001, 0},
                               {DBLog::DHAT, 2}}));

  // Rolling back to the mark revives row 2 only; row 1 was deleted before.
  ASSERT_TRUE(engine.readFrom(logPath().c_str()));
  // The replay stops at the mark, so only DHAT 2, which came after it, is undone.
  ASSERT_TRUE(engine.recover());
  EXPECT_EQ(stateOf(1), 'D');
  EXPECT_EQ(stateOf(2), 'N');
  EXPECT_EQ(stateOf(3), 'N');
  t->close(false);
}

// --- crashes -----------------------------------------------------------------------

struct CrashCase {
  const char* what;
  // Runs in the child on the open table after the last sync point; the child
  // then ends without closing anything.
  void (*work)(ZRNativeTable& t);
  // Anchors expected after recovery and reorganisation, in id order.
  Ids survivors;
};

void insertOnly(ZRNativeTable& t) { t.insert(row(*t.definition(), 3, 10, 7, 0)); }
// A flush stores the counter for committed ids only, so the pending id 3 stays beyond it (see
// InsertWritesItsSlotAtOnceAndCloseStoresTheCounter).
void insertFlush(ZRNativeTable& t) {
  t.insert(row(*t.definition(), 3, 10, 7, 0));
  t.flush();  // a sync point in the middle of the transaction
}
void commitThenInsert(ZRNativeTable& t) {
  t.insert(row(*t.definition(), 3, 10, 7, 0));
  t.commit();  // logged, but after the mark: rolled back
  t.insert(row(*t.definition(), 4, 10, 7, 0));
}
// The delete of id 1 is committed and logged after the mark, so recovery has to revive id 1.
void deleteCommitted(ZRNativeTable& t) {
  ZRQuery q;
  ZRUnsigned64 one(0, 1);
  t.deleteRecords(*equals(q, kAnchorCol, one));
  t.commit();
  t.insert(row(*t.definition(), 3, 10, 7, 0));
}
void abandon(ZRNativeTable&) {}  // see the child below

TEST_F(NativeTableTest, ACrashLeavesExactlyTheStateOfTheLastSyncPoint) {
  // Every case expects anchors 1 and 2 only: whatever the child did after the mark is undone by
  // the log or lies beyond the stored counter.
  const CrashCase cases[] = {
      {"insert, crash before commit", insertOnly, {1, 2}},
      {"insert, flush, crash before commit", insertFlush, {1, 2}},
      {"commit after the mark, then an uncommitted insert", commitThenInsert, {1, 2}},
      {"committed delete after the mark", deleteCommitted, {1, 2}},
      {"insert, then the table object is dropped without commit or close", abandon, {1, 2}},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(pageFile().c_str());
    // A fresh log for each case, truncated by logTo(..., true); the mark written after the flush
    // is where recovery will stop.
    UndoLog engineLog(nullptr);
    ASSERT_TRUE(engineLog.logTo(logPath().c_str(), true));
    DBLogHolder::setLog(&engineLog);
    DBLogHolder::instance();
    {
      ZRNativeTablePtr t = opened();
      t->insert(row(*t->definition(), 1, 10, 7, 0));
      t->insert(row(*t->definition(), 2, 10, 7, 0));
      t->commit();
      ASSERT_TRUE(t->flush());
      engineLog.syncMark();
      ASSERT_TRUE(t->close(false));
    }
    // The child reopens the page file and indexes the parent left, does its work, and _exit then
    // skips destructors, commit and close as a crash would.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZRNativeTablePtr t = table();
      // Exit status 3 reports a failed open; the parent's status check turns it into a test
      // failure.
      if (!t->open(false)) ::_exit(3);
      if (c.work == abandon) {
        t->insert(row(*t->definition(), 3, 10, 7, 0));
        t = nullptr;  // destroyed open, with a pending insert
      } else {
        c.work(*t);
      }
      ::_exit(0);  // killed: no destructors, no commit, no close
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DBLogHolder::setInstance(nullptr);  // recovery runs before the log is installed

    // Start procedure: undo back to the last mark, then reorganise.
    ZRNativeTablePtr t = table();
    // Undo runs on the page file alone (open(true)); reorganize then rewrites the table and its
    // indexes from the live slots, so index entries the child left behind do not count.
    ASSERT_TRUE(t->open(true));
    UndoLog recovery(t.ptr());
    ASSERT_TRUE(recovery.readFrom(logPath().c_str()));
    ASSERT_TRUE(recovery.recover());
    ASSERT_TRUE(t->close(false));
    ASSERT_TRUE(t->reorganize());

    ASSERT_TRUE(t->open(false));
    ZRQuery q;
    ZRUnsigned32 seven(7);
    EXPECT_EQ(anchors(t->select(*equals(q, kTypeCol, seven))), c.survivors);
    // Ids 1 and 2 were the lowest live ids, so reorganising keeps their numbers and the counts
    // agree.
    EXPECT_EQ(t->recordCount(), c.survivors.size());
    ASSERT_TRUE(t->close(false));
    expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
    // engineLog belongs to this loop pass, so the holder must forget it before the next case.
    DBLogHolder::setLog(nullptr);
  }
}

// --- reorganisation ---------------------------------------------------------------

TEST_F(NativeTableTest, ReorganizeKeepsTheLiveRecordsNumberedFromOne) {
  startLog();
  ZRNativeTablePtr t = opened();
  const ZRTableDefinition& d = *t->definition();
  for (uint32_t a = 1; a <= 3; ++a) t->insert(row(d, a, 10, 7, 0));
  t->commit();
  ZRQuery q;
  ZRUnsigned64 two(0, 2);
  t->deleteRecords(*equals(q, kAnchorCol, two));
  t->commit();

  // Live ids 1 and 3 become 1 and 2; the table is left closed and no -new file remains.
  ASSERT_TRUE(t->reorganize());
  EXPECT_FALSE(t->isOpen());
  EXPECT_EQ(::access((tableDir_ + "ZRAnchorTable-new.tbl").c_str(), F_OK), -1);
  EXPECT_EQ(std::string(t->path().chars()), pageFile());
  ASSERT_TRUE(t->open(false));
  EXPECT_EQ(t->recordCount(), 2u);
  EXPECT_EQ(anchorOf(t->readRecord(1)), 1u);
  EXPECT_EQ(anchorOf(t->readRecord(2)), 3u);
  ZRUnsigned64 three(0, 3);
  ZRQuery q3;
  EXPECT_EQ(anchors(t->select(*equals(q3, kAnchorCol, three))), Ids({3}));
  ASSERT_TRUE(t->close(false));
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
  // Each copied record was committed (and logged) on its own.
  EXPECT_EQ(logged().back(), std::make_pair(uint32_t(DBLog::IHAT), 2u));

  // With no page file at all, reorganisation makes an empty table.
  ZRNativeTablePtr fresh = table("ZRLinkTable");
  // With no page file at all, reorganize still succeeds and makes an empty ZRLinkTable with the
  // anchor definition that table() passes.
  ASSERT_TRUE(fresh->reorganize());
  ASSERT_TRUE(fresh->open(false));
  EXPECT_EQ(fresh->recordCount(), 0u);
  fresh->close(false);
}

TEST_F(NativeTableTest, ReorganizeWithANewDefinitionCopiesColumnsByPosition) {
  ZRNativeTablePtr t = opened();
  t->insert(row(*t->definition(), 1, 10, 7, 2));
  t->insert(row(*t->definition(), 2, 20, 8, 3));
  t->close(false);

  ZRTableDefinitionPtr wider = anchorDefinition();
  ZRTableDefinitionPtr five = new ZRTableDefinition(5);
  // Five columns: the first four copied by name and type, only ANCHOR indexed, plus a new indexed
  // 32-bit column. Slots grow to 25 + 4 = 29 bytes, and the new column reads 0 in the copied
  // records.
  for (int i = 0; i < 4; ++i) five->setColumn(i, wider->name(i), wider->typeId(i), 0);
  five->setIndex(0, "ZRAnchorTable_ANCHOR_INDEX", true);
  five->setColumn(4, "ZR_EXTRA", 1, 0);
  five->setIndex(4, "ZRAnchorTable_EXTRA_INDEX", false);
  ASSERT_TRUE(t->reorganizeWith(five));
  ASSERT_TRUE(t->open(false));
  EXPECT_EQ(t->definition()->columnCount(), 5);
  EXPECT_EQ(t->recordSize(), 29u);
  ZRTablePtr r = t->readRecord(2);
  EXPECT_EQ(anchorOf(r), 2u);
  EXPECT_EQ(static_cast<const ZRUnsigned32*>(r->value(3))->value(), 3u);
  EXPECT_EQ(static_cast<const ZRUnsigned32*>(r->value(4))->value(), 0u);
  t->close(false);
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);

  // Narrower: each surplus old column of each record is reported.
  ZRTableDefinitionPtr narrow = new ZRTableDefinition(4);
  // Four columns where the stored records have five: two records with one surplus column each give
  // the two lines below.
  for (int i = 0; i < 4; ++i) narrow->setColumn(i, wider->name(i), wider->typeId(i), 0);
  narrow->setIndex(2, "ZRAnchorTable_TYPE_INDEX", false);
  StderrCapture err;
  ASSERT_TRUE(t->reorganizeWith(narrow));
  EXPECT_EQ(err.text(), "ASSERTION: index >= size_\nASSERTION: index >= size_\n");
}

TEST_F(NativeTableTest, AnUnreadablePageFileIsNeverReplaced) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: a directory stands where the file should be
  };
  std::string good;
  {
    ZRNativeTablePtr t = opened();
    t->insert(row(*t->definition(), 1, 10, 7, 0));
    t->close(false);
    good = readFile(pageFile());
  }
  std::string torn = good;
  torn.replace(0, 4, be({0}));  // the length is written last
  // The last slot cut short: the header is sound, the row is not.
  const std::string cut = good.substr(0, good.size() - 6);
  // Each case is one way reorganize cannot read the old file: it must fail, print the read error,
  // leave the file or directory untouched and leave no -new file.
  const Case cases[] = {{"torn header", torn}, {"directory", ""}, {"cut slot", cut}};
  for (const Case& c : cases) {
    ::unlink(pageFile().c_str());
    if (c.bytes.empty())
      ::mkdir(pageFile().c_str(), 0755);
    else
      writeFile(pageFile(), c.bytes);
    ZRNativeTablePtr t = table();
    StderrCapture err;
    EXPECT_FALSE(t->reorganize()) << c.what;
    EXPECT_NE(err.text().find("ERROR: ZRNativeTable::reorganize: cannot read "), std::string::npos)
        << c.what;
    if (c.bytes.empty()) {
      struct stat st;
      EXPECT_TRUE(::stat(pageFile().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.what;
      ::rmdir(pageFile().c_str());
    } else {
      EXPECT_EQ(readFile(pageFile()), c.bytes) << c.what;
    }
    EXPECT_EQ(::access((tableDir_ + "ZRAnchorTable-new.tbl").c_str(), F_OK), -1);
  }
}

// --- opening -----------------------------------------------------------------------

TEST_F(NativeTableTest, OpenRefusesADamagedHeader) {
  {
    ZRNativeTablePtr t = opened();
    t->insert(row(*t->definition(), 1, 10, 7, 0));
    t->close(false);
  }
  const std::string good = readFile(pageFile());
  const uint32_t length = wordAt(good, 0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto patched = [&](size_t at, const std::string& with) {
    std::string s = good;
    s.replace(at, with.size(), with);
    return s;
  };
  size_t typeOfFirstColumn = 12 + 14 + 4 + 10;  // name, count, "ZR_ANCHOR"
  // The column count sits at 12 + 14 = 26, right after the table name, and the first column's type
  // word at 40. Every case must fail with the same damaged-header message and leave the table
  // closed.
  const Case cases[] = {
      {"length 0", patched(0, be({0}))},
      {"length beyond the file", patched(0, be({uint32_t(good.size()) + 1}))},
      {"length one short", patched(0, be({length - 1}))},
      {"length one long", patched(0, be({length + 1}))},
      {"huge column count", patched(26, be({0x10000000}))},
      {"unknown type id", patched(typeOfFirstColumn, be({9}))},
      {"empty file", ""},
      {"two bytes", std::string("\0\0", 2)},
      // The counter may not name a slot that the file does not hold whole.
      {"counter one beyond the slots", patched(8, be({2}))},
      {"last slot cut short", good.substr(0, good.size() - 1)},
      {"counter 0x00800003", patched(8, be({0x00800003}))},
      {"counter 0xFFFFFFFF", patched(8, be({0xFFFFFFFF}))},
  };
  for (const Case& c : cases) {
    writeFile(pageFile(), c.bytes);
    ZRNativeTablePtr t = table();
    StderrCapture err;
    EXPECT_FALSE(t->open(true)) << c.what;
    EXPECT_FALSE(t->isOpen()) << c.what;
    EXPECT_EQ(err.text(), "ERROR: ZRNativeTable::open: damaged header in " + pageFile() + "\n")
        << c.what;
  }

  // The format word is not checked.
  writeFile(pageFile(), patched(4, be({77})));
  // The word at byte 4 gets an arbitrary value; open and the record count are unaffected by it.
  ZRNativeTablePtr t = table();
  EXPECT_TRUE(t->open(false));
  EXPECT_EQ(t->recordCount(), 1u);
  t->close(false);
  // Slots beyond the counter are what a crash before a commit leaves.
  writeFile(pageFile(), patched(8, be({0})));
  EXPECT_TRUE(t->open(true));
  EXPECT_EQ(t->recordCount(), 0u);
  EXPECT_EQ(t->allIds()->count(), 0);
  t->close(false);

  ::unlink(pageFile().c_str());
  EXPECT_FALSE(table()->open(true));  // no file
}

// A page file with counter 0, the header only: one indexed 32-bit column
// "C" per index name.
std::string headerOnly(const std::string& table, std::initializer_list<std::string> indexes) {
  // Format word 1 and counter 0 follow the length; each index becomes a column "C" of type 1
  // marked indexed, named after the index.
  std::string rest = be({1, 0}) + table + '\0' + be({uint32_t(indexes.size())});
  for (const std::string& index : indexes)
    rest += "C" + std::string(1, '\0') + be({1, 1, 0}) + index + '\0';
  // The length counts itself, hence the 4: for table "T" and one index "X" the rest is 14 + 16 =
  // 30 bytes and the stored length 34.
  return be({uint32_t(rest.size() + 4)}) + rest;
}

// Sorted entry names without "." and ".."; a directory that cannot be opened gives an empty list.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(NativeTableTest, IndexNamesOfTheHeaderNameOneFileEachInTheIndexDirectory) {
  struct Case {
    const char* table;
    std::initializer_list<std::string> indexes;
  };
  // Index names with a path part, dot names, a table name with a path, a repeated name and
  // repeated empty names must all be refused as damaged headers.
  const Case cases[] = {{"T", {"../X"}}, {"T", {"sub/X"}},  {"T", {"."}},   {"T", {".."}},
                        {"../X", {"X"}}, {"T", {"X", "X"}}, {"T", {"", ""}}};
  for (const Case& c : cases) {
    std::string what = c.table;
    for (const std::string& index : c.indexes) what += " / " + index;
    const std::string bytes = headerOnly(c.table, c.indexes);
    writeFile(pageFile("T"), bytes);
    ZRNativeTablePtr t = table("T", nullptr);
    {
      StderrCapture err;
      EXPECT_FALSE(t->open(true)) << what;
      EXPECT_EQ(err.text(), "ERROR: ZRNativeTable::open: damaged header in " + pageFile("T") + "\n")
          << what;
    }
    // Reorganisation reads the header the same way: it refuses the file and
    // makes no file anywhere.
    StderrCapture err;
    EXPECT_FALSE(t->reorganize()) << what;
    EXPECT_EQ(readFile(pageFile("T")), bytes) << what;
    // Nothing may appear anywhere under the test root, not even outside the two subdirectories.
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>({"indexes", "tables"})) << what;
    EXPECT_EQ(entriesOf(tableDir_), std::vector<std::string>({"T.tbl"})) << what;
    EXPECT_EQ(entriesOf(indexDir_), std::vector<std::string>()) << what;
  }

  // Plain names are taken, and reorganisation makes the indexes in place.
  writeFile(pageFile("T"), headerOnly("T", {"X", "Y"}));
  // Plain, distinct names open without indexes, and reorganize makes X.idx and Y.idx in the index
  // directory only.
  ZRNativeTablePtr t = table("T", nullptr);
  ASSERT_TRUE(t->open(true));
  t->close(false);
  ASSERT_TRUE(t->reorganize());
  EXPECT_EQ(entriesOf(indexDir_), std::vector<std::string>({"X.idx", "Y.idx"}));
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>({"indexes", "tables"}));
}

TEST_F(NativeTableTest, AHeaderNamingAnotherTableIsRefused) {
  {
    ZRNativeTablePtr t = opened();
    t->insert(row(*t->definition(), 1, 10, 7, 0));
    t->insert(row(*t->definition(), 2, 10, 7, 0));
    t->close(false);
  }
  // One damaged byte in the name: the header is that of a table without a
  // file. Reorganising from it would replace this file by an empty table.
  std::string bytes = readFile(pageFile());
  ASSERT_EQ(bytes.compare(12, 14, std::string("ZRAnchorTable\0", 14)), 0);
  // The table name starts at byte 12, so byte 16 is its fifth character.
  bytes[16] = '*';
  writeFile(pageFile(), bytes);
  ZRNativeTablePtr t = table();
  {
    StderrCapture err;
    EXPECT_FALSE(t->open(true));
    EXPECT_EQ(err.text(), "ERROR: ZRNativeTable::open: damaged header in " + pageFile() + "\n");
  }
  StderrCapture err;
  EXPECT_FALSE(t->reorganize());
  EXPECT_EQ(readFile(pageFile()), bytes);
  EXPECT_EQ(entriesOf(tableDir_), std::vector<std::string>({"ZRAnchorTable.tbl"}));
}

TEST_F(NativeTableTest, TheLastRecordIdIsNeverHandedOutAgain) {
  // Counter 0xFFFFFFFF in a file that holds that many 2-byte slots (sparse).
  std::string header = headerOnly("T", {""});
  // The counter gets the greatest id.
  header.replace(8, 4, be({0xFFFFFFFF}));
  // The last 13 bytes are the column's three words and the empty index name's NUL; the words
  // become type 5 and not indexed, so a slot is 2 bytes, the state plus one.
  header.replace(header.size() - 13, 12, be({5, 0, 0}));  // a boolean column, no index
  writeFile(pageFile("T"), header);
  // Ids 0 to 0xFFFFFFFF need 2^32 slots of 2 bytes, 2^33 bytes past the header, so the counter
  // names a slot the file holds whole; truncate makes that size sparsely instead of writing it.
  ASSERT_EQ(::truncate(pageFile("T").c_str(), off_t(header.size()) + (off_t(1) << 33)), 0);
  ZRNativeTablePtr t = table("T", nullptr);
  ASSERT_TRUE(t->open(true));
  ASSERT_EQ(t->recordSize(), 2u);
  ZRTablePtr r = new ZRTable(*t->definition());
  r->setValue(0, ZRBoolean(true));
  {
    StderrCapture err;
    EXPECT_EQ(t->insertRecordId(r), 0u);
    EXPECT_EQ(err.text(), "ERROR: ZRNativeTable::insert: no record id left in T\n");
  }
  EXPECT_EQ(t->recordCount(), 0xFFFFFFFFu);
  EXPECT_TRUE(t->close(false));
  char stored[4] = {};
  const int fd = ::open(pageFile("T").c_str(), O_RDONLY);
  // pread fetches only the counter word at byte 8; readFile would load the whole 8 GiB file.
  EXPECT_EQ(::pread(fd, stored, 4, 8), 4);
  ::close(fd);
  EXPECT_EQ(wordAt(std::string(stored, 4), 0), 0xFFFFFFFFu);  // not wrapped to 0
}

TEST_F(NativeTableTest, AMissingIndexLeavesTheTableClosed) {
  // A table made and closed so that every index file exists, before one of them is removed.
  opened()->close(false);
  ::unlink((indexDir_ + "ZRAnchorTable_TYPE_INDEX.idx").c_str());
  ZRNativeTablePtr t = table();
  {
    StderrCapture err;
    EXPECT_FALSE(t->open(false));
    EXPECT_EQ(err.text(), "ERROR: ZRNativeTable::open: cannot open index " + indexDir_ +
                              "ZRAnchorTable_TYPE_INDEX.idx\n");
  }
  EXPECT_FALSE(t->isOpen());
  EXPECT_TRUE(t->open(true));  // without indexes it still opens
  EXPECT_TRUE(t->close(false));
}

TEST_F(NativeTableTest, KeptIndexesAreReusedByTheNextOpen) {
  ZRNativeTablePtr t = opened();
  t->insert(row(*t->definition(), 1, 10, 7, 0));
  // close(true) keeps the index files for the next open; the close still commits the pending
  // insert, which the reopened TYPE index then finds.
  ASSERT_TRUE(t->close(true));
  EXPECT_FALSE(t->isOpen());
  ASSERT_TRUE(t->open(false));
  ZRQuery q;
  ZRUnsigned32 seven(7);
  EXPECT_EQ(anchors(t->select(*equals(q, kTypeCol, seven))), Ids({1}));
  t->close(false);
  expectIndexesMatchPageFile(tableDir_, indexDir_, kAnchor);
}

TEST_F(NativeTableTest, CreateReportsWhatItCannotMake) {
  // create stops at the first thing it cannot make: the page file in a missing table directory
  // here, the first index file in a missing index directory below.
  ZRNativeTablePtr noDir = new ZRNativeTable(kAnchor, anchorDefinition(),
                                             (dir_.path() + "/none/").c_str(), indexDir_.c_str());
  {
    StderrCapture err;
    EXPECT_FALSE(noDir->create());
    EXPECT_EQ(err.text(), "COULD NOT CREATE PAGE FILE\n");
  }
  ZRNativeTablePtr noIndexDir = new ZRNativeTable(kAnchor, anchorDefinition(), tableDir_.c_str(),
                                                  (dir_.path() + "/none/").c_str());
  StderrCapture err;
  EXPECT_FALSE(noIndexDir->create());
  EXPECT_EQ(err.text(),
            "Error: Could not create b-tree file for index: ZRAnchorTable_ANCHOR_INDEX\n");
}

// --- the interface ------------------------------------------------------------------

TEST_F(NativeTableTest, TheInterfaceForwardsToTheTable) {
  ZRNativeTablePtr t = table();
  ZRTableInterfacePtr i = new ZRNativeTableInterface(t);
  EXPECT_EQ(i->name(), kAnchor);
  EXPECT_EQ(i->definition(), t->definition());
  EXPECT_FALSE(i->tableFlag());
  EXPECT_TRUE(i->tableExists());  // whether or not the file exists
  ASSERT_TRUE(i->createTable(17));
  ASSERT_TRUE(i->openTable());
  EXPECT_TRUE(i->isOpen());
  const ZRTableDefinition& d = *t->definition();
  EXPECT_TRUE(i->insertRecord(row(d, 1, 10, 7, 0)));
  EXPECT_TRUE(i->insertRecord(row(d, 2, 10, 7, 0)));
  EXPECT_TRUE(i->commit());
  ZRQuery q;
  ZRUnsigned64 one(0, 1);
  equals(q, kAnchorCol, one);
  // The update is aborted, so row 1 stays as committed and removeRecords then deletes it; the
  // delete of row 2 is aborted as well, which leaves row 2 as the one live record.
  EXPECT_TRUE(i->updateRecords(q, row(d, 1, 11, 7, 0)));
  EXPECT_TRUE(i->abort());
  EXPECT_TRUE(i->removeRecords(q));
  EXPECT_TRUE(i->commit());
  EXPECT_EQ(i->select(q)->count(), 0);
  ZRUnsigned64 two(0, 2);
  ZRQuery q2;
  EXPECT_TRUE(i->deleteRecords(*equals(q2, kAnchorCol, two)));
  EXPECT_TRUE(i->abort());
  EXPECT_EQ(i->select(q2)->count(), 1);
  // After dropTable, reorganizeTable still finds the one live record, so the page file outlives
  // it.
  EXPECT_TRUE(i->dropTable());
  EXPECT_TRUE(i->closeTable());
  EXPECT_FALSE(t->isOpen());
  EXPECT_TRUE(i->reorganizeTable(0));
  ASSERT_TRUE(t->open(false));
  EXPECT_EQ(t->recordCount(), 1u);
  t->close(false);
}

// --- disk errors -----------------------------------------------------------------------

using NativeTableDeathTest = NativeTableTest;

// Points the descriptor that holds path at /dev/full, where every write
// fails for want of space.
void fillDisk(const std::string& path) {
  // Finds the descriptor by its link target under /proc/self/fd; path must match readlink's text
  // exactly, or nothing is redirected.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (struct dirent* e = ::readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    // dup2 replaces the descriptor in place, so the table keeps writing through the same number,
    // now into /dev/full.
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, std::atoi(e->d_name));
    ::close(full);
  }
  ::closedir(fds);
}

TEST_F(NativeTableDeathTest, AShortRecordWriteStopsTheDatabase) {
  // The child dies with its index files open; the B-tree library keeps
  // their memory where the leak checker cannot follow it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // detect_leaks=0 is appended to any options already set, so the child keeps them.
  const char* saved = std::getenv("ASAN_OPTIONS");
  const zrtest::EnvScope noLeakCheck("ASAN_OPTIONS",
                                     (std::string(saved ? saved : "") + ":detect_leaks=0").c_str());
  // Each child runs this test again from the start, fixture included, and
  // exits without unwinding: the directories it makes go into one that this
  // process removes.
  const TempDir children;
  const zrtest::EnvScope childTemp("TMPDIR", children.path().c_str());

  // One committed row first, so that the second child also has a row to delete.
  ZRNativeTablePtr t = opened();
  t->insert(row(*t->definition(), 1, 10, 7, 0));
  t->commit();
  // fillDisk runs inside the child, so only the child's page file descriptor is redirected and the
  // parent's table stays usable.
  EXPECT_EXIT(
      {
        fillDisk(pageFile());
        t->insert(row(*t->definition(), 2, 10, 7, 0));
      },
      ::testing::ExitedWithCode(215),
      "DISK I/O ERROR : Probably out of disk space, stopping database");
  ZRQuery q;
  ZRUnsigned64 one(0, 1);
  // The delete is made before the redirect, so it works; only the commit's write meets the full
  // disk.
  EXPECT_EXIT(
      {
        t->deleteRecords(*equals(q, kAnchorCol, one));
        fillDisk(pageFile());
        t->commit();  // the state byte cannot be written either
      },
      ::testing::ExitedWithCode(215), "DISK I/O ERROR ");
  // The parent's descriptors were never redirected, so the table closes normally.
  t->close(false);
}

}  // namespace
