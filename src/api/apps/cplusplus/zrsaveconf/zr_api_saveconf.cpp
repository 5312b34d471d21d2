#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"

#include "api/cplusplus/private/errorprivate.h"

ZR_API_saveconf::~ZR_API_saveconf() {}

ZR_API_saveconf_Out ZR_API_saveconf::saveconf(const ZR_API_saveconf_In&) {
  ZR_API_saveconf_Out out;
  out.error = toApiError(make_interface_error(37));
  return out;
}
