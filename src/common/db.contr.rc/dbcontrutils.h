// DbContrUtils: the small predicates with which configuration handlers read
// what DbContrRC hands them, and DbContrUtils::TCP, the parsers of the
// connection rules in MAIN::TCP.
//
// Section tests compare whole words after upper-casing; they never trim.
// An empty section counts as MAIN.
//
// Connection rules (blanks are blanks or tabs, words in any case; each form
// must fill the whole value):
//   endpoint   host port              "10.1.1.1 1080"; the host must be a
//                                     numeric IPv4 address (no name lookup)
//   match      POS|NEG addr mask op port
//              op: gt lt ge eq le neq "POS 10.0.0.0 255.0.0.0 eq 80"
//   SOCKS4     SOCKS[4](endpoint, match)
//   direct     DIRECT  or  DIRECT(match)
//   deny       DENY(match)
// The parsers are pure: they set their outputs only when they succeed and
// return false otherwise. While verbose_flag is set a failure writes one
// diagnostic line to standard error: a fixed text, then the offending text
// between double quotes and ")"; a parser that calls another writes its own
// line after the inner one. Addresses and masks are in network byte order
// in the results, ports in host order (only their low 16 bits count).
#ifndef ZR_COMMON_DBCONTRRC_DBCONTRUTILS_H
#define ZR_COMMON_DBCONTRRC_DBCONTRUTILS_H

#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/tcpmatch.h"

class DbContrUtils {
 public:
  DbContrUtils() = delete;

  // "" or "MAIN".
  static bool isMain(const RString& section);
  // "VAULTKEEP", "LUMASTORE" or "LUMAORACLE": the database server.
  static bool isVaultkeep(const RString& section);
  static bool isKvserver(const RString& section);
  static bool isSeekwell(const RString& section);
  static bool isStashkeep(const RString& section);

  // Reads a boolean word in any case: on true t 1 yes / off false f 0 no.
  // False, result unchanged, for any other text (the empty one included).
  static bool toBool(const RString& value, bool& result);

  // Whether a setting name (key, or any text naming one) is that of a
  // password: it holds "PASSW" in any case. Such values are never traced.
  static bool isSecretKey(const RString& name);

  class TCP {
   public:
    TCP() = delete;

    // An endpoint: host text and port number.
    static bool isTCP(const RString& value, RString& host, int& port);
    // An endpoint whose host is a numeric IPv4 address; the address or the
    // port must not be zero.
    static bool isTCP(const RString& value, INETAddress& address);
    // A match rule. "255.255.255.255" is accepted as the all-ones address.
    static bool isTCPMatch(const RString& value, TCPMatch& match);
    // SOCKS4(endpoint, match): the proxy and the destinations it serves.
    static bool isSOCKS4(const RString& value, INETAddress& proxy, TCPMatch& match);
    // DIRECT alone: every destination directly.
    static bool isDIRECT(const RString& value);
    // DIRECT(match).
    static bool isDIRECT_match(const RString& value, TCPMatch& match);
    // DENY(match).
    static bool isDENY(const RString& value, TCPMatch& match);
  };
};

#endif
