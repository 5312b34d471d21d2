/*
 * Runs a configuration save over one API connection: saveconf checks the file name, sets up a
 * ZRSaveConf with a callback that only traces, and answers with the export's reasons.
 */
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"

#include "api/apps/cplusplus/zrsaveconf/zrsaveconf.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

ZR_API_saveconf::ZR_API_saveconf(ZR_API* api) : api_(api) {
  ZR_ASSERT(api != nullptr, "ZR_API* not valid",
            "src/api/apps/cplusplus/zrsaveconf/public/ZR_API_saveconf");
}

ZR_API_saveconf::~ZR_API_saveconf() {}

ZR_API_saveconf_Out ZR_API_saveconf::saveconf(const ZR_API_saveconf_In& in) {
  ZR_VERBOSE("DEB_ZRX_CORE", "ZR_API_saveconf::saveconf()");
  ZR_API_saveconf_Out out;
  ErrorPrivate result;
  if (in.file.length() == 0) {
    // Nothing to write to (a record without its fields): the file cannot
    // be opened.
    result.add_error(make_apps_error(ZRExchangeOut::kSource, 1));
    out.error = toApiError(result);
    return out;
  }
  // The callback's error mode is set to abort before the exporter is built on it.
  ZR_SaveConf_API_APPS_Callback callback;
  callback.setErrorMode(ZR_API_APPS_Callback::kAbort);
  ZRSaveConf exporter(api_, &callback);
  if (in.progress != nullptr) exporter.setProgress(in.progress);
  // setVersion asserts when in.version holds no ".", so a version without one is fatal here.
  exporter.setVersion(in.version);
  exporter.setCID(in.configuration);
  exporter.setFileName(in.file.rstring_());
  ZR_API_Error exported =
      exporter.exportFile(in.objects, ZR_API_StringArray(), ZR_API_StringArray(), true, RString());
  // The export's reasons are appended unchanged; when it adds none, the answer holds no error.
  result.add_error(*exported.impl_());
  if (result.error()) ZR_VERBOSE("DEB_ZRX_CORE", "ZR_API_saveconf::saveconf(): ERROR");
  out.error = toApiError(result);
  return out;
}
