// Link and anchor retrieval (codes 0, 1, 2 and 8). Link records are four
// numbers: destination anchor (0 for none), source anchor, destination
// object and a value passed on unchanged; their ids go to the client mapped
// with the request's server word.
#include <vector>

#include "common/kestova/goid.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// Each link takes exactly four consecutive entries, in the order the callers pass them. sendLinks
// gets the record count by dividing the size by four.
void appendLink(std::vector<uint32_t>& records, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  records.push_back(a);
  records.push_back(b);
  records.push_back(c);
  records.push_back(d);
}

// The count sent is records.size() / 4, so twelve entries give 3 records, and an empty vector
// gives a reply with count 0. The session's id map goes with the request's server word so that the
// ids can be mapped.
void sendLinks(KVSReader& r, KvsRequest* q, int32_t code, const std::vector<uint32_t>& records) {
  r.writer()->sendLinks(q->clientRequestNumber, code, q->object.server,
                        static_cast<int32_t>(records.size() / 4), records.data(), r.oidMap());
}

// Every database link becomes one record, with its value field passed through as unsigned.
void ownLinks(std::vector<uint32_t>& records, const DbLinkList& links) {
  for (int32_t i = 0; i < links.count(); ++i)
    appendLink(records, links[i].link.value(), links[i].source.value(),
               links[i].destination.value(), static_cast<uint32_t>(links[i].value));
}

}  // namespace

// No error code is ever sent. An unmapped id, a break, a missing stub or a failed remote call all
// give an empty list under code 0.
void KVSReader::r_GetLinkBySrc(KvsRequest* q) {
  logEvent("TLBS");
  const GlobalOid g = q->object;
  std::vector<uint32_t> records;
  if (!breakFlag() && q->idsKnown) {
    if (isOwnServer(g.server)) {
      DbLinkList links;
      dbStub()->GetLinkBySrc(ObjectID(g.id), links);
      ownLinks(records, links);
    } else {
      RemoteServerStub* stub = getRemoteStub(g.server);
      ObjectID anchor, document;
      // Another server answers with at most one destination. Its record has the requested id as
      // source anchor and 0 as value.
      if (!breakFlag() && stub && stub->dstOfSrc(ObjectID(g.id), anchor, document))
        appendLink(records, anchor.value(), g.id, document.value(), 0);
    }
  }
  sendLinks(*this, q, 0, records);
}

void KVSReader::r_GetLinkByDst(KvsRequest* q) {
  logEvent("TLBD");
  const GlobalOid g = q->object;
  std::vector<uint32_t> records;
  if (!breakFlag() && q->idsKnown) {
    if (isOwnServer(g.server)) {
      DbLinkList links;
      dbStub()->GetLinkByDst(ObjectID(g.id), links);
      ownLinks(records, links);
    } else {
      RemoteServerStub* stub = getRemoteStub(g.server);
      ObjIdArray sources;
      // Another server names only source anchors. Sources 5 and 9 for destination d give the
      // records (0, 5, d, 0) and (0, 9, d, 0).
      if (!breakFlag() && stub && stub->srcsOfDst(ObjectID(g.id), sources)) {
        for (int32_t i = 0; i < sources.count(); ++i)
          appendLink(records, 0, sources[i].value(), g.id, 0);
      }
    }
  }
  sendLinks(*this, q, 1, records);
}

void KVSReader::r_GetDocByAnchor(KvsRequest* q) {
  logEvent("TDBA");
  const GlobalOid g = q->object;
  int32_t err = q->idsKnown ? 0 : 38;
  uint32_t document = 0;
  if (err == 0) {
    if (isOwnServer(g.server)) {
      document = dbStub()->GetDocByAnchor(ObjectID(g.id)).value();
    } else if (RemoteServerStub* stub = getRemoteStub(g.server)) {
      ObjectID d;
      if (stub->docByAnchor(ObjectID(g.id), d)) {
        document = d.value();
      } else {
        err = stub->error();
      }
    } else {
      err = 34;
    }
  }
  // Document 0 means none was found or the call failed, and it is sent unmapped. Any other id is
  // mapped under the requested server word.
  writer()->sendGetDocByAnchor(
      q->clientRequestNumber, err,
      document == 0 ? 0u : oidMap().toLocal(GlobalOid(g.server, document)));
}

void KVSReader::r_GetAnchors(KvsRequest* q) {
  logEvent("TGAN");
  const GlobalOid g = q->object;
  int32_t err = q->idsKnown ? 0 : 38;
  ObjIdArray reply;
  if (err == 0) {
    ObjIdArray anchors;
    if (isOwnServer(g.server)) {
      dbStub()->GetAnchors(ObjectID(g.id), anchors);
    } else if (!isConfigurationServer(g.server)) {
      RemoteServerStub* stub = getRemoteStub(g.server);
      if (!stub) {
        err = 34;
      } else if (!stub->anchors(ObjectID(g.id), anchors)) {
        err = stub->error();
      }
    } else {
      GOidVector saved;
      configurationStore().getAnchors(GOid(g.id, g.server), saved);
      for (int32_t i = 0; i < saved.count(); ++i)
        reply.insert(oidMap().toLocal(GlobalOid(saved[i].high, saved[i].low)));
      err = configurationStore().error();
    }
    // Only the database and stub branches fill anchors; the configuration branch has already put
    // its ids into reply.
    for (int32_t i = 0; i < anchors.count(); ++i)
      reply.insert(oidMap().toLocal(GlobalOid(g.server, anchors[i].value())));
  }
  writer()->sendHdrErrOids(q->clientRequestNumber, err, 8, reply);
}
