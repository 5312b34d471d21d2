/*
 * Exercises helpers for records made of "Name=value" lines separated by newlines. valueOf and
 * allValuesOf match a key only at the start of a line. objectIDOf reads the ObjectID line, and
 * nextAttribute walks the lines from a position that it advances. recordTimesToGMT and
 * recordTimesToLocal rewrite the four time attributes and rebuild the record, and the RecordTimes
 * fixture pins the time zone so their results are exact. recordKeys hands out one shared set of
 * key strings.
 */
#include "common/kestova/recordtext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/utils/environ.h"
#include "kit/strings.h"

namespace {

using zrtest::texts;

TEST(RecordTextTest, ValuesAreTakenOnlyAtLineStarts) {
  // "Type=" also appears inside "DocumentType=" and inside the Title value. Only line starts
  // count, and the first match, "a", is the one returned.
  RString record("Type=a\nDocumentType=b\nTitle=en:Type=x\nType=c");
  RString v;
  ASSERT_TRUE(valueOf(record, "Type=", v));
  EXPECT_EQ(v, "a");
  ASSERT_TRUE(valueOf(record, "DocumentType=", v));
  EXPECT_EQ(v, "b");
  EXPECT_EQ(valueOf(record, "Title="), "en:Type=x");

  RStringSet set;
  // The returned number is the size of the set after insertion.
  EXPECT_EQ(allValuesOf(record, "Type=", set), 2);
  EXPECT_EQ(texts(set), (std::vector<std::string>{"a", "c"}));

  // A miss leaves the output untouched, and the one-argument form returns an empty string instead.
  v = "unchanged";
  EXPECT_FALSE(valueOf(record, "Name=", v));
  EXPECT_EQ(v, "unchanged");
  EXPECT_EQ(valueOf(record, "Name="), "");
  EXPECT_FALSE(valueOf(record, "ype=", v));  // only inside lines
  EXPECT_FALSE(valueOf(RString(), "Type=", v));
  // An empty key never matches.
  EXPECT_FALSE(valueOf(record, "", v));

  // A key at the very end gives an empty value; so does an empty line value.
  ASSERT_TRUE(valueOf("Path=/x\nHost=", "Host=", v));
  EXPECT_EQ(v, "");
}

TEST(RecordTextTest, AllValuesCountsTheWholeSet) {
  RString record("Keyword=x\nKeyword=y\nKeyword=x\nName=k\nKeyword=");
  RStringSet set;
  set.insert("a");
  // The return value is the size of the whole collection, not the number of matches: "a" plus "x",
  // "y" and "" gives 4, with the second "x" merged.
  EXPECT_EQ(allValuesOf(record, "Keyword=", set), 4);  // "a" was there before
  EXPECT_EQ(texts(set), (std::vector<std::string>{"", "a", "x", "y"}));

  RStringArray list;
  EXPECT_EQ(allValuesOf(record, "Keyword=", list), 4);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"x", "y", "x", ""}));
  // No Title lines are added, yet the list size of 4 is still returned.
  EXPECT_EQ(allValuesOf(record, "Title=", list), 4);
}

TEST(RecordTextTest, ObjectIdComesFromItsOwnLine) {
  struct Case {
    const char* record;
    bool found;
    uint32_t id;
  } cases[] = {
      {"Type=Document\nObjectID=0x0000002a\nTitle=en:x", true, 42},
      // A title that mentions the key cannot change the id.
      {"Title=en:ObjectID=0x5\nObjectID=0x0000002a", true, 42},
      {"Title=en:ObjectID=0x5\nName=n", false, 0},
      {"ObjectID=junk", true, 0},
      {"Type=Document", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // The 7 is overwritten on every call, even when no ObjectID line exists, and an unreadable
    // value gives 0.
    ObjectID id(7u);
    EXPECT_EQ(objectIDOf(c.record, id), c.found) << c.record;
    EXPECT_EQ(id.value(), c.id) << c.record;
  }
}

// Starting at pos, nextAttribute skips empty lines and splits each line at its first '=', so the
// value may hold more '='. It stops with false at a line without '='.
TEST(RecordTextTest, NextAttributeWalksToTheFirstLineWithoutEquals) {
  RString record("a=1\n\nb=\n\nx=y=z\nc\nd=4");
  int32_t pos = 0;
  RString name, value;
  std::vector<std::string> seen;
  while (nextAttribute(record, pos, name, value))
    seen.push_back(std::string(name.chars()) + "|" + value.chars());
  EXPECT_EQ(seen, (std::vector<std::string>{"a|1", "b|", "x|y=z"}));
  EXPECT_EQ(name, "x");  // left as they were by the failing call
  // The position has moved past the line "c": reading on gives d.
  ASSERT_TRUE(nextAttribute(record, pos, name, value));
  EXPECT_EQ(name, "d");
  EXPECT_EQ(value, "4");
  EXPECT_FALSE(nextAttribute(record, pos, name, value));
  // After the last attribute, pos rests at the record length.
  EXPECT_EQ(pos, record.length());

  pos = 0;
  EXPECT_FALSE(nextAttribute("\n\n", pos, name, value));
  pos = 0;
  // A line starting with '=' gives an empty name.
  ASSERT_TRUE(nextAttribute("=v", pos, name, value));
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, "v");
}

// Runs each test in a fixed zone one hour east of GMT (no daylight saving).
class RecordTimes : public ::testing::Test {
 protected:
  // Saves any TZ value so that TearDown can restore it or unset it.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    // "XXX-1" is a POSIX zone one hour ahead of GMT. tzset makes the C time functions read the new
    // value.
    setenv("TZ", "XXX-1", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool hadTz_ = false;
  std::string savedTz_;
};

// Only TimeCreated, TimeOpen, TimeExpire and TimeModified are shifted, and "Time=" is not. The
// record is rebuilt, which drops the leading empty line, the line without '=' and the trailing
// newline. 2001/03/01 00:00 becomes 2001/02/28 23:00 because 2001 is not a leap year.
TEST_F(RecordTimes, ConvertsTheFourTimeAttributesOnly) {
  RString record(
      "\nTimeCreated=2001/02/03 10:00:00\nno equals here\nTitle=en:x\nTime=2001/02/03 10:00:00\n"
      "Open=1\nTimeOpen=2001/02/03 00:30:00\nTimeExpire=2001/03/01 00:00:00\n"
      "TimeModified=2001/02/03 10:00:00\n=Time\n");
  RString gmt(record);
  recordTimesToGMT(gmt);
  EXPECT_EQ(gmt,
            "TimeCreated=2001/02/03 09:00:00\nTitle=en:x\nTime=2001/02/03 10:00:00\nOpen=1\n"
            "TimeOpen=2001/02/02 23:30:00\nTimeExpire=2001/02/28 23:00:00\n"
            "TimeModified=2001/02/03 09:00:00\n=Time");
  // Converting back restores the original times, though not the dropped lines.
  recordTimesToLocal(gmt);
  EXPECT_EQ(gmt,
            "TimeCreated=2001/02/03 10:00:00\nTitle=en:x\nTime=2001/02/03 10:00:00\nOpen=1\n"
            "TimeOpen=2001/02/03 00:30:00\nTimeExpire=2001/03/01 00:00:00\n"
            "TimeModified=2001/02/03 10:00:00\n=Time");

  // Unlike nextAttribute, the conversion goes on past a line without '=' and keeps the lines after
  // it.
  RString mixed("\nTimeCreated=2001/02/03 10:00:00\nnothing\nTitle=en:x");
  recordTimesToGMT(mixed);
  EXPECT_EQ(mixed, "TimeCreated=2001/02/03 09:00:00\nTitle=en:x");

  RString empty;
  recordTimesToLocal(empty);
  EXPECT_EQ(empty, "");
}

TEST(RecordKeysTest, HoldTheSharedTexts) {
  const RecordKeys& k = recordKeys();
  EXPECT_EQ(k.objectIdEq, "ObjectID=");
  EXPECT_EQ(k.goidEq, "GOid=");
  EXPECT_EQ(k.gopherTypeEq, "GopherType=");
  EXPECT_EQ(k.collectionTypeEq, "CollectionType=");
  EXPECT_EQ(k.titleDot, "Title.");
  EXPECT_EQ(k.gerEq, "ger=");
  EXPECT_EQ(k.engEq, "eng=");
  EXPECT_EQ(k.collection, "collection");
  EXPECT_EQ(k.cluster, "Cluster");
  // Every call returns the same object.
  EXPECT_EQ(&k, &recordKeys());
}

}  // namespace
