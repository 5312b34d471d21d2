/*
 * Builds and reads the head of a protocol reply on top of HTTPResponse. The one-argument
 * constructor delegates with status "200" and reason "Ok". The setters write numbers through
 * zrdap_number_text, and the getters read them back through zrdap_field_number.
 */
#include "api/cplusplus/zrdap/zrdapresponse.h"

#include "api/cplusplus/zrdap/zrdapnumber.h"

ZRDAPResponse::ZRDAPResponse(int32_t version) : ZRDAPResponse(version, "200", "Ok") {}

ZRDAPResponse::ZRDAPResponse(int32_t version, const RString& status, const RString& reason)
    : HTTPResponse("HTTP/1.0", status, reason) {
  setVersion(version);
}

int32_t ZRDAPResponse::version() const {
  return zrdap_field_number(header(), kZrdapVersionField, -1, true);
}

int32_t ZRDAPResponse::reasonCount() const {
  // This passes false, so a missing count or length reads as 0 where version reads -1, and an
  // empty value goes on to zrdap_read_number.
  return zrdap_field_number(header(), kZrdapReasonCountField, 0, false);
}

int32_t ZRDAPResponse::contentLength() const {
  return zrdap_field_number(header(), kHttpContentLength, 0, false);
}

void ZRDAPResponse::setVersion(int32_t n) {
  header().fields().set(kZrdapVersionField, zrdap_number_text(n));
}

void ZRDAPResponse::setContentLength(int32_t n) {
  header().fields().set(kHttpContentLength, zrdap_number_text(n));
}

void ZRDAPResponse::setReasonCount(int32_t n) {
  header().fields().set(kZrdapReasonCountField, zrdap_number_text(n));
}

RString ZRDAPResponse::wireText() const { return text(" ", " ", "\r\n", ": ", "\r\n", "\r\n"); }
