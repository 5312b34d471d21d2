// The typed object pointers: a DBObjectPtr whose Get and GetCached answer
// only objects of one class family, told by the object's predicate
// (DBLinkPtr: isLink, DBCollectionPtr: isCollection, ...). An object of
// another class is released, the pointer left empty and the result false;
// the database error code stays as Get left it.
//
// CreateNew of DBLinkPtr (insert-link text, source, destination),
// DBCollectionPtr (insert-collection text, parent) and DBAnchorPtr (record
// text, document) make and insert a new object with the class's creating
// constructor: an inserted object enters the object cache and the pointer
// refers to it (true); otherwise it is deleted, the pointer left empty and
// the result false, with the code the constructor set. DBDocumentPtr's
// Create does the same for the insert-document request.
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

ZR_DB_TYPED_PTR(DBServPtr)        // isServer
ZR_DB_TYPED_PTR(DBUserLockPtr)    // isUserLock
ZR_DB_TYPED_PTR(DBMetaInfoPtr)    // isMetaInfo
ZR_DB_TYPED_PTR(DBLinkDestPtr)    // isLinkDest
ZR_DB_TYPED_PTR(DBCollMemberPtr)  // isCollMember
ZR_DB_TYPED_PTR(DBServCollPtr)    // isServColl
ZR_DB_TYPED_PTR(DBQueryPtr)       // isQuery
ZR_DB_TYPED_PTR(DBClassPtr)       // isClass
ZR_DB_TYPED_PTR(DBMethodPtr)      // isMethod
ZR_DB_TYPED_PTR(DBUserPtr)        // isUser
ZR_DB_TYPED_PTR(DBGroupPtr)       // isGroup

#undef ZR_DB_TYPED_PTR

class DBLinkPtr : public DBObjectPtr {  // isLink
 public:
  DBLinkPtr() {}
  ~DBLinkPtr() override {}
  static bool Get(DBLinkPtr& p, ObjectID id);
  static bool GetCached(DBLinkPtr& p, ObjectID id);
  static bool CreateNew(DBLinkPtr& p, const RString& text, ObjectID source, ObjectID destination);
};

class DBCollectionPtr : public DBObjectPtr {  // isCollection
 public:
  DBCollectionPtr() {}
  ~DBCollectionPtr() override {}
  static bool Get(DBCollectionPtr& p, ObjectID id);
  static bool GetCached(DBCollectionPtr& p, ObjectID id);
  static bool CreateNew(DBCollectionPtr& p, const RString& text, ObjectID parent);
};

class DBDocumentPtr : public DBObjectPtr {  // isDocument (documents and methods)
 public:
  DBDocumentPtr() {}
  ~DBDocumentPtr() override {}
  static bool Get(DBDocumentPtr& p, ObjectID id);
  static bool GetCached(DBDocumentPtr& p, ObjectID id);
  // The insert-document request's document: text under the collection
  // parent (no right on the parent is checked here).
  static bool Create(DBDocumentPtr& p, const RString& text, ObjectID parent);
};

class DBAnchorPtr : public DBObjectPtr {  // isAnchor
 public:
  DBAnchorPtr() {}
  ~DBAnchorPtr() override {}
  static bool Get(DBAnchorPtr& p, ObjectID id);
  static bool GetCached(DBAnchorPtr& p, ObjectID id);
  static bool CreateNew(DBAnchorPtr& p, const RString& text, ObjectID document);
};

#endif
