// DBLinkDest: the base of every database object that a link may point at
// and that may own anchors (collections and collection members: documents,
// methods, anchors). Abstract: the subclasses give the parent operations.
//
// It keeps two lazily loaded mirrors of the hyperlink manager's tables:
//   incoming links  the link-table rows whose destination is this object
//                   (LinkEntry array, owned; count 0 means not loaded, so an
//                   object without incoming links asks again each time);
//   anchors         the ids of the anchors whose document is this object
//                   (sorted; empty means not loaded).
// Operations that change the tables correct the mirrors of cached objects
// in place (addAnchorId, removeAnchorId, dropIncoming); Erase always reads
// the incoming links again. resetLoadedState (after an abort) drops both.
//
// The active flag doubles as a re-entry guard: while Erase,
// sourcesOfDestination or dropSource walk the incoming links it is
// cleared, so that surface and erase operations reaching this object again
// through the graph return at once.
//
// The shared link-destination code lives here too: CheckAndInsert (unique
// RemoteID/Repl/ZR_BirthPlaceID, times, Author, closing open links by
// title and keyword, dummyIds), update (TimeModified), removeField and
// addField of the typed attributes, and composeHint. Everything reads and
// reports through the request state (dbrequeststate.h).
#ifndef ZR_SERVER_LUMASTORE_DBLINKDEST_H
#define ZR_SERVER_LUMASTORE_DBLINKDEST_H

#include <cstdint>

#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/linkdestbase.h"

class DBLinkDest : public DBObject {
 public:
  explicit DBLinkDest(const RString& recordText) : DBObject(recordText) {}
  explicit DBLinkDest(Base* record) : DBObject(record) {}
  DBLinkDest(Base* record, NewObject n) : DBObject(record, n) {}
  ~DBLinkDest() override;

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkUnlink(DBAccessCache& cache, const RString& user, const RString& unlinkRights,
                   const RStringSet& groupsA, const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isLinkDest() const override { return true; }
  bool isRemote() const override;

  bool Erase() override;
  void getRelatedObjects(ObjIdArray& out) override;
  bool onSurface(bool direct) override;
  void getRemoteSurface(ObjIdArray& out) override;
  bool CheckAndInsert() override;
  bool update() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;
  void resetLoadedState() override;

  // The shortest name (collections); false for objects without names.
  virtual bool getShortestName(RString& out);
  // The cached name of the first parent ("+" appended for several).
  virtual bool getParentName(RString& out) = 0;
  virtual void removeParent(ObjectID parent) = 0;
  virtual void addParent(ObjectID parent) = 0;
  // The id that stands for the object in the hierarchy (an anchor: its
  // document).
  virtual ObjectID getMemberId() = 0;

  // Anchors of this object: loaded when empty; true when there are any.
  bool loadAnchors();
  int32_t getAnchors(ObjIdArray& out);
  // Change a loaded anchor list only.
  void addAnchorId(ObjectID id);
  void removeAnchorId(ObjectID id);
  // Forgets the loaded incoming links (read again at their next use).
  void dropIncoming();
  // The loaded incoming links (loading them); their count.
  int32_t incomingLinks(const LinkEntry*& out);

  // Behind "ZR_SOURCES_OF_DESTINATION": the source anchors of the links to
  // this object; links whose source anchor is gone are dropped.
  void sourcesOfDestination(ObjIdArray& out);
  // Behind "ZR_REMOVE_DESTINATIONS": tells one source anchor that this
  // destination goes away.
  void dropSource(ObjectID sourceAnchor, const RString& hint);
  // The location hint of this object (name, parent name, first keyword or
  // else first title); true when not empty.
  bool composeHint(RString& out);

  // The record as a link-destination record; null for a record of another
  // class (a creating constructor given the wrong text).
  LinkDestBase* linkDestRecord() const { return dynamic_cast<LinkDestBase*>(record()); }

  // Where onSurface stands after an object's own checks: answered (no,
  // yes), or to be decided by its anchors and then its incoming links.
  enum class SurfaceStep { kNo, kYes, kAnchors };

 protected:
  // Loads the incoming links when not loaded; their count.
  int32_t loadIncoming_();
  // The steps of onSurface and Erase, so that the walk over anchors that
  // belong to anchors can keep its own stack (a stored chain of anchors
  // may be deeper than the call stack; one met again on the way is passed
  // over). surfaceHead_: inactive no; direct and on the surface, or a
  // dummy among the anchors, yes; else the anchors decide (loaded).
  // surfaceTail_: whether an incoming link or its source is a dummy.
  // eraseRest_: Erase after the anchors (incoming links, the object).
  SurfaceStep surfaceHead_(bool direct);
  bool surfaceTail_();
  bool eraseRest_();
  // Set by a creating constructor whose record must keep an empty Author
  // (the collection "dummyparent").
  bool noAuthorDefault_ = false;

 private:
  LinkEntry* incoming_ = nullptr;
  int32_t incomingCount_ = 0;
  ObjIdArray anchors_;
};

// Whether text, with a newline put before it, has the whole line line.
bool textHasLine(const RString& text, const char* line);
// The value of the first line "name=..." of text; false when none.
bool textLineValue(const RString& text, const char* name, RString& value);

#endif
