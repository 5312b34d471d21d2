// The database server's changing requests: insertions, changes, duplicates,
// moves and copies, deletion, user locks, the access checks the session asks
// before it deletes or unlinks, and the open-link requests. Edit locks are
// in servlocks.cpp.
//
// Every request that changes something runs in one transaction of its type
// through the reader's own database manager: begun after the checks that
// need no transaction, committed on success, aborted on any failure (the
// Transaction guard below aborts whatever was not committed), so that a
// failed request leaves nothing behind in the tables, the soup or the graph.
//
// Creations check the write right of what they add to before they create
// (the object classes' creating constructors check none there): INSDOC and
// INSCOLL the parent's checkWrite; anchors the document's
// checkWriteUnversioned (anchors of committed versions are inserted that
// way); links the source anchor's checkWrite. Remote dummies (document 0
// with "RemoteID=") keep the rules of their classes.
#include "server/lumastore/front/servchange.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/dblinkdest.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrtable.h"

namespace {

// Transaction types of the changing requests.
enum TransactionType : int32_t {
  kChangeObject = 1,
  kEraseObject = 2,
  kInsertObject = 3,
  kInsertDocument = 4,
  kInsertAnchor = 5,
  kInsertLink = 6,
  kInsertCollection = 7,
  kMoveCopy = 8,
  kDuplicate = 13,
  kCloseOpenLinks = 26,
  kRemoveDestinations = 27,
};

DBRequestState& state() { return DBRequestState::current(); }

// The code a failed step left, else fallback.
int32_t codeOr(int32_t fallback) {
  const int32_t code = state().db_error_code;
  return code != 0 ? code : fallback;
}

DbOutcome failed(DbReply& reply, int32_t code) {
  reply.error = code;
  return DbOutcome::kFailed;
}

// One transaction of the reader's database manager: aborted on destruction
// unless committed.
class Transaction {
 public:
  Transaction(ServReader& reader, int32_t type) : db_(reader.database()) {
    db_->beginTransaction(type);
  }
  Transaction(ServReader& reader, int32_t type, ObjectID object) : db_(reader.database()) {
    db_->beginTransaction_oid(type, object);
  }
  ~Transaction() {
    if (!done_) db_->abortTransaction();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_->commitTransaction();
    done_ = true;
  }

 private:
  DBDatabaseManager* db_;
  bool done_ = false;
};

// The insert flag for the whole run of a request, cleared before it replies.
class InsertFlag {
 public:
  InsertFlag() { state().insert_request_flag = true; }
  ~InsertFlag() { state().insert_request_flag = false; }
};

bool checkWrite(ServReader& r, DBObject& o) {
  return o.checkWrite(r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups());
}

bool checkRead(ServReader& r, DBObject& o) {
  return o.checkRead(r.accessCache(), r.user(), r.groups(), r.allGroups(), false);
}

bool checkUnlink(ServReader& r, DBObject& o) {
  return o.checkUnlink(r.accessCache(), r.user(), RString(), r.groups(), r.allGroups(), false);
}

// Gets id (8 when there is none, also for id 0) into p.
bool getObject(DBObjectPtr& p, ObjectID id) {
  if (id != 0 && DBObjectPtr::Get(p, id)) return true;
  state().setErrorIfNone(8);
  return false;
}

// The value of the first "name=" line of text.
bool lineValue(const RString& text, const char* name, RString& value) {
  return textLineValue(text, name, value) && value.length() > 0;
}

// A record as CreateNew takes it: the stored form (client texts are
// transformed; stored texts pass unchanged).
BaseObject storedRecord(const RString& text) {
  BaseObject record(ObjectID(), text, false);
  record.transform();
  return record;
}

RString idLine(const char* name, ObjectID id) {
  char text[48];
  std::snprintf(text, sizeof text, "%s=0x%08x\n", name, static_cast<unsigned>(id.value()));
  return RString(text);
}

// The write check of an object that something is added to: the
// unversioned check for a document (anchors of committed versions are
// inserted), checkWrite for the rest. 8 when it does not exist.
bool mayAddTo(ServReader& r, ObjectID id) {
  DBObjectPtr o;
  if (!getObject(o, id)) return false;
  if (!checkWriteOf(r, *o)) {
    state().setErrorIfNone(1);
    return false;
  }
  return true;
}

}  // namespace

bool checkWriteOf(ServReader& r, DBObject& o) {
  if (o.isDocument())
    return o.checkWriteUnversioned(r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups());
  return checkWrite(r, o);
}

namespace {

// ---------------------------------------------------------------------------
// Insertions

// INSERT_OBJECT: record s, parameters s -> error+id.
DbOutcome onInsertObject(ServReader& r, const DbRequest& q, DbReply& reply) {
  InsertFlag flag;
  const RString& record = q.s(0);
  const RString& parameters = q.s(1);
  RString value;
  if (lineValue(parameters, "Doc", value) && ObjectID(value) != 0 && !mayAddTo(r, ObjectID(value)))
    return failed(reply, codeOr(1));
  if (lineValue(parameters, "Src", value) && ObjectID(value) != 0 && !mayAddTo(r, ObjectID(value)))
    return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kInsertObject);
  DBObjectPtr p;
  if (!DBObjectPtr::CreateNew(p, storedRecord(record), parameters, r.accessCache(), r.id(),
                              r.user(), r.groups(), r.allGroups()))
    return failed(reply, codeOr(511));
  reply.id = p->objectId();
  t.commit();
  return DbOutcome::kOk;
}

// INSDOC: parent u, record s -> error+id.
DbOutcome onInsertDocument(ServReader& r, const DbRequest& q, DbReply& reply) {
  InsertFlag flag;
  const ObjectID parentId = q.u(0);
  DBCollectionPtr parent;
  if (!DBCollectionPtr::Get(parent, parentId)) return failed(reply, codeOr(11));
  if (!checkWrite(r, *parent)) return failed(reply, codeOr(10));
  state().db_error_code = 0;
  Transaction t(r, kInsertDocument);
  DBDocumentPtr document;
  if (!DBDocumentPtr::Create(document, q.s(1), parentId)) return failed(reply, codeOr(10));
  reply.id = document->objectId();
  t.commit();
  return DbOutcome::kOk;
}

// INSCOLL: parent u, record s -> error+id. The parent's write right first.
DbOutcome onInsertCollection(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID parentId = q.u(0);
  DBCollectionPtr parent;
  if (!DBCollectionPtr::Get(parent, parentId)) return failed(reply, codeOr(11));
  if (!checkWrite(r, *parent)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kInsertCollection);
  DBCollectionPtr collection;
  if (!DBCollectionPtr::CreateNew(collection, q.s(1), parentId)) return failed(reply, codeOr(10));
  reply.id = collection->objectId();
  t.commit();
  return DbOutcome::kOk;
}

// INSANCH and ZR_INSERT_VERSION_ANCHOR: kind i, document u, destination u,
// record s, hint s -> error+id (the anchor). Kind 0 the anchor alone, 1 with
// a link to the destination, 2 with an open link waiting for the hint.
DbOutcome onInsertAnchor(ServReader& r, const DbRequest& q, DbReply& reply) {
  const int32_t kind = q.i(0);
  const ObjectID documentId = q.u(1);
  const ObjectID destination = q.u(2);
  const RString& record = q.s(3);
  const RString& hint = q.s(4);
  if (kind < 0 || kind > 2) return failed(reply, 23);
  RString remote;
  const bool dummy = documentId == 0 && lineValue(record, "RemoteID", remote);
  if (documentId != 0 && !mayAddTo(r, documentId)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kInsertAnchor);
  DBObjectPtr anchor;
  if (dummy) {
    if (!DBObjectPtr::CreateNew(anchor, storedRecord(record), RString("RemoteID=") + remote + "\n",
                                r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups()))
      return failed(reply, codeOr(511));
  } else {
    DBAnchorPtr a;
    if (!DBAnchorPtr::CreateNew(a, record, documentId)) return failed(reply, codeOr(511));
    anchor = a;
  }
  const ObjectID anchorId = anchor->objectId();
  if (kind == 1 || kind == 2) {
    DBLinkPtr link;
    const RString text =
        kind == 1 ? RString("Type=Link\n") : RString("Type=Link\nHint=") + hint + "\n";
    if (!DBLinkPtr::CreateNew(link, text, anchorId, kind == 1 ? destination : ObjectID()))
      return failed(reply, codeOr(511));
  }
  reply.id = anchorId;
  t.commit();
  return DbOutcome::kOk;
}

// INSLINK: source u, destination u, third u (not used), record s ->
// error+id. The source anchor's write right first.
DbOutcome onInsertLink(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID source = q.u(0);
  const ObjectID destination = q.u(1);
  if (!mayAddTo(r, source)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kInsertLink);
  DBLinkPtr link;
  if (!DBLinkPtr::CreateNew(link, q.s(3), source, destination)) return failed(reply, codeOr(511));
  reply.id = link->objectId();
  t.commit();
  return DbOutcome::kOk;
}

// DUPLICATE: oid u, parent u -> error+id (the copy).
DbOutcome onDuplicate(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr object;
  if (!getObject(object, q.u(0))) return failed(reply, 8);
  if (!checkRead(r, *object)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kDuplicate);
  const ObjectID copy = object->duplicate(idLine("Parent", q.u(1)), r.accessCache(), r.id(),
                                          r.user(), r.groups(), r.allGroups(), false);
  if (copy == 0) return failed(reply, codeOr(511));
  reply.id = copy;
  t.commit();
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// Changes

// Every reader that runs as the changed user, or whose group lists hold
// the changed group, computes its groups again.
void checkActiveSessions(ServReader& r, DBObject& changed) {
  RString user, group;
  if (changed.isUser()) user = static_cast<DBUser&>(changed).name();
  if (changed.isGroup()) group = static_cast<DBGroup&>(changed).name();
  for (const auto& entry : r.server()->readers()) {
    ServReader* other = entry.second;
    if (other->closed()) continue;
    const bool affected = (user.length() > 0 && other->effectiveUser() == user) ||
                          (group.length() > 0 &&
                           (other->groups().contains(group) || other->allGroups().contains(group)));
    if (affected) other->recheckIdentity_();
  }
}

// CHANGEOBJECT (26, lines split at "\n" and "\\") and CHANGEOBJECT2 (50,
// at "\n" only): oid u, text s -> error.
DbOutcome onChangeObject(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID id = q.u(0);
  const RString& text = q.s(1);
  if (text == RString("checkrefs") || text == RString("check")) return failed(reply, 37);
  DBObjectPtr object;
  if (!getObject(object, id)) return failed(reply, 8);
  state().time_modified_set_flag = false;
  if (!checkWrite(r, *object)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kChangeObject, id);
  if (!object->changeObject(r.user(), text, q.code == DbCode::CHANGEOBJECT2))
    return failed(reply, codeOr(511));
  t.commit();
  if (object->isUser() || object->isGroup()) checkActiveSessions(r, *object);
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// Deletion

// The ids that go with id: the object, and every version of its sequence
// when it has a version-table row.
void sequenceOf(ObjectID id, ObjIdArray& out) {
  out.insert(id);
  DBVersionManager* versions = state().current_managers.versions;
  DBVersionInfo info;
  if (versions == nullptr || !versions->getVersionInfo(id, info) || info.initial == 0) return;
  ZRTableResultPtr rows =
      selectById(*versions->table(), DBVersionManager::kInitial, ObjectID(info.initial));
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    out.insert(idAt(*row, DBVersionManager::kOid));
  out.insert(ObjectID(info.initial));
}

// Erases id with its versions (their rows too) inside the caller's
// transaction; the erased objects' client texts go to reply (ascending,
// taken before the erasure) when it is given.
bool eraseWithVersions(ObjectID id, DbReply* reply) {
  ObjIdArray ids;
  sequenceOf(id, ids);
  std::vector<DBObjectPtr> objects;
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr o;
    if (!DBObjectPtr::Get(o, ids[i])) {
      if (ids[i] == id) return false;
      state().db_error_code = 0;  // a version row without its object
      continue;
    }
    if (reply != nullptr) {
      o->preparePath();
      const RString text = o->getClientText();
      reply->ids.insert(ids[i]);
      reply->lengths.append(text.length());
      reply->text += text;
    }
    objects.push_back(o);
  }
  DBVersionManager* versions = state().current_managers.versions;
  for (DBObjectPtr& o : objects) {
    const ObjectID oid = o->objectId();
    if (!o->Erase()) {
      state().setErrorIfNone(511);
      return false;
    }
    DBVersionInfo info;
    if (versions != nullptr && versions->getVersionInfo(oid, info)) {
      if (!versions->removeRow(oid)) {
        state().setErrorIfNone(511);
        return false;
      }
    }
  }
  state().db_error_code = 0;
  return true;
}

// DELETEOBJECT: oid u -> error+records (the erased objects' texts).
DbOutcome onDeleteObject(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID id = q.u(0);
  if (id.value() <= 3) return failed(reply, id == 0 ? 8 : 1);
  DBObjectPtr object;
  if (!getObject(object, id)) return failed(reply, 8);
  if (!checkWriteOf(r, *object)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kEraseObject, id);
  object.reset();
  if (!eraseWithVersions(id, &reply)) return failed(reply, codeOr(511));
  reply.count = reply.ids.count();
  t.commit();
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// Move and copy

// Whether collection is ancestor or the same as id (through parent edges).
bool isAncestorOrSelf(ObjectID collection, ObjectID id) {
  DBHierarchyManager* h = state().current_managers.hierarchy;
  ObjIdArray seen;
  std::vector<ObjectID> todo{id};
  while (!todo.empty()) {
    const ObjectID next = todo.back();
    todo.pop_back();
    if (next == collection) return true;
    if (!seen.insert(next)) continue;
    ObjIdArray parents;
    h->getParentCollections(next, parents);
    for (int32_t i = 0; i < parents.count(); ++i)
      if (!seen.contains(parents[i])) todo.push_back(parents[i]);
  }
  return false;
}

// The object's parents (collections: the graph; members: the table).
void parentsOf(DBObject& o, ObjIdArray& out) {
  DBHierarchyManager* h = state().current_managers.hierarchy;
  if (o.isCollection())
    h->getParentCollections(o.objectId(), out);
  else
    h->getDocumentParents(o.objectId(), out);
}

// Adds o under target (nothing when it is there already), keeping the
// cached objects' loaded lists in step.
bool addUnder(DBObject& o, DBCollection& target) {
  const ObjectID id = o.objectId();
  const ObjectID to = target.objectId();
  ObjIdArray parents;
  parentsOf(o, parents);
  if (parents.contains(to)) return true;
  DBHierarchyManager* h = state().current_managers.hierarchy;
  if (o.isCollection()) {
    if (!h->insertCollection(id, to, h->isSearchable(id) || parents.count() == 0)) return false;
    target.addChildCollection(id);
  } else {
    if (!h->insertDocument(id, to)) return false;
    target.addChildDocument(id);
  }
  static_cast<DBLinkDest&>(o).addParent(to);
  return true;
}

// Takes o out of source.
bool removeFrom(DBObject& o, DBCollection& source) {
  const ObjectID id = o.objectId();
  const ObjectID from = source.objectId();
  DBHierarchyManager* h = state().current_managers.hierarchy;
  if (o.isCollection()) {
    if (!h->removeCollectionFrom(id, from)) return false;
    source.removeChildCollection(id);
    static_cast<DBCollection&>(o).clearParentName();
  } else {
    if (!h->removeDocumentFrom(id, from)) return false;
    source.removeChildDocument(id);
    if (o.isCollMember()) static_cast<DBCollMember&>(o).clearParentName();
  }
  static_cast<DBLinkDest&>(o).removeParent(from);
  return true;
}

// MVCPDOCSCOLL (documents) and MVCPCOLLSCOLL (collections): flag i (1 move,
// 0 copy), source u, target u (0: none), ids a -> error. One transaction
// for all ids.
DbOutcome onMoveCopy(ServReader& r, const DbRequest& q, DbReply& reply) {
  const bool move = q.i(0) == 1;
  const ObjectID sourceId = q.u(1);
  const ObjectID targetId = q.u(2);
  const ObjIdArray& ids = q.a(3);
  const bool documents = q.code == DbCode::MVCPDOCSCOLL;
  DBCollectionPtr target, source;
  if (targetId != 0) {
    if (!DBCollectionPtr::Get(target, targetId)) return failed(reply, 13);
    if (!checkWrite(r, *target)) return failed(reply, codeOr(1));
  } else if (!move) {
    return failed(reply, 13);
  }
  if (move) {
    if (!DBCollectionPtr::Get(source, sourceId)) return failed(reply, 11);
    if (!checkWrite(r, *source)) return failed(reply, codeOr(1));
  }
  state().db_error_code = 0;
  Transaction t(r, kMoveCopy);
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr o;
    if (!getObject(o, ids[i])) return failed(reply, 8);
    if (documents && !o->isDocument()) return failed(reply, 4);
    if (!documents && !o->isCollection()) return failed(reply, 11);
    if (move ? !checkUnlink(r, *o) : !checkRead(r, *o)) return failed(reply, codeOr(1));
    if (!documents && target.ok() && isAncestorOrSelf(ids[i], targetId)) return failed(reply, 14);
    if (move) {
      ObjIdArray parents;
      parentsOf(*o, parents);
      if (!parents.contains(sourceId)) return failed(reply, 8);
    }
    state().db_error_code = 0;
    if (target.ok() && !addUnder(*o, *static_cast<DBCollection*>(target.ptr())))
      return failed(reply, codeOr(511));
    if (move && sourceId != targetId) {
      if (!removeFrom(*o, *static_cast<DBCollection*>(source.ptr())))
        return failed(reply, codeOr(511));
      ObjIdArray left;
      parentsOf(*o, left);
      if (left.count() == 0) {
        o.reset();
        if (!eraseWithVersions(ids[i], nullptr)) return failed(reply, codeOr(511));
      }
    }
  }
  t.commit();
  return DbOutcome::kOk;
}

// ZR_CHECK_UNLINK_ACCESS: oid u, parent u -> error.
DbOutcome onCheckUnlinkAccess(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  DBCollectionPtr parent;
  if (!DBCollectionPtr::Get(parent, q.u(1))) return failed(reply, 11);
  ObjIdArray parents;
  parentsOf(*o, parents);
  if (!parents.contains(q.u(1))) return failed(reply, 8);
  if (!checkWrite(r, *parent)) return failed(reply, codeOr(1));
  if (!checkUnlink(r, *o)) return failed(reply, codeOr(1));
  return DbOutcome::kOk;
}

// ZR_CHECK_WRITE_ACCESS: oid u -> error.
DbOutcome onCheckWriteAccess(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  if (!checkWriteOf(r, *o)) return failed(reply, codeOr(1));
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// User locks

// SETUSERLOCK: oid u -> error. A lock "TType=UserLock" on the object in the
// effective user's name.
DbOutcome onSetUserLock(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjectID id = q.u(0);
  DBObjectPtr o;
  const bool exists = id != 0 && DBObjectPtr::Get(o, id);
  if (exists && o->hasUserLock()) return failed(reply, 9);
  state().db_error_code = 0;
  Transaction t(r, kInsertObject);
  const RString text = RString("TType=UserLock\n") + idLine("ZR_LockedObject", id) +
                       "Author=" + r.effectiveUser() + "\n";
  DBObjectPtr lock;
  if (!DBObjectPtr::CreateNew(lock, BaseObject(ObjectID(), text, false), RString(), r.accessCache(),
                              r.id(), r.user(), r.groups(), r.allGroups())) {
    std::cerr << "  could not create user lock object" << std::endl;
    return failed(reply, codeOr(511));
  }
  t.commit();
  if (exists) o->resetUserLock();
  return DbOutcome::kOk;
}

// RELEASEUSERLOCK: oid u -> error. 0 when the object has no lock.
DbOutcome onReleaseUserLock(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  if (!o->hasUserLock()) return DbOutcome::kOk;
  DBUserLockPtr lock;
  if (!DBUserLockPtr::Get(lock, o->userLockId())) return failed(reply, codeOr(8));
  if (!checkWrite(r, *lock)) return failed(reply, codeOr(1));
  state().db_error_code = 0;
  Transaction t(r, kEraseObject);
  if (!lock->Erase()) {
    std::cerr << "  could not delete user lock object" << std::endl;
    return failed(reply, codeOr(511));
  }
  t.commit();
  o->resetUserLock();
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// Open links and link destinations

// The names, titles or keywords (hint type 1, 2, 3) of an object; false for
// another type.
bool hintValues(DBObject& o, uint32_t type, RStringSet& out) {
  Base* record = o.record();
  if (type == 1) {
    if (const CollectionBase* c = dynamic_cast<const CollectionBase*>(record)) out = c->names();
    if (const DocumentBase* d = dynamic_cast<const DocumentBase*>(record)) out = d->names();
    return true;
  }
  const LinkDestBase* l = dynamic_cast<const LinkDestBase*>(record);
  if (type == 2) {
    if (l != nullptr) out = l->titles();
    return true;
  }
  if (type == 3) {
    if (l != nullptr) out = l->keywords();
    return true;
  }
  return false;
}

// ZR_PREPARE_OPEN_LINKS: oid u, hint type u -> error+count+ids.
DbOutcome onPrepareOpenLinks(ServReader& /*r*/, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  RStringSet values;
  if (!hintValues(*o, q.u(1), values)) return failed(reply, 23);
  for (int32_t i = 0; i < values.count(); ++i) {
    ObjIdArray links;
    switch (q.u(1)) {
      case 1:
        DBAnchor::openLinksByName(values[i], links);
        break;
      case 2:
        DBAnchor::openLinksByTitle(values[i], links);
        break;
      default:
        DBAnchor::openLinksByKeyword(values[i], links);
        break;
    }
    reply.ids.unite(links);
  }
  reply.count = reply.ids.count();
  return DbOutcome::kOk;
}

// ZR_CLOSE_OPEN_LINKS: oid u, hint type u, ids a -> error.
DbOutcome onCloseOpenLinks(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  RStringSet values;
  if (!hintValues(*o, q.u(1), values)) return failed(reply, 23);
  state().db_error_code = 0;
  Transaction t(r, kCloseOpenLinks);
  const ObjIdArray& links = q.a(2);
  for (int32_t i = 0; i < values.count(); ++i) {
    switch (q.u(1)) {
      case 1:
        DBAnchor::closeListedLinksByName(values[i], o->objectId(), links);
        break;
      case 2:
        DBAnchor::closeListedLinksByTitle(values[i], *o, links);
        break;
      default:
        DBAnchor::closeListedLinksByKeyword(values[i], *o, links);
        break;
    }
  }
  if (state().db_error_code != 0) return failed(reply, state().db_error_code);
  t.commit();
  return DbOutcome::kOk;
}

// ZR_COMPOSE_HINT: oid u -> error+text.
DbOutcome onComposeHint(ServReader& /*r*/, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  RString hint;
  if (!o->isLinkDest() || !static_cast<DBLinkDest*>(o.ptr())->composeHint(hint))
    return failed(reply, 3);
  reply.text = hint;
  reply.hasText = true;
  return DbOutcome::kOk;
}

// ZR_SOURCES_OF_DESTINATION: oid u -> error+count+ids. Links whose source
// anchor is gone are dropped on the way, so the walk runs in a transaction
// of its own (otherwise those changes would wait for whatever request
// commits or aborts next).
DbOutcome onSourcesOfDestination(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  if (!o->isLinkDest()) return DbOutcome::kOk;
  state().db_error_code = 0;
  Transaction t(r, kRemoveDestinations, o->objectId());
  static_cast<DBLinkDest*>(o.ptr())->sourcesOfDestination(reply.ids);
  reply.count = reply.ids.count();
  t.commit();
  return DbOutcome::kOk;
}

// ZR_REMOVE_DESTINATIONS: oid u, hint c, ids a -> error.
DbOutcome onRemoveDestinations(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr o;
  if (!getObject(o, q.u(0))) return failed(reply, 8);
  if (!o->isLinkDest()) return failed(reply, 4);
  state().db_error_code = 0;
  Transaction t(r, kRemoveDestinations, o->objectId());
  const ObjIdArray& sources = q.a(2);
  for (int32_t i = 0; i < sources.count(); ++i)
    static_cast<DBLinkDest*>(o.ptr())->dropSource(sources[i], q.s(1));
  if (state().db_error_code != 0) return failed(reply, state().db_error_code);
  t.commit();
  return DbOutcome::kOk;
}

}  // namespace

void registerChangingHandlers(DbHandlers& table) {
  table.set(DbCode::INSERT_OBJECT, onInsertObject);
  table.set(DbCode::INSDOC, onInsertDocument);
  table.set(DbCode::INSCOLL, onInsertCollection);
  table.set(DbCode::INSANCH, onInsertAnchor);
  table.set(DbCode::ZR_INSERT_VERSION_ANCHOR, onInsertAnchor);
  table.set(DbCode::INSLINK, onInsertLink);
  table.set(DbCode::DUPLICATE, onDuplicate);
  table.set(DbCode::CHANGEOBJECT, onChangeObject);
  table.set(DbCode::CHANGEOBJECT2, onChangeObject);
  table.set(DbCode::MVCPDOCSCOLL, onMoveCopy);
  table.set(DbCode::MVCPCOLLSCOLL, onMoveCopy);
  table.set(DbCode::DELETEOBJECT, onDeleteObject);
  table.set(DbCode::SETUSERLOCK, onSetUserLock);
  table.set(DbCode::RELEASEUSERLOCK, onReleaseUserLock);
  table.set(DbCode::ZR_CHECK_WRITE_ACCESS, onCheckWriteAccess);
  table.set(DbCode::ZR_CHECK_UNLINK_ACCESS, onCheckUnlinkAccess);
  table.set(DbCode::ZR_PREPARE_OPEN_LINKS, onPrepareOpenLinks);
  table.set(DbCode::ZR_CLOSE_OPEN_LINKS, onCloseOpenLinks);
  table.set(DbCode::ZR_COMPOSE_HINT, onComposeHint);
  table.set(DbCode::ZR_SOURCES_OF_DESTINATION, onSourcesOfDestination);
  table.set(DbCode::ZR_REMOVE_DESTINATIONS, onRemoveDestinations);
  registerLockHandlers(table);
}
