// The client API as a program uses it (ZR_API::connect) on the real pair
// with the cache stand-in taking the uploads on its passive port, against
// the client stub in the same run, batches interleaved:
//   - insertDocument of plain documents ("Generic") with 1 KB of content
//     under a collection given by name, against the same requests (20 a
//     batch): the parent's name query, the insert, the upload
//     (spool_content, Spooler::begin, putDocument) and the record read back;
//   - the same insertDocument against KvStub::InsDoc (200 a batch), which
//     carries the text in the request itself and leaves the store to the
//     session;
//   - object of that collection by its global id against KvStub::GetObject
//     of its id (1,000 a batch).
// A target of its own: its session and that of benchsession.h both listen
// on the same namespace address.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "api/cplusplus/private/spoolcontent.h"
#include "api/cplusplus/public/zr_api.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

typedef zrbench::BenchSession Session;

// The pair, a raw client, an API connection (both "bench"), the parent
// collection (made once per process) and the 1 KB content; why() is empty
// when all is there.
struct ApiRoad {
  ApiRoad() {
    zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
    if (!road.ok()) {
      why = "no road (needs root for a network namespace)";
      return;
    }
    raw = road.client();
    if (!raw.ptr()) {
      why = "no client";
      return;
    }
    api = ZR_API::connect(zrbench::StandInSession::kAddress, road.port());
    ZR_API_identify_In who;
    who.user = "bench";
    const std::string trusted =
        Session::trustedPassword(zrbench::BenchServer::instance().database(), "bench");
    who.password = trusted.c_str();
    if (api->identify(who).error.error()) {
      why = "no API identification";
      return;
    }
    static ObjectID made;
    if (made.value() == 0 &&
        !raw->InsertObject(
            ("Type=Document\nDocumentType=collection\nName=" + parent + "\nTitle=en:p\n").c_str(),
            "Parent=0x00000002", made))
      why = "no parent collection";
    parentId = made;
  }

  // A fresh document name.
  std::string name() {
    static int serial = 0;
    return parent + "-" + std::to_string(serial++);
  }
  // batch documents through the API.
  bool apiInserts(int batch) {
    for (int k = 0; k < batch; ++k) {
      const std::string n = name();
      ZR_API_insertDocument_In in;
      in.object.insert(ZR_API_Attribute("DocumentType", "Generic"));
      in.object.insert(ZR_API_Attribute("Name", n.c_str()));
      in.object.insert(ZR_API_Attribute("Title", ("en:" + n).c_str()));
      in.parent = parent.c_str();
      in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
      if (api->insertDocument(in).error.error()) return false;
    }
    return true;
  }
  // The record KvStub inserts for a document of that name.
  static std::string record(const std::string& n) {
    return "Author=bench\nDocumentType=Generic\nName=" + n + "\nTitle=en:" + n +
           "\nType=Document\n";
  }

  std::string why;
  SmartPtr<KvStub> raw;
  std::unique_ptr<ZR_API> api;
  const std::string parent = "insdocbench-" + std::to_string(getpid());
  ObjectID parentId;
  const std::string bytes = std::string(1024, 'k');
  const RString text = RString(bytes.data(), int32_t(bytes.size()));
};

void compare(benchmark::State& state, int batch, ApiRoad& r,
             const std::function<bool()>& baseline) {
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "insertDocument", batch,
                       zrbench::timed([&] { return r.apiInserts(batch); }),
                       zrbench::timed(baseline));
}

void BM_InsertDocumentVsKvStub(benchmark::State& state) {
  const int batch = zrbench::scaled(20, 2);
  ApiRoad r;
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  compare(state, batch, r, [&] {
    for (int k = 0; k < batch; ++k) {
      const std::string n = r.name();
      ObjIdArray ids;
      if (!r.raw->getObjByQuery(("Name=" + r.parent).c_str(), ids) || ids.count() != 1)
        return false;
      ObjectID id;
      if (!r.raw->InsertObject(ApiRoad::record(n).c_str(),
                               RString("Parent=") + ids[0].toString(), id))
        return false;
      const ContentPrivate content(ContentImplPtr(new ContentImpl_RString(r.text)), nullptr);
      SpoolerPtr spooler;
      INETAddress address;
      if (spool_content(*r.raw, content, spooler, address).error()) return false;
      spooler->begin();
      if (!r.raw->putDocument(RString(address.ipString()), address.port(), id, RString()))
        return false;
      RString back;
      if (!r.raw->retrieveObject(id, back, 0u)) return false;
    }
    return true;
  });
}
BENCHMARK(BM_InsertDocumentVsKvStub)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

void BM_InsertDocumentVsInsDoc(benchmark::State& state) {
  const int batch = zrbench::scaled(200, 2);
  ApiRoad r;
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  compare(state, batch, r, [&] {
    for (int k = 0; k < batch; ++k) {
      ObjectID id;
      if (!r.raw->InsDoc(ApiRoad::record(r.name()).c_str(), r.parentId, r.text, id))
        return false;
    }
    return true;
  });
}
BENCHMARK(BM_InsertDocumentVsInsDoc)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace

namespace {

void BM_ObjectVsGetObject(benchmark::State& state) {
  const int batch = zrbench::scaled(1000, 10);
  ApiRoad r;
  if (!r.why.empty()) return state.SkipWithError(r.why.c_str());
  ZR_API_object_In in;
  in.object = r.parent.c_str();
  const ZR_API_object_Out read = r.api->object(in);
  ZR_API_String goid;
  if (read.error.error() || !read.object.value("GOid", goid))
    return state.SkipWithError("no global id");
  in.object = goid;
  zrbench::Quiet quiet;
  zrbench::interleaved(
      state, "object", batch,
      zrbench::timed([&] {
        for (int k = 0; k < batch; ++k)
          if (r.api->object(in).error.error()) return false;
        return true;
      }),
      zrbench::timed([&] {
        RString record;
        for (int k = 0; k < batch; ++k)
          if (!r.raw->GetObject(r.parentId, record)) return false;
        return true;
      }));
}
BENCHMARK(BM_ObjectVsGetObject)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
