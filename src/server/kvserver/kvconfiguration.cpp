/*
 * Turns the suite configuration file into kvserver's settings, authentication modules, outgoing
 * connection rules and trusted-file candidates through the set_ and error callbacks of DbContrRC.
 * MAIN lines and database WDIR lines apply in any scope; every other key applies only in the
 * section matching the stored scope. checkDependencies then runs the dependency check, installs
 * the collected connection rules process-wide and checks or creates the configuration directory,
 * in that order. The instance is a lazily made process singleton that setInstance can replace.
 */
#include "server/kvserver/kvconfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/tifsocks4.h"
#include "common/db.contr.rc/dbcontrprocess.h"
#include "common/db.contr.rc/dbcontrutils.h"
#include "common/kestova/dependon.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/serversettings.h"

namespace {

// Owned process singleton: made by instance() on first use, replaced and deleted by setInstance.
KvConfiguration* g_instance = nullptr;

RString lower(const RString& s) {
  RString l(s);
  l.toLower();
  return l;
}

// The words of a value, split at blanks and tabs.
RStringArray words(const RString& value) {
  RStringArray out;
  int i = 0;
  const int n = value.length();
  while (i < n) {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
    const int start = i;
    while (i < n && value[i] != ' ' && value[i] != '\t') ++i;
    if (i > start) out.append(value.substr(start, i - 1));
  }
  return out;
}

bool allDigits(const RString& s) {
  if (s.length() == 0) return false;
  for (int i = 0; i < s.length(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Digits only, so the result is never negative; larger values are clamped, for example "70000"
// gives 65535, and strtol's overflow value also ends at 65535.
int32_t portOf(const RString& digits) {
  const long p = std::strtol(digits.chars(), nullptr, 10);
  return p > 65535 ? 65535 : static_cast<int32_t>(p);
}

int32_t decimal(const RString& value) {
  return static_cast<int32_t>(std::strtol(value.chars(), nullptr, 10));
}

// The setting a limit key (lower case) names; null for other keys.
int32_t* limitOf(const RString& key) {
  ServerSettings& s = ServerSettings::instance();
  if (key == "max_sessions") return &s.maxSessions;
  if (key == "remote_timeout") return &s.remoteTimeout;
  if (key == "auth_timeout") return &s.authTimeout;
  if (key == "auth_reply_limit") return &s.authReplyLimit;
  if (key == "max_queued_requests") return &s.maxQueuedRequests;
  if (key == "max_session_jobs") return &s.maxSessionJobs;
  if (key == "max_user_jobs") return &s.maxUserJobs;
  if (key == "max_queued_bytes") return &s.maxQueuedBytes;
  if (key == "zrdap_timeout") return &s.zrdapTimeout;
  if (key == "zrdap_reply_limit") return &s.zrdapReplyLimit;
  return nullptr;
}

// A limit's value: 1 to 999999999 in decimal digits; 0 for anything else.
int32_t limitValue(const RString& value) {
  // Nine digits at most keeps the value below 2^31, so decimal cannot overflow; "0" passes the
  // digit check but yields 0, which set_ reports as an error.
  if (!allDigits(value) || value.length() > 9) return 0;
  return decimal(value);
}

void moduleTrace(const char* what) {
  // Module traces show when either the general verbose flag or the authentication trace level is
  // set.
  if (verbose_flag == 0 && authenticationTraceLevel() == 0) return;
  std::fprintf(stderr, "KvConfiguration::make_auth_(): %s\n", what);
  std::fflush(stderr);
}

}  // namespace

KvConfiguration::KvConfiguration()
    : trusted_(new ZRReadTrusted),
      poolUpdate_(false),
      hrUpdate_(false),
      hrUpdateOnly_(false),
      factories_(new TIOINETFactories),
      debug_(false) {
  // Every constructor starts from these defaults; the scoped one delegates here first and only
  // then sets the scope and its first module.
  setDefaults_();
}

KvConfiguration::KvConfiguration(const RString& scope) : KvConfiguration() {
  scope_ = lower(scope);
  // This module is the one later non-local modules are inserted before, for as long as it stays
  // last.
  authentications_.append(new LocalAuthentication);
}

KvConfiguration::~KvConfiguration() {
  authentications_.clear();
  delete trusted_;
  delete factories_;
}

KvConfiguration* KvConfiguration::instance() {
  if (!g_instance) g_instance = new KvConfiguration;
  return g_instance;
}

void KvConfiguration::setInstance(KvConfiguration* c) {
  // Installing the current instance again deletes nothing; any other instance, including null,
  // replaces and deletes the old one.
  if (g_instance != c) delete g_instance;
  g_instance = c;
}

void KvConfiguration::setDefaults_() {
  poolUpdate_ = false;
  hrUpdate_ = false;
  hrUpdateOnly_ = false;
  debug_ = false;
  RString home;
  // Without HOME the directory stays empty until a MAIN::CONFIGURATION_DIRECTORY line sets one.
  if (Environ::getenv("HOME", home)) {
    configurationDirectory_ = home + "/lumastore/configurations";
  } else {
    printWarning("WARNING: Could not set default configuration directory");
    configurationDirectory_ = RString();
  }
}

void KvConfiguration::readConfigFile(const RString& name) {
  std::ifstream in(name.chars());
  if (!in) {
    printWarning("could not open config file " + name);
    return;
  }
  parse(in, true);
}

bool KvConfiguration::set_(const RString& section, const RString& variable,
                           const RString& parameter, const RString& value, int line) {
  const RString var = lower(variable);
  // MAIN lines return here, so scoped keys written in MAIN never reach the scope checks below.
  if (DbContrUtils::isMain(section)) {
    if (var == "tcp") {
      INETAddress proxy;
      TCPMatch rule;
      if (DbContrUtils::TCP::isSOCKS4(value, proxy, rule)) {
        // Rules are appended in file order; a DIRECT rule with a match is only reported and adds
        // no rule, and a value matching no form is ignored silently.
        factories_->list().append(new TIOINETFactorySOCKS4(proxy, rule, Environ::userName()));
      } else if (DbContrUtils::TCP::isDIRECT(value)) {
        factories_->list().append(new TIOINETFactoryDirect);
      } else if (DbContrUtils::TCP::isDIRECT_match(value, rule)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "sorry, not implemented: DIRECT connection with a match (line %d)", line);
        printError(text);
      } else if (DbContrUtils::TCP::isDENY(value, rule)) {
        factories_->list().append(new TIOINETFactoryDeny(rule));
      }
    } else if (var == "configuration_directory") {
      configurationDirectory_ = value;
    }
    return true;
  }
  // The WDIR candidate is added in every scope, before the scope test, and this line then goes on
  // to that test.
  if (DbContrUtils::isVaultkeep(section) && var == "wdir") {
    RString dir(value);
    DbContrProcess::expand(dir);
    trusted_->addFile(dir + "/.trusted");
  }
  // An empty scope, as left by the default constructor, applies no scoped key at all.
  if (lower(section) != scope_ || scope_.length() == 0) return true;
  const RString param = lower(parameter);
  if (var == "authentication" || var == "auth") {
    make_auth_(parameter, value, line);
  } else if (var == "verbose") {
    if (param.length() == 0) {
      verbose_flag = decimal(value);
    } else if (param == "auth" || param == "authentication") {
      setAuthenticationTraceLevel(decimal(value));
    } else if (param == "rpc") {
      // "VERBOSE[rpc] =" with no value turns RPC tracing on; a number turns it on when it is not
      // zero.
      rpc_trace(value.length() == 0 ? true : decimal(value) != 0);
    }
  } else if (var == "verbose_level") {
    Verbose::instance()->setTopics(value);
  } else if (var == "poolupdate") {
    bool on = false;
    DbContrUtils::toBool(value, on);
    poolUpdate_ = on;
  } else if (var == "hrupdate") {
    // "only" sets just the only-flag and leaves hrUpdate_ as it was; any other value goes through
    // toBool, whose result is assumed false unless it sets one.
    if (lower(value) == "only") {
      hrUpdateOnly_ = true;
    } else {
      bool on = false;
      DbContrUtils::toBool(value, on);
      hrUpdate_ = on;
    }
  } else if (var == "log") {
    // Any parameter other than "off", including an empty one, takes the value as the log path.
    log_ = param == "off" ? RString("/dev/null") : value;
  } else if (int32_t* limit = limitOf(var)) {
    // A failed value keeps the limit's earlier setting and reports the line; the limit itself is
    // not reset.
    const int32_t n = limitValue(value);
    if (n >= 1)
      *limit = n;
    else
      error("invalid value of " + variable + ": " + value, line);
  }
  return true;
}

void KvConfiguration::error(const RString& message, int line) {
  char number[32];
  std::snprintf(number, sizeof number, " (line %d)", line);
  printWarning("error in config file: " + message + number);
}

void KvConfiguration::comment(const RString&, int) {}

void KvConfiguration::insertBeforeLast_(IntrusiveListNode* module) {
  // Keeps the last module last. After the scoped constructor the list is [local]; a zrdap line
  // then gives [zrdap, local], and a tcp line [zrdap, tcp, local].
  IntrusiveListNode* last = authentications_.last();
  if (last)
    authentications_.insertBefore(module, last);
  else
    authentications_.append(module);
}

void KvConfiguration::make_auth_(const RString& name, const RString& target, int line) {
  const RString kind = lower(name);
  // Appended, not inserted, so an extra "local" line becomes the new last module and later
  // external modules go before it.
  if (kind == "local") {
    moduleTrace("an internal one");
    authentications_.append(new LocalAuthentication);
    return;
  }
  const RStringArray w = words(target);
  if (kind == "zrdap") {
    // A port alone (on this machine), or a host and a port. A target in the
    // form of the line-protocol modules ("tcp ...", "unix ...") is not one.
    const bool external = w.count() >= 1 && (lower(w[0]) == "tcp" || lower(w[0]) == "unix");
    // "389" gives localhost port 389, "ldaphost 389" that host and port, while "tcp 389" is
    // rejected because its first word is tcp.
    if (w.count() == 1 && allDigits(w[0])) {
      moduleTrace("a ZRDAP local one");
      insertBeforeLast_(new ExternalZRDAPAuthentication("localhost", portOf(w[0]), "zrdap"));
    } else if (w.count() == 2 && allDigits(w[1]) && !external) {
      moduleTrace("a ZRDAP remote one");
      insertBeforeLast_(new ExternalZRDAPAuthentication(w[0], portOf(w[1]), "zrdap"));
    } else {
      error("invalid ZRDAP authentication target", line);
    }
    return;
  }
  const RString how = w.count() >= 1 ? lower(w[0]) : RString();
  // "tcp 7000" gives localhost:7000, "tcp host 7000" that host, and "unix <path>" a socket path;
  // the module keeps the name as written, not in lower case.
  if (how == "tcp" && w.count() == 2 && allDigits(w[1])) {
    moduleTrace("a tcp local one");
    insertBeforeLast_(new ExternalINETAuthentication("localhost", portOf(w[1]), name));
  } else if (how == "tcp" && w.count() == 3 && allDigits(w[2])) {
    moduleTrace("a tcp remote one");
    insertBeforeLast_(new ExternalINETAuthentication(w[1], portOf(w[2]), name));
  } else if (how == "unix" && w.count() == 2) {
    moduleTrace("a unix one");
    insertBeforeLast_(new ExternalUNIXAuthentication(name, w[1]));
  } else {
    error("invalid external authentication target", line);
  }
}

bool KvConfiguration::dependenciesHold(RStringArray& messages) {
  DependOnPtr first =
      new DependAND(new DependEntry("lumastore", DependEntry::GREATER_EQUAL, "2.00"),
                    new DependEntry("seekwell", DependEntry::GREATER_EQUAL, "1.72"));
  RStringArray firstFailures;
  // The first group passing returns at once and leaves messages untouched; the second group is
  // only tried when the first fails.
  if (first->evaluate(firstFailures)) return true;
  DependOnPtr second =
      new DependAND(new DependEntry("lumaoracle", DependEntry::GREATER_EQUAL, "2.00"),
                    new DependEntry("seekwell-oracle", DependEntry::GREATER_EQUAL, "1.72"));
  RStringArray secondFailures;
  if (second->evaluate(secondFailures)) return true;
  // Both groups failed, so the failures of each are reported, the first group's before the
  // second's.
  for (int32_t i = 0; i < firstFailures.count(); ++i) messages.append(firstFailures[i]);
  for (int32_t i = 0; i < secondFailures.count(); ++i) messages.append(secondFailures[i]);
  return false;
}

void KvConfiguration::installFactories() {
  if (!factories_) return;
  // A direct factory is appended after every rule read from the file.
  factories_->list().append(new TIOINETFactoryDirect);
  factories_->start();
  TIOINETFactories::instance(factories_);
  // Once handed over, the list is no longer this object's; the null makes a second call do nothing
  // and keeps the destructor from deleting it.
  factories_ = nullptr;
}

bool KvConfiguration::makeConfigurationDirectory() {
  const char* dir = configurationDirectory_.chars();
  struct stat st;
  // lstat does not follow a link, so an existing symbolic link is not created over here but is
  // refused by the checks below.
  if (::lstat(dir, &st) != 0) {
    std::fputs("Configuration directory does not exist, creating...\n", stderr);
    std::fflush(stderr);
    if (::mkdir(dir, 0700) != 0) return false;
  }
  // The saved configurations are the users' data: only this account may
  // reach them. What is opened is checked, as the trusted file is.
  int fd;
  do {
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a non-directory at open time; the open is
    // retried while a signal interrupts it.
    fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const char* why = nullptr;
  // A failed open is named as a link when errno is ELOOP or a second lstat sees one; the mode
  // check below is then skipped because why is set.
  if (fd < 0)
    why = errno == ELOOP || (::lstat(dir, &st) == 0 && S_ISLNK(st.st_mode))
              ? "it is a symbolic link"
              : "it cannot be opened as a directory";
  else if (::fstat(fd, &st) != 0)
    why = "it cannot be examined";
  else if (st.st_uid != ::geteuid())
    why = "it is owned by another account";
  if (why == nullptr && (st.st_mode & 07777) != 0700) {
    // A directory of an older start (0755): tightened, once, with a line.
    if (::fchmod(fd, 0700) != 0) {
      why = "its mode cannot be set to 0700";
    } else {
      printWarning("configuration directory " + configurationDirectory_ +
                   ": mode set to 0700");
    }
  }
  if (fd >= 0) ::close(fd);
  if (why == nullptr) return true;
  printWarning("configuration directory " + configurationDirectory_ + " refused: " + why);
  return false;
}

void KvConfiguration::checkDependencies() {
  RStringArray messages;
  // Dependencies are checked before the rules are installed, so a failed check exits before any
  // factory starts.
  if (!dependenciesHold(messages)) {
    for (int32_t i = 0; i < messages.count(); ++i) printWarning(messages[i]);
    fatalError("dependency check failed", 101);
  }
  installFactories();
  if (!makeConfigurationDirectory())
    fatalError("Could not create configuration directory '" + configurationDirectory_ + "'", 101);
}

RString KvConfiguration::readTrusted() {
  RString value;
  // Any status other than OK, not only a missing file, gives the empty text.
  if (trusted_->read(value) != ZRReadTrusted::OK) return RString();
  return value;
}
