// Reading table slots in runs: the positioned file's readAt (what it gives
// at and past the end of the file, and that gathered writes are seen) and
// ZRNativeTable::readSlots, checked slot by slot against readRecord.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/lumastore/storage/zrnativeindex.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace {

using zrtest::TempDir;

TEST(SlotReadTest, ReadAtStopsAtTheEndAndSeesGatheredWrites) {
  TempDir tmp;
  ZRRandomAccessFilePtr f = new ZRRandomAccessFile((tmp.path() + "/f").c_str());
  ASSERT_TRUE(f->create());
  ASSERT_TRUE(f->gatherWrites(true));
  ASSERT_TRUE(f->seek(0));
  ASSERT_TRUE(f->write("0123456789", 10));
  // Still gathered: readAt must write it out before it reads.
  char buf[16] = {0};
  EXPECT_EQ(f->readAt(2, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(f->readAt(6, buf, 16), 4);  // only what the file holds
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(f->readAt(10, buf, 16), 0);
  EXPECT_EQ(f->readAt(-1, buf, 1), -1);
  // The remembered position follows readAt: a write at its end continues
  // the file there.
  EXPECT_EQ(f->readAt(0, buf, 3), 3);
  ASSERT_TRUE(f->write("x", 1));
  ASSERT_TRUE(f->gatherWrites(false));
  EXPECT_EQ(f->readAt(0, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "012x456789");
  ASSERT_TRUE(f->close());
  EXPECT_EQ(f->readAt(0, buf, 1), -1);
}

ZRTableDefinitionPtr twoColumns() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(2));
  d->setColumn(0, "A", 3, 0);  // ZRUnsigned64
  d->setColumn(1, "B", 1, 0);  // ZRUnsigned32
  return d;
}

TEST(SlotReadTest, ReadSlotsGivesTheBytesReadRecordDecodes) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/";
  ZRNativeTablePtr t = new ZRNativeTable("T", twoColumns(), dir.c_str(), dir.c_str());
  std::vector<unsigned char> bytes;
  EXPECT_FALSE(t->readSlots(1, 1, bytes));  // not open
  ASSERT_TRUE(t->create());
  ASSERT_TRUE(t->open(true));
  const uint32_t kRows = 300;
  for (uint32_t i = 1; i <= kRows; ++i) {
    ZRTablePtr row = new ZRTable(*t->definition());
    row->setValue(0, ZRUnsigned64(i, ~i));
    row->setValue(1, ZRUnsigned32(0xab000000u + i));
    ASSERT_EQ(t->insertRecordId(row), i);
    if (i % 7 == 0) {
      ASSERT_TRUE(t->commit());
    }
  }
  ASSERT_TRUE(t->commit());
  const uint32_t size = t->recordSize();
  ASSERT_EQ(size, 1u + 8 + 4);
  // Runs at the start, in the middle, ending at the last slot and reaching
  // past the end of the file (those slots read as zero bytes, state 0).
  const struct {
    uint32_t first, count;
  } runs[] = {{1, 1}, {1, kRows}, {50, 77}, {kRows, 1}, {kRows - 5, 20}, {kRows + 3, 2}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
    ASSERT_TRUE(t->readSlots(r.first, r.count, bytes));
    ASSERT_EQ(bytes.size(), static_cast<size_t>(r.count) * size);
    ZRTablePtr decoded = new ZRTable(*t->definition());
    for (uint32_t k = 0; k < r.count; ++k) {
      const uint32_t id = r.first + k;
      ASSERT_TRUE(decoded->decode(bytes.data() + static_cast<size_t>(k) * size,
                                  static_cast<int32_t>(size)));
      ZRTablePtr one = t->readRecord(id);
      EXPECT_EQ(decoded->state(), one->state()) << id;
      EXPECT_EQ(static_cast<const ZRUnsigned32*>(decoded->value(1))->value(),
                static_cast<const ZRUnsigned32*>(one->value(1))->value())
          << id;
      EXPECT_EQ(decoded->state(), id <= kRows ? ZRTable::kValid : 0) << id;
    }
  }
  ASSERT_TRUE(t->close(false));
  EXPECT_FALSE(t->readSlots(1, 1, bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
