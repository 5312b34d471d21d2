/*
 * Implements the anchor object: a collection member owned by a document (document_) and the source
 * of links whose rows live in the current request's hyperlink manager. The constructors that take
 * text or parameters insert the anchor, add its id to a cached owning document, write its manager
 * row (with the LinkType code when the record has one), and add a remote anchor's related objects
 * to the surface list. loadLinks_ fills links_ lazily from the manager and forgetLinks drops it;
 * the texts, erasing, surface checks and duplicate all read links_. Access checks use the reader's
 * DBAccessCache and derive the anchor's level from its document's where it has one.
 */
#include "server/lumastore/dbanchor.h"

#include <iostream>
#include <unordered_set>
#include <vector>

#include "common/utils/zrassert.h"
#include "server/lumastore/anchorbase.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

DBHyperlinkManager* hyperlinks() { return request().current_managers.hyperlinks; }

void trace(const RString& line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

// The code of the record's first LinkType value; false when it has none.
bool recordLinkType(const Base* record, int32_t& code) {
  // Reads the record's persistent lines through a temporary BaseObject; when there is no LinkType
  // line, code is left as it was.
  BaseObject lines(ObjectID(), record->pers(), false);
  RString value;
  if (!lines.linkType(value)) return false;
  code = DBHyperlinkManager::linkTypeCode(value);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and registration

DBAnchor::DBAnchor(Base* record) : DBCollMember(record) { recordLinkType(record, linkTypeCode_); }

// If the Type line is not Anchor or the parsed record is not an AnchorBase, error 25 is set and
// the anchor is neither inserted nor registered.
DBAnchor::DBAnchor(const RString& text, ObjectID document) : DBCollMember(text) {
  RString type;
  if (!textLineValue(text, "Type", type) || type != "Anchor" ||
      dynamic_cast<AnchorBase*>(record()) == nullptr) {
    setError(25);
    return;
  }
  insertForDocument_(document);
}

DBAnchor::DBAnchor(Base* record, const RString& parameters) : DBCollMember(record, kNewObject) {
  RString value;
  ObjectID document;
  if (textLineValue(parameters, "Doc", value)) document = ObjectID(value);
  // A nonzero Doc id takes the document path; otherwise the RemoteID path is tried, and with
  // neither parameter the anchor is left uninserted.
  if (document != 0) {
    insertForDocument_(document);
    return;
  }
  if (!textLineValue(parameters, "RemoteID", value)) return;
  trace(RString("DBAnchor::DBAnchor : remote ID specified -- ") + value);
  if (LinkDestBase* r = linkDestRecord()) r->setRemoteId(value);
  ZRSoupInterface* soup = request().soup();
  ObjIdArray ids;
  RString continuation;
  // The dummy parent is the first object found by the query Name=dummyparent; without a soup the
  // list stays empty and no document is set.
  if (soup != nullptr) soup->getObjByQuery("Name=dummyparent", continuation, ids);
  if (ids.count() > 0) {
    document_ = ids[0];
    trace(RString("DBAnchor::DBAnchor : found dummyparent -- ") + document_.toString());
    if (!DBCollMember::CheckAndInsert()) {
      trace("DBAnchor::DBAnchor : error on DBCollMember::CheckAndInsert()");
      return;
    }
    registerInDocument_();
    registerRow_();
  }
  // Reached after a successful registration and also when no dummy parent was found.
  registerSurface_();
  trace("DBAnchor::DBAnchor : inserted dummy anchor");
}

// document_ is set only once the document can be fetched, and the document, row and surface
// registrations follow only a successful CheckAndInsert.
void DBAnchor::insertForDocument_(ObjectID document) {
  DBLinkDestPtr owner;
  if (!DBLinkDestPtr::Get(owner, document)) return;
  document_ = document;
  if (!DBCollMember::CheckAndInsert()) return;
  registerInDocument_();
  registerRow_();
  registerSurface_();
}

void DBAnchor::registerInDocument_() {
  DBLinkDestPtr owner;
  // Only a document already in the object cache gets the anchor id added; a document that is not
  // loaded is not fetched for this.
  if (DBLinkDestPtr::GetCached(owner, document_))
    static_cast<DBLinkDest*>(owner.ptr())->addAnchorId(objectId());
}

void DBAnchor::registerRow_() {
  DBHyperlinkManager* h = hyperlinks();
  if (h == nullptr) return;
  // recordLinkType also refreshes linkTypeCode_ here, so the row and the member agree.
  if (recordLinkType(record(), linkTypeCode_))
    h->insertAnchor_type(objectId(), document_, linkTypeCode_);
  else
    h->insertAnchor(objectId(), document_);
}

void DBAnchor::registerSurface_() {
  // Only remote anchors put their related objects into surfaceIds.
  if (isRemote()) getRelatedObjects(surfaceIds());
}

DBAnchor::~DBAnchor() { delete[] links_; }

// Drops the document, the loaded links and any pending LinkType change, and rereads the code from
// the record, so the next use reloads from the hyperlink manager.
void DBAnchor::resetLoadedState() {
  DBCollMember::resetLoadedState();
  document_ = 0;
  forgetLinks();
  linkTypeChanged_ = false;
  linkTypeCode_ = 0;
  recordLinkType(record(), linkTypeCode_);
}

// ---------------------------------------------------------------------------
// Outgoing links

int32_t DBAnchor::loadLinks_() const {
  // A loaded count is reused. A count of 0 cannot be told apart from not loaded, so an anchor
  // without links asks the manager on every call.
  if (linkCount_ > 0) return linkCount_;
  DBHyperlinkManager* h = hyperlinks();
  if (h == nullptr || objectId() == 0) return 0;
  delete[] links_;
  links_ = nullptr;
  linkCount_ = h->getLinksBySource(objectId(), links_);
  return linkCount_;
}

// out points into links_, which the anchor owns; it stays valid only until forgetLinks or a reload
// replaces the array.
int32_t DBAnchor::getLinks(LinkEntry*& out) {
  loadLinks_();
  out = links_;
  return linkCount_;
}

void DBAnchor::forgetLinks() {
  delete[] links_;
  links_ = nullptr;
  linkCount_ = 0;
}

ObjectID DBAnchor::getMemberId() {
  if (document_ == 0) {
    DBHyperlinkManager* h = hyperlinks();
    ObjectID document;
    // The document is looked up lazily from the manager and kept. An answer naming the anchor
    // itself is ignored, and document_ then stays 0.
    if (h != nullptr && h->getDocumentOfAnchor(objectId(), document) && document != objectId())
      document_ = document;
  }
  return document_;
}

// ---------------------------------------------------------------------------
// Texts

RString DBAnchor::composeAnchorText(const RString& base, const DBVersionInfo* versions) const {
  const int32_t n = loadLinks_();
  RString text = base;
  // An anchor without links is written as a destination only.
  if (n == 0) {
    text += "TAnchor=Dest\n";
    return text;
  }
  const uint32_t committed = versions != nullptr ? versions->committed : 0;
  const uint32_t experimental = versions != nullptr ? versions->experimental : 0;
  int32_t chosen = -1;
  // Without a committed version the first link is used. Otherwise the first connected link is used
  // whose destination anchor lies in the document whose id equals the target version.
  if (committed == 0) {
    chosen = 0;
  } else {
    // The lock owner sees the experimental version, everybody else (and
    // everybody when there is none) the committed one.
    uint32_t target = committed;
    if (experimental != 0) {
      DBAnchor* self = const_cast<DBAnchor*>(this);
      if (self->hasUserLock() && !self->isUserLocked(request().effective_user))
        target = experimental;
    }
    DBHyperlinkManager* h = hyperlinks();
    for (int32_t i = 0; i < n && chosen < 0; ++i) {
      // Open links have no destination, so they cannot match a version.
      if (links_[i].destination == 0) continue;
      ObjectID document;
      if (h == nullptr || !h->getDocumentOfAnchor(links_[i].destination, document))
        document = ObjectID();
      if (document.value() == target) chosen = i;
    }
  }
  text += "TAnchor=Src\n";
  // When no link matches, the text says Src with neither Dest nor Hint.
  if (chosen < 0) return text;
  const LinkEntry& e = links_[chosen];
  // A connected link writes its destination; an open link writes the hint stored on its link
  // object, if it has one.
  if (e.destination != 0) {
    text += "Dest=";
    text += e.destination.toString();
    text += "\n";
  } else {
    DBLinkPtr link;
    RString hint;
    if (DBLinkPtr::Get(link, e.link) && static_cast<DBLink*>(link.ptr())->getHint(hint)) {
      text += "Hint=";
      text += hint;
      text += "\n";
    }
  }
  return text;
}

namespace {

DBVersionInfo versionsOf(ObjectID id) {
  DBVersionInfo info;
  DBVersionManager* v = request().current_managers.versions;
  if (v != nullptr) v->getVersionInfo(id, info);
  return info;
}

}  // namespace

RString DBAnchor::getVersionedText(const DBVersionInfo* versions) const {
  return composeAnchorText(DBCollMember::getClientText(), versions);
}

RString DBAnchor::getVersionedRecordText(const DBVersionInfo* versions) const {
  return composeAnchorText(DBCollMember::getStoredText(), versions);
}

RString DBAnchor::getClientText() const {
  // Version info is fetched for this object; without a version manager, the DBVersionInfo is
  // passed as it was constructed.
  const DBVersionInfo info = versionsOf(objectId());
  return getVersionedText(&info);
}

RString DBAnchor::getStoredText() const {
  const DBVersionInfo info = versionsOf(objectId());
  return getVersionedRecordText(&info);
}

// ---------------------------------------------------------------------------
// A destination goes away, an open link closes

void DBAnchor::destRemoved(ObjectID destination, const RString& hint) {
  const int32_t n = loadLinks_();
  // Example: with one link and an empty hint the anchor is erased. With a hint, or with more than
  // one link, the links to destination are reopened instead.
  if (hint.length() == 0 && n == 1) {
    trace("DBAnchor::destRemoved() : last destination, deleting source anchor object");
    Erase();
    return;
  }
  if (n == 0) {
    trace("Error: DBAnchor::destRemoved:no relation");
    Erase();
    return;
  }
  DBHyperlinkManager* h = hyperlinks();
  // Each link to the removed destination becomes an open link. Its row is reinserted without a
  // destination, it joins the open-link set, and it takes the hint. Its entry in links_ is
  // rewritten to match the row, so the array needs no reload.
  for (int32_t i = 0; i < linkCount_; ++i) {
    if (links_[i].destination != destination) continue;
    const ObjectID linkId = links_[i].link;
    DBLinkPtr link;
    if (!DBLinkPtr::Get(link, linkId)) {
      trace("Error: DBAnchor::destRemoved:no link object");
      // The anchor's Erase deals with all its links; the loop must not
      // bring back links it has just erased (their records stay readable
      // until the commit).
      Erase();
      return;
    }
    if (h != nullptr) h->removeLink(linkId);
    loadOpenLinks();
    openLinks().insert(linkId);
    static_cast<DBLink*>(link.ptr())->setHint(hint);
    if (h != nullptr) h->insertLink(linkId, objectId(), ObjectID());
    links_[i].link = linkId;
    links_[i].source = objectId();
    links_[i].destination = ObjectID();
    links_[i].reserved = 0;
  }
}

void DBAnchor::connectOpenLink(ObjectID linkId, ObjectID destination) {
  // A zero destination would leave the link open, so the call is ignored.
  if (destination == 0) return;
  const int32_t n = loadLinks_();
  DBHyperlinkManager* h = hyperlinks();
  for (int32_t i = 0; i < n; ++i) {
    if (links_[i].link != linkId) continue;
    // Only an open link is connected; a link that already has a destination is left as it is.
    if (links_[i].destination != 0) return;
    openLinks().remove(linkId);
    if (h != nullptr) {
      h->removeLink(linkId);
      h->insertLink(linkId, objectId(), destination);
    }
    links_[i].source = objectId();
    links_[i].destination = destination;
    links_[i].reserved = 0;
    // The destination's loaded incoming links miss the new row.
    DBLinkDestPtr target;
    if (DBLinkDestPtr::GetCached(target, destination))
      static_cast<DBLinkDest*>(target.ptr())->dropIncoming();
    DBLinkPtr link;
    // Once connected, the link's hint is cleared.
    if (DBLinkPtr::Get(link, linkId)) static_cast<DBLink*>(link.ptr())->setHint(RString());
  }
}

// ---------------------------------------------------------------------------
// Erasing

bool DBAnchor::erase_(bool withDocument) {
  // Runs the anchor's part, then the member's Erase, then resets the error code if both succeed.
  if (!anchorEraseStart_(withDocument)) return false;
  return anchorEraseFinish_(DBCollMember::Erase());
}

bool DBAnchor::anchorEraseStart_(bool withDocument) {
  if (!GetActive()) return false;
  // When the document itself is being erased, its anchor list is left alone; otherwise a cached
  // document drops this anchor id.
  if (!withDocument) {
    DBLinkDestPtr owner;
    if (DBLinkDestPtr::GetCached(owner, getMemberId()))
      static_cast<DBLinkDest*>(owner.ptr())->removeAnchorId(objectId());
  }
  if (DBHyperlinkManager* h = hyperlinks()) h->removeAnchor(objectId());
  const int32_t n = loadLinks_();
  if (n > 0) {
    // The loop runs over a local copy of the entries, which the link erasures cannot change. The
    // anchor is marked inactive meanwhile, so GetActive reads false during the erasures.
    LinkEntry* entries = new LinkEntry[n];
    for (int32_t i = 0; i < n; ++i) entries[i] = links_[i];
    setActive(false);
    for (int32_t i = 0; i < n; ++i) {
      DBLinkPtr link;
      if (!DBLinkPtr::Get(link, entries[i].link)) {
        // A row without its link object would outlive its source anchor.
        dropLink(entries[i].link);
      } else if (withDocument) {
        static_cast<DBLink*>(link.ptr())->eraseWithSource(entries[i].destination);
      } else {
        link->Erase();
      }
    }
    delete[] entries;
    // The rows are gone, so the cached array is dropped too.
    forgetLinks();
    setActive(true);
  }
  return true;
}

bool DBAnchor::anchorEraseFinish_(bool erased) {
  // A successful erase clears any error code set along the way.
  if (!erased) return false;
  setError(0);
  return true;
}

bool DBAnchor::eraseUpToAnchors() {
  // First half of an erase done in steps: the anchor's part, then the member's start. Returns true
  // only if the anchor is still active afterwards; eraseAfterAnchors finishes the erase.
  return anchorEraseStart_(true) && memberEraseStart_() && GetActive();
}

void DBAnchor::eraseAfterAnchors(bool rest) { anchorEraseFinish_(memberEraseFinish_(rest)); }

bool DBAnchor::Erase() { return erase_(false); }

bool DBAnchor::eraseWithDocument() { return erase_(true); }

// ---------------------------------------------------------------------------
// Access

int32_t DBAnchor::documentLevel_(DBAccessCache& cache, const RString& user,
                                 const RStringSet& groupsA, const RStringSet& groupsB) {
  // The document's cached level is used when present, and a missing or unfetchable document gives
  // 0. A level computed here is not stored under the document's id.
  const ObjectID document = getMemberId();
  int32_t level;
  if (document != 0 && cache.find(document, level)) return level;
  DBLinkDestPtr owner;
  if (document == 0 || !DBLinkDestPtr::Get(owner, document)) return 0;
  return owner->accessLevel(user, groupsA, groupsB);
}

bool DBAnchor::checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                         const RStringSet& groupsB, bool writeLevel) {
  const ObjectID id = objectId();
  int32_t level;
  if (!cache.find(id, level)) {
    // Without a document, a remote anchor gets level 2 for user system and its own accessLevel for
    // any other user; a local anchor gets 0.
    if (getMemberId() == 0) {
      if (verbose_flag)
        std::cerr << "DBAnchor::checkRead(): rep = " << maskPasswords(getStoredText()) << "\n"
                  << std::flush;
      if (isRemote()) {
        trace("DBAnchor::checkRead(): Anchor with RemoteID");
        if (user == "system") {
          trace("DBAnchor::checkRead(): Anchor with RemoteID -> user system");
          level = 2;
        } else {
          level = accessLevel(user, groupsA, groupsB);
          if (verbose_flag) {
            std::cerr << "DBAnchor::checkRead(): Anchor with RemoteID -> user " << user
                      << "\nDBAnchor::checkRead(): Anchor with RemoteID -> acctype " << level
                      << "\n";
            if (level == 0)
              std::cerr << "DBAnchor::checkRead(): Anchor with RemoteID -> access denied\n";
            std::cerr << std::flush;
          }
        }
      } else {
        level = 0;
      }
    } else {
      trace("DBAnchor::CheckRead() : has doc id");
      level = documentLevel_(cache, user, groupsA, groupsB);
    }
    // A level of 2 or 0 is final and cached. A level of 1 is replaced by the anchor's own
    // accessLevel; for example, document level 1 with anchor level 2 caches 2 and grants both read
    // and write.
    if (level == 2 || level == 0) {
      cache.store(id, level, 0);
      setError(level == 2 ? 0 : 1);
      return level == 2;
    }
    level = accessLevel(user, groupsA, groupsB);
    cache.store(id, level, 0);
  }
  // writeLevel requires level 2; otherwise any nonzero level grants reading.
  const bool granted = writeLevel ? level == 2 : level > 0;
  setError(granted ? 0 : 1);
  return granted;
}

bool DBAnchor::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                          const RStringSet& groupsA, const RStringSet& groupsB) {
  // A refusal by writeAllowed_ stores nothing in the cache.
  if (!writeAllowed_(readerId)) return false;
  const ObjectID id = objectId();
  int32_t level;
  if (!cache.find(id, level)) {
    // On a cache miss the level starts from the document's, with no remote-anchor branch as in
    // checkRead.
    level = documentLevel_(cache, user, groupsA, groupsB);
    if (level == 2 || level == 0) {
      cache.store(id, level, 0);
      setError(level == 2 ? 0 : 1);
      return level == 2;
    }
    level = accessLevel(user, groupsA, groupsB);
    cache.store(id, level, 0);
  }
  setError(level == 2 ? 0 : 1);
  return level == 2;
}

// ---------------------------------------------------------------------------
// Surface and hierarchy

void DBAnchor::getRelatedObjects(ObjIdArray& out) {
  // An inactive anchor adds nothing, not even its member's related objects.
  if (!GetActive()) return;
  const int32_t n = loadLinks_();
  for (int32_t i = 0; i < n; ++i) {
    // Link ids are added except where the link id equals the source id, destinations only for
    // connected links, and then the document.
    if (links_[i].link != links_[i].source) out.insert(links_[i].link);
    if (links_[i].destination != 0) out.insert(links_[i].destination);
  }
  if (getMemberId() != 0) out.insert(document_);
  DBCollMember::getRelatedObjects(out);
}

DBLinkDest::SurfaceStep DBAnchor::anchorSurface_(bool direct) {
  trace("DBAnchor::onSurface:");
  if (!GetActive()) return SurfaceStep::kNo;
  // kAnchors means nothing here decided the question, and the caller moves on to the member's
  // check.
  if (direct && surfaceIds().contains(objectId())) return SurfaceStep::kYes;
  const int32_t n = loadLinks_();
  for (int32_t i = 0; i < n; ++i) {
    if (links_[i].link != links_[i].source && dummyIds().contains(links_[i].link))
      return SurfaceStep::kYes;
    if (links_[i].destination != 0 && dummyIds().contains(links_[i].destination))
      return SurfaceStep::kYes;
  }
  if (getMemberId() != 0 && dummyIds().contains(document_)) return SurfaceStep::kYes;
  return SurfaceStep::kAnchors;
}

bool DBAnchor::onSurface(bool direct) {
  const SurfaceStep own = anchorSurface_(direct);
  if (own != SurfaceStep::kAnchors) return own == SurfaceStep::kYes;
  return DBCollMember::onSurface(false);
}

DBLinkDest::SurfaceStep DBAnchor::surfaceUpToAnchors() {
  SurfaceStep step = anchorSurface_(true);
  // Each later step runs only while the previous one answers kAnchors.
  if (step == SurfaceStep::kAnchors) step = memberSurface_(false);
  if (step == SurfaceStep::kAnchors) step = surfaceHead_(false);
  return step;
}

void DBAnchor::getRemoteSurface(ObjIdArray& out) {
  trace("DBAnchor::getRemoteSurface");
  if (GetActive()) {
    const int32_t n = loadLinks_();
    for (int32_t i = 0; i < n; ++i) {
      const ObjectID d = links_[i].destination;
      DBLinkDestPtr target;
      // Only connected destinations that are in dummyIds and can be fetched are reported.
      if (d == 0 || !dummyIds().contains(d) || !DBLinkDestPtr::Get(target, d)) continue;
      trace(RString(target->isDocument()
                        ? "DBAnchor::getRemoteSurface: src anchor -> dummy document: "
                        : "DBAnchor::getRemoteSurface: src anchor -> dummy dest anchor ") +
            d.toString());
      out.insert(d);
    }
  }
  DBCollMember::getRemoteSurface(out);
}

// Walks document_ upward. Each owner that is an anchor joins chain, and a non-anchor owner ends
// the walk and stays in owner. A missing owner, a cycle, or (with untilNamed) an anchor that knows
// its parent name also ends the walk, with owner reset. Example: A owned by anchor B, which is
// owned by document D, gives chain [B] and owner D.
std::vector<DBLinkDestPtr> DBAnchor::ownerChain_(DBLinkDestPtr& owner, bool untilNamed) {
  std::vector<DBLinkDestPtr> chain;
  std::unordered_set<uint32_t> met{objectId().value()};
  DBAnchor* at = this;
  while (at->getMemberId() != 0 && DBLinkDestPtr::Get(owner, at->document_)) {
    if (!owner->isAnchor()) return chain;
    if (!met.insert(owner->objectId().value()).second) break;  // a cycle of owners
    chain.push_back(owner);
    at = static_cast<DBAnchor*>(owner.ptr());
    if (untilNamed && at->parentName_.length() > 0) break;
  }
  owner.reset();
  return chain;
}

bool DBAnchor::getParentName(RString& out) {
  if (parentName_.length() == 0) {
    // The name of the first owner up the chain that is no anchor, or of the
    // first anchor on the way that knows its own; every anchor before it
    // takes it too.
    DBLinkDestPtr owner;
    const std::vector<DBLinkDestPtr> chain = ownerChain_(owner, true);
    RString name;
    if (owner.ok())
      static_cast<DBLinkDest*>(owner.ptr())->getParentName(name);
    else if (!chain.empty())
      name = static_cast<DBAnchor*>(chain.back().ptr())->parentName_;
    // Only a nonempty name is stored, so a failed lookup is retried on the next call.
    if (name.length() > 0) {
      for (const DBLinkDestPtr& a : chain) static_cast<DBAnchor*>(a.ptr())->parentName_ = name;
      parentName_ = name;
    }
  }
  if (parentName_.length() == 0) return false;
  out = parentName_;
  return true;
}

bool DBAnchor::isBelow(ObjIdArray& yes, ObjIdArray& no) {
  // The owner is asked first, then the anchor's own parents; up a chain of
  // anchors that is the last owner (no anchor), then each anchor's parents
  // from the last back to this one.
  DBLinkDestPtr owner;
  const std::vector<DBLinkDestPtr> chain = ownerChain_(owner, false);
  if (owner.ok() && owner->isBelow(yes, no)) return true;
  for (size_t i = chain.size(); i > 0; --i)
    if (static_cast<DBAnchor*>(chain[i - 1].ptr())->DBCollMember::isBelow(yes, no)) return true;
  return DBCollMember::isBelow(yes, no);
}

bool DBAnchor::isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) {
  // The anchor's own parents are asked first, then its document's.
  if (DBCollMember::isBelowInCluster(yes, no, out)) return true;
  DBLinkDestPtr owner;
  return getMemberId() != 0 && DBLinkDestPtr::Get(owner, document_) && owner->isBelow(yes, no);
}

// ---------------------------------------------------------------------------
// Changes and copies

bool DBAnchor::addField(const RString& user, const RString& name, const RString& value) {
  if (!DBCollMember::addField(user, name, value)) return false;
  // The new code reaches the hyperlink row only at the next successful update.
  if (name == "LinkType") {
    linkTypeCode_ = DBHyperlinkManager::linkTypeCode(value);
    linkTypeChanged_ = true;
  }
  return true;
}

bool DBAnchor::removeField(const RString& user, const RString& name, const RString& value,
                           char mode) {
  if (!DBCollMember::removeField(user, name, value, mode)) return false;
  if (name == "LinkType") {
    // Removing any LinkType value clears the code, whatever value was removed.
    linkTypeCode_ = 0;
    linkTypeChanged_ = true;
  }
  return true;
}

bool DBAnchor::update() {
  if (!DBCollMember::update()) return false;
  if (linkTypeChanged_) {
    if (DBHyperlinkManager* h = hyperlinks()) h->setAnchorType(objectId(), linkTypeCode_);
    linkTypeChanged_ = false;
  }
  return true;
}

ObjectID DBAnchor::duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                             const RString& user, const RStringSet& groupsA,
                             const RStringSet& groupsB, bool keepAuthor) {
  // The copy gets one new link per loaded link, to the same destination, each carrying the Hint
  // lines of this anchor's client text. A failed link creation returns ObjectID().
  const ObjectID copy =
      DBObject::duplicate(parentText, cache, readerId, user, groupsA, groupsB, keepAuthor);
  if (copy == 0) return copy;
  RString linkText("Type=Link\n");
  const RString client = getClientText();
  for (int pos = 0; pos < client.length();) {
    int end = client.index('\n', pos);
    // A last line without a newline runs to the end of the text.
    if (end < 0) end = client.length();
    const RString line(client.chars() + pos, end - pos);
    if (line.startsWith("Hint=")) {
      linkText += line;
      linkText += "\n";
    }
    pos = end + 1;
  }
  const int32_t n = loadLinks_();
  const LinkEntry* entries = links_;
  for (int32_t i = 0; i < n; ++i) {
    DBLinkPtr link;
    if (!DBLinkPtr::CreateNew(link, linkText, copy, entries[i].destination)) return ObjectID();
  }
  return copy;
}
