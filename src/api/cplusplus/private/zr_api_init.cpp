#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/public/zr_api.h"
#include "common/kestova/kvwhat.h"
#include "common/server/kvstub.h"
#include "common/utils/zrassert.h"

namespace {

// Built on first use: the library may be linked into any program.
struct InitState {
  RString what;
  RString program;
};

InitState& state() {
  static InitState* s = new InitState;
  return *s;
}

}  // namespace

ZR_API::InitOut ZR_API::init(const InitIn& in) {
  InitOut out;
  state().what = in.whatString;
  state().program = in.programPath;
  // The first identification of every client connection sends it.
  KvStub::setClientIdentification(in.whatString);
  if (in.debugLevel != kKeepDebugLevel) verbose_flag = in.debugLevel;
  if (!KVWhat(in.whatString).ok()) {
    // A warning: the program runs on with the text it gave.
    out.error = toApiError(ErrorPrivate().add(make_api_warning(kBadWhatString)));
    zr_tracef("ZR_API::init(): not a what-string: %s", in.whatString.chars());
  }
  return out;
}

const RString& ZR_API::whatString() { return state().what; }

const RString& ZR_API::programPath() { return state().program; }
