/*
 * Maps the protocol's action codes to their names and back through one constant table indexed by
 * code. name reads the table directly and action searches it; both are static, share only the
 * table and need no order of calls.
 */
#include "api/cplusplus/zrdap/zrdapaction.h"

#include "common/utils/verbose.h"

namespace {

// The index is the action code, so the order of these entries fixes every code; index 0 is only
// the fallback name and action never matches it.
const char* const kActionNames[ZRDAPAction::kCount] = {"ZR_DAP_UNKNOWN",
                                                       "ZR_DAP_IDENTIFY",
                                                       "ZR_DAP_BIND",
                                                       "ZR_DAP_SEARCH",
                                                       "ZR_DAP_GETUSERS",
                                                       "ZR_DAP_GETGROUPS",
                                                       "ZR_DAP_NAVIGATE",
                                                       "ZR_DAP_GETUSER",
                                                       "ZR_DAP_GETGROUP",
                                                       "ZR_DAP_USERINGROUPS",
                                                       "ZR_DAP_GETGROUPSOFUSER",
                                                       "ZR_DAP_ADDUSER",
                                                       "ZR_DAP_ADDGROUP",
                                                       "ZR_DAP_CHANGEUSER",
                                                       "ZR_DAP_CHANGEGROUP",
                                                       "ZR_DAP_DELETEUSER",
                                                       "ZR_DAP_DELETEGROUP",
                                                       "ZR_DAP_ADDUSERTOGROUP",
                                                       "ZR_DAP_ADDGROUPTOGROUP",
                                                       "ZR_DAP_REMOVEUSERFROMGROUP",
                                                       "ZR_DAP_REMOVEGROUPFROMGROUP"};

}  // namespace

// Out-of-class definitions give these static constexpr members storage when they are used by
// reference.
constexpr int32_t ZRDAPAction::kIdentify;
constexpr int32_t ZRDAPAction::kCount;

RString ZRDAPAction::name(int32_t code) {
  // Code 0 and any code outside 1 to 20, such as -3 or 21, read index 0, so no index past the
  // table is read.
  if (code < 1 || code >= kCount) return kActionNames[0];
  return kActionNames[code];
}

int32_t ZRDAPAction::action(const RString& name) {
  RString upper(name);
  upper.toUpper();
  ZR_VERBOSE("ZRTPOBJECT", "ZRDAPAction::action(" << upper << ")");
  // The search starts at 1, so the text "ZR_DAP_UNKNOWN" also answers 0; "zr_dap_bind" upper-cases
  // to "ZR_DAP_BIND" and answers 2.
  for (int32_t code = 1; code < kCount; ++code) {
    if (upper == kActionNames[code]) return code;
  }
  return 0;
}
