// The scan over a table of several read runs: every slot counts once,
// deleted ones too, and ids that repeat across the borders of the runs are
// found as overwritten.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "conftabletest.h"
#include "kit/capture.h"
#include "tools/conftable/conftable.h"

namespace {

using conftabletest::report;
using conftabletest::Row;

TEST(ConfTableRunsTest, TableOfSeveralRunsIsCountedWhole) {
  zrtest::TempDir dir;
  // 33-byte slots: 5000 rows span three runs of 64 KiB. Ids repeat with a
  // period of 1,237, so repeats fall on both sides of every border; every
  // 97th row is deleted.
  std::vector<Row> rows;
  std::set<uint32_t> distinct;
  for (uint32_t i = 0; i < 5000; ++i) {
    const uint32_t cid = 0xff000001u + (i * 7919u) % 1237u;
    rows.push_back({cid, i % 97 == 96 ? Row::kDeleted : Row::kLive});
    distinct.insert(cid);
  }
  conftabletest::writeTable(dir.path() + "/", rows);
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  ASSERT_NE(out, nullptr);
  ConfTableCounts counts;
  EXPECT_EQ(scanConfigurationTable((dir.path() + "/").c_str(), out, counts), kConfTableDone);
  std::fclose(out);
  const std::string got(text, length);
  std::free(text);
  EXPECT_EQ(counts.created, 5000u);
  EXPECT_EQ(counts.overwritten, 5000u - distinct.size());
  EXPECT_EQ(got, report(5000, 5000u - static_cast<uint32_t>(distinct.size())));
}

}  // namespace
