// DBObjectPtr: a counted reference to a database object (DBObject), and
// the class operations through which the database server fetches objects
// by id, makes new ones and runs its object cache (dbobjectcache.h).
//
// A pointer holds one reference while it is not empty; copies share the
// object; reset, assignment and destruction release it (the object is
// deleted with its last reference). Typed pointers (dbtypedptrs.h) derive
// from it.
//
// Get reads through the cache: a hit answers the cached object (moved to
// the front); a miss reads the record from the current object manager's
// soup (DBRequestState), makes the object through the factory registered
// with the record's class, and caches it. Failures: "[OBJ::NOT_FOUND: id]"
// or "[OBJ::NO_BASE: id]" on standard error (always) and error 8; a
// record class without a factory: error 25. GetCached answers active
// cached objects only and sets no error code; it reads the soup only to make
// a cached object current after an abort.
//
// CreateNew makes a new object of the class that its record's class name
// picks, through the constructor registered for that name (registerCreator;
// the names are fixed: User, Group, Server, UserLock, MetaInfo, ServColl,
// Query, Class, Method, Document, Anchor, Link, Collection). The
// constructor checks and inserts; an inserted (active) object enters the
// cache. Any other name, or a name whose class has no constructor yet:
// error 25.
//
// Init registers the record classes with the factories of the database
// object classes and fills DBObject's name sets; the server calls it once
// before anything reads a record. setCacheSize sets the recency list's
// limit (0 until set); clearCache empties openLinks and the recency list;
// refreshAfterAbort is what the database manager calls last when it has
// aborted a transaction (see DBObjectCache::afterAbort).
#ifndef ZR_SERVER_LUMASTORE_DBOBJECTPTR_H
#define ZR_SERVER_LUMASTORE_DBOBJECTPTR_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/storage/baseobject.h"

class DBObjectPtr {
 public:
  DBObjectPtr() : object_(nullptr) {}
  // Takes a reference to object (may be null).
  explicit DBObjectPtr(DBObject* object) : object_(object) {
    if (object_ != nullptr) object_->ref();
  }
  DBObjectPtr(const DBObjectPtr& o) : object_(o.object_) {
    if (object_ != nullptr) object_->ref();
  }
  DBObjectPtr& operator=(const DBObjectPtr& o) { return assign(o.object_); }
  virtual ~DBObjectPtr() { reset(); }

  // Refers to object (counted before the old one is released).
  DBObjectPtr& assign(DBObject* object) {
    if (object != nullptr) object->ref();
    DBObject* old = object_;
    object_ = object;
    if (old != nullptr) old->unref();
    return *this;
  }
  void reset() { assign(nullptr); }

  bool ok() const { return object_ != nullptr; }
  DBObject* ptr() const { return object_; }
  DBObject* operator->() const { return object_; }
  DBObject& operator*() const { return *object_; }
  bool operator==(const DBObjectPtr& o) const { return object_ == o.object_; }
  bool operator!=(const DBObjectPtr& o) const { return object_ != o.object_; }

  // What CreateNew hands to a class's constructor besides the record.
  struct CreateArgs {
    const RString& parameterText;
    DBAccessCache& cache;
    uint32_t readerId;
    const RString& user;
    const RStringSet& groupsA;
    const RStringSet& groupsB;
  };
  // Makes the new object around record (which it takes), checking and
  // inserting it; active exactly when it was inserted.
  typedef DBObject* (*Creator)(Base* record, const CreateArgs& args);

  static void Init();
  static bool Get(DBObjectPtr& p, ObjectID id);
  static bool GetCached(DBObjectPtr& p, ObjectID id);
  static bool CreateNew(DBObjectPtr& p, const BaseObject& record, const RString& parameterText,
                        DBAccessCache& cache, uint32_t readerId, const RString& user,
                        const RStringSet& groupsA, const RStringSet& groupsB);
  static void addToCache(DBObject* object);
  static void setCacheSize(int32_t size);
  static void clearCache();
  static void refreshAfterAbort();

  // Sets the constructor CreateNew calls for one of its class names (null
  // takes it away); false for any other name.
  static bool registerCreator(const RString& className, Creator creator);

 protected:
  // Get (or GetCached), then the predicate; on a false predicate the
  // pointer is emptied and the result is false.
  static bool getTyped(DBObjectPtr& p, ObjectID id, bool (DBObject::*is)() const, bool cachedOnly);

 private:
  DBObject* object_;
};

#endif
