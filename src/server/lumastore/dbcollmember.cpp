/*
 * Keeps, for a member of collections, the ids of the collections that contain it and a composed
 * parent name, and uses them for the record texts, erasing, the surface tests and the below tests.
 * Every path that needs the parents calls loadParents first, which asks the hierarchy manager only
 * while parents_ is empty, so a member without parents is looked up again on each call. Erase and
 * onSurface run the member's own step and then DBLinkDest's, through the protected step methods.
 */
#include "server/lumastore/dbcollmember.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void trace(const RString& line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

// The text is taken by value and gains a line only for a non-empty name, for example "Name=A\n"
// with parent name "Docs" gives "Name=A\nParent=Docs\n".
RString withParentLine(RString text, const RString& parentName) {
  if (parentName.length() > 0) {
    text += "Parent=";
    text += parentName;
    text += "\n";
  }
  return text;
}

}  // namespace

void DBCollMember::resetLoadedState() {
  DBLinkDest::resetLoadedState();
  parents_.clear();
  parentName_ = RString();
}

RString DBCollMember::getStoredText() const {
  return withParentLine(DBObject::getStoredText(), parentName_);
}

RString DBCollMember::getClientText() const {
  return withParentLine(DBObject::getClientText(), parentName_);
}

bool DBCollMember::loadParents() {
  if (parents_.count() == 0) {
    DBHierarchyManager* h = request().current_managers.hierarchy;
    // A new object (id 0) or a request without a hierarchy manager leaves parents_ empty, so the
    // answer is false.
    if (h != nullptr && objectId() != 0) h->getDocumentParents(objectId(), parents_);
  }
  return parents_.count() > 0;
}

int32_t DBCollMember::getParents(ObjIdArray& out) {
  loadParents();
  out = parents_;
  return out.count();
}

bool DBCollMember::getParentName(RString& out) {
  // The name is composed once and kept until clearParentName or resetLoadedState; when
  // composeParentName leaves it empty, the answer stays false.
  if (parentName_.length() == 0 && loadParents())
    DBCollection::composeParentName(parents_, parentName_);
  if (parentName_.length() == 0) return false;
  out = parentName_;
  return true;
}

void DBCollMember::preparePath() {
  RString scratch;
  // Only fills the parent-name cache that the texts read; the name itself is not used here.
  getParentName(scratch);
}

bool DBCollMember::memberEraseStart_() {
  if (!GetActive()) return false;
  if (loadParents()) {
    // Only parent collections already in the cache have this document taken out of their loaded
    // child arrays; the others load their children later from the tables.
    for (int32_t i = 0; i < parents_.count(); ++i) {
      DBCollectionPtr parent;
      if (DBCollectionPtr::GetCached(parent, parents_[i]))
        static_cast<DBCollection*>(parent.ptr())->removeChildDocument(objectId());
    }
    DBHierarchyManager* h = request().current_managers.hierarchy;
    // The document's hierarchy rows are dropped unless the request has delete_version_flag set; a
    // member without parents skips this and the erase still goes on.
    if (!request().delete_version_flag && h != nullptr) h->removeDocument(objectId());
  }
  return true;
}

bool DBCollMember::memberEraseFinish_(bool erased) {
  if (!erased) return false;
  // A successful erase answers code 0, even if a step before it set one.
  request().db_error_code = 0;
  return true;
}

bool DBCollMember::Erase() {
  if (!memberEraseStart_()) return false;
  return memberEraseFinish_(DBLinkDest::Erase());
}

void DBCollMember::getRelatedObjects(ObjIdArray& out) {
  if (!GetActive()) return;
  loadParents();
  out.unite(parents_);
  DBLinkDest::getRelatedObjects(out);
}

DBLinkDest::SurfaceStep DBCollMember::memberSurface_(bool direct) {
  trace("DBCollMember::onSurface");
  if (!GetActive()) return SurfaceStep::kNo;
  if (direct && surfaceIds().contains(objectId())) return SurfaceStep::kYes;
  loadParents();
  for (int32_t i = 0; i < parents_.count(); ++i)
    if (dummyIds().contains(parents_[i])) return SurfaceStep::kYes;
  return SurfaceStep::kAnchors;
}

bool DBCollMember::onSurface(bool direct) {
  const SurfaceStep own = memberSurface_(direct);
  if (own != SurfaceStep::kAnchors) return own == SurfaceStep::kYes;
  return DBLinkDest::onSurface(false);
}

void DBCollMember::getRemoteSurface(ObjIdArray& out) {
  trace("DBCollMember::getRemoteSurface");
  if (GetActive()) {
    loadParents();
    for (int32_t i = 0; i < parents_.count(); ++i)
      if (dummyIds().contains(parents_[i])) {
        trace(RString("DBCollMember::getRemoteSurface: dummy parent found: ") +
              parents_[i].toString());
        out.insert(parents_[i]);
      }
  }
  DBLinkDest::getRemoteSurface(out);
}

bool DBCollMember::isBelow(ObjIdArray& yes, ObjIdArray& no) {
  if (!loadParents()) return false;
  // Walks a copy, so the loop is unaffected if parents_ changes during a parent's walk; an id that
  // is not a collection is skipped.
  const ObjIdArray parents = parents_;
  for (int32_t i = 0; i < parents.count(); ++i) {
    DBCollectionPtr parent;
    if (DBCollectionPtr::Get(parent, parents[i]) && parent->isBelow(yes, no)) return true;
  }
  return false;
}

bool DBCollMember::isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) {
  if (!loadParents()) return false;
  // This member's id is the start of the cluster walk, and its loaded parents are the first edges.
  return DBCollection::belowInCluster(objectId(), parents_, yes, no, out);
}
