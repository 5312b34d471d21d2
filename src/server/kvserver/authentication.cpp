/*
 * Carries out identification against external authentication servers and holds the process-wide
 * trace level and request counter. For the line protocol, ExternalAuthentication::authenticate
 * refuses line breaks, connects through the subclass's connect_ and writes the request built by
 * authenticationRequest. It then feeds the reply byte by byte into an AuthReplyReader under one
 * deadline and a size cap, and hands the text to evaluateAuthReply. The ZRDAP module instead
 * builds one identify message, lets ZRDAPTalk exchange it under the same limits and passes the
 * answer to evaluateZrdapReply. Both evaluators take only the reply text.
 */
#include "server/kvserver/authentication.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/serversettings.h"

namespace {

// Set through setAuthenticationTraceLevel. Either this or verbose_flag turns on authTrace and
// sends zrdapTrace output to standard error.
int32_t g_traceLevel = 0;
// Shared by every external line-protocol module. It advances only after a connection is open, so a
// failed connect takes no number.
uint32_t g_refNo = 0;

bool tracing() { return verbose_flag != 0 || g_traceLevel != 0; }

__attribute__((format(printf, 1, 2))) void authTrace(const char* format, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  zr_vtracef(format, args);
  va_end(args);
}

// ZRDAP traces also go out under the verbose topic "ZRDAP".
void zrdapTrace(const RString& text) {
  // While tracing is on, the text goes straight to standard error and is not also handed to
  // ZR_VERBOSE.
  if (tracing()) {
    std::fprintf(stderr, "%s\n", text.chars());
    std::fflush(stderr);
    return;
  }
  ZR_VERBOSE("ZRDAP", text);
}

bool holdsLineBreak(const RString& s) { return s.index('\n') >= 0 || s.index('\r') >= 0; }

// The value of the first line that begins with key; false when none does.
bool firstValue(const RString& reply, const char* key, RString& value) {
  const RString k(key);
  // Lines are split on line feeds only, and the last line needs no terminator. For
  // "Ack=yes\nUName=u1\n\n" and the key "UName=", the second line matches and value becomes "u1".
  int pos = 0;
  while (pos < reply.length()) {
    int end = reply.index('\n', pos);
    if (end < 0) end = reply.length();
    // An empty line gives an empty string instead of a substr whose end lies before its start, so
    // it matches no key.
    const RString line = end > pos ? reply.substr(pos, end - 1) : RString();
    if (line.startsWith(k)) {
      value = line.substrFrom(k.length());
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

int32_t authenticationTraceLevel() { return g_traceLevel; }

void setAuthenticationTraceLevel(int32_t level) { g_traceLevel = level; }

// Reads the counter without advancing it; only authenticate increments it.
uint32_t authenticationNextRefNo() { return g_refNo; }

RString authenticationRequest(uint32_t refNo, const RString& user, const RString& password) {
  char number[16];
  // A uint32_t has at most ten decimal digits, so 16 bytes hold it along with the terminator.
  std::snprintf(number, sizeof number, "%u", refNo);
  RString text("PVer=1.0\nRefNo=");
  text += number;
  text += "\nReq=identify\nUName=";
  text += user;
  text += "\nPasswd=";
  text += password;
  text += "\n\n";
  return text;
}

int32_t AuthReplyReader::add(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // newlines_ counts consecutive line feeds, and two in a row form the empty line. For
  // "Ack=yes\n\n", the second feed returns DONE.
  if (c == '\n') {
    reply_ += c;
    return ++newlines_ >= 2 ? DONE : MORE;
  }
  // Printable in the C locale, the blank included.
  if (u < 0x20 || u > 0x7e) return INVALID;
  reply_ += c;
  // Any printable byte breaks a run of line feeds.
  newlines_ = 0;
  return MORE;
}

AuthenticationResult evaluateAuthReply(const RString& reply) {
  // Starts as INTERNAL, so each early return for a missing Ack or UName reports an internal error.
  AuthenticationResult result(AuthenticationResult::INTERNAL);
  RString ack;
  if (!firstValue(reply, "Ack=", ack)) {
    authTrace("ExternalAuthentication::authenticate(): no Ack in reply");
    return result;
  }
  // Lowered so that "YES" or "Yes" counts as yes.
  ack.toLower();
  if (ack != "yes") {
    authTrace("ExternalAuthentication::authenticate(): no positive Ack in reply");
    result.code = AuthenticationResult::REFUSED;
    return result;
  }
  RString user;
  if (!firstValue(reply, "UName=", user)) {
    authTrace("ExternalAuthentication::authenticate(): no UName in reply");
    return result;
  }
  // Granted once Ack and UName are found. Groups are optional, and a reply without Group lines
  // gives an empty list.
  result.code = AuthenticationResult::GRANTED;
  result.userName = user;
  const RString groupKey("Group=");
  int pos = 0;
  // Ack and UName take their first line, but every Group line counts here, in reply order and with
  // duplicates kept.
  while (pos < reply.length()) {
    int end = reply.index('\n', pos);
    if (end < 0) end = reply.length();
    const RString line = end > pos ? reply.substr(pos, end - 1) : RString();
    if (line.startsWith(groupKey)) result.groups.append(line.substrFrom(groupKey.length()));
    pos = end + 1;
  }
  return result;
}

AuthenticationResult LocalAuthentication::authenticate(const RString&, const RString&) {
  // Ignores both arguments; the session then identifies through the database server.
  return AuthenticationResult(AuthenticationResult::LOCAL);
}

AuthenticationResult ExternalAuthentication::authenticate(const RString& user,
                                                          const RString& password) {
  if (holdsLineBreak(user) || holdsLineBreak(password)) {
    authTrace("ExternalAuthentication::authenticate(): line break in user name or password");
    return AuthenticationResult(AuthenticationResult::REFUSED);
  }
  // One deadline for the whole exchange, and a cap on the reply: a server
  // that stays silent or never ends its reply costs this module, and the
  // next one is asked.
  const ServerSettings& settings = ServerSettings::instance();
  // Uses steady_clock, so a change of the wall clock neither stretches nor cuts the deadline.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.authTimeout);
  auto msLeft = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero, so connect and poll see an expired deadline as 0 and never as a negative
    // wait.
    return left.count() > 0 ? left.count() : 0;
  };
  // The milliseconds left are rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Only
  // an expired deadline gives 0, which the TCP connect_ turns into a failed connect.
  SocketPtr socket = connect_(static_cast<unsigned long>((msLeft() + 999) / 1000));
  if (!socket.ok()) {
    authTrace("ExternalAuthentication::authenticate(): could not connect");
    return AuthenticationResult(AuthenticationResult::NO_CONNECTION);
  }
  // The RefNo is taken only here, after the connect succeeded.
  const RString request = authenticationRequest(g_refNo++, user, password);
  // A short write counts as a failure; the rest is not written.
  if (socket->write(request.chars(), request.length()) != request.length()) {
    authTrace("ExternalAuthentication::authenticate(): could not write request");
    return AuthenticationResult(AuthenticationResult::INTERNAL);
  }
  AuthReplyReader reader;
  int32_t state = AuthReplyReader::MORE;
  while (state == AuthReplyReader::MORE) {
    // Checked before each wait. A reply that filled the cap without its empty line is an internal
    // error, even if the server would have ended it later.
    if (reader.reply().length() >= settings.authReplyLimit) {
      logLimit("authentication reply too long", "AUTH_REPLY_LIMIT", peer_());
      return AuthenticationResult(AuthenticationResult::INTERNAL);
    }
    pollfd p{socket->fd(), POLLIN, 0};
    const long long left = msLeft();
    // Each poll waits at most 60 seconds. With no time left, no poll is made and ready stays 0.
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left < 60000 ? left : 60000)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    // A 60-second slice that ran out with time still left is not a time-out, so the loop waits
    // again.
    if (ready == 0 && msLeft() > 0) continue;
    // A zero here means the deadline has passed. This branch also ends the exchange on a poll
    // failure other than EINTR.
    if (ready <= 0) {
      logLimit("authentication time-out", "AUTH_TIMEOUT", peer_());
      return AuthenticationResult(AuthenticationResult::INTERNAL);
    }
    // No more than the cap allows, so nothing beyond it is ever kept.
    char buf[256];
    // room stays positive because the cap check above has already returned once the reply reached
    // the limit. With a limit of 1000 and 900 bytes kept, at most 100 are read.
    const int32_t room = settings.authReplyLimit - reader.reply().length();
    const int r = socket->readRaw(
        buf, room < static_cast<int32_t>(sizeof buf) ? room : static_cast<int32_t>(sizeof buf));
    // The server closed the stream. What was read is still evaluated, as a reply without its empty
    // line.
    if (r == 0) {
      authTrace("ExternalAuthentication::authenticate(): reply ended without an empty line");
      break;
    }
    if (r < 0) {
      authTrace("ExternalAuthentication::authenticate(): error while reading reply");
      return AuthenticationResult(AuthenticationResult::INTERNAL);
    }
    // Stops at the first state other than MORE. Bytes that follow the ending empty line in the
    // same read are dropped.
    for (int k = 0; k < r && state == AuthReplyReader::MORE; ++k) state = reader.add(buf[k]);
    if (state == AuthReplyReader::INVALID) {
      authTrace("ExternalAuthentication::authenticate(): invalid character in reply");
      return AuthenticationResult(AuthenticationResult::INTERNAL);
    }
  }
  return evaluateAuthReply(reader.reply());
}

ExternalINETAuthentication::ExternalINETAuthentication(const RString& host, int32_t port,
                                                       const RString& name)
    : ExternalAuthentication(name) {
  RString dotted;
  // address_ is set only when the lookup succeeds, so a host that cannot be resolved leaves it
  // invalid.
  if (Environ::hostAddress(host, dotted)) address_ = INETAddress(dotted.chars(), port);
}

SocketPtr ExternalINETAuthentication::connect_(unsigned long seconds) {
  if (!address_.ok()) {
    authTrace("ExternalINETAuthentication::connect_(): invalid address");
    return SocketPtr();
  }
  // With no time left no connect is tried, and authenticate reports no connection.
  if (seconds == 0) return SocketPtr();
  SocketPtr socket(new INETSocket(address_, seconds));
  if (!socket->isOpen()) {
    authTrace("ExternalINETAuthentication::connect_(): could not connect");
    return SocketPtr();
  }
  // Set to blocking because authenticate waits with poll before each read and writes the request
  // in one call.
  socket->setBlocking(true);
  return socket;
}

RString ExternalINETAuthentication::peer_() const {
  return RString(::inet_ntoa(address_.raw().sin_addr));
}

// The seconds are not passed on to the UNIX-domain socket.
SocketPtr ExternalUNIXAuthentication::connect_(unsigned long) {
  if (path_.length() == 0) {
    authTrace("ExternalUNIXAuthentication::connect_(): null length file name");
    return SocketPtr();
  }
  SocketPtr socket(new UNIXSocket(path_.chars()));
  if (!socket->isOpen()) {
    authTrace("ExternalUNIXAuthentication::connect_(): could not connect");
    return SocketPtr();
  }
  socket->setBlocking(true);
  return socket;
}

RString ExternalZRDAPAuthentication::peer_() const { return talk_.address().ipString(); }

ExternalZRDAPAuthentication::ExternalZRDAPAuthentication(const RString& host, int32_t port,
                                                         const RString& name)
    : ExternalAuthentication(name) {
  RString dotted;
  // talk_ keeps its default when the host cannot be resolved.
  if (Environ::hostAddress(host, dotted)) talk_ = ZRDAPTalk(INETAddress(dotted.chars(), port));
  ZR_VERBOSE("ZRDAP", "ExternalZRDAPAuthentication::ExternalZRDAPAuthentication constructed");
}

AuthenticationResult ExternalZRDAPAuthentication::authenticate(const RString& user,
                                                               const RString& password) {
  if (holdsLineBreak(user) || holdsLineBreak(password)) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: line break in user name or password");
    return AuthenticationResult(AuthenticationResult::REFUSED);
  }
  const AuthenticationResult failed(AuthenticationResult::INTERNAL);
  RString body;
  // The body is the user name followed by the password, each serialized as a ZRDAP object. The
  // head carries the identify action, the protocol version and the body's length.
  ZRDAPObject(ZR_API_String(user)).serializeTo(body);
  ZRDAPObject(ZR_API_String(password)).serializeTo(body);
  ZRDAPRequest head(ZRDAPAction::name(ZRDAPAction::kIdentify), version(), body.length());
  const RString message = head.text(" ", " ", "\r\n", ": ", "\r\n", "\r\n") + body;
  zrdapTrace("ExternalZRDAPAuthentication::authenticate: going to talk to GW");
  RString response;
  // Held to the limits of every external module.
  const ServerSettings& settings = ServerSettings::instance();
  ZRDAPTalk::Limits limits;
  limits.seconds = settings.authTimeout;
  limits.replyBytes = settings.authReplyLimit;
  const int32_t talked = talk_.request(message, response, limits);
  // Both limits are logged with the gateway's address. Every outcome other than kDone, these two
  // included, returns INTERNAL.
  if (talked == ZRDAPTalk::kTimedOut) logLimit("authentication time-out", "AUTH_TIMEOUT", peer_());
  if (talked == ZRDAPTalk::kTooLong)
    logLimit("authentication reply too long", "AUTH_REPLY_LIMIT", peer_());
  if (talked != ZRDAPTalk::kDone) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: Gateway Error");
    return failed;
  }
  return evaluateZrdapReply(response, version());
}

AuthenticationResult evaluateZrdapReply(const RString& response, int32_t version) {
  const AuthenticationResult failed(AuthenticationResult::INTERNAL);
  // The head, fed 256 bytes at a time; what follows it holds the values.
  ZRDAPResponse reply;
  int32_t at = 0;
  // add_data returns the bytes it consumed, so at ends on the first byte after the head, where the
  // values begin.
  while (at < response.length() && !reply.complete() && reply.ok()) {
    const int32_t piece = response.length() - at < 256 ? response.length() - at : 256;
    at += reply.add_data(response.chars() + at, piece);
  }
  if (!reply.complete() || !reply.ok()) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: Response not OK!");
    return failed;
  }
  // Only a status whose first character is '2' passes; an empty status fails.
  if (reply.status().length() == 0 || reply.status()[0] != '2') {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: Response code " + reply.status());
    return failed;
  }
  // The gateway must answer in the version that was asked for.
  if (reply.version() != version) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "ExternalZRDAPAuthentication::authenticate: Version problem, they have %d and we "
                  "are running %d",
                  reply.version(), version);
    zrdapTrace(text);
    return failed;
  }
  // Any reason in the head fails the identification, even with a status starting with '2'.
  const int32_t reasons = reply.reasonCount();
  if (reasons >= 1) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "ExternalZRDAPAuthentication::authenticate: Errors occured: %ld",
                  static_cast<long>(reasons));
    zrdapTrace(text);
    return failed;
  }
  ZRDAPObject values[2];
  for (ZRDAPObject& value : values) {
    // Each object takes bytes from where the previous one stopped. A call that takes no bytes ends
    // the loop, so a stalled parse cannot spin.
    while (at < response.length() && !value.isComplete() && value.isOk()) {
      const int32_t piece = response.length() - at < 256 ? response.length() - at : 256;
      const int32_t taken = value.add(response.chars() + at, piece);
      if (taken <= 0) break;
      at += taken;
    }
  }
  // Declared GRANTED, but every failed check below returns failed instead.
  AuthenticationResult result(AuthenticationResult::GRANTED);
  if (!values[0].isComplete() || !values[0].isOk()) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: userObj not OK");
    return failed;
  }
  if (!values[0].isString()) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: 1st Response Object not of type string");
    return failed;
  }
  // The user name comes from the gateway's answer, not from the name that was sent.
  result.userName = values[0].makeString().rstring_();
  if (!values[1].isComplete() || !values[1].isOk()) {
    zrdapTrace("ExternalZRDAPAuthentication::authenticate: groupsObj not OK");
    return failed;
  }
  if (!values[1].isStringArray()) {
    zrdapTrace(
        "ExternalZRDAPAuthentication::authenticate: 2nd Response Object not of type stringArray");
    return failed;
  }
  // In the order received: the API's array would sort them.
  result.groups = values[1].makeStringList();
  zrdapTrace("ExternalZRDAPAuthentication::authenticate: User: " + result.userName);
  return result;
}
