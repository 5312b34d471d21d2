// DBCollMember: the abstract class of the members of collections that hold
// no members themselves (documents, methods, anchors).
//
// Loaded state (dropped by resetLoadedState after an abort): the parents,
// the ids of the collections that contain the member (document table; empty
// means not loaded), and the parent-name cache (empty: not computed), which
// preparePath fills and the texts show as "Parent=".
#ifndef ZR_SERVER_LUMASTORE_DBCOLLMEMBER_H
#define ZR_SERVER_LUMASTORE_DBCOLLMEMBER_H

#include <cstdint>

#include "server/lumastore/dblinkdest.h"

class DBCollMember : public DBLinkDest {
 public:
  // From a record text: inactive, nothing loaded.
  explicit DBCollMember(const RString& recordText) : DBLinkDest(recordText) {}
  // A stored record: active.
  explicit DBCollMember(Base* record) : DBLinkDest(record) {}
  // A new record: inactive, id 0.
  DBCollMember(Base* record, NewObject n) : DBLinkDest(record, n) {}
  ~DBCollMember() override {}

  RString getStoredText() const override;
  RString getClientText() const override;
  bool isCollMember() const override { return true; }
  bool Erase() override;
  void getRelatedObjects(ObjIdArray& out) override;
  bool onSurface(bool direct) override;
  void getRemoteSurface(ObjIdArray& out) override;
  void preparePath() override;
  bool isBelow(ObjIdArray& yes, ObjIdArray& no) override;
  bool isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) override;
  int32_t getParents(ObjIdArray& out) override;
  bool getShortestName(RString&) override { return false; }
  bool getParentName(RString& out) override;
  void removeParent(ObjectID parent) override { parents_.remove(parent); }
  void addParent(ObjectID parent) override {
    if (parents_.count() > 0) parents_.insert(parent);
  }
  void resetLoadedState() override;

  // Loads the parents when empty; true when there are any.
  bool loadParents();
  void clearParentName() { parentName_ = RString(); }

 protected:
  // The steps of onSurface and Erase around the link destination's (see
  // DBLinkDest): memberSurface_ inactive no, direct and on the surface or
  // a dummy parent yes, else on; memberEraseStart_ false when inactive,
  // else drops the parents' rows; memberEraseFinish_ takes the link
  // destination's erase result.
  SurfaceStep memberSurface_(bool direct);
  bool memberEraseStart_();
  bool memberEraseFinish_(bool erased);

  ObjIdArray parents_;
  RString parentName_;
};

#endif
