// The object values of the API: attributes with language-tagged values,
// objects, object arrays and their sort settings.
#include "api/cplusplus/public/zr_api_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/objectarray_private.h"
#include "kit/apireasons.h"

namespace zrapi_object_test {

ZR_API_StringArray arrayOf(std::initializer_list<const char*> values) {
  ZR_API_StringArray a;
  for (const char* v : values) a.insert(v);
  return a;
}

std::vector<std::string> valuesOf(const ZR_API_Attribute& a) {
  std::vector<std::string> out;
  const ZR_API_StringArray v = a.values();
  for (int i = 0; i < v.count(); ++i) {
    ZR_API_String s;
    v.string(i, s);
    out.push_back(zrtest::apiText(s));
  }
  return out;
}

TEST(ZrApiAttributeTest, ValueChosenForALanguageList) {
  // An untagged value beginning upper-case sorts before the tagged ones.
  const ZR_API_Attribute title("Title", arrayOf({"de:Haus", "en:House", "Maison"}));
  struct Case {
    const char* languages;
    const char* value;
  } cases[] = {
      {"fr en de", "House"},  // the earlier language wins
      {"de", "Haus"},
      {"fr", "Maison"},     // no hit: the first value, whole
      {"", "Maison"},       // an empty list: the same
      {"EN", "Maison"},     // byte for byte
      {"fr,en", "House"},   // a comma separates words
      {"fr_en", "Maison"},  // an underscore does not
      {"fr\xe9"
       "de",
       "Haus"},  // a byte above 0x7F separates words
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrtest::apiText(title.value(c.languages)), c.value) << c.languages;
  EXPECT_EQ(zrtest::apiText(title.value()), "Maison");  // the first value, as stored

  struct Tagged {
    const char* value;
    const char* chosen;
  } tagged[] = {{"en:", ""}, {"en", "en"}, {"e:", "e:"}};
  for (const Tagged& t : tagged) {
    const ZR_API_Attribute a("Title", ZR_API_String(t.value));
    EXPECT_EQ(zrtest::apiText(a.value("en")), t.chosen) << t.value;
    EXPECT_EQ(zrtest::apiText(a.value()), t.value);
  }
  EXPECT_EQ(zrtest::apiText(ZR_API_Attribute("Title").value("en")), "");
  EXPECT_EQ(zrtest::apiText(ZR_API_Attribute("Title").value()), "");

  // Within one language the first in value order wins.
  const ZR_API_Attribute two("Title", arrayOf({"en:b", "en:a"}));
  EXPECT_EQ(zrtest::apiText(two.value("en")), "a");
}

TEST(ZrApiAttributeTest, ALoneValueLosesLineBreaksAnArrayKeepsThem) {
  const ZR_API_Attribute alone("Keyword", ZR_API_String("a\r\nb\nc"));
  EXPECT_EQ(valuesOf(alone), std::vector<std::string>{"abc"});
  const ZR_API_Attribute kept("Keyword", arrayOf({"a\r\nb\nc"}));
  EXPECT_EQ(valuesOf(kept), std::vector<std::string>{"a\r\nb\nc"});
  // Copies and assignment are deep.
  ZR_API_Attribute copy(kept);
  ZR_API_Attribute assigned;
  assigned = alone;
  assigned = assigned;
  EXPECT_EQ(valuesOf(copy), valuesOf(kept));
  EXPECT_EQ(zrtest::apiText(assigned.key()), "Keyword");
  EXPECT_EQ(valuesOf(assigned), std::vector<std::string>{"abc"});
}

TEST(ZrApiObjectTest, InsertMergesAndReadsAreBounded) {
  ZR_API_Object o;
  o.insert(ZR_API_Attribute("Keyword", arrayOf({"a", "c"})));
  o.insert(ZR_API_Attribute("Keyword", arrayOf({"b", "a"})));
  o.insert(ZR_API_Attribute("Empty"));
  o.insert(ZR_API_Attribute("Blank", arrayOf({"", "x"})));
  ASSERT_EQ(o.count(), 3);
  ZR_API_Attribute a;
  ASSERT_TRUE(o.attribute_by_key("Keyword", a));
  EXPECT_EQ(valuesOf(a), (std::vector<std::string>{"a", "b", "c"}));

  // value: false for a key without values and for an empty first value, the
  // out string then unchanged.
  struct ValueCase {
    const char* key;
    bool found;
    const char* value;
  } values[] = {{"Keyword", true, "a"},
                {"Empty", false, "old"},
                {"Blank", false, "old"},
                {"None", false, "old"}};
  for (const ValueCase& c : values) {
    ZR_API_String out("old");
    EXPECT_EQ(o.value(c.key, out), c.found) << c.key;
    EXPECT_EQ(zrtest::apiText(out), c.value) << c.key;
  }
  EXPECT_TRUE(o.attribute_by_key("Empty", a));
  EXPECT_EQ(zrtest::apiText(a.key()), "Empty");

  // Positions follow key order; out of range answers false, out unchanged.
  const char* keys[] = {"Blank", "Empty", "Keyword"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(o.attribute(i, a));
    EXPECT_EQ(zrtest::apiText(a.key()), keys[i]);
  }
  for (int i : {-1, 3}) {
    ZR_API_Attribute untouched("Mark");
    EXPECT_FALSE(o.attribute(i, untouched)) << i;
    EXPECT_EQ(zrtest::apiText(untouched.key()), "Mark");
  }

  ZR_API_Object copy(o);
  EXPECT_TRUE(o.remove("Empty"));
  EXPECT_FALSE(o.remove("Empty"));
  EXPECT_EQ(o.count(), 2);
  EXPECT_EQ(copy.count(), 3);  // deep
  copy = copy;
  EXPECT_EQ(copy.count(), 3);
}

TEST(ZrApiObjectTest, TitleAndChangeableGoThroughTheRecord) {
  ZR_API_Object o;
  EXPECT_EQ(zrtest::apiText(o.title("en")), "");
  o.insert(ZR_API_Attribute("Title", arrayOf({"de:Haus", "en:House"})));
  o.insert(ZR_API_Attribute("Author", "ann"));
  EXPECT_EQ(zrtest::apiText(o.title("fr en")), "House");
  EXPECT_EQ(zrtest::apiText(o.title("")), "Haus");
  struct Case {
    const char* key;
    const char* user;
    int privileged;
    bool changeable;
  } cases[] = {
      {"Title", "bob", 0, true},       {"ObjectID", "ann", 1, false}, {"Author", "ann", 0, false},
      {"Author", "bob", 1, true},      {"Rights", "ann", 0, true},    {"Rights", "bob", 0, false},
      {"TimeModified", "a", 1, false}, {"Path", "ann", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.changeable(ZR_API_String(c.key), c.user, c.privileged), c.changeable) << c.key;
    EXPECT_EQ(o.changeable(ZR_API_Attribute(c.key, "v"), c.user, c.privileged), c.changeable)
        << c.key;
  }
}

ZR_API_Object named(const char* name, const char* sequence) {
  ZR_API_Object o;
  o.insert(ZR_API_Attribute("Name", name));
  o.insert(ZR_API_Attribute("Sequence", sequence));
  return o;
}

std::string names(const ZR_API_ObjectArray& a) {
  std::string s;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    ZR_API_String n;
    o.value("Name", n);
    s += zrtest::apiText(n) + " ";
  }
  return s;
}

TEST(ZrApiObjectArrayTest, AppendsWithoutOrderAndBoundsReads) {
  ZR_API_ObjectArray a;
  a.insert(named("b", "1"));
  a.insert(named("a", "2"));
  a.insert(named("b", "1"));
  EXPECT_EQ(names(a), "b a b ");
  ZR_API_Object o = named("mark", "0");
  for (int i : {-1, 3}) {
    EXPECT_FALSE(a.object(i, o));
    ZR_API_String n;
    o.value("Name", n);
    EXPECT_EQ(zrtest::apiText(n), "mark");
  }
  ZR_API_ObjectArray copy(a);
  a.insert(named("c", "3"));
  EXPECT_EQ(copy.count(), 3);
  copy = a;
  EXPECT_EQ(names(copy), "b a b c ");
}

TEST(ZrApiObjectArrayTest, SortChoosesEachSettingByItsFlags) {
  // The array's own order is by name ("N", as an operation stores it), the
  // caller's by sequence ("#").
  ZR_API_ObjectArray unsorted;
  unsorted.insert(named("b", "1"));
  unsorted.insert(named("c", "3"));
  unsorted.insert(named("a", "2"));
  struct Case {
    int ownFlag;
    const char* order;
    int flag;
    const char* result;
  } cases[] = {
      {0, "", 0, "a b c "},    // empty: the array's own
      {0, "", 1, "a b c "},    // empty stays unused whatever its flag
      {0, "#", 0, "b a c "},   // own default: the caller's
      {1, "#", 0, "a b c "},   // own explicit, caller default: own
      {1, "#", 1, "b a c "},   // both explicit: the caller's
      {0, "-N", 0, "c b a "},  // reversed by name
  };
  for (const Case& c : cases) {
    ZR_API_ObjectArray a = unsorted;
    a.private_().params().setSortOrder("N", c.ownFlag != 0);
    ZR_API_SortParams caller;
    caller.setSortOrder(c.order, c.flag);
    EXPECT_TRUE(a.sort(caller));
    EXPECT_EQ(names(a), c.result) << c.ownFlag << " " << c.order << " " << c.flag;
    // The own settings travel with copies and survive the sort.
    const ZR_API_ObjectArray copy = a;
    EXPECT_EQ(copy.private_().params().sortOrder(), "N");
    EXPECT_EQ(copy.private_().params().sortOrderPriority(), c.ownFlag != 0);
  }
  // Languages follow the same rule: the title chosen for them orders "T".
  ZR_API_ObjectArray titled;
  for (const char* t : {"de:b|en:z", "de:a|en:y"}) {
    ZR_API_Object o;
    std::string v = t;
    o.insert(ZR_API_Attribute("Title", arrayOf({v.substr(0, 4).c_str(), v.substr(5).c_str()})));
    o.insert(ZR_API_Attribute("Name", v.substr(3, 1).c_str()));
    titled.insert(o);
  }
  titled.private_().params().setSortOrder("T", true);
  ZR_API_SortParams de;
  de.setLanguages("de", 0);
  EXPECT_TRUE(titled.sort(de));
  EXPECT_EQ(names(titled), "a b ");
  ZR_API_SortParams en;
  en.setLanguages("en", 0);
  EXPECT_TRUE(titled.sort(en));
  EXPECT_EQ(names(titled), "a b ");  // y before z: same order
}

TEST(ZrApiSortParamsTest, SettingsAreStoredWithTheirFlags) {
  ZR_API_SortParams p;
  EXPECT_EQ(p.private_().sortOrder(), "");
  EXPECT_EQ(p.private_().languages().count(), 0);
  EXPECT_FALSE(p.private_().languagesPriority());
  p.setLanguages(
      "en,de en_GB\xff"
      "fr",
      1);
  ASSERT_EQ(p.private_().languages().count(), 4);
  EXPECT_EQ(p.private_().languages()[2], "en_GB");
  EXPECT_TRUE(p.private_().languagesPriority());
  p.setTypeInfo(named("x", "1"), 1);
  EXPECT_EQ(p.private_().typeInfo().count(), 2);
}

}  // namespace zrapi_object_test
