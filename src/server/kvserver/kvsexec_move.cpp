// Moving, copying and unlinking documents (code 22) and collections (code
// 23): one procedure, the differences chosen by the executor. Objects of
// other servers are handled through local dummies and, on their server, a
// dummy of the local collection inside that server's "dummyparent".
#include "server/kvserver/kvsexec_move.h"

#include <cstdio>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/serverupdate.h"

using namespace kvsexec;

namespace {

// The other server's special collection is found by the query "Name=dummyparent". When it is
// missing, it is created from the record and parameters below. Dummies of this server's
// collections are placed inside it.
const char kDummyParentName[] = "dummyparent";
const char kDummyParentRecord[] = "Type=Document\nDocumentType=collection\nName=dummyparent\n";
const char kDummyParentParams[] = "SpecialColl=dummyparent\n";

// The texts and requests in which the two executors differ.
struct MoveKind {
  // Chooses between the collection and document forms of the database and stub calls and of the
  // parent query, and chooses the extra dismantling steps.
  bool collections;
  const char* tag;          // event tag and trace prefix
  int32_t code;             // reply code
  const char* topic;        // topic of the executor's own lines
  const char* who;          // "KVSReader::r_MvCp...()"
  const char* poolTopic;    // topic of the pool-update lines of a dismantling
  const char* poolPrefix;   // their prefix
  const char* remoteTopic;  // topic of the pool-update lines of a remote unlink
  // The reply when the request names no objects: 2 for documents, 6 for collections.
  int32_t emptyError;
};

const MoveKind kDocuments = {false,
                             "TMDC",
                             22,
                             "DEB_MVCPDOCSCOLL",
                             "KVSReader::r_MvCpDocsColl()",
                             "DEB_MVCPDOCSCOLL",
                             "MVCPDOCSCOLL",
                             "DEB_MVCPDOCSCOLL",
                             2};
const MoveKind kCollections = {true,
                               "TMCC",
                               23,
                               "DEB_MVCPCOLLSCOLL",
                               "KVSReader::r_MvCpCollsColl()",
                               "DEB_MVCPCOLLSCOLL",
                               "MVCPCOLLSCOLL",
                               "DEB_MVCPCOLLSSCOLL",
                               6};

// Wraps one id for the database and stub calls, which take id lists.
ObjIdArray single(uint32_t id) {
  ObjIdArray a;
  a.insert(ObjectID(id));
  return a;
}

// Serves one request. run sets source_ and target_, each server group sets server_ and stub_, and
// the first nonzero error_ stops the walk and becomes the reply.
class MoveCopy {
 public:
  MoveCopy(KVSReader& r, KvsRequest* q, const MoveKind& k) : r_(r), q_(q), k_(k), db_(r.dbStub()) {}

  void run();

 private:
  // "<tag>: <text>" as a trace line.
  void trace(const char* text) const {
    if (verbose_flag) std::fprintf(stderr, "%s: %s\n", k_.tag, text);
  }
  // "<who>: <text>" under the executor's topic (document executor only).
  void docTopic(const char* text) const {
    if (!k_.collections) ZR_VERBOSE(k_.topic, k_.who << ": " << text);
  }
  // A failure is never answered 0: when the database reports no error, the code is 8.
  int32_t dbError() const { return db_->error() != 0 ? db_->error() : 8; }
  // Flag 1 moves and 0 copies. The callers below unlink with flag 1 and target 0, and link into a
  // target with flag 0 and source 0.
  bool mvcp(int32_t flag, uint32_t source, uint32_t target, const ObjIdArray& ids) {
    return k_.collections ? db_->MvCpCollsColl(flag, ObjectID(source), ObjectID(target), ids)
                          : db_->MvCpDocsColl(flag, ObjectID(source), ObjectID(target), ids);
  }
  bool remoteMvcp(RemoteServerStub* stub, bool move, uint32_t source, uint32_t target,
                  const ObjIdArray& ids) {
    return k_.collections ? stub->MvCpCollsColl(move, ObjectID(source), ObjectID(target), ids)
                          : stub->MvCpDocsColl(move, ObjectID(source), ObjectID(target), ids);
  }
  // The group's stub; null (error 34) when no connection can be made.
  RemoteServerStub* stub();

  void localGroup(const ObjIdArray& group);
  void unlinkLocal(uint32_t object);
  void dismantle(uint32_t object);
  void poolUpdate(uint32_t object, const RString& record);
  void remoteGroup(const ObjIdArray& group);
  void copyRemote(uint32_t object);
  void tellCopy(RemoteServerStub* stub, uint32_t object);
  void unlinkRemote(uint32_t object);

  KVSReader& r_;
  KvsRequest* q_;
  const MoveKind& k_;
  KVDBStub* db_;
  bool move_ = false;
  GlobalOid source_;
  GlobalOid target_;
  uint32_t server_ = 0;
  RemoteServerStub* stub_ = nullptr;
  int32_t error_ = 0;
};

// The checks run in a fixed order, so the first one that fails decides the reply. That order is
// unmapped ids (38), break (36), target mapped to id 0 (6), source or target on another server
// (37), and then an empty list.
void MoveCopy::run() {
  logEvent(k_.tag);
  if (!k_.collections) {
    ZR_VERBOSE(k_.topic, k_.who);
  } else if (Verbose::instance()->isOn(k_.topic, verbose_flag)) {
    std::string ids;
    for (int32_t n = 0; n < q_->localIds.count(); ++n)
      ids += std::string(idText(q_->localIds[n].value()).chars()) + " ";
    ZR_VERBOSE(k_.topic, "KVSReader::r_MvCpCollsColl(): from: "
                             << idText(q_->number1).chars()
                             << ", to: " << idText(q_->number2).chars() << ", colls: \n"
                             << ids.c_str());
  }
  move_ = q_->flag;
  Writer* w = r_.writer();
  auto reply = [&](int32_t err) { w->sendHdrErr(q_->clientRequestNumber, k_.code, err); };
  if (!r_.oidMap().toGlobal(q_->number1, source_) || !r_.oidMap().toGlobal(q_->number2, target_))
    return reply(38);
  GlobalOidList list(q_->localIds, r_.oidMap());
  // The list is shorter than the request only when some local id could not be mapped, and that is
  // answered 38.
  if (list.count() != q_->localIds.count()) return reply(38);
  if (r_.breakFlag()) return reply(36);
  // Target id 0 is accepted only when the client sent 0, which asks for an unlink. A nonzero local
  // id that maps to id 0 is refused with 6.
  if (q_->number2 != 0 && target_.id == 0) return reply(6);
  if (!isOwnServer(source_.server) || !isOwnServer(target_.server)) return reply(37);
  if (list.count() == 0) return reply(k_.emptyError);
  if (!k_.collections && verbose_flag)
    std::fprintf(stderr, "TMDC: Documents to copy: %d\n", int(list.count()));

  ObjIdArray group;
  // Each pass takes the ids of one server. Group server 0 is this server's objects, and any other
  // word is another server.
  while (error_ == 0 && list.nextServer(server_, group)) {
    if (verbose_flag) {
      std::fprintf(stderr, "%s: current server: %s\n", k_.tag, idText(server_).chars());
      for (int32_t n = 0; n < group.count(); ++n)
        std::fprintf(stderr, "%s: processed object: %s\n", k_.tag,
                     idText(group[n].value()).chars());
    }
    // The stub is cleared so that each group connects to its own server.
    stub_ = nullptr;
    if (server_ == 0) {
      localGroup(group);
    } else {
      remoteGroup(group);
    }
  }
  reply(error_);
}

// ---- this server's group ---------------------------------------------------

void MoveCopy::localGroup(const ObjIdArray& group) {
  if (!k_.collections) {
    if (verbose_flag) std::fprintf(stderr, "TDMC: Local Server\n");
    ZR_VERBOSE(k_.topic, "KVSReader::r_MvCpDocsColl(): currServ is defaultServer");
  }
  // A copy, or a move into a target, is one database call for the whole group. Only a move with
  // target 0 is done object by object.
  if (target_.id != 0 || !move_) {
    if (!mvcp(move_ ? 1 : 0, source_.id, target_.id, group)) error_ = dbError();
    return;
  }
  docTopic("Unlink");
  for (int32_t n = 0; n < group.count() && error_ == 0; ++n) unlinkLocal(group[n].value());
}

void MoveCopy::unlinkLocal(uint32_t object) {
  ObjIdArray parents;
  const int32_t count = k_.collections ? db_->GetParentColl(ObjectID(object), parents)
                                       : db_->GetParentDocColl(ObjectID(object), parents);
  // An object with two parents, such as a document in collections S and T, loses only its link to
  // S and stays in T. With one parent or none, it is dismantled.
  if (count > 1) {
    // Other parents remain: only the link to the source goes.
    if (!mvcp(1, source_.id, 0, single(object))) error_ = dbError();
    return;
  }
  dismantle(object);
}

// The object loses its last parent: anchors deleted, links to it turned
// into hints, (collections) its saved configurations deleted, the pool told
// of dummies, then the final unlink and (documents) the texts removed.
void MoveCopy::dismantle(uint32_t object) {
  // Access is tested before anything changes, so a refusal leaves the object as it was.
  if (!db_->checkUnlinkAccess(ObjectID(object), ObjectID(source_.id))) {
    if (verbose_flag) std::fprintf(stderr, "*** NO UNLINK ACCESS *** \n");
    error_ = dbError();
    return;
  }
  if (verbose_flag) std::fprintf(stderr, "UNLINK ACCESS GRANTED\n");
  ObjIdArray versions;
  RArray<RString> records;
  RString poolRecord;
  if (!k_.collections) {
    // A history that fails or names no version leaves the document alone,
    // so that its own record is read, tested and cleaned up.
    if (!db_->getVersionHistory(ObjectID(object), versions) || versions.count() == 0) {
      versions.clear();
      versions.append(ObjectID(object));
    }
    // Every version record is read before anything is deleted, because deleteDcFt needs them after
    // the unlink. Any failed read ends with no change.
    for (int32_t v = 0; v < versions.count(); ++v) {
      RString record;
      if (!db_->GetObject(versions[v], record)) {
        error_ = dbError();
        return;
      }
      records.append(record);
    }
    r_.deleteAnchorsToHints(versions, true);
    poolRecord = records[0];
  } else {
    r_.deleteAnchorsToHints(single(object), true);
    deleteCollectionConfigurations(*db_, ObjectID(object),
                                   KvConfiguration::instance()->configurationDirectory());
  }
  // The pool is told before the final unlink. A collection record that cannot be read is passed as
  // empty, which is then treated as a real object.
  if (KvConfiguration::instance()->poolUpdate()) {
    if (k_.collections && !db_->GetObject(ObjectID(object), poolRecord)) poolRecord = RString();
    poolUpdate(object, poolRecord);
  }
  if (!mvcp(1, source_.id, 0, single(object))) {
    error_ = dbError();
    return;
  }
  // Texts are removed only after the unlink has succeeded.
  for (int32_t v = 0; v < records.count(); ++v) r_.deleteDcFt(records[v]);
}

void MoveCopy::poolUpdate(uint32_t object, const RString& record) {
  const PoolTrace t{k_.poolTopic, k_.poolPrefix};
  // A record with a nonempty RemoteID= value is a dummy, and its dummies are processed with
  // children checked. Any other record goes through the surface commands.
  if (valueOf(record, "RemoteID=").length() > 0) {
    t.line(": Its a dummy object");
    poolUpdateDummies(*db_, single(object), true, t);
    return;
  }
  poolUpdateRealObject(*db_, object, t);
}

// ---- another server's group -------------------------------------------------

RemoteServerStub* MoveCopy::stub() {
  // The stub is fetched once per group. Error 34 is set only when no earlier error exists, and
  // callers return on null.
  if (!stub_) stub_ = r_.getRemoteStub(server_);
  if (!stub_ && error_ == 0) error_ = 34;
  return stub_;
}

void MoveCopy::remoteGroup(const ObjIdArray& group) {
  if (verbose_flag) std::fprintf(stderr, "\tRemoteServer\n");
  docTopic("currServ is Remote Server");
  if (!move_) {
    for (int32_t n = 0; n < group.count() && error_ == 0; ++n) copyRemote(group[n].value());
    return;
  }
  // A move with target 0 is an unlink from the source. The stub is fetched first, so a missing
  // connection ends the group before any local change.
  if (target_.id == 0) {
    if (!k_.collections && verbose_flag)
      std::fprintf(stderr, "TMDC:  unlink remote docs from local coll\n");
    docTopic("Unlink remote docs from local gFromColl.oid()");
    if (!stub()) return;
    docTopic("Connection to remote server seems OK");
    for (int32_t n = 0; n < group.count() && error_ == 0; ++n) unlinkRemote(group[n].value());
    return;
  }
  // A move into a destination: the unlink from the source, then the copy
  // into the destination, so the objects never stay where they were while
  // the reply says they moved.
  for (int32_t n = 0; n < group.count() && error_ == 0; ++n) {
    unlinkRemote(group[n].value());
    if (error_ == 0) copyRemote(group[n].value());
  }
}

// A local dummy found by the object's remote id is linked into the target. Without one, a dummy is
// made from the other server's record and inserted into the target. Either way, the other server
// is then told.
void MoveCopy::copyRemote(uint32_t object) {
  const RString remoteId = remoteIdText(GlobalOid(server_, object));
  ObjIdArray found;
  RString answer;
  if (!db_->GetObjByQuery(remoteId, found, answer)) found.clear();
  if (found.count() > 0) {
    if (k_.collections && verbose_flag)
      std::fprintf(stderr, "TMCC: local dummy object found %s\n", idText(found[0].value()).chars());
    if (!mvcp(0, 0, target_.id, found)) {
      error_ = dbError();
      return;
    }
  } else {
    trace("no local dummy object found !!!");
    RString record;
    // Collection id 0 stands for the other server's root, whose record comes from remoteRootRecord
    // rather than from the stub.
    if (k_.collections && object == 0) {
      trace("object from Zeph-Root");
      const int32_t err = r_.remoteRootRecord(server_, record);
      if (err != 0) {
        error_ = err;
        return;
      }
    } else {
      RemoteServerStub* s = stub();
      if (!s) return;
      if (!s->GetObject(ObjectID(object), record)) {
        if (k_.collections) trace("kvServ->GetObject failed");
        // A record that cannot be read from the other server is answered 5.
        error_ = 5;
        return;
      }
    }
    RString dummy;
    makeDummyRecord(record, server_, dummy);
    if (k_.collections) trace("dummy created");
    // The remote id line lets later queries for this object find the new dummy.
    dummy += remoteId;
    dummy += "\n";
    ObjectID newId;
    const bool ok = k_.collections ? db_->InsColl(ObjectID(target_.id), dummy, newId)
                                   : db_->InsDoc(ObjectID(target_.id), dummy, newId);
    if (!ok) {
      error_ = dbError();
      return;
    }
    trace("dummy object inserted on local server");
  }
  // The root, or a failed local step, is never reported to the other server.
  if (error_ != 0 || object == 0) return;
  RemoteServerStub* s = stub();
  if (s) tellCopy(s, object);
}

// The other server learns of the copy: the object is linked into the dummy
// of the destination there, made (inside "dummyparent") when missing.
void MoveCopy::tellCopy(RemoteServerStub* s, uint32_t object) {
  // The target is known on the other server by this server's address and the target's id.
  const RString targetId = remoteIdText(GlobalOid(ownServerAddress(), target_.id));
  ObjIdArray found;
  if (s->getObjByQuery(targetId, found) && found.count() > 0) {
    trace("dummy for toColl exist on remote");
    remoteMvcp(s, false, 0, found[0].value(), single(object));
    return;
  }
  trace("no dummy for toColl exists on remote");
  RString targetRecord;
  if (!db_->GetObject(ObjectID(target_.id), targetRecord)) {
    error_ = 5;
    trace("fetching the orig of the dummyparent failed");
    return;
  }
  RString dummy;
  makeDummyRecord(targetRecord, ownServerAddress(), dummy);
  ObjIdArray parents;
  // When no dummyparent is found, one is created. The outcome of that insert is not checked.
  if (!s->getObjByQuery(RString("Name=") + kDummyParentName, parents) || parents.count() == 0) {
    ObjectID ignored;
    s->InsertObject(kDummyParentRecord, kDummyParentParams, ignored);
  }
  ObjectID newId(0u);
  // Failures on the other server here leave error_ unchanged, so the local copy still counts. Only
  // a failed read of the target record sets 5.
  if (!s->InsertObject(dummy, targetId + "\n", newId)) {
    if (verbose_flag)
      std::fprintf(stderr, "%s: couldn't insert dummy for toColl %d\n", k_.tag, int(s->error()));
    return;  // no link request naming id 0
  }
  trace("dummy for toColl inserted");
  if (remoteMvcp(s, false, 0, newId.value(), single(object))) trace("copied at remote");
}

// The local dummies of the object are unlinked from the source, or the answer is 8 when none
// exist. On the other server, the object is then unlinked from the source's dummy, and that dummy
// is removed from dummyparent once it has no children.
void MoveCopy::unlinkRemote(uint32_t object) {
  ObjIdArray dummies;
  RString answer;
  if (!db_->GetObjByQuery(remoteIdText(GlobalOid(server_, object)), dummies, answer))
    dummies.clear();
  if (dummies.count() == 0) {
    if (!k_.collections) {
      if (verbose_flag) std::fprintf(stderr, "    local dummys not found\n");
      docTopic("Local dummys not found");
    }
    error_ = 8;
    return;
  }
  if (KvConfiguration::instance()->poolUpdate()) {
    const char* who = k_.who;
    ZR_VERBOSE(k_.remoteTopic, who << ": Poolupdate");
    // The result of processing the dummies is only traced and never stops the unlink.
    if (SimpleServerUpdate::processDummyObjects(*db_, dummies, false)) {
      ZR_VERBOSE(k_.remoteTopic, who << ": processDummyObjects completed successfully");
    } else {
      ZR_VERBOSE(k_.remoteTopic, who << ": processDummyObjects failed");
    }
  }
  if (!k_.collections) {
    if (verbose_flag) std::fprintf(stderr, "TMDC: local dummys found %d\n", int(dummies.count()));
    docTopic("Local dummys found: ");
  }
  if (!mvcp(1, source_.id, 0, dummies)) {
    error_ = dbError();
    return;
  }
  trace("local dummy unlinked");
  docTopic("Local dummys unlinked");
  docTopic("Work on local server finished -> perform work on remote server");
  RemoteServerStub* s = stub();
  if (!s) return;
  ObjIdArray parent;
  // Without a dummy of the source on the other server there is nothing to undo there, and the
  // local unlink stands.
  if (!s->getObjByQuery(remoteIdText(GlobalOid(ownServerAddress(), source_.id)), parent) ||
      parent.count() == 0)
    return;
  docTopic("Unlink original document from dummy parent");
  if (remoteMvcp(s, true, parent[0].value(), 0, single(object))) {
    trace("remote dummy unlinked");
    docTopic("Original document unlinked");
  } else {
    if (verbose_flag)
      std::fprintf(stderr, "%s: couldn't unlink remote dummy %d\n", k_.tag, int(s->error()));
    docTopic("Unlinking of original document failed");
  }
  ObjIdArray children;
  // The dummy parent is removed only when the other server confirms it has no children.
  if (!s->children(parent[0], children)) return;  // unknown: the dummy parent stays
  if (children.count() != 0) {
    docTopic("Remote dummy parent has children");
    return;
  }
  docTopic("Remote dummy parent does not have children - Unlink it from dummyparent");
  ObjIdArray special;
  if (!s->getObjByQuery(RString("Name=") + kDummyParentName, special) || special.count() == 0)
    return;
  // The dummy parent is a collection, whichever executor emptied it.
  if (s->MvCpCollsColl(true, special[0], ObjectID(0u), single(parent[0].value()))) {
    docTopic("Remote dummy parent unlinked");
  } else {
    docTopic("Unlinking of remote dummy parent failed");
  }
}

}  // namespace

namespace kvsexec {

// Without a topic, the line goes to stderr only when verbose_flag is set.
void PoolTrace::line(const char* text) const {
  if (topic != nullptr) {
    ZR_VERBOSE(topic, prefix << text);
  } else if (verbose_flag) {
    std::fprintf(stderr, "%s%s\n", prefix, text);
  }
}

bool poolUpdateDummies(DBStub& db, const ObjIdArray& dummies, bool checkChildren,
                       const PoolTrace& t) {
  const bool ok = SimpleServerUpdate::processDummyObjects(db, dummies, checkChildren);
  t.line(ok ? " - entries in ToDo list successful - no update necessary"
            : " - entries in ToDo list not successful");
  return ok;
}

// The object's dummies are processed only when "onSurface" answers exactly "true". A failed
// command gives an empty answer, which stops at that test. Dummy ids are read from the
// "getRemoteSurface" answer.
void poolUpdateRealObject(DBStub& db, uint32_t object, const PoolTrace& t) {
  t.line(" - its a real object");
  t.line(" - is it on surface");
  auto command = [&](const RString& text, RString& answer) {
    t.line((RString(" - command : ") + text).chars());
    if (!db.Command(text, answer)) answer = RString();
    t.line((RString(" - answer : ") + answer).chars());
  };
  RString answer;
  command(RString("onSurface ") + idText(object), answer);
  if (answer != "true") return;
  command(RString("getRemoteSurface ") + idText(object), answer);
  ObjIdArray dummies;
  idLines(answer, dummies);
  poolUpdateDummies(db, dummies, false, t);
}

// Picks the document or collection texts and requests for one MoveCopy run.
void moveOrCopy(KVSReader& reader, KvsRequest* request, bool collections) {
  MoveCopy(reader, request, collections ? kCollections : kDocuments).run();
}

}  // namespace kvsexec

void KVSReader::r_MvCpDocsColl(KvsRequest* request) { moveOrCopy(*this, request, false); }
