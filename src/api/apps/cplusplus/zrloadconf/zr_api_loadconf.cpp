#include "api/apps/cplusplus/zrloadconf/zr_api_loadconf.h"

#include "api/cplusplus/private/errorprivate.h"

ZR_API_loadconf::~ZR_API_loadconf() {}

ZR_API_loadconf_Out ZR_API_loadconf::loadconf(const ZR_API_loadconf_In&) {
  ZR_API_loadconf_Out out;
  out.error = toApiError(make_interface_error(37));
  return out;
}
