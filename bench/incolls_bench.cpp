// Membership of many own objects in one collection (code 33) through the
// session server, against the same database requests sent straight to
// lumastore, side by side (zrbench::interleaved), in a network namespace of
// the bench's own (root).
//
// One collection holds 10,000 documents. The session cuts the object list
// into slices of MAXINCOLL ids (default 30: 334 INCOLLSCLUSTER requests),
// each sent with the collection, and unites the answers; the baseline
// sends those slices itself from one client. Both sides must find every
// document. Counters: requests (database requests per batch), ratio (CPU
// time of this thread, which for the session side is only the client's
// share) and wall_ratio (session / baseline wall time: the figure that
// counts, as the work happens in the servers).
#include <benchmark/benchmark.h>

#include <string>

#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/smoke.h"

namespace {

const uint32_t kTop = 2;        // the database's top collection
const int32_t kMaxInColl = 30;  // the session server's default MAXINCOLL

int documents() { return zrbench::scaled(10000, 100); }

// The collection and its documents, made once.
struct Members {
  bool ok = false;
  uint32_t collection = 0;
  ObjIdArray ids;
};

const Members& members() {
  static Members* m = nullptr;
  if (m) return *m;
  m = new Members;
  zrbench::BenchClient db;
  if (!zrbench::BenchServer::instance().login(db, "bench", true)) return *m;
  DbReply r;
  if (!db.call(DbCode::INSCOLL,
               {DbArg::u(kTop), DbArg::s("Type=Document\nDocumentType=collection\nName=incolls\n")},
               r) ||
      r.error != 0)
    return *m;
  m->collection = r.id.value();
  for (int k = 0; k < documents(); ++k) {
    const std::string rec = "Type=Document\nDocumentType=text\nName=incolls" + std::to_string(k) +
                            "\nTitle=en:Member " + std::to_string(k) + "\n";
    if (!db.call(DbCode::INSDOC, {DbArg::u(m->collection), DbArg::s(rec.c_str())}, r) ||
        r.error != 0)
      return *m;
    m->ids.insert(r.id);
  }
  m->ok = true;
  return *m;
}

void BM_InCollsCluster(benchmark::State& state) {
  zrbench::BenchSession& session = zrbench::BenchSession::instance();
  if (!session.ok())
    return state.SkipWithError("no session server (needs root for a network namespace)");
  const Members& m = members();
  if (!m.ok) return state.SkipWithError("could not make the documents");
  SmartPtr<KvStub> c = session.client();
  zrbench::BenchClient db;
  if (!c.ptr() || !zrbench::BenchServer::instance().login(db, "bench", true))
    return state.SkipWithError("no clients");
  ObjIdArray collection;
  collection.insert(ObjectID(m.collection));
  const int32_t slices = (m.ids.count() + kMaxInColl - 1) / kMaxInColl;

  auto project = zrbench::timed([&] {
    ObjIdArray first(m.ids);
    return c->InCollsCluster(first, collection) && first == m.ids;
  });
  auto raw = zrbench::timed([&] {
    ObjIdArray found;
    for (int32_t start = 0; start < m.ids.count(); start += kMaxInColl) {
      const ObjIdArray slice(m.ids, start, kMaxInColl);
      DbReply r;
      if (!db.call(DbCode::INCOLLSCLUSTER, {DbArg::a(slice), DbArg::a(collection)}, r))
        return false;
      found.unite(r.ids);
    }
    return found == m.ids;
  });
  zrbench::interleaved(state, "session", m.ids.count(), project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["session_wall_s"] / rawWall : 0;
  state.counters["requests"] = slices;
  state.SetLabel(std::to_string(m.ids.count()) + " own ids, one collection");
}
BENCHMARK(BM_InCollsCluster)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(20, 1))
    ->UseManualTime();

}  // namespace
