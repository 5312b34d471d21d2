#include "api/cplusplus/zrdap/zrdap.h"

#include "common/utils/zrassert.h"

int32_t ZRDAPTalk::request(const RString&, RString&) {
  zr_trace("ZRDAPTalk::request: the directory gateway client is not built yet");
  return 1;
}
