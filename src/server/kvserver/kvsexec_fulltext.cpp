// Full-text query executors (codes 34 and 35): the own full-text server
// through the session's FtStub, and collection queries spread over the
// servers of their collections, merged into one document list.
#include <cstdio>
#include <string>
#include <vector>

#include "common/fulltext/common/doclist.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/oidmap.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// The class of the full-text server's errors, in bits 8 to 15.
const int32_t kFullTextClass = 2 << 8;

// Traces of these executors: the verbose flag or the session
// configuration's debug switch.
bool ftTrace() {
  const KvConfiguration* c = KvConfiguration::instance();
  return verbose_flag != 0 || (c != nullptr && c->debug());
}

// "xx:query" names the language xx when the first ":" is the third
// character; otherwise the language is "en" and the whole text the query.
void splitLanguage(const RString& text, RString& language, RString& query) {
  const std::string t(text.chars(), static_cast<size_t>(text.length()));
  const size_t colon = t.find(':');
  if (colon == 2) {
    language = RString(t.data(), 2);
    query = RString(t.data() + 3, static_cast<int>(t.size() - 3));
    return;
  }
  language = "en";
  query = text;
}

void addDocument(FtDocList& list, LocalOid id, const Features& features) {
  list.add(new FtDocListNode(new FtDocument(ObjectID(id), features)));
}

}  // namespace

void KVSReader::r_GetObjByFtQuery(KvsRequest* q) {
  logEvent("TFTQ");
  RString language, query;
  splitLanguage(q->text1, language, query);
  FtDocList reply;
  int32_t err = 0;
  if (query.length() == 0) {
    err = 23;
  } else {
    FtDocList found;
    FtStub* ft = ftStub();
    if (!ft->queryCompound(query, found, language)) {
      err = ft->error() | kFullTextClass;
      if (ftTrace())
        std::fprintf(stderr, "FullTextError: queryCompound: %d\n", static_cast<int>(ft->error()));
    } else {
      if (ftTrace())
        std::fprintf(stderr, "KVSReader::r_GetObjByFtQuery(): found %d\n",
                     static_cast<int>(found.count()));
      for (FtDocListNode* n = found.first(); n != nullptr; n = found.next(n))
        addDocument(reply, oidMap().toLocal(GlobalOid(0, n->doc->id.value())), n->doc->features);
    }
  }
  writer()->sendDocList(q->clientRequestNumber, 34, err, reply);
}

void KVSReader::r_GETOBJBYFTQUERYCOLL(KvsRequest* q) {
  logEvent("TFTC");
  int32_t err = q->idsKnown ? 0 : 38;
  FtDocList reply;
  ObjIdArray seen;
  struct Pending {
    uint32_t server;
    PendingRequest* sent;
  };
  std::vector<Pending> pending;
  // Waits for every query sent so far, in the order sent; each answer's
  // documents join the reply unless their local id is there already.
  auto collect = [&]() {
    for (const Pending& p : pending) {
      RemoteServerStub* stub = getRemoteStub(p.server);
      if (stub == nullptr) {
        err = 34;
        continue;
      }
      FtDocList answer;
      if (!stub->waitGetObjByFtQueryColl(p.sent, answer))
        err = stub->error() != 0 ? stub->error() : 34;
      for (FtDocListNode* n = answer.first(); n != nullptr; n = answer.next(n)) {
        const LocalOid local = oidMap().toLocal(GlobalOid(p.server, n->doc->id.value()));
        if (!seen.insert(ObjectID(local))) {
          if (ftTrace()) std::fprintf(stderr, "MAPPED ID EXIST 0x%08x 0x%08x\n", local, p.server);
          continue;
        }
        addDocument(reply, local, n->doc->features);
      }
    }
    pending.clear();
  };

  RString language, query;
  splitLanguage(q->text1, language, query);
  if (err == 0 && query.length() == 0) err = 23;
  if (err == 0) {
    ObjIdArray local;
    uint32_t server = 0;
    ObjIdArray part;
    q->ids.rewind();
    while (err == 0 && q->ids.nextServer(server, part)) {
      if (breakFlag()) {
        err = 36;
        break;
      }
      if (isOwnServer(server)) {
        local.unite(part);
        continue;
      }
      RemoteServerStub* stub = getRemoteStub(server);
      if (stub == nullptr && remoteServers().count() >= remoteServerLimit_) {
        // The cache is full of stubs awaiting answers: take those first.
        collect();
        if (err != 0) break;
        stub = getRemoteStub(server);
      }
      if (stub == nullptr) {
        err = 34;
        break;
      }
      if (part.remove(ObjectID(0u))) part.insert(ObjectID(2u));
      PendingRequest* sent = stub->sendGetObjByFtQueryColl(q->text1, part);
      if (ftTrace()) std::fprintf(stderr, "%s0x%08x\n", sent ? "SENT to " : "NOT SENT to ", server);
      pending.push_back({server, sent});
    }
    if (err == 0 && local.count() > 0) {
      FtDocList found;
      if (ftStub()->queryCompound(query, found, language)) {
        LocalOidList all;
        static_cast<ObjIdArray&>(all) = found.ids();
        ObjIdArray inside;
        ObjIdArray batch;
        while (all.nextBatch(maxInColl_(), batch)) {
          if (ftTrace())
            std::fprintf(
                stderr,
                "KVSReader::r_GETOBJBYFTQUERYCOLL: InCollections %d ids in %d collections\n",
                static_cast<int>(batch.count()), static_cast<int>(local.count()));
          ObjIdArray collections(local);
          dbStub()->InCollections(batch, collections);
          inside.unite(batch);
        }
        if (ftTrace())
          std::fprintf(stderr, "KVSReader::r_GETOBJBYFTQUERYCOLL: InCollections done\n");
        found.restrictTo(inside);
        for (FtDocListNode* n = found.first(); n != nullptr; n = found.next(n)) {
          const LocalOid id = oidMap().toLocal(GlobalOid(0, n->doc->id.value()));
          if (!seen.insert(ObjectID(id))) {
            if (ftTrace()) std::fprintf(stderr, "MAPPED ID EXIST 0x%08x default\n", id);
            continue;
          }
          addDocument(reply, id, n->doc->features);
        }
      } else if (ftTrace()) {
        std::fprintf(stderr, "FullTextError: queryCompound: %d\n",
                     static_cast<int>(ftStub()->error()));
      }
    }
  }
  // Whatever was sent is collected, also after an error that ended the walk.
  collect();
  reply.sort(0);
  writer()->sendDocList(q->clientRequestNumber, 35, err, reply);
}
