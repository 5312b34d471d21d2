// Tests of RString, StringRep, DelimiterSet and the entity table.
#include "common/utils/str.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/strcontainers.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// Strings constructed by static initialisers, before main and in whatever
// order the units are initialised: the empty representation and the fold
// table must be built on first need.
const RString gStaticEmpty;
const RString gStaticText("static text");
// Built before main runs, so folding must work with tables made on first use. The expected
// "mueller & soehne" shows three things: the entity reference becomes '&', the two high bytes
// expand to two letters each, and the ASCII capitals are lower-cased.
const RString gStaticFolded = RString("M\xfcLLER &amp; S\xf6hne").foldToAscii();
const RString gStaticJoined = RString("ab") + RString("cd");

// Checks the representation invariant visible from outside: a NUL after the
// last character.
void expectTerminated(const RString& s) { EXPECT_EQ(s.chars()[s.length()], '\0'); }

// ---------------------------------------------------------------------------
// Static initialisation, the shared empty representation

TEST(StrStaticTest, StringsBuiltAtStaticInitWork) {
  EXPECT_EQ(gStaticEmpty.length(), 0);
  // Even a static empty string must point at the same shared empty buffer as one built later in
  // main. The two chars() pointers are compared, not their contents.
  EXPECT_EQ(gStaticEmpty.chars(), RString().chars());
  EXPECT_EQ(str(gStaticText), "static text");
  EXPECT_EQ(str(gStaticFolded), "mueller & soehne");
  EXPECT_EQ(str(gStaticJoined), "abcd");
}

// Every route to an empty result must end on the one shared empty representation, not on a fresh
// zero-length buffer. Each route is checked by pointer identity against nil.
TEST(StrEmptyTest, EveryEmptyStringSharesOneRepresentation) {
  const char* nil = RString().chars();
  RString assignedEmpty("x");
  assignedEmpty = "";
  RString assignedNull("y");
  assignedNull = static_cast<const char*>(nullptr);
  RString appendedNothing;
  appendedNothing += "";
  appendedNothing.append("abc", 0);
  // Among the routes are a negative length (-4), a null pointer with a positive length (5), and
  // adopting zero-length arrays. There are also out-of-range substrings: substr(3, 2) with from >
  // to, and a 'a' found at position 0. Folding removes all three control bytes. The decoded tab is
  // a single byte, so substr(1, 1) lies past its end.
  std::vector<RString> empties = {
      RString(),
      RString(static_cast<const char*>(nullptr)),
      RString(""),
      RString("abc", 0),
      RString("abc", -4),
      RString(static_cast<const char*>(nullptr), 5),
      RString(EAT_ADOPT, nullptr, 0),
      RString(EAT_ADOPT, new char[1], 0),
      assignedEmpty,
      assignedNull,
      appendedNothing,
      RString("abc").substr(3, 2),
      RString("abc").substrFrom(3),
      RString("abc").substrUntil(0, 'a'),
      RString() + RString(),
      RString("\t\n\x01").foldToAscii(),
      RString("&#TAB;").decodeEntities().substr(1, 1),
  };
  for (size_t i = 0; i < empties.size(); ++i) {
    SCOPED_TRACE(i);
    // SCOPED_TRACE(i) above names the list index of any route that fails.
    EXPECT_EQ(empties[i].chars(), nil);
    EXPECT_EQ(empties[i].length(), 0);
    EXPECT_TRUE(empties[i] == "");
    // A null C string counts as empty in both operand orders, as if it were "".
    EXPECT_TRUE(empties[i] == static_cast<const char*>(nullptr));
    EXPECT_TRUE("" == empties[i]);
    EXPECT_TRUE(static_cast<const char*>(nullptr) == empties[i]);
    EXPECT_FALSE(empties[i] != "");
    EXPECT_TRUE(empties[i] == RString());
  }
}

// Mutators on a default-constructed string must detach before writing. Otherwise they would write
// into the empty representation every other empty string shares.
TEST(StrEmptyTest, TheEmptyRepresentationIsNeverChangedInPlace) {
  RString a;
  a += 'x';
  RString b;
  b.append("yz", 2);
  RString c;
  // Self-append of an empty string appends nothing, and c stays on the shared empty pointer
  // (checked below).
  c += c;
  RString d;
  // replaceChar('\0', 'q') on the empty string would overwrite the shared terminating NUL if it
  // wrote in place. The check on RString().chars()[0] below catches that.
  d.toUpper().negate().squeeze('a').replaceChar('\0', 'q');
  RString e;
  e = "";
  EXPECT_EQ(str(a), "x");
  EXPECT_EQ(str(b), "yz");
  EXPECT_EQ(RString().length(), 0);
  EXPECT_EQ(RString().chars()[0], '\0');
  EXPECT_EQ(c.length(), 0);
  EXPECT_EQ(d.length(), 0);
  EXPECT_EQ(c.chars(), RString().chars());
  EXPECT_EQ(d.chars(), RString().chars());
}

// Calling the init hooks again, in any order, must neither replace the empty representation nor
// break the fold table. The pointer is compared before and after, and a fold still gives "ae".
TEST(StrEmptyTest, InitHooksAreIdempotent) {
  const char* before = RString().chars();
  RString::initNilRep();
  RString::initFoldTable();
  RString::initNilRep();
  RString::initFoldTable();
  EXPECT_EQ(RString().chars(), before);
  EXPECT_EQ(str(RString("\xc4").foldToAscii()), "ae");
}

// ---------------------------------------------------------------------------
// Construction, assignment, copy-on-write

TEST(StrConstructTest, ByteRangeKeepsEmbeddedNuls) {
  // The (pointer, length) constructor copies exactly 4 bytes, NULs included, and then adds its own
  // terminator at index 4.
  RString s("a\0b\0", 4);
  EXPECT_EQ(s.length(), 4);
  EXPECT_EQ(s[1], '\0');
  EXPECT_EQ(s[2], 'b');
  expectTerminated(s);
  RString c("hello");
  EXPECT_EQ(c.length(), 5);
  expectTerminated(c);
}

// The adopting constructor's length counts the terminating NUL. buf holds 'a','b','c','\0', so n =
// 4 gives length() 3, and chars() is buf itself.
TEST(StrConstructTest, AdoptingConstructorTakesTheArrayWithoutCopying) {
  char* buf = new char[4];
  std::memcpy(buf, "abc", 4);
  RString s(EAT_ADOPT, buf, 4);
  EXPECT_EQ(s.chars(), buf);
  EXPECT_EQ(s.length(), 3);
  EXPECT_EQ(s, "abc");
  // Appending to an adopted array must move the text into a larger buffer. Only the final text is
  // checked here.
  s += 'd';  // grows from the adopted array
  EXPECT_EQ(str(s), "abcd");
}

// Copy construction and assignment share one representation, so chars() pointers match.
// Self-assignment must not release the text before re-taking it.
TEST(StrConstructTest, CopySharesAndAssignmentCountsOnly) {
  RString a("shared text");
  RString b(a);
  EXPECT_EQ(a.chars(), b.chars());
  RString c;
  c = a;
  EXPECT_EQ(c.chars(), a.chars());
  c = c;  // self-assignment keeps the text
  EXPECT_EQ(str(c), "shared text");
}

// Each mutator, applied to a copy, leaves the original untouched.
struct MutatorCase {
  // Label printed by SCOPED_TRACE, so a failure names the mutator.
  const char* name;
  // The mutation under test, applied to the copy only.
  std::function<void(RString&)> op;
  // Full text the copy must hold afterwards.
  std::string expected;
};

// Each case mutates a copy that shares its bytes with original. The original must keep "Hello,
// World" and stay terminated, which proves every mutator detaches before writing.
TEST(StrCopyOnWriteTest, ChangingACopyLeavesTheOriginal) {
  const std::vector<MutatorCase> cases = {
      {"+= string", [](RString& s) { s += RString("!"); }, "Hello, World!"},
      {"+= cstr", [](RString& s) { s += "?"; }, "Hello, World?"},
      {"+= char", [](RString& s) { s += '.'; }, "Hello, World."},
      {"append", [](RString& s) { s.append("xyz", 2); }, "Hello, Worldxy"},
      {"self append", [](RString& s) { s += s; }, "Hello, WorldHello, World"},
      {"toLower", [](RString& s) { s.toLower(); }, "hello, world"},
      {"toUpper", [](RString& s) { s.toUpper(); }, "HELLO, WORLD"},
      {"replaceChar", [](RString& s) { s.replaceChar('o', '0'); }, "Hell0, W0rld"},
      {"negate twice", [](RString& s) { s.negate().negate(); }, "Hello, World"},
      {"squeeze", [](RString& s) { s.squeeze('l'); }, "Helo, World"},
      {"replaceAll", [](RString& s) { s.replaceAll("o", "00", false); }, "Hell00, W00rld"},
      {"replaceWord", [](RString& s) { s.replaceWord("World", "All", " ", false); }, "Hello, All"},
      {"foldToAscii", [](RString& s) { s.foldToAscii(); }, "hello, world"},
      {"assign cstr", [](RString& s) { s = "other"; }, "other"},
  };
  for (const MutatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RString original("Hello, World");
    RString copy(original);
    // ASSERT rather than EXPECT: if the copy did not share to begin with, the detach checks below
    // would prove nothing.
    ASSERT_EQ(copy.chars(), original.chars());
    c.op(copy);
    EXPECT_EQ(str(copy), c.expected);
    EXPECT_EQ(str(original), "Hello, World");
    expectTerminated(copy);
    expectTerminated(original);
    // Only a mutator whose result differs must have detached. "negate twice" returns the same
    // text, so its pointer is not checked either way.
    if (c.expected != "Hello, World") {
      EXPECT_NE(copy.chars(), original.chars());
    }
  }
}

// Sole holder: toUpper, replaceChar and a double negate all work on the existing bytes. The
// pointer taken before them is still chars() after.
TEST(StrCopyOnWriteTest, AnUnsharedStringChangesInPlace) {
  RString s("hello world");
  const char* p = s.chars();
  s.toUpper();
  s.replaceChar('O', '0');
  s.negate().negate();
  EXPECT_EQ(s.chars(), p);
  EXPECT_EQ(str(s), "HELL0 W0RLD");
}

// Capacities are not visible, but whether the next append moves the bytes is:
// an exact capacity (length + 1) must grow on the next character, a buffer
// grown from 16 bytes need not.
TEST(StrCopyOnWriteTest, CapacityRules) {
  // "hello" (5 bytes) gets capacity 16, so the sixth byte plus NUL still fit and the pointer
  // stays.
  RString grown("hello");  // grown as a byte buffer: capacity 16
  const char* p = grown.chars();
  grown += '!';
  EXPECT_EQ(grown.chars(), p);

  RString original("hello");
  RString copy(original);
  // Detaching gives the copy exactly length + 1 = 6 bytes, so the next '!' needs 7 and must move.
  copy.toUpper();  // the private copy has capacity exactly 6
  p = copy.chars();
  copy += '!';
  EXPECT_NE(copy.chars(), p);
  EXPECT_EQ(str(copy), "HELLO!");

  RString shared("x");
  RString other(shared);
  // Assigning to a shared string builds a new representation of strlen + 1 = 6 bytes. It has no
  // spare room, unlike the reuse case in StrAssignTest.
  shared = "hello";  // shared: a new representation of capacity strlen + 1
  p = shared.chars();
  shared += '!';
  EXPECT_NE(shared.chars(), p);

  // operator+ sizes its result to the two lengths plus one: 3 + 2 + 1 = 6.
  RString sum = RString("hel") + RString("lo");  // exact capacity 6
  p = sum.chars();
  sum += '!';
  EXPECT_NE(sum.chars(), p);
  EXPECT_EQ(str(sum), "hello!");

  // The byte-range constructor also allocates exactly n + 1 = 6, so one more character moves it.
  RString range("hello", 5);  // capacity n + 1
  p = range.chars();
  range += '!';
  EXPECT_NE(range.chars(), p);
}

// 44 bytes of capacity hold "short" easily, so an unshared string overwrites its own buffer. The
// pointer is unchanged.
TEST(StrAssignTest, AssigningACStringReusesAnUnsharedRepresentation) {
  RString s("a rather long text, longer than the next one");
  const char* p = s.chars();
  s = "short";
  EXPECT_EQ(s.chars(), p);
  EXPECT_EQ(str(s), "short");
  expectTerminated(s);
  // Shared: a new representation, the other holder keeps its text.
  RString t(s);
  // t shares s here, so assignment must leave t's "short" alone and give s a new buffer.
  s = "next";
  EXPECT_NE(s.chars(), t.chars());
  EXPECT_EQ(str(s), "next");
  EXPECT_EQ(str(t), "short");
  // Growing beyond the capacity still works.
  std::string longText(300, 'x');
  // 300 bytes exceed the old buffer, so this takes the growing path rather than the reuse path.
  s = longText.c_str();
  EXPECT_EQ(str(s), longText);
}

TEST(StrAssignTest, AssigningPartOfItsOwnText) {
  RString s("hello world");
  // The source lies inside the destination's own buffer: chars() + 6 points at "world". Copying
  // into the same unshared buffer must cope with overlapping ranges.
  s = s.chars() + 6;
  EXPECT_EQ(str(s), "world");
  // Assigning a string its own chars() must keep the text, not clear it first.
  s = s.chars();
  EXPECT_EQ(str(s), "world");
  expectTerminated(s);
}

// ---------------------------------------------------------------------------
// Comparison

struct CompareCase {
  std::string a;
  std::string b;
  // Expected result of a == b.
  bool equal;
  // Expected result of a < b; b < a is not checked in this struct.
  bool less;  // a < b
};

// Order is by unsigned byte, then by length. "z" (0x7a) sorts before "\xe4" (228) even though a
// signed char would make 0xe4 negative. Embedded NULs are ordinary bytes, so "a\0" (2 bytes) comes
// after "a".
TEST(StrCompareTest, EqualityAndOrderUseUnsignedBytes) {
  // The cases put the first difference before, at and after the eighth byte, and place NULs and
  // high bytes there. Every position relative to an eight-byte stretch is therefore exercised.
  const std::vector<CompareCase> cases = {
      {"ab", "abc", false, true},
      {"abc", "ab", false, false},
      {"abc", "abc", true, false},
      {"", "", true, false},
      {"", "a", false, true},
      {"a", "", false, false},
      {"z", "\xe4", false, true},
      {"\xe4", "z", false, false},
      {"\x7f", "\x80", false, true},
      {"abd", "abc", false, false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false, true},
      {std::string("a\0", 2), "a", false, false},  // a prefix comes first
      {"a", std::string("a\0", 2), false, true},
      {std::string("a\0b", 3), std::string("a\0", 2), false, false},
      {std::string("a\0", 2), std::string("a\0b", 3), false, true},
      // Eight bytes and more: a shared prefix, differences inside and past
      // the first eight bytes, high bytes, a NUL among them.
      {"enannual", "enanchor", false, false},
      {"abcdefgh", "abcdefgi", false, true},
      {"abcdefg\xe4", "abcdefgz", false, false},
      {"abcdefgz", "abcdefg\xe4", false, true},
      {"abcdefg", "abcdefgh", false, true},
      {"abcdefgh", "abcdefghi", false, true},
      {"abcdefghij", "abcdefghik", false, true},
      {"abcdefghik", "abcdefghij", false, false},
      {"abcdefghij", "abcdefghij", true, false},
      {std::string("abcdefg\0", 8), "abcdefg", false, false},
      {"abcdefg", std::string("abcdefg\0", 8), false, true},
      {"abcdefgh", std::string("abcdefgh\0x", 10), false, true},
      {std::string("abcdefgh\0x", 10), "abcdefgh", false, false},
      {std::string("abc\0efgh1", 9), std::string("abc\0efgh2", 9), false, true},
      {"\x80"
       "bcdefgh",
       "\x7f"
       "bcdefgh",
       false, false},
  };
  // For "enannual" vs "enanchor" the first difference is at index 4: 'n' (0x6e) > 'c' (0x63), so
  // less is false.
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    RString a = rstring(c.a);
    RString b = rstring(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a != b, !c.equal);
    EXPECT_EQ(a < b, c.less);
  }
}

// Equality compares bytes, not representation pointers. Two independently built strings of the
// same text are equal, and neither is less.
TEST(StrCompareTest, DifferentRepresentationsWithTheSameBytesAreEqual) {
  RString a("same bytes");
  RString b("same bytes");
  EXPECT_NE(a.chars(), b.chars());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

struct CStrCompareCase {
  std::string a;
  const char* s;
  // Result of a == s, also used with the operands swapped.
  bool equal;  // a == s
  bool aLess;  // a < s
  // s < a is given separately, because both orders need checking with a null or NUL-containing
  // operand.
  bool sLess;  // s < a
};

// Against a C string the comparison reads s up to its NUL, and a null pointer reads as "". An
// RString with an embedded NUL, "ab\0cd", therefore equals "ab".
TEST(StrCompareTest, ComparisonWithCStrings) {
  const std::vector<CStrCompareCase> cases = {
      {"abc", "abc", true, false, false},
      {"abc", "abd", false, true, false},
      {"abd", "abc", false, false, true},
      {"ab", "abc", false, true, false},
      {"\xe4", "z", false, false, true},
      {"", "", true, false, false},
      {"", nullptr, true, false, false},
      {"x", nullptr, false, false, true},
      {std::string("ab\0cd", 5), "ab", true, false, false},  // C-string comparison stops at NUL
  };
  for (const CStrCompareCase& c : cases) {
    SCOPED_TRACE(c.a);
    RString a = rstring(c.a);
    EXPECT_EQ(a == c.s, c.equal);
    EXPECT_EQ(c.s == a, c.equal);
    EXPECT_EQ(a != c.s, !c.equal);
    EXPECT_EQ(c.s != a, !c.equal);
    EXPECT_EQ(a < c.s, c.aLess);
    EXPECT_EQ(c.s < a, c.sLess);
  }
}

// str_compare returns the difference of the first differing unsigned bytes, with the shorter
// string supplying its NUL. "abc" vs "ab" gives 'c' - 0 = 99, and "\xe4" vs "a" gives 228 - 97 =
// 131.
TEST(StrCompareTest, StrCompareReturnsTheUnsignedDifference) {
  struct Case {
    const char* x;
    const char* y;
    int result;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"a", "b", -1},
      {"b", "a", 1},
      {"abc", "ab", 'c'},
      {"ab", "abc", -'c'},
      {"\xe4", "a", 0xe4 - 'a'},
      {"a", "\xff", 'a' - 0xff},
      {"same\xe4", "same\x01", 0xe4 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
    EXPECT_EQ(str_compare(c.x, c.y), c.result);
  }
}

// operator< is enough to key a std::set. The duplicate "apple" collapses, and "\xe4pfel" sorts
// last because 0xe4 exceeds every ASCII letter.
TEST(StrCompareTest, ContainersCanSortByOperatorLess) {
  struct Less {
    bool operator()(const RString& a, const RString& b) const { return a < b; }
  };
  std::set<RString, Less> set = {"pear", "apple", "\xe4pfel", "zebra", "apple", "app"};
  std::vector<std::string> order;
  for (const RString& s : set) order.push_back(str(s));
  EXPECT_EQ(order, (std::vector<std::string>{"app", "apple", "pear", "zebra", "\xe4pfel"}));
}

// Keys that differ only after a NUL stay distinct keys of sorted sets and
// maps, in one order: a key before the longer keys it begins.
TEST(StrCompareTest, KeysThatDifferAfterANulStayApart) {
  // Seven distinct keys, four of which share the bytes "ab" and differ only at or after a NUL. A
  // comparison that stopped at NUL would merge some of them.
  const std::vector<std::string> keys = {std::string("ab\0d", 4), "ab", std::string("ab\0", 3),
                                         std::string("ab\0c", 4), "abc",
                                         std::string("abcdefgh\0z", 10), "abcdefgh"};
  // The expected order: a shorter key comes before the longer keys that begin with it, and a NUL
  // (0) sorts before 'c'.
  const std::vector<std::string> sorted = {"ab",
                                           std::string("ab\0", 3),
                                           std::string("ab\0c", 4),
                                           std::string("ab\0d", 4),
                                           "abc",
                                           "abcdefgh",
                                           std::string("abcdefgh\0z", 10)};
  struct Less {
    bool operator()(const RString& a, const RString& b) const { return a < b; }
  };
  std::set<RString, Less> set;
  std::map<RString, int, Less> map;
  // A third container, RStringSet, whose count() and operator[] must list its contents in the same
  // order as std::set.
  RStringSet sortedArray;
  for (size_t k = 0; k < keys.size(); ++k) {
    set.insert(rstring(keys[k]));
    map[rstring(keys[k])] = static_cast<int>(k);
    sortedArray.insert(rstring(keys[k]));
  }
  std::vector<std::string> inSet, inArray;
  for (const RString& s : set) inSet.push_back(str(s));
  for (int32_t k = 0; k < sortedArray.count(); ++k) inArray.push_back(str(sortedArray[k]));
  EXPECT_EQ(inSet, sorted);
  EXPECT_EQ(inArray, sorted);
  // Every key must have its own map entry; merged keys would leave fewer than seven.
  ASSERT_EQ(map.size(), keys.size());
  // Re-building each key from the same bytes must find the value stored for it. This shows lookup
  // respects bytes after a NUL.
  for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(map[rstring(keys[k])], static_cast<int>(k));
}

// ---------------------------------------------------------------------------
// Concatenation and appending

TEST(StrAppendTest, OperatorPlusConcatenates) {
  EXPECT_EQ(str(RString("ab") + RString("cd")), "abcd");
  EXPECT_EQ(str(RString("ab") + RString()), "ab");
  EXPECT_EQ(str(RString() + RString("cd")), "cd");
  // Concatenation copies by length, so both NULs survive and the result is "a\0\0b" (4 bytes) plus
  // a terminator.
  RString nul = rstring(std::string("a\0", 2)) + rstring(std::string("\0b", 2));
  EXPECT_EQ(str(nul), std::string("a\0\0b", 4));
  expectTerminated(nul);
  RString x("x");
  // x + x reads the same representation twice; the result is new and x itself is not changed.
  EXPECT_EQ(str(x + x), "xx");
}

// s is shared with another holder, yet appending nothing must not detach. Each empty form leaves
// chars() unchanged: zero length, "", null, an empty RString, and a null pointer with length 3.
TEST(StrAppendTest, AppendingNothingLeavesTheStringUnchanged) {
  RString s("text");
  RString shared(s);
  const char* p = s.chars();
  s.append("abc", 0);
  s += "";
  s += static_cast<const char*>(nullptr);
  s += RString();
  s.append(nullptr, 3);
  EXPECT_EQ(str(s), "text");
  EXPECT_EQ(s.chars(), p);  // not even copied although shared
}

// A thousand appends cycle through the char, (pointer, length), C-string and RString forms. Each
// step is compared with std::string, which covers every regrowth and embedded NULs. ASSERT stops
// at the first divergence.
TEST(StrAppendTest, AppendingMatchesStdStringAcrossGrowth) {
  RString s;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    switch (i % 4) {
      case 0:
        s += c;
        expected += c;
        break;
      case 1:
        s.append("\0z", 2);
        expected.append("\0z", 2);
        break;
      case 2:
        s += "xy";
        expected += "xy";
        break;
      default:
        s += RString("uvw");
        expected += "uvw";
        break;
    }
    ASSERT_EQ(str(s), expected);
    expectTerminated(s);
  }
}

// n runs from 1 to 40, so doubled lengths cross the 16, 32 and 64 capacity sizes. With capacity
// 16, n = 7 doubles to 14 bytes + NUL and fits, while n = 8 needs 17 and must grow while still
// reading itself.
TEST(StrAppendTest, AppendingAStringToItselfDoublesIt) {
  // Every start length, so that both the in-place and the growing paths run.
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string base;
    for (int i = 0; i < n; ++i) base += static_cast<char>('A' + i % 26);
    RString s(base.c_str());
    s += s;
    EXPECT_EQ(str(s), base + base);
    RString t(base.c_str());
    t.append(t.chars(), t.length());
    EXPECT_EQ(str(t), base + base);
    RString u(base.c_str());
    // += with its own chars() reads the C string at the source pointer. The append must take the
    // source length before growing or writing.
    u += u.chars();
    EXPECT_EQ(str(u), base + base);
    RString v(base.c_str());
    // Appends only its own second half, from a pointer into its own buffer. With n = 5 this
    // appends 3 bytes starting at index 2.
    v.append(v.chars() + n / 2, n - n / 2);
    EXPECT_EQ(str(v), base + base.substr(static_cast<size_t>(n / 2)));
    // A second holder keeps the text it had.
    RString w(base.c_str());
    RString other(w);
    w += w;
    EXPECT_EQ(str(w), base + base);
    EXPECT_EQ(str(other), base);
    expectTerminated(s);
    expectTerminated(t);
  }
}

// Twelve self-appends double 2 bytes to 2 × 2^12 = 8192. The content is checked against a
// std::string doubled the same way.
TEST(StrAppendTest, RepeatedSelfAppendGrowsGeometrically) {
  RString s("ab");
  std::string expected = "ab";
  for (int i = 0; i < 12; ++i) {
    s += s;
    expected += expected;
  }
  EXPECT_EQ(s.length(), 2 * 4096);
  EXPECT_EQ(str(s), expected);
}

// Stream output writes length() bytes, so the NUL in "a\0b" reaches the stream and the empty
// RString writes nothing. The total is 8 bytes.
TEST(StrAppendTest, StreamOutputWritesTheBytes) {
  std::ostringstream os;
  os << RString("abc") << '|' << rstring(std::string("a\0b", 3)) << '|' << RString();
  EXPECT_EQ(os.str(), std::string("abc|a\0b|", 8));
}

// ---------------------------------------------------------------------------
// Searching

struct IndexCase {
  // Text to search in, built with rstring so embedded bytes are kept.
  std::string text;
  std::string pattern;  // used as an RString and as a C string
  int from;
  // index returns the position just past the match, or -1 when there is none.
  int expected;
};

// A match must begin at or after from; a negative from counts as 0; an empty pattern never
// matches. For "hello" and "lo", the match begins at 3, so the result is 5. From 4 there is none.
TEST(StrIndexTest, StringPatternGivesTheEndOfTheMatch) {
  const std::vector<IndexCase> cases = {
      {"hello", "lo", 0, 5},
      {"hello", "hello", 0, 5},
      {"hello", "h", 0, 1},
      {"hello", "", 0, -1},
      {"hello", "x", 0, -1},
      {"hello", "lo", 99, -1},
      {"hello", "lo", 5, -1},
      {"hello", "lo", 3, 5},
      {"hello", "lo", 4, -1},
      {"hello", "he", -7, 2},
      {"hello", "hello!", 0, -1},
      {"Host=abc", "Host=", 0, 5},
      {"URL:http://x", "URL:", 0, 4},
      {"abcabc", "bc", 0, 3},
      {"abcabc", "bc", 2, 6},
      {"aaab", "aab", 0, 4},
      {"ababac", "abac", 0, 6},
      {"", "a", 0, -1},
      {"", "", 0, -1},
      {"x\xe4y", "\xe4y", 0, 3},
  };
  // "aaab"/"aab" and "ababac"/"abac" need the scan to restart after a partial match. Their matches
  // start at 1 and 2, giving ends 4 and 6.
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern + " from " + std::to_string(c.from));
    RString text = rstring(c.text);
    EXPECT_EQ(text.index(rstring(c.pattern), c.from), c.expected);
    EXPECT_EQ(text.index(c.pattern.c_str(), c.from), c.expected);
    if (c.from == 0) {
      EXPECT_EQ(text.index(rstring(c.pattern)), c.expected);
      EXPECT_EQ(text.index(c.pattern.c_str()), c.expected);
    }
  }
}

// The text bytes are a b NUL c d NUL e f, at positions 0 to 7. "\0e" begins at 5 and ends at 7;
// "d\0" begins at 4 and ends at 6. The C-string "ef" ends at 8, found past both NULs.
TEST(StrIndexTest, PatternsAndTextsWithEmbeddedNuls) {
  RString text = rstring(std::string("ab\0cd\0ef", 8));
  EXPECT_EQ(text.index(rstring(std::string("\0e", 2))), 7);
  EXPECT_EQ(text.index(rstring(std::string("d\0", 2))), 6);
  EXPECT_EQ(text.index("ef"), 8);                                // found beyond an embedded NUL
  EXPECT_EQ(text.index(static_cast<const char*>(nullptr)), -1);  // a null C string is empty
  // The character overload returns the character's own position, not one past it as the string
  // overloads do.
  EXPECT_EQ(text.index('e'), 6);
  EXPECT_EQ(text.index('\0'), 2);
  EXPECT_EQ(text.index('\0', 3), 5);
}

struct CharIndexCase {
  const char* text;
  char c;
  int from;
  int expected;
};

// From 3, 'l' in "hello" is found at 3 itself; from 4 it is gone. A from of 5 or more, equal to or
// beyond the length, gives -1.
TEST(StrIndexTest, CharacterGivesItsPosition) {
  const std::vector<CharIndexCase> cases = {
      {"hello", 'l', 0, 2},  {"hello", 'l', 3, 3},  {"hello", 'l', 4, -1},
      {"hello", 'h', -5, 0}, {"hello", 'x', 0, -1}, {"hello", 'o', 99, -1},
      {"hello", 'o', 5, -1}, {"", 'a', 0, -1},      {"a\xe4", '\xe4', 0, 1},
  };
  for (const CharIndexCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.c + " from " + std::to_string(c.from));
    EXPECT_EQ(RString(c.text).index(c.c, c.from), c.expected);
    if (c.from == 0) {
      EXPECT_EQ(RString(c.text).index(c.c), c.expected);
    }
  }
}

// startsWith compares the whole prefix length, NULs included. It is case-sensitive, and the empty
// prefix matches anything, including the empty string.
TEST(StrIndexTest, StartsWith) {
  EXPECT_TRUE(RString("URL:x").startsWith("URL:"));
  EXPECT_TRUE(RString("URL:").startsWith("URL:"));
  EXPECT_TRUE(RString("abc").startsWith(RString()));
  EXPECT_TRUE(RString().startsWith(RString()));
  EXPECT_FALSE(RString("URL").startsWith("URL:"));
  EXPECT_FALSE(RString("url:x").startsWith("URL:"));
  EXPECT_TRUE(rstring(std::string("a\0b", 3)).startsWith(rstring(std::string("a\0", 2))));
  EXPECT_FALSE(rstring(std::string("a\0b", 3)).startsWith(rstring(std::string("a\0c", 3))));
}

// ---------------------------------------------------------------------------
// Substrings

struct SubstrCase {
  const char* text;
  int from;
  int to;
  const char* expected;
};

// Both ends are inclusive and clamp to the text. (-2, 1) becomes 0..1, "ab"; (4, 99) becomes 4..5,
// "ef". from > to, from past the end, and a negative to all give "".
TEST(StrSubstrTest, SubstrTakesInclusivePositions) {
  const std::vector<SubstrCase> cases = {
      {"abcdef", 1, 3, "bcd"},      {"abcdef", -2, 1, "ab"}, {"abcdef", 4, 99, "ef"},
      {"abcdef", 3, 2, ""},         {"abcdef", 0, 0, "a"},   {"abcdef", 5, 5, "f"},
      {"abcdef", 6, 7, ""},         {"abcdef", -5, -1, ""},  {"abcdef", 0, 5, "abcdef"},
      {"abcdef", -9, 99, "abcdef"}, {"", 0, 0, ""},          {"", -1, 3, ""},
  };
  for (const SubstrCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    RString sub = RString(c.text).substr(c.from, c.to);
    EXPECT_EQ(str(sub), c.expected);
    expectTerminated(sub);
  }
}

// A negative start clamps to 0, and a start at or past the length gives "". Bytes after a start
// are copied by length, embedded NULs included.
TEST(StrSubstrTest, SubstrFrom) {
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "abcdef"}, {2, "cdef"}, {5, "f"}, {6, ""}, {99, ""}, {-3, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(str(RString("abcdef").substrFrom(c.first)), c.second);
  }
  EXPECT_EQ(str(RString().substrFrom(0)), "");
  EXPECT_EQ(str(rstring(std::string("a\0b", 3)).substrFrom(1)), std::string("\0b", 2));
}

struct UntilCase {
  std::string text;
  int from;
  char c;
  std::string expected;
};

// substrUntil returns the text from from up to, not including, the next c. The search starts at
// from, so from 4 in "key=value" yields "value". A from at or past the length gives "".
TEST(StrSubstrTest, SubstrUntil) {
  const std::vector<UntilCase> cases = {
      {"key=value", 0, '=', "key"},
      {"novalue", 0, '=', "novalue"},
      {"key=value", 4, '=', "value"},
      {"a=b=c", 2, '=', "b"},
      {"key=value", -3, '=', "key"},
      {"key=value", 9, '=', ""},
      {"key=value", 10, '=', ""},
      {"=x", 0, '=', ""},
      {std::string("ab\0cd", 5), 0, '=', "ab"},  // no c: the rest read as a C string
      {std::string("ab\0c=d", 6), 0, '=', std::string("ab\0c", 4)},
  };
  for (const UntilCase& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
    EXPECT_EQ(str(rstring(c.text).substrUntil(c.from, c.c)), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Case changes and character transformations

TEST(StrTransformTest, CaseChangesTouchOnlyAsciiLettersUpToTheFirstNul) {
  // Only A–Z and a–z change; digits, spaces and bytes 0xc4, 0xe4 pass through. Bytes after the
  // first NUL are left as they are.
  EXPECT_EQ(str(RString("AbC xYz 09 \xc4\xe4").toLower()), "abc xyz 09 \xc4\xe4");
  EXPECT_EQ(str(RString("AbC xYz 09 \xc4\xe4").toUpper()), "ABC XYZ 09 \xc4\xe4");
  EXPECT_EQ(str(rstring(std::string("AB\0CD", 5)).toLower()), std::string("ab\0CD", 5));
  EXPECT_EQ(str(rstring(std::string("ab\0cd", 5)).toUpper()), std::string("AB\0cd", 5));
  // '@', '[', '`' and '{' sit right beside the two letter ranges. They must not be shifted by
  // either case change.
  EXPECT_EQ(str(RString("@[`{").toLower().toUpper()), "@[`{");
}

TEST(StrTransformTest, ReplaceCharNegateSqueeze) {
  EXPECT_EQ(str(RString("a.b.c").replaceChar('.', '/')), "a/b/c");
  // replaceChar walks the full length, so both NULs become '-' and the string keeps 4 bytes.
  EXPECT_EQ(str(rstring(std::string("a\0b\0", 4)).replaceChar('\0', '-')), "a-b-");
  EXPECT_EQ(str(RString("a//b///c").squeeze('/')), "a/b/c");
  // squeeze collapses each run of the byte to one copy, and keeps a single separator at either
  // end.
  EXPECT_EQ(str(RString("//a//").squeeze('/')), "/a/");
  EXPECT_EQ(str(RString("////").squeeze('/')), "/");
  EXPECT_EQ(str(RString("abc").squeeze('/')), "abc");
  RString sq("x  y");
  sq.squeeze(' ');
  expectTerminated(sq);
  // The squeezed length drops from 4 to 3, and the terminator is moved with it.
  EXPECT_EQ(sq.length(), 3);

  // negate maps each byte b to (256 - b) mod 256. 0x01 gives 0xff, 'A' (65) gives 0xbf (191),
  // while 0x80 and 0 map to themselves. Applying it twice restores the text.
  RString n = rstring(std::string("\x01\xff\x80\0A", 5));
  n.negate();
  EXPECT_EQ(str(n), std::string("\xff\x01\x80\0\xbf", 5));
  n.negate();
  EXPECT_EQ(str(n), std::string("\x01\xff\x80\0A", 5));
}

// For equal-length keys without NULs, negating every byte reverses unsigned order. 'a' (0x61)
// becomes 0x9f and 'b' (0x62) becomes 0x9e. So "aaa" < "aab" turns into negated "aab" < negated
// "aaa", and a key can be sorted in descending order.
TEST(StrTransformTest, NegateReversesTheOrderOfEqualLengthKeys) {
  const char* keys[] = {"aaa", "aab", "abz", "b\xe4z", "zzz"};
  for (const char* a : keys) {
    for (const char* b : keys) {
      RString na(a);
      RString nb(b);
      na.negate();
      nb.negate();
      EXPECT_EQ(RString(a) < RString(b), nb < na) << a << " " << b;
    }
  }
}

TEST(StrTransformTest, StripAndAddCR) {
  // stripCR drops every CR, not only those before LF, so "\r\r" becomes empty. addCR puts a CR
  // before each LF.
  EXPECT_EQ(str(RString("a\r\nb\r").stripCR()), "a\nb");
  EXPECT_EQ(str(RString("\r\r").stripCR()), "");
  EXPECT_EQ(str(RString("a\nb\n").addCR()), "a\r\nb\r\n");
  EXPECT_EQ(str(RString("\n").addCR()), "\r\n");
  EXPECT_EQ(str(RString("a\r\nb").stripCR().addCR()), "a\r\nb");
  // Nothing to change: the representation is kept (no copy).
  RString plain("no line ends");
  RString shared(plain);
  plain.stripCR();
  plain.addCR();
  // With no CR and no LF, both calls leave the shared representation in place: the pointers still
  // match.
  EXPECT_EQ(plain.chars(), shared.chars());
  // The other holder keeps its text.
  RString crlf("x\r\ny");
  RString keep(crlf);
  crlf.stripCR();
  EXPECT_EQ(str(keep), "x\r\ny");
  EXPECT_EQ(str(crlf), "x\ny");
}

// ---------------------------------------------------------------------------
// replaceAll and replaceWord

struct ReplaceCase {
  const char* text;
  const char* from;
  const char* to;
  bool ignoreCase;
  const char* expected;
};

// Matches are replaced left to right without overlap, and inserted text is not searched again.
// "aaa" with "aa" gives "ba", and "a.b.c" with "." to ".." gives "a..b..c". An empty or too long
// pattern leaves the text alone. With ignoreCase set, only matching ignores case; the replacement
// is inserted as given.
TEST(StrReplaceTest, ReplaceAll) {
  const std::vector<ReplaceCase> cases = {
      {"banana", "a", "xy", false, "bxynxynxy"},
      {"BANANA", "a", "xy", true, "BxyNxyNxy"},
      {"BANANA", "a", "xy", false, "BANANA"},
      {"banana", "an", "", false, "ba"},
      {"aaaa", "aa", "b", false, "bb"},
      {"aaa", "aa", "b", false, "ba"},
      {"abc", "abc", "x", false, "x"},
      {"abc", "c", "xyz", false, "abxyz"},
      {"abc", "", "x", false, "abc"},
      {"", "a", "x", false, ""},
      {"abc", "abcd", "x", false, "abc"},
      {"Hello HELLO hello", "hello", "x", true, "x x x"},
      {"Hello HELLO hello", "HeLLo", "<&>", true, "<&> <&> <&>"},
      {"a.b.c", ".", "..", false, "a..b..c"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": " + c.from + " -> " + c.to);
    RString s(c.text);
    s.replaceAll(c.from, c.to, c.ignoreCase);
    EXPECT_EQ(str(s), c.expected);
    expectTerminated(s);
  }
}

// The text has NULs between words. Every occurrence must be found and replaced, and a pattern that
// itself contains a NUL ("A\0b") must match without regard to case.
TEST(StrReplaceTest, IgnoringCaseFindsMatchesAfterANul) {
  // toLower stops at a NUL; the case-blind search must not.
  RString s = rstring(std::string("Home\0HOME home", 14));
  s.replaceAll("hOmE", "x", true);
  EXPECT_EQ(str(s), std::string("x\0x x", 5));
  RString p = rstring(std::string("a\0B a\0b", 7));
  p.replaceAll(rstring(std::string("A\0b", 3)), "-", true);
  EXPECT_EQ(str(p), "- -");
  RString w = rstring(std::string("Cat\0CAT cat", 11));
  w.replaceWord("cat", "dog", rstring(std::string("\0 ", 2)), true);
  EXPECT_EQ(str(w), std::string("dog\0dog dog", 11));
}

// Each argument is the string being changed. s.replaceAll(s, "z") gives "z", and replacing "a" in
// "ab" with t itself gives "abb", so both arguments are read before s changes.
TEST(StrReplaceTest, ReplaceAllWithItselfAsArgument) {
  RString s("abc");
  s.replaceAll(s, "z", false);
  EXPECT_EQ(str(s), "z");
  RString t("ab");
  t.replaceAll("a", t, false);
  EXPECT_EQ(str(t), "abb");
}

struct ReplaceWordCase {
  const char* text;
  const char* from;
  const char* to;
  const char* delimiters;
  bool ignoreCase;
  const char* expected;
};

// A match is replaced only when it touches the text's start or end or a delimiter byte on each
// side. That is why "concat", "catcat" and "cats" keep their "cat". An empty delimiter list means
// only a whole-text match qualifies, and an empty pattern changes nothing.
TEST(StrReplaceTest, ReplaceWord) {
  const std::vector<ReplaceWordCase> cases = {
      {"cat concat cat", "cat", "dog", " ", false, "dog concat dog"},
      {"cat", "cat", "dog", " ", false, "dog"},
      {"cat,cat;cat", "cat", "dog", ",;", false, "dog,dog;dog"},
      {"catcat cat", "cat", "dog", " ", false, "catcat dog"},
      {"cats cat", "cat", "dog", " ", false, "cats dog"},
      {"Cat CAT cAt", "cat", "dog", " ", true, "dog dog dog"},
      {"Cat CAT", "cat", "dog", " ", false, "Cat CAT"},
      {"catxcat", "cat", "dog", "X", false, "catxcat"},
      {"catxcat", "cat", "dog", "X", true, "dogxdog"},  // the delimiters are lower-cased too
      {"catXcat", "cat", "dog", "X", false, "dogXdog"},
      {"cat cat", "cat", "dog", "", false, "cat cat"},
      {"a b", "", "x", " ", false, "a b"},
  };
  for (const ReplaceWordCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ": " + c.from + " -> " + c.to);
    RString s(c.text);
    s.replaceWord(c.from, c.to, c.delimiters, c.ignoreCase);
    EXPECT_EQ(str(s), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Entity decoding and folding

struct TextCase {
  std::string input;
  std::string expected;
};

// Named references are case-sensitive. Decimal references take the values 9, 32 to 126 and 160 to
// 255; anything else stays literal, including hex forms, signs that make the value negative, and
// numbers too large to hold. A missing ';' is allowed at the end of text or before whitespace, and
// only one ';' is consumed.
TEST(StrEntityTest, DecodeEntities) {
  const std::vector<TextCase> cases = {
      {"a &amp; b &lt;c&gt; &#65;", "a & b <c> A"},
      {"&#TAB;", "\t"},
      {"&#SPACE;", " "},
      {"&#tab;", "&#tab;"},
      {"&nosuch;", "&nosuch;"},
      {"&", "&"},
      {"a & b", "a & b"},
      {"&&amp;", "&&"},
      {"&#300;", "&#300;"},
      {"&#0;", "&#0;"},
      {"&#;", "&#;"},
      {"&#", "&#"},
      {"&#9;", "\t"},
      {"&#10;", "&#10;"},
      {"&#31;&#32;&#126;&#127;&#159;&#160;&#255;&#256;", "&#31; ~&#127;&#159;\xa0\xff&#256;"},
      {"&#065;&#+66;&#-67;&#68x;&#x45;", "AB&#-67;&#68x;&#x45;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&lt", "<"},
      {"x&lt", "x<"},
      {"&amp x", "& x"},
      {"&amp\tx", "&\tx"},
      {"&amp\nx", "&\nx"},
      {"&amp;;", "&;"},
      {"&AMP;&Amp;", "&AMP;&Amp;"},
      {"&auml;&Auml;&szlig;", "\xe4\xc4\xdf"},
      {"&brkbar;&hibar;&Dstrok;", "\xa6\xaf\xd0"},
      {"&#60;&#62;", "<>"},
      {"no entities \xe4", "no entities \xe4"},
      {std::string("a&amp;\0&lt;", 11), "a&"},  // an embedded NUL ends the text
      {std::string("&amp\0x", 6), "&"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    RString s = rstring(c.input);
    s.decodeEntities();
    EXPECT_EQ(str(s), c.expected);
    expectTerminated(s);
  }
}

// Without any '&' there is nothing to decode, so the representation stays shared with its copy.
TEST(StrEntityTest, DecodeWithoutAmpersandKeepsTheRepresentation) {
  RString s("plain text");
  RString shared(s);
  s.decodeEntities();
  EXPECT_EQ(s.chars(), shared.chars());
}

// 100000 ampersands, none starting a reference, must come back unchanged from both decode and
// fold. The text is far larger than any buffer sizes exercised elsewhere.
TEST(StrEntityTest, DecodeLongRunsOfAmpersands) {
  std::string amps(100000, '&');
  RString s(amps.c_str());
  s.decodeEntities();
  EXPECT_EQ(str(s), amps);
  RString f(amps.c_str());
  f.foldToAscii();
  EXPECT_EQ(str(f), amps);
}

// Unlike decoding, folding keeps "&lt" and "&eacute" literal when they lack ';' at the end of
// text. It still lower-cases them, so "&EACUTE" gives "&eacute". A decimal reference needs no ';'
// at the end, a decoded tab is then dropped as a control byte, and "&#38;" folds to "&" without
// being read again.
TEST(StrEntityTest, FoldToAscii) {
  const std::vector<TextCase> cases = {
      {"M\xfcller", "mueller"},
      {"HeLLo World 42!", "hello world 42!"},
      {"a\tb\nc\rd\x01"
       "e\x7f"
       "f",
       "abcdef"},
      {"a&#TAB;b", "a\tb"},
      {"a&#SPACE;b", "a b"},
      {"&yen;", ""},
      {"&eacute", "&eacute"},
      {"&EACUTE", "&eacute"},
      {"x &eacute", "x &eacute"},
      {"&eacute;", "e"},
      {"&Eacute x", "e x"},
      {"&Eacute\tx", "ex"},  // the tab stays in the text and is dropped as a control character
      {"&lt", "&lt"},
      {"&#60", "<"},  // numeric references are read up to the end
      {"&#65;", "a"},
      {"&#228;", "ae"},
      {"&#9;", ""},
      {"&#38;", "&"},
      {"&#164;", ""},
      {"&#127;", "&#127;"},
      {"&#300;", "&#300;"},
      {"&nbsp;", " "},
      {"\xa0", " "},
      {"&quot;", "\""},
      {"\"", "\""},
      {"&THORN;&thorn;&eth;", ""},
      {"\xde\xfe\xf0", ""},
      {"AB&amp;CD", "ab&cd"},
      {"&AMP;", "&amp;"},
      {"&nosuch; x", "&nosuch; x"},
      {"&", "&"},
      {"\xc4\xd6\xdc\xdf\xe4\xf6\xfc", "aeoeuessaeoeue"},
      {"\xc0\xc1\xc2\xc3\xc5\xc6\xc7\xc8\xc9\xca\xcb", "aaaaaaeceeee"},
      {"S\xe3o Paulo, Espa\xf1"
       "a",
       "sao paulo, espana"},
      {"<b>&lt;i&gt;</b>", "<b><i></b>"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("&amp\0x", 6), "&"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    RString s = rstring(c.input);
    s.foldToAscii();
    EXPECT_EQ(str(s), c.expected);
    expectTerminated(s);
  }
}

// Each 10-byte unit (one high byte, "X", "&szlig;", a tab) folds to the 5 bytes "aexss". 5000
// units check the output across many buffer growths.
TEST(StrEntityTest, FoldLongTextsWithExpansions) {
  std::string in;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    in += "\xe4X&szlig;\t";
    expected += "aexss";
  }
  RString s(in.c_str());
  s.foldToAscii();
  EXPECT_EQ(str(s), expected);
  // 3000 bytes of 0xfc fold to 2 bytes each, so the output of 6000 bytes is twice the input and
  // must outgrow its first buffer.
  std::string umlauts(3000, '\xfc');
  RString u(umlauts.c_str());
  u.foldToAscii();
  EXPECT_EQ(u.length(), 6000);
  expectTerminated(u);
}

// Every byte folds as the tables say: the fold text of its row, else itself
// lower-cased when plain, else nothing.
TEST(StrEntityTest, EverySingleByteFolds) {
  std::string foldOf[256];
  bool hasText[256] = {};
  for (int i = 0; i < kEntityCount; ++i) {
    if (kEntityTable[i].fold[0] != '\0') {
      foldOf[kEntityTable[i].code] = kEntityTable[i].fold;
      hasText[kEntityTable[i].code] = true;
    }
  }
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::string expected;
    if (hasText[c]) {
      expected = foldOf[c];
    } else if (c == '&') {
      expected = "&";
    } else if (c >= 32 && c <= 126) {
      expected = std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    char one = static_cast<char>(c);
    // A one-byte string built by length, so any high byte can be folded alone.
    RString s(&one, 1);
    s.foldToAscii();
    EXPECT_EQ(str(s), expected);
  }
}

// Every decimal reference decodes and folds as the accepted codes say.
TEST(StrEntityTest, EveryDecimalReference) {
  for (int v = 0; v < 300; ++v) {
    SCOPED_TRACE(v);
    std::string ref = "&#" + std::to_string(v) + ";";
    // The decimal values decoding accepts, the same ranges the DecodeEntities cases show; every
    // other value stays as its literal reference.
    bool accepted = v == 9 || (v >= 32 && v <= 126) || (v >= 160 && v <= 255);
    RString d(ref.c_str());
    d.decodeEntities();
    // An accepted value decodes to exactly one byte of that value; a rejected one leaves the
    // reference unchanged.
    EXPECT_EQ(str(d), accepted ? std::string(1, static_cast<char>(v)) : ref);
    RString f(ref.c_str());
    f.foldToAscii();
    if (!accepted) {
      EXPECT_EQ(str(f), ref);
    } else {
      char one = static_cast<char>(v);
      RString direct(&one, 1);
      direct.foldToAscii();
      if (v == '&') {
        EXPECT_EQ(str(f), "&");
      } else {
        // Folding an accepted reference must give what folding its byte directly gives. For
        // example, 228 and the byte 0xe4 both give "ae".
        EXPECT_EQ(str(f), str(direct));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The entity table

TEST(StrEntityTableTest, HasOneHundredSortedRows) {
  // The table must be strictly ascending by strcmp, which findEntity's insertion positions below
  // depend on. Upper-case letters sort before lower-case, so "AElig" is row 0 and "amp" is row 35.
  ASSERT_EQ(kEntityCount, 100);
  for (int i = 1; i < kEntityCount; ++i) {
    SCOPED_TRACE(kEntityTable[i].name);
    EXPECT_LT(std::strcmp(kEntityTable[i - 1].name, kEntityTable[i].name), 0);
  }
  EXPECT_STREQ(kEntityTable[0].name, "AElig");
  EXPECT_STREQ(kEntityTable[35].name, "amp");
  EXPECT_STREQ(kEntityTable[99].name, "yuml");
}

// Each listed name must be found, with the expected code and fold text. An empty fold string means
// the character folds away to nothing.
TEST(StrEntityTableTest, SpotCheckRows) {
  struct Row {
    const char* name;
    int code;
    const char* fold;
  };
  const Row rows[] = {
      {"AElig", 198, "ae"}, {"Auml", 196, "ae"},  {"Dstrok", 208, "d"}, {"THORN", 222, ""},
      {"amp", 38, "&"},     {"brkbar", 166, ""},  {"eth", 240, ""},     {"gt", 62, ">"},
      {"hibar", 175, ""},   {"lt", 60, "<"},      {"nbsp", 160, " "},   {"quot", 34, "\""},
      {"szlig", 223, "ss"}, {"thorn", 254, ""},   {"uuml", 252, "ue"},  {"yen", 165, ""},
      {"yuml", 255, "y"},   {"Oslash", 216, "o"}, {"ordf", 170, ""},    {"shy", 173, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int pos = -1;
    ASSERT_TRUE(findEntity(r.name, pos));
    EXPECT_EQ(kEntityTable[pos].code, r.code);
    EXPECT_STREQ(kEntityTable[pos].fold, r.fold);
  }
}

// Every row must be found at its own index. It must decode to its code byte, and fold to the same
// text whether written as a reference or as the raw byte.
TEST(StrEntityTableTest, EveryRowDecodesToItsCodeAndFoldsToItsText) {
  for (int i = 0; i < kEntityCount; ++i) {
    const EntityRow& row = kEntityTable[i];
    SCOPED_TRACE(row.name);
    int pos = -1;
    EXPECT_TRUE(findEntity(row.name, pos));
    EXPECT_EQ(pos, i);
    std::string ref = std::string("&") + row.name + ";";
    RString d(ref.c_str());
    d.decodeEntities();
    EXPECT_EQ(str(d), std::string(1, static_cast<char>(row.code)));
    RString f(ref.c_str());
    f.foldToAscii();
    EXPECT_EQ(str(f), row.fold);
    // The Latin-1 character itself folds to the same text.
    char one = static_cast<char>(row.code);
    RString c(&one, 1);
    c.foldToAscii();
    EXPECT_EQ(str(c), row.fold);
  }
}

struct FindCase {
  const char* name;
  bool found;
  int pos;
};

// When the name is missing, findEntity returns false and sets pos to where the name would be
// inserted. "zz" and "\xff" go after all 100 rows, "AMP" at 1, and "" at 0.
TEST(StrEntityTableTest, FindEntityPositions) {
  const std::vector<FindCase> cases = {
      {"amp", true, 35},  {"yuml", true, 99}, {"AElig", true, 0},   {"zz", false, 100},
      {"ABC", false, 0},  {"AMP", false, 1},  {"Amp", false, 4},    {"", false, 0},
      {"amq", false, 36}, {"a", false, 30},   {"\xff", false, 100},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    int pos = -1;
    EXPECT_EQ(findEntity(c.name, pos), c.found);
    EXPECT_EQ(pos, c.pos);
    // A not-found name would be inserted at pos: it sorts between its neighbours.
    if (!c.found) {
      if (pos > 0) {
        EXPECT_GT(std::strcmp(c.name, kEntityTable[pos - 1].name), 0);
      }
      if (pos < kEntityCount) {
        EXPECT_LT(std::strcmp(c.name, kEntityTable[pos].name), 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tokenizing

std::vector<std::string> tokensWithSet(const RString& s, const char* delims,
                                       std::vector<int>* positions) {
  // Collects tokens through the DelimiterSet overload. After each token it optionally records the
  // position nextToken left behind.
  std::vector<std::string> out;
  DelimiterSet set;
  // The delimiters are given by explicit length, so any byte value can be a delimiter.
  set.set(delims, static_cast<int>(std::strlen(delims)));
  int pos = 0;
  RString token;
  while (s.nextToken(pos, set, token)) {
    out.push_back(str(token));
    if (positions) positions->push_back(pos);
  }
  return out;
}

struct TokenCase {
  std::string text;
  const char* delims;
  std::vector<std::string> tokens;
};

// All four overloads must agree: a prepared set, a C string with a cache, an RString with a cache,
// and a single char when the list has exactly one byte. Runs of delimiters produce no empty
// tokens, and a NUL ends tokenizing.
TEST(StrTokenTest, AllOverloadsYieldTheSameTokens) {
  const std::vector<TokenCase> cases = {
      {"  a,b ,,c ", " ,", {"a", "b", "c"}},
      {"one two  three", " ", {"one", "two", "three"}},
      {"single", " ", {"single"}},
      {" ,, ", " ,", {}},
      {"", " ", {}},
      {"a\tb", " ", {"a\tb"}},
      {std::string("ab cd\0ef gh", 11), " ", {"ab", "cd"}},  // a NUL ends the tokens
      {"x\xe4y\xe4z", "\xe4", {"x", "y", "z"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    RString s = rstring(c.text);
    EXPECT_EQ(tokensWithSet(s, c.delims, nullptr), c.tokens);

    std::vector<std::string> viaCstr;
    std::vector<std::string> viaRString;
    DelimiterSet cache1;
    DelimiterSet cache2;
    RString token;
    int pos = 0;
    while (s.nextToken(pos, c.delims, cache1, token)) viaCstr.push_back(str(token));
    pos = 0;
    while (s.nextToken(pos, RString(c.delims), cache2, token)) viaRString.push_back(str(token));
    EXPECT_EQ(viaCstr, c.tokens);
    EXPECT_EQ(viaRString, c.tokens);
    if (std::strlen(c.delims) == 1) {
      std::vector<std::string> viaChar;
      pos = 0;
      while (s.nextToken(pos, c.delims[0], token)) viaChar.push_back(str(token));
      EXPECT_EQ(viaChar, c.tokens);
    }
  }
}

// After each token, pos rests on the delimiter that ended it, or on the length when the token runs
// to the end. In "  a,b ,,c ", a ends at 3 (','), b at 5 (' ') and c at 9. In "ab,cd", the two
// tokens end at 2 and 5.
TEST(StrTokenTest, PositionIsLeftOnTheEndingDelimiter) {
  std::vector<int> positions;
  EXPECT_EQ(tokensWithSet("  a,b ,,c ", " ,", &positions),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(positions, (std::vector<int>{3, 5, 9}));
  positions.clear();
  tokensWithSet("ab,cd", ",", &positions);
  EXPECT_EQ(positions, (std::vector<int>{2, 5}));
}

// When no token remains, nextToken returns false and leaves both pos and token as they were. This
// covers all-delimiter text, a negative pos, pos at the length, and pos past it.
TEST(StrTokenTest, FailureChangesNeitherPositionNorToken) {
  RString token("keep");
  int pos = 0;
  EXPECT_FALSE(RString("   ").nextToken(pos, ' ', token));
  DelimiterSet set;
  set.set(" ,", 2);
  EXPECT_FALSE(RString(" , ,").nextToken(pos, set, token));
  EXPECT_EQ(pos, 0);
  pos = -1;
  EXPECT_FALSE(RString("abc").nextToken(pos, set, token));
  EXPECT_EQ(pos, -1);
  pos = 3;
  EXPECT_FALSE(RString("abc").nextToken(pos, set, token));
  EXPECT_EQ(pos, 3);
  pos = 99;
  EXPECT_FALSE(RString("abc").nextToken(pos, 'x', token));
  EXPECT_EQ(pos, 99);
  EXPECT_EQ(str(token), "keep");
}

// A new DelimiterSet marks no byte. Setting the same delimiters again keeps the stored source, the
// same pointer, so nothing is rebuilt. New delimiters replace the old ones entirely.
TEST(StrTokenTest, DelimiterSetIsRebuiltOnlyOnChange) {
  DelimiterSet set;
  EXPECT_EQ(set.source().length(), 0);
  for (int c = 0; c < 256; ++c) EXPECT_FALSE(set.isDelimiter(static_cast<unsigned char>(c)));
  set.set(" \t", 2);
  EXPECT_TRUE(set.isDelimiter(' '));
  EXPECT_TRUE(set.isDelimiter('\t'));
  EXPECT_FALSE(set.isDelimiter('a'));
  const char* source = set.source().chars();
  set.set(" \t", 2);  // unchanged: nothing rebuilt
  EXPECT_EQ(set.source().chars(), source);
  set.set(" ", 1);  // tab is an ordinary character again
  EXPECT_TRUE(set.isDelimiter(' '));
  EXPECT_FALSE(set.isDelimiter('\t'));
  EXPECT_EQ(str(set.source()), " ");
  set.set("\xff", 1);
  EXPECT_TRUE(set.isDelimiter(0xff));
  EXPECT_FALSE(set.isDelimiter(' '));
  set.set("", 0);
  EXPECT_FALSE(set.isDelimiter(0xff));
  EXPECT_EQ(set.source().length(), 0);

  // The caching overload switches its set when the delimiters change.
  DelimiterSet cache;
  RString s("a b\tc");
  RString token;
  int pos = 0;
  // The first call builds the cache from " \t". The next call passes " " alone, so the cache must
  // switch and the tab becomes part of the token "b\tc".
  ASSERT_TRUE(s.nextToken(pos, " \t", cache, token));
  EXPECT_EQ(str(token), "a");
  ASSERT_TRUE(s.nextToken(pos, " ", cache, token));
  EXPECT_EQ(str(token), "b\tc");
}

// ---------------------------------------------------------------------------
// Reading lines

TEST(StrReadLineTest, ReadsLinesAndConsumesTheDelimiter) {
  // readLine consumes the delimiter and returns the text before it. The last line needs no
  // delimiter, and reading once more after end of stream returns "".
  std::istringstream in("one\ntwo");
  EXPECT_EQ(str(RString::readLine(in, '\n')), "one");
  EXPECT_EQ(str(RString::readLine(in, '\n')), "two");
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(str(RString::readLine(in, '\n')), "");
}

TEST(StrReadLineTest, LongLinesComeBackWhole) {
  // Line lengths sit just below, at and above 512 and 1024 bytes. Each must come back whole,
  // whether it ends with a delimiter or with end of stream.
  for (int n : {509, 510, 511, 512, 1020, 1021, 2000, 5000}) {
    SCOPED_TRACE(n);
    std::string line;
    for (int i = 0; i < n; ++i) line += static_cast<char>('a' + i % 26);
    std::istringstream in(line + "\n" + line + "\nlast");
    EXPECT_EQ(str(RString::readLine(in, '\n')), line);
    EXPECT_EQ(str(RString::readLine(in, '\n')), line);
    EXPECT_EQ(str(RString::readLine(in, '\n')), "last");
    std::istringstream atEnd(line);
    EXPECT_EQ(str(RString::readLine(atEnd, '\n')), line);
  }
}

// Two delimiters in a row yield an empty line or field rather than being skipped. Any character
// can serve as the delimiter.
TEST(StrReadLineTest, EmptyLinesAndOtherDelimiters) {
  std::istringstream in("a\n\nb\n");
  EXPECT_EQ(str(RString::readLine(in, '\n')), "a");
  EXPECT_EQ(str(RString::readLine(in, '\n')), "");
  EXPECT_EQ(str(RString::readLine(in, '\n')), "b");
  std::istringstream fields("x;y;;z");
  EXPECT_EQ(str(RString::readLine(fields, ';')), "x");
  EXPECT_EQ(str(RString::readLine(fields, ';')), "y");
  EXPECT_EQ(str(RString::readLine(fields, ';')), "");
  EXPECT_EQ(str(RString::readLine(fields, ';')), "z");
}

// ---------------------------------------------------------------------------
// Representations in one block

// A created representation, counted while the object lives.
class Created {
 public:
  // Holds one reference for its lifetime: create's result is referenced here and unreferenced in
  // the destructor.
  Created(const char* p, int32_t n, int32_t capacity) : rep_(StringRep::create(p, n, capacity)) {
    rep_->ref();
  }
  ~Created() { rep_->unref(); }
  // Copying would unref the same representation twice, so copying and assigning are deleted.
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  StringRep* operator->() const { return rep_; }
  // The byte array lies right after the object, in the same block.
  bool oneBlock() const {
    // True when the bytes begin right after the StringRep object itself, meaning one allocation
    // holds both.
    return rep_->data() == reinterpret_cast<char*>(rep_) + sizeof(StringRep);
  }

 private:
  StringRep* rep_;
};

// With capacity 0, the capacity is the smallest power of two above n, at least 16: 15 → 16, 16 →
// 32, 100 → 128. Past 4095 bytes the array is allocated separately. An explicit capacity is kept
// unless below n + 1, so 2 becomes 4. size() excludes the NUL and length() includes it.
TEST(StrRepTest, CreateTakesTheCapacityAskedForOrThatOfGrowth) {
  const std::string text(5000, 'x');
  struct Case {
    int32_t n, capacity, expectCapacity;
    bool oneBlock;
  } cases[] = {
      {3, 0, 16, true},      {15, 0, 16, true},      {16, 0, 32, true}, {100, 0, 128, true},
      {4095, 0, 4096, true}, {4096, 0, 8192, false},  // beyond 4 KB: an array of its own
      {3, 10, 10, true},     {3, 4, 4, true},        {3, 2, 4, true},   {0, 0, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " bytes, capacity " + std::to_string(c.capacity));
    Created rep(text.data(), c.n, c.capacity);
    EXPECT_EQ(rep->size(), c.n);
    EXPECT_EQ(rep->length(), c.n + 1);
    EXPECT_EQ(rep->capacity(), c.expectCapacity);
    EXPECT_EQ(rep.oneBlock(), c.oneBlock);
    EXPECT_EQ(std::string(rep->data(), c.n), text.substr(0, c.n));
    EXPECT_EQ(rep->data()[c.n], '\0');
  }
  // A null source gives an empty, terminated representation, whatever count is passed.
  Created none(nullptr, 5, 1);
  EXPECT_EQ(none->size(), 0);
  EXPECT_EQ(none->data()[0], '\0');
}

// "abc" with capacity 5: adding "d" makes 4 bytes + NUL = 5 and stays in the block. Adding "e"
// needs 6, so the bytes move to a separate array of doubled capacity 10.
TEST(StrRepTest, ACreatedBlockGrowsReleasesResetsAndAdoptsAsABuffer) {
  Created grown("abc", 3, 5);
  const char* inBlock = grown->data();
  grown->append_("d", 1);  // fills the block exactly
  EXPECT_EQ(grown->data(), inBlock);
  grown->append_("e", 1);  // moves to an array of its own, doubling
  EXPECT_NE(grown->data(), inBlock);
  EXPECT_EQ(grown->capacity(), 10);
  EXPECT_EQ(std::string(grown->data(), grown->length()), std::string("abcde\0", 6));

  Created released("hello", 5, 8);
  // release hands back a new[] array that the caller must delete[], and leaves data() null.
  char* copy = released->release();  // a new[] array, not the block's bytes
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(released.oneBlock());
  EXPECT_EQ(std::string(copy, 6), std::string("hello\0", 6));
  delete[] copy;
  EXPECT_EQ(released->data(), nullptr);
  // After release, appending starts a fresh separate array, at the default capacity of 16.
  released->append_char('\0');  // the terminating NUL, in a fresh array
  EXPECT_EQ(released->capacity(), 16);

  Created kept("hello", 5, 8);
  // Adopting the block's own bytes with a new length keeps them in the block rather than treating
  // them as a separate array.
  kept->adopt(3, kept->data(), kept->capacity());  // its own bytes stay in the block
  EXPECT_TRUE(kept.oneBlock());
  EXPECT_EQ(kept->length(), 3);

  Created adopting("hello", 5, 8);
  char* fresh = new char[3];
  std::memcpy(fresh, "hi", 3);
  // The representation now owns fresh, and it must not be deleted here, or it would be freed
  // twice.
  adopting->adopt(3, fresh, 3);  // owned from now on, freed with the representation
  EXPECT_EQ(adopting->data(), fresh);

  Created reset("hello", 5, 8);
  // reset leaves no array and zero capacity. The next append allocates from scratch, at capacity
  // 16.
  reset->reset();
  EXPECT_EQ(reset->data(), nullptr);
  EXPECT_EQ(reset->capacity(), 0);
  reset->append_char('\0');
  EXPECT_EQ(reset->capacity(), 16);
}

// A 2 MiB C string grows past 1 MiB, which must print exactly this one warning line on stderr
// while still producing the whole text.
TEST(StrRepTest, LongCStringsGrowAsABufferWithItsWarning) {
  std::string big(2 * 1024 * 1024, 'b');
  zrtest::StderrCapture capture;
  RString s(big.c_str());
  EXPECT_EQ(s.length(), static_cast<int>(big.size()));
  expectTerminated(s);
  EXPECT_EQ(capture.text(), "OBuffer::do_enlarge_(): size exceeds 1 Mb!\n");
}

// The operations that build a new text keep it on the stack up to 256 bytes
// and on the heap beyond; either way the result is a private, terminated
// representation that grows on the next append.
TEST(StrRepTest, BuiltTextsAcrossTheStackBoundary) {
  for (int n : {1, 127, 128, 254, 255, 256, 257, 1023, 1024, 1025, 3000}) {
    SCOPED_TRACE(n);
    const std::string upper(static_cast<size_t>(n), 'A');
    RString original(upper.c_str());
    RString folded(original);
    folded.foldToAscii();
    EXPECT_EQ(str(folded), std::string(static_cast<size_t>(n), 'a'));
    EXPECT_EQ(str(original), upper);
    expectTerminated(folded);
    folded += '!';
    EXPECT_EQ(folded.length(), n + 1);
    expectTerminated(folded);

    RString doubled(upper.c_str());
    // Each 'A' becomes "bb", so the output is twice the input and outgrows any size guessed from
    // the input length.
    doubled.replaceAll("A", "bb", false);  // the output grows past its first guess
    EXPECT_EQ(str(doubled), std::string(2 * static_cast<size_t>(n), 'b'));
    expectTerminated(doubled);

    std::string entities;
    for (int i = 0; i < n; ++i) entities += "&lt;";
    RString decoded(entities.c_str());
    decoded.decodeEntities();
    // Each 4-byte "&lt;" decodes to one byte, so the output is a quarter of the input.
    EXPECT_EQ(str(decoded), std::string(static_cast<size_t>(n), '<'));
    decoded.append("xy", 2);
    EXPECT_EQ(decoded.length(), n + 2);
    expectTerminated(decoded);
  }
}

// ---------------------------------------------------------------------------
// Adopting constructor checks (fatal assertions)

char* heapCopy(const char* p, int n) {
  // Copies exactly n bytes into a new[] array and adds no terminator, so the caller decides
  // whether a NUL is included.
  char* buf = new char[n];
  std::memcpy(buf, p, static_cast<size_t>(n));
  return buf;
}

// The 3-byte array has no NUL in its last byte. Adopting it must abort with SIGABRT and exactly
// this one-line message on stderr.
TEST(StrDeathTest, AdoptingAnArrayWithoutNulAborts) {
  EXPECT_EXIT(
      RString(EAT_ADOPT, heapCopy("abc", 3), 3), testing::KilledBySignal(SIGABRT),
      "^Orbelline assertion failed: StringRep::StringRep\\(EAT\\) string is not 0 terminated!; "
      "file: src/common/utils/str; line: [0-9]+\n$");
}

// An EAT value other than EAT_ADOPT must abort, whether it reaches StringRep through RString or is
// passed to StringRep directly.
TEST(StrDeathTest, AdoptingWithAWrongMarkerAborts) {
  EXPECT_EXIT(
      RString(static_cast<EAT>(3), heapCopy("ab", 3), 3), testing::KilledBySignal(SIGABRT),
      "^Orbelline assertion failed: StringRep::StringRep\\(EAT\\) enum is not set properly; "
      "file: src/common/utils/str; line: [0-9]+\n$");
  EXPECT_EXIT(
      StringRep(static_cast<EAT>(16), heapCopy("ab", 3), 3), testing::KilledBySignal(SIGABRT),
      "^Orbelline assertion failed: StringRep::StringRep\\(EAT\\) enum is not set properly; "
      "file: src/common/utils/str; line: [0-9]+\n$");
}

// RString checks the marker before passing anything on, so even a null array with length 0 aborts
// with RString's own message.
TEST(StrDeathTest, RStringChecksItsOwnMarker) {
  EXPECT_EXIT(RString(static_cast<EAT>(3), nullptr, 0), testing::KilledBySignal(SIGABRT),
              "^Orbelline assertion failed: RString::RString\\(EAT\\) enum is not set properly; "
              "file: src/common/utils/str; line: [0-9]+\n$");
}

}  // namespace
