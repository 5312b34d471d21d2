// One own object read by its global id through the API's retrieval
// (get_object: the id mapped by get_objectid, the record read with the R5
// request and written back in name order), against the two stub requests
// it costs (KvStub::mapId and KvStub::retrieveObject) on another connection
// of the same kind, side by side (zrbench::interleaved), with an empty
// selector and with "ZR_UserLock" (flag 2: the access and lock attributes
// in the same request). Through the session server beside the bench's
// lumastore, in a network namespace of the bench's own (root).
//
// Counters: ratio (CPU time of this thread: the client's share) and
// wall_ratio (API / requests in wall time, the figure that counts).
#include <benchmark/benchmark.h>

#include <string>

#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/objectid.h"
#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

const int kReadsPerBatch = 100;

// The object, made once, and its global id text and words.
struct Own {
  bool ok = false;
  RString goid;
  uint32_t first = 0, second = 0;
};

const Own& own() {
  static Own* o = nullptr;
  if (o) return *o;
  o = new Own;
  SmartPtr<KvStub> c = zrbench::BenchSession::instance().client();
  if (!c.ptr()) return *o;
  const ObjectID root = c->collectionByName("rootcollection");
  ObjectID id;
  RString record;
  if (root.value() == 0 ||
      !c->InsertObject("Type=Document\nDocumentType=text\nName=lookup-bench\nTitle=en:Bench\n"
                       "Keyword=bench\n",
                       "Parent=" + root.toString() + "\n", id) ||
      !c->GetObject(id, record))
    return *o;
  o->goid = valueOf(record, "GOid=");
  o->ok = parse_goid(o->goid.chars(), o->first, o->second);
  return *o;
}

void BM_ObjectByGlobalId(benchmark::State& state) {
  const bool lock = state.range(0) != 0;
  zrbench::BenchSession& session = zrbench::BenchSession::instance();
  if (!session.ok())
    return state.SkipWithError("no session server (needs root for a network namespace)");
  const Own& o = own();
  if (!o.ok) return state.SkipWithError("could not make the object");
  SmartPtr<KvStub> api = session.client(), plain = session.client();
  if (!api.ptr() || !plain.ptr()) return state.SkipWithError("no clients");
  RStringSet selector;
  if (lock) selector.insert("ZR_UserLock");
  RString apiRecord, rawRecord;

  auto project = zrbench::timed([&] {
    for (int k = 0; k < kReadsPerBatch; ++k)
      if (get_object(*api, o.goid, selector, apiRecord, "").error()) return false;
    return true;
  });
  auto raw = zrbench::timed([&] {
    for (int k = 0; k < kReadsPerBatch; ++k) {
      const ObjectID id = plain->mapId(o.first, o.second);
      if (plain->error() != 0 || !plain->retrieveObject(id, rawRecord, lock ? 2u : 0u))
        return false;
    }
    return true;
  });
  zrbench::interleaved(state, "api", kReadsPerBatch, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["api_wall_s"] / rawWall : 0;
  state.SetLabel(std::string(lock ? "ZR_UserLock, " : "empty selector, ") +
                 std::to_string(apiRecord.length()) + " bytes");
}
BENCHMARK(BM_ObjectByGlobalId)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(40, 1))
    ->UseManualTime();

}  // namespace
