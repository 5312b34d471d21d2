// DBHierarchyManager: the collection hierarchy of the database: which
// collections hold which collections ("ZRContainerTable") and documents
// ("ZRDocumentTable"), mirrored for collections in the in-memory graph.
//
// Container table: ZR_CONTAINER, ZR_PARENT (64-bit ids), ZR_SEARCHABLE,
// ZR_FLAGS (32-bit); one row per (collection, parent), indexed by container
// and by parent. Document table: ZR_DOCUMENT, ZR_PARENT (64-bit ids),
// ZR_MAJOR, ZR_MINOR, ZR_FLAGS1, ZR_FLAGS2 (32-bit); one row per (document,
// parent), indexed by document and by parent.
//
// Reads of collections come from the graph, reads of documents from the
// document table; each change writes the rows (pending until the database
// manager commits or aborts) and changes the graph through the cache
// interface (undone on abort). The manager keeps its own references.
#ifndef ZR_SERVER_LUMASTORE_DBHIERARCHYMANAGER_H
#define ZR_SERVER_LUMASTORE_DBHIERARCHYMANAGER_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "server/lumastore/hierarchy/dbhierarchycache.h"
#include "server/lumastore/storage/zrnativetable.h"

class DBHierarchyManager {
 public:
  DBHierarchyManager(const ZRTableInterfacePtr& containerTable,
                     const ZRTableInterfacePtr& documentTable,
                     const DBHierarchyCacheInterfacePtr& cache);
  ~DBHierarchyManager();
  DBHierarchyManager(const DBHierarchyManager&) = delete;
  DBHierarchyManager& operator=(const DBHierarchyManager&) = delete;

  static ZRTableDefinitionPtr containerTableDefinition();
  static ZRTableDefinitionPtr documentTableDefinition();

  // Insert the ids into out.
  void getParentCollections(ObjectID collection, ObjIdArray& out);
  void getChildCollections(ObjectID collection, ObjIdArray& out);
  void getDocumentParents(ObjectID document, ObjIdArray& out);
  void getChildDocuments(ObjectID collection, ObjIdArray& out);
  // The documents counted in the collection (its "Subdocs=").
  int32_t getDocumentCount(ObjectID collection);
  bool isSearchable(ObjectID collection);

  // The changes; false when the table refuses one.
  bool insertCollection(ObjectID collection, ObjectID parent, bool searchable);
  bool insertDocument(ObjectID document, ObjectID parent);
  bool removeCollection(ObjectID collection);
  bool removeDocument(ObjectID document);
  // Only the row (document, parent), with the parent's document count; and
  // only the row (collection, parent), with its edge in the graph. Both
  // pending and undone on abort like the others.
  bool removeDocumentFrom(ObjectID document, ObjectID parent);
  bool removeCollectionFrom(ObjectID collection, ObjectID parent);
  bool setSearchable(ObjectID collection, bool searchable);

  // Document-table rows with their version numbers: a "floating" row
  // (major and minor 0) holds whatever version of a document is committed;
  // a "pinned" row holds the version with its own numbers.
  struct DocumentRow {
    ObjectID document;
    ObjectID parent;
    uint32_t major = 0;
    uint32_t minor = 0;
  };
  // The rows of document (as a member), or of collection (as a parent).
  void getDocumentRows(ObjectID document, std::vector<DocumentRow>& out);
  void getChildDocumentRows(ObjectID collection, std::vector<DocumentRow>& out);
  // The floating rows of from become rows of to (same parents, so no
  // count changes); the parents moved are inserted into parents.
  bool moveFloatingRows(ObjectID from, ObjectID to, ObjIdArray& parents);
  // A pinned row (document, parent, major, minor), counted in parent.
  bool insertPinnedDocument(ObjectID document, ObjectID parent, uint32_t major, uint32_t minor);

 private:
  ZRTableInterfacePtr containers_;
  ZRTableInterfacePtr documents_;
  DBHierarchyCacheInterfacePtr cache_;
};

#endif
