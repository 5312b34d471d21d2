/*
 * Checks how AttributeList reads key=value records and writes them back, how it answers queries
 * and applies set-style changes, which names Attributes puts in each attribute class, and how
 * AttributeListSet orders and compares lists. Most checks go through entriesOf, which flattens a
 * list into its keys with their value vectors in the list's own order, so each expected Entries
 * literal states both key order and value order. Written records are compared as text through str.
 * One randomized test checks parsing against line-by-line addValue and a std::map model, using a
 * fixed seed so that a failing record repeats.
 */
#include "common/server/attributelist.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace {

// key -> values, in the list's order.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> Entries;

// Builds each string from chars() and length(), so empty values and bytes such as 0xff compare
// exactly.
Entries entriesOf(const AttributeList& list) {
  Entries out;
  for (int32_t i = 0; i < list.count(); ++i) {
    std::vector<std::string> values;
    for (int32_t v = 0; v < list[i].values().count(); ++v)
      values.emplace_back(list[i].values()[v].chars(),
                          static_cast<size_t>(list[i].values()[v].length()));
    out.emplace_back(
        std::string(list[i].key().chars(), static_cast<size_t>(list[i].key().length())), values);
  }
  return out;
}

using zrtest::str;

AttributeList attributesOf(const char* record) { return AttributeList(RString(record)); }

TEST(AttributeListTest, ParsesAndWritesTheWorkedRecord) {
  // Blank lines and "bad line", which has no '=', are dropped. "=v" gives an empty key that sorts
  // first, the repeated Name=x is kept once, and the last line counts even without a closing
  // newline.
  const AttributeList list(RString("Title=en:B\nName=x\nTitle=en:A\n\n\nbad line\n=v\nName=x"));
  EXPECT_EQ(entriesOf(list), (Entries{{"", {"v"}}, {"Name", {"x"}}, {"Title", {"en:A", "en:B"}}}));
  // Each value is written as its own line, and every line ends with a newline.
  EXPECT_EQ(str(list.toRecord()), "=v\nName=x\nTitle=en:A\nTitle=en:B\n");
}

TEST(AttributeListTest, ParsingTable) {
  struct Case {
    const char* record;
    Entries want;
    const char* written;
  } cases[] = {
      {"", {}, ""},
      {"\n\n\n", {}, ""},
      {"no equals sign", {}, ""},
      {"Path=a=b", {{"Path", {"a=b"}}}, "Path=a=b\n"},
      {"Name= x \n", {{"Name", {" x "}}}, "Name= x \n"},  // nothing trimmed
      {"Name=a\r\nName=b\r", {{"Name", {"a", "b"}}}, "Name=a\nName=b\n"},
      {"K=\n", {{"K", {""}}}, "K=\n"},
      // TType first with its smallest value only; the other keys in byte
      // order (upper case first, a proper prefix first).
      {"Author=z\nTType=b\nTType=a",
       {{"Author", {"z"}}, {"TType", {"a", "b"}}},
       "TType=a\nAuthor=z\n"},
      {"b=1\nTitle=t\nTType=x\na=2\nTitleX=3",
       {{"TType", {"x"}}, {"Title", {"t"}}, {"TitleX", {"3"}}, {"a", {"2"}}, {"b", {"1"}}},
       "TType=x\nTitle=t\nTitleX=3\na=2\nb=1\n"},
      {"V=\xe9\nV=z", {{"V", {"z", "\xe9"}}}, "V=z\nV=\xe9\n"},  // unsigned byte order
  };
  // Nothing is trimmed except line ends: "\r\n" and a trailing "\r" are cut, and a value keeps any
  // '=' after the first. Entries keep plain byte order with TType included, and only toRecord
  // moves TType to the front with its smallest value alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const AttributeList list(RString(c.record));
    EXPECT_EQ(entriesOf(list), c.want);
    EXPECT_EQ(str(list.toRecord()), c.written);
  }
}

// Parsing agrees with adding the lines one by one through addValue, and
// with a model of sorted maps, for random records with repeated keys and
// values.
TEST(AttributeListTest, ParsingAgreesWithAddingLineByLine) {
  // The fixed seed makes the 200 records the same on every run.
  std::mt19937 rng(5);
  const char* keys[] = {"A", "Ab", "B", "TType", "Title", "a", "", "Name"};
  const char* values[] = {"", "x", "x y", "en:T", "=", "\xff", "ab"};
  for (int round = 0; round < 200; ++round) {
    std::string record;
    AttributeList byLine;
    std::map<std::string, std::set<std::string>> model;
    // Line counts run from 0 to 29, so empty records are included.
    const int lines = static_cast<int>(rng() % 30);
    for (int l = 0; l < lines; ++l) {
      const std::string k = keys[rng() % 8], v = values[rng() % 7];
      // About one line in five ends with "\r\n", which checks that the carriage return is cut for
      // both parsing routes.
      record += k + "=" + v + (rng() % 5 == 0 ? "\r\n" : "\n");
      byLine.addValue(RString(k.c_str()), RString(v.c_str()));
      // A std::map of std::set sorts keys and values by byte and drops repeats, which is the order
      // the list is expected to keep, TType included.
      model[k].insert(v);
    }
    const AttributeList parsed(RString(record.c_str()));
    Entries want;
    for (const auto& kv : model)
      want.emplace_back(kv.first, std::vector<std::string>(kv.second.begin(), kv.second.end()));
    EXPECT_EQ(entriesOf(parsed), want) << record;
    EXPECT_EQ(entriesOf(byLine), want) << record;
    // Written back and read again, nothing changes but TType's extra values.
    const AttributeList again(parsed.toRecord());
    AttributeList expected(parsed);
    // toRecord writes only one TType value, so the expected list keeps just parsed.value("TType"),
    // the value the round trip must preserve.
    if (expected.has("TType")) expected.setValue("TType", parsed.value("TType"));
    EXPECT_EQ(entriesOf(again), entriesOf(expected)) << record;
  }
}

TEST(AttributeListTest, QueriesAndChanges) {
  const RString x("x");
  struct Case {
    const char* what;
    Entries got;
    Entries want;
  };
  AttributeList added = attributesOf("Keyword=a\nKeyword=c");
  // Adding an entry whose value is already present does not repeat that value.
  added.addEntry(AttributeEntry("Keyword", "c"));
  AttributeList addedNew = attributesOf("Keyword=a");
  addedNew.addEntry(AttributeEntry("Name", "n"));
  AttributeList merged = attributesOf("Keyword=a\nZ=1");
  // For a key found in both lists, merge keeps this list's values (a, not b) and adds the keys
  // that only the other list has.
  merged.merge(attributesOf("Keyword=b\nA=2"));
  AttributeList set = attributesOf("Keyword=a\nKeyword=b");
  set.setValue("Keyword", "x");
  AttributeList setNew;
  // setValue removes CR and LF from the value instead of keeping them.
  setNew.setValue("Name", "line\r\nbreak");
  AttributeList exchanged = attributesOf("Name=a\nName=b");
  // exchangeValue drops a and adds c, and the values stay sorted.
  exchanged.exchangeValue("Name", "a", "c");
  AttributeList exchangedAbsent;
  // On an absent key, exchangeValue still adds the new value.
  exchangedAbsent.exchangeValue("Name", "a", "c");
  AttributeList inter = attributesOf("Name=a\nName=b\nTitle=t");
  // intersectValues keeps only keys present in both lists and, within them, the shared values. A
  // key left with none is removed, as noCommon's Name shows.
  inter.intersectValues(attributesOf("Name=b\nName=c"));
  AttributeList sub = attributesOf("Name=a\nName=b\nTitle=t");
  // subtractValues removes the other list's values. Keys the other list lacks stay, and a key
  // emptied this way goes, as with subAll.
  sub.subtractValues(attributesOf("Name=b\nName=c"));
  AttributeList subAll = attributesOf("Name=b\nTitle=t");
  subAll.subtractValues(attributesOf("Name=b"));
  AttributeList noCommon = attributesOf("Name=a\nTitle=t");
  noCommon.intersectValues(attributesOf("Name=z\nTitle=t"));
  AttributeList removed = attributesOf("Name=a\nTitle=t");
  EXPECT_TRUE(removed.remove("Name"));
  // remove reports whether the key was there, so a second call returns false.
  EXPECT_FALSE(removed.remove("Name"));
  AttributeList keysOnly = attributesOf("A=1\nB=2\nC=3");
  // intersect and subtract compare keys only: this list's values stay whatever the other list
  // holds for the key.
  keysOnly.intersect(attributesOf("B=9\nC=8\nD=7"));
  AttributeList keysSub = attributesOf("A=1\nB=2\nC=3");
  keysSub.subtract(attributesOf("B=9"));
  AttributeList inserted = attributesOf("Keyword=a");
  // insert of a key already present returns false and leaves the old values, unlike addEntry.
  EXPECT_FALSE(inserted.insert(AttributeEntry("Keyword", "b")));  // no merge of values

  const Case cases[] = {
      {"addEntry of a present value", entriesOf(added), {{"Keyword", {"a", "c"}}}},
      {"addEntry of a new key", entriesOf(addedNew), {{"Keyword", {"a"}}, {"Name", {"n"}}}},
      {"merge keeps this list's entry",
       entriesOf(merged),
       {{"A", {"2"}}, {"Keyword", {"a"}}, {"Z", {"1"}}}},
      {"setValue", entriesOf(set), {{"Keyword", {"x"}}}},
      {"setValue of a new key, line breaks removed", entriesOf(setNew), {{"Name", {"linebreak"}}}},
      {"exchangeValue", entriesOf(exchanged), {{"Name", {"b", "c"}}}},
      {"exchangeValue of an absent key", entriesOf(exchangedAbsent), {{"Name", {"c"}}}},
      {"intersectValues", entriesOf(inter), {{"Name", {"b"}}}},
      {"intersectValues without a common value", entriesOf(noCommon), {{"Title", {"t"}}}},
      {"subtractValues", entriesOf(sub), {{"Name", {"a"}}, {"Title", {"t"}}}},
      {"subtractValues emptying a key", entriesOf(subAll), {{"Title", {"t"}}}},
      {"remove", entriesOf(removed), {{"Title", {"t"}}}},
      {"intersection by key", entriesOf(keysOnly), {{"B", {"2"}}, {"C", {"3"}}}},
      {"difference by key", entriesOf(keysSub), {{"A", {"1"}}, {"C", {"3"}}}},
      {"insert of a present key", entriesOf(inserted), {{"Keyword", {"a"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  const AttributeList list = attributesOf("Name=bb\nName=a\nName=cc\nEmpty=x");
  EXPECT_TRUE(list.has("Name"));
  // Key lookup is case sensitive.
  EXPECT_FALSE(list.has("name"));
  // A missing key gives an empty entry whose key is empty as well.
  EXPECT_EQ(str(list.get("Missing").key()), "");  // not the asked key
  EXPECT_EQ(list.get("Missing").values().count(), 0);
  EXPECT_EQ(str(list.get("Name").key()), "Name");
  AttributeEntry out("untouched", "u");
  // lookup and firstValue leave their output untouched when the key is missing.
  EXPECT_FALSE(list.lookup("Missing", out));
  EXPECT_EQ(str(out.key()), "untouched");
  EXPECT_TRUE(list.lookup("Name", out));
  EXPECT_EQ(out.values().count(), 3);
  RString first("untouched");
  EXPECT_FALSE(list.firstValue("Missing", first));
  EXPECT_EQ(str(first), "untouched");
  EXPECT_TRUE(list.firstValue("Name", first));
  // firstValue gives the smallest value in sort order, "a", not the first one in the record.
  EXPECT_EQ(str(first), "a");
  EXPECT_EQ(str(list.value("Missing")), "");
  EXPECT_EQ(str(list.shortestValue("Name")), "a");
  // bb, cc and ab all have two bytes, and ab wins the tie by coming first in sorted order.
  EXPECT_EQ(str(attributesOf("N=bb\nN=cc\nN=ab").shortestValue("N")), "ab");  // first among equals
  EXPECT_EQ(str(list.shortestValue("Missing")), "");
  RString none("x");
  // An entry without values reports false and clears its output to an empty string.
  EXPECT_FALSE(AttributeEntry("K").shortestValue(none));
  EXPECT_EQ(str(none), "");
  EXPECT_EQ(str(AttributeEntry("K").firstValue()), "");

  // An entry without values writes no line.
  AttributeList bare;
  // The value-less entry writes no line, while its neighbour does.
  bare.insert(AttributeEntry("Empty"));
  bare.addValue("Name", x);
  EXPECT_EQ(str(bare.toRecord()), "Name=x\n");
  AttributeList emptyTType;
  // Even TType, which is otherwise written first, writes nothing without a value.
  emptyTType.insert(AttributeEntry("TType"));
  EXPECT_EQ(str(emptyTType.toRecord()), "");
}

// == compares the key sequences, and values play no part.
TEST(AttributeListTest, EqualityLooksAtKeysOnly) {
  EXPECT_TRUE(attributesOf("Name=a\nTitle=b") == attributesOf("Name=z\nTitle=y"));
  EXPECT_FALSE(attributesOf("Name=a") == attributesOf("Name=a\nTitle=b"));
  EXPECT_FALSE(attributesOf("Name=a") == attributesOf("Nam=a"));
}

TEST(AttributeListTest, AttributeClasses) {
  // clang-format off
  const char* system[] = {
      "ObjectID", "Type", "DocumentType", "Parent", "Subdocs", "TimeCreated", "RemoteID", "Repl",
      "GOid", "Serv", "TAnchor", "Dest", "GDest", "ZR_RealChildrenCount", "ZR_RealParentCount",
      "ZR_ArchiveType", "ZR_ConfigurationComment", "ZR_Configuration", "ZR_Version",
      "ZR_VersionComment", "ZR_VersionTime", "ZR_VersionOwner", "ZR_EffectiveAccess",
      "ZR_ExtendedAccess", "ZR_UserLock", "ZR_SessionLock", "ZR_Checksum", "Cost", "TType",
      "UGroup", "UName", "Score"};
  const char* single[] = {
      "Arguments", "Database", "Layout", "Port", "PresentationHints", "Protocol", "Pwd",
      "Sequence", "SortOrder", "SubType", "Uid", "MimeType", "CollectionType", "Position",
      "Author", "Template", "Generator", "Price", "Path", "Host", "Description", "Rights",
      "TimeExpire", "TimeOpen", "VANTETemplate", "ZR_BirthPlaceID", "ZR_BirthPlaceHint",
      "ZR_BirthTimeCreated"};
  // clang-format on
  const char* multi[] = {"SQLStmt", "UserAttr", "Title", "Keyword", "Name"};
  const char* privileged[] = {"Author", "Account"};
  // The sizes are checked because the loops below use the literal counts 32, 28, 5 and 2.
  EXPECT_EQ(sizeof system / sizeof *system, 32u);
  EXPECT_EQ(sizeof single / sizeof *single, 28u);
  std::set<std::string> all;
  for (const char* n : system) all.insert(n);
  for (const char* n : single) all.insert(n);
  for (const char* n : multi) all.insert(n);
  for (const char* n : privileged) all.insert(n);
  // Hint, lower-case objectid and Title with a trailing space belong to no class, which shows that
  // names are matched exactly and case sensitively.
  all.insert("Hint");
  all.insert("objectid");
  all.insert("Title ");
  for (const std::string& n : all) {
    SCOPED_TRACE(n);
    const AttributeEntry e(RString(n.c_str()), RString("v"));
    auto in = [&n](const char* const* names, size_t count) {
      for (size_t i = 0; i < count; ++i)
        if (n == names[i]) return true;
      return false;
    };
    EXPECT_EQ(Attributes::isSystem(e), in(system, 32));
    // Author appears in both the single-valued and the privileged table, so one name can belong to
    // two classes.
    EXPECT_EQ(Attributes::isSingleValued(e), in(single, 28));
    EXPECT_EQ(Attributes::isMultiValued(e), in(multi, 5));
    EXPECT_EQ(Attributes::isPrivileged(e), in(privileged, 2));
  }
  const AttributeEntry account("Account", "x");
  EXPECT_TRUE(Attributes::isPrivileged(account));
  // Account is privileged only and belongs to no value class.
  EXPECT_FALSE(Attributes::isSingleValued(account));
  EXPECT_FALSE(Attributes::isMultiValued(account));
}

TEST(AttributeListTest, SetsOrderedBySelectionPosition) {
  AttributeListSet set;
  // The set orders lists by their SelPos value compared as text, and it takes one list per
  // position.
  EXPECT_TRUE(set.insert(attributesOf("SelPos=9\nSelText=nine")));
  EXPECT_TRUE(set.insert(attributesOf("SelPos=10\nSelText=ten")));
  // A list without SelPos has an empty position, which sorts first, so a second such list is
  // refused.
  EXPECT_TRUE(set.insert(attributesOf("SelText=none")));
  EXPECT_FALSE(set.insert(attributesOf("SelText=another without")));  // same (empty) position
  EXPECT_FALSE(set.insert(attributesOf("SelPos=9\nSelText=again")));
  ASSERT_EQ(set.count(), 3);
  EXPECT_EQ(str(set[0].value("SelText")), "none");
  // Compared as text, "10" sorts before "9".
  EXPECT_EQ(str(set[1].value("SelText")), "ten");  // "10" before "9"
  EXPECT_EQ(str(set[2].value("SelText")), "nine");
  AttributeListSet other;
  other.insert(attributesOf("SelPos=10\nX=1"));
  other.insert(attributesOf("SelPos=9"));
  other.insert(attributesOf("Y=2"));
  // Equality compares the positions only, so the other lists' SelText and X entries do not matter.
  EXPECT_TRUE(set == other);  // only the positions are compared
  // remove finds the list by its position alone.
  EXPECT_TRUE(set.remove(attributesOf("SelPos=10")));
  EXPECT_EQ(set.count(), 2);
}

TEST(AttributeListTest, PrintsKeysAndValues) {
  std::ostringstream os;
  const AttributeList list = attributesOf("B=2\nA=1\nA=0");
  list.print(os);
  // print writes each key on its own line and each value followed by a space and a newline, with a
  // space before the next key and after the last one.
  EXPECT_EQ(os.str(), "A\n0 \n1 \n B\n2 \n \n");
  zrtest::StderrCapture capture;
  // printFile writes the same text to a FILE stream.
  list.printFile(stderr);
  EXPECT_EQ(capture.text(), "A\n0 \n1 \n B\n2 \n \n");
}

}  // namespace
