/*
 * Builds the stashkeep server's settings in three stages and keeps one process-wide instance. The
 * constructor fills built-in defaults and then lets DC_ environment variables override them.
 * parseRC hands the rc file to the registry's load, which gives each line to set_; lines of this
 * object's section are routed to plainLine_ or paramLine_, and "tcp" lines of the main section
 * become connection factories. read_undocumented_ is a separate reader for "<KEY> value" lines,
 * matched against four patterns in a fixed order. Bad values are reported and the previous setting
 * is kept.
 */
#include "server/stashkeep/config/config.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/Dispatch/tifsocks4.h"
#include "common/db.contr.rc/dbcontrutils.h"
#include "common/utils/environ.h"
#include "common/utils/nstring.h"
#include "common/utils/tcpmatch.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {
const char* const kPath = "src/server/stashkeep/config/config";
const char* const kDefaultSoftware = "OrbelLine Document Server (stashkeep)";
const char* const kTopicNames[] = {
    "rpcowner", "clientconnpool", "gateway2client", "gateway2memory", "ioerrors", "freeze", "thaw"};

// A decimal number as the configuration reads it: leading blanks and a
// sign, digits up to the first other character; no number reads as 0.
int32_t decimal(const RString& text) {
  // Examples: "  -12abc" gives -12, "abc" gives 0, and a number beyond int32 is clamped to
  // INT32_MAX or INT32_MIN.
  const long v = std::strtol(text.chars(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

RString lower(const RString& s) {
  RString out = s;
  out.toLower();
  return out;
}

void trace(const RString& text) {
  if (verbose_flag) zr_trace(text.chars());
}

// The text of register i of the last match of re in line.
RString group(const CompactRegexp& re, const char* line, int i) {
  const int b = re.matchBegin(i), e = re.matchEnd(i);
  // An unmatched register reports a negative begin, which gives an empty string.
  if (b < 0 || e < b) return RString();
  RString out;
  out.assign(line + b, e - b);
  return out;
}

// Searches the whole of text[0, length); true when a non-empty match exists.
bool find(CompactRegexp& re, char* text, int length) {
  const int at = re.search(text, length, 0, length + 1);
  // A zero-length match counts as no match.
  return at >= 0 && re.matchEnd(0) > re.matchBegin(0);
}
}  // namespace

DcBaseConfiguration* DcBaseConfiguration::instance_ = nullptr;

DcBaseConfiguration::DcBaseConfiguration(const RString& section, const RString& name)
    : name_(name), section_(lower(section)), factories_(nullptr) {
  hostAddress_ = Environ::hostAddress_local();
  defaults_();
  environment_();
}

DcBaseConfiguration::~DcBaseConfiguration() {
  if (factories_ != nullptr) factories_->unref();
}

DcBaseConfiguration* DcBaseConfiguration::instance() {
  // instance() may not be called until instance(c) has stored a configuration.
  ZR_ASSERT(instance_ != nullptr, "DcBaseConfiguration::instance(): no instance yet", kPath);
  return instance_;
}

void DcBaseConfiguration::instance(DcBaseConfiguration* c) {
  // A second instance(c) fails the assertion even when c is null, so once set the instance cannot
  // be cleared or replaced.
  if (instance_ != nullptr) {
    const std::string message = std::string("DcBaseConfiguration::instance(") +
                                (c ? zr_pointer_text(c) : std::string("nil")) + "): already set";
    zr_assert_fail(message.c_str(), kPath, __LINE__);
  }
  instance_ = c;
}

void DcBaseConfiguration::defaults_() {
  ivRpcPort_ = 0;
  reqPort_ = 0;
  httpPort_ = -1;
  // The port fields start here, and settings read later overwrite them.
  port_ = 4711;
  directory_ = ".";
  serverSoftware_ = kDefaultSoftware;
  cgiName_ = "cgi";
  remoteIdent_ = true;
  userAgent_ = kDefaultSoftware;
  fromTimeout_ = 120;
  toTimeout_ = 120;
  quentaTimeout_ = 120;
  httpTimeout_ = 120;
  attachTimeout_ = 50;
  portTimeout_ = 60;
  clientConnectTimeout_ = 20;
  cgiTimeout_ = 120;
  sqlTimeout_ = 20;
  rpcCtlTimeout_ = 0;
  removeDelay_ = 30;
  cacheSize_ = 10485760;
  logPort_ = -1;
  verbose_ = false;
  cacheVerbose_ = 0;
  for (int i = 0; i < kTopics; ++i) topics_[i] = 0;
  coreLimit_ = -1;
  dataLimit_ = -1;
  sqlExec_ = "sql-interf-v0.2.pl";
  passivePort_ = 4712;
}

void DcBaseConfiguration::environment_() {
  RString text;
  if (Environ::getenv("DIRzvf", text)) directory_ = text;
  if (Environ::getenv("DC_CACHESIZE", text)) {
    const int32_t v = decimal(text);
    // A negative value is fatal. Zero only draws a warning and is still stored.
    if (v < 0) prog_fatal("negative cache size", 1);
    if (v == 0) prog_warning("zero cache size");
    cacheSize_ = v;
  }
  if (Environ::getenv("DC_REQREGISTRY", text)) reqRegistry_ = text;

  struct Timeout {
    const char* variable;
    int32_t* setting;
    const char* what;
  };
  const Timeout timeouts[] = {
      {"DC_FROMTIMEOUT", &fromTimeout_, "socket read"},
      {"DC_TOTIMEOUT", &toTimeout_, "socket write"},
      {"DC_CONNTIMEOUT", &clientConnectTimeout_, "connect"},
      {"DC_CGITIMEOUT", &cgiTimeout_, "CGI"},
      {"DC_RPCCTLTIMEOUT", &rpcCtlTimeout_, "RPC control"},
  };
  for (const Timeout& t : timeouts) {
    int v = 0;
    if (!Environ::getenv_int(t.variable, v)) continue;
    // Environment timeouts accept 0 through 3599. Values outside that range are ignored, while the
    // rc file rejects 0 and has no upper bound.
    if (v < 0) {
      prog_warning(RString("negative ") + t.what + " timeout value. ignoring...");
    } else if (v > 3599) {
      prog_warning(RString("untolerable ") + t.what + " timeout value. ignoring...");
    } else {
      *t.setting = v;
    }
  }

  if (Environ::getenv("DC_LOGFILE", text)) logFile_ = text;
  bool flag = false;
  if (Environ::getenv_bool("DC_VERBOSE", flag)) verbose_ = flag;
  if (Environ::getenv_bool("DC_CACHEVERBOSE", flag)) cacheVerbose_ = flag ? 1 : 0;
  // DC_CORE turns the -1 default into 1 or 0.
  if (Environ::getenv_bool("DC_CORE", flag)) coreLimit_ = flag ? 1 : 0;
  if (Environ::getenv("DC_SQLEXEC", text)) sqlExec_ = text;
  int port = 0;
  // The passive port from the environment is stored without a range check.
  if (Environ::getenv_int("DC_PASSIVEPORT", port)) passivePort_ = port;
}

bool DcBaseConfiguration::parseRC(const RString& fileName) {
  trace("DcBaseConfiguration::parseRC()");
  return load(fileName, false, true);
}

void DcBaseConfiguration::reportError(const RString& message, int line) {
  prog_warning(message + " " + NString(line, "%d"));
}

TIOINETFactories* DcBaseConfiguration::takeFactories() {
  // Ownership passes to the caller together with the reference taken in tcpRule_. After this call
  // the destructor no longer unrefs the list.
  TIOINETFactories* f = factories_;
  factories_ = nullptr;
  return f;
}

int32_t DcBaseConfiguration::topicVerbose(const char* topic) const {
  // Names are compared exactly, so only the lower-case names match, and -1 marks an unknown topic.
  // Known topics start at 0.
  for (int i = 0; i < kTopics; ++i)
    if (std::strcmp(kTopicNames[i], topic) == 0) return topics_[i];
  return -1;
}

bool DcBaseConfiguration::set_(const RString& section, const RString& variable,
                               const RString& parameter, const RString& value, int line) {
  trace("DcBaseConfiguration::set_()");
  // The base registry records every line first; this method always answers true, even for lines it
  // reports as errors.
  ZRConfigurationRegistry::set_(section, variable, parameter, value, line);
  const RString sec = lower(section), var = lower(variable), param = lower(parameter);
  // In the main or an unnamed section only the "tcp" variable is used, whatever its parameter;
  // other variables are ignored without a warning.
  if (sec.length() == 0 || sec == "main") {
    if (var == "tcp") tcpRule_(value, line);
    return true;
  }
  // section_ was lower-cased at construction, so the section name matches regardless of case.
  if (!(sec == section_)) return true;
  if (param.length() == 0) {
    plainLine_(var, value, line);
  } else {
    paramLine_(var, param, value, line);
  }
  return true;
}

void DcBaseConfiguration::tcpRule_(const RString& value, int line) {
  INETAddress proxy;
  TCPMatch match;
  TIOINETFactoryPtr made;
  // Checks run in this order. A value no check recognises adds nothing and draws no warning.
  if (DbContrUtils::TCP::isSOCKS4(value, proxy, match)) {
    made = new TIOINETFactorySOCKS4(proxy, match, Environ::userName());
  } else if (DbContrUtils::TCP::isDIRECT(value)) {
    made = new TIOINETFactoryDirect();
  } else if (DbContrUtils::TCP::isDIRECT_match(value, match)) {
    prog_warning(RString("sorry, not implemented: DIRECT connection with a match (line ") +
                 NString(line, "%d") + ")");
  } else if (DbContrUtils::TCP::isDENY(value, match)) {
    prog_warning(RString("sorry, not implemented: DENY a connection (line ") + NString(line, "%d") +
                 ")");
  }
  if (!made.ok()) return;
  // The list is created on the first accepted rule and holds one reference. Factories are appended
  // in rc-file order.
  if (factories_ == nullptr) {
    factories_ = new TIOINETFactories();
    factories_->ref();
  }
  factories_->list().append(made);
}

void DcBaseConfiguration::plainLine_(const RString& var, const RString& value, int line) {
  trace(RString("DcBaseConfiguration::set_(): no param, var: ") + var);
  if (var == "passiveport") {
    const int32_t v = decimal(value);
    // A passive port below 1 is reported and the previous port kept; removedelay, by contrast,
    // takes any number.
    if (v < 1) return reportError("invalid passive-port no. value", line);
    passivePort_ = v;
  } else if (var == "removedelay") {
    trace("DcBaseConfiguration::set_(): removedelay");
    removeDelay_ = decimal(value);
  } else if (var == "verbose") {
    verbose_ = decimal(value) != 0;
  } else if (var == "verbose_level") {
    verboseLevel_ = value;
  } else if (var == "log") {
    logFile_ = value;
  } else {
    reportError("invalid non-parameterized config line", line);
  }
}

bool DcBaseConfiguration::timeoutParam_(const RString& which, const RString& value, int line) {
  struct Row {
    const char* name;
    int32_t* setting;
    const char* error;
  };
  const Row rows[] = {
      {"from", &fromTimeout_, "invalid From timeout value"},
      {"to", &toTimeout_, "invalid To timeout value"},
      {"cgi", &cgiTimeout_, "invalid CGI timeout value"},
      {"rpcctl", &rpcCtlTimeout_, "invalid RPC control connection timeout value"},
      {"clientconnect", &clientConnectTimeout_, "invalid client connect timeout value"},
  };
  for (const Row& r : rows) {
    // Answers true for any known name even when the value is rejected. Only an unknown name
    // answers false, so the caller can report it.
    if (!(which == r.name)) continue;
    const int32_t v = decimal(value);
    if (v < 1) {
      reportError(r.error, line);
    } else {
      *r.setting = v;
    }
    return true;
  }
  return false;
}

void DcBaseConfiguration::paramLine_(const RString& var, const RString& param, const RString& value,
                                     int line) {
  trace(RString("DcBaseConfiguration::set_(): var, param: ") + var + ", param: " + param);
  // Rows whose only parameter is "timeout" share the time-out table.
  struct TimeoutOwner {
    const char* variable;
    const char* error;
  };
  const TimeoutOwner owners[] = {
      {"from", "invalid From config line"},
      {"to", "invalid To config line"},
      {"rpcctl", "invalid parameterized RPCCTL config line"},
      {"clientconnect", "invalid parameterized CLIENTCONNECT config line"},
  };
  for (const TimeoutOwner& o : owners) {
    if (!(var == o.variable)) continue;
    // For these four variables "timeout" is the only parameter; the variable name doubles as the
    // timeout row name, so var "from" with param "timeout" sets fromTimeout_.
    if (param == "timeout") {
      timeoutParam_(var, value, line);
    } else {
      reportError(o.error, line);
    }
    return;
  }

  if (var == "cgi") {
    if (param == "server_software") {
      serverSoftware_ = value;
    } else if (param == "timeout") {
      timeoutParam_("cgi", value, line);
    } else if (param == "remote-ident" || param == "remote_ident") {
      const RString v = lower(value);
      remoteIdent_ = (v == "yes" || v == "y");
    } else {
      reportError("invalid CGI config line", line);
    }
  } else if (var == "http") {
    if (param == "user-agent") {
      userAgent_ = value;
    } else {
      reportError("invalid HTTP client config line", line);
    }
  } else if (var == "cache") {
    if (param == "size") {
      const int32_t v = decimal(value);
      // A cache size of 0 is accepted here; only negative sizes are rejected.
      if (v < 0) return reportError("invalid cache size value", line);
      cacheSize_ = v;
    } else if (param == "verbose") {
      cacheVerbose_ = decimal(value);
    } else {
      reportError("invalid cache config line", line);
    }
  } else if (var == "limit") {
    if (param == "core" || param == "data") {
      const int32_t v = decimal(value);
      const bool core = param == "core";
      if (v < 0)
        return reportError(core ? "invalid limit core value" : "invalid limit data value", line);
      (core ? coreLimit_ : dataLimit_) = v;
    } else {
      reportError("invalid limit config line", line);
    }
  } else if (var == "timeout") {
    // Here the parameter names the timeout, so var "timeout" with param "cgi" sets cgiTimeout_.
    if (!timeoutParam_(param, value, line)) reportError("invalid timeout config line", line);
  } else if (var == "verbose") {
    if (param == "cache") {
      cacheVerbose_ = decimal(value);
      return;
    }
    // "clientconnectionpool" is accepted as another name for the "clientconnpool" topic.
    const RString topic = param == "clientconnectionpool" ? RString("clientconnpool") : param;
    for (int i = 0; i < kTopics; ++i) {
      if (topic == kTopicNames[i]) {
        topics_[i] = decimal(value);
        return;
      }
    }
    reportError("invalid \"verbose\" config line", line);
  } else if (var == "log") {
    // A "log" line sets the log file whatever its parameter.
    logFile_ = value;
  } else {
    reportError("invalid parameterized config line", line);
  }
}

void DcBaseConfiguration::read_undocumented_(const RString& fileName) {
  std::ifstream in(fileName.chars(), std::ios::in | std::ios::binary);
  // A missing file is only traced, never warned about.
  if (!in.is_open()) {
    trace(RString("DcBaseConfiguration::read_undocumented_(): could not read (undocumented) config "
                  "file ") +
          fileName);
    return;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Numbering counts blank and '#' lines, so warnings give the line's position in the file. Only
    // a '#' in the first column marks a comment.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The matcher writes a NUL at the end index: keep a writable copy.
    std::string text = line;
    undocumentedLine_(&text[0], static_cast<int>(line.size()), number, fileName);
  }
}

void DcBaseConfiguration::undocumentedLine_(char* text, int length, int line,
                                            const RString& fileName) {
  const RString lineText = NString(line, "%d");
  // Patterns are tried in order and the first that matches handles the line, so TIMEOUT and LOG
  // lines never reach the generic number pattern below.
  CompactRegexp timeoutRe("<TIMEOUT>[\t ]*([A-Za-z]+)[\t ]*([0-9]+)[\t ]*$");
  if (find(timeoutRe, text, length)) {
    const RString name = group(timeoutRe, text, 1);
    const int32_t v = decimal(group(timeoutRe, text, 2));
    struct Row {
      const char* name;
      int32_t* setting;
    };
    const Row rows[] = {{"FROM", &fromTimeout_},
                        {"TO", &toTimeout_},
                        {"QUENTA", &quentaTimeout_},
                        {"HTTP", &httpTimeout_},
                        {"ATTACH", &attachTimeout_},
                        {"PORT", &portTimeout_},
                        {"CONNECT", &clientConnectTimeout_},
                        {"CGI", &cgiTimeout_},
                        {"SQL", &sqlTimeout_},
                        {"RPCCTL", &rpcCtlTimeout_}};
    // Names are matched in upper case only. An unknown name is ignored without a warning, and the
    // value is stored without a range check; for example "<TIMEOUT> CGI 300" sets cgiTimeout_ to
    // 300.
    for (const Row& r : rows)
      if (name == r.name) *r.setting = v;
    return;
  }

  CompactRegexp logRe("<LOG>[\t ]*(.*)$");
  if (find(logRe, text, length)) {
    std::string rest = group(logRe, text, 1).chars();
    const int n = static_cast<int>(rest.size());
    // The NUL after the n characters gives the matcher a writable end byte, just as the copied
    // line does in read_undocumented_.
    rest.push_back('\0');
    CompactRegexp fileRe("FILE[\t ]+([^\t ]+)");
    CompactRegexp hostRe("HOST[\t ]+([^\t ]+)[\t ]+PORT[\t ]*([0-9]+)");
    CompactRegexp stderrRe("STDERR");
    // FILE wins over HOST, and HOST over STDERR. Each clears the other two destinations, so only
    // one is in force; "HOST h PORT 514" gives logHost_ "h", logPort_ 514 and an empty logFile_.
    if (find(fileRe, &rest[0], n)) {
      logFile_ = group(fileRe, rest.c_str(), 1);
      logHost_ = "";
      logPort_ = -1;
    } else if (find(hostRe, &rest[0], n)) {
      logHost_ = group(hostRe, rest.c_str(), 1);
      logPort_ = decimal(group(hostRe, rest.c_str(), 2));
      logFile_ = "";
      trace(RString("DcBaseConfiguration::DcBaseConfiguration(): loghost_: ") + logHost_ +
            ", logport_: " + NString(logPort_, "%d"));
    } else if (find(stderrRe, &rest[0], n)) {
      logFile_ = "";
      logHost_ = "";
      logPort_ = -1;
    } else {
      prog_warning(RString("invalid logging line ") + lineText + " in file: " + fileName);
    }
    return;
  }

  CompactRegexp numberRe("<([A-Z]+)>[\t ]*([0-9]+)[\t ]*$");
  if (find(numberRe, text, length)) {
    const RString key = group(numberRe, text, 1);
    const RString digits = group(numberRe, text, 2);
    const int32_t v = decimal(digits);
    // Keys not listed here are ignored without a warning. A text key with an all-digit value, such
    // as "<SQLEXEC> 123", also ends here and is dropped.
    if (key == "CACHESIZE") {
      cacheSize_ = v;
    } else if (key == "CORESIZE") {
      coreLimit_ = v;
    } else if (key == "VERBOSE") {
      verbose_ = v != 0;
    } else if (key == "PASSIVEPORT") {
      passivePort_ = v;
    } else if (key == "IVRPCPORT") {
      ivRpcPort_ = v;
    } else if (key == "REQPORT") {
      reqPort_ = v;
    } else if (key == "HTTPPORT") {
      httpPort_ = v;
    } else if (key == "CACHEVERBOSE") {
      // Any '1' wins over any '0': "10" gives 1, "00" gives 0, and "2" draws a warning and keeps
      // the old value.
      if (std::strchr(digits.chars(), '1') != nullptr) {
        cacheVerbose_ = 1;
      } else if (std::strchr(digits.chars(), '0') != nullptr) {
        cacheVerbose_ = 0;
      } else {
        prog_warning(RString("invalid bool value in line ") + lineText + " of file " + fileName);
      }
    }
    return;
  }

  CompactRegexp textRe("<([A-Z]+)>[\t ]*([^\t ].*)[\t ]*$");
  if (find(textRe, text, length)) {
    const RString key = group(textRe, text, 1);
    const RString value = group(textRe, text, 2);
    // Unknown keys are ignored; so are number keys whose value is not all digits, such as
    // "<CACHESIZE> big".
    if (key == "REQREGISTRY") {
      reqRegistry_ = value;
    } else if (key == "MEMLOG") {
      memLog_ = value;
    } else if (key == "SQLEXEC") {
      sqlExec_ = value;
    } else if (key == "IVRPCREGISTRY") {
      ivRpcRegistry_ = value;
    } else if (key == "REQSOCKET") {
      reqSocket_ = value;
    } else if (key == "SERVERSOFTWARE") {
      serverSoftware_ = value;
    }
    return;
  }

  // Only lines that match none of the four patterns are warned about.
  prog_warning(RString("invalid line ") + lineText + " in file: " + fileName);
}
