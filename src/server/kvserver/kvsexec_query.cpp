// Key query executors (codes 9, 10, 11, 49 and 80): key queries on the own
// database or a saved configuration's names, collection queries spread over
// the servers of their collections, and records of id lists in bulk.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsops.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/serversettings.h"

using namespace kvsexec;

namespace {

const int32_t kHitLimit = 10000;

// The detail's number: the negated error, or the count when there is none.
RString countOrError(int32_t err, int32_t count) {
  return idText(err != 0 ? static_cast<uint32_t>(-err) : static_cast<uint32_t>(count));
}

// A query naming a saved configuration: "<name>-0xff......"; false for any
// other text.
bool configurationName(const RString& query, RString& name, uint32_t& configuration) {
  const std::string q(query.chars(), static_cast<size_t>(query.length()));
  const size_t dash = q.rfind('-');
  if (dash == std::string::npos || dash < 1) return false;
  const std::string tail = q.substr(dash + 1);
  if (tail.size() != 10 || tail.compare(0, 4, "0xff") != 0) return false;
  for (size_t i = 2; i < tail.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(tail[i]))) return false;
  configuration = static_cast<uint32_t>(std::strtoul(tail.c_str() + 2, nullptr, 16));
  name = q.substr(0, dash).c_str();
  return true;
}

struct Entry {
  uint32_t server;
  uint32_t id;
  RString record;
};

// The client's form of a list of records: sorted by id as unsigned numbers,
// one entry per id (the first of repeats), so that the ascending id array
// without repeats, the lengths and the records stay in step.
struct SortedRecords {
  ObjIdArray ids;
  std::vector<int32_t> lengths;
  RString text;
};

SortedRecords sortedOnePerId(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.id < b.id; });
  SortedRecords out;
  for (const Entry& e : entries) {
    if (!out.ids.insert(ObjectID(e.id))) continue;
    out.lengths.push_back(e.record.length());
    out.text += e.record;
  }
  return out;
}

}  // namespace

void KVSReader::r_GetObjByQuery(KvsRequest* q) {
  const RString& query = q->text1;
  ObjIdArray result;
  int32_t err = 0;
  RString name;
  uint32_t configuration = 0;
  if (configurationName(query, name, configuration)) {
    GOidVector found;
    RString unused;
    ConfigurationStore& store = configurationStore();
    if (store.getObjectByName(configuration, name.chars(), unused, found)) {
      for (int32_t i = 0; i < found.count(); ++i)
        result.insert(oidMap().toLocal(GlobalOid(found[i].high, found[i].low)));
    } else {
      err = store.error() != 0 ? store.error() : 8;
    }
  } else if (query.length() > 0) {
    ObjIdArray ids;
    if (!queryIds(query, ids)) err = 35;
    for (int32_t i = 0; i < ids.count() && i < kHitLimit; ++i)
      result.insert(oidMap().toLocal(GlobalOid(0, ids[i].value())));
  }
  logEvent_detail("TOBQ", RString(" ") + countOrError(err, result.count()) + " :" + query);
  writer()->sendHdrFlagOids(q->clientRequestNumber, 9, err, result);
}

void KVSReader::r_GetObjByQueryColl(KvsRequest* q) {
  const RString& query = q->text1;
  ObjIdArray result;
  int32_t err = q->idsKnown ? 0 : 38;
  int32_t localHits = 0;
  RString ownColls;
  struct Pending {
    uint32_t server;
    PendingRequest* sent;
  };
  std::vector<Pending> pending;
  // Waits for every query sent so far, in the order sent.
  auto collect = [&](const char* label) {
    for (const Pending& p : pending) {
      if (verbose_flag) std::fprintf(stderr, "%s0x%08x\n", label, p.server);
      RemoteServerStub* stub = getRemoteStub(p.server);
      if (!stub) {
        err = 34;
        continue;
      }
      ObjIdArray ids;
      if (!stub->waitGetObjByQueryColl(p.sent, ids)) err = stub->error() != 0 ? stub->error() : 34;
      for (int32_t i = 0; i < ids.count(); ++i)
        result.insert(oidMap().toLocal(GlobalOid(p.server, ids[i].value())));
    }
    pending.clear();
  };

  if (err == 0 && query.length() > 0) {
    if (verbose_flag)
      std::fprintf(stderr, "TQCO: GlobColls: %d\n#colls: %d\n", q->ids.count(), q->ids.count());
    ObjIdArray local;
    uint32_t server = 0;
    ObjIdArray part;
    q->ids.rewind();
    while (q->ids.nextServer(server, part)) {
      if (breakFlag()) {
        err = 36;
        break;
      }
      if (err != 0 && err != 34) break;
      if (isOwnServer(server)) {
        local.unite(part);
        continue;
      }
      if (verbose_flag)
        std::fprintf(stderr, "Server: 0x%08x\nPartColls: %d\n", server, part.count());
      RemoteServerStub* stub = getRemoteStub(server);
      if (!stub && remoteServers().count() >= remoteServerLimit_) {
        // The cache is full of stubs awaiting answers: take those first.
        collect("LIMIT_COLLECT_DATA (server): ");
        if (err == 0 || err == 34) stub = getRemoteStub(server);
      }
      if (!stub) {
        err = 34;
        continue;
      }
      if (part.remove(ObjectID(0u))) part.insert(ObjectID(2u));
      PendingRequest* sent = stub->sendGetObjByQueryColl(query, part);
      if (verbose_flag)
        std::fprintf(stderr, "%s0x%08x\n", sent ? "SENT to " : "NOT SENT to ", server);
      pending.push_back({server, sent});
    }
    if ((err == 0 || err == 34) && local.count() > 0) {
      if (verbose_flag) std::fprintf(stderr, "Server: default\nPartColls: %d\n", local.count());
      ObjIdArray hits;
      const int32_t rc = queryInCluster(query, local, hits);
      if (rc != 0) err = rc;
      for (int32_t i = 0; i < hits.count(); ++i)
        result.insert(oidMap().toLocal(GlobalOid(0, hits[i].value())));
      localHits = hits.count();
      for (int32_t i = 0; i < local.count(); ++i)
        ownColls += RString(" ") + idText(local[i].value());
    }
    collect("COLLECT_DATA (server): ");
  }
  logEvent_detail("TQCO", RString(" ") + countOrError(err, localHits) + ownColls + " :" + query);
  writer()->sendHdrFlagOids(q->clientRequestNumber, 10, err, result);
}

namespace {

// ObjectByIdQuery (retrieve false: the flag) and RetrieveObjects (true: the
// version selector): the records of every id of the list, in the client
// form, one entry per local id, sorted by it as unsigned numbers.
void recordsById(KVSReader& r, KvsRequest* q, bool retrieve) {
  const RString& filter = q->text1;
  const uint32_t flagOrSelection = retrieve ? q->selection : (q->flag ? 1u : 0u);
  DBStub* db = r.dbStub();
  ObjectRecordList list;
  int32_t err = q->idsKnown ? 0 : 38;
  ObjIdArray local;
  uint32_t server = 0;
  ObjIdArray run;
  q->ids.rewind();
  while (err == 0 && q->ids.nextServer(server, run)) {
    if (isOwnServer(server)) {
      local.unite(run);
      continue;
    }
    if (!isConfigurationServer(server)) {
      if (run.remove(ObjectID(0u))) {
        RString root;
        if (r.remoteRootRecord(server, root) == 0)
          list.append(new ObjectRecordItem(server, 0, root));
      }
      // Objects this database replicates are read here.
      ObjectIDVector replicas;
      if (run.count() > 0 && db->chkRepl(ObjectID(server), run, replicas) &&
          replicas.count() == run.count()) {
        ObjIdArray rest;
        for (int32_t i = 0; i < run.count(); ++i) {
          if (replicas[i].value() != 0) {
            local.insert(replicas[i]);
          } else {
            rest.insert(run[i]);
          }
        }
        run = rest;
      }
    }
    const int32_t before = list.count();
    err = retrieve ? r.fetchObjectList_remoteRetrieve(filter, server, run, list, flagOrSelection)
                   : r.fetchObjectList_remote(filter, server, run, list,
                                              static_cast<int32_t>(flagOrSelection));
    if (verbose_flag) std::fprintf(stderr, "fetched remote: %d\n", list.count() - before);
  }
  if (err == 0 && local.count() > 0) {
    const int32_t before = list.count();
    err = retrieve ? r.fetchObjectList_retrieve(filter, local, list, flagOrSelection)
                   : r.fetchObjectList(filter, local, list, static_cast<int32_t>(flagOrSelection));
    if (verbose_flag) std::fprintf(stderr, "fetched default: %d\n", list.count() - before);
  }

  // Client form; an entry's id becomes the local id of its identity.
  std::vector<Entry> entries;
  const bool distributed = !r.oidMap().isDefaultServer();
  for (IntrusiveListNode* n = list.first(); n; n = list.next(n)) {
    ObjectRecordItem* item = static_cast<ObjectRecordItem*>(n);
    Entry e{item->server, item->id, item->record};
    GlobalOid identity(e.server, e.id);
    GlobalOid remote;
    if (distributed && remoteIdOf(e.record, remote)) {
      if (isOwnServer(remote.server)) {
        // Read as every own record is: its "Dest=" values become the
        // client's ids (a raw database id would name another object).
        RString own;
        const bool ok = retrieve ? r.retrieveObject(ObjectID(remote.id), own, flagOrSelection)
                                 : r.GetObject(ObjectID(remote.id), own);
        if (!ok) continue;
        e.record = own;
        identity = GlobalOid(0, remote.id);
      } else {
        identity = remote;
      }
    }
    if (distributed) {
      r.clientRecord(identity, e.record);
      e.id = r.oidMap().toLocal(identity);
    } else {
      r.clientRecordDefault(identity, e.record);
    }
    entries.push_back(e);
  }

  // A dummy and the object it stands for share one local id.
  const SortedRecords sorted = sortedOnePerId(entries);
  logEvent_detail("TQID", RString(" ") + idText(static_cast<uint32_t>(sorted.ids.count())));
  if (retrieve) {
    r.writer()->sendHdrErrObjects(q->clientRequestNumber, 80, err, sorted.ids,
                                  sorted.lengths.data(), sorted.text);
  } else {
    r.writer()->sendObjectByIdQuery(q->clientRequestNumber, err, sorted.ids, sorted.lengths.data(),
                                    sorted.text);
  }
}

}  // namespace

void KVSReader::r_ObjectByIdQuery(KvsRequest* q) { recordsById(*this, q, false); }

void KVSReader::r_RetrieveObjects(KvsRequest* q) { recordsById(*this, q, true); }

void KVSReader::r_GetObjectStats(KvsRequest* q) {
  const int32_t err = q->idsKnown ? 0 : 38;
  int32_t batchSize = ServerSettings::instance().maxInColl;
  if (batchSize < 1) batchSize = 1;
  // Every record with its own id. Own ids of different server words (0 and
  // the server id) can make a later batch hold smaller or repeated ids.
  std::vector<Entry> entries;
  ObjIdArray batch;
  auto send = [&] {
    if (batch.count() == 0) return;
    DbLengths lengths;
    RString text;
    const int32_t n = dbStub()->GetObjectStats(batch, lengths, text);
    // batch now holds the reply's ids; a reply whose ids and lengths do not
    // agree adds nothing.
    if (n > 0 && batch.count() == n && lengths.count() == n) {
      int32_t at = 0;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t length = lengths[k];
        if (length < 0 || length > text.length() - at) break;
        entries.push_back(
            Entry{0, batch[k].value(), length > 0 ? text.substr(at, at + length - 1) : RString()});
        at += length;
      }
    }
    batch.clear();
  };
  for (int32_t i = 0; i < q->ids.count(); ++i) {
    const GlobalOid& g = q->ids[i];
    if (isOwnServer(g.server)) batch.insert(ObjectID(g.id));
    if ((i + 1) % (batchSize + 1) == 0) send();
  }
  send();
  const SortedRecords sorted = sortedOnePerId(entries);
  if (sorted.ids.count() == 0 && verbose_flag)
    std::fprintf(stderr, "  no objects received from database server\n");
  writer()->sendGetObjectStats(q->clientRequestNumber, err, sorted.ids, sorted.lengths,
                               sorted.text);
  logEvent_detail("TGOS", RString(" ") + idText(static_cast<uint32_t>(sorted.ids.count())));
}
