/*
 * Runs a configuration restore through zrxImportConfiguration, using the plain restore manager
 * with an empty file name and no file manager, under reason source 30019.
 */
#include "api/apps/cplusplus/zrrestoreconf/zr_api_restoreconf.h"

#include "api/apps/cplusplus/zrrestoreconf/zrxconfimport.h"
#include "common/utils/zrassert.h"

namespace {

ZRXRestoreConfManager* makeManager(ZR_API* api, const TransparentIOPtr& input,
                                   ZR_API_APPS_Callback* callback) {
  return new ZRXRestoreConfManager(api, input, RString(), nullptr, callback);
}

// All three verbose lines are set, so a restore traces its start, the presence of a reporter and
// the object count under DEB_ZRX_CORE.
const ZRXConfImport kKind = {
    30019, makeManager, "ZR_API_restoreconf::restoreconf() !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    "ZR_API_restoreconf::restoreconf(): --------------> Restore with progress",
    "ZR_API_restoreconf::restoreconf(): Objects to restore: "};

}  // namespace

ZR_API_restoreconf::ZR_API_restoreconf(ZR_API* api) : api_(api) {
  if (api_ == nullptr)
    ::zr_assert_fail("ZR_API* not valid", "src/api/apps/cplusplus/zrrestoreconf/ZR_API_restoreconf",
                     60);
}

ZR_API_restoreconf::~ZR_API_restoreconf() {}

ZR_API_restoreconf_Out ZR_API_restoreconf::restoreconf(const ZR_API_restoreconf_In& in) {
  ZR_API_restoreconf_Out out;
  out.error = zrxImportConfiguration(api_, kKind, in.file, in.parent, in.callback, in.progress);
  return out;
}
