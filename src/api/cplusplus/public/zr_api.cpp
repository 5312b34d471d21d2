#include "api/cplusplus/public/zr_api.h"

// The members are defined by the implementation; this unit gives the
// library its object file and the constants their definitions.
constexpr int32_t ZR_API::kBadWhatString;
