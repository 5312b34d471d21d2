// The executor of client request 92 ("TEHD"): one whole directory protocol
// request in, its whole reply out.
//
// The way is chosen afresh for each request:
//   - a session identified through the "zrdap" module forwards the request
//     to that module's gateway with the session's own user and password as
//     Basic authorization (any the client sent is replaced) and answers the
//     gateway's bytes unchanged;
//   - a session identified locally (result 2) is answered by the directory
//     protocol engine over the session's own user and group records;
//   - any other session is refused.
// Refusals are one reply with a non-zero code and no text, and a log line:
//   1  (access denied) the session may not use directory requests;
//   27 (no connection) the gateway exchange failed: no connection, a read
//                      error, ZRDAP_TIMEOUT passed over the connect, write
//                      and read (logged with the gateway's address),
//                      ZRDAP_REPLY_LIMIT passed (logged so), or an answer
//                      holding a NUL, which the reply string cannot carry;
//   38 (wrong value)   the request has no usable head, or the session's
//                      credentials are too long for the Authorization field.
// The engine way never refuses: what is wrong with a request comes back in
// the engine's reply. A break sets code 36 and calls nothing.
#include <cstdio>
#include <cstring>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/zrdap/zrdap.h"
#include "common/utils/verbose.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/szrdap_v1_dap2native.h"

namespace {

const int32_t kRefusedSession = 1;
const int32_t kGatewayFailed = 27;
const int32_t kUnusableRequest = 38;
const int32_t kBreak = 36;

void verboseLine(const char* text) {
  if (verbose_flag) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  }
}

void logLine(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

RString pointerText(const void* p) {
  if (p == nullptr) return "nil";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// The gateway's answer to content, with the session's credentials; 0 or the
// refusal code.
int32_t forward(const ZRDAPTalk& gateway, const RString& user, const RString& password,
                const RString& content, RString& reply) {
  ZRDAPRequest head;
  const int32_t used = head.add_data(content.chars(), content.length());
  if (used < 1 || !head.ok() || !head.complete()) {
    logLine("KVSReader::r_ExecuteZRDAP(): ZRDAPRequest not ok!");
    return kUnusableRequest;
  }
  if (!head.setAuth(user, password)) return kUnusableRequest;
  const RString body = content.substr(used, content.length() - 1);
  ZR_VERBOSE("SZRDAP", "KVSReader::r_ExecuteZRDAP(): sending request to ZRDAP gw: @"
                           << head.tracedText() << "<" << body.length() << " body bytes>@");
  ZRDAPTalk talk(gateway);
  const ServerSettings& settings = ServerSettings::instance();
  ZRDAPTalk::Limits limits;
  limits.seconds = settings.zrdapTimeout;
  limits.replyBytes = settings.zrdapReplyLimit;
  const int32_t talked = talk.request(head.wireText() + body, reply, limits);
  if (talked == ZRDAPTalk::kTimedOut)
    logLimit("directory gateway time-out", "ZRDAP_TIMEOUT", talk.address().ipString());
  if (talked == ZRDAPTalk::kTooLong)
    logLimit("directory gateway reply too long", "ZRDAP_REPLY_LIMIT", talk.address().ipString());
  if (talked != ZRDAPTalk::kDone) {
    logLine("KVSReader::r_ExecuteZRDAP(): something wrong with cannot talk to Gateway-process...");
    return kGatewayFailed;
  }
  // The reply goes out as a string, which ends at its first NUL: a reply
  // holding one could only arrive cut short.
  if (std::memchr(reply.chars(), '\0', static_cast<size_t>(reply.length())) != nullptr) {
    logLine("KVSReader::r_ExecuteZRDAP(): the gateway's reply holds a NUL byte");
    return kGatewayFailed;
  }
  return 0;
}

}  // namespace

// The engine's reply to content.
static RString answerByEngine(KVSReader* reader, const RString& content) {
  ContentPrivate request(ContentImplPtr(new ContentImpl_RString(content)), nullptr);
  SZRDAProtocolUserPtr user(new SZRDAProtocolUser_DAP2Native(reader));
  ZR_VERBOSE("SZRDAP", "KVSReader::r_ExecuteZRDAP(): protuser=" << pointerText(user.ptr()));
  RString reply;
  SZRDAP driver(user, request);
  eat_content(driver.doit(), reply);
  return reply;
}

void KVSReader::r_ExecuteZRDAP(KvsRequest* request) {
  verboseLine("KVSReader::r_ExecuteZRDAP:");
  const RString content = request->text1;
  logEvent("TEHD");
  if (breakFlag_) {
    writer_->sendHdrErrString(request->clientRequestNumber, request->code, kBreak, "");
    verboseLine("KVSReader::r_ExecuteZRDAP: end");
    return;
  }
  verboseLine("    ...before ZRDAP functionality");
  RString reply;
  int32_t code = 0;
  const ExternalZRDAPAuthentication* gateway =
      identity.module != nullptr && identity.module->name() == "zrdap"
          ? dynamic_cast<const ExternalZRDAPAuthentication*>(identity.module)
          : nullptr;
  if (gateway != nullptr) {
    code = forward(gateway->talk(), identity.user, identity.password, content, reply);
  } else if (identity.result == 2) {
    reply = answerByEngine(this, content);
  } else {
    logLine("KVSReader::r_ExecuteZRDAP(): old EIP not supported!");
    code = kRefusedSession;
  }
  writer_->sendHdrErrString(request->clientRequestNumber, request->code, code, reply);
  if (code == 0) verboseLine("    ...after ZRDAP functionality");
  verboseLine("KVSReader::r_ExecuteZRDAP: end");
}
