// Membership tests across servers (codes 31 and 33) and the mapping of a
// global id to the session's local id (code 43).
//
// Membership: the first list (A) holds the objects, the second (B) the
// collections. The walk goes over B's servers in ascending order and asks
// each server about its own part only: this server's database for the
// entries on this server's word in the session's map (exactly that word;
// own addresses are stored under it), the session server of any other
// server through its stub. A server whose part of either list is empty
// answers nothing and is not asked. The break flag is tested before each
// server; the first failure (36, 34 without a stub, the remote stub's
// error) ends the walk and the reply keeps what the servers before it
// answered. Answers become local ids of (server, id), sorted and distinct.
//
// Code 31 asks one request per server: with the request's flag the answer
// takes B's place (database flag 1, InCollections_sync), without it A's.
// Code 33 sends this server's part of A in slices of MAXINCOLL ids, each
// with the whole of B's part, and unites the answers; another server gets
// one request with both parts. The database's answers are taken as the
// stub delivers them (an answer it could not get is empty).
#include <cstdio>

#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/writer.h"

using namespace kvsexec;

namespace {

enum class Ask { kInCollections, kInCollectionsSync, kCluster };

// The ids of list's entries on server, from *cursor on (entries of lower
// servers are passed over); *cursor ends behind them.
ObjIdArray partOn(const GlobalOidList& list, int32_t* cursor, uint32_t server) {
  ObjIdArray part;
  while (*cursor < list.count() && list[*cursor].server < server) ++*cursor;
  while (*cursor < list.count() && list[*cursor].server == server)
    part.append(ObjectID(list[(*cursor)++].id));  // ascending within a server
  return part;
}

// This server's answer for the parts a and b.
ObjIdArray askOwn(DBStub& db, Ask ask, const ObjIdArray& a, const ObjIdArray& b, int32_t slice) {
  ObjIdArray first(a);
  ObjIdArray second(b);
  switch (ask) {
    case Ask::kInCollections:
      db.InCollections(first, second);
      return first;
    case Ask::kInCollectionsSync:
      db.InCollections_sync(first, second);
      return second;
    case Ask::kCluster:
      break;
  }
  ObjIdArray united;
  for (int32_t start = 0; start < a.count(); start += slice) {
    ObjIdArray part(a, start, slice);
    ObjIdArray collections(b);
    db.InCollsCluster(part, collections);
    united.unite(part);
  }
  return united;
}

// Another server's answer; false with its stub's error in *err.
bool askRemote(RemoteServerStub& stub, Ask ask, const ObjIdArray& a, const ObjIdArray& b,
               ObjIdArray& answer, int32_t* err) {
  bool ok;
  if (ask == Ask::kInCollectionsSync) {
    answer = b;
    ok = stub.InCollections_sync(a, answer);
  } else {
    answer = a;
    ok = ask == Ask::kCluster ? stub.InCollsCluster(answer, b) : stub.InCollections(answer, b);
  }
  if (ok) return true;
  answer.clear();
  *err = stub.error() != 0 ? stub.error() : 34;
  return false;
}

// The walk of both executors; the reply's error and result.
int32_t walkServers(KVSReader& r, KvsRequest* q, Ask ask, int32_t slice, ObjIdArray& result) {
  if (!q->idsKnown) return 38;
  const uint32_t own = r.oidMap().ownServer();
  int32_t cursor = 0;
  uint32_t server = 0;
  ObjIdArray b;
  q->ids2.rewind();
  while (q->ids2.nextServer(server, b)) {
    if (r.breakFlag()) return 36;
    const ObjIdArray a = partOn(q->ids, &cursor, server);
    if (a.count() == 0) continue;
    ObjIdArray answer;
    int32_t err = 0;
    if (server == own) {
      answer = askOwn(*r.dbStub(), ask, a, b, slice);
    } else {
      RemoteServerStub* stub = r.getRemoteStub(server);
      if (stub == nullptr) return 34;
      askRemote(*stub, ask, a, b, answer, &err);
    }
    for (int32_t k = 0; k < answer.count(); ++k)
      result.insert(ObjectID(r.oidMap().toLocal(GlobalOid(server, answer[k].value()))));
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace

void KVSReader::r_InCollections(KvsRequest* q) {
  logEvent("TCOI");
  ObjIdArray result;
  const int32_t err =
      walkServers(*this, q, q->flag ? Ask::kInCollectionsSync : Ask::kInCollections, 0, result);
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 31, result);
}

void KVSReader::r_InCollsCluster(KvsRequest* q) {
  logEvent("TCCI");
  ObjIdArray result;
  const int32_t err = walkServers(*this, q, Ask::kCluster, maxInColl_(), result);
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 33, result);
}

void KVSReader::r_mapId(KvsRequest* q) {
  logEvent("TMID");
  const int32_t err = breakFlag() ? 36 : 0;
  GlobalOid g = q->object;
  if (g.server != 0 && ServerSettings::instance().ownAddresses.contains(ObjectID(g.server)))
    g.server = ownServerAddress();
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_mapId(): %s\n", g.toString().chars());
  // Mapped also after a break: the id is the client's from now on. This
  // server's objects are mapped under the session's word for it.
  const LocalOid local =
      oidMap().toLocal(isOwnServer(g.server) ? GlobalOid(oidMap().ownServer(), g.id) : g);
  writer()->sendHdrErrId(q->clientRequestNumber, 43, err, local);
}
