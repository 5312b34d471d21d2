// ZRDAPAction: the table of the 21 action names of the directory protocol,
// indexed by action code. A request names its action by this text in its
// request line (the URI).
//
//   0 ZR_DAP_UNKNOWN          7 ZR_DAP_GETUSER            14 ZR_DAP_CHANGEGROUP
//   1 ZR_DAP_IDENTIFY         8 ZR_DAP_GETGROUP           15 ZR_DAP_DELETEUSER
//   2 ZR_DAP_BIND             9 ZR_DAP_USERINGROUPS       16 ZR_DAP_DELETEGROUP
//   3 ZR_DAP_SEARCH          10 ZR_DAP_GETGROUPSOFUSER    17 ZR_DAP_ADDUSERTOGROUP
//   4 ZR_DAP_GETUSERS        11 ZR_DAP_ADDUSER            18 ZR_DAP_ADDGROUPTOGROUP
//   5 ZR_DAP_GETGROUPS       12 ZR_DAP_ADDGROUP           19 ZR_DAP_REMOVEUSERFROMGROUP
//   6 ZR_DAP_NAVIGATE        13 ZR_DAP_CHANGEUSER         20 ZR_DAP_REMOVEGROUPFROMGROUP
//
// The table is constant data; the operations are static and keep no state.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPACTION_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPACTION_H

#include <cstdint>

#include "common/utils/str.h"

class ZRDAPAction {
 public:
  ZRDAPAction() = delete;
  static constexpr int32_t kIdentify = 1;
  // Codes 0 to kCount - 1.
  static constexpr int32_t kCount = 21;

  // The name of codes 1 to 20; "ZR_DAP_UNKNOWN" for any other code.
  static RString name(int32_t code);
  // The code of a name, compared upper-cased (C locale) with the names of
  // codes 1 to 20; 0 when none is equal. Traces "ZRDAPAction::action(" with
  // the upper-cased name and ")" under the topic "ZRTPOBJECT".
  static int32_t action(const RString& name);
};

#endif
