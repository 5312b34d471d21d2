// The directory access protocol (ZRDAP): user and group directory requests
// as HTTP/1.0 messages whose bodies are typed values. This header gathers
// the protocol's interface:
//   zrdapaction.h    ZRDAPAction, the table of the 21 action names;
//   zrdaprequest.h   ZRDAPRequest, a request head (Basic authorization);
//   zrdapresponse.h  ZRDAPResponse, a reply head;
//   zrdapobject.h    ZRDAPObject and ZRDAPObjectField, the typed values;
//   zrdaperror.h     the protocol's own reasons (sources 10004, 10005);
//   szrdapbase.h     SZRDAPBase, SZRDAProtocolUser and the action records;
//   szrdap_v1.h      SZRDAPv1, version 1 of the server side;
//   szrdap.h         SZRDAP, the driver: request bytes in, reply out;
// and declares ZRDAPTalk, the client of an outside directory gateway: one
// request text out, the whole response back, one connection each.
//
// State of the work: the gateway exchange of ZRDAPTalk is still to come;
// until then ZRDAPTalk::request answers 1 (no connection) without opening
// one, so no request ever reaches a gateway.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAP_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAP_H

#include <cstdint>

#include "api/cplusplus/zrdap/szrdap.h"
#include "api/cplusplus/zrdap/szrdap_v1.h"
#include "api/cplusplus/zrdap/szrdapbase.h"
#include "api/cplusplus/zrdap/zrdapaction.h"
#include "api/cplusplus/zrdap/zrdaperror.h"
#include "api/cplusplus/zrdap/zrdapobject.h"
#include "api/cplusplus/zrdap/zrdaprequest.h"
#include "api/cplusplus/zrdap/zrdapresponse.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"

class ZRDAPTalk {
 public:
  ZRDAPTalk() {}
  explicit ZRDAPTalk(const INETAddress& address) : address_(address) {}

  // Sends request and appends the gateway's whole answer to response:
  // 0 done, 1 no connection or the request not written whole, 2 reading
  // the answer failed.
  int32_t request(const RString& request, RString& response);
  const INETAddress& address() const { return address_; }

 private:
  INETAddress address_;
};

#endif
