// Object insertion (code 32) and version anchor insertion (code 85): one
// procedure, the differences chosen by the executor. Also the remote hint
// resolution that both use for "RHint=", and the open links of a new
// object (shared with document insertion).
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

// Resolves a hint against another server's objects, fills out and returns how many were found (0
// on any failure). The first word is either a literal object id or a Name= value, and the rest of
// the hint narrows down the named candidates.
int32_t resolveRemoteDest(RemoteServerStub* stub, const RString& hint, ObjIdArray& out) {
  out.clear();
  const std::string h(hint.chars(), static_cast<size_t>(hint.length()));
  const size_t blank = h.find(' ');
  RString word = h.substr(0, blank).c_str();
  if (word.length() == 0) return 0;
  word.foldToAscii();
  // A ten-character word starting with "0x" is taken as an id. When it parses to 0, the word falls
  // through to the name lookup instead.
  if (word.length() == 10 && word.startsWith("0x")) {
    const ObjectID id(word);
    if (id.value() != 0) {
      out.insert(id);
      return 1;
    }
  }
  // Blanks after the first word are skipped, so "Doc  en:Intro" leaves the remainder "en:Intro".
  size_t from = blank == std::string::npos ? h.size() : blank;
  while (from < h.size() && h[from] == ' ') ++from;
  const RString remainder = h.substr(from).c_str();
  // Pasted into key queries below: a hint holding query operators would
  // change the query's structure.
  if (!stub || !hintIsQuerySafe(word) || !hintIsQuerySafe(remainder)) return 0;
  ObjIdArray candidates;
  // A failed query counts as no candidates. With no remainder, the first candidate is the answer.
  if (!stub->getObjByQuery(RString("Name=") + word, candidates)) candidates.clear();
  if (remainder.length() == 0 && candidates.count() > 0) {
    out.insert(candidates[0]);
    return 1;
  }
  RString query;
  // A remainder of at least four characters with ':' as its third becomes a title-or-keyword
  // query: "en:Intro" gives "Title=en:Intro||Keyword=Intro". Any other remainder is searched as a
  // keyword.
  if (remainder.length() >= 4 && remainder[2] == ':') {
    query = RString("Title=") + remainder + "||Keyword=" + remainder.substrFrom(3);
  } else {
    query = RString("Keyword=") + remainder;
  }
  // The query runs only within the named candidates. Without candidates, out stays empty and 0 is
  // returned. When several objects match, a failing ObjectByIdQuery empties out.
  if (candidates.count() > 0 && !stub->getObjByQueryColl(query, candidates, out)) out.clear();
  if (out.count() > 1) {
    RStringArray records;
    if (!stub->ObjectByIdQuery(out, query, records, 0)) out.clear();
  }
  return out.count();
}

namespace {

// The differences between the two insertion executors.
struct InsertKind {
  // When true, the database's version-anchor calls are used and open-link resolution is skipped
  // after a plain insertion.
  bool versionAnchor;
  // Event tag logged by run and put in front of every trace line.
  const char* tag;
  // Request code echoed in every reply header.
  int32_t code;
};

// Carries one insertion request through to a reply, and every road through these methods sends
// one. params_ starts as the client's parameter text and is rewritten into the lines the database
// or remote server receives (Doc=, Parent=, Src=/Dest= with the server stripped from each id)
// before the insertion.
class Insertion {
 public:
  Insertion(KVSReader& r, KvsRequest* q, const InsertKind& k)
      : r_(r), q_(q), k_(k), db_(r.dbStub()), record_(q->text1), params_(q->text2) {}

  void run();

 private:
  void trace(const char* text) const {
    if (verbose_flag) std::fprintf(stderr, "%s%s\n", k_.tag, text);
  }
  void reply(int32_t err, uint32_t id = 0) {
    r_.writer()->sendHdrErrId(q_->clientRequestNumber, k_.code, err, id);
  }
  // New ids from the own database are mapped with server 0.
  void replyOwn(uint32_t newId) { reply(0, r_.oidMap().toLocal(GlobalOid(0, newId))); }
  void replyDb() { reply(db_->error()); }
  bool insAnchDest(const ObjectID& document, const ObjectID& destination, ObjectID& newId) {
    return k_.versionAnchor ? db_->InsVersionAnchDest(document, record_, destination, newId)
                            : db_->InsAnchDest(document, record_, destination, newId);
  }
  bool insAnchHint(const ObjectID& document, const RString& hint, ObjectID& newId) {
    return k_.versionAnchor ? db_->InsVersionAnchHint(document, record_, hint, newId)
                            : db_->InsAnchHint(document, record_, hint, newId);
  }
  // A client id text mapped to its global id; false when unknown.
  bool toGlobal(const RString& text, GlobalOid& g) {
    // The text is parsed as an ObjectID and looked up in the session's id map, which yields both
    // the server and the id.
    return r_.oidMap().toGlobal(ObjectID(text).value(), g);
  }

  void anchor(bool remoteSourceAnchor);
  void remoteDestination(const GlobalOid& document, GlobalOid destination);
  void plainObject();
  void plainInsertion(uint32_t target);

  KVSReader& r_;
  KvsRequest* q_;
  const InsertKind& k_;
  KVDBStub* db_;
  RString record_;
  RString params_;
};

void Insertion::run() {
  if (!k_.versionAnchor && verbose_flag) std::fprintf(stderr, "KVSReader::r_InsertObject\n");
  logEvent(k_.tag);
  // Checks run in this order: a pending break, then an empty record. A record without parameters
  // goes straight to plainInsertion with target 0.
  if (r_.breakFlag()) return reply(36);
  if (record_.length() == 0) {
    if (verbose_flag) std::fprintf(stderr, "Error:\tNODATA\n");
    return reply(5);
  }
  if (params_.length() == 0) return plainInsertion(0);
  if (verbose_flag)
    std::fprintf(stderr, "%s ---------Params:----------\n%s\n", k_.tag, params_.chars());
  // This matches the template remoteDestination sends to another server: such a source anchor has
  // no Doc= and is handled as an anchor of the own server.
  const bool remoteSourceAnchor =
      valueOf(record_, "RemoteID=").length() > 0 && valueOf(record_, "TAnchor=") == "Src";
  RString docValue;
  if (valueOf(params_, "Doc=", docValue) || remoteSourceAnchor) return anchor(remoteSourceAnchor);
  plainObject();
}

// Parameters are read in a fixed precedence, and only the first one present counts: GDest=, then
// Host= with RDest= or RHint=, then Dest=, then Hint=. Afterwards params_ holds only the document
// line.
void Insertion::anchor(bool remoteSourceAnchor) {
  RString value;
  valueOf(params_, "Doc=", value);
  if (verbose_flag) std::fprintf(stderr, "%s - params.Doc: %s\n", k_.tag, value.chars());
  GlobalOid document(0, 0);
  RString documentLine;
  if (!remoteSourceAnchor) {
    if (!toGlobal(value, document)) return reply(38);
    documentLine = RString("Doc=") + idText(document.id) + "\n";
  }
  // A remote source anchor keeps document (0, 0) and is treated as the own server's.
  const bool documentOwn = remoteSourceAnchor || isOwnServer(document.server);
  // The server rule: an anchor of another server's document points there.
  auto ruleHolds = [&](uint32_t server) { return documentOwn || server == document.server; };

  GlobalOid destination(0, 0);
  RString hint;
  bool haveDest = false, haveHint = false;
  if (valueOf(params_, "GDest=", value)) {
    destination = GlobalOid(value);
    // The own server's address is normalized to server 0 before the rule check.
    if (isOwnServer(destination.server)) destination.server = 0;
    if (verbose_flag)
      std::fprintf(stderr, "%s - params.GDest: %s %s\n", k_.tag, value.chars(),
                   destination.toString().chars());
    if (!ruleHolds(destination.server)) return reply(37);
    haveDest = true;
  } else if (valueOf(params_, "Host=", value)) {
    if (verbose_flag) std::fprintf(stderr, "%s - params.Host: %s\n", k_.tag, value.chars());
    RString dotted;
    if (!Environ::hostAddress(value, dotted)) return reply(38);
    const in_addr_t a = inet_addr(dotted.chars());
    const uint32_t host = ntohl(a);
    if (a == INADDR_NONE || ((host >> 24) & 0x7fu) == 0x7fu) return reply(38);
    if (!ruleHolds(host)) return reply(37);
    if (valueOf(params_, "RDest=", value)) {
      const ObjectID id(value);
      if (id.value() == 0) return reply(38);
      destination = GlobalOid(host, id.value());
      haveDest = true;
    } else if (valueOf(params_, "RHint=", value)) {
      if (verbose_flag) std::fprintf(stderr, "%s - params.RHint: %s\n", k_.tag, value.chars());
      // The hint is resolved here only for an own document pointing to a third server. In every
      // other case it travels on as a plain hint to the database or to the document's server.
      if (isOwnServer(document.server) && !isOwnServer(host) && host != document.server) {
        RemoteServerStub* stub = r_.getRemoteStub(host);
        if (!stub) return reply(34);
        ObjIdArray found;
        // Only the first of the found objects is used.
        if (resolveRemoteDest(stub, value, found) == 0) return reply(8);
        destination = GlobalOid(host, found[0].value());
        haveDest = true;
      } else {
        hint = value;
        haveHint = true;
      }
    } else {
      return reply(37);
    }
  } else if (valueOf(params_, "Dest=", value)) {
    if (!toGlobal(value, destination)) return reply(38);
    if (verbose_flag)
      std::fprintf(stderr, "%s - params.Dest: %s %s\n", k_.tag, value.chars(),
                   destination.toString().chars());
    if (!ruleHolds(destination.server)) return reply(37);
    haveDest = true;
  } else if (valueOf(params_, "Hint=", value)) {
    hint = value;
    if (verbose_flag) std::fprintf(stderr, "%s - params.Hint: %s\n", k_.tag, hint.chars());
    haveHint = true;
  }
  // Every destination parameter has been consumed by now. A remote source anchor sends an empty
  // parameter text onward.
  params_ = documentLine;

  if (documentOwn) {
    if (verbose_flag)
      std::fprintf(stderr, "%s - default server - havedest, havehint: %d %d\n", k_.tag,
                   haveDest ? 1 : 0, haveHint ? 1 : 0);
    ObjectID newId;
    if (haveDest) {
      // A destination id of 0 is refused before any insertion.
      if (destination.id == 0) return reply(38);
      if (!isOwnServer(destination.server)) return remoteDestination(document, destination);
      trace(" - insert the src anchor");
      if (!insAnchDest(document.id, destination.id, newId)) {
        if (verbose_flag)
          std::fprintf(stderr, "%s - (not successful) havedest inslink: %u %u\n", k_.tag,
                       newId.value(), destination.id);
        return replyDb();
      }
      replyOwn(newId.value());
      if (verbose_flag)
        std::fprintf(stderr, "%s - havedest inslink: %u %u\n", k_.tag, newId.value(),
                     destination.id);
      return;
    }
    if (haveHint) {
      if (verbose_flag)
        std::fprintf(stderr, "%s - ok havehint now InsAnch: hint - %s\n", k_.tag, hint.chars());
      ObjIdArray found;
      // A hint that resolves locally becomes a direct destination, using the first object found.
      // Otherwise the database stores the anchor together with the hint.
      const int32_t n = r_.resolveDest(hint, found);
      if (verbose_flag)
        std::fprintf(stderr, "%s - havehint: hint, found - %s %d\n", k_.tag, hint.chars(), n);
      bool ok;
      if (n > 0 && found.count() > 0) {
        ok = insAnchDest(document.id, found[0], newId);
      } else {
        ok = insAnchHint(document.id, hint, newId);
        if (ok && verbose_flag)
          std::fprintf(stderr, "%s - havehint 0 inslink: %u 0\n", k_.tag, newId.value());
      }
      if (!ok) return replyDb();
      return replyOwn(newId.value());
    }
    // With neither destination nor hint, this is an ordinary insertion whose only parameter is the
    // Doc= line.
    return plainInsertion(document.server);
  }

  // The document is on another server: the anchor goes there.
  RemoteServerStub* stub = r_.getRemoteStub(document.server);
  if (!stub) return reply(34);
  if (!haveDest && !haveHint) return plainInsertion(document.server);
  ObjectID newId;
  const bool ok = haveDest ? stub->insertAnchorWithDest(record_, document.id, newId, destination.id)
                           : stub->insertAnchorWithHint(record_, document.id, newId, hint);
  if (!ok) return reply(stub->error());
  reply(0, r_.oidMap().toLocal(GlobalOid(document.server, newId.value())));
}

// Links an own document to another server's object through a local dummy. The dummy is first
// looked up by the remote-id query; otherwise it is built from the remote record and inserted with
// that query text as its parameters, so a later lookup finds it.
void Insertion::remoteDestination(const GlobalOid& document, GlobalOid destination) {
  trace(" - remote destination !!!");
  RemoteServerStub* stub = r_.getRemoteStub(destination.server);
  if (!stub) return reply(34);
  const uint32_t remoteDestId = destination.id;
  const RString remoteId = remoteIdText(destination);
  ObjIdArray dummies;
  RString answer;
  if (db_->GetObjByQuery(remoteId, dummies, answer) && dummies.count() > 0) {
    trace(" - local dummy object exists");
    destination = GlobalOid(0, dummies[0].value());
  } else {
    RString remoteRecord;
    if (!stub->GetObject(ObjectID(remoteDestId), remoteRecord)) return reply(5);
    RString dummy;
    makeDummyRecord(remoteRecord, destination.server, dummy);
    trace(" - dummy object created");
    ObjectID dummyId;
    if (!db_->InsertObject(dummy, remoteId + "\n", dummyId)) return replyDb();
    trace(" - dummy Object inserted");
    destination = GlobalOid(0, dummyId.value());
    trace(" - adjust global object id of destination (set to local dummy)");
  }
  ObjectID anchorId;
  if (!insAnchDest(document.id, destination.id, anchorId)) {
    if (verbose_flag)
      std::fprintf(stderr, "%s - failed - havedest inslink (remote dest): %u\n", k_.tag,
                   destination.id);
    return replyDb();
  }
  // The client is answered as soon as the local anchor exists. The remote step below cannot change
  // that answer, and its failure is only traced.
  replyOwn(anchorId.value());
  if (verbose_flag)
    std::fprintf(stderr, "%s - havedest inslink (remote dest): %u %u\n", k_.tag, anchorId.value(),
                 destination.id);

  // After the reply: the other server learns of the link through a dummy
  // source anchor of its own.
  const RString remoteTemplate = RString("Type=Anchor\nTAnchor=Src\nRemoteID=") +
                                 idText(ownServerAddress()) + " " + idText(anchorId.value()) + "\n";
  // The template names this server and the new anchor's id, and Dest= carries the other server's
  // own id for its object, so that server receives a remote source anchor.
  const RString remoteParams = RString("Dest=") + idText(remoteDestId) + "\n";
  if (verbose_flag) {
    std::fprintf(stderr, "%s - RemoteTemplate=\n%s\n", k_.tag, remoteTemplate.chars());
    std::fprintf(stderr, "%s - RemoteParams=\n%s\n", k_.tag, remoteParams.chars());
  }
  ObjectID remoteAnchor;
  if (stub->InsertObject(remoteTemplate, remoteParams, remoteAnchor)) {
    if (verbose_flag)
      std::fprintf(stderr, "%s - dummy src anchor inserted on remote server: %u %u\n", k_.tag,
                   remoteAnchor.value(), remoteDestId);
  } else {
    trace(" - insertion dummy src anchor on remote server (remote dest) failed");
  }
}

void Insertion::plainObject() {
  RString value;
  uint32_t target = 0;
  GlobalOid g;
  // Parent= sends the insertion to the parent's server, with the server stripped from the id.
  if (valueOf(params_, "Parent=", value)) {
    if (!toGlobal(value, g)) return reply(38);
    target = g.server;
    params_ = RString("Parent=") + idText(g.id) + "\n";
  } else if (valueOf(params_, "Src=", value)) {
    if (!toGlobal(value, g)) return reply(38);
    target = g.server;
    RString link = RString("Src=") + idText(g.id) + "\n";
    // Src= and an optional Dest= must both be the own server's objects, and their mapped ids
    // replace the client's. Parameters with neither Parent= nor Src= pass on unchanged, with
    // target 0.
    if (!isOwnServer(g.server)) return reply(37);
    if (valueOf(params_, "Dest=", value)) {
      GlobalOid d;
      if (!toGlobal(value, d)) return reply(38);
      if (!isOwnServer(d.server)) return reply(37);
      link += RString("Dest=") + idText(d.id) + "\n";
    }
    params_ = link;
  }
  plainInsertion(target);
}

// A target that isOwnServer does not match goes to that server's stub with params_ as they stand.
// Own insertions of objects, but not of version anchors, then close the open links the new object
// satisfies, and a failure there is answered with the database's error.
void Insertion::plainInsertion(uint32_t target) {
  if (!isOwnServer(target)) {
    RemoteServerStub* stub = r_.getRemoteStub(target);
    if (!stub) return reply(34);
    ObjectID newId;
    if (!stub->InsertObject(record_, params_, newId)) return reply(stub->error());
    return reply(0, r_.oidMap().toLocal(GlobalOid(target, newId.value())));
  }
  ObjectID newId;
  if (!db_->InsertObject(record_, params_, newId)) return replyDb();
  if (k_.versionAnchor) return replyOwn(newId.value());
  if (!r_.resolveOpenLinks_(newId, record_)) return replyDb();
  if (verbose_flag) std::fprintf(stderr, "--- HINTS RESOLVED.\n");
  replyOwn(newId.value());
  if (verbose_flag) std::fprintf(stderr, "INSERT_OBJECT: sendHdrErrID OK\n");
}

const InsertKind kObjectInsertion = {false, "TIOB", 32};
const InsertKind kVersionAnchorInsertion = {true, "TIVA", 85};

}  // namespace

// Returns true without touching the database for a record with TType User or Group. For each kind
// from 1 to 3, the candidates from prepareOpenLinks are closed in slices of three: seven
// candidates give slices starting at 0, 3 and 6. The first failure returns false and skips the
// remaining kinds.
bool KVSReader::resolveOpenLinks_(const ObjectID& newId, const RString& record) {
  // Users and groups are never the destination of an open hint.
  int32_t pos = 0;
  RString name, value;
  while (nextAttribute(record, pos, name, value)) {
    if (name == "TType" && (value == "User" || value == "Group")) return true;
  }
  DBStub* db = dbStub();
  if (verbose_flag) std::fprintf(stderr, "*** RESOLVING HINTS\n");
  for (uint32_t kind = 1; kind <= 3; ++kind) {
    ObjIdArray candidates;
    if (!db->prepareOpenLinks(newId, kind, candidates)) {
      if (verbose_flag) std::fprintf(stderr, "INSERT_OBJECT: !db_.ptr()->prepareOpenLinks\n");
      return false;
    }
    if (candidates.count() == 0) continue;
    if (verbose_flag) std::fprintf(stderr, "### number of candidates: %d\n", candidates.count());
    for (int32_t start = 0; start < candidates.count(); start += 3) {
      const ObjIdArray partition(candidates, start, 3);
      if (verbose_flag)
        std::fprintf(stderr, "   ### Partition: %d - %d\n", start, start + partition.count());
      if (!db->closeOpenLinks(newId, kind, partition)) {
        if (verbose_flag) std::fprintf(stderr, "INSERT_OBJECT: !db_.ptr()->closeOpenLinks\n");
        return false;
      }
      if (verbose_flag) std::fprintf(stderr, "   (partition ends)\n");
    }
  }
  return true;
}

void KVSReader::insertObject_(KvsRequest* request, bool versionAnchor) {
  // The chosen kind constant is the only difference between codes 32 and 85.
  Insertion(*this, request, versionAnchor ? kVersionAnchorInsertion : kObjectInsertion).run();
}

void KVSReader::r_InsertObject(KvsRequest* request) { insertObject_(request, false); }

void KVSReader::r_InsertVersionAnchor(KvsRequest* request) { insertObject_(request, true); }
