/*
 * Runs a configuration load by handing zrxImportConfiguration the load manager and reason source
 * 30018. The shared run handles the file checks, the reporter and both import phases.
 */
#include "api/apps/cplusplus/zrloadconf/zr_api_loadconf.h"

#include "api/apps/cplusplus/zrloadconf/zrxloadconfmanager.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxconfimport.h"
#include "common/utils/zrassert.h"

namespace {

ZRXRestoreConfManager* makeManager(ZR_API* api, const TransparentIOPtr& input,
                                   ZR_API_APPS_Callback* callback) {
  return new ZRXLoadConfManager(api, input, callback);
}

// The start and progress lines are null, so they are skipped; a load traces only the object count.
const ZRXConfImport kKind = {30018, makeManager, nullptr, nullptr,
                             "ZR_API_loadconf::loadconf(): Objects to load: "};

}  // namespace

ZR_API_loadconf::ZR_API_loadconf(ZR_API* api) : api_(api) {
  if (api_ == nullptr)
    ::zr_assert_fail("ZR_API* not valid", "src/api/apps/cplusplus/zrloadconf/ZR_API_loadconf", 59);
}

ZR_API_loadconf::~ZR_API_loadconf() {}

ZR_API_loadconf_Out ZR_API_loadconf::loadconf(const ZR_API_loadconf_In& in) {
  ZR_API_loadconf_Out out;
  out.error = zrxImportConfiguration(api_, kKind, in.file, in.parent, in.callback, in.progress);
  return out;
}
