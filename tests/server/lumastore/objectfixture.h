// The object model's test world: the engine's database directory
// (enginefixture.h) made current for requests, DBObjectPtr initialised with
// a cache limit of 2000, a clock the test sets, and a small database object
// class of the tests' own (ProbeObject) that the factories of the
// link-destination, collection, meta-information and user-lock records
// make, until the real classes exist. A probe around a link-destination
// record checks access as link destinations do; any other probe with
// DBObject's own checks.
#ifndef ZR_TESTS_SERVER_LUMASTORE_OBJECTFIXTURE_H
#define ZR_TESTS_SERVER_LUMASTORE_OBJECTFIXTURE_H

#include <cstdint>
#include <memory>
#include <string>

#include "common/utils/environ.h"
#include "enginefixture.h"
#include "server/lumastore/collectionbase.h"
#include "server/lumastore/dbclock.h"
#include "server/lumastore/dbobjectcache.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/linkdestbase.h"
#include "server/lumastore/metainfobase.h"
#include "server/lumastore/userlockbase.h"

namespace objecttest {

class ProbeObject : public DBObject {
 public:
  explicit ProbeObject(Base* record) : DBObject(record) {}
  ProbeObject(Base* record, NewObject n) : DBObject(record, n) {}
  ~ProbeObject() override { ++destroyed(); }
  // Probes deleted so far.
  static int32_t& destroyed() {
    static int32_t n = 0;
    return n;
  }
  void deactivate() { setActive(false); }

  bool isLinkDest() const override { return record()->isA(LinkDestBase::name()); }
  bool isCollection() const override { return record()->isA(CollectionBase::name()); }
  bool isMetaInfo() const override { return record()->isA(MetaInfoBase::name()); }
  bool isUserLock() const override { return record()->isA(UserLockBase::name()); }
  bool isDocument() const override { return record()->isA("Document"); }

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& a,
                 const RStringSet& b, bool writeLevel) override {
    return isLinkDest() ? linkDestCheckRead(cache, user, a, b, writeLevel)
                        : DBObject::checkRead(cache, user, a, b, writeLevel);
  }
  bool checkUnlink(DBAccessCache& cache, const RString& user, const RString& text,
                   const RStringSet& a, const RStringSet& b, bool writeLevel) override {
    return isLinkDest() ? linkDestCheckUnlink(cache, user, text, a, b, writeLevel)
                        : DBObject::checkUnlink(cache, user, text, a, b, writeLevel);
  }
  bool checkWrite(DBAccessCache& cache, uint32_t reader, const RString& user, const RStringSet& a,
                  const RStringSet& b) override {
    return isLinkDest() ? linkDestCheckWrite(cache, reader, user, a, b)
                        : DBObject::checkWrite(cache, reader, user, a, b);
  }

  // A value the probe "loads" and the refresh must drop.
  void resetLoadedState() override {
    DBObject::resetLoadedState();
    loaded = 0;
  }
  int32_t loaded = 0;

  static ProbeObject* of(const DBObjectPtr& p) { return static_cast<ProbeObject*>(p.ptr()); }
};

inline DBObject* probeFactory(Base* record) { return new ProbeObject(record); }

// CreateNew's constructor for the probe: insert, nothing checked.
inline DBObject* probeCreator(Base* record, const DBObjectPtr::CreateArgs&) {
  ProbeObject* o = new ProbeObject(record, DBObject::kNewObject);
  o->CheckAndInsert();
  return o;
}

// A soup handle over the real one that refuses every change, and answers
// "found, but no record" for one id.
class FaultySoup : public ZRSoupInterface {
 public:
  FaultySoup(const ZRSoupInterfacePtr& real, ObjectID noRecord)
      : ZRSoupInterface(real->name(), real->definition()), real_(real), noRecord_(noRecord) {}
  bool create() override { return real_->create(); }
  bool soupFlag() override { return real_->soupFlag(); }
  bool exists() override { return real_->exists(); }
  bool isEmpty() override { return real_->isEmpty(); }
  bool open() override { return real_->open(); }
  bool close() override { return real_->close(); }
  bool isOpen() override { return real_->isOpen(); }
  bool reorganize() override { return real_->reorganize(); }
  bool deleteIndexFile(const RString& a) override { return real_->deleteIndexFile(a); }
  void enableIndexCaching() override { real_->enableIndexCaching(); }
  void disableIndexCaching() override { real_->disableIndexCaching(); }
  bool insert(Base*& r) override { return real_->insert(r); }
  bool getObject(ObjectID id, Base*& r) override {
    if (id == noRecord_) {
      r = nullptr;
      return true;
    }
    return real_->getObject(id, r);
  }
  bool change(const Base*, const Base*) override { return false; }
  bool remove(const Base* r) override { return real_->remove(r); }
  bool getObjByQuery(const RString& q, RString& c, ObjIdArray& ids) override {
    return real_->getObjByQuery(q, c, ids);
  }
  bool soupInquiry17() override { return true; }
  bool soupInquiry18() override { return true; }
  bool soupInquiry19() override { return false; }
  bool soupInquiry20() override { return false; }
  bool commit() override { return real_->commit(); }
  bool abort() override { return real_->abort(); }

 private:
  ZRSoupInterfacePtr real_;
  ObjectID noRecord_;
};

// Empties the process-wide id sets (dummies, the surface, open links), as
// in a fresh server.
inline void clearIdSets() {
  DBObject::dummyIds().clear();
  DBObject::surfaceIds().clear();
  DBObject::openLinks().clear();
}

// The clock the tests move (an encoded time).
inline uint32_t& testClock() {
  static uint32_t now = 0;
  return now;
}
inline uint32_t testClockSource() { return testClock(); }
inline uint32_t at(const char* time) { return Environ::encodeTimeGMT(time); }

class World {
 public:
  // probes false: only the real classes (links, collections, anchors).
  explicit World(bool probes = true) {
    DBObjectPtr::Init();
    if (probes) {
      RecordFactories f;
      f.linkDest = f.collection = f.metaInfo = f.userLock = f.document = probeFactory;
      registerRecordClasses(f);
      DBObjectPtr::registerCreator("MetaInfo", probeCreator);
      DBObjectPtr::registerCreator("Collection", probeCreator);
      DBObjectPtr::registerCreator("Document", probeCreator);
    }
    DBObjectPtr::setCacheSize(2000);
    DBRequestState& r = DBRequestState::current();
    r.reset();
    r.current_managers.objects = engine.objects.get();
    r.current_managers.hierarchy = engine.hierarchy.get();
    r.current_managers.hyperlinks = engine.hyperlinks.get();
    r.current_managers.versions = engine.versions.get();
    r.current_managers.configurations = engine.configurations.get();
    r.identified_user = r.effective_user = "system";
    // A database as the start procedure leaves it: the system user, the
    // root collection and the system group are objects 1, 2 and 3.
    engine.objects->installSystemUser();
    engine.objects->installRootCollection();
    engine.objects->installSystemGroup();
    engine.database->commitTransaction();
    testClock() = at("2024/06/01 12:00:00");
    DBClock::setSource(testClockSource);
  }
  ~World() {
    DBObjectPtr::clearCache();
    DBRequestState::current().reset();
    DBClock::setSource(nullptr);
  }

  // Inserts a stored record straight into the soup and commits; its id.
  ObjectID store(const std::string& storedText) {
    BaseObject text(ObjectID(), RString(storedText.data(), static_cast<int>(storedText.size())),
                    false);
    Base* record = Base::create(&text);
    engine.soup()->insert(record);
    const ObjectID id = record->objectId();
    delete record;
    engine.database->commitTransaction();
    return id;
  }
  // The stored text of id as the soup has it now ("" when none).
  std::string stored(ObjectID id) {
    Base* record = nullptr;
    if (!engine.soup()->getObject(id, record) || record == nullptr) return "";
    std::string t(record->storedText().chars(), static_cast<size_t>(record->storedText().length()));
    delete record;
    return t;
  }
  // Makes a faulty handle over the engine's soup the current one.
  void useFaultySoup(ObjectID noRecord) {
    faulty.reset(new DBObjectManager(new FaultySoup(engine.soup(), noRecord)));
    DBRequestState::current().current_managers.objects = faulty.get();
  }
  static int32_t code() { return DBRequestState::current().db_error_code; }
  static void setCode(int32_t c) { DBRequestState::current().db_error_code = c; }

  enginetest::Engine engine;
  std::unique_ptr<DBObjectManager> faulty;
};

}  // namespace objecttest

#endif
