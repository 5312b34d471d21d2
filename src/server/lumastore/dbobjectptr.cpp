/*
 * Connects DBObjectPtr to the object cache and the soup. Init registers the factories that turn
 * stored records into database objects, and the creators that CreateNew uses for new ones. Get and
 * GetCached resolve an id through DBObjectCache and refresh stale objects; on a miss Get reads the
 * record from the current request's soup and caches the object made from it. Failures set the
 * request's db_error_code: 8 for a missing record, 25 for a record that makes no object, an
 * unknown class or an inactive new object. The other static helpers forward to the cache's limit,
 * list and abort handling.
 */
#include "server/lumastore/dbobjectptr.h"

#include <cstdio>
#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbclass.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/dbmetainfo.h"
#include "server/lumastore/dbmethod.h"
#include "server/lumastore/dbobjectcache.h"
#include "server/lumastore/dbquery.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserv.h"
#include "server/lumastore/dbservcoll.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/dbuserlock.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

const char kPath[] = "src/server/lumastore/dbobjectptr";

// The class names CreateNew knows, with the constructor of each class that
// exists so far.
struct CreatorRow {
  const char* className;
  DBObjectPtr::Creator creator;
};

CreatorRow* creatorRows(int32_t& count) {
  // Static, so registrations last for the process; these thirteen names are the only ones
  // registerCreator accepts.
  static CreatorRow rows[] = {{"User", nullptr},      {"Group", nullptr},    {"Server", nullptr},
                              {"UserLock", nullptr},  {"MetaInfo", nullptr}, {"ServColl", nullptr},
                              {"Query", nullptr},     {"Class", nullptr},    {"Method", nullptr},
                              {"Document", nullptr},  {"Anchor", nullptr},   {"Link", nullptr},
                              {"Collection", nullptr}};
  count = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
  return rows;
}

CreatorRow* creatorRow(const RString& className) {
  int32_t count;
  CreatorRow* rows = creatorRows(count);
  for (int32_t i = 0; i < count; ++i)
    if (className == RString(rows[i].className)) return &rows[i];
  return nullptr;
}

void missLine(const char* label, ObjectID id) {
  // Prints the id as eight hexadecimal digits.
  std::fprintf(stderr, "[OBJ::%s: 0x%08x]\n", label, id.value());
  std::fflush(stderr);
}

}  // namespace

void DBObjectPtr::Init() {
  if (verbose_flag) std::cerr << "DBObjectPtr::Init\n" << std::flush;
  // The database object classes register their factories here as they
  // are built; a record class without one makes no object.
  RecordFactories factories;
  factories.link = [](Base* r) -> DBObject* { return new DBLink(r); };
  factories.collection = [](Base* r) -> DBObject* { return new DBCollection(r); };
  factories.anchor = [](Base* r) -> DBObject* { return new DBAnchor(r); };
  factories.document = [](Base* r) -> DBObject* { return new DBDocument(r); };
  factories.user = [](Base* r) -> DBObject* { return new DBUser(r); };
  factories.group = [](Base* r) -> DBObject* { return new DBGroup(r); };
  factories.userLock = [](Base* r) -> DBObject* { return new DBUserLock(r); };
  factories.metaInfo = [](Base* r) -> DBObject* { return new DBMetaInfo(r); };
  factories.server = [](Base* r) -> DBObject* { return new DBServ(r); };
  factories.servColl = [](Base* r) -> DBObject* { return new DBServColl(r); };
  factories.query = [](Base* r) -> DBObject* { return new DBQuery(r); };
  factories.dcClass = [](Base* r) -> DBObject* { return new DBClass(r); };
  factories.method = [](Base* r) -> DBObject* { return new DBMethod(r); };
  registerRecordClasses(factories);
  // Anchor's creator passes only the parameter text; every other class gets the whole argument
  // set.
  registerCreator("Link",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBLink(r, a); });
  registerCreator("Collection",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBCollection(r, a); });
  registerCreator("Anchor", [](Base* r, const CreateArgs& a) -> DBObject* {
    return new DBAnchor(r, a.parameterText);
  });
  registerCreator("Document",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBDocument(r, a); });
  registerCreator("User",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBUser(r, a); });
  registerCreator("Group",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBGroup(r, a); });
  registerCreator("MetaInfo",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBMetaInfo(r, a); });
  registerCreator("UserLock",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBUserLock(r, a); });
  registerCreator("Server",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBServ(r, a); });
  registerCreator("ServColl",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBServColl(r, a); });
  registerCreator("Query",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBQuery(r, a); });
  registerCreator("Class",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBClass(r, a); });
  registerCreator("Method",
                  [](Base* r, const CreateArgs& a) -> DBObject* { return new DBMethod(r, a); });
  DBObject::fillNameSets();
}

bool DBObjectPtr::registerCreator(const RString& className, Creator creator) {
  CreatorRow* row = creatorRow(className);
  // Unknown class names are refused; registering a known one again replaces its creator.
  if (row == nullptr) return false;
  row->creator = creator;
  return true;
}

bool DBObjectPtr::Get(DBObjectPtr& p, ObjectID id) {
  // Reset first, so p is empty on every failure.
  p.reset();
  if (id == 0) return false;
  DBObjectCache& cache = DBObjectCache::instance();
  DBObject* cached = cache.find(id);
  // A stale object is reloaded in place; when that fails, refresh has already dropped it and the
  // lookup falls through to the soup.
  if (cached != nullptr && !cache.current(cached) && !cache.refresh(cached)) cached = nullptr;
  if (cached != nullptr) {
    p.assign(cached);
    cache.touch(cached);
    if (verbose_flag)
      std::cerr << "from Cache " << cached->record()->className() << "\n" << std::flush;
    return true;
  }
  DBRequestState& request = DBRequestState::current();
  ZRSoupInterface* soup = request.soup();
  ZR_ASSERT(soup != nullptr, "DBObjectPtr::Get: no current object manager", kPath);
  Base* record = nullptr;
  // getObject may leave a record behind even when it fails, and that record is deleted here.
  if (!soup->getObject(id, record)) {
    delete record;
    missLine("NOT_FOUND", id);
    // A successful call but a null record is reported with the same code as a missing one.
    request.db_error_code = 8;
    return false;
  }
  if (record == nullptr) {
    missLine("NO_BASE", id);
    request.db_error_code = 8;
    return false;
  }
  if (verbose_flag)
    std::cerr << "DBObjectPtr::Get:GetObject:" << zr_pointer_text(record)
              << "\nDBObjectPtr::Get:makeObject:" << record->className() << "\n"
              << std::flush;
  // Null when the record's class has no factory; the record is then deleted and code 25 is set.
  DBObject* object = record->makeDBObject();
  if (object == nullptr) {
    delete record;
    request.db_error_code = 25;
    return false;
  }
  // p takes its reference before add, because add may unlist the list's last object, which with a
  // limit of 0 is this new one; p keeps it alive.
  p.assign(object);
  cache.add(object);
  if (verbose_flag)
    std::cerr << "not from Cache " << object->record()->className() << "\n" << std::flush;
  return true;
}

bool DBObjectPtr::GetCached(DBObjectPtr& p, ObjectID id) {
  p.reset();
  if (id == 0) return false;
  DBObjectCache& cache = DBObjectCache::instance();
  DBObject* cached = cache.find(id);
  // GetCached never reads the soup.
  if (cached == nullptr) return false;
  if (!cache.current(cached) && !cache.refresh(cached)) return false;
  // Unlike Get, GetCached refuses an inactive cached object.
  if (!cached->GetActive()) return false;
  p.assign(cached);
  cache.touch(cached);
  return true;
}

bool DBObjectPtr::getTyped(DBObjectPtr& p, ObjectID id, bool (DBObject::*is)() const,
                           bool cachedOnly) {
  if (!(cachedOnly ? GetCached(p, id) : Get(p, id))) return false;
  // On a class mismatch p is reset, but the object stays cached.
  if ((p.ptr()->*is)()) return true;
  p.reset();
  return false;
}

bool DBObjectPtr::CreateNew(DBObjectPtr& p, const BaseObject& recordText,
                            const RString& parameterText, DBAccessCache& cache, uint32_t readerId,
                            const RString& user, const RStringSet& groupsA,
                            const RStringSet& groupsB) {
  DBRequestState& request = DBRequestState::current();
  Base* record = Base::create(&recordText);
  const CreatorRow* row = creatorRow(record->className());
  if (row == nullptr || row->creator == nullptr) {
    if (verbose_flag)
      std::cerr << "DBObjectPtr::CreateNew: wrong classname " << record->className() << "\n"
                << std::flush;
    request.db_error_code = 25;
    delete record;
    return false;
  }
  const CreateArgs args{parameterText, cache, readerId, user, groupsA, groupsB};
  DBObject* object = row->creator(record, args);
  // A registered creator must always return an object, active or not.
  ZR_ASSERT(object != nullptr, "DBObjectPtr::CreateNew: a constructor made no object", kPath);
  // On failure p still holds the inactive object; only active objects enter the cache.
  p.assign(object);
  if (object->GetActive()) {
    addToCache(object);
    return true;
  }
  // An error code already set by the constructor is kept.
  request.setErrorIfNone(25);
  if (verbose_flag)
    std::cerr << "DBObjectPtr::CreateNew: not active " << request.db_error_code << "\n"
              << std::flush;
  return false;
}

void DBObjectPtr::addToCache(DBObject* object) { DBObjectCache::instance().add(object); }

void DBObjectPtr::setCacheSize(int32_t size) { DBObjectCache::instance().setLimit(size); }

void DBObjectPtr::clearCache() {
  // Unlisting releases only the list's references: objects still held elsewhere keep their map
  // entries.
  DBObject::openLinks().clear();
  DBObjectCache::instance().clearList();
}

void DBObjectPtr::refreshAfterAbort() { DBObjectCache::instance().afterAbort(); }
