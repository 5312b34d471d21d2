/*
 * Tests two values that read and write a text form. LRN holds an unsigned number and a signed
 * second number, written as "DC0x" plus eight lower-case hex digits, optionally followed by " 0x"
 * and the second number. QuentaPath holds a file name with an optional ":0x<offset> 0x<length>"
 * part. The tests round-trip both through their text and check which inputs are accepted: LRN
 * reads only its exact forms, while QuentaPath refuses ".." segments, NUL bytes, empty text, and
 * offsets or lengths with the top bit set. QuentaPath traces its parsing to stderr only inside a
 * verbose scope.
 */
#include "common/doccache/common/storedpath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/capture.h"
#include "kit/strings.h"

namespace storedpath_test {

using zrtest::rstring;
using zrtest::str;

TEST(LRNTest, TextFormsAreFixedWidthLowerCase) {
  struct Case {
    uint32_t number;
    int32_t second;
    const char* shortText;
    const char* longText;
  };
  // The short form is 12 characters; the long form adds a blank and a second eight-digit hex
  // field, so -1 prints as 0xffffffff and INT32_MIN as 0x80000000.
  const Case cases[] = {
      {42, -1, "DC0x0000002a", "DC0x0000002a 0xffffffff"},
      {0xABCDEF01u, 7, "DC0xabcdef01", "DC0xabcdef01 0x00000007"},
      {0xffffffffu, INT32_MIN, "DC0xffffffff", "DC0xffffffff 0x80000000"},
      {1, 0, "DC0x00000001", "DC0x00000001 0x00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longText);
    const LRN lrn(c.number, c.second);
    EXPECT_EQ(str(lrn.toShortString()), c.shortText);
    EXPECT_EQ(str(lrn.toString()), c.longText);
    EXPECT_EQ(lrn.toShortString().length(), LRN::kShortLength);
    EXPECT_EQ(lrn.toString().length(), LRN::kLongLength);
    // Both forms read back; the short one has no second number.
    EXPECT_EQ(LRN(lrn.toString()), lrn);
    EXPECT_EQ(LRN(lrn.toShortString()), LRN(c.number, -1));
  }
  EXPECT_EQ(LRN(42), LRN(42, -1));
}

TEST(LRNTest, ReadsOnlyTheTwoWrittenForms) {
  struct Case {
    std::string text;
    uint32_t number;
    int32_t second;
  };
  // Hex digits may be either case, but "DC0x" and " 0x" must match exactly, each field needs
  // exactly eight digits, and no extra characters are allowed. Any other text yields number 0 and
  // second -1. isSet is true only for a nonzero number, so "DC0x00000000" parses but is unset.
  const Case cases[] = {
      {"DC0x0000002a", 42, -1},
      {"DC0x0000002A", 42, -1},  // either case
      {"DC0xABCDEF01 0x0000000B", 0xabcdef01u, 11},
      {"DC0x0000002a 0xffffffff", 42, -1},
      {"DC0x00000000", 0, -1},  // reads, but names no document
      // Everything else is no reference number.
      {"", 0, -1},
      {"DC0x0000002a ", 0, -1},  // 13 characters
      {"DC0x0000002", 0, -1},
      {"DC0x2a", 0, -1},
      {"dc0x0000002a", 0, -1},
      {"DC0X0000002a", 0, -1},
      {"DC0x0000002g", 0, -1},
      {"DC0x 000002a", 0, -1},
      {"DC0x-000002a", 0, -1},
      {"DC0x+000002a", 0, -1},
      {"DC0x0x00002a", 0, -1},
      {"DC0x2a      ", 0, -1},
      {std::string("DC0x0000002\0", 12), 0, -1},
      {"DC0x0000002a\t0x00000001", 0, -1},
      {"DC0x0000002a 0X00000001", 0, -1},
      {"DC0x0000002a  0x0000001", 0, -1},
      {"DC0x0000002a 0x0000001z", 0, -1},
      {"DC0x0000002a 0x00000001 ", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LRN lrn(rstring(c.text));
    EXPECT_EQ(lrn.number, c.number);
    EXPECT_EQ(lrn.second, c.second);
    EXPECT_EQ(lrn.isSet(), c.number != 0);
  }
}

// A null file skips the name check, while offset and length are always compared.
struct PathCase {
  std::string text;
  bool valid;
  const char* file;
  uint32_t offset;
  uint32_t length;
};

void expectPath(const PathCase& c) {
  // The hex dump in the trace makes embedded NULs and blanks visible when an expectation fails.
  SCOPED_TRACE(zrtest::hex(c.text, " ") + "'" + c.text + "'");
  const QuentaPath p(rstring(c.text));
  EXPECT_EQ(p.valid(), c.valid);
  if (c.file != nullptr) {
    EXPECT_EQ(str(p.file()), c.file);
  }
  EXPECT_EQ(p.offset(), c.offset);
  EXPECT_EQ(p.length(), c.length);
}

TEST(QuentaPathTest, ReadsPartsAndWholeFiles) {
  // Offset and length need "0x", otherwise they read as 0, and at most eight hex digits are read:
  // "0x123456789" gives 0x12345678, "0x1x" gives 1 and "0xx" gives 0. When no complete part
  // matches, for example "f:0x1" or a doubled blank, the whole text becomes the file name with
  // offset and length 0. Top-bit values are stored as given but make the path invalid.
  const PathCase cases[] = {
      {"store/doc.html:0x10 0x20", true, "store/doc.html", 16, 32},
      {"/var/dc/store/4711:0x0000A000 0x00000100", true, "/var/dc/store/4711", 0xa000, 0x100},
      {"f:0x7fffffff 0x7fffffff", true, "f", 0x7fffffff, 0x7fffffff},
      // Numbers are object ids: without "0x" they read 0; at most 8 digits.
      {"f:10 20", true, "f", 0, 0},
      {"f:0x123456789 0x1", true, "f", 0x12345678, 1},
      {"f:0x1x 0xx", true, "f", 1, 0},
      // The first match anywhere in the text; what is around it is dropped.
      {"a:b:0x1 0x2", true, "b", 1, 2},
      {"f:0x1 0x2 and more", true, "f", 1, 2},
      {"dir with blanks/f:0x1 0x2", true, "dir with blanks/f", 1, 2},
      // No part: the whole text names a whole file.
      {"plain", true, "plain", 0, 0},
      {"store/doc.html", true, "store/doc.html", 0, 0},
      {"f:0x1", true, "f:0x1", 0, 0},
      {"f:0x1  0x2", true, "f:0x1  0x2", 0, 0},
      {":0x1 0x2", true, ":0x1 0x2", 0, 0},
      {"DC0x0000002a", true, "DC0x0000002a", 0, 0},
      // Offsets and lengths with the top bit set are not valid.
      {"f:0x80000000 0x1", false, "f", 0x80000000u, 1},
      {"f:0x1 0x80000000", false, "f", 1, 0x80000000u},
      {"f:0xffffffff 0xffffffff", false, "f", 0xffffffffu, 0xffffffffu},
  };
  for (const PathCase& c : cases) expectPath(c);
}

// A path that climbs out of the cache's space is never valid, wherever its
// ".." segment stands; names that merely contain dots are kept.
TEST(QuentaPathTest, DotDotSegmentsAreNeverValid) {
  // Every path here is invalid. Where the ".." sits directly before a part, the name and parsed
  // numbers are still stored; in the other cases the file is empty and the numbers are 0.
  const PathCase refused[] = {
      {"a/../b", false, "", 0, 0},
      {"/../etc/passwd", false, "", 0, 0},
      {"../etc/passwd", false, "", 0, 0},
      {"store/..", false, "", 0, 0},
      {"..", false, "", 0, 0},
      {"../x:0x0 0x10", false, "", 0, 0},
      {"x/..:0x0 0x10", false, "x/..", 0, 0x10},
      {"..:0x0 0x10", false, "..", 0, 0x10},
      {"f:0x0 0x10/../x", false, "", 0, 0},
      {"a/b/../../../etc/shadow:0x0 0x1", false, "", 0, 0},
      // Nothing to name, or a NUL that would cut the name short.
      {"", false, "", 0, 0},
      {std::string("..\0/x", 5), false, "", 0, 0},
      {std::string("f\0:0x0 0x1", 10), false, "", 0, 0},
  };
  for (const PathCase& c : refused) expectPath(c);
  // Only a segment that is exactly ".." is refused; "...", "a..b", "b.." and "." segments stay
  // valid.
  const PathCase kept[] = {
      {"...", true, "...", 0, 0},
      {"a..b", true, "a..b", 0, 0},
      {"a/..b/c", true, "a/..b/c", 0, 0},
      {"a/b../c", true, "a/b../c", 0, 0},
      {"./x", true, "./x", 0, 0},
      {"a/./b:0x1 0x2", true, "a/./b", 1, 2},
      {"a/.../b:0x1 0x2", true, "a/.../b", 1, 2},
  };
  for (const PathCase& c : kept) expectPath(c);
}

TEST(QuentaPathTest, TextFormReadsBack) {
  // toString pads offset and length to eight hex digits each, so a part adds 22 characters after
  // the nine-character name. A whole file is written with zero offset and length.
  const QuentaPath part(RString("store/doc"), 16, 32, true);
  EXPECT_EQ(str(part.toString()), "store/doc:0x00000010 0x00000020");
  EXPECT_EQ(part.toString().length(), 9 + 22);
  const QuentaPath whole(RString("plain"));
  EXPECT_EQ(str(whole.toString()), "plain:0x00000000 0x00000000");

  const QuentaPath samples[] = {part, whole, QuentaPath(RString("d/f"), 0x7fffffff, 0, true)};
  for (const QuentaPath& p : samples) {
    const QuentaPath again(p.toString());
    EXPECT_TRUE(again.valid()) << str(p.toString());
    EXPECT_EQ(str(again.file()), str(p.file()));
    EXPECT_EQ(again.offset(), p.offset());
    EXPECT_EQ(again.length(), p.length());
  }
}

TEST(QuentaPathTest, BuiltFromValues) {
  struct Case {
    std::string file;
    uint32_t offset;
    uint32_t length;
    bool flag;
    bool valid;
  };
  // Validity requires a true flag, offset and length below the top bit, and a nonempty name with
  // no ".." segment or NUL. File, offset and length are stored as given whether or not the path is
  // valid.
  const Case cases[] = {
      {"f", 1, 2, true, true},
      {"f", 1, 2, false, false},
      {"f", 0x80000000u, 0, true, false},
      {"f", 0, 0xffffffffu, true, false},
      {"../f", 0, 0, true, false},
      {"a/..", 0, 0, true, false},
      {"", 0, 0, true, false},
      {std::string("f\0", 2), 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QuentaPath p(rstring(c.file), c.offset, c.length, c.flag);
    EXPECT_EQ(p.valid(), c.valid);
    EXPECT_EQ(str(p.file()), c.file);
    EXPECT_EQ(p.offset(), c.offset);
    EXPECT_EQ(p.length(), c.length);
  }
  const QuentaPath none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.file().length(), 0);
}

TEST(QuentaPathTest, TracesOnlyWhileVerbose) {
  {
    // Without a verbose scope, constructing a path writes nothing to stderr. At verbosity 1, a
    // part logs "part of a file" followed by the filename, offset and length in decimal, and a
    // plain name logs "whole file".
    zrtest::StderrCapture quiet;
    QuentaPath p(RString("store/doc:0x10 0x20"));
    EXPECT_EQ(quiet.text(), "");
  }
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  QuentaPath part(RString("store/doc:0x10 0x20"));
  QuentaPath whole(RString("plain"));
  const std::string log = cap.text();
  EXPECT_NE(log.find("QuentaPath::QuentaPath(): part of a file\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QuentaPath::QuentaPath(): filename = store/doc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QuentaPath::QuentaPath(): offset = 16\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QuentaPath::QuentaPath(): length = 32\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QuentaPath::QuentaPath(): whole file\n"), std::string::npos) << log;
}

}  // namespace storedpath_test
