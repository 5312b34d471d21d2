// The directory access protocol (ZRDAP): user and group directory requests
// as HTTP/1.0 messages whose bodies are typed values.
//
// This header is the interface that the session server's "zrdap"
// authentication module is built against:
//   ZRDAPAction    the table of the 21 action names (1 is identify);
//   ZRDAPRequest   a POST request head for an action, with the fields
//                  "ZRDAP-Version" and "Content-length";
//   ZRDAPResponse  a response head fed with received bytes; version() is the
//                  "ZRDAP-Version" field (-1 when missing);
//   ZRDAPObject    one typed value (String, StringArray, ...): assigned
//                  from a string it becomes a String; serialize() gives its
//                  text; add() feeds received bytes until the value is
//                  complete or has failed;
//   ZRDAPTalk      the client of an outside directory gateway: one request
//                  text out, the whole response back, one connection each.
//
// State of the work: ZRDAPAction, ZRDAPRequest and ZRDAPResponse are
// complete. The value text of ZRDAPObject and the gateway exchange of
// ZRDAPTalk come with the directory protocol itself; until then a value
// serialises to nothing and takes no bytes (it fails at once), and
// ZRDAPTalk::request answers 1 (no connection) without opening one, so no
// half-made request ever reaches a gateway.
//
// Values and messages are plain objects owned by their users; nothing here
// keeps a descriptor between calls. Single-threaded.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAP_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAP_H

#include <cstdint>

#include "common/http/httprequest.h"
#include "common/http/httpresponse.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class ZRDAPAction {
 public:
  ZRDAPAction() = delete;
  static constexpr int32_t kIdentify = 1;
  static constexpr int32_t kCount = 21;

  // The name of codes 1 to 20; "ZR_DAP_UNKNOWN" for any other code.
  static RString name(int32_t code);
  // The code of a name (compared upper-cased); 0 when none has it.
  static int32_t action(const RString& name);
};

class ZRDAPRequest : public HTTPRequest {
 public:
  // "POST <action> HTTP/1.0" with "ZRDAP-Version: <version>" and
  // "Content-length: <contentLength>".
  ZRDAPRequest(const RString& action, int32_t version, int32_t contentLength);
};

class ZRDAPResponse : public HTTPResponse {
 public:
  ZRDAPResponse() {}
  // The "ZRDAP-Version" field as a decimal number; -1 when missing.
  int32_t version() const;
  // A header field's value; empty when missing.
  RString field(const RString& name) const { return header().fields().value(name); }
};

class ZRDAPObject : public virtual RefCounted {
 public:
  ZRDAPObject();
  ~ZRDAPObject() override;

  // A String value holding text.
  ZRDAPObject& operator=(const RString& text);
  // The value as it travels.
  RString serialize() const;
  // Feeds received bytes; returns how many were taken. complete() or
  // failed() tell when to stop.
  int32_t add(const char* bytes, int32_t n);
  bool complete() const { return complete_; }
  bool failed() const { return !ok_; }

  bool isString() const { return type_ == "String"; }
  bool isStringArray() const { return type_ == "StringArray"; }
  // False when the value is not of that kind.
  bool makeString(RString& out) const;
  bool makeStringArray(RStringArray& out) const;

 private:
  RString value_;
  RString type_;
  bool ok_;
  bool complete_;
};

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
