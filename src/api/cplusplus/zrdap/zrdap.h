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
// ZRDAPTalk opens one blocking TCP connection per request (the system's
// connect time-out), writes the request in one write call, reads the answer
// in 1024-byte chunks until the gateway closes, and closes the connection.
// The reads wait at most readLimit() seconds in all (a setting, 60 by
// default; tests shorten it): a gateway that neither answers nor closes
// gives 2, so it never holds a session for ever. Traces under "DEB_ZRDAP"
// carry no request or answer bytes.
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
#include "common/Dispatch/transparentio.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"

class ZRDAPTalk {
 public:
  static constexpr int32_t kDefaultReadLimit = 60;
  static constexpr int32_t kChunk = 1024;

  ZRDAPTalk() {}
  explicit ZRDAPTalk(const INETAddress& address) : address_(address) {}

  // Sends request and appends the gateway's whole answer to response:
  // 0 done (also for an empty answer), 1 no connection (an address and port
  // both 0 is not tried) or the request not written whole, 2 reading the
  // answer failed or the read limit ran out (what was read is appended).
  int32_t request(const RString& request, RString& response);
  // A blocking stream connected to the gateway, or nil.
  TransparentIOPtr connect() const;

  // The process-wide read limit in seconds.
  static void setReadLimit(int32_t seconds);
  static int32_t readLimit();
  const INETAddress& address() const { return address_; }

 private:
  INETAddress address_;
};

#endif
