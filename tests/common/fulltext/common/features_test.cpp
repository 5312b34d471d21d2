// Hit features: combining, summing, proximity merging, the text forms and
// reading a weight from text.
#include "common/fulltext/common/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>

#include "common/utils/buffer.h"
#include "kit/capture.h"

namespace {

// Builds the list through insert, as Features' own lists are built.
PositionList positionsOf(std::initializer_list<int32_t> ps) {
  PositionList l;
  for (int32_t p : ps) l.insert(p);
  return l;
}

// "none" stands for a null list and "" for an empty one. Otherwise each position is followed by a
// blank.
std::string listText(const PositionList* l) {
  if (!l) return "none";
  std::string s;
  for (int32_t i = 0; i < l->count(); ++i) s += std::to_string((*l)[i]) + " ";
  return s;
}

// combine takes the root of the mean of squares, so 3 and 4 give sqrt((9 + 16) / 2) either way
// round. It keeps the union of the positions only when both sides have a list. sum adds the
// weights and keeps whichever lists exist, joined as a set.
TEST(FeaturesTest, CombineAndSumWeightsAndPositions) {
  const PositionList p25 = positionsOf({2, 5}), p59 = positionsOf({5, 9});
  const Features a(3.0f), b(4.0f), pa(1.0f, &p25), pb(2.0f, &p59);

  EXPECT_NEAR(Features::combine(a, b).weight(), std::sqrt(12.5), 1e-5);
  EXPECT_NEAR(Features::combine(b, a).weight(), std::sqrt(12.5), 1e-5);
  EXPECT_EQ(listText(Features::combine(pa, pb).positions()), "2 5 9 ");
  EXPECT_EQ(listText(Features::combine(pa, b).positions()), "none");
  EXPECT_EQ(listText(Features::combine(a, pb).positions()), "none");

  EXPECT_FLOAT_EQ(Features::sum(a, b).weight(), 7.0f);
  EXPECT_EQ(listText(Features::sum(pa, pb).positions()), "2 5 9 ");
  EXPECT_EQ(listText(Features::sum(pa, b).positions()), "2 5 ");
  EXPECT_EQ(listText(Features::sum(a, pb).positions()), "5 9 ");
  EXPECT_EQ(listText(Features::sum(a, b).positions()), "none");
}

TEST(FeaturesTest, CopiesAreDeep) {
  const PositionList p = positionsOf({1, 2});
  Features* original = new Features(0.5f, &p);
  Features copy(*original);
  Features assigned(9.0f);
  assigned = *original;
  // Deleting the original must leave both copies' lists whole, and self-assignment must keep the
  // list.
  delete original;  // the copies must not share its list
  EXPECT_EQ(listText(copy.positions()), "1 2 ");
  EXPECT_EQ(listText(assigned.positions()), "1 2 ");
  EXPECT_FLOAT_EQ(assigned.weight(), 0.5f);
  assigned = assigned;
  EXPECT_EQ(listText(assigned.positions()), "1 2 ");
}

// With distance 2, only 10 and 12 lie close enough together (50 and 40 are 10 apart), and r's
// earlier 99 is gone. Distance 1 matches nothing, returns false and empties r. -1 merges every
// position.
TEST(FeaturesTest, MergePositionsByDistance) {
  const PositionList a = positionsOf({10, 50}), b = positionsOf({12, 40});
  PositionList r = positionsOf({99});
  EXPECT_TRUE(Features::mergePositions(r, a, b, 2));
  EXPECT_EQ(listText(&r), "10 12 ");
  EXPECT_FALSE(Features::mergePositions(r, a, b, 1));
  EXPECT_EQ(r.count(), 0);
  EXPECT_TRUE(Features::mergePositions(r, a, b, -1));
  EXPECT_EQ(listText(&r), "10 12 40 50 ");
  // Far apart values must not overflow the distance test.
  const PositionList lo = positionsOf({INT32_MIN}), hi = positionsOf({INT32_MAX});
  EXPECT_FALSE(Features::mergePositions(r, lo, hi, 5));
}

// weightString uses eight decimals. positionsString right-aligns each sorted position in five
// columns and a blank, widening for 1234567. The stream form is the weight, ";" and
// comma-separated positions. write and print use six decimals.
TEST(FeaturesTest, TextForms) {
  EXPECT_EQ(std::string(Features(0.5f).weightString().chars()), "0.50000000");
  EXPECT_EQ(std::string(Features(12.5f).weightString().chars()), "12.50000000");
  EXPECT_EQ(std::string(Features(1.0f).positionsString().chars()), "");
  // Wider positions print wider than five characters: the buffer follows.
  const PositionList p = positionsOf({3, 1234567, -42});
  EXPECT_EQ(std::string(Features(1.0f, &p).positionsString().chars()), "  -42     3 1234567 ");

  std::ostringstream os;
  os << Features(0.5f, &p) << "|" << Features(2.0f);
  EXPECT_EQ(os.str(), "0.5;-42,3,1234567|2");

  OBuffer out;
  Features(0.25f).write(out);
  EXPECT_EQ(std::string(out.data(), size_t(out.length())), "0.250000");

  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  Features(0.5f, &p).print(f);
  std::fclose(f);
  EXPECT_EQ(std::string(text, size), "0.500000;-42,3,1234567");
  free(text);
}

// read returns the number of characters used, or -1 when none form a weight, and then the weight
// is left at 7. length bounds the text: "0.75" with length 2 reads "0." as 0. "-1.5e3" stops
// before the exponent, giving -1.5 with 4 characters used.
TEST(FeaturesTest, ReadWeightFromText) {
  struct Case {
    const char* text;
    int32_t length;
    int32_t used;
    float weight;  // expected after the read (starts at 7)
  } cases[] = {
      {"0.75xyz", 7, 4, 0.75f}, {"abc", 3, -1, 7.0f}, {"0.75", 2, 2, 0.0f},
      {"-1.5e3", 6, 4, -1.5f},  {"+2", 2, 2, 2.0f},   {"", 0, -1, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float w = 7.0f;
    EXPECT_EQ(Features::read(w, c.text, c.length), c.used);
    EXPECT_FLOAT_EQ(w, c.weight);
  }
  // At most 63 characters are taken, however long the number.
  const std::string longNumber(200, '1');
  float w = 0;
  EXPECT_EQ(Features::read(w, longNumber.c_str(), 200), 63);

  // The reason for a failed read reaches stderr only while verbose.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  EXPECT_EQ(Features::read(w, "x", 1), -1);
  EXPECT_NE(err.text().find("Features::read(): could not even read one character of the weight"),
            std::string::npos);
}

// A weight of zero aborts, whether given directly or reached by a sum. Writing positions to a
// buffer and merging with an empty list also abort.
TEST(FeaturesDeathTest, ZeroWeightAndForbiddenUses) {
  const PositionList p = positionsOf({1});
  EXPECT_DEATH(Features(0.0f), "Features::Features\\(\\): null weight");
  EXPECT_DEATH(Features::sum(Features(1.0f), Features(-1.0f)), "null weight");
  OBuffer out;
  EXPECT_DEATH(Features(1.0f, &p).write(out), "writing positions not implemented");
  PositionList r, empty;
  EXPECT_DEATH(Features::mergePositions(r, p, empty, 0), "at least one position list empty");
}

}  // namespace
