// Object-array sorting: the main key's bytes, the orders they give, the
// choice between the caller's and the array's parameters, and where objects
// with equal keys end.
#include "api/cplusplus/private/objectarray_private.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utils/verbose.h"
#include "kit/capture.h"

namespace {

// Appends the C strings in the vector's order, so a language list such as {"en", "fr"} keeps its
// order of preference.
RStringArray list(const std::vector<const char*>& items) {
  RStringArray a;
  for (const char* s : items) a.append(s);
  return a;
}

// Copies length() bytes from chars() instead of reading up to a terminator, so every key byte,
// such as 0x01 or 0xAD, takes part in the comparison.
std::string bytes(const RString& s) { return std::string(s.chars(), s.length()); }

// An array of one object per record text.
ZR_Private_ObjectField field(const std::vector<std::string>& records) {
  ZR_Private_ObjectField f;
  RStringArray texts;
  for (const std::string& r : records) texts.append(RString(r.c_str()));
  // The records go through assign_records rather than the object constructor, so, as the last test
  // shows, synthetic names such as Parent, ObjectID and ZR_UserLock are gone before any sort.
  assign_records(f.objects(), texts);
  return f;
}

// The "Name" values in array order.
std::vector<std::string> names(const ZR_Private_ObjectField& f) {
  // The names come out in the array's current order, so after sort() this vector is the sorted
  // order.
  std::vector<std::string> out;
  for (int32_t i = 0; i < f.objects().count(); ++i)
    out.push_back(f.objects()[i].attributes().value("Name").chars());
  return out;
}

// Only the order text and its priority flag are set; languages and type table stay as a
// default-constructed ZR_Private_SortParams leaves them.
ZR_Private_SortParams order(const char* text, bool priority = false) {
  ZR_Private_SortParams p;
  p.setSortOrder(text, priority);
  return p;
}

TEST(MainKey, KeyBytes) {
  // In the expected keys, each byte b of a descending or negative part appears as 0x100 - b: '0'
  // (0x30) gives 0xD0, '3' (0x33) gives 0xCD and 'a' (0x61) gives 0x9F. Letter keys end in 0x01
  // when ascending and 0xAD when descending; a descending parenthesised key ends in 0xFF.
  const std::string z7(7, '\xD0');  // complement of "0000000"
  struct Case {
    const char* order;
    const char* record;
    std::string key;
  } cases[] = {
      {"N", "Name=ab", "ab\x01"},
      {"-N", "Name=ab", "\x9F\x9E\xAD"},
      {"#", "Sequence=12", "00000012\x01"},
      {"#", "", "00000000\x01"},
      {"#", "Sequence=abc", "00000000\x01"},
      {"#", "Sequence=-3", "-" + z7 + "\xCD\x01"},
      {"-#", "Sequence=5", z7 + "\xCB\xAD"},
      {"-#", "Sequence=-3", std::string("\xD3") + "0000000" + "3\xAD"},
      {"#", "Sequence=123456789", "123456789\x01"},
      {"A", "Author=BoB", "bob\x01"},
      {"C", "TimeCreated=97/01/02 03:04:05", "1997/01/02 03:04:05\x01"},
      {"C", "TimeCreated=1997/01/02 03:04:05", "1997/01/02 03:04:05\x01"},
      {"E", "TimeExpire=97/01/01", "1997/01/01\x01"},
      {"E", "TimeExpire=97", "1997\x01"},
      {"E", "TimeExpire=1997/01/01", "1997/01/01\x01"},
      {"O", "TimeOpen=98/12/31 00:00:00", "1998/12/31 00:00:00\x01"},
      {"M", "TimeCreated=97/01/02 03:04:05", "1997/01/02 03:04:05\x01"},
      {"M", "TimeModified=97/01/02 03:04:05", "97/01/02 03:04:05\x01"},
      {"P", "Parent=0xABCD", "0xabcd\x01"},
      {"S", "Score=42", "42\x01"},
      {"T", "Title=de:Haus\nTitle=en:House", "house\x01"},
      {"T", "Title=de:\xC9t\xE9", "ete\x01"},
      {"%", "TType=Group\nUGroup=staff", "Bstaff\x01"},
      {"%", "TType=user\nUName=ann", "Aann\x01"},
      {"%", "TType=Document", "\x01"},
      {"$", "ZR_Version=1.5", "0000000100000005\x01"},
      {"$", "ZR_Version=1.010", "0000000100000008\x01"},
      {"$", "ZR_Version=experimental", "experimental\x01"},
      {"@", "DocumentType=Image", "A\x01"},
      {"@", "DocumentType=text", "B\x01"},
      {"@", "DocumentType=collection\nCollectionType=Cluster", "C\x01"},
      {"@", "DocumentType=collection", "D\x01"},
      {"@", "DocumentType=Remote", "D\x01"},
      {"t", "DocumentType=collection", "A\x01"},
      {"t", "DocumentType=collection\nCollectionType=Cluster", "C\x01"},
      {"t", "DocumentType=text", "T\x01"},
      {"t", "", "\x01"},
      // Unknown characters give the terminator of the pending direction.
      {"X", "Name=ab", "\x01"},
      {"-X", "Name=ab", "\xAD"},
      {"-", "Name=ab", ""},
      {"", "Name=ab", ""},
      {"NN", "Name=ab",
       "ab\x01"
       "ab\x01"},
      {"-NN", "Name=ab",
       "\x9F\x9E\xAD"
       "ab\x01"},
      // Parenthesised keys.
      {"(Name:S:+)", "Name=Ab", "ab\x01"},
      {"(Name:S:-)", "Name=Ab", "\x9F\x9E\xFF"},
      {"(Name: s :+)", "Name=Ab", "ab\x01"},
      {"(Keyword:S:+)", "Keyword=Zebra\nKeyword=apple", "apple\x01"},
      {"(Title:L:+)", "Title=de:Zebra\nTitle=en:apple", "apple\x01"},
      {"(TimeOpen:D:+)", "TimeOpen=97/01/01", "1997/01/01\x01"},
      {"(Absent:S:+)", "Name=ab", "\x01"},
      {"(Sequence:I:+)", "Sequence=5", "80000005\x01"},
      {"(Sequence:I:-)", "Sequence=5", "7FFFFFFA\x01"},
      {"(Sequence:i:+)", "Sequence=-1", "7FFFFFFF\x01"},
      {"(Sequence:I:+)", "Sequence=3\nSequence=10", "8000000A\x01"},
      {"(Sequence:I:+)", "Sequence=0x10", "80000010\x01"},
      {"(Sequence:I:+)", "", "80000000\x01"},
      {"(Title:E:de;%lang)", "Title=en:House", "0001\x01"},
      {"(Title:E:de;%lang)", "Title=fr:Maison", "0002\x01"},
      {"(Title:E:de;%lang)", "Title=it:Casa", "FFFF\x01"},
      {"(Title:E:;de)", "Title=de:Haus", "0001\x01"},  // an empty language counts
      {"(Title:E:)", "Title=de:Haus", ""},
      // The value chosen for a name stands alone for its later keys.
      {"(Title:S:+)", "Title=de:Haus\nTitle=en:House", "en:house\x01"},
      {"(Title:E:de)(Title:S:+)", "Title=de:Haus\nTitle=en:House",
       "0000\x01"
       "de:haus\x01"},
      // Malformed keys append nothing.
      {"(Name:S:)", "Name=ab", ""},
      {"(Name:S:x)", "Name=ab", ""},
      {"(Name:S)", "Name=ab", ""},
      {"(:S:+)", "Name=ab", ""},
      {"(Name:S:+:x)", "Name=ab", ""},
      {"(Name:Q:+)", "Name=ab", ""},
      {"N(Name:S:+", "Name=ab", "ab\x01"},  // swallows the rest
      {"((Name:S:+)", "Name=ab", "\x01"},   // the name "(Name" is absent
      // A parenthesised key leaves a pending "-" for the next letter.
      {"-(Name:S:+)N", "Name=ab", "ab\x01\x9F\x9E\xAD"},
  };
  // Every case uses English before French. "T" therefore picks House over Haus, and in
  // "(Title:E:de;%lang)" de ranks 0000, en 0001, fr 0002, and an unlisted language gives FFFF.
  RStringArray languages = list({"en", "fr"});
  for (const Case& c : cases) {
    // The object is built from an AttributeList because the list constructor keeps every name,
    // synthetic ones included; the text constructor would drop the Parent that the "P" case needs.
    ZR_Private_Object o{AttributeList(RString(c.record))};  // "Parent" kept
    // With an empty type table, each parenthesised key uses its own type letter; MainKey stores
    // its result where key() reads it.
    o.MainKey(c.order, languages, AttributeList());
    EXPECT_EQ(bytes(o.key()), c.key) << c.order << " " << c.record;
  }
}

// When the field between the colons is empty, MainKey takes the type from this table. Integer
// gives the form 80000007, LangKeyword lowercases the chosen title, and Time widens a two-digit
// year. A name that is missing from the table is keyed as lowercased text.
TEST(MainKey, TypeTableDecidesAnEmptyTypeField) {
  AttributeList types;
  types.addValue("Name", "Integer");
  types.addValue("Title", "LangKeyword");
  types.addValue("Title", "Time");  // the first in byte order counts
  types.addValue("TimeOpen", "Time");
  struct Case {
    const char* order;
    const char* record;
    const char* key;
  } cases[] = {
      {"(Name::+)", "Name=7", "80000007\x01"},
      {"(Title::+)", "Title=en:Zoo", "zoo\x01"},
      {"(TimeOpen::+)", "TimeOpen=97", "1997\x01"},
      {"(Other::+)", "Other=AB", "ab\x01"},
  };
  for (const Case& c : cases) {
    ZR_Private_Object o{RString(c.record)};
    // No languages are passed, so the only Title value, en:Zoo, is the one that gets keyed.
    o.MainKey(c.order, RStringArray(), types);
    EXPECT_EQ(bytes(o.key()), c.key) << c.order;
  }
}

// Orders computed by an independent model of the key tables, sorted as
// Python's sorted() sorts bytes (unsigned, a proper prefix first). Every
// key of a case differs from the others, so ties play no part.
TEST(ObjectFieldSort, OrdersOfGeneratedCases) {
  // Ascending "N" keeps case and compares unsigned bytes. Digits come first, then "B" and "Z"
  // before "a", and "~" before the 0xE9 bytes. "a" comes before "a b" because its terminator 0x01
  // is below the space.
  const std::vector<std::string> nameValues = {"b", "ab",  "abc",       "1", "12", "2",
                                               "B", "a b", "\xE9t\xE9", "Z", "a",  "~"};
  // An empty string means the record leaves Sequence out. As KeyBytes shows, an absent Sequence
  // keys like 00000000 and so sorts with zero.
  const std::vector<std::string> sequences = {
      "10", "2", "-1", "", "99999999", "100000000", "-100", "-99999999", "-100000000", "7", "-2"};
  // The values mix hex forms and both 32-bit limits. Under I:- the expected order starts at
  // 2147483647, then 0x10, "010", 5 and 3; the empty value sorts as 0 just before -1.
  const std::vector<std::string> integers = {"5",           "-5",    "0x10", "010", "2147483647",
                                             "-2147483648", "-0x20", "",     "3",   "-1"};
  struct Case {
    const char* order;
    const char* attribute;
    // This is a reference into the vectors above, which outlive the case table.
    const std::vector<std::string>& values;
    std::vector<int> expected;  // positions of the values, in sorted order
  } cases[] = {
      {"N", "Name", nameValues, {3, 4, 5, 6, 9, 10, 7, 1, 2, 0, 11, 8}},
      // "1" before "12": the terminator 0xAD is below the complement of "2".
      {"-N", "Name", nameValues, {8, 11, 0, 2, 1, 10, 7, 9, 6, 5, 3, 4}},
      // Nine digits compare as text: 100000000 before 99999999.
      {"#", "Sequence", sequences, {7, 8, 6, 10, 2, 3, 1, 9, 0, 5, 4}},
      {"-#", "Sequence", sequences, {4, 5, 0, 9, 1, 3, 2, 10, 6, 8, 7}},
      {"(Sequence:I:-)", "Sequence", integers, {4, 2, 3, 0, 8, 7, 9, 1, 6, 5}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> records;
    for (size_t i = 0; i < c.values.size(); ++i) {
      // In a "Name" case the value itself is the Name, even when empty. Other cases name each
      // record by its index and omit the attribute when the value is empty, so that "" tests an
      // absent attribute.
      std::string r = "Name=" + std::to_string(i) + "\n";
      if (std::string(c.attribute) == "Name") r = "";
      if (!c.values[i].empty() || std::string(c.attribute) == "Name")
        r += std::string(c.attribute) + "=" + c.values[i] + "\n";
      // Position holds the index i; reading it back after the sort turns the result into the
      // expected list of positions.
      records.push_back(r + "Position=" + std::to_string(i));
    }
    ZR_Private_ObjectField f = field(records);
    ASSERT_TRUE(f.sort(order(c.order)));
    std::vector<int> got;
    for (int32_t i = 0; i < f.objects().count(); ++i)
      got.push_back(std::stoi(f.objects()[i].attributes().value("Position").chars()));
    EXPECT_EQ(got, c.expected) << c.order;
  }
}

TEST(ObjectFieldSort, WorkedOrders) {
  AttributeList noTypes;
  struct Case {
    const char* order;
    std::vector<const char*> languages;
    std::vector<std::string> records;
    std::vector<std::string> names;
  } cases[] = {
      // "none" counts as 0; the title breaks the tie of "none" and "zero".
      {"#T",
       {},
       {"Name=10\nSequence=10", "Name=2\nSequence=2", "Name=-1\nSequence=-1",
        "Name=zero\nSequence=0\nTitle=en:b", "Name=none\nTitle=en:a"},
       {"-1", "none", "zero", "2", "10"}},
      {"-#",
       {},
       {"Name=10\nSequence=10", "Name=2\nSequence=2", "Name=-1\nSequence=-1", "Name=none"},
       {"10", "2", "none", "-1"}},
      {"N", {}, {"Name=abc", "Name=ab"}, {"ab", "abc"}},
      {"-N", {}, {"Name=ab", "Name=abc"}, {"abc", "ab"}},
      {"$", {}, {"Name=x\nZR_Version=experimental", "Name=v\nZR_Version=1.5"}, {"v", "x"}},
      // Images, text, clusters, then other collections and documents in one
      // group (the name decides inside it).
      {"@N",
       {},
       {"Name=d\nDocumentType=Remote", "Name=a\nDocumentType=collection",
        "Name=c\nDocumentType=collection\nCollectionType=Cluster", "Name=t\nDocumentType=text",
        "Name=i\nDocumentType=Image"},
       {"i", "t", "c", "a", "d"}},
      {"(Sequence:I:-)",
       {},
       {"Name=m\nSequence=-3", "Name=a\nSequence=7", "Name=z\nSequence=12"},
       {"z", "a", "m"}},
      {"(Title:E:de;%lang)",
       {"en", "fr"},
       {"Name=it\nTitle=it:Casa", "Name=fr\nTitle=fr:Maison", "Name=en\nTitle=en:House",
        "Name=de\nTitle=de:Haus"},
       {"de", "en", "fr", "it"}},
      // Ascending for the parenthesised key, descending for N.
      {"-(Name:S:+)N", {}, {"Name=b", "Name=a", "Name=c"}, {"a", "b", "c"}},
      {"-(Sequence:S:+)N",
       {},
       {"Name=a\nSequence=1", "Name=b\nSequence=1", "Name=c\nSequence=0"},
       {"c", "b", "a"}},
      // An unrecognised letter changes no order.
      {"XN", {}, {"Name=b", "Name=c", "Name=a"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    ZR_Private_ObjectField f = field(c.records);
    // The array's own parameters stay unset in this test. The caller's order and languages, though
    // set without priority, decide every case: "-N" does put "abc" before "ab".
    ZR_Private_SortParams p = order(c.order);
    p.setLanguages(list(c.languages), false);
    ASSERT_TRUE(f.sort(p));
    EXPECT_EQ(names(f), c.names) << c.order;
  }
}

TEST(ObjectFieldSort, EqualKeysEndWhereTheMergeSortPutsThem) {
  // Pairs stay; in longer runs the later half comes first (not a stable sort).
  struct Case {
    std::vector<std::string> records;
    std::vector<std::string> names;
  } cases[] = {
      {{"Name=a", "Name=b"}, {"a", "b"}},
      {{"Name=a", "Name=b", "Name=c"}, {"c", "a", "b"}},
      {{"Name=a", "Name=b", "Name=c", "Name=d"}, {"c", "d", "a", "b"}},
      {{"Name=a", "Name=b", "Name=c", "Name=d", "Name=e"}, {"d", "e", "c", "a", "b"}},
      // Ties among unequal keys: the two "k" objects swap.
      {{"Name=k1\nKeyword=k", "Name=z\nKeyword=z", "Name=k2\nKeyword=k"}, {"k2", "k1", "z"}},
  };
  for (const Case& c : cases) {
    ZR_Private_ObjectField f = field(c.records);
    // With an empty order text, MainKey appends nothing (see KeyBytes), so every plain Name object
    // has the same empty key. The result then shows only where the merge places ties.
    const char* o = c.records[0].find("Keyword") == std::string::npos ? "" : "(Keyword:S:+)";
    ASSERT_TRUE(f.sort(order(o)));
    EXPECT_EQ(names(f), c.names) << c.records.size();
  }
}

TEST(ObjectFieldSort, KeysAndAttributesTravelTogether) {
  // The two records differ in their attributes, so the checks show that each key travels with its
  // own attribute list. toRecord lists names in byte order, each followed by a line feed.
  ZR_Private_ObjectField f = field({"Name=b\nTitle=en:B\nKeyword=x", "Name=a\nTitle=en:A"});
  ASSERT_TRUE(f.sort(order("N")));
  ASSERT_EQ(f.objects().count(), 2);
  EXPECT_EQ(bytes(f.objects()[0].key()), "a\x01");
  EXPECT_EQ(f.objects()[0].attributes().toRecord(), "Name=a\nTitle=en:A\n");
  EXPECT_EQ(bytes(f.objects()[1].key()), "b\x01");
  EXPECT_EQ(f.objects()[1].attributes().toRecord(), "Keyword=x\nName=b\nTitle=en:B\n");

  // Already strictly ascending: the objects stay where they are.
  const SortedObject* before = &f.objects()[0];
  // This sorts the already sorted array again, with the same order.
  ASSERT_TRUE(f.sort(order("N")));
  EXPECT_EQ(&f.objects()[0], before);

  ZR_Private_ObjectField empty;
  // An array with no objects still sorts successfully.
  EXPECT_TRUE(empty.sort(order("N")));
}

TEST(ObjectFieldSort, CallerOrArrayParameters) {
  // The array's own order is "N"; the caller asks for "-N".
  struct Case {
    const char* own;
    bool ownPriority;
    const char* caller;
    bool callerPriority;
    std::vector<std::string> names;
  } cases[] = {
      {"N", true, "-N", false, {"a", "b"}},  // the array's priority wins
      {"N", true, "-N", true, {"b", "a"}},   // unless the caller has it too
      {"N", false, "-N", false, {"b", "a"}},
      {"N", true, "", true, {"a", "b"}},  // an empty text is never taken
      {"", false, "", false, {"a", "b"}},
  };
  for (const Case& c : cases) {
    ZR_Private_ObjectField f = field({"Name=a", "Name=b"});
    // The array's own order and priority vary by case; the caller's order comes from order() on
    // the next call.
    f.params().setSortOrder(c.own, c.ownPriority);
    ASSERT_TRUE(f.sort(order(c.caller, c.callerPriority)));
    EXPECT_EQ(names(f), c.names) << c.own << c.ownPriority << c.caller << c.callerPriority;
    EXPECT_EQ(f.params().sortOrder(), c.own);  // the array's parameters stay
  }

  // Languages and type tables are chosen the same way.
  ZR_Private_ObjectField f =
      field({"Name=x\nTitle=en:b\nTitle=de:z", "Name=y\nTitle=en:c\nTitle=de:a"});
  f.params().setSortOrder("T", true);
  // The array claims priority for its languages, so only the caller's priority flag below changes
  // which titles are keyed.
  f.params().setLanguages(list({"en"}), true);
  ZR_Private_SortParams caller;
  caller.setLanguages(list({"de"}), false);
  ASSERT_TRUE(f.sort(caller));  // English titles: b, c
  EXPECT_EQ(names(f), (std::vector<std::string>{"x", "y"}));
  caller.setLanguages(list({"de"}), true);
  ASSERT_TRUE(f.sort(caller));  // German titles: a, z
  EXPECT_EQ(names(f), (std::vector<std::string>{"y", "x"}));

  ZR_Private_ObjectField g = field({"Name=x\nNum=10", "Name=y\nNum=9"});
  g.params().setSortOrder("(Num::+)", true);
  AttributeList integer;
  // As Integer, 9 keys as 80000009 and sorts before 10 at 8000000A. As Keyword, the text "10"
  // sorts before "9" because '1' is below '9'.
  integer.addValue("Num", "Integer");
  g.params().setTypeInfo(integer, true);
  ZR_Private_SortParams asText;
  AttributeList text;
  text.addValue("Num", "Keyword");
  asText.setTypeInfo(text, false);
  ASSERT_TRUE(g.sort(asText));  // the array's table: 9 before 10
  EXPECT_EQ(names(g), (std::vector<std::string>{"y", "x"}));
  asText.setTypeInfo(text, true);
  ASSERT_TRUE(g.sort(asText));  // the caller's: "10" before "9"
  EXPECT_EQ(names(g), (std::vector<std::string>{"x", "y"}));
}

TEST(ObjectFieldSort, DebugLines) {
  // Enabling these two topics makes sort() print its chosen parameters and one line per
  // parenthesised key part; the capture below collects them from stderr.
  Verbose::instance()->setTopics("DEB_SORTPARAMS DEB_SORTKEY");
  zrtest::StderrCapture err;
  ZR_Private_ObjectField f = field({"Name=a\nSequence=3\nTitle=en:x"});
  f.params().setSortOrder("N", true);
  // Caller and array both claim order priority, as "1/1" in the first expected line shows, and the
  // caller's order, languages and type table are the ones printed. (Title:E:en) lists only en, so
  // the E part is 0000.
  ZR_Private_SortParams caller = order("(Sequence:I:+)(Name:S:+)(Title:E:en)", true);
  caller.setLanguages(list({"de", "en"}), false);
  AttributeList types;
  types.addValue("Name", "NameKey");
  caller.setTypeInfo(types, false);
  ASSERT_TRUE(f.sort(caller));
  EXPECT_EQ(err.text(),
            "ZR_Private_ObjectField::sort(): [system/user]sortOrder=1/1\n"
            "ZR_Private_ObjectField::sort(): sortOrder=(Sequence:I:+)(Name:S:+)(Title:E:en)@\n"
            "ZR_Private_ObjectField::sort(): languages=de,en@\n"
            "ZR_Private_ObjectField::sort(): typeInfo=Name=NameKey@\n"
            "SortedObject::MainKey()   I: 80000003@\n"
            "SortedObject::MainKey()   S: a@\n"
            "SortedObject::MainKey()   E: 0000\n");
}

TEST(ObjectFieldSort, AssignRecordsDropsSyntheticAttributes) {
  ZR_Private_ObjectField f = field({"Name=old"});
  RStringArray texts = list({"Parent=0x1\nName=a\nZR_UserLock=u", "ObjectID=0x2\nName=b"});
  // The new texts replace the earlier "Name=old" object, and Parent, ZR_UserLock and ObjectID are
  // dropped from them.
  assign_records(f.objects(), texts);
  ASSERT_EQ(f.objects().count(), 2);
  EXPECT_EQ(f.objects()[0].attributes().toRecord(), "Name=a\n");
  EXPECT_EQ(f.objects()[1].attributes().toRecord(), "Name=b\n");
  // An empty list of texts leaves the array with no objects.
  assign_records(f.objects(), RStringArray());
  EXPECT_EQ(f.objects().count(), 0);
}

TEST(SplitAtChar, FieldsAreTrimmedAndEmptyOnesKept) {
  struct Case {
    const char* text;
    std::vector<const char*> fields;
  } cases[] = {
      {"a:b:c", {"a", "b", "c"}}, {" a \t: b:", {"a", "b", ""}}, {"", {""}}, {"::", {"", "", ""}},
      {"a b", {"a b"}},
  };
  for (const Case& c : cases) {
    // The result has one more field than there are separators, each trimmed of spaces and tabs at
    // its ends. Inner blanks stay, as in "a b", and empty text still yields one empty field.
    RStringArray got = split_at_char(c.text, ':');
    ASSERT_EQ(got.count(), static_cast<int32_t>(c.fields.size())) << c.text;
    for (int32_t i = 0; i < got.count(); ++i) EXPECT_EQ(got[i], c.fields[i]) << c.text;
  }
}

}  // namespace
