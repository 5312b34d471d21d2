// DBCollection: a collection (record class "Collection"), which holds child
// collections and documents; collections and documents may sit in several
// collections, so the hierarchy is a graph (kept by DBHierarchyManager in
// the container and document tables and the in-memory graph).
//
// Loaded state (dropped by resetLoadedState after an abort): the child
// collections, child documents and parents (each empty means not loaded;
// add/removeChild* change a loaded array only) and the parent-name cache.
// A cluster (CollectionType "Cluster") may lose all its names and is not
// searchable; the flag is read when the object is made. A change of the
// names or of the searchable mark reaches the children and the hierarchy
// at the next update.
//
// Texts end with "Subdocs=" and the document count in decimal, "Parent="
// with the cached parent name when there is one, and
// "ZR_ArchiveType=Configuration" for a collection with saved
// configurations.
#ifndef ZR_SERVER_LUMASTORE_DBCOLLECTION_H
#define ZR_SERVER_LUMASTORE_DBCOLLECTION_H

#include <cstdint>

#include "server/lumastore/collectionbase.h"
#include "server/lumastore/dblinkdest.h"
#include "server/lumastore/dbobjectptr.h"

class DBCollection : public DBLinkDest {
 public:
  // A stored collection (the record factory): active.
  explicit DBCollection(Base* record);
  // The insert-collection request: the client text ("Type=Document" and
  // "DocumentType=collection") under parent. No right on the parent is
  // checked here: the request checks the parent's checkWrite first.
  DBCollection(const RString& text, ObjectID parent);
  // DBObjectPtr::CreateNew: "Parent=" of the parameter text, or "RemoteID="
  // (under "dummyparent"), or "SpecialColl=dummyparent" (no parent).
  DBCollection(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBCollection() override {}

  RString getStoredText() const override;
  RString getClientText() const override;
  bool isCollection() const override { return true; }
  bool Erase() override;
  void getRelatedObjects(ObjIdArray& out) override;
  bool onSurface(bool direct) override;
  void getRemoteSurface(ObjIdArray& out) override;
  void preparePath() override;
  // Whether a collection of yes lies above (through parent edges); every
  // collection decided on the way is added to yes or no. The walk keeps
  // its own stack (no depth limit) and passes over a cycle of parents.
  bool isBelow(ObjIdArray& yes, ObjIdArray& no) override;
  // Whether a plain (non-cluster) parent is below; out gains the clusters
  // above that are below (see belowInCluster).
  bool isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) override;
  // The cluster walk of start (a collection or a member) with its parents:
  // whether a plain parent is below (isBelow); out gains every cluster
  // reached from start through cluster parents that is in yes or has a
  // plain parent below. Own stack; a cluster met again on the way answers
  // no, and one met again after its walk has ended is not walked again
  // (within one call: the answers stay those of a walk per path).
  static bool belowInCluster(ObjectID start, const ObjIdArray& parents, ObjIdArray& yes,
                             ObjIdArray& no, ObjIdArray& out);
  int32_t getParents(ObjIdArray& out) override;
  bool update() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;
  bool getShortestName(RString& out) override;
  bool getParentName(RString& out) override;
  // The text shown as "Parent=": the shortest name of the first of parents
  // (not empty), with "+" when there are several; name is left as it is
  // when that collection cannot be read.
  static void composeParentName(const ObjIdArray& parents, RString& name);
  void removeParent(ObjectID parent) override;
  void addParent(ObjectID parent) override;
  ObjectID getMemberId() override { return objectId(); }
  void resetLoadedState() override;

  bool isCluster() const { return cluster_; }
  int32_t getChildCollections(ObjIdArray& out);
  int32_t getChildDocuments(ObjIdArray& out);
  int32_t getChildren(ObjIdArray& out);
  void addChildCollection(ObjectID id);
  void removeChildCollection(ObjectID id);
  void addChildDocument(ObjectID id);
  void removeChildDocument(ObjectID id);
  void clearParentName() { parentName_ = RString(); }

  // Not empty after folding, no blank, no "0x" start (longer than one
  // character), no "*", "+" or "^" at the end.
  static bool synCheckName(const RString& name);
  // synCheckName, and no object of the soup has this Name.
  static bool isUniqueName(const RString& name);

 protected:
  // Around the record of a new object of a subclass, which runs its own
  // creation steps: id 0, inactive.
  DBCollection(Base* record, NewObject n) : DBLinkDest(record, n) {}
  // The creation steps of the collection classes whose parent is the
  // parameter text's "Parent=" line and that are never clusters (server,
  // query and class collections). createParent_: the parent must be a
  // collection (11, or the lookup's 8) that passes its checkWrite (1);
  // clears the cluster flag. createNames_: at least one Name (3), each
  // valid and unused (17). createInsert_: the Author default, the
  // isSystemOrOwner test (1), then the insertion under parent, recorded as
  // searchable.
  bool createParent_(const DBObjectPtr::CreateArgs& args, ObjectID& parent);
  bool createNames_();
  void createInsert_(const DBObjectPtr::CreateArgs& args, ObjectID parent);
  // Made from a stored record of a class that is never a cluster.
  void clearCluster_() {
    cluster_ = false;
    searchable_ = true;
  }

 private:
  CollectionBase* collectionRecord() const { return dynamic_cast<CollectionBase*>(record()); }
  bool loadChildCollections_();
  bool loadChildDocuments_();
  bool loadParents_();
  // The names' checks of both creating constructors (17, 3).
  bool checkNames_();
  // Inserts under parent (0: none) and does the follow-up.
  void insertUnder_(ObjectID parent, bool withEdge);

  ObjIdArray childCollections_;
  ObjIdArray childDocuments_;
  ObjIdArray parents_;
  RString parentName_;
  bool cluster_ = false;
  bool namesChanged_ = false;
  bool searchable_ = true;
  bool searchableChange_ = false;
};

#endif
