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
// ZRDAPTalk opens one TCP connection per request, writes the request,
// reads the answer in 1024-byte chunks until the gateway closes, and closes
// the connection. The connect, the write and the reads are non-blocking and
// share one deadline (Limits::seconds), and at most Limits::replyBytes of
// the answer are read: a gateway that accepts and reads nothing, that
// neither answers nor closes, or that keeps sending never holds or grows the
// caller beyond them. Traces under "DEB_ZRDAP" carry no request or answer
// bytes.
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
  static constexpr int32_t kDefaultSeconds = 60;
  static constexpr int32_t kDefaultReplyBytes = 64 << 20;
  static constexpr int32_t kChunk = 1024;

  // The limits of one exchange: a deadline in seconds over the connect, the
  // write and the reads, and the most answer bytes taken.
  struct Limits {
    int32_t seconds = kDefaultSeconds;
    int32_t replyBytes = kDefaultReplyBytes;
  };
  enum Result { kDone = 0, kNoConnection = 1, kReadFailed = 2, kTimedOut = 3, kTooLong = 4 };

  ZRDAPTalk() {}
  explicit ZRDAPTalk(const INETAddress& address) : address_(address) {}

  // Sends request and appends the gateway's whole answer to response:
  // kDone (also for an empty answer); kNoConnection (an address and port
  // both 0 is not tried, the connection failed, or the request was not
  // written whole); kReadFailed (a read error; what was read is appended);
  // kTimedOut (the deadline passed in the connect, the write or the reads;
  // what was read is appended); kTooLong (the answer holds more than
  // replyBytes bytes; nothing of it is appended).
  int32_t request(const RString& request, RString& response, const Limits& limits);
  // The same with the default limits.
  int32_t request(const RString& request, RString& response);

  const INETAddress& address() const { return address_; }

 private:
  INETAddress address_;
};

#endif
