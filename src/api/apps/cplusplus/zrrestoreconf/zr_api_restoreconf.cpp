#include "api/apps/cplusplus/zrrestoreconf/zr_api_restoreconf.h"

#include "api/cplusplus/private/errorprivate.h"

ZR_API_restoreconf::~ZR_API_restoreconf() {}

ZR_API_restoreconf_Out ZR_API_restoreconf::restoreconf(const ZR_API_restoreconf_In&) {
  ZR_API_restoreconf_Out out;
  out.error = toApiError(make_interface_error(37));
  return out;
}
