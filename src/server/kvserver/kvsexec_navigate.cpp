// Collection navigation (codes 3, 4, 5, 6 and 44): children and parents of
// one object, across servers. The session's root (0, 0) sits above the
// database's top collection ("Name=rootcollection") and, in distributed
// mode, above the other servers' roots; another server's root is asked for
// as its object 2.
#include <cstdio>

#include "common/kestova/goid.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// The three child executors differ only in log tag, reply code and the Prep method that fills the
// ids for the object.
typedef int32_t (KVSReader::*ChildOperation)(GlobalOid&, ObjIdArray&);

void children(KVSReader& r, KvsRequest* q, const char* tag, int32_t code, ChildOperation op) {
  logEvent_detail(tag, RString(" ") + q->object.toString());
  ObjIdArray ids;
  // Stays 38 when the request's ids are not known, because op then never runs.
  int32_t err = 38;
  if (q->idsKnown) {
    // op takes a non-const reference, so it works on a copy and q->object is left as received.
    GlobalOid g = q->object;
    err = (r.*op)(g, ids);
  }
  if (code == 3 && verbose_flag) std::fprintf(stderr, "r_GetChildColl: %d %d\n", err, ids.count());
  // A reply is always sent, with an empty id list when op did not run.
  r.writer()->sendHdrErrOids(q->clientRequestNumber, err, code, ids);
}

// The global ids of a saved object's parents, as local ids.
void configurationParents(KVSReader& r, const GlobalOid& g, ObjIdArray& ids) {
  GOidVector parents;
  // The store's parents carry the server in high and the id in low. Each is mapped to a
  // session-local id.
  r.configurationStore().getParentColl(GOid(g.id, g.server), parents);
  for (int32_t i = 0; i < parents.count(); ++i)
    ids.insert(r.oidMap().toLocal(GlobalOid(parents[i].high, parents[i].low)));
}

// True when "Name=rootcollection" finds exactly the object id.
bool isTopCollection(KVSReader& r, uint32_t id) {
  ObjIdArray found;
  RString answer;
  // A failed query, or a query finding more than one object, means the id is not the top
  // collection.
  return r.dbStub()->GetObjByQuery("Name=rootcollection", found, answer) && found.count() == 1 &&
         found[0].value() == id;
}

}  // namespace

void KVSReader::r_GetChildColl(KvsRequest* q) {
  children(*this, q, "TCHC", 3, &KVSReader::PrepGetChildColl);
}

void KVSReader::r_GetChildDocColl(KvsRequest* q) {
  children(*this, q, "TCHD", 5, &KVSReader::PrepGetChildDocs);
}

void KVSReader::r_GetChildren(KvsRequest* q) {
  children(*this, q, "TCHI", 44, &KVSReader::PrepGetChildren);
}

void KVSReader::r_GetParentColl(KvsRequest* q) {
  logEvent("TPAC");
  const GlobalOid g = q->object;
  if (verbose_flag) std::fprintf(stderr, "Id: %s\n", g.toString().chars());
  ObjIdArray ids;
  int32_t err = 0;
  if (!q->idsKnown) {
    err = 38;
  } else if (isOwnServer(g.server)) {
    ObjIdArray parents;
    // Own parents are mapped with server word 0. An own object with no parents other than the top
    // collection gets an empty list with error 0.
    const int32_t n = dbStub()->GetParentColl(ObjectID(g.id), parents);
    if (n > 0) {
      for (int32_t i = 0; i < parents.count(); ++i)
        ids.insert(oidMap().toLocal(GlobalOid(0, parents[i].value())));
    } else if (isTopCollection(*this, g.id)) {
      // The database's top collection hangs below the session's root.
      ids.insert(oidMap().toLocal(GlobalOid(0, 0)));
    }
  } else if (!isConfigurationServer(g.server)) {
    RemoteServerStub* stub = getRemoteStub(g.server);
    ObjIdArray parents;
    if (!stub) {
      err = 34;
    } else if (stub->parents(ObjectID(g.id), parents)) {
      if (verbose_flag) std::fprintf(stderr, "r_GetParentColl: call rem parent ok\n");
      for (int32_t i = 0; i < parents.count(); ++i) {
        const uint32_t p = parents[i].value();
        // Parent 0 on a remote server is that server's root, shown as the session root. For
        // example, server S answering {0, 7} gives (0, 0) and (S, 7).
        ids.insert(oidMap().toLocal(p == 0 ? GlobalOid(0, 0) : GlobalOid(g.server, p)));
      }
      // A remote root, asked for as 2 or 0, has no parents there and is hung below the session
      // root.
      if (parents.count() == 0 && (g.id == 2 || g.id == 0))
        ids.insert(oidMap().toLocal(GlobalOid(0, 0)));
    } else {
      if (verbose_flag) std::fprintf(stderr, "r_GetParentColl: call rem parent not ok\n");
      // On failure the remote stub's own error becomes the reply's error.
      err = stub->error();
    }
  } else {
    configurationParents(*this, g, ids);
    // For a saved configuration, the reply's error is whatever the configuration store reports.
    err = configurationStore().error();
  }
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 4, ids);
}

void KVSReader::r_GetParentDocColl(KvsRequest* q) {
  logEvent("TPAD");
  const GlobalOid g = q->object;
  ObjIdArray ids;
  // When the break flag is set or the ids are unknown, an empty list is sent. This reply carries
  // no error code.
  if (!breakFlag() && q->idsKnown) {
    ObjIdArray parents;
    if (isOwnServer(g.server)) {
      dbStub()->GetParentDocColl(ObjectID(g.id), parents);
    } else if (!isConfigurationServer(g.server)) {
      if (RemoteServerStub* stub = getRemoteStub(g.server)) {
        stub->parentDocColls(ObjectID(g.id), parents);
      }
    } else {
      // Configuration parents go straight into ids. parents stays empty, so the loop below adds
      // nothing for them.
      configurationParents(*this, g, ids);
    }
    // Each parent keeps the server word of the object asked for.
    for (int32_t i = 0; i < parents.count(); ++i)
      ids.insert(oidMap().toLocal(GlobalOid(g.server, parents[i].value())));
  }
  writer()->sendOids(q->clientRequestNumber, 6, ids);
}
