// ZRSoupInterface: the handle on a soup that the database server's object
// layer works through (read by id, key queries, queued changes, commit and
// abort), apart from the soup itself (ZRSoup, zrsoup.h), which only the
// database core drives (create, open, close, sync, reorganise).
//
// ZRNativeSoupInterface forwards every operation to its ZRNativeSoup and
// returns the soup's result unchanged; open opens with sourceMode false.
// drop and sync of the soup are not reachable through a handle. The slots
// soupFlag and soupInquiry17 .. soupInquiry20 are kept for the interface's
// layout and answer constants (true, true, true, false, false) whatever the
// soup's state; nothing calls them.
//
// Ownership: handles are reference-counted (ZRSoupInterfacePtr). A native
// handle holds a counted reference to its soup, so the soup lives at least
// as long as any handle. Many handles may share one soup and so its queues:
// a commit through any of them applies what was queued through all.
// No locking: one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPINTERFACE_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPINTERFACE_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/base.h"
#include "server/lumastore/storage/zrsoup.h"
#include "server/lumastore/storage/zrsoupdef.h"

class ZRSoupInterface : public virtual RefCounted {
 public:
  ZRSoupInterface(const RString& name, const ZRSoupDefinitionPtr& definition)
      : name_(name), definition_(definition) {}
  ~ZRSoupInterface() override {}
  ZRSoupInterface(const ZRSoupInterface&) = delete;
  ZRSoupInterface& operator=(const ZRSoupInterface&) = delete;

  virtual bool create() = 0;
  virtual bool soupFlag() = 0;
  virtual bool exists() = 0;
  virtual bool isEmpty() = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool isOpen() = 0;
  virtual bool reorganize() = 0;
  virtual bool deleteIndexFile(const RString& attribute) = 0;
  virtual void enableIndexCaching() = 0;
  virtual void disableIndexCaching() = 0;
  virtual bool insert(Base*& record) = 0;
  virtual bool getObject(ObjectID id, Base*& record) = 0;
  virtual bool change(const Base* oldRecord, const Base* newRecord) = 0;
  virtual bool remove(const Base* record) = 0;
  virtual bool getObjByQuery(const RString& query, RString& continuation, ObjIdArray& ids) = 0;
  virtual bool soupInquiry17() = 0;
  virtual bool soupInquiry18() = 0;
  virtual bool soupInquiry19() = 0;
  virtual bool soupInquiry20() = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;

  RString name() const { return name_; }
  ZRSoupDefinitionPtr definition() const { return definition_; }

 private:
  RString name_;
  ZRSoupDefinitionPtr definition_;
};

typedef SmartPtr<ZRSoupInterface> ZRSoupInterfacePtr;

class ZRNativeSoupInterface : public ZRSoupInterface {
 public:
  // The soup name a database core answers with a native handle.
  static const char kObjectSoupName[];  // "ZRObjectSoup"

  // REQUIRES: soup is not null.
  explicit ZRNativeSoupInterface(const ZRNativeSoupPtr& soup);
  ~ZRNativeSoupInterface() override;

  // A new handle on soup when name is "ZRObjectSoup", else null: how the
  // database core answers a request for a soup by name.
  static ZRSoupInterfacePtr forName(const RString& name, const ZRNativeSoupPtr& soup);

  bool create() override;
  bool soupFlag() override { return true; }
  bool exists() override;
  bool isEmpty() override;
  bool open() override;
  bool close() override;
  bool isOpen() override;
  bool reorganize() override;
  bool deleteIndexFile(const RString& attribute) override;
  void enableIndexCaching() override;
  void disableIndexCaching() override;
  bool insert(Base*& record) override;
  bool getObject(ObjectID id, Base*& record) override;
  bool change(const Base* oldRecord, const Base* newRecord) override;
  bool remove(const Base* record) override;
  bool getObjByQuery(const RString& query, RString& continuation, ObjIdArray& ids) override;
  bool soupInquiry17() override { return true; }
  bool soupInquiry18() override { return true; }
  bool soupInquiry19() override { return false; }
  bool soupInquiry20() override { return false; }
  bool commit() override;
  bool abort() override;

  const ZRNativeSoupPtr& soup() const { return soup_; }

 private:
  ZRNativeSoupPtr soup_;
};

#endif
