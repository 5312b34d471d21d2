#include "server/kvserver/configurationjobs.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/executorprocess.h"
#include "common/utils/verbose.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/serversettings.h"

namespace {

ConfigurationJobs* g_jobs = nullptr;

}  // namespace

ConfigurationJobs::~ConfigurationJobs() {}

ZR_API_saveconf_Out ConfigurationJobs::saveconf(ZR_API* api, const ZR_API_saveconf_In& in) {
  ZR_API_saveconf application(api);
  return application.saveconf(in);
}

ZR_API_loadconf_Out ConfigurationJobs::loadconf(ZR_API* api, const ZR_API_loadconf_In& in) {
  ZR_API_loadconf application(api);
  return application.loadconf(in);
}

ZR_API_restoreconf_Out ConfigurationJobs::restoreconf(ZR_API* api,
                                                      const ZR_API_restoreconf_In& in) {
  ZR_API_restoreconf application(api);
  return application.restoreconf(in);
}

ExecutablePtr ConfigurationJobs::job(ConfigurationJobKind kind, const ConfigurationJobArgs& a) {
  switch (kind) {
    case CONFIGURATION_SAVE:
      return new ZRSaveConfExecutor(a.userName, a.password, a.object, a.progressId, a.major,
                                    a.minor, a.comment);
    case CONFIGURATION_LOAD:
      return new ZRLoadConfExecutor(a.userName, a.password, a.object, a.progressId, a.major,
                                    a.minor);
    default:
      return new ZRRestoreConfExecutor(a.userName, a.password, a.object, a.progressId, a.major,
                                       a.minor);
  }
}

bool ConfigurationJobs::start(ExecutablePtr job) {
  ZRExecutorProcess executor;
  return executor.start_(job);
}

ConfigurationJobs* ConfigurationJobs::instance() {
  if (g_jobs == nullptr) g_jobs = new ConfigurationJobs;
  return g_jobs;
}

void ConfigurationJobs::setInstance(ConfigurationJobs* jobs) {
  delete g_jobs;
  g_jobs = jobs;
}

RString jobHost() {
  const ServerSettings& s = ServerSettings::instance();
  return s.localPort != 0 && s.localAddress.length() > 0 ? s.localAddress : RString("127.0.0.1");
}

int32_t jobPort() {
  const ServerSettings& s = ServerSettings::instance();
  return s.localPort != 0 && s.localAddress.length() > 0 ? s.localPort : 418;
}

namespace {

unsigned long versionPart(const RString& text) { return std::strtoul(text.chars(), nullptr, 0); }

}  // namespace

bool historyVersionMatches(const RString& version, uint32_t major, uint32_t minor) {
  const int dot = version.index('.');
  const RString minorText = dot < 0 ? RString() : version.substrFrom(dot + 1);
  return versionPart(version.substrUntil(0, '.')) == major && versionPart(minorText) == minor;
}

void startJobChild() {
  Dispatcher* session = Dispatcher::instance();
  for (int fd = 0; fd < FD_SETSIZE; ++fd) {
    if (fd == 2) continue;  // the log
    if (session->handler(fd, 0) != nullptr || session->handler(fd, 1) != nullptr ||
        session->handler(fd, 2) != nullptr)
      ::close(fd);
  }
  // The client's connection, also when the session has paused reading it.
  const int client = ServerSettings::instance().clientDescriptor;
  if (client > 2) ::close(client);
  // The session's loop is left as it is: its handlers belong to the parent.
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  KVServer::setSignalLoop(loop);
}

ZRConfJob::ZRConfJob(const char* name, ConfigurationJobKind kind, const ConfigurationJobArgs& args)
    : name_(name), kind_(kind), args_(args) {}

int ZRConfJob::execute(bool) {
  startJobChild();
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute()");
  ZR_API_KVServer api(ZR_API_String(jobHost()), jobPort());
  ZR_API_identify_In identify;
  identify.user = ZR_API_String(args_.userName);
  identify.password = ZR_API_String(args_.password);
  if (api.identify(identify).error.error()) return 0;
  // The applications are not built yet: the entry ends as the application
  // would answer.
  ZR_API_Error answer;
  switch (kind_) {
    case CONFIGURATION_SAVE:
      answer = ConfigurationJobs::instance()->saveconf(&api, ZR_API_saveconf_In()).error;
      break;
    case CONFIGURATION_LOAD:
      answer = ConfigurationJobs::instance()->loadconf(&api, ZR_API_loadconf_In()).error;
      break;
    default:
      answer = ConfigurationJobs::instance()->restoreconf(&api, ZR_API_restoreconf_In()).error;
      break;
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", args_.progressId);
  ZR_API_setProgress_In report;
  report.progress = id;
  report.object.insert(ZR_API_Attribute("ZR_State", answer.error() ? "ERROR" : "FINISHED"));
  report.object.insert(ZR_API_Attribute("ZR_Progress", "0"));
  report.errors = answer;
  api.setProgress(report);
  return 0;
}

void ZRConfJob::parentCleanUp(bool) { ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::parentCleanUp()"); }

namespace {

ConfigurationJobArgs argsOf(const RString& userName, const RString& password,
                            const GlobalOid& object, uint32_t progressId, uint32_t major,
                            uint32_t minor, const RString& comment) {
  ConfigurationJobArgs a;
  a.userName = userName;
  a.password = password;
  a.object = object;
  a.progressId = progressId;
  a.major = major;
  a.minor = minor;
  a.comment = comment;
  return a;
}

}  // namespace

ZRSaveConfExecutor::ZRSaveConfExecutor(const RString& userName, const RString& password,
                                       const GlobalOid& object, uint32_t progressId, uint32_t major,
                                       uint32_t minor, const RString& comment)
    : ZRConfJob("ZRSaveConfExecutor", CONFIGURATION_SAVE,
                argsOf(userName, password, object, progressId, major, minor, comment)) {}

ZRLoadConfExecutor::ZRLoadConfExecutor(const RString& userName, const RString& password,
                                       const GlobalOid& object, uint32_t progressId, uint32_t major,
                                       uint32_t minor)
    : ZRConfJob("ZRLoadConfExecutor", CONFIGURATION_LOAD,
                argsOf(userName, password, object, progressId, major, minor, RString())) {}

ZRRestoreConfExecutor::ZRRestoreConfExecutor(const RString& userName, const RString& password,
                                             const GlobalOid& object, uint32_t progressId,
                                             uint32_t major, uint32_t minor)
    : ZRConfJob("ZRRestoreConfExecutor", CONFIGURATION_RESTORE,
                argsOf(userName, password, object, progressId, major, minor, RString())) {}
