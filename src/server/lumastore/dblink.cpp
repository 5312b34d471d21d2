/*
 * Implements link objects, each pairing a stored record with a row of the link table kept through
 * the request's hyperlink manager. Both constructors that make a new link validate their input,
 * setting the request's error code on refusal, then call insert_. insert_ checks both ends, stores
 * the record, clears the cached link lists that the new row makes stale, records an open link and
 * writes the row. Erasing clears the same caches and removes the row before the record goes. The
 * open-link set, surfaceIds and dummyIds are shared sets that these steps update.
 */
#include "server/lumastore/dblink.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dblinkdest.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

// Null when the request has no hyperlink manager; every caller below checks for that and then
// skips the row work.
DBHyperlinkManager* hyperlinks() { return request().current_managers.hyperlinks; }

// Turns the text after name= on its line into an id; a missing line gives a default-constructed
// ObjectID.
ObjectID idLine(const RString& text, const char* name) {
  RString value;
  return textLineValue(text, name, value) ? ObjectID(value) : ObjectID();
}

}  // namespace

// The record must be a LinkBase and the text must hold the whole line "Type=Link"; otherwise error
// 25 is set and nothing is inserted.
DBLink::DBLink(const RString& text, ObjectID source, ObjectID destination) : DBObject(text) {
  if (!textHasLine(text, "Type=Link") || linkRecord() == nullptr) {
    request().db_error_code = 25;
    return;
  }
  insert_(source, destination);
}

DBLink::DBLink(Base* record, const DBObjectPtr::CreateArgs& args) : DBObject(record, kNewObject) {
  if (args.user == "anonymous") {
    request().db_error_code = 1;
    return;
  }
  insert_(idLine(args.parameterText, "Src"), idLine(args.parameterText, "Dest"));
}

// Both ends are checked before anything is stored, so a missing source or destination leaves no
// record and no row. Destination 0 makes an open link and needs no destination object.
void DBLink::insert_(ObjectID source, ObjectID destination) {
  DBLinkDestPtr sourceObject;
  if (!DBLinkDestPtr::Get(sourceObject, source)) return;
  if (destination != 0) {
    DBLinkDestPtr destinationObject;
    if (!DBLinkDestPtr::Get(destinationObject, destination)) return;
  }
  if (!DBObject::CheckAndInsert()) return;
  const ObjectID id = objectId();
  DBAnchorPtr anchor;
  // Only a source anchor already in the cache has its link list cleared; an uncached anchor is not
  // fetched for this.
  if (DBAnchorPtr::GetCached(anchor, source)) static_cast<DBAnchor*>(anchor.ptr())->forgetLinks();
  if (destination != 0) {
    DBLinkDestPtr cached;
    if (DBLinkDestPtr::GetCached(cached, destination))
      static_cast<DBLinkDest*>(cached.ptr())->dropIncoming();
  } else {
    DBAnchor::loadOpenLinks();
    openLinks().insert(id);
  }
  if (DBHyperlinkManager* h = hyperlinks()) h->insertLink(id, source, destination);
  if (dummyIds().contains(destination)) {
    surfaceIds().insert(id);
    surfaceIds().insert(source);
  }
}

void DBLink::forgetAtDestination_(ObjectID link, ObjectID destination) {
  if (destination != 0) {
    DBLinkDestPtr cached;
    if (DBLinkDestPtr::GetCached(cached, destination))
      static_cast<DBLinkDest*>(cached.ptr())->dropIncoming();
  } else {
    openLinks().remove(link);
  }
}

// The row is read first to learn the source and destination whose caches must be cleared. With no
// manager, or no row, the record is still erased.
bool DBLink::Erase() {
  if (!GetActive()) return false;
  const ObjectID id = objectId();
  DBHyperlinkManager* h = hyperlinks();
  LinkEntry entry;
  if (h != nullptr && h->getLink(id, entry)) {
    DBAnchorPtr anchor;
    if (DBAnchorPtr::GetCached(anchor, entry.source))
      static_cast<DBAnchor*>(anchor.ptr())->forgetLinks();
    forgetAtDestination_(id, entry.destination);
    h->removeLink(id);
  }
  return DBObject::Erase();
}

// Unlike Erase, the row is not read and the source anchor's cache is left alone; the caller
// supplies the destination.
bool DBLink::eraseWithSource(ObjectID destination) {
  if (!GetActive()) return false;
  const ObjectID id = objectId();
  forgetAtDestination_(id, destination);
  if (DBHyperlinkManager* h = hyperlinks()) h->removeLink(id);
  return DBObject::Erase();
}

// True only for a non-empty hint; a record that isn't a LinkBase gives an empty hint.
bool DBLink::getHint(RString& out) const {
  const LinkBase* r = linkRecord();
  out = r != nullptr ? r->hint() : RString();
  return out.length() > 0;
}

// A failed update leaves the new hint in the record but marks the link inactive; success clears
// the request's error code.
bool DBLink::setHint(const RString& hint) {
  LinkBase* r = linkRecord();
  if (r == nullptr) return false;
  r->setHint(hint);
  if (update()) {
    request().db_error_code = 0;
    return true;
  }
  setActive(false);
  return false;
}

ObjectID DBLink::getSource() const {
  LinkEntry entry;
  DBHyperlinkManager* h = hyperlinks();
  if (h == nullptr || !h->getLink(objectId(), entry)) return ObjectID();
  return entry.source;
}

bool DBLink::removeField(const RString& user, const RString& name, const RString& value,
                         char mode) {
  // Hint is cleared whatever value and mode say, and the answer is true even when the record isn't
  // a LinkBase.
  if (name == "Hint") {
    if (LinkBase* r = linkRecord()) r->setHint(RString());
    return true;
  }
  return DBObject::removeField(user, name, value, mode);
}

// A link keeps the hint it has: adding a second one is refused with 22
// ("field exists"), as the link-destination fields refuse a value that is
// set, so that the change request does not answer a refusal as success.
bool DBLink::addField(const RString& user, const RString& name, const RString& value) {
  if (name == "Hint") {
    LinkBase* r = linkRecord();
    if (r == nullptr) return false;
    if (r->hint().length() > 0) {
      request().db_error_code = 22;
      return false;
    }
    r->setHint(value);
    return true;
  }
  return DBObject::addField(user, name, value);
}
