// The in-memory graph of the collection hierarchy, and the interface through
// which requests change it with undo.
//
// DBHierarchyCache: per collection id, its parent collections, its child
// collections, its searchable mark and the number of documents counted in
// it. It mirrors the rows of the container table (container, parent,
// searchable) and counts the rows of the document table by parent: build()
// makes it from the live rows of both tables, and every change through the
// interface mirrors a change of rows. A node that no longer holds anything
// (no parent, no child, not searchable, no document) is dropped, so a graph
// built from the tables equals the graph changed row by row. The root
// collection's row names the parent 0, which stays a parent in the graph.
// Every operation reads or changes one level; nothing walks the graph, so
// rows that form a cycle cannot hang the server.
//
// DBHierarchyCacheInterface: the counted handle that managers change the
// graph through. It keeps one undo entry per change; commit drops them
// (oldest first), undo applies their inverse newest first, restoring the
// graph as it was at the last commit or undo.
//
// Ownership: the database core owns the cache for the whole run; handles
// (DBHierarchyCacheInterfacePtr) point at it and must not outlive it. One
// thread.
#ifndef ZR_SERVER_LUMASTORE_HIERARCHY_DBHIERARCHYCACHE_H
#define ZR_SERVER_LUMASTORE_HIERARCHY_DBHIERARCHYCACHE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/kestova/objid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/zrnativetable.h"

class DBHierarchyCache {
 public:
  struct Node {
    ObjIdArray parents;
    ObjIdArray children;
    bool searchable = false;
    int32_t documents = 0;
  };

  DBHierarchyCache();
  ~DBHierarchyCache();
  DBHierarchyCache(const DBHierarchyCache&) = delete;
  DBHierarchyCache& operator=(const DBHierarchyCache&) = delete;

  // Writes "Building container graph..." and makes the graph anew from the
  // live rows of both tables, read slot by slot from their page files when
  // kind is "Native". False, with the graph empty, when a table cannot be
  // read that way (not native, or not open).
  bool build(const ZRTableInterfacePtr& containerTable, const ZRTableInterfacePtr& documentTable,
             const RString& kind);

  // The node of id, null when the graph holds nothing for it.
  const Node* node(ObjectID id) const;
  // Inserts the parents (children) of id into out.
  void parentsOf(ObjectID id, ObjIdArray& out) const;
  void childrenOf(ObjectID id, ObjIdArray& out) const;
  bool isSearchable(ObjectID id) const;
  int32_t documentCount(ObjectID id) const;

  // Changes; each answers what it changed, for the interface's undo.
  // parent becomes a parent of child; false when it was one already.
  bool link(ObjectID child, ObjectID parent);
  // The reverse; false when parent was no parent of child.
  bool unlink(ObjectID child, ObjectID parent);
  // The previous mark.
  bool setSearchable(ObjectID id, bool searchable);
  void addDocuments(ObjectID id, int32_t delta);
  void clear();

  // The number of nodes; whole-graph equality (tests and checks).
  int32_t size() const { return static_cast<int32_t>(nodes_.size()); }
  bool operator==(const DBHierarchyCache& other) const;

 private:
  Node& node_(ObjectID id) { return nodes_[id.value()]; }
  // Counts the live rows of the document table in their parents.
  bool countDocuments_(ZRNativeTable& documents);
  void dropIfEmpty_(ObjectID id);

  std::unordered_map<uint32_t, Node> nodes_;
};

class DBHierarchyCacheInterface : public virtual RefCounted {
 public:
  // REQUIRES: cache outlives the interface.
  explicit DBHierarchyCacheInterface(DBHierarchyCache* cache);
  ~DBHierarchyCacheInterface() override;
  DBHierarchyCacheInterface(const DBHierarchyCacheInterface&) = delete;
  DBHierarchyCacheInterface& operator=(const DBHierarchyCacheInterface&) = delete;

  // A collection under parent with its searchable mark.
  void insertCollection(ObjectID collection, ObjectID parent, bool searchable);
  // The collection leaves all its parents and loses its mark.
  void removeCollection(ObjectID collection);
  // The collection leaves this one parent (keeps the others and its mark).
  void unlinkCollection(ObjectID collection, ObjectID parent);
  void setSearchable(ObjectID collection, bool searchable);
  // One document more (or less) counted in collection.
  void addDocument(ObjectID collection);
  void removeDocument(ObjectID collection);

  void parentsOf(ObjectID id, ObjIdArray& out) const { cache_->parentsOf(id, out); }
  void childrenOf(ObjectID id, ObjIdArray& out) const { cache_->childrenOf(id, out); }
  bool isSearchable(ObjectID id) const { return cache_->isSearchable(id); }
  int32_t documentCount(ObjectID id) const { return cache_->documentCount(id); }
  DBHierarchyCache* cache() const { return cache_; }

  // Drops the undo entries, oldest first: the changes stay.
  void commit();
  // Applies the inverse of every change since the last commit or undo,
  // newest first.
  void undo();
  int32_t undoCount() const { return static_cast<int32_t>(undo_.size()); }

 private:
  struct UndoEntry {
    enum Kind { kLinked, kUnlinked, kSearchable, kDocuments } kind;
    uint32_t id;
    uint32_t other;  // the parent, the old mark, or the count's change
  };
  void record_(UndoEntry::Kind kind, ObjectID id, uint32_t other);

  DBHierarchyCache* cache_;
  std::vector<UndoEntry> undo_;
};

typedef SmartPtr<DBHierarchyCacheInterface> DBHierarchyCacheInterfacePtr;

#endif
