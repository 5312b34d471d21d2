/*
 * Builds and reads the head of a protocol request on top of HTTPRequest. The constructor fixes the
 * request line and sets the version and length fields through the setters, and the getters read
 * them back through zrdap_field_number. setAuth adds Basic credentials. wireText and tracedText
 * render the head, and tracedText masks the credentials in a copy of the fields so the stored ones
 * are kept.
 */
#include "api/cplusplus/zrdap/zrdaprequest.h"

#include <cstdio>

#include "api/cplusplus/zrdap/zrdapnumber.h"
#include "common/http/base64.h"

// With kZrdapAuthLimit at 47, base64 turns 47 bytes into 16 four-character groups, 64 characters,
// which is exactly the room an Authorization value has.
static_assert(base64_encoded_length(kZrdapAuthLimit) <= 64, "an Authorization value holds 64");
static_assert(kZrdapAuthLimit < kBase64StringLimit, "setAuth refuses before the encoder would");

int32_t zrdap_field_number(const HttpHeader& header, const char* name, int32_t absent,
                           bool emptyIsAbsent) {
  const HeaderFields& fields = header.fields();
  if (!fields.contains(name)) return absent;
  const RString text = fields.value(name);
  // Requests pass true, so a present but empty field reads as -1 like a missing one. ZRDAPResponse
  // passes false for its count and length and hands the empty text to zrdap_read_number.
  if (emptyIsAbsent && text.length() == 0) return absent;
  return zrdap_read_number(text);
}

ZRDAPRequest::ZRDAPRequest(const RString& action, int32_t version, int32_t contentLength)
    : HTTPRequest("POST", action, "HTTP/1.0") {
  setVersion(version);
  setContentLength(contentLength);
}

int32_t ZRDAPRequest::version() const {
  return zrdap_field_number(header(), kZrdapVersionField, -1, true);
}

int32_t ZRDAPRequest::contentLength() const {
  return zrdap_field_number(header(), kHttpContentLength, -1, true);
}

void ZRDAPRequest::setVersion(int32_t n) {
  header().fields().set(kZrdapVersionField, zrdap_number_text(n));
}

void ZRDAPRequest::setContentLength(int32_t n) {
  header().fields().set(kHttpContentLength, zrdap_number_text(n));
}

bool ZRDAPRequest::setAuth(const RString& user, const RString& password) {
  const RString joined = user + ":" + password;
  // The limit applies to the joined text with the colon, so a 40-character user and a 7-character
  // password make 48 characters and are refused.
  if (joined.length() > kZrdapAuthLimit) {
    std::fprintf(stderr, "ZRDAPRequest::setAuth(): username+password are too long!\n");
    std::fflush(stderr);
    return false;
  }
  header().fields().set(kHttpAuthorization, "Basic " + base64_encode_string(joined));
  return true;
}

RString ZRDAPRequest::wireText() const { return text(" ", " ", "\r\n", ": ", "\r\n", "\r\n"); }

RString ZRDAPRequest::tracedText() const {
  // Masking happens in a copy, because masking the original would lose the credentials of a
  // request that is still to be sent.
  HeaderFields fields(header().fields());
  if (fields.contains(kHttpAuthorization)) fields.set(kHttpAuthorization, "Basic ********");
  // The request line is assembled here because the masked fields exist only in the local copy.
  return method() + " " + uri() + " " + HTTPRequest::version() + "\r\n" +
         fields.all(": ", "\r\n", "\r\n");
}
