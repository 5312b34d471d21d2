/*
 * Keeps the collection graph in two tables and in a cache kept in step with them. The container
 * table holds one row per link from a collection to a parent, with a searchable mark. The document
 * table holds one row per placement of a document under a collection, with major and minor
 * numbers. Collection queries are answered by the cache; document parents, children and rows are
 * read from the document table. Each write changes the table first and calls the cache only after
 * the table call succeeded. A false result therefore leaves the cache as it was.
 */
#include "server/lumastore/dbhierarchymanager.h"

#include <vector>

#include "server/lumastore/hierarchy/dbrowvalues.h"

// The three shared pointers are kept as given and dereferenced unchecked by every later call.
DBHierarchyManager::DBHierarchyManager(const ZRTableInterfacePtr& containerTable,
                                       const ZRTableInterfacePtr& documentTable,
                                       const DBHierarchyCacheInterfacePtr& cache)
    : containers_(containerTable), documents_(documentTable), cache_(cache) {}

DBHierarchyManager::~DBHierarchyManager() {}

// Both the id and the parent column are indexed, for lookups in either direction.
ZRTableDefinitionPtr DBHierarchyManager::containerTableDefinition() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(4));
  d->setColumn(kContainerId, "ZR_CONTAINER", kTypeUnsigned64, 0);
  d->setColumn(kContainerParent, "ZR_PARENT", kTypeUnsigned64, 0);
  d->setColumn(kContainerSearchable, "ZR_SEARCHABLE", kTypeUnsigned32, 0);
  d->setColumn(kContainerFlags, "ZR_FLAGS", kTypeUnsigned32, 0);
  d->setIndex(kContainerId, "ZRContainerTable_CONTAINER_INDEX", false);
  d->setIndex(kContainerParent, "ZRContainerTable_PARENT_INDEX", false);
  return d;
}

// Document rows carry the major and minor numbers a placement is pinned to.
ZRTableDefinitionPtr DBHierarchyManager::documentTableDefinition() {
  ZRTableDefinitionPtr d(new ZRTableDefinition(6));
  d->setColumn(kDocumentId, "ZR_DOCUMENT", kTypeUnsigned64, 0);
  d->setColumn(kDocumentParent, "ZR_PARENT", kTypeUnsigned64, 0);
  d->setColumn(kDocumentMajor, "ZR_MAJOR", kTypeUnsigned32, 0);
  d->setColumn(kDocumentMinor, "ZR_MINOR", kTypeUnsigned32, 0);
  d->setColumn(kDocumentFlags1, "ZR_FLAGS1", kTypeUnsigned32, 0);
  d->setColumn(kDocumentFlags2, "ZR_FLAGS2", kTypeUnsigned32, 0);
  d->setIndex(kDocumentId, "ZRDocumentTable_DOCUMENT_INDEX", false);
  d->setIndex(kDocumentParent, "ZRDocumentTable_PARENT_INDEX", false);
  return d;
}

// Collection links come from the cache, not the table; the document queries below read the table.
void DBHierarchyManager::getParentCollections(ObjectID collection, ObjIdArray& out) {
  cache_->parentsOf(collection, out);
}

void DBHierarchyManager::getChildCollections(ObjectID collection, ObjIdArray& out) {
  cache_->childrenOf(collection, out);
}

// One entry per row is added to out, which is not cleared first.
void DBHierarchyManager::getDocumentParents(ObjectID document, ObjIdArray& out) {
  ZRTableResultPtr rows = selectById(*documents_, kDocumentId, document);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.insert(idAt(*row, kDocumentParent));
}

void DBHierarchyManager::getChildDocuments(ObjectID collection, ObjIdArray& out) {
  ZRTableResultPtr rows = selectById(*documents_, kDocumentParent, collection);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.insert(idAt(*row, kDocumentId));
}

int32_t DBHierarchyManager::getDocumentCount(ObjectID collection) {
  return cache_->documentCount(collection);
}

bool DBHierarchyManager::isSearchable(ObjectID collection) {
  return cache_->isSearchable(collection);
}

// The cache learns of the collection only when the table insert succeeded.
bool DBHierarchyManager::insertCollection(ObjectID collection, ObjectID parent, bool searchable) {
  ZRTablePtr row(new ZRTable(*containers_->definition()));
  setIdAt(*row, kContainerId, collection);
  setIdAt(*row, kContainerParent, parent);
  setNumberAt(*row, kContainerSearchable, searchable ? 1 : 0);
  if (!containers_->insertRecord(row)) return false;
  cache_->insertCollection(collection, parent, searchable);
  return true;
}

// Each placement adds one to the parent's document count in the cache.
bool DBHierarchyManager::insertDocument(ObjectID document, ObjectID parent) {
  ZRTablePtr row(new ZRTable(*documents_->definition()));
  setIdAt(*row, kDocumentId, document);
  setIdAt(*row, kDocumentParent, parent);
  if (!documents_->insertRecord(row)) return false;
  cache_->addDocument(parent);
  return true;
}

// Deletes every row of the collection, under all its parents, before it is dropped from the cache.
bool DBHierarchyManager::removeCollection(ObjectID collection) {
  ZRQuery query;
  queryById(query, kContainerId, collection);
  if (!containers_->deleteRecords(query)) return false;
  cache_->removeCollection(collection);
  return true;
}

bool DBHierarchyManager::removeDocument(ObjectID document) {
  // The parent of every row, so that each row's count goes with it.
  std::vector<ObjectID> parents;
  // Read before the delete, which takes the rows away. A document placed twice under 5 and once
  // under 7 decrements 5 twice and 7 once.
  ZRTableResultPtr rows = selectById(*documents_, kDocumentId, document);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    parents.push_back(idAt(*row, kDocumentParent));
  ZRQuery query;
  queryById(query, kDocumentId, document);
  // On a failed delete no count changes.
  if (!documents_->deleteRecords(query)) return false;
  for (ObjectID parent : parents) cache_->removeDocument(parent);
  return true;
}

bool DBHierarchyManager::removeDocumentFrom(ObjectID document, ObjectID parent) {
  // Counts only the rows under this parent, and that many decrements follow: two rows under 5 mean
  // two.
  int32_t rows = 0;
  ZRTableResultPtr found = selectById(*documents_, kDocumentId, document);
  for (ZRTablePtr row = found->first(); row.ok(); row = found->next())
    if (idAt(*row, kDocumentParent) == parent) ++rows;
  ZRQuery query;
  queryById(query, kDocumentId, document);
  const ZRUnsigned64 p = idValue(parent);
  // Both the id and the parent must match; rows under other parents stay.
  query.addTerm(kDocumentParent, ZRQueryValueTerm::kEqual, &p);
  if (!documents_->deleteRecords(query)) return false;
  for (int32_t i = 0; i < rows; ++i) cache_->removeDocument(parent);
  return true;
}

bool DBHierarchyManager::removeCollectionFrom(ObjectID collection, ObjectID parent) {
  ZRQuery query;
  queryById(query, kContainerId, collection);
  const ZRUnsigned64 p = idValue(parent);
  query.addTerm(kContainerParent, ZRQueryValueTerm::kEqual, &p);
  if (!containers_->deleteRecords(query)) return false;
  // The table lost only the rows with this parent, and the cache is told of that one link.
  cache_->unlinkCollection(collection, parent);
  return true;
}

bool DBHierarchyManager::setSearchable(ObjectID collection, bool searchable) {
  ZRTableResultPtr rows = selectById(*containers_, kContainerId, collection);
  std::vector<ZRTablePtr> changed;
  // Rows are copied with the new mark before the delete. They are written back by deleting every
  // row of the collection and inserting the copies.
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next()) {
    ZRTablePtr copy(new ZRTable(*row));
    setNumberAt(*copy, kContainerSearchable, searchable ? 1 : 0);
    changed.push_back(copy);
  }
  // A collection without rows has no mark to set, in the table or the graph.
  if (changed.empty()) return true;
  ZRQuery query;
  queryById(query, kContainerId, collection);
  if (!containers_->deleteRecords(query)) return false;
  // A failed insert returns false at once, and the cache's mark is left as it was.
  for (const ZRTablePtr& row : changed)
    if (!containers_->insertRecord(row)) return false;
  cache_->setSearchable(collection, searchable);
  return true;
}

namespace {

// Only the id, parent and version numbers are read; the two flag columns are not.
DBHierarchyManager::DocumentRow documentRowOf(const ZRTable& row) {
  DBHierarchyManager::DocumentRow r;
  r.document = idAt(row, kDocumentId);
  r.parent = idAt(row, kDocumentParent);
  r.major = numberAt(row, kDocumentMajor);
  r.minor = numberAt(row, kDocumentMinor);
  return r;
}

}  // namespace

// Appends to out one entry per placement of the document.
void DBHierarchyManager::getDocumentRows(ObjectID document, std::vector<DocumentRow>& out) {
  ZRTableResultPtr rows = selectById(*documents_, kDocumentId, document);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.push_back(documentRowOf(*row));
}

void DBHierarchyManager::getChildDocumentRows(ObjectID collection, std::vector<DocumentRow>& out) {
  ZRTableResultPtr rows = selectById(*documents_, kDocumentParent, collection);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.push_back(documentRowOf(*row));
}

// Moves the rows of from that have major and minor both 0 to the id to. Each moved row keeps its
// parent and other columns; rows with any version number stay with from.
bool DBHierarchyManager::moveFloatingRows(ObjectID from, ObjectID to, ObjIdArray& parents) {
  std::vector<ZRTablePtr> moved;
  ZRTableResultPtr rows = selectById(*documents_, kDocumentId, from);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next()) {
    // Trace: document 10 has rows (parent 3, 0.0) and (parent 4, 1.2). Only the first is copied,
    // as (to, parent 3, 0.0), and 3 joins parents.
    if (numberAt(*row, kDocumentMajor) != 0 || numberAt(*row, kDocumentMinor) != 0) continue;
    ZRTablePtr copy(new ZRTable(*row));
    setIdAt(*copy, kDocumentId, to);
    moved.push_back(copy);
  }
  if (moved.empty()) return true;
  ZRQuery query;
  queryById(query, kDocumentId, from);
  const ZRUnsigned32 zero(0);
  // The delete matches exactly the rows the loop copied: id from, with both numbers 0.
  query.addTerm(kDocumentMajor, ZRQueryValueTerm::kEqual, &zero);
  query.addTerm(kDocumentMinor, ZRQueryValueTerm::kEqual, &zero);
  if (!documents_->deleteRecords(query)) return false;
  for (const ZRTablePtr& row : moved) {
    if (!documents_->insertRecord(row)) return false;
    // No cache call is made, since each moved row keeps its parent; the parents touched are handed
    // back to the caller.
    parents.insert(idAt(*row, kDocumentParent));
  }
  return true;
}

// Like insertDocument, with the row pinned to major.minor; a row pinned to 0.0 is one that
// moveFloatingRows would move.
bool DBHierarchyManager::insertPinnedDocument(ObjectID document, ObjectID parent, uint32_t major,
                                              uint32_t minor) {
  ZRTablePtr row(new ZRTable(*documents_->definition()));
  setIdAt(*row, kDocumentId, document);
  setIdAt(*row, kDocumentParent, parent);
  setNumberAt(*row, kDocumentMajor, major);
  setNumberAt(*row, kDocumentMinor, minor);
  if (!documents_->insertRecord(row)) return false;
  cache_->addDocument(parent);
  return true;
}
