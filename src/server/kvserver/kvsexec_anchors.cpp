// Anchor lookups and deletion (codes 18 to 21). Codes 18 and 19 are the
// lookups across a link for clients of protocol 6 and above (r_DestBySrc,
// r_SrcsByDest) and the old deletions of documents and of an anchor for
// older clients (r_DelDocs, r_DelAnch); the decoder picks the executor by
// the client's protocol. Codes 20 and 21 delete a link and a collection.
// Ids in replies are local ids mapped with the request's server word.
//
// The lookups never pass an error of the own database on: a failed link
// request shows as "object not found" (8) or as an empty set. Deleting an
// anchor, a link or a collection does not look at the break flag; the old
// document deletion tests it once, before its first deletion.
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// The error of a remote stub whose request failed; a failure that left no
// code of its own is "object not found", never success.
int32_t remoteError(const RemoteServerStub* stub) { return stub->error() != 0 ? stub->error() : 8; }

// The local id of an id of server; 0 (no object) stays 0, so that it never
// turns into the local id of another server's root.
uint32_t localIdOf(KVSReader& r, uint32_t server, uint32_t id) {
  return id == 0 ? 0u : r.oidMap().toLocal(GlobalOid(server, id));
}

}  // namespace

// ---- helpers shared with the dismantling of documents ---------------------

void KVSReader::deleteAnchorsToHints(const ObjIdArray& versions, bool traceSliceSize) {
  DBStub* db = dbStub();
  for (int32_t v = 0; v < versions.count(); ++v) {
    const ObjectID version = versions[v];
    ObjIdArray anchors;
    if (db->GetAnchors(version, anchors) > 0) {
      for (int32_t a = 0; a < anchors.count(); ++a)
        if (!db->deleteObject_oid(anchors[a])) zr_tracef("[CNDA] 0x%08x", anchors[a].value());
    }
    ObjIdArray sources;
    if (!db->sourcesOfDestination(version, sources)) {
      zr_trace("ERROR: Could not get sources for this destination");
      continue;
    }
    if (sources.count() == 0) continue;
    RString hint;
    if (!db->composeHint(version, hint)) {
      zr_trace("ERROR: Could not compose hint");
      continue;
    }
    // The traced size of a short last slice: what it holds, or (move
    // executors) the slice size of the whole list.
    const int32_t sliceSize = sources.count() < 3 ? sources.count() : 3;
    for (int32_t start = 0; start < sources.count(); start += 3) {
      const int32_t size = sources.count() - start < 3 ? sources.count() - start : 3;
      const int32_t traced = traceSliceSize ? sliceSize : size;
      zr_tracef("PARTITION: start = %d; size = %d", int(start), int(traced));
      ObjIdArray slice(sources, start, size);
      if (!db->removeDestinations(version, hint, slice))
        zr_tracef("ERROR: Could not remove destinations (%d, %d)", int(start), int(traced));
    }
  }
}

int32_t KVSReader::deleteObjectAt(const GlobalOid& object) {
  if (isOwnServer(object.server)) return deleteObjectFt(ObjectID(object.id));
  RemoteServerStub* stub = getRemoteStub(object.server);
  if (!stub) return 34;
  return stub->DeleteObject(ObjectID(object.id)) ? 0 : remoteError(stub);
}

// ---- lookups (protocol 6 and above) ---------------------------------------

void KVSReader::r_DestBySrc(KvsRequest* q) {
  zr_trace("KVSReader::r_DestBySrc()");
  logEvent("TDBS");
  const GlobalOid g = q->object;
  int32_t err = !q->idsKnown ? 38 : breakFlag() ? 36 : 0;
  uint32_t anchor = 0, document = 0;
  if (err == 0) {
    if (isOwnServer(g.server)) {
      DbLinkList links;
      dbStub()->GetLinkBySrc(ObjectID(g.id), links);
      if (links.count() == 1) {
        anchor = links[0].link.value();
        document = links[0].destination.value();
      } else {
        err = 8;
      }
    } else if (RemoteServerStub* stub = getRemoteStub(g.server)) {
      ObjectID first, second;
      if (stub->dstOfSrc(ObjectID(g.id), first, second)) {
        anchor = first.value();
        document = second.value();
      } else {
        err = 8;
      }
    } else {
      err = 34;
    }
  }
  // The ids go only with error 0.
  writer()->sendHdrErrId2(q->clientRequestNumber, 18, err, localIdOf(*this, g.server, anchor),
                          localIdOf(*this, g.server, document));
}

void KVSReader::r_SrcsByDest(KvsRequest* q) {
  zr_trace("KVSReader::r_SrcsByDest()");
  logEvent("TSBD");
  const GlobalOid g = q->object;
  int32_t err = !q->idsKnown ? 38 : breakFlag() ? 36 : 0;
  ObjIdArray sources;
  if (err == 0) {
    if (isOwnServer(g.server)) {
      DbLinkList links;
      dbStub()->GetLinkByDst(ObjectID(g.id), links);
      for (int32_t i = 0; i < links.count(); ++i)
        if (links[i].source.value() != 0) sources.insert(links[i].source);
    } else if ((g.server & 0xff000000u) != 0) {
      if (RemoteServerStub* stub = getRemoteStub(g.server)) {
        if (!stub->srcsOfDst(ObjectID(g.id), sources)) {
          sources.clear();
          err = remoteError(stub);
        }
      } else {
        err = 34;
      }
    }
  }
  ObjIdArray reply;
  if (err == 0) {
    for (int32_t i = 0; i < sources.count(); ++i)
      if (sources[i].value() != 0)
        reply.insert(ObjectID(localIdOf(*this, g.server, sources[i].value())));
  }
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 19, reply);
}

// ---- deletions ------------------------------------------------------------

void KVSReader::r_DelDocs(KvsRequest* q) {
  zr_trace("KVSReader::r_DelDocs()");
  logEvent("TDDO");
  int32_t err = !q->idsKnown ? 38 : breakFlag() ? 36 : q->ids.count() == 0 ? 2 : 0;
  // Server group by server group, in the list's order; the first failure
  // ends the request and what was deleted before it stays deleted.
  q->ids.rewind();
  uint32_t server = 0;
  ObjIdArray group;
  while (err == 0 && q->ids.nextServer(server, group)) {
    RemoteServerStub* stub = nullptr;
    if (!isOwnServer(server)) {
      stub = getRemoteStub(server);
      if (!stub) {
        err = 34;
        break;
      }
    }
    for (int32_t i = 0; i < group.count() && err == 0; ++i) {
      if (!stub)
        err = deleteObjectFt(group[i]);
      else if (!stub->DeleteObject(group[i]))
        err = remoteError(stub);
    }
    group.clear();
  }
  writer()->sendHdrErr(q->clientRequestNumber, 18, err);
}

namespace {

// The one procedure of the anchor, link and collection deletions.
void deleteOne(KVSReader& r, KvsRequest* q, const char* tag, int32_t code) {
  logEvent(tag);
  const int32_t err = q->idsKnown ? r.deleteObjectAt(q->object) : 38;
  r.writer()->sendHdrErr(q->clientRequestNumber, code, err);
}

}  // namespace

void KVSReader::r_DelAnch(KvsRequest* q) {
  zr_trace("KVSReader::r_DelAnch()");
  deleteOne(*this, q, "TDAN", 19);
}

void KVSReader::r_DelLink(KvsRequest* q) {
  zr_trace("KVSReader::r_DelLink()");
  deleteOne(*this, q, "TDLI", 20);
}

void KVSReader::r_DelColl(KvsRequest* q) {
  zr_trace("KVSReader::r_DelColl()");
  deleteOne(*this, q, "TDCO", 21);
}
