#include "server/kvserver/configurationjobs.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

#include "api/apps/cplusplus/private/utils/zrconfprogress.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/processdetach.h"
#include "common/errorhandler/errorcollector.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvserver.h"
#include "server/kvserver/serversettings.h"

namespace {

ConfigurationJobs* g_jobs = nullptr;

// The job table: one slot per background job of any session, shared by the
// listener with its sessions. A slot is taken by a session (owner) for a
// user; pid is the job's child once forked, 0 while only reserved. A slot
// counts while the process it names (the job, else the owner) exists, so
// that a session that ended without reaping its jobs frees their slots as
// they end. progress is the job's entry while nobody has seen to it (0:
// none), kind the job's and run the database's run that issued it
// (databaseRun); ownerGone is set when the listener has reaped the owner,
// lostSince when the listener first found the job lost.
struct JobSlot {
  int32_t owner;
  int32_t pid;
  uint64_t user;
  uint32_t progress;
  int32_t kind;
  int32_t ownerGone;
  int64_t lostSince;
  uint64_t run;
};

struct JobTable {
  pthread_mutex_t lock;
  int32_t count;
  JobSlot slots[1];
};

JobTable* g_table = nullptr;
int32_t g_sessionJobs = 0;
std::deque<EndedJob>* g_ended = nullptr;
int32_t g_lostJobSeconds = 120;
// The listener's reaped sessions whose slots are not marked yet: the table
// was locked by another process.
std::vector<int32_t>* g_unmarked = nullptr;

// The most slots: each job holds a session of its own.
int32_t tableSlots() {
  const int32_t sessions = ServerSettings::instance().maxSessions;
  return sessions < 1 ? 1 : (sessions > 65536 ? 65536 : sessions);
}

JobTable* jobTable() {
  if (g_table != nullptr) return g_table;
  const int32_t n = tableSlots();
  const size_t size = sizeof(JobTable) + sizeof(JobSlot) * static_cast<size_t>(n - 1);
  void* memory =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  JobTable* t = static_cast<JobTable*>(memory);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&t->lock, &a);
  pthread_mutexattr_destroy(&a);
  t->count = n;
  g_table = t;
  return t;
}

// The table's lock; a holder that died leaves it usable.
void lockTable(JobTable* t) {
  if (pthread_mutex_lock(&t->lock) == EOWNERDEAD) pthread_mutex_consistent(&t->lock);
}

// The lock when it is free now, for the listener, which must not wait on a
// session or job that holds it (stopped, for example); false when it is not.
bool tryLockTable(JobTable* t) {
  const int result = pthread_mutex_trylock(&t->lock);
  if (result == EOWNERDEAD) pthread_mutex_consistent(&t->lock);
  return result == 0 || result == EOWNERDEAD;
}

bool processExists(int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// processExists, and not a zombie (ended, not reaped yet): whoever
// inherits an orphaned job need not reap it at once.
bool processRuns(int32_t pid) {
  if (!processExists(pid)) return false;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(name, "re");
  if (f == nullptr) return true;
  char line[256];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  // "pid (name) state ...": the name may hold blanks and parentheses.
  const char* paren = std::strrchr(line, ')');
  return paren == nullptr || paren[1] != ' ' || paren[2] != 'Z';
}

bool slotCounts(const JobSlot& slot) {
  return slot.owner != 0 && processExists(slot.pid != 0 ? slot.pid : slot.owner);
}

// FNV-1a over the text's bytes.
uint64_t textHash(const RString& text) {
  uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < text.length(); ++i) {
    h ^= static_cast<unsigned char>(text.chars()[i]);
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t userKey(const RString& user) { return textHash(user); }

void clearSlot(JobSlot& slot) {
  slot.owner = slot.pid = 0;
  slot.progress = 0;
  slot.ownerGone = 0;
  slot.lostSince = 0;
  slot.run = 0;
}

// A slot that may be taken: free, or of a job gone that left nothing to
// see to.
bool slotFree(const JobSlot& slot) {
  return slot.owner == 0 || (slot.progress == 0 && !slotCounts(slot));
}

// Calls change on the reservation's slot under the table's lock.
template <typename Change>
void changeSlot(int32_t reservation, Change change) {
  JobTable* t = jobTable();
  if (t == nullptr || reservation < 0 || reservation >= t->count) return;
  lockTable(t);
  change(t->slots[reservation]);
  pthread_mutex_unlock(&t->lock);
}

void freeSlot(int32_t reservation) { changeSlot(reservation, clearSlot); }

void recordJobPid(int32_t reservation, int32_t pid) {
  changeSlot(reservation, [pid](JobSlot& slot) { slot.pid = pid; });
}

// A background job's child: execute, and its result as the exit code.
// Once reaped, the job is handed to takeEndedJob; its slot is freed at once
// when it ran to its end, else when the session has seen to its entry.
class JobProcess : public ZRDetachedProcess {
 public:
  JobProcess(ExecutablePtr job, int32_t reservation, ConfigurationJobKind kind,
             const ConfigurationJobArgs& args, bool counted)
      : job_(job), reservation_(reservation), counted_(counted) {
    ended_.kind = kind;
    ended_.args = args;
    ended_.reservation = reservation;
  }

  void processEvent(ZREventProcess* process) override {
    if (counted_) {
      ended_.status = status();
      ended_.pid = pid();
      if (g_ended == nullptr) g_ended = new std::deque<EndedJob>;
      g_ended->push_back(ended_);
      // A job that ran to its end made its final report; any other's
      // entry is the session's to see to (doneWithJob).
      if (ZRProcess::exited(ended_.status) && ZRProcess::exitCode(ended_.status) == 0)
        doneWithJob(ended_);
      --g_sessionJobs;
    }
    ZRDetachedProcess::processEvent(process);  // deletes this
  }

 protected:
  int start_() override {
    // Recorded by the child as well, so that a session ended right after
    // the fork does not leave the running job unnamed.
    if (counted_) recordJobPid(reservation_, static_cast<int32_t>(::getpid()));
    return job_.ok() ? job_->execute(false) : 0;
  }

  void parent_fork_hook_() override {
    ZRDetachedProcess::parent_fork_hook_();
    if (counted_ && state() == P_RUNNING) recordJobPid(reservation_, pid());
  }

 private:
  ExecutablePtr job_;
  int32_t reservation_;
  bool counted_;
  EndedJob ended_;
};

// What startJob hands to start.
struct Starting {
  bool active = false;
  int32_t reservation = -1;
  ConfigurationJobKind kind = CONFIGURATION_SAVE;
  ConfigurationJobArgs args;
};
Starting g_starting;

}  // namespace

void prepareJobTable() { jobTable(); }

namespace {

// A limit of jobs within a tenth of MAX_SESSIONS, at least 1.
int32_t withinSessionShare(int32_t limit) {
  const int32_t share = std::max<int32_t>(1, ServerSettings::instance().maxSessions / 10);
  return std::min(limit, share);
}

}  // namespace

int32_t sessionJobLimit() { return withinSessionShare(ServerSettings::instance().maxSessionJobs); }
int32_t userJobLimit() { return withinSessionShare(ServerSettings::instance().maxUserJobs); }

int32_t reserveJob(const RString& user) {
  if (g_sessionJobs >= sessionJobLimit()) return kSessionJobsFull;
  JobTable* t = jobTable();
  if (t == nullptr) return kUserJobsFull;
  const uint64_t key = userKey(user);
  lockTable(t);
  int32_t free = -1;
  int32_t users = 0;
  for (int32_t i = 0; i < t->count; ++i) {
    JobSlot& slot = t->slots[i];
    if (slot.owner != 0 && slotFree(slot)) clearSlot(slot);
    if (slot.owner == 0) {
      if (free < 0) free = i;
    } else if (slot.user == key && slotCounts(slot)) {
      ++users;
    }
  }
  int32_t answer = kUserJobsFull;
  if (users < userJobLimit() && free >= 0) {
    clearSlot(t->slots[free]);
    t->slots[free].owner = static_cast<int32_t>(::getpid());
    t->slots[free].user = key;
    answer = free;
    ++g_sessionJobs;
  }
  pthread_mutex_unlock(&t->lock);
  return answer;
}

void releaseJob(int32_t reservation) {
  if (reservation < 0) return;
  freeSlot(reservation);
  --g_sessionJobs;
}

void noteJobEntry(int32_t reservation, ConfigurationJobKind kind, uint32_t progress,
                  uint64_t run) {
  changeSlot(reservation, [kind, progress, run](JobSlot& slot) {
    slot.kind = kind;
    slot.progress = progress;
    slot.run = run;
  });
}

uint64_t databaseRunOf(const RString& trusted) {
  if (trusted.length() == 0) return 0;
  const uint64_t run = textHash(trusted);
  return run != 0 ? run : 1;
}

uint64_t databaseRun() { return databaseRunOf(KvConfiguration::instance()->readTrusted()); }

int32_t lostJobSeconds() { return g_lostJobSeconds; }
void setLostJobSeconds(int32_t seconds) { g_lostJobSeconds = seconds; }

bool takeEndedJob(EndedJob& out) {
  if (g_ended == nullptr || g_ended->empty()) return false;
  out = g_ended->front();
  g_ended->pop_front();
  return true;
}

void doneWithJob(const EndedJob& job) {
  const int32_t self = static_cast<int32_t>(::getpid());
  changeSlot(job.reservation, [&](JobSlot& slot) {
    if (slot.owner == self && slot.pid == job.pid) clearSlot(slot);
  });
}

const char* jobExecutorName(ConfigurationJobKind kind) {
  switch (kind) {
    case CONFIGURATION_SAVE:
      return "ZRSaveConfExecutor";
    case CONFIGURATION_LOAD:
      return "ZRLoadConfExecutor";
    default:
      return "ZRRestoreConfExecutor";
  }
}

namespace {

RString entryText(uint32_t progress) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", progress);
  return text;
}

// Under the table's lock: marks the slots of the reaped sessions noted
// (jobSessionEnded). A number some process has taken since is not marked
// (that process may be a new session with slots of its own); the slots of
// the ended session then count as that of a session the listener did not
// fork (findLostJobs).
void markUnmarked(JobTable* t) {
  if (g_unmarked == nullptr) return;
  for (int32_t session : *g_unmarked) {
    if (processExists(session)) continue;
    for (int32_t i = 0; i < t->count; ++i)
      if (t->slots[i].owner == session) t->slots[i].ownerGone = 1;
  }
  g_unmarked->clear();
}

}  // namespace

void jobSessionEnded(int32_t session) {
  JobTable* t = jobTable();
  if (t == nullptr || session <= 0) return;
  if (g_unmarked == nullptr) g_unmarked = new std::vector<int32_t>;
  g_unmarked->push_back(session);
  // Held by another process: marked at the next look (findLostJobs).
  if (!tryLockTable(t)) return;
  markUnmarked(t);
  pthread_mutex_unlock(&t->lock);
}

bool findLostJobs(std::vector<LostJob>& lost) {
  lost.clear();
  JobTable* t = jobTable();
  if (t == nullptr) return false;
  // Held by another process: looked at again later.
  if (!tryLockTable(t)) return true;
  markUnmarked(t);
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  std::vector<LostJob> abandoned;
  bool running = false;
  for (int32_t i = 0; i < t->count; ++i) {
    JobSlot& slot = t->slots[i];
    // The owner reaped, or (a session the listener did not fork) gone.
    if (slot.owner == 0 || (slot.ownerGone == 0 && processExists(slot.owner))) continue;
    if (slot.pid != 0 && processRuns(slot.pid)) {
      running = true;
      continue;
    }
    LostJob job;
    job.slot = i;
    job.kind = static_cast<ConfigurationJobKind>(slot.kind);
    job.progress = slot.progress;
    job.run = slot.run;
    if (slot.progress == 0) {
      clearSlot(slot);
    } else if (slot.lostSince != 0 && now - slot.lostSince > g_lostJobSeconds) {
      abandoned.push_back(job);
      clearSlot(slot);
    } else {
      if (slot.lostSince == 0) slot.lostSince = now;
      lost.push_back(job);
    }
  }
  pthread_mutex_unlock(&t->lock);
  for (const LostJob& job : abandoned)
    logEvent(RString(jobExecutorName(job.kind)) + "::execute(): Error: entry " +
             entryText(job.progress) + " of a job gone with its session not ended");
  return running;
}

void holdJobTable() {
  if (JobTable* t = jobTable()) lockTable(t);
}

void releaseJobTable() {
  if (JobTable* t = jobTable()) pthread_mutex_unlock(&t->lock);
}

void forgetLostJob(const LostJob& job) {
  changeSlot(job.slot, [&](JobSlot& slot) {
    if (slot.owner != 0 && slot.progress == job.progress && slot.run == job.run &&
        slot.lostSince != 0)
      clearSlot(slot);
  });
}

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
  const bool counted = g_starting.active;
  JobProcess* process =
      new JobProcess(job, g_starting.reservation, g_starting.kind, g_starting.args, counted);
  // The process object owns itself from here on, even when the start fails.
  if (!process->start()) return false;
  job->parentCleanUp(false);
  return true;
}

bool ConfigurationJobs::startJob(int32_t reservation, ConfigurationJobKind kind,
                                 const ConfigurationJobArgs& args, ExecutablePtr job) {
  g_starting.active = true;
  g_starting.reservation = reservation;
  g_starting.kind = kind;
  g_starting.args = args;
  const bool started = start(job);
  g_starting = Starting();
  if (!started) releaseJob(reservation);
  return started;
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
  for (int fd = 0; fd < session->nfds(); ++fd) {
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
  // The session's handlers of these end a process as if it had finished
  // (exit 0): a job ends of the signal, and the session that reaps it
  // sees so.
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
}

ZRConfJob::ZRConfJob(const char* name, ConfigurationJobKind kind, const ConfigurationJobArgs& args)
    : name_(name), kind_(kind), args_(args) {}

namespace {

uint32_t g_holdSeconds = 300;

// The database's answer to a configuration entry of a version it holds.
const int32_t kVersionTaken = 9;

RString valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? v.rstring_() : RString();
}

// Sleeps the seconds through, also when a signal interrupts.
void sleepSeconds(uint32_t seconds) {
  timespec left;
  left.tv_sec = static_cast<time_t>(seconds);
  left.tv_nsec = 0;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

RString jobReasonText(const ZR_API_Reason& r) {
  // Without the API library started (a session run in-process) there are
  // no texts: the reason's numbers stand for it.
  if (Reason::messageHandler() == nullptr) {
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%d.%d", r.source(), r.code());
    return numbers;
  }
  const RString text = r.description("en").rstring_();
  std::string line(text.chars(), static_cast<size_t>(text.length()));
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return RString(line.c_str());
}

RString jobLastReason(const ZR_API_Error& e) {
  ZR_API_Reason r;
  return e.error_reason(r) ? jobReasonText(r) : RString();
}

void logJobReasons(const RString& head, const ZR_API_Error& e) {
  logEvent(head);
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    if (e.reason(i, r)) logEvent("Error: " + jobReasonText(r));
  }
}

RString historyConfiguration(const ZR_API_ObjectArray& history, uint32_t major, uint32_t minor) {
  for (int i = 0; i < history.count(); ++i) {
    ZR_API_Object entry;
    if (!history.object(i, entry)) continue;
    if (historyVersionMatches(valueOf(entry, "ZR_Version"), major, minor))
      return valueOf(entry, "ZR_ConfigurationID");
  }
  return RString();
}

SaveClaim::~SaveClaim() {
  if (fd_ >= 0) ::close(fd_);  // gives the lock back
}

bool SaveClaim::take(uint32_t root, uint32_t major, uint32_t minor, const RString& head) {
  const RString name = KvConfiguration::instance()->configurationDirectory() + "/.saves.lock";
  if (fd_ < 0) fd_ = ::open(name.chars(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    const int error = errno;
    if (head.length() > 0) {
      char version[32];
      std::snprintf(version, sizeof version, "%u.%u", major, minor);
      logEvent(head + "Warning: Could not open " + name + ": " + Environ::errorString(error) +
               "; version " + version + " is saved without its claim");
    }
    return true;
  }
  // One byte per root and version, far apart: the three numbers hashed.
  uint64_t h = 14695981039346656037ull;
  for (uint32_t word : {root, major, minor}) {
    for (int k = 0; k < 4; ++k) {
      h ^= (word >> (8 * k)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(h >> 2);
  lock.l_len = 1;
  // A lock of the open file (not of the process), so that another claim
  // the same process closes does not give this one back.
  if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
  ::close(fd_);
  fd_ = -1;
  return false;
}

bool removeUnsavedEntry(ZR_API_KVServer& api, const RString& root, const RString& version,
                        uint32_t major, uint32_t minor, const RString& head) {
  ZR_API_configurationHistory_In in;
  in.object = ZR_API_String(root);
  const ZR_API_configurationHistory_Out history = api.configurationHistory(in);
  if (history.error.error()) return false;
  const RString cid = historyConfiguration(history.configurations, major, minor);
  if (cid.length() == 0 || ::access(configurationFileName(cid).chars(), F_OK) == 0) return true;
  ZR_API_removeConfiguration_In remove;
  remove.object = ZR_API_String(root);
  remove.version = ZR_API_String(version);
  if (api.removeConfiguration(remove).error.error()) return false;
  logEvent(head + "entry " + cid + " without its file removed");
  return true;
}

uint32_t ZRConfJob::holdSeconds() { return g_holdSeconds; }
void ZRConfJob::setHoldSeconds(uint32_t seconds) { g_holdSeconds = seconds; }

void ZRConfJob::report_(ZRProgress& reporter, int32_t state, const ZR_API_Error& errors) {
  reporter.state = state;
  reporter.errors = errors;
  // The final state goes out with the last percentage.
  reporter.set(reporter.fraction());
}

// The save: the configuration entry, the file named after it, the save
// application with the job's reporter; a failed save reports at once and
// takes the entry and the file back. True when the job is to end FINISHED;
// *reported when the final state went out already.
bool ZRConfJob::save_(ZR_API_KVServer& api, ZRProgress& reporter, const RString& root,
                      const RString& version, ZR_API_Error& errors, bool& reported) {
  // Held until the file is complete or the entry is taken back.
  SaveClaim claim;
  if (!claim.take(args_.object.id, args_.major, args_.minor, RString(name_) + "::execute(): ")) {
    // Another save of the version is running: the database's answer to a
    // version it holds already.
    logEvent(RString(name_) + "::execute(): Error: Could not get new Configuration ID: version " +
             version + " is being saved");
    errors = toApiError(make_interface_error(kVersionTaken));
    return false;
  }
  // An entry a save left without its file is no saved version.
  if (claim.held())
    removeUnsavedEntry(api, root, version, args_.major, args_.minor,
                       RString(name_) + "::execute(): ");
  ZR_API_insertConfiguration_In insert;
  insert.object = ZR_API_String(root);
  insert.version = ZR_API_String(version);
  insert.comment = ZR_API_String(args_.comment);
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Before insertConfiguration");
  const ZR_API_insertConfiguration_Out inserted = api.insertConfiguration(insert);
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): After insertConfiguration");
  if (inserted.error.error()) {
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): insertConfiguration failed");
    logEvent(RString(name_) + "::execute(): Error: Could not get new Configuration ID: " +
             jobLastReason(inserted.error));
    errors = inserted.error;
    return false;
  }
  const RString cid = inserted.configuration.rstring_();
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): CID: " << cid);
  const RString file = configurationFileName(cid);
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): cid_filename: " << file);
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(file);
  in.version = ZR_API_String(version);
  in.configuration = ZR_API_String(cid);
  in.objects.insert(ZR_API_String(root));
  in.progress = &reporter;
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Before APPS saveconf");
  const ZR_API_saveconf_Out saved = ConfigurationJobs::instance()->saveconf(&api, in);
  if (!saved.error.error()) {
    uint32_t number = 0;
    if (!ZRXUL32::parse(cid.substrFrom(2), number)) number = 0;
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): CID: " << static_cast<unsigned long>(number));
    return true;
  }
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): saveconf ERROR");
  logJobReasons(RString(name_) + "::execute(): Error: Could not save Configuration: ", saved.error);
  errors = saved.error;
  report_(reporter, ZRProgress::ERROR, errors);
  reported = true;
  ZR_API_removeConfiguration_In remove;
  remove.object = ZR_API_String(root);
  remove.version = ZR_API_String(version);
  if (api.removeConfiguration(remove).error.error())
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): Error occured: Remove configuration");
  ZR_VERBOSE("DEB_CM", name_ << "::execute(): Error occured: Remove file: " << file);
  if (::unlink(file.chars()) != 0)
    ZR_VERBOSE("DEB_CM", name_ << "::execute(): Removing of CM file failed");
  return false;
}

// The load or restore: the root's first parent, the configuration of the
// version from the root's history, its file, the application with the
// job's reporter. True when the job is to end FINISHED.
bool ZRConfJob::import_(ZR_API_KVServer& api, ZRProgress& reporter, const RString& root,
                        ZR_API_Error& errors) {
  ZR_API_parents_In parentsIn;
  parentsIn.object = ZR_API_String(root);
  const ZR_API_parents_Out parents = api.parents(parentsIn);
  if (parents.error.error()) {
    logEvent(RString(name_) + "::execute(): Error: Could not get parent of Configuration Root: " +
             jobLastReason(parents.error));
    errors = parents.error;
    return false;
  }
  ZR_API_Object parent;
  if (parents.objects.count() > 0) parents.objects.object(0, parent);
  ZR_API_configurationHistory_In historyIn;
  historyIn.object = ZR_API_String(root);
  const ZR_API_configurationHistory_Out history = api.configurationHistory(historyIn);
  if (history.error.error()) {
    logEvent(RString(name_) + "::execute(): Error: Could not get Configuration History: " +
             jobLastReason(history.error));
    errors = history.error;
    return false;
  }
  const RString cid = historyConfiguration(history.configurations, args_.major, args_.minor);
  if (cid.length() == 0) {
    ZR_VERBOSE("DEB_ZRX_CORE",
               name_ << (kind_ == CONFIGURATION_LOAD
                             ? "::execute(): error: No appropriate configuration found"
                             : "::execute(): error: no appropriate configuration found"));
    return false;
  }
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): cid: " << cid);
  const RString file = configurationFileName(cid);
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): cid_filename: " << file);
  const ZR_API_String target(valueOf(parent, "GOid"));
  ZR_API_Error answer;
  if (kind_ == CONFIGURATION_LOAD) {
    ZR_API_loadconf_In in;
    in.file = ZR_API_String(file);
    in.parent = target;
    in.progress = &reporter;
    answer = ConfigurationJobs::instance()->loadconf(&api, in).error;
  } else {
    ZR_API_restoreconf_In in;
    in.file = ZR_API_String(file);
    in.parent = target;
    in.progress = &reporter;
    answer = ConfigurationJobs::instance()->restoreconf(&api, in).error;
  }
  if (!answer.error()) return true;
  logJobReasons(RString(name_) + (kind_ == CONFIGURATION_LOAD
                                      ? "::execute(): Error: Could not load Configuration: "
                                      : "::execute(): Error: Could not restore Configuration: "),
                answer);
  errors = answer;
  return false;
}

int ZRConfJob::execute(bool) {
  // Only the job's own connection (and the log) from here on.
  startJobChild();
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute()");
  ZR_API_KVServer* api = new ZR_API_KVServer(ZR_API_String(jobHost()), jobPort());
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): kvserver API created");
  ZRProgress* reporter = nullptr;
  switch (kind_) {
    case CONFIGURATION_SAVE:
      reporter = new ZRSaveConfProgress(api, args_.progressId);
      break;
    case CONFIGURATION_LOAD:
      reporter = new ZRLoadConfProgress(api, args_.progressId);
      break;
    default:
      reporter = new ZRRestoreConfProgress(api, args_.progressId);
      break;
  }
  ZR_API_Error errors;
  bool finished = false;
  bool reported = false;
  ZR_API_identify_In identify;
  identify.user = ZR_API_String(args_.userName);
  identify.password = ZR_API_String(args_.password);
  const ZR_API_identify_Out identified = api->identify(identify);
  ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): After identify");
  if (identified.error.error()) {
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Identification failed");
    logEvent(RString(name_) +
             "::execute(): Error: Identification failed: " + jobLastReason(identified.error));
    // The entry takes updates only from its owner: the session that reaps
    // this job ends it, at once.
    delete reporter;
    delete api;
    return kJobNotIdentified;
  } else {
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Identified user: "
                                     << valueOf(api->user(ZR_API_user_In()).object, "UName"));
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Sid detection");
    const RString sid = valueOf(api->serverStat(ZR_API_serverStat_In()).object, "Sid");
    // "Sid" is "0x" and eight digits; anything else names server 0.
    const uint32_t server = sid.startsWith("0x") ? ObjectID(sid).value() : 0;
    const RString root = GlobalOid(server, args_.object.id).toString();
    if (kind_ == CONFIGURATION_SAVE)
      ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): root_oid: " << root);
    char version[32];
    std::snprintf(version, sizeof version, "%u.%u", args_.major, args_.minor);
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): version_string: " << version);
    finished = kind_ == CONFIGURATION_SAVE ? save_(*api, *reporter, root, version, errors, reported)
                                           : import_(*api, *reporter, root, errors);
  }
  if (!reported) report_(*reporter, finished ? ZRProgress::FINISHED : ZRProgress::ERROR, errors);
  if (finished && kind_ == CONFIGURATION_SAVE)
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Save configuration completed");
  if (finished && kind_ == CONFIGURATION_LOAD)
    ZR_VERBOSE("DEB_ZRX_CORE", name_ << "::execute(): Load configuration completed");
  // The connection stays open a while after the final report.
  sleepSeconds(g_holdSeconds);
  delete api;
  delete reporter;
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
