/*
 * Checks that a soup definition keeps its index entries in the order they were added, refuses a
 * repeated name, looks names up case-sensitively, and stops the process when asked for an entry
 * outside its range.
 */
#include <gtest/gtest.h>

#include "server/lumastore/storage/zrsoupdef.h"

namespace {

TEST(SoupDefinition, EntriesKeepInsertionOrderAndNamesAreUnique) {
  ZRSoupDefinitionPtr d = new ZRSoupDefinition;
  EXPECT_EQ(d->count(), 0);
  int32_t pos = -1;
  // An empty definition knows no name, so positionOf returns false.
  EXPECT_FALSE(d->positionOf("Title", pos));

  EXPECT_TRUE(d->addIndex("Title", 6, 6, "LangKeyword", true, false));
  EXPECT_TRUE(d->addIndex("Author", 2, 2, "Keyword", true, false));
  EXPECT_TRUE(d->addIndex("Colour", ZRSoupDefinition::kCustomOrder, 2, "Keyword", false, true));
  // A second "Title" changes nothing, not even the first entry's values.
  EXPECT_FALSE(d->addIndex("Title", 99, 4, "Time", false, true));
  ASSERT_EQ(d->count(), 3);

  // Positions are the order of adding, not of the names.
  const char* names[] = {"Title", "Author", "Colour"};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(d->positionOf(names[i], pos)) << names[i];
    EXPECT_EQ(pos, i);
    EXPECT_EQ(d->entry(i).name(), names[i]);
  }
  // Lookup is case-sensitive, so "title" does not match "Title".
  EXPECT_FALSE(d->positionOf("title", pos));

  const ZRSoupIndexDefinition& title = d->entry(0);
  EXPECT_EQ(title.order(), 6);
  EXPECT_EQ(title.keyType(), 6);
  EXPECT_EQ(title.kind(), "LangKeyword");
  EXPECT_TRUE(title.isSystem());
  EXPECT_FALSE(title.unique());
  const ZRSoupIndexDefinition& colour = d->entry(2);
  // The kCustomOrder passed for Colour reads back as 0x10000.
  EXPECT_EQ(colour.order(), 0x10000);
  EXPECT_FALSE(colour.isSystem());
  EXPECT_TRUE(colour.unique());
}

TEST(SoupDefinitionDeathTest, EntryOutsideTheDefinitionIsFatal) {
  ZRSoupDefinitionPtr d = new ZRSoupDefinition;
  d->addIndex("Title", 6, 2, "Keyword", true, false);
  // With one entry only index 0 is valid. The expected message is a regex, hence the escaped
  // brackets.
  EXPECT_DEATH(d->entry(1), "RVector<T>::operator\\[\\] : index out of bounds");
  EXPECT_DEATH(d->entry(-1), "index out of bounds");
}

}  // namespace
