// Authentication modules: who decides whether a user name and password are
// good when a client identifies itself.
//
// KvConfiguration keeps the modules in an IntrusiveList (it owns them;
// clear() deletes them) and identification asks them in list order. Every
// module answers an AuthenticationResult:
//   0 granted (user name and groups, in the order received), 1 refused,
//   2 use the local identification (through the database server),
//   3 could not connect, 4 internal error.
//
// LocalAuthentication ("local") answers 2 without any connection.
//
// ExternalAuthentication asks an authentication server over a stream of
// its subclass (TCP: ExternalINETAuthentication; UNIX-domain:
// ExternalUNIXAuthentication) with a line protocol. The request, every line
// ended by a line feed and an empty line at the end:
//   PVer=1.0
//   RefNo=<process-wide counter, decimal, from 0, one per request sent>
//   Req=identify
//   UName=<user name>
//   Passwd=<password>
// The reply is read until an empty line or the end of the stream; printable characters (blank
// included) and line feeds are allowed, any other byte (carriage return, tab, control and 8-bit
// bytes) makes it an internal error. Its lines "key=value" are then read: the first "Ack=" must say
// yes (any case), else 1; the first "UName=" gives the user; every "Group=" a group; a missing Ack
// or UName is 4. A user name or password holding a line feed or carriage return cannot be carried
// by the protocol (it would add lines of the client's choosing to the request): such a request is
// refused with 1 before connecting and takes no RefNo.
//
// ExternalZRDAPAuthentication asks a directory gateway with one ZRDAP
// identify request (api/cplusplus/zrdap). It refuses a user name or password
// with a line break as the line-protocol modules do, and any failure of the
// exchange (no connection included) is 4.
//
// Every call opens its own connection and closes it before it returns; it
// blocks the session for ServerSettings::authTimeout seconds at most (the
// connect included: a connect that does not succeed within the time is 3,
// 4 for the gateway; a reply not ended by then is 4), and keeps at most
// authReplyLimit bytes of the reply (a longer one is 4). Both limits log "authentication
// time-out: AUTH_TIMEOUT reached, peer <address>" or "authentication reply
// too long: AUTH_REPLY_LIMIT reached, peer <address>" (the server's address
// or socket path). The password is never traced. Traces go to standard error (the log) while
// verbose_flag or the authentication trace level is set.
#ifndef ZR_SERVER_KVSERVER_AUTHENTICATION_H
#define ZR_SERVER_KVSERVER_AUTHENTICATION_H

#include <cstdint>

#include "api/cplusplus/zrdap/zrdap.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

struct AuthenticationResult {
  enum Code { GRANTED = 0, REFUSED = 1, LOCAL = 2, NO_CONNECTION = 3, INTERNAL = 4 };
  explicit AuthenticationResult(int32_t c = INTERNAL) : code(c) {}
  int32_t code;
  RString userName;     // code 0 only
  RStringArray groups;  // code 0 only, in the order received
};

class AuthenticationModule : public IntrusiveListNode {
 public:
  explicit AuthenticationModule(const RString& name) : name_(name) {}
  ~AuthenticationModule() override {}
  virtual AuthenticationResult authenticate(const RString& user, const RString& password) = 0;
  const RString& name() const { return name_; }

 private:
  RString name_;
};

class LocalAuthentication : public AuthenticationModule {
 public:
  LocalAuthentication() : AuthenticationModule("local") {}
  AuthenticationResult authenticate(const RString& user, const RString& password) override;
};

class ExternalAuthentication : public AuthenticationModule {
 public:
  explicit ExternalAuthentication(const RString& name) : AuthenticationModule(name) {}
  AuthenticationResult authenticate(const RString& user, const RString& password) override;

 protected:
  // A connected blocking socket (connecting for at most seconds), or nil.
  virtual SocketPtr connect_(unsigned long seconds) = 0;
  // The server's address for the log.
  virtual RString peer_() const = 0;
};

class ExternalINETAuthentication : public ExternalAuthentication {
 public:
  // A dotted host is taken unchanged, a name is looked up; when that fails
  // the address stays invalid (every connect then fails).
  ExternalINETAuthentication(const RString& host, int32_t port, const RString& name);
  const INETAddress& address() const { return address_; }

 protected:
  SocketPtr connect_(unsigned long seconds) override;
  RString peer_() const override;

 private:
  INETAddress address_;
};

class ExternalUNIXAuthentication : public ExternalAuthentication {
 public:
  ExternalUNIXAuthentication(const RString& name, const RString& path)
      : ExternalAuthentication(name), path_(path) {}
  const RString& path() const { return path_; }

 protected:
  SocketPtr connect_(unsigned long seconds) override;
  RString peer_() const override { return path_; }

 private:
  RString path_;
};

class ExternalZRDAPAuthentication : public ExternalAuthentication {
 public:
  ExternalZRDAPAuthentication(const RString& host, int32_t port, const RString& name);
  AuthenticationResult authenticate(const RString& user, const RString& password) override;
  // The ZRDAP protocol version spoken.
  virtual int32_t version() const { return 1; }
  const INETAddress& address() const { return talk_.address(); }
  const ZRDAPTalk& talk() const { return talk_; }

 protected:
  // Not used: the exchange goes through ZRDAPTalk.
  SocketPtr connect_(unsigned long) override { return SocketPtr(); }
  RString peer_() const override;

 private:
  ZRDAPTalk talk_;
};

// The process-wide authentication trace level (configuration key "verbose"
// with the parameter auth).
int32_t authenticationTraceLevel();
void setAuthenticationTraceLevel(int32_t level);
// The RefNo the next external request will carry.
uint32_t authenticationNextRefNo();

// The line-protocol request, byte for byte.
RString authenticationRequest(uint32_t refNo, const RString& user, const RString& password);

// Reads a reply one byte at a time.
class AuthReplyReader {
 public:
  enum State { MORE = 0, DONE = 1, INVALID = 2 };
  // Takes one byte: MORE, DONE (an empty line ended the reply) or INVALID
  // (a byte the protocol does not allow; it is not kept).
  int32_t add(char c);
  const RString& reply() const { return reply_; }

 private:
  RString reply_;
  int32_t newlines_ = 0;
};

// The result that a reply (as read so far) gives.
AuthenticationResult evaluateAuthReply(const RString& reply);

// The result that a directory gateway's whole answer to an identify request
// of the protocol version gives (ExternalZRDAPAuthentication's rules).
AuthenticationResult evaluateZrdapReply(const RString& response, int32_t version);

#endif
