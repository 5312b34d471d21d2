// SZRDAP: the request driver. Turns the bytes of one directory protocol
// request (head and body, read from a content) into the complete reply.
//
// doit() reads the head in chunks of 512 bytes and feeds them to the request
// parser; the bytes after the head are put back into the content, whose
// length is then made to describe the body alone (catchupLength). It asks
// the protocol user, through SZRDAPBase::protocol, for the protocol object
// of the head's "ZRDAP-Version" and returns what that object's process
// answers.
//
// A request that no protocol object serves -- a missing or empty
// "ZRDAP-Version" (read as -1), a negative version, or one that the protocol
// user does not serve -- never reaches a protocol object: doit returns an
// error reply of version 1 with one reason of source 10005, code 3, the
// version read as its x position. No body byte is read then. A head that
// ends early or that the parser rejects goes on with what was parsed.
//
// The content must have an implementation; it is shared with the caller, so
// the read position is common. The returned content holds the whole reply in
// memory and stays readable after the driver is gone. One doit per driver.
// Traces go to the verbose log under the topic "SZRDAP": byte counts only,
// and the head with an "Authorization" value masked.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_SZRDAP_H
#define ZR_API_CPLUSPLUS_ZRDAP_SZRDAP_H

#include <cstdint>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/zrdap/szrdapbase.h"
#include "api/cplusplus/zrdap/zrdaprequest.h"

class SZRDAP {
 public:
  // The head's read chunk.
  static constexpr int32_t kHeadChunk = 512;
  // The code of the reason for a version that no protocol object serves.
  static constexpr int32_t kNoProtocol = 3;

  SZRDAP(const SZRDAProtocolUserPtr& protuser, ContentPrivate content);
  virtual ~SZRDAP();
  SZRDAP(const SZRDAP&) = delete;
  SZRDAP& operator=(const SZRDAP&) = delete;

  // The reply. REQUIRES: called once.
  ContentPrivate doit();

  // The parsed head (nil before doit).
  const ZRDAPRequestPtr& request() const { return request_; }

 private:
  SZRDAProtocolUserPtr protuser_;
  SZRDAPBasePtr protocol_;
  ZRDAPRequestPtr request_;
  ContentPrivate content_;
  char buffer_[kHeadChunk];
};

#endif
