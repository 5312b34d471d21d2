/*
 * Starts the session server: settings come from built-in defaults, then the environment, then the
 * command line, so a later source overrides an earlier one, all kept in the ServerSettings
 * singleton. The API is initialized twice, because the verbose setting is only known after the
 * options are parsed. The configuration file then may replace the log file, and empty full-text
 * and doc-cache hosts fall back to the database host. Signal handlers are installed before
 * descriptor 2 becomes the log, and the server id is resolved after, so resolution errors reach
 * the log. The listener runs on the dispatcher until it returns, and teardown clears the signal
 * loop before the loop is deleted.
 */
#include "server/kvserver/kvstartup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/cplusplus/public/zr_api.h"
#include "common/Dispatch/dispatcher.h"
#include "common/utils/environ.h"
#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/configurationjobs.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/serversettings.h"

namespace {

// Ids that OptionParser returns for matched kOptions entries; valueName decides which of them
// consume a following value.
enum Option {
  OPT_HELP,
  OPT_VERBOSE,
  OPT_PORT,
  OPT_LOG,
  OPT_DBHOST,
  OPT_FTHOST,
  OPT_DBPORT,
  OPT_FTPORT,
  OPT_DCHOST,
  OPT_DCPORT,
  OPT_HRONLY,
  OPT_NOHR,
  OPT_SCOPE,
  OPT_RESOURCE,
  OPT_VERSION
};

// Whole-argument, case-sensitive matches; the short forms are entries of
// their own.
const OptionEntry kOptions[] = {{"-h", OPT_HELP},
                                {"-help", OPT_HELP},
                                {"-v", OPT_VERBOSE},
                                {"-verbose", OPT_VERBOSE},
                                {"-verb", OPT_VERBOSE},
                                {"-p", OPT_PORT},
                                {"-port", OPT_PORT},
                                {"-e", OPT_LOG},
                                {"-log", OPT_LOG},
                                {"-r", OPT_DBHOST},
                                {"-dbhost", OPT_DBHOST},
                                {"-dbho", OPT_DBHOST},
                                {"-F", OPT_FTHOST},
                                {"-fthost", OPT_FTHOST},
                                {"-ftho", OPT_FTHOST},
                                {"-d", OPT_DBPORT},
                                {"-dbport", OPT_DBPORT},
                                {"-dbpo", OPT_DBPORT},
                                {"-f", OPT_FTPORT},
                                {"-ftport", OPT_FTPORT},
                                {"-ftpo", OPT_FTPORT},
                                {"-C", OPT_DCHOST},
                                {"-dchost", OPT_DCHOST},
                                {"-dcho", OPT_DCHOST},
                                {"-c", OPT_DCPORT},
                                {"-dcport", OPT_DCPORT},
                                {"-dcpo", OPT_DCPORT},
                                {"-U", OPT_HRONLY},
                                {"-hronly", OPT_HRONLY},
                                {"-hron", OPT_HRONLY},
                                {"-N", OPT_NOHR},
                                {"-nohr", OPT_NOHR},
                                {"-Q", OPT_VERBOSE},
                                {"-scop", OPT_SCOPE},
                                {"-scope", OPT_SCOPE},
                                {"-reso", OPT_RESOURCE},
                                {"-resource", OPT_RESOURCE},
                                {"-vers", OPT_VERSION},
                                {"-version", OPT_VERSION},
                                {nullptr, 0}};

// The %s takes the program name as given in argv[0].
const char kUsage[] =
    "Usage : %s [-help] [-verbose] [-log errLogfile] [-port port] [-dbhost dbHost] [-dbport "
    "dbPort] "
    "[-fthost ftHost] [-ftport ftPort] [-dchost dcHost] [-dcport dcPort] [-hronly] [-nohr] [-scope "
    "scope] [-resource file]\n";

// The placeholders are filled in the order port, dbhost, dbport, fthost, ftport, dchost, dcport,
// which is the argument order defaults() passes.
const char kDefaults[] =
    "Defaults:\n\tport:\t%d\n\tdbhost:\t%s\n\tdbport:\t%d\n\tfthost (fulltext host):\t%s\n\tftport "
    "(fulltext port):\t%d\n\tdchost (doccache host):\t%s\n\tdcport (doccache port):\t%d\n";

const uint32_t kLoopback = 0x7f000001;

// The name of an option that takes a value, as "no argument for " shows it.
const char* valueName(int id) {
  // Options without a value return nullptr, which tells parseArguments not to consume the next
  // argument; for example OPT_VERBOSE gives nullptr and OPT_PORT gives "port".
  switch (id) {
    case OPT_PORT:
      return "port";
    case OPT_LOG:
      return "log";
    case OPT_DBHOST:
      return "dbhost";
    case OPT_FTHOST:
      return "fthost";
    case OPT_DBPORT:
      return "dbport";
    case OPT_FTPORT:
      return "ftport";
    case OPT_DCHOST:
      return "dchost";
    case OPT_DCPORT:
      return "dcport";
    case OPT_SCOPE:
      return "scope";
    case OPT_RESOURCE:
      return "resource";
    default:
      return nullptr;
  }
}

// No error check: "abc" yields 0 and "418x" yields 418.
int32_t decimal(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

void usage(const char* program) {
  std::fprintf(stderr, kUsage, program);
  std::fflush(stderr);
}

void defaults(const ServerSettings& s, int32_t port) {
  std::fprintf(stderr, kDefaults, port, s.dbHost.chars(), s.dbPort, s.ftHost.chars(), s.ftPort,
               s.dcHost.chars(), s.dcPort);
  std::fflush(stderr);
}

// exit(-1) reaches the parent as status 255 on POSIX.
[[noreturn]] void commandLineError(const char* program) {
  usage(program);
  std::exit(-1);
}

// The local port of a listening TCP socket on descriptor 3, else 0.
int32_t inheritedListeningPort() {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  // Fails when descriptor 3 is not open or is not a socket, which is the usual case when nothing
  // was inherited.
  if (::getsockname(KVServer::kInheritedDescriptor, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return 0;
  int listening = 0;
  socklen_t optlen = sizeof listening;
  // Only a listening IPv4 socket counts; a connected or IPv6 socket on descriptor 3 gives 0, and
  // the server then binds s.port itself.
  if (sa.sin_family != AF_INET ||
      ::getsockopt(KVServer::kInheritedDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening,
                   &optlen) != 0 ||
      !listening)
    return 0;
  return ntohs(sa.sin_port);
}

// Each variable is applied only when getenv, getenv_int or getenv_bool reports it present, so an
// absent variable leaves the setting unchanged.
void readEnvironment(ServerSettings& s, RString& home) {
  bool flag = false;
  if (Environ::getenv_bool("KVSERVER_SINGLE_MODE", flag)) s.singleMode = flag;
  int value = 0;
  if (Environ::getenv_int("MAXINCOLL", value)) s.maxInColl = value;
  if (Environ::getenv_int("MAXRECEIVE", value)) s.maxReceive = value;
  if (Environ::getenv_int("KV_REM_SERVER_LIMIT", value)) s.remoteServerLimit = value;
  if (Environ::getenv_bool("KV_VERBOSE", flag)) verbose_flag = flag ? 1 : 0;
  RString text;
  if (Environ::getenv("FTHOST", text)) s.ftHost = text;
  if (Environ::getenv_int("FTPORT", value)) s.ftPort = value;
  if (Environ::getenv("DCHOST", text)) s.dcHost = text;
  if (Environ::getenv_int("DCPORT", value)) s.dcPort = value;
  // Cleared first so that an unset HOME gives an empty string, which makes the default resource
  // file "/.db.contr.rc".
  home = RString();
  Environ::getenv("HOME", home);
  // The batches of the object operations need at least one id a step.
  if (s.maxInColl < 1) s.maxInColl = 1;
  if (s.maxReceive < 1) s.maxReceive = 1;
}

void parseArguments(ServerSettings& s, int argc, char** argv) {
  OptionParser options(argc, argv, kOptions);
  const char* program = argv[0];
  for (;;) {
    const int id = options.next();
    if (id == OptionParser::kNoMoreArguments) return;
    // Any unrecognized option ends the program with the usage text.
    if (id == OptionParser::kUnknownOption) {
      std::fprintf(stderr, "unknown option: %s\n", options.current());
      commandLineError(program);
    }
    // Free arguments are not accepted; every argument must be an option or an option's value.
    if (id == OptionParser::kPlainArgument) {
      std::fprintf(stderr, "ambiguous command line: %s\n", options.current());
      commandLineError(program);
    }
    const char* name = valueName(id);
    const char* value = nullptr;
    if (name) {
      value = options.hasMore() ? options.nextArgument() : nullptr;
      // A value starting with '-' is refused, so "-port -5" fails, as does a value option given as
      // the last argument.
      if (!value || value[0] == '-') {
        std::fprintf(stderr, "no argument for %s\n", name);
        commandLineError(program);
      }
    }
    switch (id) {
      // Options are handled in order, so -help shows the hosts and ports set by options before it.
      // Empty full-text and doc-cache hosts are filled from dbHost first so that the effective
      // values are shown, and an inherited port that differs from s.port is printed as an extra
      // defaults block.
      case OPT_HELP:
        usage(program);
        if (s.ftHost.length() == 0) s.ftHost = s.dbHost;
        if (s.dcHost.length() == 0) s.dcHost = s.dbHost;
        if (s.inheritedPort != 0 && s.inheritedPort != s.port) {
          defaults(s, s.inheritedPort);
          ::close(KVServer::kInheritedDescriptor);
        }
        defaults(s, s.port);
        std::exit(0);
      case OPT_VERSION:
        std::printf("%s\n", kKvServerWhat);
        std::fflush(stdout);
        std::exit(0);
      case OPT_VERBOSE:
        verbose_flag = 1;
        break;
      // Accepted for compatibility of the command line, with no effect.
      case OPT_HRONLY:
      case OPT_NOHR:
        break;
      case OPT_PORT:
        s.port = decimal(value);
        break;
      case OPT_LOG:
        s.logFile = value;
        break;
      case OPT_DBHOST:
        // Only the exact name "localhost" is rewritten; other names stay names until
        // resolveServerId looks them up.
        s.dbHost = std::strcmp(value, "localhost") == 0 ? "127.0.0.1" : value;
        break;
      case OPT_FTHOST:
        s.ftHost = value;
        break;
      case OPT_DBPORT:
        s.dbPort = decimal(value);
        break;
      case OPT_FTPORT:
        s.ftPort = decimal(value);
        break;
      case OPT_DCHOST:
        s.dcHost = value;
        break;
      case OPT_DCPORT:
        s.dcPort = decimal(value);
        break;
      case OPT_SCOPE:
        s.scope = value;
        break;
      case OPT_RESOURCE:
        s.resourceFile = value;
        break;
      default:
        break;
    }
  }
}

void installHandler(int sig, SignalHandler handler, const char* label) {
  // perror prints the label and the errno text; _exit skips stdio flushing and atexit handlers.
  if (set_signal_handler(sig, handler) == SIG_ERR) {
    std::perror(label);
    _exit(-1);
  }
}

// Descriptor 2 becomes the log file, opened for appending (created 0640:
// the log names users and hosts). A log that cannot be opened or put on
// descriptor 2 ends the start.
void installLog(const RString& name) {
  const int fd = ::open(name.chars(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (fd < 0) {
    std::perror(("logfile:" + name + ":open").chars());
    _exit(-1);
  }
  // open returns 2 only when descriptor 2 was closed, in which case the log is already in place.
  if (fd != 2) {
    int moved;
    // dup2 is retried while a signal interrupts it.
    do moved = ::dup2(fd, 2);
    while (moved < 0 && errno == EINTR);
    if (moved != 2) {
      std::perror(("logfile:" + name + ":dup2").chars());
      _exit(-1);
    }
    ::close(fd);
  }
}

// inet_addr returns network order, and ntohl puts the first octet in the top byte; an unparseable
// text gives INADDR_NONE, 0xffffffff, whose first octet 255 is refused.
uint32_t hostOrder(const RString& dotted) { return ntohl(::inet_addr(dotted.chars())); }

bool refusedFirstOctet(uint32_t address) {
  const uint32_t first = address >> 24;
  return first == 127 || first == 255;
}

}  // namespace

// On failure id is left untouched; failedName names the host that could not be looked up.
int32_t resolveServerId(const RString& dbHost, uint32_t& id, RString& dotted, RString& failedName) {
  RString address;
  if (!Environ::hostAddress(dbHost, address)) {
    failedName = dbHost;
    return SERVER_ID_UNRESOLVED;
  }
  uint32_t value = hostOrder(address);
  if (value == kLoopback) {
    const RString own = Environ::hostName_local();
    if (!Environ::hostAddress(own, address)) {
      failedName = own;
      return SERVER_ID_UNRESOLVED;
    }
    value = hostOrder(address);
  }
  // Set before the refusal check so that the caller can log the refused address.
  dotted = address;
  if (refusedFirstOctet(value)) return SERVER_ID_REFUSED;
  id = value;
  return SERVER_ID_OK;
}

void buildOwnAddresses(ObjIdArray& out, uint32_t serverId, const RString& list, bool haveList) {
  // The server id and loopback are always inserted before any listed address.
  out.insert(ObjectID(serverId));
  out.insert(ObjectID(kLoopback));
  if (!haveList) return;
  int i = 0;
  const int n = list.length();
  while (i < n) {
    while (i < n && (list[i] == ' ' || list[i] == '\t')) ++i;
    const int start = i;
    while (i < n && list[i] != ' ' && list[i] != '\t') ++i;
    // Reached only when trailing spaces or tabs end the list, because a non-blank character always
    // advances i past start.
    if (i == start) continue;
    const in_addr_t raw = ::inet_addr(list.substr(start, i - 1).chars());
    if (raw == INADDR_NONE || raw == 0) continue;
    const uint32_t address = ntohl(raw);
    if (refusedFirstOctet(address)) continue;
    out.insert(ObjectID(address));
  }
}

KVServer* makeListener(const ServerSettings& s, const KvConfiguration& configuration) {
  // With an inherited socket, the descriptor is passed in place of a port number.
  const bool inherited = s.inheritedPort != 0;
  // The directory the saves write to and the deletions remove from.
  return new KVServer(inherited ? KVServer::kInheritedDescriptor : s.port, s.remoteServerLimit,
                      s.singleMode, configuration.configurationDirectory(), 16, inherited);
}

int kvserver_main(int argc, char** argv) {
  ServerSettings& s = ServerSettings::instance();

  // The API's start-up: resource directory and program name from argv[0].
  ZR_API_init_In init;
  init.argv0 = argv[0];
  init.whatString = kKvServerWhat;
  ZR_API::init(init);

  // A listening socket inherited on descriptor 3.
  s.inheritedPort = inheritedListeningPort();

  // Settings from the environment.
  s.port = 418;
  RString home;
  readEnvironment(s, home);
  // Set after readEnvironment, so only -scope and -resource can replace these values.
  s.scope = "KVSERVER";
  s.resourceFile = home + "/.db.contr.rc";

  // Settings from the command line.
  parseArguments(s, argc, argv);

  // The API again, with the verbose setting the options chose.
  ZR_API_init_In again;
  again.whatString = kKvServerWhat;
  again.verbose = verbose_flag ? 1 : 0;
  ZR_API::init(again);

  // Configuration, dependencies, configuration directory.
  KvConfiguration* configuration = new KvConfiguration(s.scope);
  // Registered before the file is read, so that code run while reading can already find the
  // instance.
  KvConfiguration::setInstance(configuration);
  configuration->readConfigFile(s.resourceFile);
  configuration->checkDependencies();
  // The users' background jobs are counted across the sessions to come.
  prepareJobTable();
  // A log named by the configuration overrides -log.
  if (configuration->log().length() != 0) s.logFile = configuration->log();
  if (s.ftHost.length() == 0) s.ftHost = s.dbHost;
  if (s.dcHost.length() == 0) s.dcHost = s.dbHost;

  // Signal handlers, every signal blocked while one runs.
  installHandler(SIGSEGV, KVServer::sigFatal, "kv_signal:SIGSEGV");
  installHandler(SIGBUS, KVServer::sigFatal, "kv_signal:SIGBUS");
  installHandler(SIGINT, KVServer::sigFatal, "kv_signal:SIGINT");
  installHandler(SIGHUP, KVServer::sigFatal, "kv_signal:SIGHUP");
  installHandler(SIGTERM, KVServer::sigTerm, "kv_signal:SIGTERM");
  installHandler(SIGILL, KVServer::sigFatal, "kv_signal:SIGILL");
  installHandler(SIGCHLD, KVServer::sigChld, "kv_signal:SIGCHLD");
  // A write to a closed peer then fails with an error instead of killing the server.
  installHandler(SIGPIPE, SIG_IGN, "kv_signal:SIGPIPE");

  // The log file becomes descriptor 2.
  installLog(s.logFile);

  // The server id: the database host's address.
  RString failed;
  // Both failures exit with status 101 after one log line.
  switch (resolveServerId(s.dbHost, s.serverId, s.serverAddress, failed)) {
    case SERVER_ID_UNRESOLVED:
      doLogString("Error: Environ::hostAddress of " + failed + ": ");
      std::exit(101);
    case SERVER_ID_REFUSED:
      doLogString("Error: wrong address of dbhost: " + s.serverAddress);
      std::exit(101);
    default:
      break;
  }

  // The addresses this server answers for.
  RString extra;
  const bool haveExtra = Environ::getenv("ADD_SERVER_ADDRS", extra);
  buildOwnAddresses(s.ownAddresses, s.serverId, extra, haveExtra);
  // Prints each own address as eight hexadecimal digits, for example 0x7f000001 for loopback.
  if (verbose_flag) {
    std::fputs("inetaddrs: ", stderr);
    for (int32_t i = 0; i < s.ownAddresses.count(); ++i)
      std::fprintf(stderr, "0x%08x ", s.ownAddresses[i].value());
    std::fputs("\ngethostbyname ok!\n", stderr);
    std::fflush(stderr);
  }

  // Whether the server pool is updated (traced only).
  zr_trace(configuration->poolUpdate() ? "POOLUPDATE" : "NO POOLUPDATE");

  // The event loop.
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);

  // The home directory, read again.
  zr_trace("Trying to get server home directory");
  home = RString();
  if (!Environ::getenv("HOME", home)) zr_trace("main(): $HOME not set");
  zr_tracef("Server home dir $HOME: %s", home.chars());

  // The listener, until it stops (single mode). The sessions read saved
  // configurations from the directory the configuration names (by default
  // $HOME/lumastore/configurations), where the entries' removal looks too.
  KVServer* server = makeListener(s, *configuration);
  // Returns only when the listener stops, which is in single mode.
  server->run();

  // The listener and the event loop go; the " main" STOP line ends the log.
  delete server;
  // A session ending from now on must not flag the loop being deleted.
  KVServer::setSignalLoop(nullptr);
  Dispatcher::instance_set(nullptr);
  delete loop;
  // Written after the loop is gone, so it is the last line the log receives.
  writeStopLine(0, " main");
  return 0;
}
