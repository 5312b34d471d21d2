// DBObject: one object of the database server in memory, and the base of
// every database object class (links, link destinations and their
// subclasses, users, groups, user locks, server objects, meta information).
//
// An object holds its typed record (Base family, owned; deleted with the
// object), a reference count, whether it exists in the object soup
// (GetActive), the reader that holds it locked for editing (0: none) and
// what is known about its user lock. Objects are reference-counted: held by
// DBObjectPtr values and by the object cache's recency list; unref deletes
// the object when the count reaches 0 (or already was 0). The destructor
// removes the cache's map entry of its id when that entry names this
// object, so the map never names a deleted object and a newer object of
// the same id keeps its entry.
//
// Everything reads and reports through the request state
// (dbrequeststate.h): the soup of the current object manager, the
// database error code (0 on success, else the code of the failure), the
// write-stop flag, the effective user of the user-lock test.
//
// Access levels: 0 none, 1 read, 2 read and write. DBObject's own checks
// grant only "system". accessLevel evaluates the rights of a
// link-destination record (Author, Rights, RemoteID, TimeOpen,
// TimeExpire); the link-destination checks (linkDestCheck*) are what
// DBLinkDest and the classes below it use. Levels are kept per reader in
// its DBAccessCache, each with the time of the next boundary of the time
// window it depended on (no longer used after that); a new object (id 0)
// has none kept. An update that changes a field levels derive from
// (Author, Rights, RemoteID, TimeOpen, TimeExpire) empties every reader's
// cache.
//
// Changes: CheckAndInsert queues the record into the soup (which gives it
// its id), update writes the changed record over the stored one, Erase
// removes it; all three take effect at the database manager's commit. A
// change text (changeObject) applies add/rem lines through addField and
// removeField and then updates; a failing line puts the stored record back.
//
// After an abort the object cache makes every object current again from its
// stored record, in place (refreshFromStore), and calls resetLoadedState,
// which subclasses extend with every list or value they load.
//
// Log lines (written whatever verbose_flag says) go to standard error;
// trace lines only while it is set, with Passwd values masked.
#ifndef ZR_SERVER_LUMASTORE_DBOBJECT_H
#define ZR_SERVER_LUMASTORE_DBOBJECT_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/storage/base.h"

class DBObject {
 public:
  // What the object knows of its user lock, loaded at most once per object
  // id (and again after resetUserLock).
  class UserLockState {
   public:
    UserLockState() : loaded(false) {}
    virtual ~UserLockState() {}
    ObjectID objectId;  // the id it was loaded for
    ObjectID lockId;    // the user-lock object, 0 when none
    RString owner;      // the lock's Author
    bool loaded;
  };

  // From a record text (client or stored form): made stored, parsed with
  // Base::create; id 0, inactive.
  explicit DBObject(const RString& recordText);
  // Around a stored record (the factories): active. Takes the record.
  explicit DBObject(Base* record);
  // Around the record of a new object: id set to 0, inactive. Takes it.
  enum NewObject { kNewObject };
  DBObject(Base* record, NewObject);
  virtual ~DBObject();
  DBObject(const DBObject&) = delete;
  DBObject& operator=(const DBObject&) = delete;

  // Reference counting.
  virtual void ref();
  virtual void unref();
  // Called by unref just before the object is deleted.
  virtual void released();
  int32_t refCount() const { return refCount_; }

  // Makes and inserts a copy under parentText; its id, 0 when none.
  virtual ObjectID duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                             const RString& user, const RStringSet& groupsA,
                             const RStringSet& groupsB, bool keepAuthor);
  // The stored form without ObjectID line; the client form with it.
  virtual RString getStoredText() const;
  virtual RString getClientText() const;

  virtual bool checkWriteUnversioned(DBAccessCache& cache, uint32_t readerId, const RString& user,
                                     const RStringSet& groupsA, const RStringSet& groupsB);
  virtual bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                         const RStringSet& groupsB, bool writeLevel);
  virtual bool checkUnlink(DBAccessCache& cache, const RString& user, const RString& unlinkRights,
                           const RStringSet& groupsA, const RStringSet& groupsB, bool writeLevel);
  virtual bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                          const RStringSet& groupsA, const RStringSet& groupsB);

  virtual bool isCollection() const { return false; }
  virtual bool isAnchor() const { return false; }
  virtual bool isLink() const { return false; }
  virtual bool isUser() const { return false; }
  virtual bool isGroup() const { return false; }
  virtual bool isServer() const { return false; }
  virtual bool isUserLock() const { return false; }
  virtual bool isDocument() const { return false; }
  virtual bool isLinkDest() const { return false; }
  virtual bool isCollMember() const { return false; }
  virtual bool isServColl() const { return false; }
  virtual bool isClass() const { return false; }
  virtual bool isQuery() const { return false; }
  virtual bool isMethod() const { return false; }
  virtual bool isMetaInfo() const { return false; }
  virtual bool isRemote() const { return false; }

  virtual bool Erase();
  virtual void getRelatedObjects(ObjIdArray& out);
  virtual bool onSurface(bool direct);
  virtual void getRemoteSurface(ObjIdArray& out);
  virtual void preparePath();
  virtual bool isBelow(ObjIdArray& yes, ObjIdArray& no);
  virtual bool isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out);
  // Empties out; the number of parents.
  virtual int32_t getParents(ObjIdArray& out);
  virtual bool CheckAndInsert();
  virtual bool update();
  // mode: '=' the line with exactly value, '~' the lines whose whole value
  // matches the pattern value, 0 every line of the name. Both refuse (20)
  // the change-protected names and the stored form's type lines (TType,
  // TLinkDest, TCollMember, TCollection, TContainer, TDocument).
  virtual bool removeField(const RString& user, const RString& name, const RString& value,
                           char mode);
  virtual bool addField(const RString& user, const RString& name, const RString& value);
  // Drops what the object loaded or computed from the tables or the soup,
  // so that it loads again at its next use (after its record was replaced
  // by the stored one). DBObject: the user-lock state.
  virtual void resetLoadedState();

  ObjectID objectId() const { return record_ != nullptr ? record_->objectId() : ObjectID(); }
  Base* record() const { return record_; }
  bool GetActive() const { return active_; }

  // The reader that holds the object locked for editing, 0 when none.
  uint32_t lockHolder() const { return lockHolder_; }
  void setLockHolder(uint32_t readerId) { lockHolder_ = readerId; }
  void clearLockHolder() { lockHolder_ = 0; }
  bool lockedByOther(uint32_t readerId) const {
    return lockHolder_ != 0 && lockHolder_ != readerId;
  }

  // Applies the change text (one add/rem command a line); newlineOnly
  // picks the line form (ChangeCommands).
  bool changeObject(const RString& user, const RString& changeText, bool newlineOnly);
  // Whether another user than user holds a user lock on the object.
  bool isUserLocked(const RString& user);
  bool hasUserLock();
  // The user-lock state is loaded again at its next use.
  void resetUserLock() { userLock_.loaded = false; }
  // The id of the object's user lock (loaded when needed), 0 when none.
  ObjectID userLockId() {
    loadUserLock_();
    return userLock_.lockId;
  }
  // The state a lock just made (lockId, its owner) or erased (0) leaves,
  // set as loaded: the soup's queries see the change only after the commit.
  void setUserLock(ObjectID lockId, const RString& owner) {
    userLock_.objectId = objectId();
    userLock_.lockId = lockId;
    userLock_.owner = owner;
    userLock_.loaded = true;
  }

  // The rights evaluation of a link-destination record. validUntil, when
  // given, receives the encoded time at which the level may change (the
  // time window's next boundary), 0 when it cannot.
  int32_t accessLevel(const RString& user, const RStringSet& groupsA, const RStringSet& groupsB,
                      uint32_t* validUntil = nullptr) const;
  // "system" or the owner; otherwise error 1 and false.
  bool isSystemOrOwner(const RString& user) const;
  // The first word of Author (up to a blank or "@"), folded to lower-case
  // ASCII, equals user.
  bool isOwner(const RString& user) const;

  // Writes "<mnemonic> <reader> <time> <id>\n" (numbers "0x%08x").
  static void logRequest(const char* mnemonic, ObjectID id);
  // Ids that refer to id: its related objects, or for an id that names no
  // object the rows of the tables that still name it.
  static void addRelatedObjects(ObjectID id, ObjIdArray& out);

  // The three name sets, filled once by fillNameSets (DBObjectPtr::Init).
  static const RStringSet& changeProtectedNames();
  static const RStringSet& insertionDroppedNames();
  static const RStringSet& versionNames();
  static void fillNameSets();
  // Process-wide id sets: dummy objects (records with a RemoteID), objects
  // related to them, and links without a destination.
  static ObjIdArray& dummyIds();
  static ObjIdArray& surfaceIds();
  static ObjIdArray& openLinks();

  // The object becomes its stored record again: true when the soup has a
  // record of the same class, which replaces the object's record (then
  // resetLoadedState). Otherwise false, the object unchanged; code holds
  // 8 (no record) or 25 (another class).
  bool refreshFromStore(int32_t& code);

 protected:
  // The link-destination checks.
  bool linkDestCheckRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                         const RStringSet& groupsB, bool writeLevel);
  bool linkDestCheckUnlink(DBAccessCache& cache, const RString& user, const RString& unlinkRights,
                           const RStringSet& groupsA, const RStringSet& groupsB, bool writeLevel);
  bool linkDestCheckWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                          const RStringSet& groupsA, const RStringSet& groupsB);
  // The first three steps of every write check: writing stopped (18), a
  // user lock of another user (43), a reader lock of another reader (19).
  bool writeAllowed_(uint32_t readerId);
  // The cached level of the object, else the rights evaluation (stored).
  int32_t linkDestLevel_(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                         const RStringSet& groupsB);
  void setActive(bool active) { active_ = active; }
  // Replaces the record (the old one is deleted).
  void replaceRecord(Base* record);
  // The record's Author value (typed, or the first Author line of pers_).
  RString author() const;

 private:
  friend class DBObjectCache;
  // The object's node in the object cache's recency list; while it is
  // linked (listed) the list holds one reference to the object.
  struct CacheLink : IntrusiveListNode {
    DBObject* object = nullptr;
    bool listed = false;
  };
  void loadUserLock_();

  int32_t refCount_;
  Base* record_;
  bool active_;
  uint32_t lockHolder_;
  UserLockState userLock_;
  // The cache's abort generation the object was last made current at.
  uint32_t generation_;
  // Inserted by this process and not yet seen committed (the cache checks
  // such objects against the soup after an abort).
  bool insertedHere_;
  CacheLink cacheLink_;
};

#endif
