// The client API as a program uses it (ZR_API::connect, the public
// headers) on the real pair with the stand-ins, against the raw client
// stub in the same run, batches interleaved:
//   - object: 1,000 reads of one document by its global id, against as
//     many KvStub::GetObject of its id;
//   - insertDocument: 200 plain documents ("Generic", 1 KB) inserted under
//     a collection given by name, content uploaded through a data
//     connection, against as many KvStub::InsDoc, which carry the text in
//     the request itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "api/cplusplus/public/zr_api.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

// The connection of the API, identified as "bench"; null when the road or
// the identification fails.
std::unique_ptr<ZR_API> benchApi(zrbench::StandInSession& road, const std::string& trusted) {
  std::unique_ptr<ZR_API> api =
      ZR_API::connect(zrbench::StandInSession::kAddress, road.port());
  ZR_API_identify_In who;
  who.user = "bench";
  who.password = trusted.c_str();
  if (api->identify(who).error.error()) return nullptr;
  return api;
}

std::string trustedPassword() {
  return zrbench::BenchSession::trustedPassword(zrbench::BenchServer::instance().database(),
                                                "bench");
}

// A collection of that name under the top collection, made by raw once;
// its id, 0 on failure.
ObjectID parentCollection(KvStub& raw, const std::string& name) {
  static ObjectID id;
  if (id.value() == 0 &&
      !raw.InsertObject(
          ("Type=Document\nDocumentType=collection\nName=" + name + "\nTitle=en:p\n").c_str(),
          "Parent=0x00000002", id))
    return ObjectID();
  return id;
}

void BM_ObjectVsGetObject(benchmark::State& state) {
  const int batch = zrbench::scaled(1000, 10);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> raw = road.client();
  if (!raw.ptr()) return state.SkipWithError("no client");
  const std::string trusted = trustedPassword();
  std::unique_ptr<ZR_API> api = benchApi(road, trusted);
  if (!api) return state.SkipWithError("no API identification");
  const std::string parent = "objbench-" + std::to_string(getpid());
  const ObjectID parentId = parentCollection(*raw, parent);
  if (parentId.value() == 0) return state.SkipWithError("no parent collection");
  // The document read: its global id for the API, its id for the stub.
  ZR_API_object_In in;
  in.object = parent.c_str();
  const ZR_API_object_Out read = api->object(in);
  ZR_API_String goid;
  if (read.error.error() || !read.object.value("GOid", goid))
    return state.SkipWithError("no global id");
  in.object = goid;

  auto project = [&] {
    for (int k = 0; k < batch; ++k)
      if (api->object(in).error.error()) return false;
    return true;
  };
  auto baseline = [&] {
    RString record;
    for (int k = 0; k < batch; ++k)
      if (!raw->GetObject(parentId, record)) return false;
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "object", batch, zrbench::timed(project), zrbench::timed(baseline));
}
BENCHMARK(BM_ObjectVsGetObject)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

void BM_InsertDocumentVsInsDoc(benchmark::State& state) {
  const int batch = zrbench::scaled(200, 2);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> raw = road.client();
  if (!raw.ptr()) return state.SkipWithError("no client");
  const std::string trusted = trustedPassword();
  std::unique_ptr<ZR_API> api = benchApi(road, trusted);
  if (!api) return state.SkipWithError("no API identification");
  const std::string parent = "objbench-" + std::to_string(getpid());
  const ObjectID parentId = parentCollection(*raw, parent);
  if (parentId.value() == 0) return state.SkipWithError("no parent collection");
  const std::string bytes(1024, 'k');
  const RString text(bytes.data(), int32_t(bytes.size()));
  static int serial = 0;
  const std::string prefix = parent + "-";

  auto project = [&] {
    for (int k = 0; k < batch; ++k) {
      const std::string name = prefix + std::to_string(serial++);
      ZR_API_insertDocument_In in;
      in.object.insert(ZR_API_Attribute("DocumentType", "Generic"));
      in.object.insert(ZR_API_Attribute("Name", name.c_str()));
      in.object.insert(ZR_API_Attribute("Title", ("en:" + name).c_str()));
      in.parent = parent.c_str();
      in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
      if (api->insertDocument(in).error.error()) return false;
    }
    return true;
  };
  auto baseline = [&] {
    for (int k = 0; k < batch; ++k) {
      const std::string name = prefix + std::to_string(serial++);
      const std::string record = "Author=bench\nDocumentType=Generic\nName=" + name +
                                 "\nTitle=en:" + name + "\nType=Document\n";
      ObjectID id;
      if (!raw->InsDoc(record.c_str(), parentId, text, id)) return false;
    }
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "insertDocument", batch, zrbench::timed(project),
                       zrbench::timed(baseline));
}
BENCHMARK(BM_InsertDocumentVsInsDoc)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
