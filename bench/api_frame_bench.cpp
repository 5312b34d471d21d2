// The API frame through the real kvserver and lumastore, in a network
// namespace of the bench's own (root; kvserver refuses a loopback database
// host, so both servers are reached at 192.0.2.10 there).
//
// Object: ZR_API_KVCSP::object of an own document by global id, with an
// empty selector and with "ZR_UserLock" (one R5 request with the access
// flag), against KvStub::mapId plus KvStub::retrieveObject of the same
// object on the same kind of connection. Both sides run batch by batch in
// turn (zrbench::interleaved); ratio compares this thread's CPU time.
//
// Children: ZR_API_KVCSP::children of a collection of documents, with and
// without "ZR_RealParentCount" and "ZR_RealChildrenCount", against the least
// the listing needs: KvStub::retrieveChildren and one
// KvStub::retrieveObjectsByQuery (with the counts also one KvStub::parents
// per child; the children are documents, so no children request). The
// counter requests_per_child is the number of requests the API sends per
// child, counted once before the timing as the lines the session writes to
// its event log (one per request).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"

namespace {

typedef zrbench::BenchSession Session;

int children() { return zrbench::scaled(1000, 5); }

// The lines of the session's event log so far.
int64_t logLines() {
  std::ifstream in(zrbench::BenchServer::instance().database() + "/../kverr.log");
  int64_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// An API connection identified as the bench's system user; null on failure.
std::unique_ptr<ZR_API_KVCSP> apiClient() {
  std::unique_ptr<ZR_API_KVCSP> api(
      new ZR_API_KVCSP(Session::kAddress, Session::instance().port()));
  ZR_API_identify_In in;
  in.user = "bench";
  in.password =
      Session::trustedPassword(zrbench::BenchServer::instance().database(), "bench").c_str();
  if (api->identify(in).error.error()) return nullptr;
  return api;
}

// A collection of n documents under the top collection (made once per n);
// its name, or empty on failure.
std::string collectionOf(int n) {
  static std::map<int, std::string> made;
  if (made.count(n)) return made[n];
  SmartPtr<KvStub> c = Session::instance().client();
  if (!c.ptr()) return "";
  const std::string name = "apibench-" + std::to_string(n);
  ObjectID coll;
  if (!c->InsertObject(("Type=Document\nDocumentType=collection\nName=" + name + "\n").c_str(),
                       "Parent=0x00000002\n", coll))
    return "";
  const RString parent = RString("Parent=") + coll.toString() + "\n";
  for (int k = 0; k < n; ++k) {
    ObjectID doc;
    const std::string record = "Type=Document\nDocumentType=text\nName=" + name + "-" +
                               std::to_string(k) + "\nTitle=en:t" + std::to_string(k) + "\n";
    if (!c->InsertObject(record.c_str(), parent, doc)) return "";
  }
  return made[n] = name;
}

void BM_ObjectByGlobalIdVsRaw(benchmark::State& state) {
  const bool lock = state.range(0) != 0;
  Session& s = Session::instance();
  if (!s.ok()) return state.SkipWithError("no session (needs root for a network namespace)");
  const std::string name = collectionOf(1);
  SmartPtr<KvStub> raw = s.client();
  std::unique_ptr<ZR_API_KVCSP> api = apiClient();
  if (name.empty() || !raw.ptr() || !api) return state.SkipWithError("no object or client");
  ZR_API_object_In in;
  in.object = (name + "-0").c_str();
  const ZR_API_object_Out first = api->object(in);
  ZR_API_String goid;
  if (first.error.error() || !first.object.value("GOid", goid))
    return state.SkipWithError("object not readable");
  in.object = goid;
  if (lock) in.selector.insert("ZR_UserLock");
  uint32_t a = 0, b = 0;
  std::sscanf(goid.string(), "0x%x 0x%x", &a, &b);
  const uint32_t flag = lock ? 2 : 0;

  auto project = [&] {
    const ZR_API_object_Out out = api->object(in);
    return !out.error.error() && out.object.count() > 0;
  };
  auto baseline = [&] {
    const ObjectID id = raw->mapId(a, b);
    RString record;
    return id.value() != 0 && raw->retrieveObject(id, record, flag) && record.length() > 0;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "object", 1, zrbench::timed(project), zrbench::timed(baseline));
}
BENCHMARK(BM_ObjectByGlobalIdVsRaw)
    ->ArgName("userlock")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

void BM_ChildrenVsLeast(benchmark::State& state) {
  const bool counts = state.range(0) != 0;
  const int n = children();
  Session& s = Session::instance();
  if (!s.ok()) return state.SkipWithError("no session (needs root for a network namespace)");
  const std::string name = collectionOf(n);
  SmartPtr<KvStub> raw = s.client();
  std::unique_ptr<ZR_API_KVCSP> api = apiClient();
  if (name.empty() || !raw.ptr() || !api) return state.SkipWithError("no collection or client");
  ZR_API_children_In in;
  in.object = name.c_str();
  if (counts) {
    in.selector.insert("ZR_RealParentCount");
    in.selector.insert("ZR_RealChildrenCount");
  }
  const ObjectID coll = raw->collectionByName(name.c_str());
  // Once before counting: the connection's first listing also fetches the
  // server's type table.
  if (api->children(in).objects.count() != n) return state.SkipWithError("children failed");
  const int64_t before = logLines();
  api->children(in);
  const int64_t requests = logLines() - before;

  auto project = [&] {
    const ZR_API_children_Out out = api->children(in);
    return !out.error.error() && out.objects.count() == n;
  };
  auto baseline = [&] {
    RStringArray records;
    if (!raw->retrieveChildren(coll, records)) return false;
    ObjIdArray ids;
    for (int32_t k = 0; k < records.count(); ++k) {
      ObjectID id;
      objectIDOf(records[k], id);
      ids.append(id);
    }
    RStringArray objects;
    if (!raw->retrieveObjectsByQuery(ids, "", objects, 0) || objects.count() != n) return false;
    if (!counts) return true;
    for (int32_t k = 0; k < ids.count(); ++k) {
      ObjIdArray parents;
      if (!raw->parents(ids[k], parents)) return false;
    }
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "children", n, zrbench::timed(project), zrbench::timed(baseline));
  state.counters["requests_per_child"] = static_cast<double>(requests) / n;
}
BENCHMARK(BM_ChildrenVsLeast)
    ->ArgName("counts")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
