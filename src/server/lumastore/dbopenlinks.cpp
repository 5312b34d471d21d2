// The open links: the process-wide set of links without a destination, and
// the searches that close them when an object gets a name, title or
// keyword (class-wide operations of DBAnchor).
#include <cstddef>

#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/zrhint.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

// Every soup and manager lookup goes through the process-wide request state, so these helpers act
// on whichever object manager is current when they are called.
DBRequestState& request() { return DBRequestState::current(); }

enum HintKind { kByName, kByTitle, kByKeyword };

RString folded(const RString& s) {
  RString f = s;
  f.foldToAscii();
  return f;
}

// The value in language-prefixed form: "en:" before a value without one.
RString prefixed(const RString& value) {
  // A value whose third character is ':' already carries a two-letter prefix, so "de:Haus" stays
  // as it is while "Haus" becomes "en:Haus"; a keyword match then succeeds whether or not either
  // side named the language.
  if (value.length() > 2 && value[2] == ':') return value;
  return RString("en:") + value;
}

RString queryOf(HintKind kind, const RString& value) {
  switch (kind) {
    case kByName:
      // Names are searched in folded form, the same form acceptsName compares; titles and keywords
      // go into the query unfolded.
      return RString("Hint=") + folded(value);
    case kByTitle:
      return RString("Hint=x (Title)") + value;
    case kByKeyword:
      return RString("Hint=x (Keyword)") + value;
  }
  return RString();
}

// The hint-index query, restricted to open links.
void search(HintKind kind, const RString& value, ObjIdArray& out) {
  ZRSoupInterface* soup = request().soup();
  // out is emptied first, so with no soup the caller gets an empty list rather than old ids.
  out.clear();
  if (soup == nullptr) return;
  RString continuation;
  soup->getObjByQuery(queryOf(kind, value), continuation, out);
  DBAnchor::restrictToOpenLinks(out);
}

// Whether the hint names a single word equal (folded) to name.
bool acceptsName(const RString& hint, const RString& name) {
  RString word;
  int pos = 0;
  // The hint must be one word followed only by spaces: "Home  " reaches the comparison, while
  // "Home Page" fails at the 'P'.
  if (!hint.nextToken(pos, ' ', word)) return false;
  for (; pos < hint.length(); ++pos)
    if (hint[pos] != ' ') return false;
  return folded(word) == folded(name);
}

// Closes link onto object when its hint describes it.
void closeOne(HintKind kind, const RString& value, ObjectID objectId, DBObject* object,
              ObjectID linkId) {
  DBLinkPtr link;
  RString hint;
  // A link that cannot be fetched, or that has no hint, is skipped without setting anything.
  if (!DBLinkPtr::Get(link, linkId)) return;
  DBLink* l = static_cast<DBLink*>(link.ptr());
  if (!l->getHint(hint)) return;
  if (kind == kByName) {
    if (!acceptsName(hint, value)) return;
  } else {
    ZRHint parsed;
    // A title or keyword hint must parse and name a host. The object must also lie below a
    // collection whose Name is the folded host, so a matching title elsewhere in the hierarchy
    // leaves the link open.
    if (!parsed.parse(hint) || parsed.host.length() == 0) return;
    if (kind == kByTitle && parsed.title != value) return;
    if (kind == kByKeyword &&
        (parsed.keyword.length() == 0 || prefixed(parsed.keyword) != prefixed(value)))
      return;
    ZRSoupInterface* soup = request().soup();
    if (soup == nullptr || object == nullptr) return;
    ObjIdArray collections;
    RString continuation;
    soup->getObjByQuery(RString("Name=") + folded(parsed.host), continuation, collections);
    ObjIdArray no;
    // no is an empty list handed to isBelow as its second argument.
    if (collections.count() == 0 || !object->isBelow(collections, no)) return;
  }
  DBAnchorPtr anchor;
  // The source anchor connects the link to objectId; if the anchor cannot be fetched, the link
  // stays open.
  if (DBAnchorPtr::Get(anchor, l->getSource()))
    static_cast<DBAnchor*>(anchor.ptr())->connectOpenLink(linkId, objectId);
}

void closeFound(HintKind kind, const RString& value, ObjectID objectId, DBObject* object) {
  ObjIdArray ids;
  search(kind, value, ids);
  // Each found link is checked on its own, so one that fails does not stop the rest.
  for (int32_t i = 0; i < ids.count(); ++i) closeOne(kind, value, objectId, object, ids[i]);
}

void closeListed(HintKind kind, const RString& value, ObjectID objectId, DBObject* object,
                 const ObjIdArray& links) {
  for (int32_t i = 0; i < links.count(); ++i) closeOne(kind, value, objectId, object, links[i]);
}

}  // namespace

void DBAnchor::loadOpenLinks() {
  ObjIdArray& open = openLinks();
  DBHyperlinkManager* h = request().current_managers.hyperlinks;
  // The set is filled from the hyperlink manager only while it is empty, taking the links whose
  // destination is the empty ObjectID. Later changes come from calls such as dropLink. With no
  // hyperlink manager the set stays empty.
  if (open.count() == 0 && h != nullptr) h->getLinkIdsByDestination(ObjectID(), open);
}

int32_t DBAnchor::restrictToOpenLinks(ObjIdArray& ids) {
  loadOpenLinks();
  const ObjIdArray& open = openLinks();
  // With 1000 open links, 70 hits (1120 >= 1000) are intersected with the set, while 50 hits (800
  // < 1000) are looked up one by one.
  if (ids.count() * 16 >= open.count()) {
    ids.intersect(open);
    return ids.count();
  }
  // A few hits against many open links: a binary search each instead of a
  // walk through the whole set.
  ObjIdArray kept;
  for (int32_t i = 0; i < ids.count(); ++i)
    if (open.contains(ids[i])) kept.append(ids[i]);
  ids = kept;
  return ids.count();
}

void DBAnchor::dropLink(ObjectID linkId) {
  if (DBHyperlinkManager* h = request().current_managers.hyperlinks) h->removeLink(linkId);
  // The link leaves the manager and the open set before it is erased, so later searches no longer
  // offer it.
  openLinks().remove(linkId);
  DBLinkPtr link;
  if (DBLinkPtr::Get(link, linkId)) link->Erase();
}

void DBAnchor::closeOpenLinksByName(const RString& name, ObjectID object) {
  closeFound(kByName, name, object, nullptr);
}

void DBAnchor::closeOpenLinksByTitle(const RString& title, DBObject& object) {
  closeFound(kByTitle, title, object.objectId(), &object);
}

void DBAnchor::closeOpenLinksByKeyword(const RString& keyword, DBObject& object) {
  closeFound(kByKeyword, keyword, object.objectId(), &object);
}

void DBAnchor::openLinksByName(const RString& name, ObjIdArray& out) { search(kByName, name, out); }

void DBAnchor::openLinksByTitle(const RString& title, ObjIdArray& out) {
  search(kByTitle, title, out);
}

void DBAnchor::openLinksByKeyword(const RString& keyword, ObjIdArray& out) {
  search(kByKeyword, keyword, out);
}

void DBAnchor::closeListedLinksByName(const RString& name, ObjectID object,
                                      const ObjIdArray& links) {
  // Only the given links are checked; unlike closeOpenLinksByName, there is no index query and no
  // restriction to open links.
  closeListed(kByName, name, object, nullptr, links);
}

void DBAnchor::closeListedLinksByTitle(const RString& title, DBObject& object,
                                       const ObjIdArray& links) {
  closeListed(kByTitle, title, object.objectId(), &object, links);
}

void DBAnchor::closeListedLinksByKeyword(const RString& keyword, DBObject& object,
                                         const ObjIdArray& links) {
  closeListed(kByKeyword, keyword, object.objectId(), &object, links);
}
