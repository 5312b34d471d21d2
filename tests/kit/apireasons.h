// Texts of API values for test expectations: the bytes of a ZR_API_String,
// and a reason list as "source:code:quote" per reason, joined by "; ".
#ifndef ZR_TESTS_KIT_APIREASONS_H
#define ZR_TESTS_KIT_APIREASONS_H

#include <string>

#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_string.h"

namespace zrtest {

inline std::string apiText(const ZR_API_String& s) {
  return std::string(s.string(), size_t(s.length()));
}

inline std::string apiReasons(const ZR_API_Error& e) {
  std::string out;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    out += (i ? "; " : "") + std::to_string(r.source()) + ":" + std::to_string(r.code()) + ":" +
           apiText(r.quote());
  }
  return out;
}

}  // namespace zrtest

#endif
