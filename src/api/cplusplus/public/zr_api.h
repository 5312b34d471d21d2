// ZR_API: the client API of the system, as client programs and the servers'
// own jobs see it.
//
// So far it holds the process start-up, ZR_API::init; the value classes
// have headers of their own (zr_api_string.h, zr_api_error.h,
// zr_api_content.h). init is defined by the implementation
// (api/cplusplus/private); a program links both.
//
// ZR_API::init keeps the program's what-string for the whole process (a
// session reads it back for its status answer) and sets the global verbose
// flag from the debug level (-1 leaves it as it is). It checks the
// what-string: one that is not a what-string of the suite is kept all the
// same and reported in the Out record's error as a warning of the API's own
// checks (source 50001, code kBadWhatString), so the error is no error. No
// resources are held; calling it again replaces what the last call kept.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_H

#include <cstdint>

#include "api/cplusplus/public/zr_api_error.h"
#include "common/utils/str.h"

class ZR_API {
 public:
  ZR_API() = delete;

  static constexpr int32_t kKeepDebugLevel = -1;
  static constexpr int32_t kBadWhatString = 76;

  struct InitIn {
    RString programPath;
    RString resourcePath;  // empty: none
    RString whatString;
    int32_t debugLevel = kKeepDebugLevel;
  };
  struct InitOut {
    ZR_API_Error error;
  };

  static InitOut init(const InitIn& in);
  // The what-string kept by the last init; empty before the first.
  static const RString& whatString();
  // The program path kept by the last init.
  static const RString& programPath();
};

#endif
