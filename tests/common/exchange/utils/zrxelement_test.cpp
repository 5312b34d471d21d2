// The element dictionary, element values and tags, the escaping of values
// and the four-a-line list layout.
#include "common/exchange/utils/zrxelement.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::str;

// The dictionary is compared entry by entry with this table, so a reordered definition fails here
// just as a renamed one does. find must return the very entry at that index. The four failing
// lookups after the loop show that find matches exact bytes: it does no case folding, no trimming,
// and an empty name finds nothing.
TEST(ZRXElementDictionaryTest, HoldsTheFormatsElementsInOrderAndFindsExactNames) {
  // Each pair is an element name and the value container() must give. A 0 marks an element printed
  // as an empty tag such as "<FILE/>", as the tag tests below confirm.
  const std::vector<std::pair<std::string, int>> expected = {
      {"?XML", 1},
      {"XML", 1},
      {"ZRX", 1},
      {"EXPORT", 1},
      {"CONFIGURATION", 1},
      {"BACKUP", 1},
      {"REPLICATION", 1},
      {"CONTENTS", 1},
      {"FILES", 1},
      {"FILE", 0},
      {"OBJECTS", 1},
      {"USERS", 1},
      {"GROUPS", 1},
      {"AUTHENTICATION", 1},
      {"GROUP", 1},
      {"SUBGROUPS", 1},
      {"USER", 1},
      {"AUTH_OBJECT", 1},
      {"OUTLINE", 1},
      {"CONTAINER", 1},
      {"CHILDREN", 1},
      {"CHILD_DOCUMENTS", 1},
      {"CHILD_CONTAINERS", 1},
      {"OBJECT", 1},
      {"PARENTS", 1},
      {"VERSION", 1},
      {"VERSION_HISTORY", 1},
      {"HISTORY_OBJECT", 0},
      {"META", 1},
      {"ATTRIBUTE", 0},
      {"ANCHORS", 1},
      {"SRC_ANCHORS", 1},
      {"DEST_ANCHORS", 1},
      {"CONTENT", 1},
      {"LINKED", 0},
      {"TRAILER", 1},
      {"INDEX", 1},
      {"CROSS_REFERENCES", 1},
      {"REFERENCE", 0},
      {"CR_OFFSET", 1},
      {"TMP_OBJECTS", 1},
      {"A", 0},
  };
  ZRXElementDictionary d;
  // The count is checked first because the loop indexes expected up to d.count(); a longer
  // dictionary would otherwise read past the table.
  ASSERT_EQ(d.count(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < d.count(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(str(d.at(i)->name()), expected[i].first);
    EXPECT_EQ(d.at(i)->container(), expected[i].second);
    EXPECT_EQ(d.find(expected[i].first.c_str()), d.at(i));
  }
  EXPECT_EQ(d.find("zrx"), nullptr);
  EXPECT_EQ(d.find("Version"), nullptr);
  EXPECT_EQ(d.find("VERSION "), nullptr);
  EXPECT_EQ(d.find(""), nullptr);
}

// kind separates free text from a list of words, and use is required, optional or defaulted. In
// this table, only the defaulted ones report a non-empty default.
TEST(ZRXElementDictionaryTest, AttributeDefinitionsKeepTheirKindUseAndList) {
  ZRXElementDictionary d;
  struct Case {
    const char* element;
    const char* attribute;
    int32_t kind;
    int32_t use;
    const char* defaultValue;
  };
  const Case cases[] = {
      {"CONFIGURATION", "CID", ZRXAttributeDefinition::kFree, ZRXAttributeDefinition::kRequired,
       ""},
      {"FILE", "TYPE", ZRXAttributeDefinition::kList, ZRXAttributeDefinition::kRequired, ""},
      {"VERSION", "LINKEDVERSION", ZRXAttributeDefinition::kFree, ZRXAttributeDefinition::kOptional,
       ""},
      {"CONTENT", "ENCODING", ZRXAttributeDefinition::kFree, ZRXAttributeDefinition::kDefaulted,
       "BASE64"},
      {"CONTENTS", "AUTH_OBJECT_MODE", ZRXAttributeDefinition::kList,
       ZRXAttributeDefinition::kDefaulted, "LIST"},
      {"REFERENCE", "OFFSET", ZRXAttributeDefinition::kFree, ZRXAttributeDefinition::kRequired, ""},
      {"A", "V", ZRXAttributeDefinition::kFree, ZRXAttributeDefinition::kRequired, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.attribute);
    // d.find is dereferenced unchecked: every element named in the cases is one of the
    // dictionary's entries listed in the test above.
    const ZRXAttributeDefinition* a = d.find(c.element)->findAttribute(c.attribute);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind(), c.kind);
    EXPECT_EQ(a->use(), c.use);
    EXPECT_EQ(str(a->defaultValue()), c.defaultValue);
  }
  // Attribute names are matched case-sensitively, like element names.
  EXPECT_EQ(d.find("VERSION")->findAttribute("version"), nullptr);
  // A definition refuses a second attribute of one name and a null one.
  ZRXElementDefinition def("X", 1);
  ZRXTextAttributeDefinition* first = new ZRXTextAttributeDefinition("N", 0);
  // The test gives first with new and never deletes it, while second stays on the stack and is
  // only offered.
  EXPECT_TRUE(def.addAttribute(first));
  ZRXTextAttributeDefinition second("N", 1);
  // second is refused because "N" is already held, whatever its second argument. findAttribute
  // below still returns first, so a duplicate neither replaces nor joins the earlier one.
  EXPECT_FALSE(def.addAttribute(&second));
  EXPECT_FALSE(def.addAttribute(nullptr));
  EXPECT_EQ(def.findAttribute("N"), first);
  ZRXEnumAttributeDefinition list("M", 2);
  list.addValue("ON");
  // setDefault takes only a word already added with addValue, so "OFF" is refused and "ON" is
  // taken.
  EXPECT_FALSE(list.setDefault("OFF"));
  EXPECT_TRUE(list.setDefault("ON"));
  EXPECT_EQ(str(list.defaultValue()), "ON");
}

// Every element made from the dictionary starts with exactly its defaults.
TEST(ZRXElementTest, NewElementsCarryTheirDefaultedAttributes) {
  // This walks every entry, not just the ones in the table. The expected tag starts as the bare
  // name, closed by ">\n" for a container and "/>\n" otherwise, and only the five listed elements
  // override it. Their defaults already come sorted by name, e.g. AUTH_OBJECT_MODE before
  // OBJECT_MODE.
  ZRXElementDictionary d;
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"CONTENTS",
       "<CONTENTS AUTH_OBJECT_MODE=\"LIST\" OBJECT_MODE=\"PARTIAL\" TYPE=\"COMPLETE\" "
       "VERSION_MODE=\"ALL\">\n"},
      {"AUTH_OBJECT", "<AUTH_OBJECT CONTENT=\"TRUE\">\n"},
      {"VERSION", "<VERSION CONTENT=\"TRUE\">\n"},
      {"CONTENT", "<CONTENT ENCODING=\"BASE64\">\n"},
      {"LINKED", "<LINKED TYPE=\"INTERNAL\"/>\n"},
  };
  for (int32_t i = 0; i < d.count(); ++i) {
    ZRXElement e(d.at(i));
    std::string expected = "<" + str(d.at(i)->name()) + (d.at(i)->container() ? ">\n" : "/>\n");
    for (const auto& x : defaults)
      if (x.first == str(d.at(i)->name())) expected = x.second;
    EXPECT_EQ(str(e.startTag()), expected);
  }
}

// One table of tag texts: what is set (and whether each set is taken), and
// the start and end tags that follow.
TEST(ZRXElementTest, TagsFollowTheLexicalRules) {
  // taken is what setAttribute must return for that set. A refused set must leave the start tag
  // exactly as it was before.
  ZRXElementDictionary d;
  struct Set {
    const char* name;
    const char* value;
    bool taken;
  };
  struct Case {
    const char* label;
    const char* element;
    std::vector<Set> sets;
    std::string start;
    std::string end;
  };
  // The cases pin these rules. Attributes are printed sorted by the bytes of their names, defaults
  // mixed in, so DATE lands between AUTH_OBJECT_MODE and OBJECT_MODE. A list attribute takes only
  // its own words, case included ("true" is refused). A name that is not defined, or differs only
  // in case, is refused. Values go out unescaped, and an empty element's end tag is empty.
  const Case cases[] = {
      {"empty container", "OUTLINE", {}, "<OUTLINE>\n", "</OUTLINE>\n"},
      {"empty element", "FILE", {}, "<FILE/>\n", ""},
      {"CONTENTS with its date",
       "CONTENTS",
       {{"DATE", "2026/12/15 01:02:03", true}},
       "<CONTENTS AUTH_OBJECT_MODE=\"LIST\" DATE=\"2026/12/15 01:02:03\" OBJECT_MODE=\"PARTIAL\" "
       "TYPE=\"COMPLETE\" VERSION_MODE=\"ALL\">\n",
       "</CONTENTS>\n"},
      {"VERSION in byte order of the names, not of setting",
       "VERSION",
       {{"ZR_BIRTHPLACEID", "0a000001", true},
        {"TIMECREATED", "1000", true},
        {"MINOR", "00000002", true},
        {"MAJOR", "00000001", true},
        {"GOID", "00000002:0000000a", true}},
       "<VERSION CONTENT=\"TRUE\" GOID=\"00000002:0000000a\" MAJOR=\"00000001\" "
       "MINOR=\"00000002\" TIMECREATED=\"1000\" ZR_BIRTHPLACEID=\"0a000001\">\n",
       "</VERSION>\n"},
      {"a word outside CONTENT's list is refused",
       "VERSION",
       {{"CONTENT", "MAYBE", false}, {"CONTENT", "true", false}},
       "<VERSION CONTENT=\"TRUE\">\n",
       "</VERSION>\n"},
      {"an unknown attribute is refused",
       "VERSION",
       {{"GOid", "x", false}, {"SIZE", "1", false}},
       "<VERSION CONTENT=\"TRUE\">\n",
       "</VERSION>\n"},
      {"a list attribute set twice keeps the last value",
       "LINKED",
       {{"TYPE", "EXTERNAL", true},
        {"GOID", "00000001:00000002", true},
        {"TYPE", "INTERNAL", true}},
       "<LINKED GOID=\"00000001:00000002\" TYPE=\"INTERNAL\"/>\n",
       ""},
      {"a free attribute set twice is printed twice, the earlier first",
       "ATTRIBUTE",
       {{"VALUE", "z", true}, {"NAME", "second", true}, {"NAME", "first", true}},
       "<ATTRIBUTE NAME=\"second\" NAME=\"first\" VALUE=\"z\"/>\n",
       ""},
      {"REFERENCE: a proper prefix sorts first",
       "REFERENCE",
       {{"ROOT_OFFSET", "3", true},
        {"NAME", "N", true},
        {"INDEX_SIZE", "2", true},
        {"INDEX_OFFSET", "1", true}},
       "<REFERENCE INDEX_OFFSET=\"1\" INDEX_SIZE=\"2\" NAME=\"N\" ROOT_OFFSET=\"3\"/>\n",
       ""},
      {"values are printed as set, not escaped",
       "A",
       {{"N", "a<b", true}, {"V", "", true}},
       "<A N=\"a<b\" V=\"\"/>\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every element name in the cases exists, so the result of find is not checked.
    ZRXElementPtr e = new ZRXElement(d.find(c.element));
    // The attribute name goes into the failure message, so a mismatch shows which set went wrong.
    for (const Set& s : c.sets) EXPECT_EQ(e->setAttribute(s.name, s.value), s.taken) << s.name;
    EXPECT_EQ(str(e->startTag()), c.start);
    EXPECT_EQ(str(e->endTag()), c.end);
    EXPECT_EQ(str(e->name()), c.element);
  }
}

// For a free attribute set twice, attribute gives the value set first. It gives an empty text both
// for a name never set and for the right name in the wrong case. A defaulted attribute reports its
// default until a set replaces it.
TEST(ZRXElementTest, AttributeGivesTheEarliestValueOrNothing) {
  ZRXElementDictionary d;
  ZRXElement a(d.find("ATTRIBUTE"));
  EXPECT_EQ(str(a.attribute("NAME")), "");
  a.setAttribute("NAME", "one");
  a.setAttribute("NAME", "two");
  EXPECT_EQ(str(a.attribute("NAME")), "one");
  EXPECT_EQ(str(a.attribute("VALUE")), "");
  EXPECT_EQ(str(a.attribute("name")), "");
  ZRXElement v(d.find("VERSION"));
  EXPECT_EQ(str(v.attribute("CONTENT")), "TRUE");
  v.setAttribute("CONTENT", "FALSE");
  EXPECT_EQ(str(v.attribute("CONTENT")), "FALSE");
}

TEST(ZRXElementDeathTest, NullDefinitionAsserts) {
  ZRXElementDictionary d;
  // find gives null for an unknown name, and building an element from null stops the process with
  // this message. The death test expects exactly that abort.
  EXPECT_DEATH({ ZRXElement e(d.find("NOT_THERE")); }, "No element definition specified");
}

// Only <, &, " and > are replaced, by the decimal references &#60; &#38; &#34; &#62;; tabs, line
// feeds and control bytes pass unchanged. Example: "&#60;" escapes to "&#38;#60;" because its & is
// replaced, and unescaping that gives back "&#60;", not "<".
TEST(ZRXEscapeTest, EscapesTheFourCharactersAndReadsBack) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain\ttext\n\x01", "plain\ttext\n\x01"},
      {"<&\"\"", "&#60;&#38;&#34;&#34;"},
      {"a>b", "a&#62;b"},
      {"&#60;", "&#38;#60;"},
      {"&#38;#62;", "&#38;#38;#62;"},
      {"&amp; &#39;", "&#38;amp; &#38;#39;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const RString raw(c.raw.data(), static_cast<int>(c.raw.size()));
    EXPECT_EQ(str(zrxEscape(raw)), c.escaped);
    EXPECT_EQ(str(zrxUnescape(zrxEscape(raw))), c.raw);
  }
  // One pass: a character a replacement produced never starts a reference.
  EXPECT_EQ(str(zrxUnescape("&#38;#60;")), "&#60;");
  EXPECT_EQ(str(zrxUnescape("&#38;#38;")), "&#38;");
  // Texts that are not one of the four references stay.
  EXPECT_EQ(str(zrxUnescape("&#61; &#3 &#38")), "&#61; &#3 &#38");

  // Any bytes read back unchanged, NULs and bytes above 127 included.
  std::mt19937 random(68);
  // The alphabet leans toward the characters that make up references, so the random texts often
  // hold near-references such as "&#38" or "&#6;". A third of the bytes come from the full range,
  // NUL included, and the fixed seed keeps each run the same.
  const char alphabet[] = {'&', '#', '3', '4', '6', '8', '0', ';', '<', '>', '"', '\0', 'x'};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 23, the empty text included.
    std::string raw(random() % 24, ' ');
    for (char& c : raw)
      c = random() % 3 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % sizeof(alphabet)];
    // The length is passed explicitly so that embedded NULs stay part of the text.
    const RString r(raw.data(), static_cast<int>(raw.size()));
    ASSERT_EQ(str(zrxUnescape(zrxEscape(r))), raw);
  }
}

// zrxListItem decides its separators from the position alone. A position with i % 4 == 0 gets no
// leading space, the others get one, and i % 4 == 3 adds a line feed. For example, position 5
// gives " i5" and position 7 gives " i7\n". Only a last item that closes a line ends in a line
// feed.
TEST(ZRXListTest, ItemsGoFourToALine) {
  struct Case {
    int items;
    std::string text;
  };
  const Case cases[] = {
      {1, "i0"},
      {4, "i0 i1 i2 i3\n"},
      {5, "i0 i1 i2 i3\ni4"},
      {8, "i0 i1 i2 i3\ni4 i5 i6 i7\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < c.items; ++i)
      text += str(zrxListItem(("i" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(text, c.text) << c.items;
  }
  // The caller's positions decide: an item skipped at place 2 leaves its gap.
  EXPECT_EQ(str(zrxListItem("x", 3)), " x\n");
  EXPECT_EQ(str(zrxListItem("x", 4)), "x");
}

}  // namespace
