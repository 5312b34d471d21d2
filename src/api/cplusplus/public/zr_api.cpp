#include "api/cplusplus/public/zr_api.h"

// The value classes are inline so far; this unit gives the library its
// object file and the constants their definitions.
constexpr int32_t ZR_API::kKeepDebugLevel;
constexpr int32_t ZR_API::kBadWhatString;
