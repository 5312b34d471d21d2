// The database server's reading requests: objects one by one and in
// batches, their access and lock lines, children, parents, anchors and
// links, key queries, collection tests, replica lookups and group
// membership. Nothing here changes the database.
//
// Every object a reply shows or names is fetched through the object cache
// and passes its own read check with the reader's access cache, user and
// group lists first; a failed check answers 1 (or leaves the object out of
// a list). An id that names no object answers 8 (id 0 too), a container
// that is not a collection 11.
//
// The access and lock lines (ZR_RETRIEVE_OBJECT(S) with selection bit 1,
// and GETOBJECTSTATS), each ending with a line feed:
//   ZR_EffectiveAccess=WRITE_ACCESS|READ_ACCESS|NO_ACCESS  the object's
//       own checks for the reader's user (UNKNOWN when no object is held)
//   ZR_ExtendedAccess=LOCK_ACCESS   the lock check of GETANDLOCK passes
//       (checkWriteUnversioned for documents, checkWrite otherwise)
//   ZR_SessionLock=<reader id>      a reader holds the object locked
//                                   (decimal id)
//   ZR_UserLock=<owner>             the object has a user lock
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/dbuserlock.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

// Error codes of the replies.
const int32_t kNoAccess = 1;
const int32_t kNoObject = 8;
const int32_t kNotCollection = 11;

// Selection bit of ZR_RETRIEVE_OBJECT(S): append the access and lock lines.
const uint32_t kWithAccessLines = 2;

DBRequestState& state() { return DBRequestState::current(); }

// The code the last operation set, else fallback.
int32_t codeOr(int32_t fallback) {
  const int32_t code = state().db_error_code;
  return code != 0 ? code : fallback;
}

// The object of id, active, through the object cache; false with the
// error (8 for id 0 or no object).
bool fetch(ObjectID id, DBObjectPtr& p, int32_t& error) {
  if (id.value() == 0) {
    error = kNoObject;
    return false;
  }
  state().db_error_code = 0;
  if (!DBObjectPtr::Get(p, id) || !p->GetActive()) {
    p.reset();
    error = codeOr(kNoObject);
    return false;
  }
  return true;
}

bool readable(ServReader& r, DBObject& o, bool writeLevel = false) {
  return o.checkRead(r.accessCache(), r.user(), r.groups(), r.allGroups(), writeLevel);
}

// The read check of a fetched p: dropped, with 1 in error, when it fails.
bool keepReadable(ServReader& r, DBObjectPtr& p, int32_t& error) {
  state().db_error_code = 0;
  if (!readable(r, *p)) {
    p.reset();
    error = codeOr(kNoAccess);
    return false;
  }
  return true;
}

// fetch, then the object's read check (1 when it fails).
bool fetchReadable(ServReader& r, ObjectID id, DBObjectPtr& p, int32_t& error) {
  return fetch(id, p, error) && keepReadable(r, p, error);
}

// A readable collection; 11 for an object of another class.
bool fetchCollection(ServReader& r, ObjectID id, DBObjectPtr& p, int32_t& error) {
  if (!fetch(id, p, error)) return false;
  if (!p->isCollection()) {
    p.reset();
    error = kNotCollection;
    return false;
  }
  return keepReadable(r, p, error);
}

DbOutcome fail(DbReply& reply, int32_t error) {
  reply.error = error;
  return DbOutcome::kFailed;
}

// The access and lock lines of o for the reader (see the top).
RString accessLines(ServReader& r, DBObject& o) {
  const int32_t savedCode = state().db_error_code;
  const char* level = "NO_ACCESS";
  if (readable(r, o, true))
    level = "WRITE_ACCESS";
  else if (readable(r, o, false))
    level = "READ_ACCESS";
  RString out("ZR_EffectiveAccess=");
  out += level;
  out += "\n";
  const bool lockable =
      o.isDocument()
          ? o.checkWriteUnversioned(r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups())
          : o.checkWrite(r.accessCache(), r.id(), r.user(), r.groups(), r.allGroups());
  if (lockable) out += "ZR_ExtendedAccess=LOCK_ACCESS\n";
  if (o.lockHolder() != 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "ZR_SessionLock=%u\n", static_cast<unsigned>(o.lockHolder()));
    out += buf;
  }
  if (o.hasUserLock()) {
    DBUserLockPtr lock;
    if (DBUserLockPtr::Get(lock, o.userLockId())) {
      out += "ZR_UserLock=";
      out += static_cast<DBUserLock*>(lock.ptr())->author();
      out += "\n";
    }
  }
  state().db_error_code = savedCode;
  return out;
}

void appendLines(RString& text, const RString& lines) {
  if (text.length() > 0 && text.chars()[text.length() - 1] != '\n') text += "\n";
  text += lines;
}

// One record of a records reply: ids ascend as they are added.
void addRecord(DbReply& reply, ObjectID id, const RString& record) {
  reply.ids.insert(id);
  reply.lengths.append(record.length());
  reply.text += record;
}

// GETOBJECT and ZR_RETRIEVE_OBJECT: the read check, then preparePath and
// the client text of the same object within the request.
DbOutcome retrieveOne(ServReader& r, ObjectID id, uint32_t selection, DbReply& reply) {
  DBObjectPtr p;
  int32_t error = 0;
  if (!fetchReadable(r, id, p, error)) return fail(reply, error);
  p->preparePath();
  reply.text = p->getClientText();
  if ((selection & kWithAccessLines) != 0) appendLines(reply.text, accessLines(r, *p));
  reply.hasText = true;
  return DbOutcome::kOk;
}

// GETOBJECTS and ZR_RETRIEVE_OBJECTS: the readable objects of ids, each
// as GETOBJECT shows it; anchors with the version rows read for all of
// them before any text. Ids not delivered are left out.
DbOutcome retrieveMany(ServReader& r, const ObjIdArray& ids, uint32_t selection, DbReply& reply) {
  std::vector<DBObjectPtr> objects;
  objects.reserve(static_cast<size_t>(ids.count()));
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr p;
    int32_t error = 0;
    if (fetchReadable(r, ids[i], p, error)) objects.push_back(p);
  }
  std::vector<DBVersionInfo> versions(objects.size());
  DBVersionManager* v = r.server()->engine()->versions();
  for (size_t k = 0; k < objects.size(); ++k)
    if (objects[k]->isAnchor() && v != nullptr)
      v->getVersionInfo(objects[k]->objectId(), versions[k]);
  for (size_t k = 0; k < objects.size(); ++k) {
    DBObject& o = *objects[k];
    o.preparePath();
    RString text =
        o.isAnchor() ? static_cast<DBAnchor&>(o).getVersionedText(&versions[k]) : o.getClientText();
    if ((selection & kWithAccessLines) != 0) appendLines(text, accessLines(r, o));
    addRecord(reply, o.objectId(), text);
  }
  state().db_error_code = 0;
  return DbOutcome::kOk;
}

// 3 GETOBJECT: oid u.
DbOutcome onGetObject(ServReader& r, const DbRequest& q, DbReply& reply) {
  return retrieveOne(r, q.u(0), 0, reply);
}

// 70 ZR_RETRIEVE_OBJECT: selection u, oid u.
DbOutcome onRetrieveObject(ServReader& r, const DbRequest& q, DbReply& reply) {
  return retrieveOne(r, q.u(1), q.u(0), reply);
}

// 4 GETOBJECTS: flag i (not used), ids a.
DbOutcome onGetObjects(ServReader& r, const DbRequest& q, DbReply& reply) {
  return retrieveMany(r, q.a(1), 0, reply);
}

// 71 ZR_RETRIEVE_OBJECTS: selection u, ids a.
DbOutcome onRetrieveObjects(ServReader& r, const DbRequest& q, DbReply& reply) {
  return retrieveMany(r, q.a(1), q.u(0), reply);
}

// 40 GETOBJECTSTATS: ids a; one record of access and lock lines per
// existing object, readable or not.
DbOutcome onGetObjectStats(ServReader& r, const DbRequest& q, DbReply& reply) {
  const ObjIdArray& ids = q.a(0);
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr p;
    int32_t error = 0;
    if (fetch(ids[i], p, error)) addRecord(reply, ids[i], accessLines(r, *p));
  }
  state().db_error_code = 0;
  return DbOutcome::kOk;
}

// The children of a readable collection (GETCHILDCOLL, GETCHILDDOCCOLL,
// GETCHILDREN, ZR_RETRIEVE_CHILDREN).
enum class Children { kCollections, kDocuments, kAll };

bool children(ServReader& r, ObjectID id, Children which, ObjIdArray& out, int32_t& error) {
  DBObjectPtr p;
  if (!fetchCollection(r, id, p, error)) return false;
  DBCollection* c = static_cast<DBCollection*>(p.ptr());
  switch (which) {
    case Children::kCollections:
      c->getChildCollections(out);
      break;
    case Children::kDocuments:
      c->getChildDocuments(out);
      break;
    case Children::kAll:
      c->getChildren(out);
      break;
  }
  return true;
}

DbOutcome childReply(ServReader& r, const DbRequest& q, Children which, DbReply& reply) {
  int32_t error = 0;
  if (!children(r, q.u(0), which, reply.ids, error)) return fail(reply, error);
  return DbOutcome::kOk;
}

// 6 GETCHILDCOLL, 8 GETCHILDDOCCOLL, 37 GETCHILDREN: collection id u.
DbOutcome onChildCollections(ServReader& r, const DbRequest& q, DbReply& reply) {
  return childReply(r, q, Children::kCollections, reply);
}
DbOutcome onChildDocuments(ServReader& r, const DbRequest& q, DbReply& reply) {
  return childReply(r, q, Children::kDocuments, reply);
}
DbOutcome onChildren(ServReader& r, const DbRequest& q, DbReply& reply) {
  return childReply(r, q, Children::kAll, reply);
}

// 72 ZR_RETRIEVE_CHILDREN: container id u. One record per child, in
// ascending order: "ObjectID=0x%08x\nZR_GOID=0x00000000 0x%08x\n" (the
// session replaces the first 49 characters with its own identity).
DbOutcome onRetrieveChildren(ServReader& r, const DbRequest& q, DbReply& reply) {
  ObjIdArray ids;
  int32_t error = 0;
  if (!children(r, q.u(0), Children::kAll, ids, error)) return fail(reply, error);
  // A version linked with its own numbers (a pinned row) names them.
  std::vector<DBHierarchyManager::DocumentRow> rows;
  r.server()->engine()->hierarchy()->getChildDocumentRows(q.u(0), rows);
  for (int32_t i = 0; i < ids.count(); ++i) {
    char record[96];
    const unsigned id = ids[i].value();
    int n = std::snprintf(record, sizeof record, "ObjectID=0x%08x\nZR_GOID=0x00000000 0x%08x\n", id,
                          id);
    for (const DBHierarchyManager::DocumentRow& row : rows)
      if (row.document == ids[i] && (row.major != 0 || row.minor != 0)) {
        n += std::snprintf(record + n, sizeof record - n, "ZR_LinkedVersion=%u.%u\n", row.major,
                           row.minor);
        break;
      }
    reply.lengths.append(n);
    reply.text += record;
  }
  reply.count = ids.count();
  return DbOutcome::kOk;
}

// 0 GETLINKBYSRC, 1 GETLINKBYDST: id u; the link-table rows of a readable
// anchor (destination), the fourth number 0. Failure: no links.
DbOutcome linkRows(ServReader& r, const DbRequest& q, bool bySource, DbReply& reply) {
  DBObjectPtr p;
  int32_t error = 0;
  if (!fetchReadable(r, q.u(0), p, error)) return fail(reply, error);
  DBHyperlinkManager* h = r.server()->engine()->hyperlinks();
  LinkEntry* rows = nullptr;
  const int32_t n = bySource ? h->getLinksBySource(p->objectId(), rows)
                             : h->getLinksByDestination(p->objectId(), rows);
  for (int32_t i = 0; i < n; ++i) {
    DbLink link;
    link.link = rows[i].link;
    link.source = rows[i].source;
    link.destination = rows[i].destination;
    link.value = 0;
    reply.links.append(link);
  }
  delete[] rows;
  return DbOutcome::kOk;
}

DbOutcome onLinksBySource(ServReader& r, const DbRequest& q, DbReply& reply) {
  return linkRows(r, q, true, reply);
}
DbOutcome onLinksByDestination(ServReader& r, const DbRequest& q, DbReply& reply) {
  return linkRows(r, q, false, reply);
}

// 2 GETDOCBYANCHOR: anchor id u; the anchor's document, 0 when none.
DbOutcome onDocByAnchor(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr p;
  int32_t error = 0;
  if (!fetchReadable(r, q.u(0), p, error)) return fail(reply, error);
  ObjectID document;
  if (r.server()->engine()->hyperlinks()->getDocumentOfAnchor(p->objectId(), document))
    reply.id = document;
  return DbOutcome::kOk;
}

// 5 GETANCHORS: document id u; the anchors of a readable document.
DbOutcome onAnchors(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr p;
  int32_t error = 0;
  if (!fetchReadable(r, q.u(0), p, error)) return fail(reply, error);
  r.server()->engine()->hyperlinks()->getAnchorsOfDocument(p->objectId(), reply.ids);
  return DbOutcome::kOk;
}

// 7 GETPARENTCOLL, 9 GETPARENTDOCCOLL: object id u; the parents of a
// readable collection or collection member (the root collection's 0
// included); other objects have none.
DbOutcome onParents(ServReader& r, const DbRequest& q, DbReply& reply) {
  DBObjectPtr p;
  int32_t error = 0;
  if (!fetchReadable(r, q.u(0), p, error)) return fail(reply, error);
  DBHierarchyManager* h = r.server()->engine()->hierarchy();
  if (p->isCollection())
    h->getParentCollections(p->objectId(), reply.ids);
  else if (p->isCollMember())
    h->getDocumentParents(p->objectId(), reply.ids);
  return DbOutcome::kOk;
}

// 10 GETOBJBYQUERY: query s. Flag 1 when every scan ran to its end, 0 when
// one stopped at its page limit; the continuation text always follows.
DbOutcome onQuery(ServReader& /*r*/, const DbRequest& q, DbReply& reply) {
  ZRSoupInterface* soup = state().soup();
  if (soup == nullptr) return fail(reply, 511);
  RString continuation;
  const bool complete = soup->getObjByQuery(q.s(0), continuation, reply.ids);
  reply.flag = complete ? 1 : 0;
  reply.text = continuation;
  reply.hasText = true;
  return DbOutcome::kOk;
}

// The readable objects of ids, in id order.
void readableOf(ServReader& r, const ObjIdArray& ids, std::vector<DBObjectPtr>& objects) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr p;
    int32_t error = 0;
    if (fetchReadable(r, ids[i], p, error)) objects.push_back(p);
  }
}

// 25 INCOLLECTIONS: flag i, first ids a, second ids a. Flag 0: the
// (readable) first-array ids below one of the second-array collections;
// flag 1: the second-array collections below which a first-array id lies.
DbOutcome onInCollections(ServReader& r, const DbRequest& q, DbReply& reply) {
  std::vector<DBObjectPtr> objects;
  readableOf(r, q.a(1), objects);
  const ObjIdArray& collections = q.a(2);
  if (q.i(0) == 0) {
    ObjIdArray yes(collections), no;
    for (DBObjectPtr& p : objects)
      if (p->isBelow(yes, no)) reply.ids.insert(p->objectId());
  } else {
    for (int32_t c = 0; c < collections.count(); ++c) {
      ObjIdArray yes, no;
      yes.insert(collections[c]);
      for (DBObjectPtr& p : objects) {
        if (p->isBelow(yes, no)) {
          reply.ids.insert(collections[c]);
          break;
        }
      }
    }
  }
  state().db_error_code = 0;
  return DbOutcome::kOk;
}

// 30 INCOLLSCLUSTER: first ids a, second ids a; the (readable) first-array
// ids below one of the second-array collections, clusters included.
DbOutcome onInCollsCluster(ServReader& r, const DbRequest& q, DbReply& reply) {
  std::vector<DBObjectPtr> objects;
  readableOf(r, q.a(0), objects);
  ObjIdArray yes(q.a(1)), no;
  for (DBObjectPtr& p : objects) {
    ObjIdArray clusters;
    if (p->isBelowInCluster(yes, no, clusters)) reply.ids.insert(p->objectId());
  }
  state().db_error_code = 0;
  return DbOutcome::kOk;
}

// 36 CHK_REPL: oid u (the server word), ids a; per id, in order, the first
// object whose "Repl=" is that global id, or 0.
DbOutcome onCheckReplicas(ServReader& /*r*/, const DbRequest& q, DbReply& reply) {
  ZRSoupInterface* soup = state().soup();
  if (soup == nullptr) return fail(reply, 511);
  const uint32_t server = q.u(0);
  const ObjIdArray& ids = q.a(1);
  for (int32_t i = 0; i < ids.count(); ++i) {
    char query[48];
    std::snprintf(query, sizeof query, "Repl=0x%08x 0x%08x", static_cast<unsigned>(server),
                  static_cast<unsigned>(ids[i].value()));
    RString continuation;
    ObjIdArray hits;
    soup->getObjByQuery(query, continuation, hits);
    reply.idVector.append(hits.count() > 0 ? hits[0] : ObjectID());
  }
  return DbOutcome::kOk;
}

// The user of a name (folded), readable by the reader; its two group sets.
bool userGroups(ServReader& r, const RString& name, RStringSet& first, RStringSet& all,
                int32_t& error) {
  ZRSoupInterface* soup = state().soup();
  RString key(name);
  key.toLower();
  ObjIdArray hits;
  RString continuation;
  if (soup == nullptr || key.length() == 0 ||
      !soup->getObjByQuery(RString("UName=") + key, continuation, hits) || hits.count() == 0) {
    error = kNoObject;
    return false;
  }
  DBUserPtr user;
  state().db_error_code = 0;
  if (!DBUserPtr::Get(user, hits[0])) {
    error = kNoObject;
    return false;
  }
  if (!readable(r, *user)) {
    error = codeOr(kNoAccess);
    return false;
  }
  static_cast<DBUser*>(user.ptr())->getGroups(first, all);
  return true;
}

// 53 USERINGROUPS: user c, groups c (blank-separated names). 0 when the
// user belongs to one of them, directly or through nested groups; 1 when
// not; 8 for an unknown user.
DbOutcome onUserInGroups(ServReader& r, const DbRequest& q, DbReply& reply) {
  RStringSet first, all;
  int32_t error = 0;
  if (!userGroups(r, q.s(0), first, all, error)) return fail(reply, error);
  const RString& list = q.s(1);
  const char* p = list.chars();
  const char* end = p + list.length();
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    const char* word = p;
    while (p < end && *p != ' ') ++p;
    if (p == word) continue;
    RString name(word, static_cast<int>(p - word));
    name.toLower();
    if (all.contains(name) || first.contains(name)) return DbOutcome::kOk;
  }
  return fail(reply, kNoAccess);
}

// 84 ZR_GET_GROUPS_OF_USER: user c, mode u. One "Group=" line per group:
// the user's own groups, in mode 1 with the nested ones.
DbOutcome onGroupsOfUser(ServReader& r, const DbRequest& q, DbReply& reply) {
  RStringSet first, all;
  int32_t error = 0;
  if (!userGroups(r, q.s(0), first, all, error)) return fail(reply, error);
  RStringSet groups(first);
  if (q.u(1) == 1) groups.unite(all);
  for (int32_t i = 0; i < groups.count(); ++i) {
    reply.text += "Group=";
    reply.text += groups[i];
    reply.text += "\n";
  }
  reply.hasText = true;
  return DbOutcome::kOk;
}

}  // namespace

void registerReadingHandlers(DbHandlers& table) {
  table.set(DbCode::GETLINKBYSRC, onLinksBySource);
  table.set(DbCode::GETLINKBYDST, onLinksByDestination);
  table.set(DbCode::GETDOCBYANCHOR, onDocByAnchor);
  table.set(DbCode::GETOBJECT, onGetObject);
  table.set(DbCode::GETOBJECTS, onGetObjects);
  table.set(DbCode::GETANCHORS, onAnchors);
  table.set(DbCode::GETCHILDCOLL, onChildCollections);
  table.set(DbCode::GETPARENTCOLL, onParents);
  table.set(DbCode::GETCHILDDOCCOLL, onChildDocuments);
  table.set(DbCode::GETPARENTDOCCOLL, onParents);
  table.set(DbCode::GETOBJBYQUERY, onQuery);
  table.set(DbCode::INCOLLECTIONS, onInCollections);
  table.set(DbCode::INCOLLSCLUSTER, onInCollsCluster);
  table.set(DbCode::CHK_REPL, onCheckReplicas);
  table.set(DbCode::GETCHILDREN, onChildren);
  table.set(DbCode::GETOBJECTSTATS, onGetObjectStats);
  table.set(DbCode::USERINGROUPS, onUserInGroups);
  table.set(DbCode::ZR_RETRIEVE_OBJECT, onRetrieveObject);
  table.set(DbCode::ZR_RETRIEVE_OBJECTS, onRetrieveObjects);
  table.set(DbCode::ZR_RETRIEVE_CHILDREN, onRetrieveChildren);
  table.set(DbCode::ZR_GET_GROUPS_OF_USER, onGroupsOfUser);
}
