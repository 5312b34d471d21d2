// The HTML tag table and the parser's event records.
#include "common/server/htmltags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/server/event.h"
#include "common/server/tags.h"

namespace htmltags_test {

// One row as "NAME mode kind keep | descriptor; descriptor", each descriptor
// "Name Type 'AddInfo1' 'AddInfo2'", in the table's (byte) order.
std::string rowText(const TagSpec& row) {
  // Builds the fields in the same order as the wanted strings: name, mode, kind, then "keep" or
  // "cut", then " |". A row with no descriptors ends at the bar, as in "HEAD 0 11 cut |". Mode and
  // kind print as plain decimal numbers.
  std::string s = std::string(row.name().chars()) + " " + std::to_string(row.mode()) + " " +
                  std::to_string(row.kind()) + " " + (row.keepTag() ? "keep" : "cut") + " |";
  // The first descriptor follows a single space and each later one follows "; ". This makes the
  // output match the wanted text exactly, in the list's own order.
  for (int32_t i = 0; i < row.attrs()->count(); ++i) {
    const TagAttrSpec& d = row.attrs()->at(i);
    s += std::string(i == 0 ? " " : "; ") + d.name().chars() + " " + std::to_string(d.type()) +
         " '" + d.addInfo1().chars() + "' '" + d.addInfo2().chars() + "'";
  }
  return s;
}

TEST(HtmlTagTable, HoldsExactlyTheTwentyThreeRows) {
  // The rows are listed in byte order of their names, so "IGNORED" comes before "IMG". Any change
  // to the table must change this list in the same place, because the comparison below checks
  // order as well as content.
  const std::vector<std::string> want = {
      "A 5 3 cut | HREF 0 'src' ''; NAME 0 'dest' ''; REL 2 'HREF' ''; "
      "ZR_REM_ATTRS 3 'HtmlAttr' 'HREF'",
      "AREA 5 4 keep | HREF 0 'intag' ''; TARGET 5 'HtmlAttr' 'HREF'; ZR_REM_ATTRS 4 '' ''",
      "BASE 5 5 cut | HREF 0 '' ''; TARGET 3 '' ''",
      "BODY 5 1 cut | BACKGROUND 0 'background' ''; ZR_REM_ATTRS 3 'Body' 'ZR_OBJECT'",
      "DOCTYPE 0 8 cut | HTML 3 '' ''; PUBLIC 3 '' ''",
      "EMBED 5 4 keep | PLUGINSPACE 0 'intag' ''; SRC 0 'intag' ''; ZR_REM_ATTRS 4 '' ''",
      "FORM 5 4 keep | ACTION 0 'intag' ''; TARGET 5 'HtmlAttr' 'ACTION'; ZR_REM_ATTRS 4 '' ''",
      "FRAME 5 4 keep | SRC 0 'intag' ''; ZR_REM_ATTRS 4 '' ''",
      "FRAMESET 5 2 keep |",
      "HEAD 0 11 cut |",
      "HTML 0 0 cut |",
      "IGNORED 5 9 keep |",
      "IMG 0 4 keep | LOWSRC 0 'intag' ''; SRC 0 'intag' ''; USEMAP 0 'intag' ''; "
      "ZR_REM_ATTRS 4 '' ''",
      "INPUT 5 4 keep | SRC 0 'intag' ''; ZR_REM_ATTRS 4 '' ''",
      "LINK 0 6 cut | HREF 0 'htmllink' ''; ZR_REM_ATTRS 3 'HtmlAttr' 'HREF'",
      "META 0 7 cut | CONTENT 3 '' ''; HTTP-EQUIV 3 '' ''; NAME 3 '' ''",
      "NOFRAMES 5 15 keep |",
      "PLAINTEXT 1 9 keep |",
      "PRE 4 9 keep |",
      "SCRIPT 1 13 keep | SRC 0 'intag' ''; ZR_REM_ATTRS 4 '' ''",
      "STYLE 1 14 keep |",
      "TITLE 3 12 cut |",
      "XMP 1 9 keep |",
  };
  HTMLTagTable table;
  std::vector<std::string> have;
  // For each row the test also expects the event name to equal the row name, and the end name to
  // be "~" followed by the row name. The "~" is the same prefix that TagEvent::getEndTagPrefix
  // returns further down.
  for (int32_t i = 0; i < table.count(); ++i) {
    have.push_back(rowText(table.row(i)));
    EXPECT_EQ(table.row(i).eventName(), table.row(i).name());
    EXPECT_EQ(std::string(table.row(i).endName().chars()),
              std::string("~") + table.row(i).name().chars());
  }
  // Vector equality fails on any difference: an extra or missing row, a changed order, or a single
  // changed field.
  EXPECT_EQ(have, want);
}

TEST(HtmlTagTable, FindsRowsAndDescriptorsByExactName) {
  HTMLTagTable table;
  // Lookup is case-sensitive, so "a" is expected to find nothing even though "A" exists.
  EXPECT_EQ(table.find("a"), nullptr);  // the parser upper-cases first
  ASSERT_NE(table.find("A"), nullptr);
  ASSERT_NE(table.find("IGNORED"), nullptr);
  EXPECT_EQ(table.find("IGNORED")->kind(), 9);
  // ZR_REM_ATTRS only ever appears as a descriptor inside rows, never as a row of its own, so the
  // table must not report it.
  EXPECT_FALSE(table.contains("ZR_REM_ATTRS"));
  // Only a whole-name match counts. A shorter prefix ("IM") fails, and so does a longer name
  // ("IMGX").
  EXPECT_FALSE(table.contains("IM"));  // no prefix match
  EXPECT_FALSE(table.contains("IMGX"));

  const TagAttrSpecList* a = table.find("A")->attrs();
  EXPECT_TRUE(a->has("ZR_REM_ATTRS"));
  EXPECT_FALSE(a->has("href"));
  // Asking for a name the list lacks is expected to return a default descriptor rather than fail.
  // That descriptor has an empty name, type 0 and empty add-info strings.
  const TagAttrSpec none = a->get("TARGET");
  EXPECT_EQ(none.name(), "");
  EXPECT_EQ(none.type(), 0);
  EXPECT_EQ(none.addInfo1(), "");
  EXPECT_EQ(a->get("REL").type(), 2);
  EXPECT_EQ(a->get("REL").addInfo1(), "HREF");
}

TEST(HtmlTagTable, AddingAnExistingNameReplacesTheRow) {
  HTMLTagTable table;
  TagAttrSpecList extra;
  const TagAttrSpecList* old = table.find("PRE")->attrs();
  // Adding under an existing name replaces that row in place. The count stays 23, and the row now
  // points at the caller's list.
  table.add("PRE", &extra, 0, 42, false);
  EXPECT_EQ(table.count(), 23);
  EXPECT_EQ(table.find("PRE")->kind(), 42);
  EXPECT_EQ(table.find("PRE")->attrs(), &extra);
  // This puts back PRE's original list and values (mode 4, kind 9, keep), taken from its row "PRE
  // 4 9 keep" above. After this the table no longer points at the local `extra`.
  table.add("PRE", const_cast<TagAttrSpecList*>(old), 4, 9, true);  // the table deletes its own
}

TEST(TagAttrSpecList, AddReplacesByNameAndKeepsOrder) {
  TagAttrSpecList list;
  // Re-adding "SRC" drops the earlier entry and appends the new one at the end. So the sequence
  // SRC, ALT, SRC leaves two entries: ALT first, then SRC with type 5.
  list.add("SRC", 0, "intag", "");
  list.add("ALT", 3, "x", "y");
  list.add("SRC", 5, "HtmlAttr", "HREF");
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.at(0).name(), "ALT");
  EXPECT_EQ(list.at(1).type(), 5);
  // printed() writes four "Key=value" lines, each ending in a newline. A default descriptor prints
  // empty strings and type 0.
  EXPECT_EQ(list.at(1).printed(), "Name=SRC\nType=5\nAddInfo1=HtmlAttr\nAddInfo2=HREF\n");
  EXPECT_EQ(TagAttrSpec().printed(), "Name=\nType=0\nAddInfo1=\nAddInfo2=\n");
}

TEST(TagEvent, AttributesAreFoundByTheirUpperCaseName) {
  TagEvent event(7, "A", 3);
  EXPECT_EQ(event.attributeCount(), 0);
  EXPECT_EQ(event.attributeAt(0), nullptr);
  EXPECT_EQ(event.findAttribute("HREF"), nullptr);
  // Names are stored as given. For example, attributeAt(1) later returns "HRef".
  event.addAttribute(new TagEventAttribute("href", "first"));
  event.addAttribute(new TagEventAttribute("HRef", "second"));
  event.addAttribute(new TagEventAttribute("HREFX", "longer"));
  // findAttribute compares each stored name in upper case against the argument exactly as passed.
  // So "href" is found by "HREF", and when several names match, the first one added wins.
  ASSERT_NE(event.findAttribute("HREF"), nullptr);
  EXPECT_EQ(event.findAttribute("HREF")->value(), "first");
  // The argument is not upper-cased, and neither a prefix ("HRE") nor a longer name matches.
  EXPECT_EQ(event.findAttribute("href"), nullptr);  // callers pass upper case
  EXPECT_EQ(event.findAttribute("HRE"), nullptr);
  EXPECT_EQ(event.findAttribute("HREFX")->value(), "longer");
  EXPECT_EQ(event.attributeAt(1)->name(), "HRef");
  // An index at or past the count, or a negative index, returns null instead of reading outside
  // the list.
  EXPECT_EQ(event.attributeAt(3), nullptr);
  EXPECT_EQ(event.attributeAt(-1), nullptr);
  TagEventAttribute copy(*event.attributeAt(2));
  EXPECT_EQ(copy.value(), "longer");
  event.clearAttributes();
  EXPECT_EQ(event.attributeCount(), 0);

  // The constructor arguments are offset, name and line. A new event has kind 0, no keep flag and
  // no attribute specs until the parser sets them.
  EXPECT_EQ(event.offset(), 7);
  EXPECT_EQ(event.line(), 3);
  EXPECT_EQ(event.kind(), 0);
  EXPECT_FALSE(event.keepTag());
  EXPECT_EQ(event.attrSpecs(), nullptr);
  EXPECT_EQ(event.type(), ParserEvent::kTag);
}

TEST(TagEvent, OnlyANameBeginningWithTheEndPrefixIsAnEndTag) {
  EXPECT_EQ(TagEvent::getEndTagPrefix(), "~");
  // Each call returns a reference to the same object, not a fresh string.
  EXPECT_EQ(&TagEvent::getEndTagPrefix(), &TagEvent::getEndTagPrefix());
  // isEndTag is expected to be true only when the name starts with "~". A plain name, a comment
  // name and the empty name are all not end tags.
  EXPECT_TRUE(TagEvent(0, "~A", 1).isEndTag());
  EXPECT_FALSE(TagEvent(0, "IGNORED", 1).isEndTag());
  EXPECT_FALSE(TagEvent(0, "!--", 1).isEndTag());
  EXPECT_FALSE(TagEvent(0, "", 1).isEndTag());
  GlyphEvent glyph(5, 0, 3, 2, "attributes", "");
  EXPECT_EQ(glyph.type(), ParserEvent::kGlyph);
  EXPECT_EQ(glyph.column(), 3);
  EXPECT_EQ(glyph.line(), 2);
}

}  // namespace htmltags_test
