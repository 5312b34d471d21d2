/*
 * Tests the ZRType value family: 32- and 64-bit unsigned numbers, timestamps, booleans, text, and
 * text-plus-number values. Each type has a display form, a stored form and a raw byte form. The
 * tests read every form back into a blank value that ZRType::create builds from the type id. They
 * also check that memcmp of raw bytes orders number values the same way compare() does, that
 * malformed input leaves a value unchanged, that size follows the text, and how type names map to
 * ids, including out-of-range results.
 */
#include "common/utils/zrtype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/utils/environ.h"
#include "kit/strings.h"

namespace {

using zrtest::str;

// Copies size() bytes from raw() into a vector, so whole byte forms can be compared with EXPECT_EQ
// and printed on failure.
std::vector<unsigned> rawBytes(const ZRType& v) {
  const unsigned char* p = v.raw();
  return std::vector<unsigned>(p, p + v.size());
}

// Folds memcmp's result of any magnitude to -1, 0 or 1, the same range compare() returns.
int sign(int v) { return (v > 0) - (v < 0); }

// One value per type: its forms, and the raw bytes it must produce.
struct FormCase {
  const char* label;
  std::shared_ptr<ZRType> value;
  const char* display;
  const char* stored;
  std::vector<unsigned> raw;
};

std::shared_ptr<ZRType> withNumber(const char* text, uint32_t n) {
  auto v = std::make_shared<ZRVarCharHash>(RString(text), 0);
  v->setNumber(n);
  return v;
}

std::vector<FormCase> formCases() {
  // The expected hash raw form is 'a', 'b' and NUL, then the four bytes of 1 as laid out in host
  // memory. Unlike the big-endian number types, the hash keeps its number in host order, e.g. 01
  // 00 00 00 on a little-endian machine.
  std::vector<unsigned> hashRaw = {0x61, 0x62, 0};
  uint32_t one = 1;
  const unsigned char* host = reinterpret_cast<const unsigned char*>(&one);
  for (int i = 0; i < 4; ++i) hashRaw.push_back(host[i]);
  // The number rows expect big-endian raw bytes, with the high word first for u64, while the u64
  // stored form carries only the low word. Raw 0x80000000 displays as the epoch and one less
  // displays a 1969 date. Text stored forms use single quotes and double an inner quote, and raw
  // text ends with a NUL.
  return {
      {"u32", std::make_shared<ZRUnsigned32>(0x01020304u), "0x01020304", "16909060", {1, 2, 3, 4}},
      {"u32max",
       std::make_shared<ZRUnsigned32>(0xffffffffu),
       "0xffffffff",
       "4294967295",
       {0xff, 0xff, 0xff, 0xff}},
      {"u64",
       std::make_shared<ZRUnsigned64>(1u, 2u),
       "0x00000001 0x00000002",
       "2",
       {0, 0, 0, 1, 0, 0, 0, 2}},
      {"time",
       std::make_shared<ZRTimeStamp>(0x80000000u),
       "1970/01/01 00:00:00",
       "2147483648",
       {0x80, 0, 0, 0}},
      {"time1969",
       std::make_shared<ZRTimeStamp>(2147483647u),
       "1969/12/31 00:00:00",
       "2147483647",
       {0x7f, 0xff, 0xff, 0xff}},
      {"true", std::make_shared<ZRBoolean>(true), "true", "1", {1}},
      {"false", std::make_shared<ZRBoolean>(false), "false", "0", {0}},
      {"varchar",
       std::make_shared<ZRVarChar>(RString("it's"), 0),
       "it's",
       "'it''s'",
       {'i', 't', '\'', 's', 0}},
      {"varcharEmpty", std::make_shared<ZRVarChar>(0), "", "''", {0}},
      {"hash", withNumber("ab", 1), "ab", "'ab'", hashRaw},
  };
}

TEST(ZRType, FormsOfEveryType) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(str(c.value->display()), c.display);
    EXPECT_EQ(str(c.value->stored()), c.stored);
    EXPECT_EQ(c.value->size(), static_cast<int>(c.raw.size()));
    EXPECT_EQ(rawBytes(*c.value), c.raw);

    // Every form read back into a fresh value of the same type.
    std::unique_ptr<ZRType> fromRaw(ZRType::create(c.value->typeId()));
    ASSERT_NE(fromRaw, nullptr);
    // setRaw takes no length, so each type reads its own size: text up to its NUL, and for the
    // hash type also the four number bytes after it.
    fromRaw->setRaw(c.value->raw());
    EXPECT_EQ(fromRaw->compare(*c.value), 0);
    EXPECT_EQ(fromRaw->size(), c.value->size());

    std::unique_ptr<ZRType> fromDisplay(ZRType::create(c.value->typeId()));
    EXPECT_TRUE(fromDisplay->setDisplay(c.display));
    EXPECT_EQ(str(fromDisplay->display()), c.display);

    std::unique_ptr<ZRType> assigned(ZRType::create(c.value->typeId()));
    assigned->assign(*c.value);
    EXPECT_EQ(assigned->compare(*c.value), 0);
    EXPECT_EQ(rawBytes(*assigned), c.raw);
  }
}

TEST(ZRType, StoredFormsReadBack) {
  ZRUnsigned32 u;
  EXPECT_TRUE(u.setStored("16909060"));
  EXPECT_EQ(u.value(), 0x01020304u);

  // The stored form of a 64-bit value carries the low word only.
  ZRUnsigned64 w(7, 9);
  // w holds high 7 and low 9. Its stored form is "9", so reading it back gives high 0 and low 9.
  EXPECT_TRUE(w.setStored(w.stored()));
  EXPECT_EQ(w.high(), 0u);
  EXPECT_EQ(w.low(), 9u);

  ZRTimeStamp t;
  EXPECT_TRUE(t.setStored("2147483648"));
  EXPECT_EQ(t.value(), 0x80000000u);

  // Quotes are not removed when a stored text is read back.
  ZRVarChar v(0);
  // The stored text is kept as given, quotes and the doubled quote included: 7 characters plus a
  // NUL gives size 8.
  EXPECT_TRUE(v.setStored("'it''s'"));
  EXPECT_EQ(str(v.text()), "'it''s'");
  EXPECT_EQ(v.size(), 8);

  ZRVarCharHash h(RString("x"), 0);
  h.setNumber(5);
  // setStored on the hash type replaces the text and zeroes the number. The size becomes 2 text
  // bytes + NUL + 4 number bytes = 7.
  EXPECT_TRUE(h.setStored("yz"));
  EXPECT_EQ(h.number(), 0u);
  EXPECT_EQ(h.size(), 2 + 1 + 4);
}

// Decimal reading follows the C library's unsigned base-10 conversion on a
// 32-bit unsigned long.
TEST(ZRType, DecimalStoredInput) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"  42", 42},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-1", 0xffffffffu},
      {"4294967295", 0xffffffffu},
      {"4294967296", 0xffffffffu},
      {"99999999999999999999", 0xffffffffu},
  };
  // Leading blanks and '+' are accepted, and reading stops at the first non-digit; no digits gives
  // 0. "-1" wraps to 0xffffffff, and values past 32 bits saturate at 0xffffffff. setStored returns
  // true in every row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZRUnsigned32 u(5);
    EXPECT_TRUE(u.setStored(c.text));
    EXPECT_EQ(u.value(), c.want);
    ZRTimeStamp t(5);
    EXPECT_TRUE(t.setStored(c.text));
    EXPECT_EQ(t.value(), c.want);
  }
}

TEST(ZRType, BadDisplayInputKeepsValue) {
  // The 32-bit display form must be exactly "0x" followed by eight hex digits. A capital X, too
  // few or too many digits, a non-hex digit or a sign makes setDisplay fail and keep the old
  // value. The hex digits themselves may be either case, as the next check shows.
  const char* bad32[] = {"0X0000001f", "0x1f",       "0x0000001g", "0x0000001F0",
                         "",           "1x0000001f", "0x-000001f"};
  for (const char* text : bad32) {
    SCOPED_TRACE(text);
    ZRUnsigned32 u(77);
    EXPECT_FALSE(u.setDisplay(text));
    EXPECT_EQ(u.value(), 77u);
  }
  ZRUnsigned32 u;
  EXPECT_TRUE(u.setDisplay("0x0000001F"));
  EXPECT_EQ(u.value(), 31u);

  // The 64-bit display form is two such words joined by exactly one '_' or one space. A
  // seven-digit word, a capital X or a bad digit in either word fails without changing either
  // half.
  const char* bad64[] = {"0x00000001-0x00000002", "0x00000001  0x00000002",
                         "0x00000001_0x0000002",  "0x00000001_0X00000002",
                         "0x0000000z_0x00000002", "0x00000001_0x0000000z"};
  for (const char* text : bad64) {
    SCOPED_TRACE(text);
    ZRUnsigned64 w(3, 4);
    EXPECT_FALSE(w.setDisplay(text));
    EXPECT_EQ(w.high(), 3u);
    EXPECT_EQ(w.low(), 4u);
  }
  ZRUnsigned64 w;
  EXPECT_TRUE(w.setDisplay("0x00000001_0x00000002"));
  EXPECT_EQ(w.high(), 1u);
  EXPECT_EQ(w.low(), 2u);
  EXPECT_TRUE(w.setDisplay("0xFFFFFFFF 0xabcdef01"));
  EXPECT_EQ(w.high(), 0xffffffffu);
  EXPECT_EQ(w.low(), 0xabcdef01u);

  // The display form accepts only "true" or "false" in exact case with no trailing blank, and the
  // stored form accepts only "0" or "1".
  const char* badBool[] = {"TRUE", "True", "yes", "1", "", "true "};
  for (const char* text : badBool) {
    SCOPED_TRACE(text);
    ZRBoolean b(true);
    EXPECT_FALSE(b.setDisplay(text));
    EXPECT_TRUE(b.value());
  }
  ZRBoolean b(true);
  EXPECT_FALSE(b.setStored("true"));
  EXPECT_FALSE(b.setStored("2"));
  EXPECT_TRUE(b.value());
  EXPECT_TRUE(b.setStored("0"));
  EXPECT_FALSE(b.value());
}

TEST(ZRType, BooleanRawNormalises) {
  ZRBoolean b;
  const unsigned char byte = 0x7f;
  // Any nonzero raw byte reads as true and is written back as 1, so a boolean's raw byte is always
  // 0 or 1 and byte-compares the same as compare().
  b.setRaw(&byte);
  EXPECT_TRUE(b.value());
  EXPECT_EQ(rawBytes(b), std::vector<unsigned>{1});
}

// A byte-wise compare of two raw forms must agree with compare() for the
// number types: that is what makes them usable as index keys.
TEST(ZRType, RawByteOrderIsNumericOrder) {
  // The fixed seed makes a failing pair reproduce on every run.
  std::mt19937 rng(12345);
  std::vector<uint32_t> edge = {0,          1,           0xff,        0x100,
                                0x7fffffff, 0x80000000u, 0xfffffffeu, 0xffffffffu};
  auto pick = [&](int i) -> uint32_t {
    // Mix edge values in with random ones, and small deltas to hit equal
    // high words.
    if (i % 5 == 0) return edge[rng() % edge.size()];
    if (i % 5 == 1) return rng() & 0xff;
    return static_cast<uint32_t>(rng());
  };
  for (int i = 0; i < 4000; ++i) {
    uint32_t a = pick(i), b = pick(i + 1);
    ZRUnsigned32 x(a), y(b);
    EXPECT_EQ(sign(std::memcmp(x.raw(), y.raw(), 4)), x.compare(y)) << a << " vs " << b;
    EXPECT_EQ(x.compare(y), a < b ? -1 : (a > b ? 1 : 0));

    ZRTimeStamp s(a), t(b);
    EXPECT_EQ(sign(std::memcmp(s.raw(), t.raw(), 4)), s.compare(t));

    uint32_t h = pick(i + 2);
    // On odd i both 64-bit values share the high word h, so the low words decide and their byte
    // order is exercised. On even i the high words usually differ.
    ZRUnsigned64 p(h, a), q((i & 1) ? h : pick(i + 3), b);
    // Rebuilds the full number as high << 32 | low to get the expected order, e.g. high 1 and low
    // 2 become 0x100000002.
    uint64_t pv = (uint64_t(p.high()) << 32) | p.low(), qv = (uint64_t(q.high()) << 32) | q.low();
    EXPECT_EQ(p.compare(q), pv < qv ? -1 : (pv > qv ? 1 : 0));
    EXPECT_EQ(sign(std::memcmp(p.raw(), q.raw(), 8)), p.compare(q));

    ZRBoolean m(a & 1), n(b & 1);
    EXPECT_EQ(sign(std::memcmp(m.raw(), n.raw(), 1)), m.compare(n));
  }
}

TEST(ZRType, TextComparisons) {
  struct Case {
    const char* a;
    const char* b;
    int want;
    int prefix;
  } cases[] = {
      {"abc", "abd", -1, 2}, {"ab", "abc", -1, 2}, {"abc", "ab", 1, 2}, {"abc", "abc", 0, 3},
      {"", "a", -1, 0},      {"b", "abc", 1, 0},   {"\xe9", "z", 1, 0},  // bytes compare unsigned
  };
  // prefix is the number of leading bytes the two texts share. compare flips sign when the
  // operands swap, and the hash type orders texts the same way. Byte 0xe9 sorts above 'z' because
  // bytes compare unsigned.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    ZRVarChar x(RString(c.a), 0), y(RString(c.b), 0);
    EXPECT_EQ(x.compare(y), c.want);
    EXPECT_EQ(y.compare(x), -c.want);
    EXPECT_EQ(x.commonPrefix(y), c.prefix);
    EXPECT_EQ(y.commonPrefix(x), c.prefix);
    ZRVarCharHash hx(RString(c.a), 0), hy(RString(c.b), 0);
    EXPECT_EQ(hx.compare(hy), c.want);
    EXPECT_EQ(hx.commonPrefix(hy), c.prefix);
  }

  // Equal texts: the number decides compare, compareText ignores it.
  ZRVarCharHash a(RString("k"), 0), b(RString("k"), 0);
  // Hash numbers compare unsigned, so 2 sorts before 0x80000000 even though that value would be
  // negative as a signed int.
  a.setNumber(2);
  b.setNumber(0x80000000u);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  EXPECT_EQ(a.compareText(b), 0);
  // The text still wins over the number.
  ZRVarCharHash c(RString("j"), 0);
  c.setNumber(0xffffffffu);
  // "j" before "k" decides the order even though c's number 0xffffffff is larger than a's 2.
  EXPECT_EQ(c.compare(a), -1);
}

TEST(ZRType, DifferentTypesNeitherCompareNorAssign) {
  ZRUnsigned32 u(5);
  ZRVarChar v(RString("x"), 0);
  ZRTimeStamp t(9);
  // Values of different types compare as 0 instead of being ordered, and assign across types
  // leaves the target unchanged, text and size included.
  EXPECT_EQ(u.compare(v), 0);
  EXPECT_EQ(v.compare(u), 0);
  EXPECT_EQ(u.compare(t), 0);
  u.assign(t);
  EXPECT_EQ(u.value(), 5u);
  v.assign(u);
  EXPECT_EQ(str(v.text()), "x");
  EXPECT_EQ(v.size(), 2);
}

TEST(ZRType, TextSizeFollowsText) {
  ZRVarChar v(RString("abc"), 0);
  // size counts the text plus its NUL: "abc" gives 4 and "a" gives 2.
  EXPECT_EQ(v.size(), 4);
  v.setText("a");
  EXPECT_EQ(v.size(), 2);
  EXPECT_EQ(rawBytes(v), (std::vector<unsigned>{'a', 0}));
  const char longer[] = "longer text";
  v.setRaw(longer);
  EXPECT_EQ(v.size(), 12);
  EXPECT_EQ(std::memcmp(v.raw(), longer, sizeof longer), 0);

  ZRVarCharHash h(RString("ab"), 0);
  h.setNumber(0xdeadbeefu);
  // setText keeps the number, so the size is 4 text bytes + NUL + 4 number bytes = 9.
  h.setText("abcd");
  EXPECT_EQ(h.number(), 0xdeadbeefu);
  EXPECT_EQ(h.size(), 9);
  ZRVarCharHash back(0);
  back.setRaw(h.raw());
  EXPECT_EQ(str(back.text()), "abcd");
  EXPECT_EQ(back.number(), 0xdeadbeefu);
  EXPECT_EQ(back.compare(h), 0);
  // setDisplay on the hash type zeroes the number, just as setStored does, giving 1 + 1 + 4 = 6.
  EXPECT_TRUE(h.setDisplay("z"));
  EXPECT_EQ(h.number(), 0u);
  EXPECT_EQ(h.size(), 6);
}

TEST(ZRType, NamesAndFactory) {
  const char* names[] = {"",          "ZRUnsigned32", "ZRVarChar", "ZRUnsigned64", "ZRTimeStamp",
                         "ZRBoolean", "ZRVarCharHash"};
  // Ids 1 to 6 map to the names in the table's order. Slot 0 is left empty because no type has id
  // 0.
  for (int id = 1; id <= 6; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ZRType::typeOfName(names[id]), id);
    EXPECT_EQ(str(ZRType::nameOfType(id)), names[id]);
    std::unique_ptr<ZRType> v(ZRType::create(id));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->typeId(), id);
    EXPECT_EQ(str(v->typeName()), names[id]);
  }
  // Name lookup is exact: a case difference or a trailing blank gives 0. Ids outside 1..6 give an
  // empty name and a null result from create().
  EXPECT_EQ(ZRType::typeOfName("ZRVarchar"), 0);
  EXPECT_EQ(ZRType::typeOfName("ZRVarChar "), 0);
  EXPECT_EQ(ZRType::typeOfName(""), 0);
  EXPECT_EQ(str(ZRType::nameOfType(0)), "");
  EXPECT_EQ(str(ZRType::nameOfType(7)), "");
  EXPECT_EQ(str(ZRType::nameOfType(-1)), "");
  EXPECT_EQ(ZRType::create(0), nullptr);
  EXPECT_EQ(ZRType::create(7), nullptr);

  // Default contents.
  std::unique_ptr<ZRType> t(ZRType::create(4));
  EXPECT_EQ(static_cast<ZRTimeStamp&>(*t).value(), 0u);
  std::unique_ptr<ZRType> h(ZRType::create(6));
  // A fresh hash value has empty text, so its size is 1 NUL + 4 number bytes = 5.
  EXPECT_EQ(h->size(), 5);
  EXPECT_EQ(static_cast<ZRVarCharHash&>(*h).number(), 0u);
  EXPECT_EQ(str(hexText32(0xabcdef12u)), "0xabcdef12");
}

TEST(ZRType, TimeStampFromDisplay) {
  const char* texts[] = {"1998/07/13 12:34:56", "98/07/13", "1969/02/30", "abc",
                         "2037/12/31 23:59:59"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ZRTimeStamp built{RString(text)};
    ZRTimeStamp set;
    EXPECT_TRUE(set.setDisplay(text));
    EXPECT_EQ(built.value(), set.value());
    // The RString constructor and setDisplay both agree with Environ::encodeTimeGMT. setDisplay
    // returns true even for "abc" and a two-digit year.
    EXPECT_EQ(built.value(), Environ::encodeTimeGMT(text));
  }
  ZRTimeStamp t{RString("1998/07/13 12:34:56")};
  EXPECT_EQ(str(t.display()), "1998/07/13 12:34:56");
  ZRTimeStamp early{RString("1969/02/30")};
  EXPECT_EQ(str(early.display()), "1969/02/28 00:00:00");
  // Any time from 1970 on sorts after every earlier date.
  EXPECT_EQ(t.compare(early), 1);
}

}  // namespace
