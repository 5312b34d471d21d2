/*
 * Defines the typed pointers' lookups and creators. Each CreateNew, and DBDocumentPtr::Create,
 * builds a new object with its creating constructor and hands it to adoptNew. adoptNew keeps the
 * object, and adds it to the object cache, only when the constructor left it active. The macro at
 * the end gives every typed pointer a Get and a GetCached, both going through getTyped with the
 * class's predicate. DBDocumentPtr::Create parses the text once first, to choose between a
 * DBMethod and a DBDocument.
 */
#include "server/lumastore/dbtypedptrs.h"

#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/dbmethod.h"
#include "server/lumastore/storage/baseobject.h"

namespace {

// An inserted object enters the cache; any other is deleted.
template <class Ptr>
bool adoptNew(Ptr& p, DBObject* made) {
  // The earlier referent is released first, so a failed creation leaves the pointer empty instead
  // of still referring to the old object.
  p.reset();
  // An active object is taken as one the constructor inserted. An inactive one is referred to only
  // from here, so it is deleted.
  if (!made->GetActive()) {
    delete made;
    return false;
  }
  p.assign(made);
  DBObjectPtr::addToCache(made);
  return true;
}

// Whether the insertion text makes a method record (class "Method").
bool makesMethod(const RString& text) {
  // The text is parsed into a record only to read its class name. The record is deleted before
  // returning, and the chosen constructor parses the text again. A text that makes no record
  // yields false, so it becomes a plain DBDocument.
  BaseObject stored(text);
  stored.transform();
  Base* record = Base::create(&stored);
  const bool method = record != nullptr && record->className() == "Method";
  delete record;
  return method;
}

}  // namespace

bool DBLinkPtr::CreateNew(DBLinkPtr& p, const RString& text, ObjectID source,
                          ObjectID destination) {
  return adoptNew(p, new DBLink(text, source, destination));
}

bool DBCollectionPtr::CreateNew(DBCollectionPtr& p, const RString& text, ObjectID parent) {
  return adoptNew(p, new DBCollection(text, parent));
}

bool DBAnchorPtr::CreateNew(DBAnchorPtr& p, const RString& text, ObjectID document) {
  return adoptNew(p, new DBAnchor(text, document));
}

bool DBDocumentPtr::Create(DBDocumentPtr& p, const RString& text, ObjectID parent) {
  // A method record becomes a method at once, so that its rules hold while
  // it stays in the cache.
  if (makesMethod(text)) return adoptNew(p, new DBMethod(text, parent));
  return adoptNew(p, new DBDocument(text, parent));
}

// Get passes false and GetCached passes true as getTyped's last argument. Both test the found
// object with the member predicate named in the macro call.
#define ZR_DB_TYPED_PTR_DEFINE(Class, predicate)                                                  \
  bool Class::Get(Class& p, ObjectID id) { return getTyped(p, id, &DBObject::predicate, false); } \
  bool Class::GetCached(Class& p, ObjectID id) {                                                  \
    return getTyped(p, id, &DBObject::predicate, true);                                           \
  }

ZR_DB_TYPED_PTR_DEFINE(DBLinkPtr, isLink)
ZR_DB_TYPED_PTR_DEFINE(DBServPtr, isServer)
ZR_DB_TYPED_PTR_DEFINE(DBUserLockPtr, isUserLock)
ZR_DB_TYPED_PTR_DEFINE(DBMetaInfoPtr, isMetaInfo)
ZR_DB_TYPED_PTR_DEFINE(DBLinkDestPtr, isLinkDest)
ZR_DB_TYPED_PTR_DEFINE(DBCollMemberPtr, isCollMember)
ZR_DB_TYPED_PTR_DEFINE(DBCollectionPtr, isCollection)
ZR_DB_TYPED_PTR_DEFINE(DBServCollPtr, isServColl)
ZR_DB_TYPED_PTR_DEFINE(DBQueryPtr, isQuery)
ZR_DB_TYPED_PTR_DEFINE(DBClassPtr, isClass)
ZR_DB_TYPED_PTR_DEFINE(DBMethodPtr, isMethod)
ZR_DB_TYPED_PTR_DEFINE(DBAnchorPtr, isAnchor)
ZR_DB_TYPED_PTR_DEFINE(DBDocumentPtr, isDocument)
ZR_DB_TYPED_PTR_DEFINE(DBUserPtr, isUser)
ZR_DB_TYPED_PTR_DEFINE(DBGroupPtr, isGroup)
