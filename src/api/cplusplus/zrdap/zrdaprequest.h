// ZRDAPRequest: the head of one directory protocol request, an HTTP/1.0
// POST whose URI is the action name (zrdapaction.h). Built for sending, or
// empty and fed received bytes by the HTTPRequest parser.
//
// Its protocol data are header fields (names compared without regard to
// case and written in that order):
//   "Authorization"  "Basic " and the base64 text of user ":" password
//                    (only after setAuth)
//   "Content-length" "%ld" of the body's length in bytes
//   "ZRDAP-Version"  "%ld" of the protocol version
// so the head of a request for "ZR_DAP_IDENTIFY", version 1, 57 body bytes,
// written with text(" ", " ", "\r\n", ": ", "\r\n", "\r\n"), is
//   POST ZR_DAP_IDENTIFY HTTP/1.0\r\nContent-length: 57\r\nZRDAP-Version: 1\r\n\r\n
//
// Numbers read as zrdapnumber.h says. version() and contentLength() hide
// HTTPRequest's accessor of the same name (HTTPRequest::version() is still
// the word "HTTP/1.0" of the request line). Counted; single-threaded.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPREQUEST_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPREQUEST_H

#include <cstdint>

#include "common/http/httprequest.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// The header field names of the protocol.
inline constexpr char kZrdapVersionField[] = "ZRDAP-Version";
inline constexpr char kZrdapReasonCountField[] = "ZRDAP_ReasonCount";

// The longest "user:password" text that setAuth accepts: base64 of it must
// fit the 64 characters of an "Authorization" value.
const int32_t kZrdapAuthLimit = 47;

class ZRDAPRequest : public HTTPRequest {
 public:
  // Empty, for parsing.
  ZRDAPRequest() {}
  // "POST <action> HTTP/1.0" with "ZRDAP-Version" and "Content-length".
  ZRDAPRequest(const RString& action, int32_t version, int32_t contentLength);

  // The number in "ZRDAP-Version"; -1 when the field is missing or empty.
  int32_t version() const;
  // The number in "Content-length"; -1 when the field is missing or empty.
  int32_t contentLength() const;
  // Each sets its field to "%ld" of n, replacing any earlier value.
  void setVersion(int32_t n);
  void setContentLength(int32_t n);

  // Sets "Authorization" to Basic credentials of user and password and
  // answers true; when "user:password" has more than kZrdapAuthLimit
  // characters writes "ZRDAPRequest::setAuth(): username+password are too
  // long!" to standard error, changes nothing and answers false.
  bool setAuth(const RString& user, const RString& password);

  // The head as it travels: request line, fields, empty line, CR LF ends.
  RString wireText() const;
  // wireText as a trace shows it: an "Authorization" value as "Basic " and
  // asterisks.
  RString tracedText() const;
};

typedef SmartPtr<ZRDAPRequest> ZRDAPRequestPtr;

// The number in a header field; absent when the field is missing (or, with
// emptyIsAbsent, empty).
int32_t zrdap_field_number(const HttpHeader& header, const char* name, int32_t absent,
                           bool emptyIsAbsent);

#endif
