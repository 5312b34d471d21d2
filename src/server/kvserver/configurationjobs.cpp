#include "server/kvserver/configurationjobs.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/apps/cplusplus/private/utils/zrconfprogress.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/executorprocess.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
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

RString configurationFileName(const RString& configuration) {
  return KvConfiguration::instance()->configurationDirectory() + "/ZRConfiguration_" +
         configuration.substrFrom(2) + ".zrx";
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

namespace {

RString reasonText(const ZR_API_Reason& r) { return r.description("en").rstring_(); }

RString lastReasonText(const ZR_API_Error& e) {
  ZR_API_Reason r;
  return e.error_reason(r) ? reasonText(r) : RString();
}

RString valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? v.rstring_() : RString();
}

}  // namespace

// The save: the configuration entry, the file named after it, the save
// application with the job's reporter; a failed save takes the entry and
// the file back.
ZR_API_Error ZRConfJob::save(ZR_API_KVServer& api, ZRProgress& reporter) {
  const RString sid = valueOf(api.serverStat(ZR_API_serverStat_In()).object, "Sid");
  const RString root = GlobalOid(ObjectID(sid).value(), args_.object.id).toString();
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): root_oid: " << root);
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u", args_.major, args_.minor);
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): version_string: " << version);
  ZR_API_insertConfiguration_In insert;
  insert.object = ZR_API_String(root);
  insert.version = version;
  insert.comment = ZR_API_String(args_.comment);
  const ZR_API_insertConfiguration_Out inserted = api.insertConfiguration(insert);
  if (inserted.error.error()) {
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): insertConfiguration failed");
    logEvent(RString(name_) + "::execute(): Error: Could not get new Configuration ID: " +
             lastReasonText(inserted.error));
    return inserted.error;
  }
  const RString cid = inserted.configuration.rstring_();
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): CID: " << cid);
  const RString file = configurationFileName(cid);
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): cid_filename: " << file);
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(file);
  in.version = version;
  in.configuration = ZR_API_String(cid);
  in.objects.insert(ZR_API_String(root));
  in.progress = &reporter;
  const ZR_API_saveconf_Out saved = ConfigurationJobs::instance()->saveconf(&api, in);
  if (!saved.error.error()) {
    uint32_t number = 0;
    if (!ZRXUL32::parse(cid.substrFrom(2), number)) number = 0;
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): CID: " << static_cast<unsigned long>(number));
    return saved.error;
  }
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): saveconf ERROR");
  logEvent(RString(name_) + "::execute(): Error: Could not save Configuration: ");
  for (int i = 0; i < saved.error.count(); ++i) {
    ZR_API_Reason r;
    if (saved.error.reason(i, r)) logEvent("Error: " + reasonText(r));
  }
  ZR_API_removeConfiguration_In remove;
  remove.object = ZR_API_String(root);
  remove.version = version;
  if (api.removeConfiguration(remove).error.error())
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): Error occured: Remove configuration");
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): Error occured: Remove file: " << file);
  if (::unlink(file.chars()) != 0)
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): Removing of CM file failed");
  return saved.error;
}

int ZRConfJob::execute(bool) {
  startJobChild();
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute()");
  ZR_API_KVServer api(ZR_API_String(jobHost()), jobPort());
  ZRConfProgress reporter(kind_ == CONFIGURATION_SAVE   ? "ZRSaveConfProgress"
                          : kind_ == CONFIGURATION_LOAD ? "ZRLoadConfProgress"
                                                        : "ZRRestoreConfProgress",
                          &api, args_.progressId);
  ZR_API_identify_In identify;
  identify.user = ZR_API_String(args_.userName);
  identify.password = ZR_API_String(args_.password);
  if (api.identify(identify).error.error()) return 0;
  ZR_API_Error answer;
  switch (kind_) {
    case CONFIGURATION_SAVE:
      answer = save(api, reporter);
      break;
    // The load and restore jobs do not hand their applications a record
    // yet: the entry ends as the application answers an empty one.
    case CONFIGURATION_LOAD:
      answer = ConfigurationJobs::instance()->loadconf(&api, ZR_API_loadconf_In()).error;
      break;
    default:
      answer = ConfigurationJobs::instance()->restoreconf(&api, ZR_API_restoreconf_In()).error;
      break;
  }
  // The final state goes out with the last percentage.
  reporter.state = answer.error() ? ZRProgress::ERROR : ZRProgress::FINISHED;
  reporter.errors = answer;
  reporter.set(reporter.fraction());
  if (kind_ == CONFIGURATION_SAVE && !answer.error())
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Save configuration completed");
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
