// Insertion of documents (code 14), anchors (15), links (16) and
// collections (17) into an object of the own server or, for documents,
// anchors and collections, of another session server; and the exchange of
// a document's text (28) or a version's (75).
//
// The opening of each, in this order: the event line with the tag, 38 for
// an id that did not map, 36 after a break, 5 for an empty record (for the
// text exchange: an empty old path or new text). A new object's id is
// always answered as the session's local id of (its server, new id), the
// link's too.
//
// A document with text: the parent collection is locked for the update,
// the text stored in the document cache (while the cache is frozen, asked
// again after each freeze pause until a break), the record gets "Path=" and
// the cache's number and, when the cache gave one, "ZR_Checksum="; the
// database inserts it (refused: the stored text leaves the cache again),
// its open links are resolved and the full-text server indexes it (a
// failure there is only traced). The parent's lock goes on every road,
// unless the client holds it itself. Without text only the database
// insertion and the open links happen.
//
// The text exchange takes no lock: the stored "Path=" must equal the
// client's old path (9 otherwise); the new text is stored, "Path" and
// "ZR_Checksum" are exchanged in one change (refused: the new text leaves
// the cache again), the index exchanges the record when the old path was a
// cache number and inserts it otherwise, and the old text leaves the cache.
#include <cstdarg>
#include <cstdio>

#include "common/doccache/common/storedpath.h"
#include "common/kestova/recordtext.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  if (!verbose_flag) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// A refused database request's code: the database's state, or fallback when
// the failure left none (a failure never answers 0).
int32_t dbCode(const DBStub& db, int32_t fallback = 8) {
  return db.error() != 0 ? db.error() : fallback;
}

// The session's local id of a new object of server.
uint32_t localOf(KVSReader& r, uint32_t server, const ObjectID& id) {
  return r.oidMap().toLocal(GlobalOid(isOwnServer(server) ? 0 : server, id.value()));
}

// The opening of every executor here (after the event line): 0 when the
// request passes. errorTrace (may be null) precedes the code of 38 and 36,
// emptyTrace goes with 5.
int32_t opening(const KVSReader& r, const KvsRequest* q, bool empty, const char* errorTrace,
                const char* emptyTrace) {
  const int32_t err = !q->idsKnown ? 38 : r.breakFlag() ? 36 : 0;
  if (err != 0) {
    if (errorTrace) trace("%s%d", errorTrace, err);
    return err;
  }
  if (empty) {
    trace("%s", emptyTrace);
    return 5;
  }
  return 0;
}

// The differences between the insertions of anchors and collections.
struct Placement {
  const char* tag;
  int32_t code;
  const char* nilTrace;
  int32_t noStub;  // the answer when the other server cannot be reached
  bool (DBStub::*own)(const ObjectID&, const RString&, ObjectID&);
  bool (KvStub::*other)(const RString&, ObjectID, ObjectID&);
};

// Inserts the request's record into its object, here or on the object's
// server; one reply.
void place(KVSReader& r, KvsRequest* q, const Placement& p) {
  logEvent(p.tag);
  auto answer = [&](int32_t err, uint32_t id = 0) {
    r.writer()->sendHdrErrId(q->clientRequestNumber, p.code, err, id);
  };
  const int32_t err = opening(r, q, q->text1.length() == 0, nullptr, p.nilTrace);
  if (err != 0) return answer(err);
  const GlobalOid& into = q->object;
  ObjectID newId;
  if (isOwnServer(into.server)) {
    if (!r.identified) return answer(1);
    DBStub* db = r.dbStub();
    if (!(db->*p.own)(ObjectID(into.id), q->text1, newId)) return answer(dbCode(*db));
  } else {
    RemoteServerStub* stub = r.getRemoteStub(into.server);
    if (!stub) return answer(p.noStub);
    if (!(stub->*p.other)(q->text1, ObjectID(into.id), newId)) return answer(stub->error());
  }
  answer(0, localOf(r, into.server, newId));
}

const Placement kAnchor = {
    "TIAN", 15, "Anchor: nil ---------", 7, &DBStub::InsAnch, &KvStub::InsAnch,
};
const Placement kCollection = {
    "TICO", 17, "Collection: nil ---------", 34, &DBStub::InsColl, &KvStub::InsColl,
};

// The inserted document's index entry; a failure is only traced.
void indexNewDocument(KVSReader& r, const ObjectID& id) {
  RString record;
  if (!r.dbStub()->GetObject(id, record)) {
    trace("KVSReader::r_InsDoc(): could not get newly inserted object; not ft-inserted");
    return;
  }
  if (!r.ftStub()->insertNoText(record))
    trace("KVSReader::r_InsDoc(): insert into ft failed (error was: %d)",
          static_cast<int>(r.ftStub()->error()));
}

// A document with text under an own parent; one reply.
void insertWithText(KVSReader& r, KvsRequest* q) {
  auto answer = [&](int32_t err, uint32_t id = 0) {
    r.writer()->sendHdrErrId(q->clientRequestNumber, 14, err, id);
  };
  DBStub* db = r.dbStub();
  const ObjectID parent(q->object.id);
  RString parentRecord;
  if (!r.GetAndLockForUpdate(parent, parentRecord)) {
    trace("Error:\tNOTFOUND or locked");
    return answer(dbCode(*db));
  }
  // From here on every road releases the parent before it answers.
  auto release = [&](int32_t err, uint32_t id = 0) {
    r.unlockIfNotHeld(parent);
    answer(err, id);
  };

  DcStub* dc = r.dcStub();
  LRN lrn;
  RString checksum;
  bool broken = false;
  const DcError e =
      r.storeWhileFrozen_([&] { return dc->put(q->text2, 0, lrn, checksum); }, broken);
  if (broken) {
    trace("Error:\tUSR_BREAK");
    return release(36);
  }
  if (e.failed()) {
    trace("InsDoc: DC error %d", DcErrorBase::dcCode(e.value()));
    return release(e.value());
  }
  const RString lrnText = lrn.toString();
  trace("KVSReader::r_InsDoc(): LRN=%s, checksum=%s", lrnText.chars(), checksum.chars());
  RString record = q->text1;
  record += RString("\nPath=") + lrnText;
  if (checksum.length() > 0) record += RString("\nZR_Checksum=") + checksum;
  trace("KVSReader::r_InsDoc(): object to insert=%s", record.chars());

  ObjectID newId;
  if (!db->InsDoc(parent, record, newId)) {
    const int32_t err = dbCode(*db);
    dc->remove(lrn);
    trace("Error(db):\t%d", err);
    return release(err);
  }
  if (!r.resolveOpenLinks_(newId, record)) return release(dbCode(*db));
  indexNewDocument(r, newId);
  release(0, localOf(r, 0, newId));
}

// The differences between the text exchanges of documents and versions.
struct Exchange {
  const char* tag;
  int32_t code;
  const char* name;  // the executor's name in its own traces
  bool (DBStub::*change)(const ObjectID&, const RString&);
};

const Exchange kDocumentText = {"TNTX", 28, "KVSReader::r_EditText", &DBStub::ChangeObject};
const Exchange kVersionText = {"TEVN", 75, "KVSReader::r_EditVersion", &DBStub::changeVersion};

// Exchanges the text of the request's document; one reply. The request's
// texts: the old path, one that is not used, the new text.
void exchangeText(KVSReader& r, KvsRequest* q, const Exchange& x) {
  logEvent(x.tag);
  auto answer = [&](int32_t err) { r.writer()->sendHdrErr(q->clientRequestNumber, x.code, err); };
  const RString errorTrace = RString(x.name) + "(): error: ";
  const RString& oldPath = q->text1;
  const RString& text = q->text3;
  int32_t err = opening(r, q, oldPath.length() == 0 || text.length() == 0, errorTrace.chars(),
                        "Error:\tNODATA and NODOC");
  if (err != 0) return answer(err);
  if (!isOwnServer(q->object.server)) return answer(1);
  if (!r.identified) {
    trace("Error:\tNOTIDENTIFIED");
    return answer(1);
  }
  DBStub* db = r.dbStub();
  const ObjectID id(q->object.id);
  RString stored;
  if (!db->GetObject(id, stored)) {
    trace("Error:\tNOTFOUND");
    return answer(dbCode(*db));
  }
  if (valueOf(stored, "Path=") != oldPath) {
    trace("Error:\tNONAME");
    return answer(9);
  }

  DcStub* dc = r.dcStub();
  LRN lrn;
  RString checksum;
  bool broken = false;
  const DcError e = r.storeWhileFrozen_([&] { return dc->put(text, 0, lrn, checksum); }, broken);
  if (broken) {
    trace("Error:\tUSR_BREAK");
    return answer(36);
  }
  if (e.failed()) {
    trace("r_NewText: DC error %d", DcErrorBase::dcCode(e.value()));
    return answer(e.value());
  }
  const RString lrnText = lrn.toString();
  trace("KVSReader::r_NewText(): new LRN=%s, new checksum=%s", lrnText.chars(), checksum.chars());

  RString change = RString("rem Path=") + oldPath + "\nadd Path=" + lrnText;
  RString oldChecksum;
  if (valueOf(stored, "ZR_Checksum=", oldChecksum))
    change += RString("\nrem ZR_Checksum=") + oldChecksum;
  if (checksum.length() > 0) change += RString("\nadd ZR_Checksum=") + checksum;
  if (!(db->*x.change)(id, change)) {
    err = dbCode(*db, 1);
    trace("Error(db):\t%d", err);
    dc->remove(lrn);
    return answer(err);
  }

  RString changed;
  if (!db->GetObject(id, changed)) {
    trace("KVSReader::r_EditText(): could not get changed object (ID %s, error %d)",
          id.toString().chars(), static_cast<int>(db->error()));
  } else if (LRN(oldPath).number != 0) {
    trace("%s(): got a valid old path. exchanging in ft.", x.name);
    if (!r.ftStub()->exchangeNoText(changed))
      trace("%s(): exchanging in ft failed (error was: %d)", x.name,
            static_cast<int>(r.ftStub()->error()));
  } else {
    trace("%s(): empty or invalid (dummy?) old path. inserting into ft.", x.name);
    if (!r.ftStub()->insertNoText(changed))
      trace("%s(): inserting into ft failed (error was: %d)", x.name,
            static_cast<int>(r.ftStub()->error()));
  }
  dc->remove_text(oldPath);
  answer(0);
}

}  // namespace

void KVSReader::r_InsDoc(KvsRequest* q) {
  logEvent("TIDO");
  auto answer = [&](int32_t err, uint32_t id = 0) {
    writer()->sendHdrErrId(q->clientRequestNumber, 14, err, id);
  };
  const int32_t err =
      opening(*this, q, q->text1.length() == 0, "KVSReader::r_InsDoc(): error: ", "Error:\tNODATA");
  if (err != 0) return answer(err);
  const GlobalOid& parent = q->object;
  ObjectID newId;
  if (!isOwnServer(parent.server)) {
    RemoteServerStub* stub = getRemoteStub(parent.server);
    if (!stub) return answer(34);
    if (!stub->InsDoc(q->text1, ObjectID(parent.id), q->text2, newId)) return answer(stub->error());
    return answer(0, localOf(*this, parent.server, newId));
  }
  if (q->text2.length() > 0) return insertWithText(*this, q);
  DBStub* db = dbStub();
  if (!db->InsDoc(ObjectID(parent.id), q->text1, newId)) {
    trace("Error(db):\t%d", static_cast<int>(db->error()));
    return answer(dbCode(*db));
  }
  trace("Error:\tOK");
  if (!resolveOpenLinks_(newId, q->text1)) return answer(dbCode(*db));
  answer(0, localOf(*this, 0, newId));
}

void KVSReader::r_InsAnch(KvsRequest* q) { place(*this, q, kAnchor); }

void KVSReader::r_InsColl(KvsRequest* q) { place(*this, q, kCollection); }

void KVSReader::r_InsLink(KvsRequest* q) {
  logEvent("TILI");
  auto answer = [&](int32_t err, uint32_t id = 0) {
    writer()->sendHdrErrId(q->clientRequestNumber, 16, err, id);
  };
  const int32_t err = opening(*this, q, q->text1.length() == 0, nullptr, "Link: nil ---------");
  if (err != 0) return answer(err);
  const GlobalOid& source = q->object;
  const GlobalOid& destination = q->object2;  // id 0: a link without destination
  if (!isOwnServer(source.server) || (destination.id != 0 && !isOwnServer(destination.server)))
    return answer(26);
  if (!identified) return answer(1);
  DBStub* db = dbStub();
  ObjectID newId;
  if (!db->InsLink(ObjectID(source.id), ObjectID(destination.id), 0, q->text1, newId))
    return answer(dbCode(*db));
  // The database's id names another object in the client's id space.
  answer(0, localOf(*this, 0, newId));
}

void KVSReader::r_EditText(KvsRequest* q) { exchangeText(*this, q, kDocumentText); }

void KVSReader::r_EditVersion(KvsRequest* q) { exchangeText(*this, q, kVersionText); }
