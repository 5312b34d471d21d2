/*
 * Tests DcObjects, which turns an answer of text lines into a list of objects. Each object is a
 * run of non-empty lines, each line ending in a newline, with a suffix appended after it, and
 * every object's length is recorded. Fixed cases, a line-based model checked against seeded random
 * answers, deep copying and a size refusal each check the text and the lengths. The model splits
 * the answer independently, so the two must agree byte for byte.
 */
#include "common/doccache/common/dcobjects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace dcobjects_test {

using zrtest::rstring;
using zrtest::str;

std::vector<int32_t> lengthsOf(const DcObjects& o) {
  return std::vector<int32_t>(o.lengths(), o.lengths() + o.count());
}

// The list a reader would see, worked out another way: split the answer into
// lines; a run of non-empty lines is one object.
struct Model {
  std::string text;
  std::vector<int32_t> lengths;
};

// The last piece of the answer, even without a newline, is taken as a line and gets one. For
// example, "a=1\n\nb=2" with suffix "S=x\n" gives two objects of 8 bytes each.
Model modelOf(const std::string& answer, const std::string& suffix) {
  Model m;
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < answer.size()) {
    const size_t nl = answer.find('\n', from);
    if (nl == std::string::npos) {
      lines.push_back(answer.substr(from));
      break;
    }
    lines.push_back(answer.substr(from, nl - from));
    from = nl + 1;
  }
  std::string object;
  // Empty lines between objects produce no object of their own. The suffix is added only to an
  // object that holds at least one line.
  auto close = [&]() {
    if (object.empty()) return;
    object += suffix;
    m.text += object;
    m.lengths.push_back(static_cast<int32_t>(object.size()));
    object.clear();
  };
  for (const std::string& line : lines) {
    if (line.empty()) {
      close();
    } else {
      object += line + "\n";
    }
  }
  close();
  return m;
}

TEST(DcObjectsTest, SplitsAtEmptyLines) {
  struct Case {
    std::string answer;
    std::string suffix;
    std::string text;
    std::vector<int32_t> lengths;
  };
  const Case cases[] = {
      {"", "", "", {}},
      {"\n\n\n", "S=1\n", "", {}},
      {"a=1\nb=2\n", "", "a=1\nb=2\n", {8}},
      {"a=1\nb=2\n\n\n\nc=3\n", "", "a=1\nb=2\nc=3\n", {8, 4}},
      {"\n\na=1\n\n", "", "a=1\n", {4}},
      {"a=1", "", "a=1\n", {4}},
      {"a=1\n\nb=2", "", "a=1\nb=2\n", {4, 4}},
      {"a=1\n\nb=2", "S=x\n", "a=1\nS=x\nb=2\nS=x\n", {8, 8}},
      {"a=1\n", "S=x\n", "a=1\nS=x\n", {8}},
      {"x", "\n\n", "x\n\n\n", {4}},  // the suffix is not read again
      {std::string("a\0b\n\nc", 6), "", std::string("a\0b\nc\n", 6), {4, 2}},
      {"\r\n\r\n", "", "\r\n\r\n", {4}},  // a line of "\r" is not empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zrtest::hex(c.answer, " ") + "| suffix " + c.suffix);
    const DcObjects o(rstring(c.answer), rstring(c.suffix));
    EXPECT_EQ(str(o.text()), c.text);
    EXPECT_EQ(o.count(), static_cast<int32_t>(c.lengths.size()));
    EXPECT_EQ(lengthsOf(o), c.lengths);
    EXPECT_FALSE(o.failed());
  }
  const DcObjects noSuffix(RString("a=1\n\nb=2\n"));
  EXPECT_EQ(str(noSuffix.text()), "a=1\nb=2\n");
  EXPECT_EQ(noSuffix.count(), 2);
  EXPECT_EQ(noSuffix.length(1), 4);
  const DcObjects none;
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.text().length(), 0);
}

// Random answers of lines, empty lines and unterminated ends against the
// model; the invariants hold for each.
TEST(DcObjectsTest, AgreesWithALineModel) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(20240611);
  // Three of the six characters drawn are newlines, so empty lines and runs of them are common.
  const char alphabet[] = "ab=\n\n\n";
  for (int round = 0; round < 2000; ++round) {
    std::string answer;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) answer += alphabet[rng() % (sizeof alphabet - 1)];
    const std::string suffix = std::string("S=").append(rng() % 3, 'x') + (rng() % 2 ? "\n" : "");
    SCOPED_TRACE(zrtest::hex(answer, " ") + "| suffix " + suffix);
    const DcObjects o(rstring(answer), rstring(suffix));
    const Model m = modelOf(answer, suffix);
    ASSERT_EQ(str(o.text()), m.text);
    ASSERT_EQ(lengthsOf(o), m.lengths);
    int64_t sum = 0;
    int32_t at = 0;
    for (int32_t i = 0; i < o.count(); ++i) {
      sum += o.length(i);
      // at is the end offset of object i. The suffix fills its last bytes, and the byte before
      // them is a newline.
      at += o.length(i);
      // Every object ends with a newline, then the suffix.
      ASSERT_EQ(str(o.text()).substr(static_cast<size_t>(at) - suffix.size(), suffix.size()),
                suffix);
      ASSERT_EQ(o.text()[at - static_cast<int32_t>(suffix.size()) - 1], '\n');
    }
    // The lengths cover the text exactly, and an empty list has an empty text.
    ASSERT_EQ(sum, o.text().length());
    ASSERT_EQ(o.count() == 0, o.text().length() == 0);
  }
}

TEST(DcObjectsTest, CopiesAreDeep) {
  DcObjects* first = new DcObjects(RString("a=1\n\nb=22\n"), RString("S\n"));
  const DcObjects copy(*first);
  DcObjects assigned(RString("x\n\ny\n\nz\n"));
  assigned = *first;
  // Deleting the source before the checks shows that neither the copy nor the assigned object
  // shares storage with it. The lengths are 6 for "a=1\nS\n" and 7 for "b=22\nS\n".
  delete first;
  const DcObjects* both[] = {&copy, &assigned};
  for (const DcObjects* o : both) {
    EXPECT_EQ(str(o->text()), "a=1\nS\nb=22\nS\n");
    EXPECT_EQ(lengthsOf(*o), (std::vector<int32_t>{6, 7}));
  }
  // Assigning an empty list clears both the text and the lengths.
  assigned = DcObjects();
  EXPECT_EQ(assigned.count(), 0);
  EXPECT_EQ(assigned.text().length(), 0);
}

// 2048 objects each followed by a 1 MiB suffix would need 2 GiB: refused,
// before anything that large is made.
TEST(DcObjectsTest, RefusesAListTooLargeForOneText) {
  std::string answer;
  for (int i = 0; i < 2048; ++i) answer += "a\n\n";
  const RString suffix = rstring(std::string(1 << 20, 's'));
  zrtest::StderrCapture cap;
  // Each object would be 2 bytes plus the 1048576-byte suffix. 2048 of them come to just over 2^31
  // bytes, beyond what one text's int32 length can hold.
  const DcObjects o(rstring(answer), suffix);
  EXPECT_TRUE(o.failed());
  EXPECT_EQ(o.count(), 0);
  EXPECT_EQ(o.text().length(), 0);
  EXPECT_NE(cap.text().find("DcObjects::parse_(): answer of 2048 objects too large"),
            std::string::npos);

  // A long suffix on a few objects is taken.
  const DcObjects fits(rstring("a\n\nb\n"), rstring(std::string(1000, 's')));
  EXPECT_FALSE(fits.failed());
  EXPECT_EQ(fits.count(), 2);
}

}  // namespace dcobjects_test
