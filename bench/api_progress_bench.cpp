// Progress entries through the API against the stub's own requests, over
// the real kvserver and lumastore in a network namespace of the bench's own
// (root).
//
// ZR_API_KVCSP::setProgress and getProgress of an entry holding two
// attributes and 10 message reasons, against KvStub::updateProgressStatus
// and KvStub::getProgressStatus of the same entry text on the same
// connection. Both sides run batch by batch in turn (zrbench::interleaved);
// ratio compares this thread's CPU time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/progress.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"

namespace {

typedef zrbench::BenchSession Session;

void BM_ProgressSetGetVsRaw(benchmark::State& state) {
  Session& s = Session::instance();
  if (!s.ok()) return state.SkipWithError("no session (needs root for a network namespace)");
  std::unique_ptr<ZR_API_KVCSP> api(
      new ZR_API_KVCSP(Session::kAddress, Session::instance().port()));
  ZR_API_identify_In who;
  who.user = "bench";
  who.password =
      Session::trustedPassword(zrbench::BenchServer::instance().database(), "bench").c_str();
  if (api->identify(who).error.error()) return state.SkipWithError("not identified");
  const ZR_API_startProgress_Out started = api->startProgress();
  if (started.error.error()) return state.SkipWithError("no progress entry");

  ZR_API_setProgress_In set;
  set.progress = started.progress;
  set.object.insert(ZR_API_Attribute("ZR_State", "INPROGRESS"));
  set.object.insert(ZR_API_Attribute("ZR_Progress", "40"));
  ErrorPrivate messages;
  for (int32_t i = 0; i < 10; ++i) {
    Reason r(100 + i);
    r.source = 20000;
    r.quote = ("Unlinking Title-" + std::to_string(i) + " name-" + std::to_string(i) +
               " 0xc0000210 0x0000" + std::to_string(1000 + i))
                  .c_str();
    messages.add(r);
  }
  set.messages = toApiError(messages);
  ZR_API_getProgress_In get;
  get.progress = started.progress;
  // The same entry text for the stub's side.
  const RString text =
      progress_text(set.object.private_().attributes(), messages, *set.errors.impl_());
  KvStub& stub = *api->server_()->stub();
  const ObjectID id(started.progress.rstring_());

  auto project = [&] {
    if (api->setProgress(set).error.error()) return false;
    const ZR_API_getProgress_Out out = api->getProgress(get);
    return !out.error.error() && out.messages.count() == 10;
  };
  auto baseline = [&] {
    RString back;
    return stub.updateProgressStatus(id, text) && stub.getProgressStatus(id, back) &&
           back.length() == text.length();
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "progress", 1, zrbench::timed(project), zrbench::timed(baseline));
}
BENCHMARK(BM_ProgressSetGetVsRaw)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
