// The database server's version and configuration requests over loopback,
// each against a request pair or read of about the same soup and table work
// without the version rows, in one run against the real lumastore program:
//   CheckOutCheckIn     one CHECKOUTVERSION plus one CHECKINVERSION of a
//                       document (the copy with its anchor, the version
//                       rows, the move of the names and collection rows);
//   InsDocChange        one INSDOC plus one CHANGEOBJECT (the baseline);
//   GetObjectsVersioned GETOBJECTS of 200 documents under version control
//                       (each text carries its own row's version line);
//   GetObjectsPlain     GETOBJECTS of 200 documents without versions;
//   ConfigHistory       ZR_GET_CONFIGURATION_HISTORY of a root with 1,000
//                       entries;
//   GetObjectsMetaInfo  GETOBJECTS of the same 1,000 meta-information
//                       objects (the baseline).
// The figures are the time per request pair or request; the ratios are
// read from them. Check-outs cycle over a pool of documents so that each
// history stays short (every row of a sequence is rewritten when its
// committed version changes).
#include <benchmark/benchmark.h>

#include <string>

#include "kit/lumastoreserver.h"
#include "kit/smoke.h"

namespace {

using zrbench::BenchClient;
using zrbench::BenchServer;

const uint32_t kX = 4294967295u;

// A collection under the root, made by a system session.
uint32_t makeCollection(BenchClient& sys, const std::string& name) {
  DbReply r;
  const std::string text = "Type=Document\nDocumentType=collection\nName=" + name + "\n";
  if (!sys.call(DbCode::INSCOLL, {DbArg::u(2), DbArg::s(text.c_str())}, r) || r.error != 0)
    return 0;
  return r.id.value();
}

// count documents under parent, each with one anchor; their ids to ids.
bool insertDocuments(BenchClient& c, uint32_t parent, const std::string& prefix, int count,
                     ObjIdArray& ids) {
  for (int i = 0; i < count; ++i) {
    const std::string text =
        "Type=Document\nDocumentType=text\nName=" + prefix + std::to_string(i) + "\n";
    DbReply r, a;
    if (!c.call(DbCode::INSDOC, {DbArg::u(parent), DbArg::s(text.c_str())}, r) || r.error != 0)
      return false;
    if (!c.call(DbCode::INSANCH,
                {DbArg::i(0), DbArg::u(r.id.value()), DbArg::u(0), DbArg::s("Type=Anchor\n"),
                 DbArg::s("")},
                a) ||
        a.error != 0)
      return false;
    ids.insert(r.id);
  }
  return true;
}

bool checkInAll(BenchClient& c, const ObjIdArray& ids) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    DbReply r;
    if (!c.call(DbCode::CHECKINVERSION,
                {DbArg::u(ids[i]), DbArg::u(kX), DbArg::u(kX), DbArg::c("")}, r) ||
        r.error != 0)
      return false;
  }
  return true;
}

struct World {
  bool ok = false;
  BenchClient sys;
  uint32_t collection = 0;
  ObjIdArray pool;       // versioned documents for check-out and check-in
  ObjIdArray versioned;  // 200 versioned documents
  ObjIdArray plain;      // 200 documents without versions
  uint32_t root = 0;     // a collection with 1,000 configurations
  ObjIdArray metaInfo;
  int next = 0;

  static World& instance() {
    static World* w = [] {
      World* m = new World;
      BenchServer& server = BenchServer::instance();
      if (!server.ok() || !server.login(m->sys, "boss", true)) return m;
      m->collection = makeCollection(m->sys, "versions");
      m->ok = m->collection != 0 &&
              insertDocuments(m->sys, m->collection, "pool", zrbench::scaled(500, 2), m->pool) &&
              checkInAll(m->sys, m->pool) &&
              insertDocuments(m->sys, m->collection, "versioned", zrbench::scaled(200, 3),
                              m->versioned) &&
              checkInAll(m->sys, m->versioned) &&
              insertDocuments(m->sys, m->collection, "plain", zrbench::scaled(200, 3), m->plain);
      m->root = makeCollection(m->sys, "configured");
      // The meta-information objects are made one after the other right
      // after the root, so their ids follow it.
      const int entries = zrbench::scaled(1000, 3);
      for (int i = 0; m->ok && i < entries; ++i) {
        DbReply r;
        m->ok = m->sys.call(DbCode::ZR_INSERT_CONFIGURATION,
                            {DbArg::u(m->root), DbArg::u(1), DbArg::u(static_cast<uint32_t>(i)),
                             DbArg::c("saved")},
                            r) &&
                r.error == 0;
        m->metaInfo.insert(ObjectID(m->root + 1 + static_cast<uint32_t>(i)));
      }
      return m;
    }();
    return *w;
  }
};

void BM_CheckOutCheckIn(benchmark::State& state) {
  World& w = World::instance();
  if (!w.ok) return state.SkipWithError("set-up failed (root needed for the network namespace)");
  for (auto _ : state) {
    const uint32_t doc = w.pool[w.next++ % w.pool.count()].value();
    DbReply out, in;
    if (!w.sys.call(DbCode::CHECKOUTVERSION, {DbArg::u(doc)}, out) || out.error != 0)
      return state.SkipWithError("CHECKOUTVERSION failed");
    if (!w.sys.call(DbCode::CHECKINVERSION,
                    {DbArg::u(out.id), DbArg::u(kX), DbArg::u(kX), DbArg::c("bench")}, in) ||
        in.error != 0)
      return state.SkipWithError("CHECKINVERSION failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckOutCheckIn)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_InsDocChange(benchmark::State& state) {
  World& w = World::instance();
  if (!w.ok) return state.SkipWithError("set-up failed (root needed for the network namespace)");
  for (auto _ : state) {
    const std::string text =
        "Type=Document\nDocumentType=text\nName=baseline" + std::to_string(w.next++) + "\n";
    DbReply made, changed;
    if (!w.sys.call(DbCode::INSDOC, {DbArg::u(w.collection), DbArg::s(text.c_str())}, made) ||
        made.error != 0)
      return state.SkipWithError("INSDOC failed");
    if (!w.sys.call(DbCode::CHANGEOBJECT, {DbArg::u(made.id), DbArg::s("add Title=en:changed")},
                    changed) ||
        changed.error != 0)
      return state.SkipWithError("CHANGEOBJECT failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsDocChange)
    ->Apply(zrbench::minTime<3>)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void getObjects(benchmark::State& state, const ObjIdArray& ids) {
  World& w = World::instance();
  if (!w.ok) return state.SkipWithError("set-up failed (root needed for the network namespace)");
  for (auto _ : state) {
    DbReply r;
    if (!w.sys.call(DbCode::GETOBJECTS, {DbArg::i(1), DbArg::a(ids)}, r) || r.count != ids.count())
      return state.SkipWithError("GETOBJECTS failed");
  }
  state.SetItemsProcessed(state.iterations() * ids.count());
}

void BM_GetObjectsVersioned(benchmark::State& state) {
  getObjects(state, World::instance().versioned);
}
BENCHMARK(BM_GetObjectsVersioned)
    ->Apply(zrbench::minTime<2>)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GetObjectsPlain(benchmark::State& state) { getObjects(state, World::instance().plain); }
BENCHMARK(BM_GetObjectsPlain)
    ->Apply(zrbench::minTime<2>)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ConfigHistory(benchmark::State& state) {
  World& w = World::instance();
  if (!w.ok) return state.SkipWithError("set-up failed (root needed for the network namespace)");
  for (auto _ : state) {
    DbReply r;
    if (!w.sys.call(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(w.root)}, r) || r.error != 0 ||
        r.count != w.metaInfo.count())
      return state.SkipWithError("ZR_GET_CONFIGURATION_HISTORY failed");
  }
  state.SetItemsProcessed(state.iterations() * w.metaInfo.count());
}
BENCHMARK(BM_ConfigHistory)
    ->Apply(zrbench::minTime<2>)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GetObjectsMetaInfo(benchmark::State& state) {
  getObjects(state, World::instance().metaInfo);
}
BENCHMARK(BM_GetObjectsMetaInfo)
    ->Apply(zrbench::minTime<2>)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
