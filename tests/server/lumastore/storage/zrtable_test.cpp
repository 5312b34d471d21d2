/*
 * Tests the storage layer's column definitions, records, record results, queries and id cursors in
 * one process. Helper functions build definitions that ZRTable records are made from. Those
 * records are encoded and decoded, gathered in a ZRTableResult for ordered walks, and described by
 * ZRQuery terms that yield WHERE text and key lookups. ZRIDCursor tests cover a sorted,
 * deduplicated id set and reading records through a ZRRecordSource subclass. The anchor helper
 * builds its definition once in a static, so every record it returns has the same four columns.
 */
#include "server/lumastore/storage/zrtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/lumastore/storage/zridcursor.h"

namespace {

// The link table's layout: three ZRUnsigned64 columns, each indexed.
ZRTableDefinitionPtr linkDefinition() {
  // Every column gets type id 3 and width 8, and every column is indexed. Only column 0's index is
  // unique (i == 0), and column 0 is also the primary key.
  ZRTableDefinitionPtr d(new ZRTableDefinition(3));
  const char* names[] = {"ZR_LINK", "ZR_SOURCE", "ZR_DESTINATION"};
  const char* indexes[] = {"ZRLinkTable_LINK_INDEX", "ZRLinkTable_SOURCE_INDEX",
                           "ZRLinkTable_DESTINATION_INDEX"};
  for (int32_t i = 0; i < 3; ++i) {
    d->setColumn(i, names[i], 3, 8);
    d->setIndex(i, indexes[i], i == 0);
  }
  d->setPrimaryKey(0);
  return d;
}

ZRTableDefinitionPtr anchorColumns() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(4));
  const char* names[] = {"ZR_ANCHOR", "ZR_DOCUMENT", "ZR_TYPE", "ZR_FLAGS"};
  // Type 3 columns hold ZRUnsigned64 values and type 1 columns hold ZRUnsigned32 values, as the
  // binary-form test shows; this definition has no indexes.
  int32_t types[] = {3, 3, 1, 1};
  for (int32_t i = 0; i < 4; ++i) d->setColumn(i, names[i], types[i], 0);
  return d;
}

TEST(ZRTableDefinitionTest, SettersIgnoreColumnsOutOfRange) {
  ZRTableDefinition d(2);
  EXPECT_EQ(d.columnCount(), 2);
  EXPECT_EQ(d.typeId(0), 0);
  EXPECT_FALSE(d.indexed(1));
  d.setColumn(0, "A", 1, 10);
  // Indexes 2, -1, 5 and 7 lie outside a two-column definition, so the checks below expect that
  // none of these calls changed anything.
  d.setColumn(2, "C", 2, 0);
  d.setIndex(-1, "X", true);
  d.setPrimaryKey(5);
  d.setColumnReference(7, "T", d, 0);
  EXPECT_STREQ(d.name(0).chars(), "A");
  EXPECT_EQ(d.width(0), 10);
  EXPECT_EQ(d.name(1).length(), 0);
  EXPECT_FALSE(d.indexed(0) || d.indexed(1) || d.key(0) || d.key(1));

  d.setIndex(1, "B_INDEX", false);
  d.setIndex(1, "", true);  // the earlier name stays
  EXPECT_TRUE(d.indexed(1));
  EXPECT_TRUE(d.unique(1));
  EXPECT_STREQ(d.indexName(1).chars(), "B_INDEX");

  ZRTableDefinitionPtr other = linkDefinition();
  // The reference records the other table's name and the name of its column 2, which is
  // ZR_DESTINATION.
  d.setColumnReference(1, "ZRLinkTable", *other, 2);
  ASSERT_NE(d.reference(1), nullptr);
  EXPECT_STREQ(d.reference(1)->tableName.chars(), "ZRLinkTable");
  EXPECT_STREQ(d.reference(1)->columnName.chars(), "ZR_DESTINATION");
  d.setColumnReference(1, "ZRLinkTable", *other, 3);  // no such column
  EXPECT_STREQ(d.reference(1)->columnName.chars(), "ZR_DESTINATION");
  d.setKey(0, true);
  d.setUnique(1, false);
  EXPECT_TRUE(d.key(0));
  EXPECT_FALSE(d.unique(1));
}

TEST(ZRTableTest, BinaryFormIsStateThenRawValues) {
  ZRTableDefinition d(2);
  d.setColumn(0, "A", 3, 0);
  d.setColumn(1, "B", 1, 0);
  ZRTablePtr r(new ZRTable(d));
  EXPECT_EQ(r->state(), 'N');
  // Before the first encode() the size is 0.
  EXPECT_EQ(r->encodedSize(), 0);
  r->setValue(0, ZRUnsigned64(0x01020304, 0x05060708));
  r->setValue(1, ZRUnsigned32(0x0a0b0c0d));
  r->setValue(1, ZRUnsigned64(9, 9));  // another type: nothing assigned
  const unsigned char* bytes = r->encode();
  // 1 state byte + 8 bytes for column 0 + 4 for column 1 = 13, each value written most significant
  // byte first.
  ASSERT_EQ(r->encodedSize(), 13);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 13),
            std::string("N\x01\x02\x03\x04\x05\x06\x07\x08\x0a\x0b\x0c\x0d", 13));

  ZRTablePtr back(new ZRTable(d));
  // Decoding without a length still refuses a null pointer.
  EXPECT_FALSE(back->decode(nullptr));
  std::string deleted(reinterpret_cast<const char*>(bytes), 13);
  deleted[0] = 'D';
  ASSERT_TRUE(back->decode(deleted.data()));
  EXPECT_EQ(back->state(), 'D');
  EXPECT_EQ(back->value(0)->compare(*r->value(0)), 0);
  EXPECT_EQ(static_cast<ZRUnsigned32*>(back->value(1))->value(), 0x0a0b0c0du);

  ZRTablePtr copy(new ZRTable(*back));
  // The copy starts in state 'N' even though the source decoded as 'D', while its values are
  // separate copies.
  EXPECT_EQ(copy->state(), 'N');
  EXPECT_EQ(copy->value(0)->compare(*back->value(0)), 0);
  back->setValue(1, ZRUnsigned32(1));
  EXPECT_EQ(static_cast<ZRUnsigned32*>(copy->value(1))->value(), 0x0a0b0c0du);  // deep

  EXPECT_EQ(ZRTable().columnCount(), 0);
  // A record with no columns still encodes its state byte.
  EXPECT_EQ(ZRTable().encode()[0], 'N');
}

TEST(ZRTableTest, BoundedDecodeRefusesFormsThatDoNotFit) {
  ZRTableDefinition d(3);
  d.setColumn(0, "N", 1, 0);
  d.setColumn(1, "T", 2, 0);
  d.setColumn(2, "H", 6, 0);
  ZRTable r(d);
  // 1 state byte + 4 bytes of the number + "ab" and its NUL (3) + "cd", NUL and four bytes (7) =
  // 15.
  std::string good(
      "N\0\0\0\x05"
      "ab\0"
      "cd\0\x01\x02\x03\x04",
      15);
  ASSERT_TRUE(r.decode(good.data(), static_cast<int32_t>(good.size())));
  EXPECT_STREQ(r.value(1)->display().chars(), "ab");
  EXPECT_STREQ(r.value(2)->display().chars(), "cd");
  // Every length from 0 to 14 must be refused, so the bound is checked before each read.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(r.decode(good.data(), static_cast<int32_t>(cut))) << cut;
  std::string noNul(
      "N\0\0\0\x05"
      "abcdefgh",
      13);
  // Text that reaches the bound without a NUL is refused.
  EXPECT_FALSE(r.decode(noNul.data(), static_cast<int32_t>(noNul.size())));
}

TEST(ZRTableTest, EncodeFollowsAValueThatGrew) {
  ZRTableDefinition d(1);
  d.setColumn(0, "T", 2, 0);
  ZRTable r(d);
  r.encode();
  // An empty text encodes as 'N' plus its NUL terminator: 2 bytes.
  EXPECT_EQ(r.encodedSize(), 2);
  r.setValue(0, ZRVarChar("a longer text", 0));
  const unsigned char* bytes = r.encode();  // no write past the first buffer
  // 'N' + 13 characters + NUL = 15, so the buffer must grow beyond the first one.
  EXPECT_EQ(r.encodedSize(), 15);
  // The 15 compared bytes include the literal's own terminating NUL.
  EXPECT_EQ(std::memcmp(bytes, "Na longer text", 15), 0);
}

TEST(ZRTableTest, ReportsUnknownTypesAndBadColumns) {
  ZRTableDefinition d(3);
  d.setColumn(0, "A", 1, 0);
  d.setColumn(1, "X", 9, 0);
  d.setColumn(2, "Y", 0, 0);
  zrtest::StderrCapture err;
  ZRTable r(d);
  EXPECT_EQ(r.value(1), nullptr);
  r.setValue(3, ZRUnsigned32(1));
  r.setValue(1, ZRUnsigned32(1));  // a slot without value: nothing happens
  // Exactly one factory line and one assertion line are expected: the out-of-range setValue
  // reports, and the slot without a value stays silent.
  EXPECT_EQ(err.text(), "ZRTypeFactory::newObject == NULL\nASSERTION: index >= size_\n");
  r.encode();
  EXPECT_EQ(r.encodedSize(), 5);  // columns without value take no bytes
  std::string form("D\0\0\0\x07", 5);
  // Only column 0 has a value, so decode reads its four bytes and gets 7.
  EXPECT_TRUE(r.decode(form.data(), 5));
  EXPECT_EQ(static_cast<ZRUnsigned32*>(r.value(0))->value(), 7u);
}

// Records of the anchor table with ZR_TYPE = type and ZR_FLAGS = tag.
ZRTable* anchor(uint32_t type, uint32_t tag) {
  // Static, so the definition is built once and outlives every record that refers to it.
  static ZRTableDefinitionPtr d = anchorColumns();
  ZRTable* r = new ZRTable(*d);
  r->setValue(2, ZRUnsigned32(type));
  r->setValue(3, ZRUnsigned32(tag));
  return r;
}

std::string walk(ZRTableResult& res) {
  std::string out;
  // Each record is written as its ZR_TYPE number and its ZR_FLAGS as a letter (0 gives 'a'), e.g.
  // "5a ".
  for (ZRTablePtr r = res.first(); r.ok(); r = res.next()) {
    out += std::to_string(static_cast<ZRUnsigned32*>(r->value(2))->value());
    out += static_cast<char>('a' + static_cast<ZRUnsigned32*>(r->value(3))->value());
    out += ' ';
  }
  return out;
}

TEST(ZRTableResultTest, OrdersAreStable) {
  struct Case {
    int32_t order;
    std::vector<int32_t> columns;
    std::string want;
  } cases[] = {
      {ZRTableResult::kInsertion, {2}, "5a 3b 5c 1d 3e "},
      {ZRTableResult::kAscending, {2}, "1d 3b 3e 5a 5c "},
      {ZRTableResult::kDescending, {2}, "5a 5c 3b 3e 1d "},
      {ZRTableResult::kAscending, {}, "5a 3b 5c 1d 3e "},
      {ZRTableResult::kAscending, {2, 3}, "1d 3b 3e 5a 5c "},
      {ZRTableResult::kDescending, {2, 3}, "5c 5a 3e 3b 1d "},
      {ZRTableResult::kAscending,
       {9, 2},
       "1d 3b 3e 5a 5c "},  // a column the records lack counts as equal
  };
  for (const Case& c : cases) {
    ZRTableResultPtr res(new ZRTableResult(c.order, c.columns));
    // With flags 0 to 4 the records read "5a 3b 5c 1d 3e". Ties keep insertion order in both
    // directions, so descending on column 2 alone gives "5a 5c", not the reverse of ascending.
    uint32_t values[] = {5, 3, 5, 1, 3};
    for (uint32_t i = 0; i < 5; ++i) res->add(anchor(values[i], i));
    // A null record is not added, so the count stays 5.
    res->add(nullptr);
    EXPECT_EQ(res->count(), 5);
    EXPECT_EQ(walk(*res), c.want) << c.order << " " << c.columns.size();
  }
}

TEST(ZRTableResultTest, CursorWalk) {
  ZRTableResultPtr res(new ZRTableResult());
  ZRTablePtr kept(anchor(1, 0));
  // The result takes its own reference to the record, alongside the one held by kept.
  res->add(kept.ptr());
  EXPECT_FALSE(res->current().ok());      // before the first
  EXPECT_EQ(res->next().ptr(), nullptr);  // first() was not called
  EXPECT_EQ(res->first().ptr(), kept.ptr());
  EXPECT_EQ(res->current().ptr(), kept.ptr());
  EXPECT_FALSE(res->next().ok());
  // Past the last record, both current() and further next() calls give a pointer that is not ok.
  EXPECT_FALSE(res->current().ok());
  EXPECT_FALSE(res->next().ok());
  EXPECT_EQ(kept->count(), 2);  // the test's reference and the result's
  // Dropping the result releases its reference, leaving only kept's.
  res = nullptr;
  EXPECT_EQ(kept->count(), 1);

  ZRTableResult empty;
  EXPECT_FALSE(empty.first().ok());
  EXPECT_FALSE(empty.next().ok());

  // Records added after a walk join the order at the next first().
  ZRTableResultPtr sorted(new ZRTableResult(ZRTableResult::kAscending, {2}));
  sorted->add(anchor(4, 0));
  EXPECT_EQ(walk(*sorted), "4a ");
  sorted->add(anchor(2, 1));
  EXPECT_EQ(walk(*sorted), "2b 4a ");
}

TEST(ZRTableResultTest, LargeSortedResultComesOutInOrder) {
  ZRTableResultPtr res(new ZRTableResult(ZRTableResult::kDescending, {2}));
  // ZR_TYPE cycles through 0 to 999, so each value occurs 50 times and the walk must start at 999.
  for (uint32_t i = 0; i < 50000; ++i) res->add(anchor(i % 1000, i % 7));
  ZRTablePtr r = res->first();
  EXPECT_EQ(static_cast<ZRUnsigned32*>(r->value(2))->value(), 999u);
  // Starts above any value so the first comparison passes.
  uint32_t prev = 1000;
  int32_t n = 0;
  for (; r.ok(); r = res->next(), ++n) {
    uint32_t v = static_cast<ZRUnsigned32*>(r->value(2))->value();
    ASSERT_LE(v, prev);
    prev = v;
  }
  EXPECT_EQ(n, 50000);
}

TEST(ZRQueryTest, TermsHoldCopies) {
  ZRQuery q;
  EXPECT_EQ(q.mainTerm(), nullptr);
  EXPECT_EQ(q.sortOrder(), 0);
  ZRUnsigned32 v(7);
  q.setTerm(2, 0, &v);
  v.setValue(8);             // the query has its own copy
  q.setTerm(1, 0, nullptr);  // ignored: equality needs a value
  ASSERT_NE(q.mainTerm(), nullptr);
  ASSERT_EQ(q.mainTerm()->kind(), ZRQueryTerm::kValue);
  const ZRQueryValueTerm* t = static_cast<const ZRQueryValueTerm*>(q.mainTerm());
  EXPECT_EQ(t->column(), 2);
  EXPECT_EQ(static_cast<const ZRUnsigned32*>(t->value())->value(), 7u);

  // A kGreatest term is kept without a value and reports mode 1.
  q.setTerm(1, ZRQueryValueTerm::kGreatest, nullptr);
  t = static_cast<const ZRQueryValueTerm*>(q.mainTerm());
  EXPECT_EQ(t->mode(), 1);
  EXPECT_EQ(t->value(), nullptr);

  // An AND term without a value is dropped.
  q.addTerm(3, 0, nullptr);
  EXPECT_EQ(q.andTermCount(), 0);
  q.addTerm(3, 0, &v);
  ASSERT_EQ(q.andTermCount(), 1);
  EXPECT_EQ(q.andTerm(0).column(), 3);
  EXPECT_EQ(q.andTerm(0).value()->compare(v), 0);

  ZRUnsigned32 a(1), b(2);
  // Null entries are skipped: two values are kept, so b sits at index 1.
  EXPECT_EQ(q.setInTerm(2, {&a, nullptr, &b}), 2);
  ASSERT_EQ(q.mainTerm()->kind(), ZRQueryTerm::kIn);
  const ZRQueryInTerm* in = static_cast<const ZRQueryInTerm*>(q.mainTerm());
  EXPECT_EQ(in->value(1)->compare(b), 0);

  q.setSortOrder(2);
  q.addSortColumn(1);
  q.addSortColumn(0);
  // Sort columns keep the order they were added in.
  EXPECT_EQ(q.sortColumns(), (std::vector<int32_t>{1, 0}));
}

TEST(ZRQueryTest, WhereClauseAndKeyTerm) {
  ZRTableDefinitionPtr d = anchorColumns();
  ZRUnsigned32 seven(7), two(2), one(1), three(3);
  ZRUnsigned64 wide(1, 5);
  ZRVarChar quote("it's", 0);
  uint32_t value = 0;
  int32_t column = -1;

  ZRQuery q;
  EXPECT_EQ(q.whereClause(*d).length(), 0);
  EXPECT_FALSE(q.keyTerm(value, column));
  q.setTerm(2, 0, &seven);
  // keyTerm succeeds here for a lone equality term on a ZRUnsigned32 value, returning both that
  // value and its column.
  EXPECT_TRUE(q.keyTerm(value, column));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(column, 2);
  q.addTerm(3, 0, &two);
  // Column names come from the definition, and AND terms follow the main term.
  EXPECT_STREQ(q.whereClause(*d).chars(), " WHERE ZR_TYPE=7 AND ZR_FLAGS=2");
  EXPECT_FALSE(q.keyTerm(value, column));  // AND terms

  ZRQuery in;
  in.setInTerm(2, {&one, &two, &three});
  in.addTerm(3, 0, &two);  // not written for IN
  EXPECT_STREQ(in.whereClause(*d).chars(), " WHERE ZR_TYPE IN (1,2,3)");
  EXPECT_FALSE(in.keyTerm(value, column));

  ZRQuery other;
  other.setTerm(0, 0, &wide);
  EXPECT_STREQ(other.whereClause(*d).chars(), " WHERE ZR_ANCHOR=5");  // low word only
  EXPECT_FALSE(other.keyTerm(value, column));                         // not a ZRUnsigned32
  other.setTerm(1, 0, &quote);
  // A single quote inside text is doubled.
  EXPECT_STREQ(other.whereClause(*d).chars(), " WHERE ZR_DOCUMENT='it''s'");
  other.setTerm(1, ZRQueryValueTerm::kGreatest, &seven);
  EXPECT_FALSE(other.keyTerm(value, column));  // not equality
  other.setTerm(9, 0, &seven);
  EXPECT_EQ(other.whereClause(*d).length(), 0);  // no such column
}

// ---------------------------------------------------------------------------
// ZRIDCursor

std::vector<uint32_t> ids(const ZRIDCursor& c) {
  std::vector<uint32_t> v;
  // Ids are copied out in the cursor's order.
  for (int32_t i = 0; i < c.count(); ++i) v.push_back(c.id(i));
  return v;
}

TEST(ZRIDCursorTest, HoldsEachIdOnceAscending) {
  ZRIDCursorPtr c(new ZRIDCursor);
  EXPECT_TRUE(c->empty());
  // The repeated 7 is stored once, and ids come out ascending.
  for (uint32_t id : {7u, 3u, 7u, 5u}) c->insert(id);
  EXPECT_EQ(ids(*c), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_TRUE(c->contains(5));
  EXPECT_FALSE(c->contains(4));
  c->insert(0xffffffffu);
  c->insert(1);
  EXPECT_EQ(ids(*c), (std::vector<uint32_t>{1, 3, 5, 7, 0xffffffffu}));

  ZRIDCursor other;
  other.insert(4);
  other.insert(3);
  // Uniting adds 4; 3 is already present and is not duplicated.
  c->unite(other);
  EXPECT_EQ(ids(*c), (std::vector<uint32_t>{1, 3, 4, 5, 7, 0xffffffffu}));

  std::ostringstream os;
  other.print(os);
  // Each id is followed by a space, and the line ends with a newline.
  EXPECT_EQ(os.str(), "3 4 \n");
}

TEST(ZRIDCursorTest, DescendingIdsWithRepeatsComeOutAscendingOnce) {
  // Its cost (collect, then sort once) is measured in bench_storage.
  ZRIDCursor c;
  // i / 2 runs from 150000 down to 0, mostly twice each, giving 150001 distinct ids 0..150000. The
  // unsigned loop stops once i reaches 0.
  for (uint32_t i = 300000; i >= 1; --i) c.insert(i / 2);
  EXPECT_EQ(c.count(), 150001);
  for (int32_t i = 0; i < c.count(); ++i) ASSERT_EQ(c.id(i), static_cast<uint32_t>(i));
}

class FakeTable : public ZRRecordSource {
 public:
  // Records are built on demand, with the requested id stored in ZR_TYPE.
  ZRTablePtr readRecord(uint32_t id) override { return ZRTablePtr(anchor(id, 0)); }
  uint32_t recordCount() const override { return 42; }
};

TEST(ZRIDCursorTest, ReadsRecordsThroughItsTable) {
  ZRIDCursorPtr c(new ZRIDCursor);
  // With no table set, record() yields no record and lastId() is 0.
  EXPECT_FALSE(c->record(1).ok());
  EXPECT_EQ(c->lastId(), 0u);
  FakeTable t;
  c->setTable(&t);
  // Once the table is set, lastId() equals the table's recordCount(), 42.
  EXPECT_EQ(c->lastId(), 42u);
  ZRTablePtr r = c->record(9);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(static_cast<ZRUnsigned32*>(r->value(2))->value(), 9u);
}

}  // namespace
