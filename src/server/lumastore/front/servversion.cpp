// The database server's version requests (41-48, 51, 52, 54, 56, 57, 65,
// 73).
//
// The model. A document is under version control when it has a row in the
// version table. A sequence is the set of rows with the same ZR_INITIAL,
// the smallest object id among them (the first version). In every row of a
// sequence ZR_COMMITTED, ZR_EXPERIMENTAL (0 when none) and ZR_FINAL (the
// experimental version when there is one, else the committed one) agree;
// ZR_PREVIOUS and ZR_NEXT chain the numbered versions in number order
// (major, then minor, unsigned); the experimental version has both numbers
// 4294967295 and stands outside the chain.
//
// Collections hold the committed version: its "floating" document-table
// rows (numbers 0.0) and its names move to the new committed version
// whenever the committed version changes. Rows with a version's own
// numbers ("pinned", made by ZR_LINKDOCUMENTVERSION) stay with that
// version. Names are moved by editing both records inside the transaction
// (the soup's uniqueness query sees committed data only).
//
// New versions are parentless version documents: check-out copies the
// committed version through DBDocument::duplicate (anchors with it) with
// "ZR_Version=experimental" in the parameter text; insert-version inserts
// the client's text with the version lines of its parameter text, keeping
// them (keep-version-attributes flag).
//
// Requests that work in two transactions (42, 43, 56, 57) finish the first
// before the second begins: 42 and 56 insert the object first and its row
// second (a crash between them leaves a parentless version document
// without row); 43 and 57 change the committed version first (a crash
// leaves a consistent sequence whose extra versions are still there). The
// setting "VERSION_KILL_POINT" (a request code) kills the server between
// the two, for the crash tests.
//
// Errors: 44 no version-table row, 46 no experimental version, 8 no such
// object or version, 26 a number or version that is not allowed, 9 a
// number that exists (insert-version), 11 a destination that is not a
// collection, 25 a named object that is not a document; the write checks'
// own codes. Reading requests need checkRead of the named object; changing
// ones checkWriteUnversioned of the named document (check-in of the
// experimental version: its checkWrite).
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/utils/environ.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dblinkdest.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/documentbase.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/storage/baseobject.h"

namespace {

const uint32_t kX = DBVersionInfo::kExperimental;

const int32_t kNoAccess = 1;
const int32_t kNotFound = 8;
const int32_t kExists = 9;
const int32_t kNotCollection = 11;
const int32_t kNotDocument = 25;
const int32_t kWrongVersion = 26;
const int32_t kNoRow = 44;
const int32_t kNoExperimental = 46;

// Transaction types of the version requests.
const int32_t kInsertVersionObject = 3;
const int32_t kCheckIn = 10;
const int32_t kCheckOutCopy = 11;
const int32_t kRevertCommit = 12;
const int32_t kCheckOutRow = 14;
const int32_t kRevertErase = 15;
const int32_t kCommit = 16;
const int32_t kLink = 18;
const int32_t kDeleteCommit = 22;  // also free
const int32_t kChange = 23;
const int32_t kInsertVersionRow = 24;
const int32_t kDeleteErase = 25;

DBRequestState& state() { return DBRequestState::current(); }
DBVersionManager* versions() { return state().current_managers.versions; }
DBHierarchyManager* hierarchy() { return state().current_managers.hierarchy; }

bool isExperimental(uint32_t major, uint32_t minor) { return major == kX && minor == kX; }
bool numberLess(const DBVersionInfo& a, const DBVersionInfo& b) {
  return a.major != b.major ? a.major < b.major : a.minor < b.minor;
}
bool numberAbove(uint32_t major, uint32_t minor, const DBVersionInfo& v) {
  return major != v.major ? major > v.major : minor > v.minor;
}

// One sequence as loaded, changed in memory and written back.
struct Sequence {
  std::vector<DBVersionInfo> before;  // as loaded
  std::vector<DBVersionInfo> rows;    // as they shall be
  uint32_t committed = 0;
  uint32_t experimental = 0;

  DBVersionInfo* find(uint32_t id) {
    for (DBVersionInfo& r : rows)
      if (r.objectId == id) return &r;
    return nullptr;
  }
  DBVersionInfo* findNumbers(uint32_t major, uint32_t minor) {
    for (DBVersionInfo& r : rows)
      if (r.major == major && r.minor == minor) return &r;
    return nullptr;
  }
  // The version a request names by numbers: the experimental one for both
  // 4294967295.
  DBVersionInfo* named(uint32_t major, uint32_t minor) {
    if (isExperimental(major, minor)) return experimental != 0 ? find(experimental) : nullptr;
    return findNumbers(major, minor);
  }
  void remove(uint32_t id) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [id](const DBVersionInfo& r) { return r.objectId == id; }),
               rows.end());
  }
  int32_t numberedCount() const {
    int32_t n = 0;
    for (const DBVersionInfo& r : rows)
      if (!isExperimental(r.major, r.minor)) ++n;
    return n;
  }
};

// The sequence of the object's row; false when it has none.
bool loadSequence(ObjectID member, Sequence& s) {
  DBVersionInfo info;
  if (!versions()->getVersionInfo(member, info)) return false;
  versions()->getSequence(ObjectID(info.initial), s.before);
  s.rows = s.before;
  s.committed = info.committed;
  s.experimental = info.experimental;
  return true;
}

bool sameRow(const DBVersionInfo& a, const DBVersionInfo& b) {
  return a.objectId == b.objectId && a.major == b.major && a.minor == b.minor && a.next == b.next &&
         a.previous == b.previous && a.initial == b.initial && a.committed == b.committed &&
         a.experimental == b.experimental && a.final == b.final;
}

// Chains the numbered rows, fills the sequence columns and writes every row
// that changed (rows gone from the sequence are removed).
bool storeSequence(Sequence& s) {
  std::vector<DBVersionInfo*> numbered;
  uint32_t initial = 0;
  for (DBVersionInfo& r : s.rows) {
    if (initial == 0 || r.objectId < initial) initial = r.objectId;
    r.next = r.previous = 0;
    if (!isExperimental(r.major, r.minor)) numbered.push_back(&r);
  }
  std::sort(numbered.begin(), numbered.end(),
            [](const DBVersionInfo* a, const DBVersionInfo* b) { return numberLess(*a, *b); });
  for (size_t i = 0; i < numbered.size(); ++i) {
    if (i > 0) numbered[i]->previous = numbered[i - 1]->objectId;
    if (i + 1 < numbered.size()) numbered[i]->next = numbered[i + 1]->objectId;
  }
  const uint32_t final = s.experimental != 0 ? s.experimental : s.committed;
  for (DBVersionInfo& r : s.rows) {
    r.initial = initial;
    r.committed = s.committed;
    r.experimental = s.experimental;
    r.final = final;
  }
  DBVersionManager* v = versions();
  for (const DBVersionInfo& old : s.before) {
    bool kept = false;
    for (const DBVersionInfo& r : s.rows) kept = kept || r.objectId == old.objectId;
    if (!kept && !v->removeRow(ObjectID(old.objectId))) return false;
  }
  for (const DBVersionInfo& r : s.rows) {
    const DBVersionInfo* old = nullptr;
    for (const DBVersionInfo& b : s.before)
      if (b.objectId == r.objectId) old = &b;
    if (old == nullptr) {
      if (!v->insertRow(r)) return false;
    } else if (!sameRow(*old, r) && !v->changeRow(r)) {
      return false;
    }
  }
  s.before = s.rows;
  return true;
}

// The requester's write check on the named document.
bool mayChange(ServReader& reader, DBObjectPtr& object) {
  return object->checkWriteUnversioned(reader.accessCache(), reader.id(), reader.user(),
                                       reader.groups(), reader.allGroups());
}

bool mayRead(ServReader& reader, DBObjectPtr& object) {
  return object->checkRead(reader.accessCache(), reader.user(), reader.groups(), reader.allGroups(),
                           false);
}

// The named object: 8 when there is none (id 0 included).
int32_t getObject(ObjectID id, DBObjectPtr& object) {
  if (id == 0 || !DBObjectPtr::Get(object, id)) return kNotFound;
  return 0;
}

int32_t getDocument(ObjectID id, DBObjectPtr& object) {
  if (const int32_t code = getObject(id, object)) return code;
  return object->isDocument() ? 0 : kNotDocument;
}

// The code a failed check or operation left, else the fallback.
int32_t codeOr(int32_t fallback) {
  const int32_t code = state().db_error_code;
  return code != 0 ? code : fallback;
}

// The write check (without the version rule) of every version the request
// erases: another reader's lock or a user lock on one refuses it.
int32_t mayErase(ServReader& reader, const ObjIdArray& ids) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr v;
    if (!DBObjectPtr::Get(v, ids[i])) return kNotFound;
    if (!mayChange(reader, v)) return codeOr(kNoAccess);
  }
  return 0;
}

DbOutcome fail(DbReply& reply, int32_t code) {
  reply.error = code;
  return DbOutcome::kFailed;
}

// Aborts the open transaction and fails with the code left by the
// operation (else fallback).
DbOutcome abortWith(ServReader& reader, DbReply& reply, int32_t fallback) {
  const int32_t code = codeOr(fallback);
  reader.database()->abortTransaction();
  return fail(reply, code);
}

// Drops what cached objects loaded about their places, after rows moved.
void forgetPlaces(ObjectID id) {
  DBObjectPtr p;
  if (DBObjectPtr::GetCached(p, id)) p->resetLoadedState();
}

// The committed version moves from one version to another: its floating
// rows and its names. Inside the caller's transaction.
bool moveCommitted(uint32_t fromId, uint32_t toId) {
  if (fromId == 0 || fromId == toId) return true;
  ObjIdArray parents;
  if (!hierarchy()->moveFloatingRows(ObjectID(fromId), ObjectID(toId), parents)) return false;
  forgetPlaces(ObjectID(fromId));
  forgetPlaces(ObjectID(toId));
  for (int32_t i = 0; i < parents.count(); ++i) forgetPlaces(parents[i]);
  DBObjectPtr from, to;
  if (!DBObjectPtr::Get(from, ObjectID(fromId)) || !DBObjectPtr::Get(to, ObjectID(toId)))
    return false;
  DocumentBase* fr = dynamic_cast<DocumentBase*>(from->record());
  DocumentBase* tr = dynamic_cast<DocumentBase*>(to->record());
  if (fr == nullptr || tr == nullptr) return false;
  const RStringSet names = fr->names();
  if (names.count() == 0) return true;
  for (int32_t i = 0; i < names.count(); ++i) {
    fr->removeName(names[i]);
    tr->addName(names[i]);
  }
  return from->update() && to->update();
}

// Replaces the version lines of the object's record by lines (owner, time,
// comment) and stores it.
bool setVersionLines(DBObjectPtr& object, const RString& lines) {
  Base* r = object->record();
  BaseObject rest(ObjectID(), r->pers(), false);
  rest.dropAttributes(DBObject::versionNames());
  r->setPers(rest.rest() + lines);
  return object->update();
}

// "ZR_VersionComment=", "ZR_VersionOwner=" and "ZR_VersionTime=" lines of
// a check-in; line ends in the comment become blanks. The session server
// sends the check-in's attribute text, whose comment already stands in a
// "ZR_VersionComment=" line: its value is the comment, taken once.
RString checkInLines(const RString& comment, const RString& owner) {
  static const char kKey[] = "ZR_VersionComment=";
  const int32_t keyLength = int32_t(sizeof kKey - 1);
  int32_t from = 0, to = comment.length();
  if (to >= keyLength && std::memcmp(comment.chars(), kKey, size_t(keyLength)) == 0) {
    from = keyLength;
    for (int32_t i = from; i < to; ++i)
      if (comment.chars()[i] == '\n') {
        to = i;
        break;
      }
  }
  RString text;
  if (to > from) {
    RString flat;
    for (int32_t i = from; i < to; ++i) {
      const char c = comment.chars()[i];
      flat += (c == '\n' || c == '\r') ? ' ' : c;
    }
    text += RString(kKey) + flat + "\n";
  }
  RString now;
  Environ::timeString_now(now);
  text += RString("ZR_VersionOwner=") + owner + "\n";
  text += RString("ZR_VersionTime=") + now + "\n";
  return text;
}

// Kills the server between the two transactions of code when the test
// setting asks for it, after syncing the log as the idle loop would (so
// that the first transaction is on disk, as a crash at that moment finds
// it when the loop had a pause between the two).
void killPoint(ServReader& reader, int32_t code) {
  static const int32_t point = [] {
    const RString v = DbConfiguration::instance().value("VERSION_KILL_POINT");
    return v.length() > 0 ? static_cast<int32_t>(std::atoi(v.chars())) : -1;
  }();
  if (point != code) return;
  DBServerEngine* engine = reader.server()->engine();
  SVLog* log = engine->log();
  if (log->isPending()) {
    if (log->inComplexTransaction()) log->logSVCplxTransEnd();
    if (!engine->core()->sync() || !log->logSVSync())
      std::cerr << "VERSION_KILL_POINT: sync failed" << std::endl;
  }
  std::cerr << "VERSION_KILL_POINT " << code << ": killed between the two transactions"
            << std::endl;
  ::raise(SIGKILL);
}

void logRequest(const char* name, ServReader& reader, ObjectID id) {
  std::cerr << name << " " << id << " (reader " << reader.id() << ", " << reader.user().chars()
            << ")" << std::endl;
}

// ---------------------------------------------------------------------------
// The reading requests

// The sequence of the named object, after its read check.
int32_t readSequence(ServReader& reader, ObjectID id, Sequence& s) {
  DBObjectPtr object;
  if (const int32_t code = getObject(id, object)) return code;
  if (!mayRead(reader, object)) return codeOr(kNoAccess);
  if (!loadSequence(id, s)) return kNoRow;
  return 0;
}

DbOutcome answerId(DbReply& reply, uint32_t id) {
  reply.id = ObjectID(id);
  return DbOutcome::kOk;
}

// 44 GETVERSION: oid, major, minor.
DbOutcome onGetVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  Sequence s;
  if (const int32_t code = readSequence(reader, ObjectID(q.u(0)), s)) return fail(reply, code);
  const DBVersionInfo* v = s.named(q.u(1), q.u(2));
  if (v == nullptr)
    return fail(reply, isExperimental(q.u(1), q.u(2)) ? kNoExperimental : kNotFound);
  return answerId(reply, v->objectId);
}

// 45 GETCOMMITTEDVERSION: oid.
DbOutcome onGetCommitted(ServReader& reader, const DbRequest& q, DbReply& reply) {
  Sequence s;
  if (const int32_t code = readSequence(reader, ObjectID(q.u(0)), s)) return fail(reply, code);
  return answerId(reply, s.committed);
}

// 46 GETEXPERIMENTALVERSION: oid.
DbOutcome onGetExperimental(ServReader& reader, const DbRequest& q, DbReply& reply) {
  Sequence s;
  if (const int32_t code = readSequence(reader, ObjectID(q.u(0)), s)) return fail(reply, code);
  if (s.experimental == 0) return fail(reply, kNoExperimental);
  return answerId(reply, s.experimental);
}

// 51 GETFINALVERSION: oid.
DbOutcome onGetFinal(ServReader& reader, const DbRequest& q, DbReply& reply) {
  Sequence s;
  if (const int32_t code = readSequence(reader, ObjectID(q.u(0)), s)) return fail(reply, code);
  return answerId(reply, s.experimental != 0 ? s.experimental : s.committed);
}

// 48 GETACTUALVERSION: oid. The experimental version when the requester
// may write it, else the committed one; an object without row is its own
// actual version.
DbOutcome onGetActual(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  Sequence s;
  const int32_t code = readSequence(reader, id, s);
  if (code == kNoRow) return answerId(reply, id.value());
  if (code != 0) return fail(reply, code);
  if (s.experimental != 0) {
    DBObjectPtr e;
    if (DBObjectPtr::Get(e, ObjectID(s.experimental)) && e->isDocument() &&
        static_cast<DBDocument*>(e.ptr())->isWritable(
            reader.accessCache(), reader.id(), reader.user(), reader.groups(), reader.allGroups()))
      return answerId(reply, s.experimental);
  }
  state().db_error_code = 0;
  return answerId(reply, s.committed);
}

// 47 GETVERSIONHISTORY: oid -> every version's id, ascending.
DbOutcome onGetHistory(ServReader& reader, const DbRequest& q, DbReply& reply) {
  Sequence s;
  if (const int32_t code = readSequence(reader, ObjectID(q.u(0)), s)) return fail(reply, code);
  for (const DBVersionInfo& r : s.rows) reply.ids.insert(ObjectID(r.objectId));
  reply.count = reply.ids.count();
  return DbOutcome::kOk;
}

// ---------------------------------------------------------------------------
// Check-in, check-out, revert, commit

// 41 CHECKINVERSION: oid, major, minor, comment.
DbOutcome onCheckIn(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  uint32_t major = q.u(1), minor = q.u(2);
  logRequest("CHECKINVERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  DBDatabaseManager& db = *reader.database();
  const RString lines = checkInLines(q.s(3), reader.effectiveUser());
  if (!loadSequence(id, s)) {
    // The first check-in: the document becomes the committed version of a
    // new sequence.
    if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
    if (isExperimental(major, minor)) {
      major = 1;
      minor = 0;
    } else if (major == 0 && minor == 0) {
      return fail(reply, kWrongVersion);
    }
    DBVersionInfo row;
    row.objectId = id.value();
    row.major = major;
    row.minor = minor;
    s.rows.push_back(row);
    s.committed = id.value();
    db.beginTransaction_oid(kCheckIn, id);
    if (!storeSequence(s) || !setVersionLines(doc, lines))
      return abortWith(reader, reply, kWrongVersion);
    db.commitTransaction();
    reply.error = 0;
    return DbOutcome::kOk;
  }
  if (s.experimental != id.value())
    return fail(reply, s.experimental == 0 ? kNoExperimental : kWrongVersion);
  if (!doc->checkWrite(reader.accessCache(), reader.id(), reader.user(), reader.groups(),
                       reader.allGroups()))
    return fail(reply, codeOr(kNoAccess));
  const DBVersionInfo* committed = s.find(s.committed);
  if (committed == nullptr) return fail(reply, kWrongVersion);
  if (isExperimental(major, minor)) {
    major = committed->major;
    minor = committed->minor + 1;
    if (minor == 0 || isExperimental(major, minor)) return fail(reply, kWrongVersion);
  } else if (!numberAbove(major, minor, *committed) || s.findNumbers(major, minor) != nullptr) {
    return fail(reply, kWrongVersion);
  }
  const uint32_t oldCommitted = s.committed;
  DBVersionInfo* e = s.find(id.value());
  e->major = major;
  e->minor = minor;
  s.committed = id.value();
  s.experimental = 0;
  db.beginTransaction_oid(kCheckIn, id);
  if (!moveCommitted(oldCommitted, id.value()) || !storeSequence(s) || !setVersionLines(doc, lines))
    return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  reply.error = 0;
  return DbOutcome::kOk;
}

// 42 CHECKOUTVERSION: oid -> the new experimental version.
DbOutcome onCheckOut(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("CHECKOUTVERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  if (s.experimental != 0) return fail(reply, kWrongVersion);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  DBObjectPtr committed;
  if (getDocument(ObjectID(s.committed), committed) != 0) return fail(reply, kNotFound);
  DBDatabaseManager& db = *reader.database();
  db.beginTransaction(kCheckOutCopy);
  const ObjectID copy =
      committed->duplicate("ZR_Version=experimental\n", reader.accessCache(), reader.id(),
                           reader.user(), reader.groups(), reader.allGroups(), true);
  if (copy == 0) return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  killPoint(reader, DbCode::CHECKOUTVERSION);
  DBVersionInfo row;
  row.objectId = copy.value();
  row.major = row.minor = kX;
  s.rows.push_back(row);
  s.experimental = copy.value();
  db.beginTransaction(kCheckOutRow);
  if (!storeSequence(s)) return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  return answerId(reply, copy.value());
}

// The client texts of the versions, ids ascending, as the records of the
// reply (taken while their rows still stand, so that they show their
// numbers).
bool versionTexts(const ObjIdArray& ids, DbReply& records) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr v;
    if (!DBObjectPtr::Get(v, ids[i])) return false;
    const RString text = v->getClientText();
    records.ids.insert(ids[i]);
    records.lengths.append(text.length());
    records.text += text;
  }
  return true;
}

// Erases the versions (already out of the sequence), with every row they
// still have. Inside the caller's transaction.
bool eraseVersions(const ObjIdArray& ids) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBObjectPtr v;
    if (!DBObjectPtr::Get(v, ids[i])) return false;
    if (!v->Erase()) return false;
    if (state().delete_version_flag && !hierarchy()->removeDocument(ids[i])) return false;
  }
  return true;
}

// 43 REVERTTOVERSION: oid, major, minor -> the version's id and the texts
// of the versions erased.
DbOutcome onRevert(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("REVERTTOVERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  if (isExperimental(q.u(1), q.u(2))) return fail(reply, kWrongVersion);
  DBVersionInfo* target = s.findNumbers(q.u(1), q.u(2));
  if (target == nullptr) return fail(reply, kNotFound);
  if (target->objectId == s.committed && s.experimental == 0) return fail(reply, kWrongVersion);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  const DBVersionInfo kept = *target;
  ObjIdArray erased;
  for (const DBVersionInfo& r : s.rows)
    if (isExperimental(r.major, r.minor) || numberAbove(r.major, r.minor, kept))
      erased.insert(ObjectID(r.objectId));
  if (const int32_t code = mayErase(reader, erased)) return fail(reply, code);
  DBDatabaseManager& db = *reader.database();
  // First the committed version.
  const uint32_t oldCommitted = s.committed;
  s.committed = kept.objectId;
  db.beginTransaction(kRevertCommit);
  if (!moveCommitted(oldCommitted, kept.objectId) || !storeSequence(s))
    return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  killPoint(reader, DbCode::REVERTTOVERSION);
  // Then every newer version and the experimental one.
  for (int32_t i = 0; i < erased.count(); ++i) s.remove(erased[i].value());
  s.experimental = 0;
  if (!versionTexts(erased, reply)) {
    reply = DbReply();
    return fail(reply, kNotFound);
  }
  db.beginTransaction(kRevertErase);
  if (!storeSequence(s) || !eraseVersions(erased)) {
    reply = DbReply();
    return abortWith(reader, reply, kWrongVersion);
  }
  db.commitTransaction();
  reply.count = reply.ids.count();
  reply.hasText = true;
  return answerId(reply, kept.objectId);
}

// 52 COMMITVERSION: oid, major, minor -> the version's id.
DbOutcome onCommit(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("COMMITVERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  if (isExperimental(q.u(1), q.u(2))) return fail(reply, kWrongVersion);
  const DBVersionInfo* target = s.findNumbers(q.u(1), q.u(2));
  if (target == nullptr) return fail(reply, kNotFound);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  const uint32_t to = target->objectId, from = s.committed;
  if (to == from) return answerId(reply, to);
  s.committed = to;
  DBDatabaseManager& db = *reader.database();
  db.beginTransaction(kCommit);
  if (!moveCommitted(from, to) || !storeSequence(s)) return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  return answerId(reply, to);
}

// ---------------------------------------------------------------------------
// Link, insert, delete, free, change

// 54 ZR_LINKDOCUMENTVERSION: oid, major, minor, destination.
DbOutcome onLinkVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0)), destination(q.u(3));
  logRequest("ZR_LINKDOCUMENTVERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  if (isExperimental(q.u(1), q.u(2))) return fail(reply, kWrongVersion);
  const DBVersionInfo* version = s.findNumbers(q.u(1), q.u(2));
  if (version == nullptr) return fail(reply, kNotFound);
  DBCollectionPtr collection;
  if (destination == 0 || !DBCollectionPtr::Get(collection, destination))
    return fail(reply, kNotCollection);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  if (!collection->checkWrite(reader.accessCache(), reader.id(), reader.user(), reader.groups(),
                              reader.allGroups()))
    return fail(reply, codeOr(kNoAccess));
  std::vector<DBHierarchyManager::DocumentRow> rows;
  hierarchy()->getDocumentRows(ObjectID(version->objectId), rows);
  for (const DBHierarchyManager::DocumentRow& r : rows)
    if (r.parent == destination && r.major == version->major && r.minor == version->minor) {
      reply.error = 0;
      return DbOutcome::kOk;
    }
  DBDatabaseManager& db = *reader.database();
  db.beginTransaction_oid(kLink, id);
  if (!hierarchy()->insertPinnedDocument(ObjectID(version->objectId), destination, version->major,
                                         version->minor))
    return abortWith(reader, reply, kWrongVersion);
  forgetPlaces(ObjectID(version->objectId));
  forgetPlaces(destination);
  db.commitTransaction();
  reply.error = 0;
  return DbOutcome::kOk;
}

// Sets a request flag for the rest of the handler.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

// The version lines of an insert-version parameter text (the first of
// each name).
RString versionParameterLines(const RString& parameterText) {
  static const char* const kNames[] = {"ZR_VersionComment", "ZR_VersionOwner", "ZR_VersionTime"};
  RString out, value;
  for (const char* name : kNames)
    if (textLineValue(parameterText, name, value)) out += RString(name) + "=" + value + "\n";
  return out;
}

// 56 ZR_INSERT_VERSION: sequence, major, minor, object text, parameter
// text -> the new version's id.
DbOutcome onInsertVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  const uint32_t major = q.u(1), minor = q.u(2);
  logRequest("ZR_INSERT_VERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  const bool experimental = isExperimental(major, minor);
  if (experimental && s.experimental != 0) return fail(reply, kWrongVersion);
  if (!experimental && major == 0 && minor == 0) return fail(reply, kWrongVersion);
  if (!experimental && s.findNumbers(major, minor) != nullptr) return fail(reply, kExists);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  char number[48];
  if (experimental)
    std::snprintf(number, sizeof number, "ZR_Version=experimental\n");
  else
    std::snprintf(number, sizeof number, "ZR_Version=%u.%u\n", major, minor);
  BaseObject record(ObjectID(), q.s(3), false);
  record.transform();
  RStringSet computed;
  computed.insert("ZR_Version");
  record.dropAttributes(computed);
  DBDatabaseManager& db = *reader.database();
  ObjectID made;
  {
    FlagScope keep(state().keep_version_attributes_flag);
    db.beginTransaction(kInsertVersionObject);
    DBObjectPtr p;
    if (!DBObjectPtr::CreateNew(p, record, RString(number) + versionParameterLines(q.s(4)),
                                reader.accessCache(), reader.id(), reader.user(), reader.groups(),
                                reader.allGroups()) ||
        !p->isDocument())
      return abortWith(reader, reply, kWrongVersion);
    made = p->objectId();
    db.commitTransaction();
  }
  killPoint(reader, DbCode::ZR_INSERT_VERSION);
  DBVersionInfo row;
  row.objectId = made.value();
  row.major = major;
  row.minor = minor;
  s.rows.push_back(row);
  const DBVersionInfo* committed = s.find(s.committed);
  const uint32_t oldCommitted = s.committed;
  const bool becomesCommitted =
      !experimental && (committed == nullptr || numberAbove(major, minor, *committed));
  if (experimental) s.experimental = made.value();
  if (becomesCommitted) s.committed = made.value();
  db.beginTransaction(kInsertVersionRow);
  if ((becomesCommitted && !moveCommitted(oldCommitted, made.value())) || !storeSequence(s))
    return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  return answerId(reply, made.value());
}

// 57 ZR_DELETE_VERSION: sequence or version, major, minor -> the erased
// version's client text.
DbOutcome onDeleteVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("ZR_DELETE_VERSION", reader, id);
  FlagScope deleting(state().delete_version_flag);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  const DBVersionInfo* named = s.named(q.u(1), q.u(2));
  if (named == nullptr) return fail(reply, kNotFound);
  const DBVersionInfo victim = *named;
  const bool numbered = !isExperimental(victim.major, victim.minor);
  if (numbered && s.numberedCount() == 1) return fail(reply, kWrongVersion);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  ObjIdArray erased;
  erased.insert(ObjectID(victim.objectId));
  if (const int32_t code = mayErase(reader, erased)) return fail(reply, code);
  DBDatabaseManager& db = *reader.database();
  if (victim.objectId == s.committed) {
    // First its predecessor (else its successor) becomes the committed one.
    const uint32_t heir = victim.previous != 0 ? victim.previous : victim.next;
    s.committed = heir;
    db.beginTransaction(kDeleteCommit);
    if (!moveCommitted(victim.objectId, heir) || !storeSequence(s))
      return abortWith(reader, reply, kWrongVersion);
    db.commitTransaction();
    killPoint(reader, DbCode::ZR_DELETE_VERSION);
  }
  DBObjectPtr v;
  if (getObject(ObjectID(victim.objectId), v) != 0) return fail(reply, kNotFound);
  const RString text = v->getClientText();
  v.reset();
  s.remove(victim.objectId);
  if (victim.objectId == s.experimental) s.experimental = 0;
  db.beginTransaction(kDeleteErase);
  if (!storeSequence(s) || !eraseVersions(erased)) return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  reply.text = text;
  reply.hasText = true;
  return DbOutcome::kOk;
}

// 73 ZR_FREE_VERSION: version, major, minor. The last version left becomes
// an ordinary document.
DbOutcome onFreeVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("ZR_FREE_VERSION", reader, id);
  DBObjectPtr doc;
  if (const int32_t code = getDocument(id, doc)) return fail(reply, code);
  Sequence s;
  if (!loadSequence(id, s)) return fail(reply, kNoRow);
  if (s.rows.size() != 1) return fail(reply, kWrongVersion);
  if (!mayChange(reader, doc)) return fail(reply, codeOr(kNoAccess));
  const uint32_t oldCommitted = s.committed;
  s.rows.clear();
  DBDatabaseManager& db = *reader.database();
  db.beginTransaction(kDeleteCommit);
  if ((oldCommitted != id.value() && !moveCommitted(oldCommitted, id.value())) || !storeSequence(s))
    return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  reply.error = 0;
  return DbOutcome::kOk;
}

// 65 ZR_CHANGE_VERSION: oid, change text. As a change of the object, with
// the write check that lets every version be changed.
DbOutcome onChangeVersion(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const ObjectID id(q.u(0));
  logRequest("ZR_CHANGE_VERSION", reader, id);
  DBObjectPtr object;
  if (const int32_t code = getObject(id, object)) return fail(reply, code);
  if (!mayChange(reader, object)) return fail(reply, codeOr(kNoAccess));
  DBDatabaseManager& db = *reader.database();
  state().time_modified_set_flag = false;
  db.beginTransaction_oid(kChange, id);
  if (!object->changeObject(reader.user(), q.s(1), false))
    return abortWith(reader, reply, kWrongVersion);
  db.commitTransaction();
  reply.error = 0;
  return DbOutcome::kOk;
}

}  // namespace

void registerVersionHandlers(DbHandlers& table) {
  table.set(DbCode::CHECKINVERSION, onCheckIn);
  table.set(DbCode::CHECKOUTVERSION, onCheckOut);
  table.set(DbCode::REVERTTOVERSION, onRevert);
  table.set(DbCode::GETVERSION, onGetVersion);
  table.set(DbCode::GETCOMMITTEDVERSION, onGetCommitted);
  table.set(DbCode::GETEXPERIMENTALVERSION, onGetExperimental);
  table.set(DbCode::GETVERSIONHISTORY, onGetHistory);
  table.set(DbCode::GETACTUALVERSION, onGetActual);
  table.set(DbCode::GETFINALVERSION, onGetFinal);
  table.set(DbCode::COMMITVERSION, onCommit);
  table.set(DbCode::ZR_LINKDOCUMENTVERSION, onLinkVersion);
  table.set(DbCode::ZR_INSERT_VERSION, onInsertVersion);
  table.set(DbCode::ZR_DELETE_VERSION, onDeleteVersion);
  table.set(DbCode::ZR_FREE_VERSION, onFreeVersion);
  table.set(DbCode::ZR_CHANGE_VERSION, onChangeVersion);
}
