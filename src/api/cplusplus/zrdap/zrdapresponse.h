// ZRDAPResponse: the head of one directory protocol reply, an HTTP/1.0
// response with the status line "HTTP/1.0 200 Ok" (also when the body
// reports errors). Built for sending, or empty and fed received bytes by the
// HTTPResponse parser.
//
// Header fields, in the case-blind name order in which they are written:
//   "Content-length"    "%ld" of the body's length in bytes
//   "ZRDAP-Version"     "%ld" of the protocol version
//   "ZRDAP_ReasonCount" "%ld" of the reasons of the Error value that opens
//                       the body; set only when there are reasons
// The head of a reply of version 1 with an empty body and no reasons is
//   HTTP/1.0 200 Ok\r\nContent-length: 0\r\nZRDAP-Version: 1\r\n\r\n
//
// Numbers read as zrdapnumber.h says. version() hides HTTPResponse's
// accessor of the HTTP version word. Single-threaded.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPRESPONSE_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPRESPONSE_H

#include <cstdint>

#include "api/cplusplus/zrdap/zrdaprequest.h"
#include "common/http/httpresponse.h"
#include "common/utils/str.h"

class ZRDAPResponse : public HTTPResponse {
 public:
  // Empty, for parsing.
  ZRDAPResponse() {}
  // "HTTP/1.0 200 Ok" with "ZRDAP-Version" set to version.
  explicit ZRDAPResponse(int32_t version);
  // The same with the given status and reason.
  ZRDAPResponse(int32_t version, const RString& status, const RString& reason);

  // The number in "ZRDAP-Version"; -1 when the field is missing or empty.
  int32_t version() const;
  // The number in "ZRDAP_ReasonCount"; 0 when the field is missing.
  int32_t reasonCount() const;
  // The number in "Content-length"; 0 when the field is missing.
  int32_t contentLength() const;
  // Each sets its field to "%ld" of n, replacing any earlier value.
  void setVersion(int32_t n);
  void setContentLength(int32_t n);
  void setReasonCount(int32_t n);

  // A header field's value; empty when missing.
  RString field(const RString& name) const { return header().fields().value(name); }

  // The head as it travels: status line, fields, empty line, CR LF ends.
  RString wireText() const;
};

#endif
