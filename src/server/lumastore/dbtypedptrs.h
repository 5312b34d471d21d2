// The typed object pointers: a DBObjectPtr whose Get and GetCached answer
// only objects of one class family, told by the object's predicate
// (DBLinkPtr: isLink, DBCollectionPtr: isCollection, ...). An object of
// another class is released, the pointer left empty and the result false;
// the database error code stays as Get left it. They add nothing else but
// a virtual destructor; the object classes add their typed constructors.
#ifndef ZR_SERVER_LUMASTORE_DBTYPEDPTRS_H
#define ZR_SERVER_LUMASTORE_DBTYPEDPTRS_H

#include "server/lumastore/dbobjectptr.h"

#define ZR_DB_TYPED_PTR(Class)                    \
  class Class : public DBObjectPtr {              \
   public:                                        \
    Class() {}                                    \
    ~Class() override {}                          \
    static bool Get(Class& p, ObjectID id);       \
    static bool GetCached(Class& p, ObjectID id); \
  };

ZR_DB_TYPED_PTR(DBLinkPtr)        // isLink
ZR_DB_TYPED_PTR(DBServPtr)        // isServer
ZR_DB_TYPED_PTR(DBUserLockPtr)    // isUserLock
ZR_DB_TYPED_PTR(DBMetaInfoPtr)    // isMetaInfo
ZR_DB_TYPED_PTR(DBLinkDestPtr)    // isLinkDest
ZR_DB_TYPED_PTR(DBCollMemberPtr)  // isCollMember
ZR_DB_TYPED_PTR(DBCollectionPtr)  // isCollection
ZR_DB_TYPED_PTR(DBServCollPtr)    // isServColl
ZR_DB_TYPED_PTR(DBQueryPtr)       // isQuery
ZR_DB_TYPED_PTR(DBClassPtr)       // isClass
ZR_DB_TYPED_PTR(DBMethodPtr)      // isMethod
ZR_DB_TYPED_PTR(DBAnchorPtr)      // isAnchor
ZR_DB_TYPED_PTR(DBDocumentPtr)    // isDocument
ZR_DB_TYPED_PTR(DBUserPtr)        // isUser
ZR_DB_TYPED_PTR(DBGroupPtr)       // isGroup

#undef ZR_DB_TYPED_PTR

#endif
