// The version executors (codes 50-58, 60-63) and KVSReader::revertToVersion.
//
// The database server keeps the version structure; the session adds what
// only it can do: copying stored content in the document cache on check-out
// and duplicate, indexing the copies, cleaning the cache and the full-text
// index when a revert removes versions, and dropping an unchanged
// experimental version at check-in. Every executor works on objects of the
// own server only and answers once: 38 for an id that cannot be mapped, 36
// on a break, 37 for an object of another server, else the database
// stub's error state (8 when a failed request left it at 0, so that a
// failure is never answered as success).
#include <cstdio>
#include <functional>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/versioncompare.h"

using namespace kvsexec;

namespace {

// The database stub's error state after a failed request, never 0.
int32_t dbError(KVSReader& r) {
  const int32_t e = r.dbStub()->error();
  return e != 0 ? e : 8;
}

// The frame's tests of the first object: 38, 36, then 37 for another
// server; 0 when the work may start.
int32_t frameError(KVSReader& r, const KvsRequest* q) {
  if (!q->idsKnown) return 38;
  if (r.breakFlag()) return 36;
  if (!isOwnServer(q->object.server)) return 37;
  return 0;
}

// The session-local id of a version id of the request's server.
uint32_t localOf(KVSReader& r, const KvsRequest* q, const ObjectID& id) {
  return r.oidMap().toLocal(GlobalOid(q->object.server, id.value()));
}

// Check-out and duplicate trace also under the configuration's debug
// switch (the one of the full-text and cache work).
bool traceContent() {
  const KvConfiguration* c = KvConfiguration::instance();
  return verbose_flag || (c != nullptr && c->debug());
}

// A value that can stand in a change text: a backslash or a line break
// would end its command there and start another one.
bool pasteable(const RString& value) {
  for (int32_t k = 0; k < value.length(); ++k)
    if (value[k] == '\\' || value[k] == '\n' || value[k] == '\r') return false;
  return value.length() > 0;
}

// "rem Path\add Path=<new LRN>", then "\rem ZR_Checksum=<old>" when the
// source has a checksum and "\add ZR_Checksum=<new>" when the cache gave one.
// A checksum that is not pasteable is left out (the record or the cache is
// not trusted to shape the command).
RString contentChange(const LRN& lrn, const RString& oldChecksum, const RString& newChecksum) {
  RString change = RString("rem Path\\add Path=") + lrn.toString();
  if (pasteable(oldChecksum)) change += RString("\\rem ZR_Checksum=") + oldChecksum;
  if (pasteable(newChecksum)) change += RString("\\add ZR_Checksum=") + newChecksum;
  return change;
}

// Copies the stored content of source (its "Path") in the cache and points
// target at the copy: 0, 29 without "Path", the cache's error value, or the
// database's error for the change.
int32_t copyContent(KVSReader& r, const char* who, const RString& source, const ObjectID& target) {
  RString path;
  if (!valueOf(source, RString("Path="), path) || path.length() == 0) return 29;
  zr_tracef_or(traceContent(), "  document path OK");
  LRN copy(0, -1);
  RString checksum;
  const DcError e = r.dcStub()->duplicate(LRN(path), copy, checksum);
  if (e.failed()) return e.value();
  const RString change = contentChange(copy, valueOf(source, RString("ZR_Checksum=")), checksum);
  if (verbose_flag) zr_tracef("%s: change_command=%s", who, change.chars());
  if (!r.dbStub()->ChangeObject(target, change)) return dbError(r);
  return 0;
}

// Indexes the changed copy; failures are only traced.
void indexCopy(KVSReader& r, const ObjectID& copy, const char* insertFailed,
               const char* fetchFailed) {
  RString record;
  if (!r.dbStub()->GetObject(copy, record)) {
    zr_tracef_or(traceContent(), "%s", fetchFailed);
    return;
  }
  if (!r.ftStub()->insertNoText(record))
    zr_tracef_or(traceContent(), "%s%d)", insertFailed, int(r.ftStub()->error()));
}

// The executors that answer one id from one database request.
void idExecutor(KVSReader& r, KvsRequest* q, const char* name, const char* startTrace,
                const char* operation, const char* tag, int32_t code,
                const std::function<bool(ObjectID&)>& request, bool configurationIsItself = false) {
  if (verbose_flag) zr_tracef("%s:", startTrace);
  logEvent(tag);
  int32_t err = 0;
  uint32_t answer = 0;
  if (!q->idsKnown) {
    err = 38;
  } else if (r.breakFlag()) {
    err = 36;
  } else if (!isOwnServer(q->object.server)) {
    err = 37;
    if (configurationIsItself && kindOf(q->object) == kConfiguration) {
      err = 0;
      answer = r.oidMap().toLocal(q->object);
    }
  } else {
    ObjectID id;
    if (verbose_flag) zr_tracef("    ...before %s(...)", operation);
    const bool ok = request(id);
    if (verbose_flag) zr_tracef("    ...after %s(...)", operation);
    if (ok) {
      answer = localOf(r, q, id);
    } else {
      err = dbError(r);
    }
  }
  r.writer()->sendHdrErrId(q->clientRequestNumber, code, err, answer);
  if (verbose_flag) zr_tracef("%s: end", name);
}

// Check-in with the changed-only flag, after the experimental version was
// found: compares it with the committed version and, when nothing changed,
// reverts the document to the committed version's number. The answer, or
// kCheckInAfterAll when the version is to be checked in after all.
const int32_t kCheckInAfterAll = -1;

int32_t compareOrRevert(KVSReader& r, const ObjectID& object, const ObjectID& experimental) {
  DBStub* db = r.dbStub();
  ObjectID committed;
  if (!db->getCommittedVersion(object, committed)) return dbError(r);
  zr_tracef("last committed version: 0x%08x", committed.value());
  RString experimentalRecord, committedRecord;
  if (!db->GetObject(experimental, experimentalRecord) ||
      !db->GetObject(committed, committedRecord))
    return dbError(r);
  bool changed = true;
  if (!r.compareDocs_(experimental, experimentalRecord, committed, committedRecord, changed)) {
    zr_tracef("compareDocs_ returned an error!!!");
    return dbError(r);
  }
  if (changed) return kCheckInAfterAll;
  uint32_t major = 0, minor = 0;
  if (!versioncompare::parseVersionNumber(valueOf(committedRecord, RString("ZR_Version=")), major,
                                          minor)) {
    // The number to revert to cannot be read: keep the experimental
    // version and check it in as asked.
    zr_tracef("version to revert to: unreadable, checking in");
    return kCheckInAfterAll;
  }
  zr_tracef("version to revert to: %u.%u", major, minor);
  ObjectID reverted;
  return r.revertToVersion(object, major, minor, reverted) ? 0 : dbError(r);
}

}  // namespace

bool KVSReader::revertToVersion(const ObjectID& object, uint32_t major, uint32_t minor,
                                ObjectID& id) {
  ObjIdArray removed;
  DbLengths lengths;
  RString text;
  if (!dbStub()->revertToVersion(object, major, minor, id, removed, lengths, text)) return false;
  int32_t offset = 0;
  for (int32_t k = 0; k < lengths.count(); ++k) {
    if (lengths[k] < 0 || offset + lengths[k] > text.length()) break;
    deleteDcFt(RString(text.chars() + offset, lengths[k]));
    offset += lengths[k];
  }
  return true;
}

void KVSReader::r_CheckInVersion(KvsRequest* q) {
  const char who[] = "KVSReader::r_CheckInVersion";
  if (verbose_flag) zr_tracef("%s:", who);
  logEvent("TCIV");
  const ObjectID object(q->object.id);
  int32_t err = frameError(*this, q);
  bool checkIn = err == 0;
  if (err == 0 && q->flag) {
    zr_tracef("checking if version changed");
    ObjectID experimental;
    if (!dbStub()->getExperimentalVersion(object, experimental)) {
      err = dbError(*this);
      // Nothing to compare with: check in as asked.
      if (err == 44 || err == 46) err = 0;
    } else {
      zr_tracef("experimental version: 0x%08x", experimental.value());
      checkIn = false;
      err = compareOrRevert(*this, object, experimental);
      if (err == kCheckInAfterAll) {
        err = 0;
        checkIn = true;
      }
    }
  }
  if (err == 0 && checkIn) {
    zr_tracef("really_checkin: 1");
    if (!dbStub()->checkInVersion(object, q->number1, q->number2, q->text1)) err = dbError(*this);
  }
  writer()->sendHdrErr(q->clientRequestNumber, 50, err);
  if (verbose_flag) zr_tracef("%s: end", who);
}

void KVSReader::r_CheckOutVersion(KvsRequest* q) {
  const char who[] = "KVSReader::r_CheckOutVersion";
  const bool trace = traceContent();
  zr_tracef_or(trace, "%s:", who);
  logEvent("TCOV");
  int32_t err = frameError(*this, q);
  ObjectID copy;
  if (err == 0) {
    zr_tracef_or(trace, "    ...before DBStub::checkOutVersion(...)");
    const bool ok = dbStub()->checkOutVersion(ObjectID(q->object.id), copy);
    zr_tracef_or(trace, "    ...after DBStub::checkOutVersion(...)");
    if (!ok) err = dbError(*this);
  }
  if (err == 0) {
    zr_tracef_or(trace, "  db::co OK");
    ObjectID committed;
    RString record;
    if (!dbStub()->getCommittedVersion(copy, committed)) {
      zr_tracef_or(trace, "  committed version didn't work");
      err = dbError(*this);
    } else if (!dbStub()->GetObject(committed, record)) {
      err = dbError(*this);
    } else {
      err = copyContent(*this, who, record, copy);
    }
  }
  if (err == 0)
    indexCopy(*this, copy, "KVSReader::r_CheckOutVersion(): insert into ft failed (error was: ",
              "KVSReader::r_CheckOutVersion(): getting the changed experimental object failed. not "
              "ft-indexed.");
  writer()->sendHdrErrId(q->clientRequestNumber, 51, err, err == 0 ? localOf(*this, q, copy) : 0u);
  zr_tracef_or(trace, "%s: end", who);
}

void KVSReader::r_RevertToVersion(KvsRequest* q) {
  idExecutor(*this, q, "KVSReader::r_RevertToVersion", "KVSReader::r_RevertToVersion",
             "KVSReader::revertToVersion", "TRTV", 52, [&](ObjectID& id) {
               return revertToVersion(ObjectID(q->object.id), q->number1, q->number2, id);
             });
}

void KVSReader::r_GetVersion(KvsRequest* q) {
  idExecutor(
      *this, q, "KVSReader::r_GetVersion", "KVSReader::r_GetVersion", "DBStub::getVersion", "TGV",
      53,
      [&](ObjectID& id) {
        return dbStub()->getVersion(ObjectID(q->object.id), q->number1, q->number2, id);
      },
      true);
}

void KVSReader::r_GetCommittedVersion(KvsRequest* q) {
  idExecutor(*this, q, "KVSReader::r_GetCommittedVersion", "KVSReader::r_GetCommittedVersion",
             "DBStub::getCommittedVersion", "TGCV", 54, [&](ObjectID& id) {
               return dbStub()->getCommittedVersion(ObjectID(q->object.id), id);
             });
}

void KVSReader::r_GetExperimentalVersion(KvsRequest* q) {
  // The start trace keeps the name the log readers know.
  idExecutor(*this, q, "KVSReader::r_GetExperimentalVersion", "KVSReader::r_GetExperimenalVersion",
             "DBStub::getExperimentalVersion", "TGEV", 55, [&](ObjectID& id) {
               return dbStub()->getExperimentalVersion(ObjectID(q->object.id), id);
             });
}

void KVSReader::r_GetActualVersion(KvsRequest* q) {
  idExecutor(*this, q, "KVSReader::r_GetActualVersion", "KVSReader::r_GetActualVersion",
             "DBStub::getActualVersion", "TGAV", 57,
             [&](ObjectID& id) { return dbStub()->getActualVersion(ObjectID(q->object.id), id); });
}

void KVSReader::r_GetFinalVersion(KvsRequest* q) {
  idExecutor(*this, q, "KVSReader::r_GetFinalVersion", "KVSReader::r_GetFinalVersion",
             "DBStub::getFinalVersion", "TGFV", 60,
             [&](ObjectID& id) { return dbStub()->getFinalVersion(ObjectID(q->object.id), id); });
}

void KVSReader::r_CommitVersion(KvsRequest* q) {
  idExecutor(*this, q, "KVSReader::r_CommitVersion", "KVSReader::r_CommitVersion",
             "DBStub::commitVersion", "TCTV", 61, [&](ObjectID& id) {
               return dbStub()->commitVersion(ObjectID(q->object.id), q->number1, q->number2, id);
             });
}

void KVSReader::r_GetVersionHistory(KvsRequest* q) {
  const char who[] = "KVSReader::r_GetVersionHistory";
  if (verbose_flag) zr_tracef("%s:", who);
  logEvent("TGVH");
  int32_t err = frameError(*this, q);
  ObjIdArray local;
  if (err == 0) {
    ObjIdArray versions;
    if (verbose_flag) zr_tracef("    ...before DBStub::getVersionHistory(...)");
    const bool ok = dbStub()->getVersionHistory(ObjectID(q->object.id), versions);
    if (verbose_flag) zr_tracef("    ...after DBStub::getVersionHistory(...)");
    if (ok) {
      for (int32_t k = 0; k < versions.count(); ++k)
        local.insert(ObjectID(localOf(*this, q, versions[k])));
    } else {
      err = dbError(*this);
    }
  }
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 56, local);
  if (verbose_flag) zr_tracef("%s: end", who);
}

void KVSReader::r_Duplicate(KvsRequest* q) {
  const char who[] = "KVSReader::r_Duplicate";
  const bool trace = traceContent();
  zr_tracef_or(trace, "%s:", who);
  logEvent("TDUP");
  int32_t err = frameError(*this, q);
  if (err == 0 && !isOwnServer(q->object2.server)) err = 37;
  ObjectID copy;
  if (err == 0) {
    zr_tracef_or(trace, "    ...before DBStub::duplicate(...)");
    const bool ok = dbStub()->duplicate(ObjectID(q->object.id), ObjectID(q->object2.id), copy);
    zr_tracef_or(trace, "    ...after DBStub::duplicate(...)");
    if (!ok) err = dbError(*this);
  }
  if (err == 0) {
    zr_tracef_or(trace, "  db: duplicate OK");
    RString record;
    // On a failure from here on the new object stays in the database.
    err = dbStub()->GetObject(ObjectID(q->object.id), record)
              ? copyContent(*this, "KVSReader::r_Duplicate()", record, copy)
              : dbError(*this);
  }
  if (err == 0)
    indexCopy(
        *this, copy, "KVSReader::r_Duplicate(): insert into ft failed (error was: ",
        "KVSReader::r_Duplicate(): getting the changed, duplicated object failed. not ft-indexed.");
  writer()->sendHdrErrId(q->clientRequestNumber, 58, err, err == 0 ? localOf(*this, q, copy) : 0u);
  zr_tracef_or(trace, "%s: end", who);
}

void KVSReader::r_UserInGroups(KvsRequest* q) {
  const char who[] = "KVSReader::r_UserInGroups";
  if (verbose_flag) zr_tracef("%s:", who);
  logEvent("TUIG");
  int32_t err = breakFlag() ? 36 : 0;
  if (err == 0) {
    if (verbose_flag) zr_tracef("    ...before DBStub::userInGroups(...)");
    if (!dbStub()->userInGroups(q->text1, q->text2)) err = dbError(*this);
    if (verbose_flag) zr_tracef("    ...after DBStub::userInGroups(...)");
  }
  writer()->sendHdrErr(q->clientRequestNumber, 62, err);
  if (verbose_flag) zr_tracef("%s: end", who);
}

void KVSReader::r_LinkDocumentVersion(KvsRequest* q) {
  const char who[] = "KVSReader::r_LinkDocumentVersion";
  if (verbose_flag) zr_tracef("%s:", who);
  logEvent("TLDV");
  int32_t err = frameError(*this, q);
  // The second id's object word goes to the own database as it is: an
  // object of another server would name a different, unrelated object here.
  if (err == 0 && !isOwnServer(q->object2.server)) err = 37;
  if (err == 0) {
    if (verbose_flag) zr_tracef("    ...before DBStub::LinkDocumentVersion(...)");
    if (!dbStub()->LinkDocumentVersion(ObjectID(q->object.id), q->number1, q->number2,
                                       ObjectID(q->object2.id)))
      err = dbError(*this);
    if (verbose_flag) zr_tracef("    ...after DBStub::LinkDocumentVersion(...)");
  }
  writer()->sendHdrErr(q->clientRequestNumber, 63, err);
  if (verbose_flag) zr_tracef("%s: end", who);
}
