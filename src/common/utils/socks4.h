// The SOCKS4 CONNECT exchange, client side.
//
// SOCKS4ConnectRequest encodes the request asking a SOCKS4 proxy to open a
// TCP connection to a destination:
//   4, 1, port (2 bytes, network order), IPv4 address (4 bytes, network
//   order), the user id's characters, 0
// -- 9 bytes plus the user id's length.
//
// SOCKS4ConnectReply parses the proxy's 8-byte reply one byte at a time, so
// the reply can be fed in whatever pieces the network delivers:
//   version (must be 0), result (90..93), port (2), address (4)
// Port and address are skipped. A result other than "granted" still makes a
// complete reply; the caller reads code() to decide whether the connect
// succeeded. A reply that cannot be a SOCKS4 reply ends in the error state.
// Feeding a finished reply is a programming error (fatal assertion);
// add_data stops by itself once the reply is complete or in error.
//
// Both are counted objects, held through their Ptr types.
#ifndef ZR_COMMON_UTILS_SOCKS4_H
#define ZR_COMMON_UTILS_SOCKS4_H

#include <cstdint>

#include "common/utils/buffer.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"

class SOCKS4ConnectRequest : public virtual RefCounted {
 public:
  SOCKS4ConnectRequest(const INETAddress& destination, const RString& userId);

  const INETAddress& destination() const { return destination_; }
  const RString& userId() const { return userId_; }

  // Appends the encoded request to the end of out; returns out.
  OBuffer& writeTo(OBuffer& out) const;

 private:
  const INETAddress destination_;
  const RString userId_;
};

typedef SmartPtr<SOCKS4ConnectRequest> SOCKS4ConnectRequestPtr;

class SOCKS4ConnectReply : public virtual RefCounted {
 public:
  // Parser states: 0 expects the version byte, 1 the result byte, 2..7 skip
  // the port and address bytes; 8 is complete, 9 is the error state.
  enum : int {
    ST_VERSION = 0,
    ST_RESULT = 1,
    ST_COMPLETE = 8,
    ST_ERROR = 9,
  };
  // Reply codes: the result byte minus 90; CODE_UNSET until a result is read.
  enum : int {
    CODE_GRANTED = 0,
    CODE_REJECTED = 1,
    CODE_NO_IDENTD = 2,
    CODE_BAD_USER = 3,
    CODE_UNSET = 4,
  };

  SOCKS4ConnectReply();

  // Advances the parser by one byte; false when the byte put the reply into
  // the error state. REQUIRES: neither complete nor in error.
  bool add(uint8_t byte);
  // Feeds up to n bytes of data while the reply is neither complete nor in
  // error; returns the number accepted. Bytes after the one completing the
  // reply are left alone; the byte causing an error is not counted.
  int add_data(const char* data, int n);

  int state() const { return state_; }
  bool complete() const { return state_ == ST_COMPLETE; }
  bool error() const { return state_ == ST_ERROR; }
  int code() const { return code_; }
  // The text of code(), for example "Request rejected or failed".
  const char* codeText() const { return codeText(code_); }
  // The text of a code from CODE_GRANTED to CODE_UNSET. REQUIRES: in range.
  static const char* codeText(int code);

  // Appends an 8-byte reply carrying code(): 0, code() + 90, six 0 bytes.
  OBuffer& writeTo(OBuffer& out) const;

 protected:
  int state_;
  int code_;
};

typedef SmartPtr<SOCKS4ConnectReply> SOCKS4ConnectReplyPtr;

#endif
