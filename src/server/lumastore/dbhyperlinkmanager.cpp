/*
 * Stores anchors and links as rows of two tables given at construction and answers lookups on
 * them. Each read selects the rows whose id column holds a value (selectById), walks the result
 * from first() while the row is ok(), and reads columns with idAt. Each write either builds a row
 * from the table's own definition or builds a query on one id column (queryById), then hands it to
 * insertRecord, updateRecords or deleteRecords. Column positions come from the AnchorColumn and
 * LinkColumn enums, which must match the definitions built below.
 */
#include "server/lumastore/dbhyperlinkmanager.h"

#include <vector>

#include "server/lumastore/hierarchy/dbrowvalues.h"

DBHyperlinkManager::DBHyperlinkManager(const ZRTableInterfacePtr& anchorTable,
                                       const ZRTableInterfacePtr& linkTable)
    : anchors_(anchorTable), links_(linkTable) {}

DBHyperlinkManager::~DBHyperlinkManager() {}

// Four columns at the AnchorColumn positions, with both id columns indexed. The flags column has
// no index, and no method of this manager writes it.
ZRTableDefinitionPtr DBHyperlinkManager::anchorTableDefinition() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(4));
  d->setColumn(kAnchorId, "ZR_ANCHOR", kTypeUnsigned64, 0);
  d->setColumn(kAnchorDocument, "ZR_DOCUMENT", kTypeUnsigned64, 0);
  d->setColumn(kAnchorType, "ZR_TYPE", kTypeUnsigned32, 0);
  d->setColumn(kAnchorFlags, "ZR_FLAGS", kTypeUnsigned32, 0);
  d->setIndex(kAnchorId, "ZRAnchorTable_ANCHOR_INDEX", false);
  d->setIndex(kAnchorDocument, "ZRAnchorTable_DOCUMENT_INDEX", false);
  return d;
}

// Three id columns at the LinkColumn positions, each indexed, so a link can be found by its own
// id, by its source anchor or by its destination.
ZRTableDefinitionPtr DBHyperlinkManager::linkTableDefinition() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(3));
  d->setColumn(kLinkId, "ZR_LINK", kTypeUnsigned64, 0);
  d->setColumn(kLinkSource, "ZR_SOURCE", kTypeUnsigned64, 0);
  d->setColumn(kLinkDestination, "ZR_DESTINATION", kTypeUnsigned64, 0);
  d->setIndex(kLinkId, "ZRLinkTable_LINK_INDEX", false);
  d->setIndex(kLinkSource, "ZRLinkTable_SOURCE_INDEX", false);
  d->setIndex(kLinkDestination, "ZRLinkTable_DESTINATION_INDEX", false);
  return d;
}

// The code is the position in the table, found by a linear search: "background" sits at index 3,
// so it answers 3. The empty text and any text not listed both answer 0, so 0 can't tell them
// apart.
int32_t DBHyperlinkManager::linkTypeCode(const RString& text) {
  static const char* const kTypes[] = {"",           "intag",  "htmllink", "background",
                                       "annotation", "inline", "applet"};
  for (int32_t code = 0; code < static_cast<int32_t>(sizeof kTypes / sizeof kTypes[0]); ++code)
    if (text == kTypes[code]) return code;
  return 0;
}

// Only the first matching row is read, and document is written only when that row exists.
bool DBHyperlinkManager::getDocumentOfAnchor(ObjectID anchor, ObjectID& document) {
  ZRTableResultPtr rows = selectById(*anchors_, kAnchorId, anchor);
  ZRTablePtr row = rows->first();
  if (!row.ok()) return false;
  document = idAt(*row, kAnchorDocument);
  return true;
}

// The answer is the number of rows found, taken from the result, not the size of out, which may
// have held ids before the call.
int32_t DBHyperlinkManager::getAnchorsOfDocument(ObjectID document, ObjIdArray& out) {
  ZRTableResultPtr rows = selectById(*anchors_, kAnchorDocument, document);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.insert(idAt(*row, kAnchorId));
  return rows->count();
}

bool DBHyperlinkManager::insertAnchor(ObjectID anchor, ObjectID document) {
  return insertAnchor_type(anchor, document, 0);
}

// The code is stored as an unsigned 32-bit value, so a negative code keeps its two's-complement
// bit pattern (-1 becomes 4294967295). The flags column is left as the new row has it.
bool DBHyperlinkManager::insertAnchor_type(ObjectID anchor, ObjectID document, int32_t code) {
  ZRTablePtr row(new ZRTable(*anchors_->definition()));
  setIdAt(*row, kAnchorId, anchor);
  setIdAt(*row, kAnchorDocument, document);
  setNumberAt(*row, kAnchorType, static_cast<uint32_t>(code));
  return anchors_->insertRecord(row);
}

// The first row for the anchor is copied whole and only its type is changed. The update then
// writes that copy over every row the anchor's id query matches, so those rows take the first
// row's other columns too.
bool DBHyperlinkManager::setAnchorType(ObjectID anchor, int32_t code) {
  ZRTableResultPtr rows = selectById(*anchors_, kAnchorId, anchor);
  ZRTablePtr row = rows->first();
  if (!row.ok()) return false;
  ZRTablePtr changed(new ZRTable(*row));
  setNumberAt(*changed, kAnchorType, static_cast<uint32_t>(code));
  ZRQuery query;
  queryById(query, kAnchorId, anchor);
  return anchors_->updateRecords(query, changed);
}

// Deletes every anchor row with this id; link-table rows naming it as their source are not touched
// here.
bool DBHyperlinkManager::removeAnchor(ObjectID anchor) {
  ZRQuery query;
  queryById(query, kAnchorId, anchor);
  return anchors_->deleteRecords(query);
}

// Sets reserved to 0 as well, so an entry reused from an earlier call ends with the same last word
// as the entries linksBy_ allocates.
bool DBHyperlinkManager::getLink(ObjectID link, LinkEntry& entry) {
  ZRTableResultPtr rows = selectById(*links_, kLinkId, link);
  ZRTablePtr row = rows->first();
  if (!row.ok()) return false;
  entry.link = idAt(*row, kLinkId);
  entry.source = idAt(*row, kLinkSource);
  entry.destination = idAt(*row, kLinkDestination);
  entry.reserved = 0;
  return true;
}

// Shared by the two array-returning lookups; column picks source or destination. entries is set to
// null first, so a caller sees null whenever the count is 0. The array is sized by rows->count(),
// and the loop stops at that size as well as at the end of the rows.
int32_t DBHyperlinkManager::linksBy_(int32_t column, ObjectID id, LinkEntry*& entries) {
  entries = nullptr;
  ZRTableResultPtr rows = selectById(*links_, column, id);
  const int32_t count = rows->count();
  if (count == 0) return 0;
  entries = new LinkEntry[count];
  int32_t i = 0;
  for (ZRTablePtr row = rows->first(); row.ok() && i < count; row = rows->next(), ++i) {
    entries[i].link = idAt(*row, kLinkId);
    entries[i].source = idAt(*row, kLinkSource);
    entries[i].destination = idAt(*row, kLinkDestination);
  }
  return count;
}

int32_t DBHyperlinkManager::getLinksBySource(ObjectID anchor, LinkEntry*& entries) {
  return linksBy_(kLinkSource, anchor, entries);
}

int32_t DBHyperlinkManager::getLinksByDestination(ObjectID destination, LinkEntry*& entries) {
  return linksBy_(kLinkDestination, destination, entries);
}

// Passing 0 lists the open links, whose destination column holds 0.
int32_t DBHyperlinkManager::getLinkIdsByDestination(ObjectID value, ObjIdArray& out) {
  ZRTableResultPtr rows = selectById(*links_, kLinkDestination, value);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.insert(idAt(*row, kLinkId));
  return rows->count();
}

bool DBHyperlinkManager::insertLink(ObjectID link, ObjectID source, ObjectID destination) {
  ZRTablePtr row(new ZRTable(*links_->definition()));
  setIdAt(*row, kLinkId, link);
  setIdAt(*row, kLinkSource, source);
  setIdAt(*row, kLinkDestination, destination);
  return links_->insertRecord(row);
}

// Removes only the link-table row; the source anchor's row stays.
bool DBHyperlinkManager::removeLink(ObjectID link) {
  ZRQuery query;
  queryById(query, kLinkId, link);
  return links_->deleteRecords(query);
}
