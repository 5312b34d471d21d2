/*
 * Starts the database server: parses the command line, checks that the session server answers,
 * installs the signal handlers, reads and checks the LUMASTORE settings, then sends stderr to the
 * log file. It opens the engine and builds a front server around it, which writes ".trusted",
 * listens, loads the surface, makes the special collections and runs the loop. The engine is
 * stopped only after the server is destroyed. Help and version return 0 at once; every failed
 * start step returns kExitStart; a loop ended by a stop returns 0.
 */
#include "server/lumastore/front/lumastoremain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/Dispatch/dispatcher.h"
#include "common/kestova/dependon.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/options.h"
#include "common/utils/socket.h"
#include "common/utils/verbose.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbprogress.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/dbconst.h"

// The "@(#)" prefix is the marker the what command searches for; the same text is printed by
// -version and begins the START line of the log.
const char kLumastoreWhat[] =
    "@(#)[Orbelline] [DB] lumastore\t2.00 [Database server] [Development team]";

namespace {

// Ids start at 1 because the option table ends with a null name and id 0.
enum { OPT_HELP = 1, OPT_VERBOSE, OPT_LOG, OPT_PORT, OPT_VERSION };

const OptionEntry kOptions[] = {{"-help", OPT_HELP}, {"-verbose", OPT_VERBOSE}, {"-log", OPT_LOG},
                                {"-port", OPT_PORT}, {"-version", OPT_VERSION}, {nullptr, 0}};

const char kUsage[] = "usage: lumastore [-help] [-verbose] [-log file] [-port number] [-version]";
const int kDefaultPort = 3000;
const int32_t kDefaultSyncInterval = 30;
// The descriptors the server asks for at start (its soft limit, no further
// than the hard one).
const int32_t kDefaultMaxDescriptors = 65536;
const int32_t kMinCacheSize = 2000;
// The exit status of every failed start step, usage errors included.
const int kExitStart = 101;

// Read by the fault handler; it points at the engine's log only between engine.open and
// engine.stop, so a fault outside that span writes no crash mark.
SVLog* g_crashLog = nullptr;

// Only calls requestStop, which is the one async-signal-safe entry of the server.
void onStopSignal(int) { DBFrontServer::requestStop(); }

// The process may be corrupt: only async-signal-safe calls. The log's crash
// mark (a reorganisation record prepared in advance, written only when no
// transaction is pending), then the default action; the next start
// recovers.
void onSegmentationFault(int sig) {
  SVLog* log = g_crashLog;
  if (log != nullptr) SVLog::writeCrashMark(log->crashMark());
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Base 10, with the whole text consumed and the value inside lo..hi; out is left untouched on
// failure. Example: "3000" in 1..65535 gives 3000, while "30x", "" and "70000" give false.
bool parseNumber(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A number (seconds or bytes) from the LUMASTORE section: dflt when the key
// is empty, and with a line when its value is not a number from lo to hi.
int32_t intSetting(DbConfiguration& config, const char* key, long lo, long hi, int32_t dflt) {
  const RString text = config.value(key);
  long value = dflt;
  // An empty value takes dflt silently; a bad one logs a line and takes dflt too. Example:
  // SYNC_INTERVAL "0" with lo 1 logs "wrong value for SYNC_INTERVAL, using 30".
  if (text.length() != 0 && !parseNumber(text.chars(), lo, hi, &value)) {
    std::cerr << "wrong value for " << key << ", using " << dflt << std::endl;
    value = dflt;
  }
  // Every caller passes hi no larger than INT32_MAX, so the value fits.
  return static_cast<int32_t>(value);
}

// Appends to the file. Both the C and C++ streams are flushed before dup2, so text already
// buffered still reaches the old stderr.
bool redirectStderr(const RString& path) {
  int fd = ::open(path.chars(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::fflush(stderr);
  std::cerr.flush();
  bool ok = ::dup2(fd, 2) == 2;
  ::close(fd);
  return ok;
}

}  // namespace

int lumastore_main(int argc, char** argv) {
  setProgramName("lumastore", nullptr);
  int port = kDefaultPort;
  RString logFile("dberr.log");
  OptionParser options(argc, argv, kOptions);
  // Options are handled in order, and -help or -version returns at once even after other options.
  for (int id = options.next(); id != OptionParser::kNoMoreArguments; id = options.next()) {
    switch (id) {
      case OPT_HELP:
        std::printf("%s\n", kUsage);
        return 0;
      case OPT_VERSION:
        std::printf("%s\n", kLumastoreWhat);
        return 0;
      case OPT_VERBOSE:
        verbose_flag = 1;
        break;
      case OPT_LOG: {
        // "-log" with no following argument is a usage error.
        const char* v = options.nextArgument();
        if (v == nullptr) {
          std::fprintf(stderr, "%s\n", kUsage);
          return kExitStart;
        }
        logFile = v;
        break;
      }
      case OPT_PORT: {
        long v = 0;
        // A missing argument arrives as null, which parseNumber rejects like a port outside
        // 1..65535.
        if (!parseNumber(options.nextArgument(), 1, 65535, &v)) {
          std::fprintf(stderr, "%s\n", kUsage);
          return kExitStart;
        }
        port = static_cast<int>(v);
        break;
      }
      default:
        std::fprintf(stderr, "%s\n", kUsage);
        return kExitStart;
    }
  }

  // The session server of the same suite must answer.
  {
    // Its messages go to the original stderr, because the log is not yet open.
    DependOnPtr check(new DependEntry("kvserver", DependEntry::GREATER_EQUAL, "3.00"));
    RStringArray messages;
    if (!check->evaluate(messages)) {
      for (int i = 0; i < messages.count(); ++i) std::cerr << messages[i].chars() << std::endl;
      return kExitStart;
    }
  }

  // With SIGPIPE ignored, a write to a peer that has closed fails with an error instead of ending
  // the process.
  set_signal_handler(SIGPIPE, SIG_IGN);
  set_signal_handler(SIGTERM, onStopSignal);
  set_signal_handler(SIGINT, onStopSignal);
  set_signal_handler(SIGSEGV, onSegmentationFault);

  Dispatcher::instance();

  DbConfiguration& config = DbConfiguration::instance();
  config.load();
  const RString cacheSize = config.value("OBJECT_CACHE_SIZE");
  long cache = 0;
  // OBJECT_CACHE_SIZE has no default: it must be given and be at least kMinCacheSize.
  if (cacheSize.length() == 0) {
    std::cerr << "missing value for OBJECT_CACHE_SIZE" << std::endl;
    return kExitStart;
  }
  if (!parseNumber(cacheSize.chars(), kMinCacheSize, INT32_MAX, &cache)) {
    std::cerr << "wrong value for OBJECT_CACHE_SIZE" << std::endl;
    return kExitStart;
  }
  RString complexText = config.value("COMPLEXTRANSACTIONS");
  complexText.toLower();
  // Any value but "false", "0" or "no" after lowering, an empty one included, turns complex
  // transactions on. Example: "No" becomes "no" and turns them off.
  const bool complex = !(complexText == "false" || complexText == "0" || complexText == "no");
  // Only IDLE_CLOSE, IDENTIFY_TIMEOUT and PROGRESS_TEXT_LIMIT accept 0; the other settings must be
  // at least 1.
  const int32_t syncInterval = intSetting(config, "SYNC_INTERVAL", 1, 86400, kDefaultSyncInterval);
  const int32_t idleClose =
      intSetting(config, "IDLE_CLOSE", 0, INT32_MAX, DBFrontServer::kDefaultIdleClose);
  const int32_t negotiationTimeout =
      intSetting(config, "NEGOTIATION_TIMEOUT", 1, 3600, DBFrontServer::kDefaultNegotiationTimeout);
  const int32_t identifyTimeout =
      intSetting(config, "IDENTIFY_TIMEOUT", 0, 86400, DBFrontServer::kDefaultIdentifyTimeout);
  const int32_t outputTimeout =
      intSetting(config, "OUTPUT_TIMEOUT", 1, 86400, DBFrontServer::kDefaultOutputTimeout);
  const int32_t outputLimit =
      intSetting(config, "OUTPUT_LIMIT", 1, INT32_MAX, DBFrontServer::kDefaultOutputLimit);
  const int32_t maxPeerConnections = intSetting(config, "MAX_PEER_CONNECTIONS", 1, INT32_MAX,
                                                DBFrontServer::kDefaultMaxPeerConnections);
  const int32_t maxDescriptors =
      intSetting(config, "MAX_DESCRIPTORS", 64, INT32_MAX, kDefaultMaxDescriptors);
  const int32_t progressEntries = intSetting(config, "PROGRESS_ENTRIES", 1, INT32_MAX,
                                             DBProgressTable::kDefaultEntriesPerOwner);
  const int32_t progressTextLimit = intSetting(config, "PROGRESS_TEXT_LIMIT", 0, INT32_MAX,
                                               DBProgressTable::kDefaultTextLimit);
  // Every connection is a descriptor: the soft limit is raised to what the
  // server may hold (the loop watches any number of them).
  raise_descriptor_limit(maxDescriptors);
  DBProgressTable::instance().setLimits(progressEntries, progressTextLimit);
  // A LOG line written in the section overrides "-log"; the settings
  // table's default does not.
  if (config.registry().findFirst("LUMASTORE", "LOG") != nullptr &&
      config.value("LOG").length() != 0)
    logFile = config.value("LOG");
  // When the log cannot be opened, the message still reaches the original stderr.
  if (!redirectStderr(logFile)) {
    std::cerr << "cannot open log file " << logFile.chars() << std::endl;
    return kExitStart;
  }
  std::cerr << "START " << kLumastoreWhat << std::endl;

  DBObjectPtr::setCacheSize(static_cast<int32_t>(cache));
  DbConst::enableStopLists(config.value("STOPLISTS"));
  registerRecordClasses();

  // The engine is declared before the server's scope so that it outlives the server, which borrows
  // it.
  DBServerEngine engine;
  engine.open(complex);
  g_crashLog = engine.log();
  int status = 0;
  {
    // Scoped so that the server and its readers are destroyed before engine.stop runs.
    DBFrontServer server(&engine);
    server.setIdleClose(idleClose);
    server.setNegotiationTimeout(negotiationTimeout);
    server.setIdentifyTimeout(identifyTimeout);
    server.setOutputTimeout(outputTimeout);
    server.setOutputLimit(outputLimit);
    server.setMaxPeerConnections(maxPeerConnections);
    // ".trusted" is written before listening, so the file exists before any connection is
    // accepted.
    if (!server.writeTrusted()) {
      status = kExitStart;
    } else if (!server.listen(port)) {
      status = kExitStart;
    } else {
      // A failed surface query only logs a warning; failing to make the special collections ends
      // the start.
      server.loadSurface();
      if (!server.installSpecialCollections())
        status = kExitStart;
      else
        server.run(syncInterval);
    }
  }
  // Cleared before stop, so a fault during the engine's stop writes no crash mark.
  g_crashLog = nullptr;
  engine.stop();
  std::cerr << "STOP lumastore" << std::endl;
  // The engine is stopped and the STOP line written on a failed start too, once the engine has
  // been opened.
  return status;
}
