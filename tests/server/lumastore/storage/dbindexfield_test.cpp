// The database server's name table, index fields, key entry points and the
// user index field registry.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/dblangkeyword.h"

namespace {

using zrtest::Keys;
using zrtest::keysOf;

Keys prep(const char* attribute, const RString& value) {
  RStringSet keys;
  int32_t n = DbConst::IndexPrepValue(attribute, value, keys);
  EXPECT_EQ(n, keys.count()) << attribute;
  return keysOf(keys);
}

// DeletedObjectIdEq is the same length as ObjectIdEq and differs only in its first letter, so a
// frame can be marked deleted by rewriting that letter in place. setHashedKeys is a static switch
// and is not turned back off here, so any later test in this binary runs with hashed keys on.
TEST(DbConst, NamesAndSeparators) {
  EXPECT_EQ(DbConst::ROidEq(), "RemoteID=");
  EXPECT_EQ(DbConst::TypeDocument(), "Document");
  EXPECT_EQ(DbConst::DeletedObjectIdEq(), "DbjectID=");
  EXPECT_EQ(DbConst::CollectionCollectionFile(), "Collection-Collection.rel");
  EXPECT_EQ(DbConst::ZR_LockedObjectEq(), "ZR_LockedObject=");
  EXPECT_EQ(DbConst::separators(), " .,\\;-():%?\"'!<>=@[]`|");
  // Every character of the separators string is a delimiter in the set built from it.
  for (char c : std::string(" .,\\;-():%?\"'!<>=@[]`|"))
    EXPECT_TRUE(DbConst::separatorSet().isDelimiter(c)) << c;
  // Tab and newline are not separators, and neither are these punctuation marks; only the space
  // counts as whitespace here.
  for (char c : std::string("\t\n_#&$/+*~"))
    EXPECT_FALSE(DbConst::separatorSet().isDelimiter(c)) << c;
  EXPECT_EQ(DbConst::reservedNames().count(), 22);
  EXPECT_TRUE(DbConst::reservedNames().contains("TCollMember"));
  EXPECT_FALSE(DbConst::hashedKeys());
  DbConst::setHashedKeys(true);
  EXPECT_TRUE(DbConst::hashedKeys());
}

// Kind numbers follow DBIndexField::kindName, so 2 is LangKeyword (Title, Keyword), 3 NameKey, 4
// Time, 5 Hint, 6 ObjectRef and 7 DB_GOID. The order number is each attribute's position in
// systemIndexNames.
TEST(DbConst, SystemFieldsKindsAndOrder) {
  struct Case {
    const char* attribute;
    int32_t order;
    int32_t kind;
  } cases[] = {
      {"Hint", 0, 5},
      {"UName", 1, 3},
      {"UGroup", 2, 3},
      {"UServer", 3, 3},
      {"Host", 4, 3},
      {"Group", 5, 3},
      {"Title", 6, 2},
      {"Name", 7, 3},
      {"TimeCreated", 8, 4},
      {"TimeModified", 9, 4},
      {"RemoteID", 10, 7},
      {"Repl", 11, 7},
      {"Author", 12, 3},
      {"Keyword", 13, 2},
      {"ZR_LockedObject", 14, 6},
      {"ZR_Subscriber", 15, 3},
      {"ZR_DC_ClassName", 16, 3},
      {"ZR_BirthPlaceID", 17, 7},
      {"ZR_BirthPlaceHint", 18, 7},
      {"ZR_BirthTimeCreated", 19, 4},
      {"ZR_DC_InstanceOf", 20, 3},
  };
  EXPECT_EQ(DbConst::systemIndexNames().count(), 21);
  EXPECT_EQ(DbConst::systemIndexFields().count(), 21);
  for (const Case& c : cases) {
    EXPECT_EQ(DbConst::systemIndexOrder(c.attribute), c.order) << c.attribute;
    DBIndexField* f = DbConst::systemField(c.attribute);
    ASSERT_NE(f, nullptr) << c.attribute;
    EXPECT_EQ(f->getType(), c.kind) << c.attribute;
    EXPECT_EQ(f->getFieldName(), c.attribute);
  }
  // A name that is not a system attribute gives order -1 and a null field. Matching is
  // case-sensitive, so "title" finds nothing.
  EXPECT_EQ(DbConst::systemIndexOrder("Price"), -1);
  EXPECT_EQ(DbConst::systemField("title"), nullptr);
  // Names around the system ones: before the first, after the last, one
  // byte short or long, and a NUL inside.
  for (const RString& near :
       {RString(""), RString("A"), RString("Zeta"), RString("Titl"), RString("Titles"),
        RString("ZR_BirthPlaceI"), RString("ZR_DC_InstanceOff"), RString("Title\0", 6)})
    EXPECT_EQ(DbConst::systemField(near), nullptr) << near;
  // Both tables print the same text, which shows the names and the fields are held in the same
  // order.
  std::ostringstream names, fields;
  DbConst::systemIndexNames().print(names);
  DbConst::systemIndexFields().print(fields);
  EXPECT_EQ(names.str(), fields.str());
}

// Index 0 is the empty name and has no field class. kindOfName ignores case and gives 0 for an
// unknown name; an out-of-range kind gives "" and no field.
TEST(DBIndexField, KindNames) {
  const char* names[] = {"",     "Keyword", "LangKeyword", "NameKey",
                         "Time", "Hint",    "ObjectRef",   "DB_GOID"};
  for (int32_t kind = 0; kind < 8; ++kind) {
    EXPECT_STREQ(DBIndexField::kindName(kind), names[kind]);
    if (kind == 0) continue;
    EXPECT_EQ(DBIndexField::kindOfName(names[kind]), kind);
    // create hands back a new field that the caller owns and must delete.
    DBIndexField* f = DBIndexField::create(kind, "X");
    EXPECT_EQ(f->getType(), kind);
    delete f;
  }
  EXPECT_EQ(DBIndexField::kindOfName("langkeyword"), 2);
  EXPECT_EQ(DBIndexField::kindOfName("NAMEKEY"), 3);
  EXPECT_EQ(DBIndexField::kindOfName("other"), 0);
  EXPECT_STREQ(DBIndexField::kindName(8), "");
  EXPECT_EQ(DBIndexField::create(0, "X"), nullptr);
  EXPECT_EQ(DBIndexField::create(8, "X"), nullptr);
}

// In these cases, language-keyword values are lowercased and split at separators, and each word is
// prefixed with a language code. Without a prefix the code is "en". Aliases map to codes: ge to
// de, Kr to ko, jp to ja. Unknown codes such as xx, e1 and a non-ASCII one drop the prefix. A
// one-letter prefix like "d:" is not a code, so the colon splits "end" from "enhaus". Name-keys
// keep only the first word, and hyphens stay in it. Hints become T-prefixed language keys or
// N-prefixed name keys, or no key at all for URL: and 0x values.
TEST(DbConst, KeysOfSystemAttributes) {
  struct Case {
    const char* attribute;
    const char* value;
    Keys keys;
  } cases[] = {
      {"Author", "Smith", {"smith"}},
      {"Author", "  Smith  Jones", {"smith"}},
      {"Author", "System", {"system"}},  // no exception for the system user here
      {"UName", "  Jane Smith", {"jane"}},
      {"Name", "smith-jones x", {"smith-jones"}},
      {"Keyword", "de:Haus und Hof", {"dehaus", "dehof", "deund"}},
      {"Keyword", "Web-Text, Links", {"enlinks", "entext", "enweb"}},
      {"Title", "ge:Haus", {"dehaus"}},
      {"Title", "xx:Haus", {"haus"}},
      {"Title", "Kr:Haus", {"kohaus"}},
      {"Title", "e1:Haus", {"haus"}},
      {"Title", "\xe9s:Haus", {"haus"}},
      {"Title", "Haus", {"enhaus"}},
      {"Title", "de:", {}},
      {"Title", "d:Haus", {"end", "enhaus"}},
      {"Title", "DE:Haus", {"dehaus"}},
      {"Title", "jp:Tokyo", {"jatokyo"}},
      {"Title", "en:--", {}},
      {"TimeCreated", "1998/06/03 08:30:25", {"1998/06/03 08:30:25"}},
      {"ZR_LockedObject", "0x0000002a", {"0x0000002a"}},
      {"RemoteID", "0x0000002A 0x00000001", {"0x0000002A 0x00000001"}},
      {"Hint", "server (Title)en:Annual Report", {"Tenannual", "Tenreport"}},
      {"Hint", "annual-report", {"Nannual-report"}},
      {"Hint", "URL:anything at all", {}},
      {"Hint", "0x0000002a", {}},
  };
  // Each case compares the whole key set, so one extra or missing key fails it.
  for (const Case& c : cases)
    EXPECT_EQ(prep(c.attribute, c.value), c.keys) << c.attribute << "=" << c.value;
}

// The key set is not cleared by IndexPrepValue or IndexPrepQueryValue. An unknown attribute or an
// empty value adds nothing and returns 0, so "held" survives. A non-zero return is the set's size
// after adding: "held" plus "enrose" gives 2.
TEST(DbConst, EntryPointsForUnknownAndEmpty) {
  RStringSet keys;
  keys.insert("held");
  EXPECT_EQ(DbConst::IndexPrepValue("Subject", "x", keys), 0);
  EXPECT_EQ(DbConst::IndexPrepValue("Title", "", keys), 0);
  EXPECT_EQ(DbConst::IndexPrepUserValue("Subject", "x", keys), 0);
  EXPECT_EQ(DbConst::IndexPrepQueryValue("Subject", "x", keys), 0);
  EXPECT_EQ(DbConst::IndexPrepQueryValue("Title", "", keys), 0);
  EXPECT_EQ(keysOf(keys), Keys({"held"}));
  EXPECT_EQ(DbConst::GetKeyFName("Subject"), "");
  EXPECT_EQ(DbConst::GetKeyFName("Title"), "Title");
  EXPECT_EQ(DbConst::IndexPrepQueryValue("Title", "en:Rose", keys), 2);

  RStringArray values;
  values.append("en:Rose");
  values.append("");
  values.append("en:rose");
  // IndexPrepValues first clears the set. "en:Rose" and "en:rose" give the same key once, and the
  // empty value adds none, so the result is 1.
  EXPECT_EQ(DbConst::IndexPrepValues("Title", values, keys), 1);
  EXPECT_EQ(keysOf(keys), Keys({"enrose"}));
  // Even with an unknown attribute or an empty array, the set is cleared before 0 is returned.
  EXPECT_EQ(DbConst::IndexPrepValues("Subject", values, keys), 0);
  EXPECT_EQ(keys.count(), 0);
  keys.insert("held");
  EXPECT_EQ(DbConst::IndexPrepValues("Title", RStringArray(), keys), 0);
  EXPECT_EQ(keys.count(), 0);
}

// With verbose on, each entry point writes its name and arguments to stderr. The language-keyword
// field logs the text after the "en:" prefix.
TEST(DbConst, TracesUnderVerbose) {
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture capture;
  RStringSet keys;
  DbConst::IndexPrepValue("Title", "en:x", keys);
  DbConst::IndexPrepUserValue("Nothing", "v", keys);
  std::string text = capture.text();
  EXPECT_EQ(text.find("DbConst::IndexPrepValue()\nField = Title; Value = en:x\n"), 0u) << text;
  EXPECT_NE(text.find("DBLangKeywordField::IndexPrepValue(): mltext = x\n"), std::string::npos);
  EXPECT_NE(text.find("DbConst::IndexPrepUserValue()\n"), std::string::npos);
}

// The name and field tables are static, so deleting DbConst objects leaves them usable for later
// calls.
TEST(DbConst, TablesAreSharedByEveryHolder) {
  DbConst* extra[3] = {new DbConst, new DbConst, new DbConst};
  EXPECT_TRUE(DbConst::userIndexFields().count() >= 0);
  for (DbConst* d : extra) delete d;
  EXPECT_EQ(prep("Title", "en:Still Here"), Keys({"enhere", "enstill"}));
  EXPECT_EQ(DbConst::Title(), "Title");
}

// Letters, digits, '.', '-', '_' and the empty name are accepted. A name beginning "ZR_" passes
// only if it is a system attribute. Spaces, tabs, slashes and bytes above 127 are refused.
TEST(DBIndexInterface, ValidNames) {
  for (const char* name :
       {"Subject", "dc.title", "x-ref_2", "", "ZR_BirthPlaceID", "ZR_BirthTimeCreated"})
    EXPECT_TRUE(DBIndexInterface::isValidName(name)) << name;
  for (const char* name : {"my name",
                           "Gr\xf6\xdf"
                           "e",
                           "a/b", "ZR_Extra", "ZR_", "tab\t"})
    EXPECT_FALSE(DBIndexInterface::isValidName(name)) << name;
}

// The registry is process-wide and must start empty, so no earlier test in this binary may add to
// it. Names are kept sorted whatever the order of adding.
TEST(DBIndexInterface, RegistryOrderDuplicatesReportAndHandles) {
  DBIndexInterface& registry = DbConst::userIndexFields();
  ASSERT_EQ(registry.count(), 0);
  EXPECT_EQ(registry.add("Zeta", DBIndexField::create(DBIndexField::kKeyword, "Zeta")), 0);
  EXPECT_EQ(registry.add("Alpha", DBIndexField::create(DBIndexField::kTime, "Alpha")), 1);
  EXPECT_EQ(registry.getName(0), "Alpha");
  EXPECT_EQ(registry.getName(1), "Zeta");
  EXPECT_EQ(registry.getField(0)->getType(), DBIndexField::kTime);

  // A second registration keeps the first field.
  EXPECT_EQ(registry.add("Alpha", DBIndexField::create(DBIndexField::kNameKey, "Alpha")), 1);
  EXPECT_EQ(registry.count(), 2);
  // After a duplicate add, the first field for the name (kTime) is still the one found.
  EXPECT_EQ(registry.getFieldByName("Alpha")->getType(), DBIndexField::kTime);
  EXPECT_TRUE(registry.hasField("Zeta"));
  EXPECT_FALSE(registry.hasField("zeta"));
  EXPECT_EQ(registry.getFieldByName("Nothing"), nullptr);

  // printIndexes lists names in sorted order and checks that each one can be found by
  // getFieldByName.
  EXPECT_EQ(registry.printIndexes(),
            "DBIndexInterface::printIndexes() :\n"
            "Alpha; getFieldByName() is OK\n"
            "Zeta; getFieldByName() is OK\n");

  {
    // A fresh DBIndexInterface sees the same entries, and destroying it leaves them in place.
    DBIndexInterface other;  // another handle on the same registry
    EXPECT_EQ(other.count(), 2);
  }
  EXPECT_EQ(registry.count(), 2);

  // User fields reach the key entry points; empty values reach the field.
  RStringSet keys;
  keys.insert("held");
  // Returns are the set's size. The Time field adds nothing for an empty value, which leaves just
  // "held" (1). The user keyword field adds "text" and "web" with no language prefix (3), and the
  // query adds the time string (4).
  EXPECT_EQ(DbConst::IndexPrepUserValue("Alpha", "", keys), 1);
  EXPECT_EQ(DbConst::IndexPrepUserValue("Zeta", "Web-Text", keys), 3);
  EXPECT_EQ(keysOf(keys), Keys({"held", "text", "web"}));
  EXPECT_EQ(DbConst::IndexPrepQueryValue("Alpha", "1999/01/01 00:00:00", keys), 4);
  EXPECT_EQ(DbConst::GetKeyFName("Zeta"), "Zeta");
  // System-indexed only: user fields do not count here.
  EXPECT_EQ(DbConst::IndexPrepValue("Zeta", "x", keys), 0);
}

// Every system attribute gets bytes 1 to 255 after each head that selects a special path. The
// check is only that nothing fails.
TEST(DbConst, AnyBytesInAnyFieldAreSafe) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  // Building the RString with an explicit length keeps all 255 bytes.
  RString tail(all.data(), static_cast<int>(all.size()));
  std::string withNul("en:a\0b", 6);
  for (int32_t i = 0; i < DbConst::systemIndexNames().count(); ++i) {
    const RString& attribute = DbConst::systemIndexNames()[i];
    for (const char* head : {"", "jp:", "kr:", "\xff\xfe:", "&", "&#", "URL", "h (Title)", "0x"}) {
      RStringSet keys;
      DbConst::IndexPrepValue(attribute, RString(head) + tail, keys);
      DbConst::IndexPrepQueryValue(attribute, RString(head) + tail, keys);
      DbConst::IndexPrepValue(attribute, head, keys);
    }
    RStringSet keys;
    DbConst::IndexPrepValue(attribute, RString(withNul.data(), static_cast<int>(withNul.size())),
                            keys);
    // No key contains the 'b' that follows the NUL, so the value is not read past the NUL.
    for (int32_t k = 0; k < keys.count(); ++k)
      EXPECT_EQ(std::string(keys[k].chars()).find('b'), std::string::npos) << attribute;
  }
}

}  // namespace
