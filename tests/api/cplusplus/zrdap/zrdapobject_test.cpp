// The directory protocol's typed values: their text, escaping, the make
// operations and the receiving of values from pieces of a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/zrdap/zrdap.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// The record text is lines of Name=value.
ZR_API_Object objectOf(const char* record) {
  return ZR_API_Object(ZR_Private_Object(RString(record), 1));
}

ZR_API_Reason reasonOf(const Reason& r) { return ZR_API_Reason(r); }

// A value received from text in one piece; *used the bytes it took.
ZRDAPObject received(const std::string& text, int32_t* used = nullptr) {
  ZRDAPObject v;
  const int32_t n = v.add(text.data(), static_cast<int32_t>(text.size()));
  if (used) *used = n;
  return v;
}

// Each kind is written as a ZR_DAP_TYPE line, then its own lines, then a blank line. Strings
// escape LF, CR and backslash but leave other bytes alone. A string array is sorted with empty
// elements dropped. An object puts TType first and the rest in sorted order.
TEST(ZrdapObjectTest, TextOfEachKind) {
  Reason full;
  full.source = 10005;
  full.sourcename = "Dir\\ectory";  // written as it is
  full.code = 5;
  full.xpos = -1;
  full.line = 7;
  full.quote = "a\nb";
  full.file = "c:\\x";
  full.isunrolled = true;
  full.type = 1;
  // A reason leaves out its zero or empty fields: here ypos is 0 and has no line. isunrolled and
  // type are always written. The source name is written without escaping, while the quote and the
  // file are escaped.
  Reason middle;  // source 0 and no source name: the code line comes first
  middle.code = 3;
  ZR_API_StringArray array;
  for (const char* s : {"b\\", "", "a\nz"}) array.insert(s);
  struct Case {
    const char* name;
    ZRDAPObject value;
    std::string text;
  } cases[] = {
      {"integer", ZRDAPObject(42), "ZR_DAP_TYPE=Integer\n42\n\n"},
      {"negative integer", ZRDAPObject(-7), "ZR_DAP_TYPE=Integer\n-7\n\n"},
      {"empty string", ZRDAPObject(ZR_API_String("")), "ZR_DAP_TYPE=String\n\n"},
      {"string with LF and backslash", ZRDAPObject(ZR_API_String("a\nb\\")),
       "ZR_DAP_TYPE=String\na\\nb\\\\\n\n"},
      {"string with CR (escaped) and high bytes", ZRDAPObject(ZR_API_String("x\r=\xe9")),
       "ZR_DAP_TYPE=String\nx\\r=\xe9\n\n"},
      {"string array: sorted, empty element left out", ZRDAPObject(array),
       "ZR_DAP_TYPE=StringArray\na\\nz\nb\\\\\n\n"},
      {"empty string array", ZRDAPObject(ZR_API_StringArray()), "ZR_DAP_TYPE=StringArray\n\n"},
      {"object: TType first", ZRDAPObject(objectOf("Name=n\nTType=User\nA=1\n")),
       "ZR_DAP_TYPE=Object\nTType=User\nA=1\nName=n\n\n"},
      {"empty object", ZRDAPObject(ZR_API_Object()), "ZR_DAP_TYPE=Object\n\n"},
      {"reason, all fields", ZRDAPObject(reasonOf(full)),
       "ZR_DAP_TYPE=Reason\nZR_Reason_source=10005\nZR_Reason_sourcename=Dir\\ectory\n"
       "ZR_Reason_code=5\nZR_Reason_xpos=-1\nZR_Reason_line=7\nZR_Reason_quote=a\\nb\n"
       "ZR_Reason_file=c:\\\\x\nZR_Reason_isunrolled=1\nZR_Reason_type=1\n\n"},
      {"reason without source", ZRDAPObject(reasonOf(middle)),
       "ZR_DAP_TYPE=Reason\nZR_Reason_code=3\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n"},
      {"reason, all zero", ZRDAPObject(reasonOf(Reason())),
       "ZR_DAP_TYPE=Reason\nZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(c.value.serialize()), c.text) << c.name;
    // serializedLength must match the byte count of serialize() exactly.
    EXPECT_EQ(c.value.serializedLength(), static_cast<int32_t>(c.text.size())) << c.name;
    EXPECT_TRUE(c.value.isComplete() && c.value.isOk()) << c.name;
  }
}

// Object arrays are written as a header with Count, then each element in insertion order,
// unsorted, unlike string arrays.
TEST(ZrdapObjectTest, ArraysAndErrorsAreAHeaderAndTheirElements) {
  ZR_API_ObjectArray two;
  two.insert(objectOf("Name=b\n"));
  two.insert(objectOf("Name=a\n"));
  EXPECT_EQ(str(ZRDAPObjectField(two).all()),
            "ZR_DAP_TYPE=ObjectArray\nCount=2\n\n"
            "ZR_DAP_TYPE=Object\nName=b\n\nZR_DAP_TYPE=Object\nName=a\n\n");
  EXPECT_EQ(str(ZRDAPObjectField(ZR_API_ObjectArray()).all()),
            "ZR_DAP_TYPE=ObjectArray\nCount=0\n\n");

  ErrorPrivate e;
  e.add(make_zrdap_reason(9));
  // The two-argument form takes the source first. Given kZrdapBaseSource it yields source 10005.
  e.add(make_zrdap_reason(kZrdapBaseSource, 2));
  ZRDAPObjectField field(toApiError(e));
  EXPECT_TRUE(field.header().isError());
  EXPECT_EQ(field.header().getCount(), 2);
  EXPECT_EQ(str(field.all()),
            "ZR_DAP_TYPE=Error\nCount=2\n\n"
            "ZR_DAP_TYPE=Reason\nZR_Reason_source=10004\nZR_Reason_code=9\n"
            "ZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n"
            "ZR_DAP_TYPE=Reason\nZR_Reason_source=10005\nZR_Reason_code=2\n"
            "ZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n");
  // A second assign appends its elements; the header counts them all.
  field.assign(toApiError(e));
  // The second assign adds two more reasons to the first two, making 4.
  EXPECT_EQ(field.count(), 4);
  EXPECT_EQ(field.header().getCount(), 4);
}

// Both escapeString and unescapeString report whether they changed anything. That is why text such
// as the tab and the 0xff byte, which needs no escaping, returns false in both directions.
TEST(ZrdapObjectTest, EscapingAndUnescaping) {
  struct Case {
    const char* name;
    std::string plain, escaped;
  } both[] = {
      {"nothing to do", "plain text =\t\xff", "plain text =\t\xff"},
      {"LF and backslash", "a\nb\\", "a\\nb\\\\"},
      {"CR, alone and before LF", "ann\r\r\nb", "ann\\r\\r\\nb"},
      {"leading double backslash", "\\\\host\\share", "\\\\\\\\host\\\\share"},
      {"empty", "", ""},
  };
  for (const Case& c : both) {
    RString s = rstring(c.plain);
    EXPECT_EQ(ZRDAPObject::escapeString(s), c.plain != c.escaped) << c.name;
    EXPECT_EQ(str(s), c.escaped) << c.name;
    EXPECT_EQ(ZRDAPObject::unescapeString(s), c.plain != c.escaped) << c.name;
    EXPECT_EQ(str(s), c.plain) << c.name;
  }
  // An unknown pair such as "\t" is kept as both characters and consumed as a unit, so its
  // backslash never pairs with the next character. A lone final backslash is kept. For three
  // backslashes, the first two become one and the last is kept, giving two.
  struct Odd {
    const char* name;
    std::string in, out;
  } odd[] = {
      {"unknown escape kept with its character", "a\\tb\\n", "a\\tb\n"},
      {"the pair is skipped whole", "\\x\\\\y", "\\x\\y"},
      {"backslash at the end", "ab\\", "ab\\"},
      {"two backslashes from an unknown pair's character", "\\\\\\", "\\\\"},
  };
  for (const Odd& c : odd) {
    RString s = rstring(c.in);
    ZRDAPObject::unescapeString(s);
    EXPECT_EQ(str(s), c.out) << c.name;
  }
}

// A CR that arrives raw before an LF is dropped on receipt. These strings survive because
// serialization escapes the CR as \r first.
TEST(ZrdapObjectTest, ValuesReadBackAsTheyWereWritten) {
  // Every byte but NUL, CR and LF anywhere included: a CR before a line
  // feed must not fold away on receipt.
  for (const std::string& odd :
       {std::string("a\nb\\c\\nd") + "\xff", std::string("ann\r"), std::string("a\r\nb\r\r\n"),
        std::string("\\r")}) {
    EXPECT_EQ(zrtest::str(rstring(odd)), odd);
    EXPECT_EQ(std::string(received(str(ZRDAPObject(ZR_API_String(odd.c_str())).serialize()))
                              .makeString()
                              .string()),
              odd);
  }
  EXPECT_EQ(std::string(received("ZR_DAP_TYPE=String\n\n").makeString().string()), "");

  ZR_API_StringArray array;
  for (const char* s : {"x\ny", "\\", "b", "c\r", "d\re"}) array.insert(s);
  const ZR_API_StringArray back = received(str(ZRDAPObject(array).serialize())).makeStringArray();
  EXPECT_TRUE(back == array);

  // Only the first '=' splits a line, so "en:a=b" stays whole, and synthetic attributes such as
  // ObjectID are kept.
  const ZR_API_Object object =
      received("ZR_DAP_TYPE=Object\nName=n\nObjectID=0x1\nTitle=en:a=b\n\n").makeObject();
  ZR_API_String v;
  ASSERT_TRUE(object.value("ObjectID", v));  // synthetic attributes kept
  EXPECT_STREQ(v.string(), "0x1");
  ASSERT_TRUE(object.value("Title", v));
  EXPECT_STREQ(v.string(), "en:a=b");

  Reason r;
  r.source = 10006;
  r.sourcename = "dir";
  r.code = 4;
  r.xpos = 1;
  r.ypos = 2;
  r.zpos = 3;
  r.line = 4;
  r.quote = "q\nq\r";
  r.file = "f\\";
  r.isunrolled = true;
  r.type = 1;
  const Reason got = received(str(ZRDAPObject(reasonOf(r)).serialize())).makeReason();
  EXPECT_EQ(got.source, 10006);
  EXPECT_EQ(str(got.sourcename), "dir");
  EXPECT_EQ(got.code, 4);
  // The four positions 1, 2, 3 and 4 are weighted as digits, so an exact round trip gives 4321.
  EXPECT_EQ(got.xpos + got.ypos * 10 + got.zpos * 100 + got.line * 1000, 4321);
  EXPECT_EQ(str(got.quote), "q\nq\r");
  EXPECT_EQ(str(got.file), "f\\");
  EXPECT_TRUE(got.isunrolled);
  EXPECT_EQ(got.type, 1);

  // Integers read their leading digits: junk reads as 0, "7 apples" as 7, and values outside 32
  // bits clamp to INT32_MAX or INT32_MIN.
  struct Number {
    const char* text;
    int32_t value;
  } numbers[] = {{"42\n", 42},
                 {"-5\n", -5},
                 {"x\n", 0},
                 {"2147483648\n", INT32_MAX},
                 {"-99999999999\n", INT32_MIN},
                 {"7 apples\n", 7}};
  for (const Number& n : numbers)
    EXPECT_EQ(received(std::string("ZR_DAP_TYPE=Integer\n") + n.text + "\n").makeInteger(), n.value)
        << n.text;
}

// A value that has a kind but no data makes empty results. A reason made this way is reason 9 of
// kZrdapSource, and an integer is -1.
TEST(ZrdapObjectTest, IncompleteAndUnreadableValues) {
  ZRDAPObject s, a, o, r, i;
  s.setTypeString();
  a.setTypeStringArray();
  o.setTypeObject();
  r.setTypeReason();
  i.setTypeInteger();
  EXPECT_EQ(s.makeString().length(), 0);
  EXPECT_EQ(a.makeStringArray().count(), 0);
  EXPECT_EQ(o.makeObject().count(), 0);
  const Reason bad = r.makeReason();
  EXPECT_EQ(bad.source, kZrdapSource);
  EXPECT_EQ(bad.code, 9);
  EXPECT_EQ(bad.type, 0);
  EXPECT_EQ(i.makeInteger(), -1);
  // A half-received integer is still incomplete.
  ZRDAPObject half = received("ZR_DAP_TYPE=Integer\n12");
  EXPECT_FALSE(half.isComplete());
  // A reason value without its type line reads as reason 9 too.
  const Reason noType = received("ZR_DAP_TYPE=Reason\nZR_Reason_code=4\n\n").makeReason();
  EXPECT_EQ(noType.code, 9);
  EXPECT_EQ(noType.source, kZrdapSource);
}

// Making the wrong kind aborts with a message naming the expected and the actual kind. The
// parentheses are escaped because the message is matched as a regex.
TEST(ZrdapObjectDeathTest, MakingAnotherKindIsAProgrammingError) {
  const ZRDAPObject integer(5);
  const ZRDAPObject string{ZR_API_String("x")};
  EXPECT_DEATH(integer.makeString(),
               "ZRDAPObject::makeString\\(\\): this is not a String \\(type=Integer\\)");
  EXPECT_DEATH(integer.makeStringArray(),
               "ZRDAPObject::makeStringArray\\(\\): this is not a StringArray \\(type=Integer\\)");
  EXPECT_DEATH(integer.makeObject(),
               "ZRDAPObject::makeObject\\(\\): this is not an Object \\(type=Integer\\)");
  EXPECT_DEATH(integer.makeReason(),
               "ZRDAPObject::makeReason\\(\\): this is not a Reason \\(type=Integer\\)");
  EXPECT_DEATH(string.makeInteger(),
               "ZRDAPObject::makeInteger\\(\\): this is not an Integer \\(type=String\\)");
  // A value received without a type line has no kind at all.
  const ZRDAPObject none = received("X=1\n\n");
  EXPECT_DEATH(none.makeObject(), "this is not an Object \\(type=\\)");
}

// setCount appends a Count line only once, and only when the value's last line is finished with an
// LF. A refused call leaves the value as it was.
TEST(ZrdapObjectTest, TheCountLine) {
  ZRDAPObject v;
  EXPECT_EQ(v.getCount(), -1);
  EXPECT_TRUE(v.setCount(3));
  EXPECT_EQ(str(v.value()), "Count=3\n");
  EXPECT_EQ(v.getCount(), 3);
  EXPECT_FALSE(v.setCount(4));  // a second count line
  EXPECT_EQ(str(v.value()), "Count=3\n");

  ZRDAPObject unfinished = received("ZR_DAP_TYPE=Error\nA=1");
  EXPECT_FALSE(unfinished.setCount(1));  // the last line has no LF
  EXPECT_EQ(str(unfinished.value()), "ZR_DAP_TYPE=Error\nA=1");
  EXPECT_EQ(unfinished.getCount(), -1);
}

// The receiving rules, each case a stream fed to one new value in the
// pieces given.
TEST(ZrdapObjectTest, ReceivingValues) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<int32_t> used;  // per piece
    bool complete, ok;
    std::string type, value;
  } cases[] = {
      {"integer with CR LF, the next value behind it",
       {"ZR_DAP_TYPE=Integer\r\n7\r\n\r\nZR_DAP_TYPE=String\n\n"},
       {26},
       true,
       true,
       "Integer",
       "7\n"},
      {"a piece beginning with LF completes a new value at once",
       {"\nZR_DAP"},
       {1},
       true,
       true,
       "",
       ""},
      {"type line not first: complete, of that kind, not ok",
       {"X=1\nZR_DAP_TYPE=Object\n\nmore"},
       {24},
       true,
       false,
       "Object",
       "X=1\nZR_DAP_TYPE=Object\n"},
      {"nothing more once complete",
       {"ZR_DAP_TYPE=String\nx\n\n", "ZR_DAP_TYPE=String\n\n"},
       {22, 0},
       true,
       true,
       "String",
       "x\n"},
      {"nothing more once not ok",
       {"A=\nZR_DAP_TYPE=String\n\n", "\n"},
       {23, 0},
       true,
       false,
       "String",
       "A=\nZR_DAP_TYPE=String\n"},
      {"a CR before the value line's LF is dropped",
       {"ZR_DAP_TYPE=String\nab\r\n\n"},
       {24},
       true,
       true,
       "String",
       "ab\n"},
      {"a lone CR stays", {"ZR_DAP_TYPE=String\na\rb\n\n"}, {24}, true, true, "String", "a\rb\n"},
      {"CR at the end of a piece, LF at the start of the next",
       {"ZR_DAP_TYPE=Integer\r", "\n12\r", "\n\r", "\n"},
       {20, 4, 2, 1},
       true,
       true,
       "Integer",
       "12\n"},
      {"CR at the end of a piece, another byte after it",
       {"ZR_DAP_TYPE=String\na\r", "b\n\n"},
       {21, 3},
       true,
       true,
       "String",
       "a\rb\n"},
      {"no type line: complete, kindless, ok", {"A=1\n\n"}, {5}, true, true, "", "A=1\n"},
      {"unfinished",
       {"ZR_DAP_TYPE=String\nab\n"},
       {22},
       false,
       true,
       "",
       "ZR_DAP_TYPE=String\nab\n"},
  };
  for (const Case& c : cases) {
    ZRDAPObject v;
    std::vector<int32_t> used;
    for (const std::string& p : c.pieces) used.push_back(v.add(rstring(p)));
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(v.isComplete(), c.complete) << c.name;
    EXPECT_EQ(v.isOk(), c.ok) << c.name;
    EXPECT_EQ(str(v.type()), c.type) << c.name;
    EXPECT_EQ(str(v.value()), c.value) << c.name;
  }
  EXPECT_EQ(received("ZR_DAP_TYPE=Integer\r\n7\r\n\r\n").makeInteger(), 7);
  // The empty piece takes nothing.
  ZRDAPObject v;
  EXPECT_EQ(v.add(nullptr, 0), 0);
}

// The bytes taken are 20 for the type line, 2 for "7\n" and 1 for the blank line, so completion
// lands at byte 23. After that add takes nothing.
TEST(ZrdapObjectTest, ByteByByteCompletesAtTheSameByte) {
  const std::string text = "ZR_DAP_TYPE=Integer\n7\n\nZR_DAP_TYPE=String\n\n";
  ZRDAPObject v;
  size_t at = 0;
  while (!v.isComplete()) {
    ASSERT_LT(at, text.size());
    ASSERT_EQ(v.add(text.data() + at, 1), 1) << at;
    ++at;
  }
  EXPECT_EQ(at, 23u);  // through the closing LF
  EXPECT_EQ(v.makeInteger(), 7);
  EXPECT_EQ(v.add(text.data() + at, 1), 0);

  // Strings and arrays: a string that ends with CR loses it on the way; an
  // array's empty element is gone and an element with a CR comes back split.
  EXPECT_EQ(std::string(received("ZR_DAP_TYPE=String\nab\r\n\n").makeString().string()), "ab");
  ZRDAPObject array = received("ZR_DAP_TYPE=StringArray\nb\n\nx\ry\na\n\n");
  ASSERT_TRUE(array.isComplete());
  // The blank line right after "b" ends this value, so the later lines belong to the next value.
  EXPECT_EQ(zrtest::texts(array.makeStringList()), (std::vector<std::string>{"b"}));
  array = received("ZR_DAP_TYPE=StringArray\nb\\\\\nx\ry\na\\n\nb\\\\\n\n");
  // makeStringList unescapes each element and also splits at CR, keeping order and duplicates,
  // which gives 5 elements. makeStringArray sorts them and keeps each once, which gives 4.
  EXPECT_EQ(zrtest::texts(array.makeStringList()),
            (std::vector<std::string>{"b\\", "x", "y", "a\n", "b\\"}));
  EXPECT_EQ(array.makeStringArray().count(), 4);  // sorted, each once
}

}  // namespace
