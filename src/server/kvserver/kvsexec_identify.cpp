// Identification (code 24): the client's description and host, the trusted
// forms passed to the database server, the authentication modules asked in
// order, the identity record, and the reply with the user's id.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"

using kvsexec::identityTextOf;
using kvsexec::idText;

namespace {

// Passed to ZR_ASSERT as the location when an authentication module returns a result code the
// switch does not know.
const char kPath[] = "src/server/kvserver/kvsexec_identify";

// Traces go to stderr when the global verbose flag is on or the authentication trace level is
// positive. Every trace in r_Identify asks this first.
bool tracing() { return verbose_flag || authenticationTraceLevel() > 0; }

// The host name of a dotted address, else the address itself.
RString hostOf(const RString& address) {
  RString name;
  // A failed lookup or an empty name falls back to the address text itself, so a non-empty address
  // always yields a non-empty host.
  if (Environ::hostName(address, name) && name.length() > 0) return name;
  return address;
}

// A line feed and a carriage return both count, since either could end a line of the trusted text
// built for the database.
bool holdsLineBreak(const RString& s) { return s.index('\n') >= 0 || s.index('\r') >= 0; }

}  // namespace

// Request fields: flag marks an automatic identification, text1 is the user name, text2 the
// password or a key=value text such as "AuthType=trusted", and text3 the client's description.
// Every road ends in one sendIdentify reply and one TIDE event line.
void KVSReader::r_Identify(KvsRequest* q) {
  const bool automatic = q->flag;
  RString user = q->text1;
  const RString& passwordText = q->text2;
  const RString& clientString = q->text3;
  RString clientHost;

  // 1. An automatic identification names the host it came from: the
  // connection's peer address counts, not what the client wrote.
  if (automatic) {
    // Splits at the first '@': "bob@A" gives name "bob" and host part "A", and a name without '@'
    // gives an empty host part. When the host part differs from the peer address B, the user
    // becomes "bob@B" and the host name is looked up for B.
    const std::string u(user.chars(), static_cast<size_t>(user.length()));
    const size_t at = u.find('@');
    const RString name = u.substr(0, at).c_str();
    const RString hostPart = at == std::string::npos ? "" : u.substr(at + 1).c_str();
    if (hostPart != clientAddress_) {
      user = name + "@" + clientAddress_;
      clientHost = hostOf(clientAddress_);
    } else {
      clientHost = hostOf(hostPart);
    }
  }

  // 2. The client's description: its version line, with the address it
  // reports (routable ones only) and that address's name.
  RString line = kvsexec::firstLine(clientString);
  // parseClientWhat sees the first line even when it is empty. clientInfo is only replaced when
  // that line has text.
  parseClientWhat(line);
  if (line.length() > 0) {
    RString ip;
    // The reported "ip=" is forwarded only when the writer's version is at least 712 and the
    // database stub's is above 711.
    if (writer()->version() >= 712 && dbStub()->version() > 711 &&
        valueOf(clientString, "ip=", ip)) {
      const in_addr_t a = inet_addr(ip.chars());
      // inet_addr returns INADDR_NONE for a malformed text, and that equals INADDR_BROADCAST, so
      // unparsable addresses are dropped along with the any and loopback addresses. The forwarded
      // text is rendered again from the parsed value.
      if (a != htonl(INADDR_ANY) && a != htonl(INADDR_BROADCAST) && a != htonl(INADDR_LOOPBACK)) {
        in_addr in;
        in.s_addr = a;
        const RString dotted(inet_ntoa(in));
        line += RString("\nip=") + dotted;
        RString name;
        if (Environ::hostName(dotted, name) && name.length() > 0) line += RString("\nhost=") + name;
      }
    }
    clientInfo = line;
  }

  // 3. What a reconnection identifies with.
  userName = user;
  password = passwordText;
  // These are set before the database call, whatever its answer turns out to be.
  identifyFlag = automatic ? 1 : 0;
  hostText = clientHost;

  const RString authType = valueOf(passwordText, "AuthType=");
  // Only these two AuthType values bypass the configured modules. Their Group= values come from
  // the client's own text.
  const bool trustedForm = authType == "trusted" || authType == "setuid";
  KVDBStub* db = dbStub();
  // The groups a trusted text brings along (the database server adds them
  // to the user's own); saved objects are read with them too.
  identityGroups = RStringSet();
  if (trustedForm) allValuesOf(passwordText, RString("Group="), identityGroups);

  if (automatic || trustedForm) {
    if (tracing()) {
      std::fprintf(stderr, "KVSReader::r_Identify(): automatic or trusted or setuid (or ...))\n");
      // The password text is never shown: a client can switch traces on.
      std::fprintf(stderr, "KVSReader::r_Identify(): name: %s, passwd: ***\n", user.chars());
    }
    // The client's password text goes to the database unchanged. The identity record is written
    // only when the answer names someone other than "anonymous", with result 2 and no module.
    db->Identify(identifyFlag, user, passwordText, clientInfo, clientHost);
    if (identityTextOf(db->identifyAnswer()) != "anonymous") {
      if (tracing()) std::fprintf(stderr, "ZRIdentity::ZRIdentity:%s Auth:2\n", user.chars());
      identity.user = user;
      identity.password = passwordText;
      identity.result = 2;
      identity.module = nullptr;
    }
  } else {
    if (tracing())
      std::fprintf(stderr, "KVSReader::r_Identify(): regular user/pass identification\n");
    // localDone keeps the database's own check to one call even if several modules answer LOCAL.
    // grantedCode becomes 0 for a module's grant and 2 for a successful LOCAL check.
    bool localDone = false;
    AuthenticationModule* granted = nullptr;
    int32_t grantedCode = 1;
    IntrusiveList& modules = KvConfiguration::instance()->authentications();
    // Modules are asked in the configuration's list order, and the loop stops at the first one
    // that sets granted. REFUSED, NO_CONNECTION and INTERNAL just move on to the next module.
    for (IntrusiveListNode* n = modules.first(); n && !granted; n = modules.next(n)) {
      AuthenticationModule* m = static_cast<AuthenticationModule*>(n);
      AuthenticationResult res = m->authenticate(user, passwordText);
      if (res.code == AuthenticationResult::GRANTED) {
        // A name or group with a line break would add lines of its own to
        // the trusted text (a group the module never granted).
        bool clean = !holdsLineBreak(res.userName);
        for (int32_t i = 0; clean && i < res.groups.count(); ++i)
          clean = !holdsLineBreak(res.groups[i]);
        // Turning the grant into INTERNAL makes the switch treat this module as failed, so the
        // loop goes on with the next one.
        if (!clean) res.code = AuthenticationResult::INTERNAL;
      }
      switch (res.code) {
        case AuthenticationResult::GRANTED: {
          if (tracing())
            std::fprintf(stderr, "KVSReader::r_Identify(): authentication via \"%s\" granted\n",
                         m->name().chars());
          // The database receives a trusted text instead of the password: "AuthType=trusted", the
          // configured trusted value, the module's user name and one "Group=" line per group, each
          // ending in "\n". The same groups are added to identityGroups.
          RString trusted = RString("AuthType=trusted\nValue=") +
                            KvConfiguration::instance()->readTrusted() + "\nUName=" + res.userName +
                            "\n";
          for (int32_t i = 0; i < res.groups.count(); ++i) {
            trusted += RString("Group=") + res.groups[i] + "\n";
            identityGroups.insert(res.groups[i]);
          }
          db->Identify(identifyFlag, user, trusted, clientInfo, clientHost);
          granted = m;
          grantedCode = 0;
          break;
        }
        case AuthenticationResult::REFUSED:
          if (tracing())
            std::fprintf(stderr, "KVSReader::r_Identify(): authentication via \"%s\" refused\n",
                         m->name().chars());
          break;
        case AuthenticationResult::LOCAL:
          if (tracing())
            std::fprintf(stderr, "KVSReader::r_Identify(): authentication via \"local\"\n");
          if (localDone) {
            if (tracing())
              std::fprintf(stderr,
                           "KVSReader::r_Identify(): ignoring \"local\" since I already did\n");
            break;
          }
          localDone = true;
          db->Identify(identifyFlag, user, passwordText, clientInfo, clientHost);
          if (identityTextOf(db->identifyAnswer()) != "anonymous") {
            granted = m;
            grantedCode = 2;
          }
          break;
        case AuthenticationResult::NO_CONNECTION:
          if (tracing())
            std::fprintf(stderr,
                         "KVSReader::r_Identify(): connect error authenticating via \"%s\"\n",
                         m->name().chars());
          break;
        case AuthenticationResult::INTERNAL:
          if (tracing())
            std::fprintf(stderr,
                         "KVSReader::r_Identify(): internal error authenticating via \"%s\"\n",
                         m->name().chars());
          break;
        default: {
          const RString message =
              RString("KVSReader::r_Identify(): invalid error code from authentication module \"") +
              m->name() + "\"";
          // An unknown result code fails ZR_ASSERT with the module's name in the message.
          ZR_ASSERT(false, message.chars(), kPath);
        }
      }
    }
    // When no module granted, the identity record is left as it was.
    if (granted) {
      if (tracing())
        std::fprintf(stderr, "ZRIdentity::ZRIdentity:%s Auth:%d\n", user.chars(), grantedCode);
      identity.user = user;
      identity.password = passwordText;
      identity.result = grantedCode;
      identity.module = granted;
    }
  }

  // The event line joins the database's answer, the user, the host in parentheses for automatic
  // identifications, and clientInfo with each newline turned into '-', which keeps the event on
  // one line.
  const RString answer = db->identifyAnswer();
  const RString identityText = identityTextOf(answer);
  systemUser = false;
  RString detail = RString(" ") + answer + " " + user;
  if (automatic) detail += RString(" (") + clientHost + ") ";
  RString described = clientInfo;
  described.replaceChar('\n', '-');
  detail += RString(" ") + described;
  logEvent_detail("TIDE", detail);

  // An empty or "anonymous" identity text counts as not identified.
  identified = identityText.length() > 0 && identityText != "anonymous";
  anonymous = !identified;
  identityName = RString();
  if (identified) {
    const char* suffix = "(system)";
    const int n = identityText.length();
    // A trailing "(system)" (8 characters) marks a system user and is cut from the name. For
    // example, "alice(system)" gives n 13, systemUser true and identityName "alice".
    systemUser = n >= 8 && RString(identityText.chars() + n - 8) == suffix;
    identityName = systemUser ? RString(identityText.chars(), n - 8) : identityText;
  }
  // Groups from a trusted text or a module's grant are dropped again when the database did not
  // identify the user.
  if (!identified) identityGroups = RStringSet();
  configurationStore().forgetReader();
  // Connections to other servers were identified as the previous user.
  clearRemoteServers();

  // The answer's first ten characters are read as the user's object id, and a shorter answer
  // yields an id built from an empty text. The reply carries that id mapped to the session's local
  // id with server 0, then a blank and the identity text.
  const ObjectID userId(answer.length() >= 10 ? RString(answer.chars(), 10) : RString());
  writer()->sendIdentify(
      q->clientRequestNumber,
      idText(oidMap().toLocal(GlobalOid(0, userId.value()))) + " " + identityText);
}
