// The API's document insert: plain documents ("Generic") with 1 KB of
// content through ZR_API_KVCSP::insertDocument on the real pair with the
// cache stand-in taking the uploads on its passive port (20 a batch),
// against the same requests through KvStub: the parent's name query, the
// insert, the upload (spool_content, Spooler::begin, putDocument) and the
// record read back. A target of its own: its session and that of
// benchsession.h both listen on the same namespace address.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

typedef zrbench::BenchSession Session;

void BM_InsertDocumentVsKvStub(benchmark::State& state) {
  const int batch = zrbench::scaled(20, 2);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> raw = road.client();
  if (!raw.ptr()) return state.SkipWithError("no client");
  ZR_API_KVCSP api(zrbench::StandInSession::kAddress, road.port());
  ZR_API_identify_In who;
  who.user = "bench";
  const std::string trusted =
      Session::trustedPassword(zrbench::BenchServer::instance().database(), "bench");
  who.password = trusted.c_str();
  if (api.identify(who).error.error()) return state.SkipWithError("no API identification");
  // The parent collection, made once per process.
  const std::string parent = "insdocbench-" + std::to_string(getpid());
  static ObjectID parentId;
  if (parentId.value() == 0 &&
      !raw->InsertObject(
          ("Type=Document\nDocumentType=collection\nName=" + parent + "\nTitle=en:p\n").c_str(),
          "Parent=0x00000002", parentId))
    return state.SkipWithError("no parent collection");
  const std::string bytes(1024, 'k');
  const RString text(bytes.data(), int32_t(bytes.size()));
  static int serial = 0;
  const std::string prefix = parent + "-";

  auto project = [&] {
    for (int k = 0; k < batch; ++k) {
      const std::string name = prefix + std::to_string(serial++);
      AttributeList t;
      t.addValue("DocumentType", "Generic");
      t.addValue("Name", name.c_str());
      t.addValue("Title", ("en:" + name).c_str());
      ZR_API_insertDocument_In in;
      in.object = ZR_API_Object(ZR_Private_Object(t));
      in.parent = parent.c_str();
      in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
      if (api.insertDocument(in).error.error()) return false;
    }
    return true;
  };
  auto baseline = [&] {
    for (int k = 0; k < batch; ++k) {
      const std::string name = prefix + std::to_string(serial++);
      ObjIdArray ids;
      if (!raw->getObjByQuery(("Name=" + parent).c_str(), ids) || ids.count() != 1) return false;
      const std::string record = "Author=bench\nDocumentType=Generic\nName=" + name +
                                 "\nTitle=en:" + name + "\nType=Document\n";
      ObjectID id;
      if (!raw->InsertObject(record.c_str(), RString("Parent=") + ids[0].toString(), id))
        return false;
      const ContentPrivate content(ContentImplPtr(new ContentImpl_RString(text)), nullptr);
      SpoolerPtr spooler;
      INETAddress address;
      if (spool_content(*raw, content, spooler, address).error()) return false;
      spooler->begin();
      if (!raw->putDocument(RString(address.ipString()), address.port(), id, RString()))
        return false;
      RString back;
      if (!raw->retrieveObject(id, back, 0u)) return false;
    }
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "insertDocument", batch, zrbench::timed(project),
                       zrbench::timed(baseline));
}
BENCHMARK(BM_InsertDocumentVsKvStub)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
