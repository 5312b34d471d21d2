// Texts of API values for test expectations: the bytes of a ZR_API_String,
// a reason list as "source:code:quote" per reason, joined by "; ", an
// object's first value of a key and the names of an array's objects.
#ifndef ZR_TESTS_KIT_APIREASONS_H
#define ZR_TESTS_KIT_APIREASONS_H

#include <string>

#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_object.h"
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

// The first value of key, or missing when the object has no non-empty one.
inline std::string apiValue(const ZR_API_Object& o, const char* key, const char* missing = "") {
  ZR_API_String v;
  return o.value(key, v) ? apiText(v) : missing;
}

// The "Name" values of an array's objects, blank-separated.
inline std::string apiNames(const ZR_API_ObjectArray& a) {
  std::string out;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    out += (i ? " " : "") + apiValue(o, "Name");
  }
  return out;
}

}  // namespace zrtest

#endif
