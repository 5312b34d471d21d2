#include "server/lumastore/dbtypedptrs.h"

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
