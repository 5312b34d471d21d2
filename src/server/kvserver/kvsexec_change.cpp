// Changing and deleting one object: the attribute changes (codes 27, 59 and
// the version form 74) and the deletion (code 37).
//
// Changes are for objects of this server only. The tests, in order: 38 for
// an unmapped id, 36 after a break, 5 for an empty change text, 37 for
// another server's object, 23 for the text "DeleteObject". A change that
// names the attribute "Path" reads the object first (8 when it cannot) and
// is refused with 1 for a "text" document, whose path the server manages.
// The change text is read as the database reads it (ChangeCommands): lines
// end at line feeds and, for codes 27 and 74, at backslashes too; a line
// names "Path" when its name token is exactly that ("add Path=x", "add
// Path x", "rem Path"), whatever its value holds. A line without command
// or name ("Path=x" alone) names nothing, as the database skips it.
//
// Deletion: an object of another server is deleted through the local dummy
// that stands for it (37 when there is none); an own object directly. With
// "poolupdate" on, the servers of the dummies concerned are told first,
// and an own real object's saved configurations are deleted with their
// files; with it off they stay. The deletion itself is deleteObjectFt.
#include <cstdio>

#include "common/kestova/changecommands.h"
#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsexec_move.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/writer.h"

using namespace kvsexec;

namespace {

// One member of the change family.
struct ChangeKind {
  const char* tag;
  int32_t code;
  bool newlineOnly;  // the database's line form for this request
  bool (DBStub::*change)(const ObjectID&, const RString&);
};

const ChangeKind kChangeObject = {"TCOB", 27, false, &DBStub::ChangeObject};
const ChangeKind kChangeObject2 = {"TCOB2", 59, true, &DBStub::ChangeObject2};
const ChangeKind kChangeVersion = {"TCVN", 74, false, &DBStub::changeVersion};

// Whether a line of the change names the attribute "Path".
bool namesPath(const RString& text, bool newlineOnly) {
  ChangeCommands lines(text, newlineOnly);
  RString line;
  ChangeCommands::Command c;
  while (lines.nextLine(line))
    if (ChangeCommands::parse(line, c) && c.name == "Path") return true;
  return false;
}

int32_t changeError(KVSReader& r, const KvsRequest* q, const ChangeKind& k) {
  if (!q->idsKnown) return 38;
  if (r.breakFlag()) return 36;
  if (q->text1.length() == 0) return 5;
  if (!isOwnServer(q->object.server)) return 37;
  if (q->text1 == "DeleteObject") return 23;
  DBStub& db = *r.dbStub();
  const ObjectID id(q->object.id);
  if (namesPath(q->text1, k.newlineOnly)) {
    RString record;
    if (!db.GetObject(id, record)) return 8;
    if (valueOf(record, "DocumentType=") == "text") return 1;
  }
  if ((db.*k.change)(id, q->text1)) return 0;
  return db.error() != 0 ? db.error() : 511;  // a refused change never answers 0
}

void changeObject(KVSReader& r, KvsRequest* q, const ChangeKind& k) {
  logEvent(k.tag);
  r.writer()->sendHdrErr(q->clientRequestNumber, k.code, changeError(r, q, k));
}

void trace(const char* text) {
  if (verbose_flag) std::fprintf(stderr, "%s\n", text);
}

const PoolTrace kPool = {nullptr, "TDOB"};

}  // namespace

void KVSReader::r_ChangeObject(KvsRequest* q) { changeObject(*this, q, kChangeObject); }
void KVSReader::r_ChangeObject2(KvsRequest* q) { changeObject(*this, q, kChangeObject2); }
void KVSReader::r_ChangeVersion(KvsRequest* q) { changeObject(*this, q, kChangeVersion); }

void KVSReader::r_DeleteObject(KvsRequest* q) {
  logEvent("TDOB");
  auto reply = [&](int32_t err) { writer()->sendHdrErr(q->clientRequestNumber, 37, err); };
  const GlobalOid g = q->object;
  if (verbose_flag) std::fprintf(stderr, "TDOB: -> object to delete %s\n", g.toString().chars());
  if (!q->idsKnown) {
    trace("KVSReader::r_DeleteObject(): WRG_VALUE");
    return reply(38);
  }
  if (breakFlag()) {
    trace("KVSReader::r_DeleteObject(): USR_BREAK");
    return reply(36);
  }
  DBStub& db = *dbStub();
  const bool poolUpdate = KvConfiguration::instance()->poolUpdate();
  if (!isOwnServer(g.server)) {
    trace("TDOB  !OIDMap_->isLocal(gObj)");
    ObjIdArray dummies;
    RString answer;
    db.GetObjByQuery(remoteIdText(g), dummies, answer);
    if (dummies.count() == 0) {
      trace("TDOB - deleting of object on a remote server NOT IMPLEMENTED");
      return reply(37);
    }
    trace("TDOB - appropriate dummyobject found");
    if (poolUpdate) {
      trace("TDOB - POOLUPDATE");
      poolUpdateDummies(db, dummies, true, kPool);
    }
    return reply(deleteObjectFt(dummies[0]));
  }
  const ObjectID id(g.id);
  if (!poolUpdate) return reply(deleteObjectFt(id));
  trace("TDOB - POOLUPDATE");
  RString record;
  if (!db.GetObject(id, record)) return reply(1);
  if (valueOf(record, "RemoteID=").length() > 0) {
    trace("TDOB - its a dummy object");
    ObjIdArray one;
    one.insert(id);
    poolUpdateDummies(db, one, true, kPool);
    trace("TDOB - now DELETE the dummy object");
    return reply(deleteObjectFt(id));
  }
  poolUpdateRealObject(db, g.id, kPool);
  trace("TDOP - Configuration check");
  deleteCollectionConfigurations(db, id, KvConfiguration::instance()->configurationDirectory());
  trace("TDOB - now DELETE the real object");
  reply(deleteObjectFt(id));
}
