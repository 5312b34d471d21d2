/*
 * Builds the HTML tag table from a constant array of rows. Each row gives a tag name, its mode,
 * its kind, its keep-tag flag and up to four attribute descriptors closed by a null name. The
 * constructor turns each row's descriptors into a list of its own on the heap and adds the name,
 * the list and the numbers to the base table in row order. The destructor walks the table to
 * delete those lists again, and the numbers pass through unread here.
 */
#include "common/server/htmltags.h"

#include <cstdint>

namespace {

struct DescriptorRow {
  const char* name;
  int32_t type;
  const char* addInfo1;
  const char* addInfo2;
};

struct TagRow {
  const char* name;
  int32_t mode;
  int32_t kind;
  bool keepTag;
  DescriptorRow descriptors[5];  // ended by a null name
};

// One array serves as the descriptor name wherever the rows list ZR_REM_ATTRS.
const char kRem[] = "ZR_REM_ATTRS";

// Rows without descriptors still hold one null-name entry, which ends the constructor's inner loop
// at once.
const TagRow kHtmlRows[] = {
    {"A",
     5,
     3,
     false,
     {{"HREF", 0, "src", ""},
      {"NAME", 0, "dest", ""},
      {"REL", 2, "HREF", ""},
      {kRem, 3, "HtmlAttr", "HREF"},
      {nullptr, 0, nullptr, nullptr}}},
    {"IMG",
     0,
     4,
     true,
     {{"LOWSRC", 0, "intag", ""},
      {"SRC", 0, "intag", ""},
      {"USEMAP", 0, "intag", ""},
      {kRem, 4, "", ""},
      {nullptr, 0, nullptr, nullptr}}},
    {"AREA",
     5,
     4,
     true,
     {{"HREF", 0, "intag", ""},
      {"TARGET", 5, "HtmlAttr", "HREF"},
      {kRem, 4, "", ""},
      {nullptr, 0, nullptr, nullptr}}},
    {"BASE",
     5,
     5,
     false,
     {{"HREF", 0, "", ""}, {"TARGET", 3, "", ""}, {nullptr, 0, nullptr, nullptr}}},
    {"BODY",
     5,
     1,
     false,
     {{"BACKGROUND", 0, "background", ""},
      {kRem, 3, "Body", "ZR_OBJECT"},
      {nullptr, 0, nullptr, nullptr}}},
    {"FRAME",
     5,
     4,
     true,
     {{"SRC", 0, "intag", ""}, {kRem, 4, "", ""}, {nullptr, 0, nullptr, nullptr}}},
    {"FORM",
     5,
     4,
     true,
     {{"ACTION", 0, "intag", ""},
      {"TARGET", 5, "HtmlAttr", "ACTION"},
      {kRem, 4, "", ""},
      {nullptr, 0, nullptr, nullptr}}},
    {"INPUT",
     5,
     4,
     true,
     {{"SRC", 0, "intag", ""}, {kRem, 4, "", ""}, {nullptr, 0, nullptr, nullptr}}},
    {"LINK",
     0,
     6,
     false,
     {{"HREF", 0, "htmllink", ""}, {kRem, 3, "HtmlAttr", "HREF"}, {nullptr, 0, nullptr, nullptr}}},
    {"META",
     0,
     7,
     false,
     {{"CONTENT", 3, "", ""},
      {"HTTP-EQUIV", 3, "", ""},
      {"NAME", 3, "", ""},
      {nullptr, 0, nullptr, nullptr}}},
    {"EMBED",
     5,
     4,
     true,
     {{"PLUGINSPACE", 0, "intag", ""},
      {"SRC", 0, "intag", ""},
      {kRem, 4, "", ""},
      {nullptr, 0, nullptr, nullptr}}},
    {"SCRIPT",
     1,
     13,
     true,
     {{"SRC", 0, "intag", ""}, {kRem, 4, "", ""}, {nullptr, 0, nullptr, nullptr}}},
    {"FRAMESET", 5, 2, true, {{nullptr, 0, nullptr, nullptr}}},
    {"NOFRAMES", 5, 15, true, {{nullptr, 0, nullptr, nullptr}}},
    {"STYLE", 1, 14, true, {{nullptr, 0, nullptr, nullptr}}},
    {"DOCTYPE",
     0,
     8,
     false,
     {{"HTML", 3, "", ""}, {"PUBLIC", 3, "", ""}, {nullptr, 0, nullptr, nullptr}}},
    {"HEAD", 0, 11, false, {{nullptr, 0, nullptr, nullptr}}},
    {"HTML", 0, 0, false, {{nullptr, 0, nullptr, nullptr}}},
    {"PLAINTEXT", 1, 9, true, {{nullptr, 0, nullptr, nullptr}}},
    {"PRE", 4, 9, true, {{nullptr, 0, nullptr, nullptr}}},
    {"TITLE", 3, 12, false, {{nullptr, 0, nullptr, nullptr}}},
    {"XMP", 1, 9, true, {{nullptr, 0, nullptr, nullptr}}},
    {"IGNORED", 5, 9, true, {{nullptr, 0, nullptr, nullptr}}},
};

}  // namespace

HTMLTagTable::HTMLTagTable() {
  for (const TagRow& row : kHtmlRows) {
    TagAttrSpecList* list = new TagAttrSpecList;
    // Stops at the null name, so the entries after it, including the value-initialised rest of the
    // array, are never read.
    for (const DescriptorRow* d = row.descriptors; d->name != nullptr; ++d)
      list->add(d->name, d->type, d->addInfo1, d->addInfo2);
    // The list pointer goes to the table, and only the destructor here deletes it.
    add(row.name, list, row.mode, row.kind, row.keepTag);
  }
}

HTMLTagTable::~HTMLTagTable() {
  // Frees the list each row got from the constructor, fetched back through row(i).attrs().
  for (int32_t i = 0; i < count(); ++i) delete row(i).attrs();
}
