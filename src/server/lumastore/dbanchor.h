// DBAnchor: an anchor, the end point of links inside a document (record
// class "Anchor", a collection member). Every anchor belongs to one
// document or other link destination, recorded in the anchor table (anchor,
// document, link type code, flags); its outgoing links are the link-table
// rows whose source it is, each with a link object (DBLink).
//
// Loaded state (dropped by resetLoadedState after an abort): the document
// id (0 until known; looked up in the anchor table), the outgoing link
// entries (owned array; count 0 means not loaded). destRemoved and
// connectOpenLink rewrite the affected entry in place.
//
// Client and stored texts end with computed lines, never stored:
// "TAnchor=Dest" without outgoing links; otherwise "TAnchor=Src" and one
// "Dest=0x%08x" for the chosen link, or one "Hint=" for a chosen open link.
// With version information the holder of the anchor's user lock sees the
// link into the experimental version, everybody else the link into the
// committed one.
//
// Access: an anchor inherits read and write levels from its document.
//
// The class-wide open-link operations (openLinks, closing open links when
// an object gets a name, title or keyword, dropLink) are in dbopenlinks.cpp.
#ifndef ZR_SERVER_LUMASTORE_DBANCHOR_H
#define ZR_SERVER_LUMASTORE_DBANCHOR_H

#include <cstdint>
#include <vector>

#include "server/lumastore/dbcollmember.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbversionmanager.h"

class DBAnchor : public DBCollMember {
 public:
  // A stored anchor (the record factory): active, nothing loaded.
  explicit DBAnchor(Base* record);
  // Makes and inserts a new anchor of document from a record text ("Type=
  // Anchor" required, else 25).
  DBAnchor(const RString& text, ObjectID document);
  // Makes and inserts a new anchor from a record and a parameter text
  // ("Doc=" the document, or "RemoteID=" for a dummy anchor under the
  // collection "dummyparent").
  DBAnchor(Base* record, const RString& parameters);
  ~DBAnchor() override;

  ObjectID duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                     const RString& user, const RStringSet& groupsA, const RStringSet& groupsB,
                     bool keepAuthor) override;
  RString getStoredText() const override;
  RString getClientText() const override;
  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isAnchor() const override { return true; }
  bool Erase() override;
  void getRelatedObjects(ObjIdArray& out) override;
  bool onSurface(bool direct) override;
  void getRemoteSurface(ObjIdArray& out) override;
  bool isBelow(ObjIdArray& yes, ObjIdArray& no) override;
  bool isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) override;
  bool update() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;
  bool getShortestName(RString&) override { return false; }
  bool getParentName(RString& out) override;
  // For the link destination's walks over anchors of anchors: onSurface(true)
  // up to the anchors (its own, the member's and the link destination's
  // checks); eraseWithDocument up to the anchors (false: it ends there),
  // and its end given the rest of the link destination's erase.
  SurfaceStep surfaceUpToAnchors();
  bool eraseUpToAnchors();
  void eraseAfterAnchors(bool rest);
  ObjectID getMemberId() override;
  void resetLoadedState() override;

  // The destination went away: each link to it becomes an open link with
  // the hint, or the anchor is erased (no hint and only one link, no link,
  // or a link object missing).
  void destRemoved(ObjectID destination, const RString& hint);
  // Gives the open link (of this anchor) the destination.
  void connectOpenLink(ObjectID link, ObjectID destination);
  // base followed by the anchor lines, for the version information given
  // (may be null).
  RString composeAnchorText(const RString& base, const DBVersionInfo* versions) const;
  RString getVersionedText(const DBVersionInfo* versions) const;
  RString getVersionedRecordText(const DBVersionInfo* versions) const;
  // Erase as part of erasing the document: the document's anchor list is
  // left alone, links are erased as links whose source goes away.
  bool eraseWithDocument();
  // The outgoing entries (loaded if needed) and their count; the array
  // stays the anchor's.
  int32_t getLinks(LinkEntry*& out);
  void forgetLinks();
  int32_t linkTypeCode() const { return linkTypeCode_; }

  // Open links (dbopenlinks.cpp).
  static void loadOpenLinks();
  static int32_t restrictToOpenLinks(ObjIdArray& ids);
  static void dropLink(ObjectID link);
  static void closeOpenLinksByName(const RString& name, ObjectID object);
  static void closeOpenLinksByTitle(const RString& title, DBObject& object);
  static void closeOpenLinksByKeyword(const RString& keyword, DBObject& object);
  static void openLinksByName(const RString& name, ObjIdArray& out);
  static void openLinksByTitle(const RString& title, ObjIdArray& out);
  static void openLinksByKeyword(const RString& keyword, ObjIdArray& out);
  static void closeListedLinksByName(const RString& name, ObjectID object, const ObjIdArray& links);
  static void closeListedLinksByTitle(const RString& title, DBObject& object,
                                      const ObjIdArray& links);
  static void closeListedLinksByKeyword(const RString& keyword, DBObject& object,
                                        const ObjIdArray& links);

 private:
  // Loads the outgoing links when not loaded; their count.
  int32_t loadLinks_() const;
  // Registration after the insert: the document's anchor list, the anchor
  // row with the link type code, the surface of a dummy anchor.
  void registerInDocument_();
  void registerRow_();
  void registerSurface_();
  // The text form's steps 2 to 5 for document.
  void insertForDocument_(ObjectID document);
  // The level of the document for the checks (cached, else evaluated).
  int32_t documentLevel_(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                         const RStringSet& groupsB);
  bool erase_(bool withDocument);
  // The anchor's own steps of erase_ before DBCollMember::Erase (false
  // when inactive) and after it.
  bool anchorEraseStart_(bool withDocument);
  bool anchorEraseFinish_(bool erased);
  // The anchor's own checks of onSurface before DBCollMember's.
  SurfaceStep anchorSurface_(bool direct);
  // The owners up the chain of anchors that belong to anchors, each held:
  // owner ends as the first owner that is no anchor, or reset when there
  // is none (no owner, an owner that cannot be read, a cycle, or with
  // untilNamed an anchor on the way that knows its parent name, which is
  // then the chain's last). Walked with a loop: stored chains can be long.
  std::vector<DBLinkDestPtr> ownerChain_(DBLinkDestPtr& owner, bool untilNamed);
  RString typeLines_() const;

  ObjectID document_;
  mutable LinkEntry* links_ = nullptr;
  mutable int32_t linkCount_ = 0;
  bool linkTypeChanged_ = false;
  int32_t linkTypeCode_ = 0;
};

#endif
