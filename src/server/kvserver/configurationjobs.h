// The session's configuration jobs: the job executors that run a save, load
// or restore in a forked child, the seam through which the configuration
// executors (codes 76-78) reach the applications and the jobs, the endpoint
// every job connects to, and the start every job's child makes first.
//
// ConfigurationJobs is the one seam: the executors run the applications
// (blocking requests) and make and start the jobs (non-blocking requests)
// only through ConfigurationJobs::instance(). The program's instance runs
// ZR_API_saveconf, ZR_API_loadconf and ZR_API_restoreconf, makes the
// executors below and starts them with ZRExecutorProcess; tests install
// recording stand-ins with setInstance.
//
// Jobs connect where the session's client reached this server: the local
// address and port of the accepted client connection, which the listener
// records (ServerSettings::localAddress, localPort) before the fork. Without
// a recorded endpoint (a session made in-process) that is 127.0.0.1:418.
//
// startJobChild, the first call of every job's execute in its child: the
// child installs a fresh event loop (and points the SIGCHLD flag at it) and
// closes every descriptor the session's loop served (its client and its
// database connection among them) and the session's client descriptor
// (ServerSettings::clientDescriptor), which the loop does not serve while
// the session's queue is full; descriptor 2, the log, stays. So a
// job's API calls, which run the loop while they wait, serve only the job's
// own connection.
//
// ZRSaveConfExecutor, ZRLoadConfExecutor and ZRRestoreConfExecutor hold
// their fields (user name, password, root, progress id, major, minor and
// the save's comment). execute, in the child, starts the child
// (startJobChild), connects to the jobs' endpoint, makes the reporter of
// its kind (zrconfprogress.h) over that connection, identifies as the
// session's user, asks for the user and the server's "Sid" (the root is
// "Sid" and the root's local number; a "Sid" not starting "0x" names
// server 0) and forms the version "major.minor". The save job makes the
// configuration entry (root, version, comment), runs the save application
// into configurationFileName of the new id, and on a failure reports
// "ERROR" at once and removes the entry and the file again. The load and
// restore jobs take the first parent of the root (its "GOid" is the
// target; none: empty), the first entry of the root's configuration
// history whose "ZR_Version" names the version (historyVersionMatches; no
// entry: "ERROR" without reasons), and run their application on that
// configuration's file with the target and the reporter. Every failure
// writes its event line (logEvent: "<Executor>::execute(): Error: ..."
// with the last reason's text; an application's failure one line more per
// reason). The entry ends "FINISHED" or "ERROR" with the reasons and the
// last percentage; the job then holds its connection holdSeconds() (300;
// tests shorten it), closes it and returns 0. A job whose identification
// failed cannot write its entry (the database server takes updates of an
// entry only from its owner): it ends at once, without the hold, and
// returns kJobNotIdentified, so that the session that reaps it ends the
// entry (below). parentCleanUp writes only its verbose line
// ("ZRSaveConfExecutor::parentCleanUp()", topic "DEB_ZRX_CORE").
//
// Background jobs of a session (reserveJob, startJob): a job counts from
// its reservation, before its progress entry is made and before any fork,
// until the session's loop has reaped its child (or the reservation is
// given back). At most sessionJobLimit() count for one session and
// userJobLimit() for one user across all sessions; the users'
// counts live in a table that the listener shares with every session
// (prepareJobTable, before the first fork; a process without it makes its
// own), where a job whose session ended without reaping it counts until it
// ends itself. The job's child runs execute and ends with its result as the
// exit code; it does not keep the session's signal handlers for SIGTERM,
// SIGINT and SIGHUP (their defaults end it). A reaped job is handed out by
// takeEndedJob with its wait status, for the session to end an entry the
// job left unfinished (KVSReader::endReapedJobs).
//
// A job's slot also holds its progress entry (noteJobEntry, as soon as the
// entry exists) until somebody has seen to it: the job's final report (exit
// status 0), the session that reaped it and ended the entry (doneWithJob),
// or, when the session is gone as well, the listener. The listener marks
// the slots of every session it reaps (jobSessionEnded); a slot whose
// session has ended and whose job is gone too (or never started) is a lost
// job (findLostJobs), whose entry a process the listener forks ends "ERROR"
// over a database connection of its own (endLostJobs) unless the job made
// its final report. So no road leaves the entry "INPROGRESS" for ever: the
// session's and the job's ends in any order, killed or not.
//
// Progress entries live in the database server's memory: their numbers
// start again at 1 when it restarts. The slot also holds the database's run
// that issued the entry (databaseRun, a digest of the trusted value the
// database server writes anew at each start; the value itself is not
// kept), and neither road acts on an entry of another run: its slot is
// freed without a word, since the entry went with that run. The listener
// never waits on the table's lock: when another process holds it (a
// session or job stopped while it does), the listener looks again at its
// next sweep, and the slots of sessions it reaped meanwhile are marked then.
#ifndef ZR_SERVER_KVSERVER_CONFIGURATIONJOBS_H
#define ZR_SERVER_KVSERVER_CONFIGURATIONJOBS_H

#include <cstdint>
#include <vector>

#include "api/apps/cplusplus/zrloadconf/zr_api_loadconf.h"
#include "api/apps/cplusplus/zrrestoreconf/zr_api_restoreconf.h"
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "common/utils/process.h"
#include "common/utils/str.h"
#include "server/kvserver/oidmap.h"

class ZR_API_KVServer;

enum ConfigurationJobKind {
  CONFIGURATION_SAVE = 0,
  CONFIGURATION_LOAD = 1,
  CONFIGURATION_RESTORE = 2
};

// What a job is made with.
struct ConfigurationJobArgs {
  RString userName;
  RString password;
  GlobalOid object;  // the configuration root as the request named it
  uint32_t progressId = 0;
  uint64_t progressRun = 0;  // the database's run that issued progressId (databaseRun)
  uint32_t major = 0;
  uint32_t minor = 0;
  RString comment;  // the save's only
};

class ConfigurationJobs {
 public:
  ConfigurationJobs() {}
  ConfigurationJobs(const ConfigurationJobs&) = delete;
  ConfigurationJobs& operator=(const ConfigurationJobs&) = delete;
  virtual ~ConfigurationJobs();

  // The applications over the job connection api.
  virtual ZR_API_saveconf_Out saveconf(ZR_API* api, const ZR_API_saveconf_In& in);
  virtual ZR_API_loadconf_Out loadconf(ZR_API* api, const ZR_API_loadconf_In& in);
  virtual ZR_API_restoreconf_Out restoreconf(ZR_API* api, const ZR_API_restoreconf_In& in);
  // A new job of the kind.
  virtual ExecutablePtr job(ConfigurationJobKind kind, const ConfigurationJobArgs& args);
  // Starts the job in a forked child that runs execute(false) and exits
  // with its result; false when the child could not be started. Started
  // through startJob, the job counts as the session's until it is reaped.
  virtual bool start(ExecutablePtr job);
  // start for a reservation (reserveJob); the reservation is given back
  // when the job does not start.
  bool startJob(int32_t reservation, ConfigurationJobKind kind, const ConfigurationJobArgs& args,
                ExecutablePtr job);

  // The process's seam (the program's until setInstance).
  static ConfigurationJobs* instance();
  // Installs jobs (owned; the previous one is deleted); null: the program's.
  static void setInstance(ConfigurationJobs* jobs);
};

// The exit code of a job whose identification failed.
const int kJobNotIdentified = 3;

// A reservation for one more background job of the session for user: an
// index of the job table (>= 0), or kSessionJobsFull / kUserJobsFull.
const int32_t kSessionJobsFull = -1;
const int32_t kUserJobsFull = -2;
int32_t reserveJob(const RString& user);
// Gives back a reservation that no job took.
void releaseJob(int32_t reservation);
// Makes the job table shared by the processes this one forks from now on.
void prepareJobTable();

// The executor a job of the kind names in its event lines
// ("ZRSaveConfExecutor", "ZRLoadConfExecutor", "ZRRestoreConfExecutor").
const char* jobExecutorName(ConfigurationJobKind kind);

// Records the progress entry of the reservation's job and the database's
// run that issued it (see above).
void noteJobEntry(int32_t reservation, ConfigurationJobKind kind, uint32_t progress,
                  uint64_t run);

// The database server's run: a digest of the trusted value it wrote at its
// start (databaseRunOf the value read now), never 0; 0 when no value can
// be read, which matches no run.
uint64_t databaseRunOf(const RString& trusted);
uint64_t databaseRun();

// A reaped background job of this session.
struct EndedJob {
  ConfigurationJobKind kind = CONFIGURATION_SAVE;
  ConfigurationJobArgs args;
  int status = 0;  // the wait status
  int32_t reservation = -1;
  int32_t pid = 0;
};
// The next reaped job (in the order reaped); false when there is none.
bool takeEndedJob(EndedJob& out);
// The session has seen to the entry of a reaped job: its slot is free.
void doneWithJob(const EndedJob& job);

// The listener's part. jobSessionEnded: the listener has reaped the session
// process. findLostJobs: the lost jobs (their slot, kind and entry) into
// lost; the slots of ended sessions whose jobs are gone and left no entry
// are freed, and so are those of lost jobs whose entry could not be ended
// in lostJobSeconds() (with the event line "<Executor>::execute(): Error:
// entry <id> of a job gone with its session not ended"). True when a job of
// an ended session still runs, or the table is locked by another process:
// it is to be looked at again later. Neither waits for the table's lock;
// a session reaped while it is held is marked at the next call of either.
struct LostJob {
  int32_t slot = -1;
  ConfigurationJobKind kind = CONFIGURATION_SAVE;
  uint32_t progress = 0;
  uint64_t run = 0;  // the database's run that issued progress
};
void jobSessionEnded(int32_t session);
bool findLostJobs(std::vector<LostJob>& lost);
// How long a lost job's entry is tried (120 seconds; a setting for tests).
int32_t lostJobSeconds();
void setLostJobSeconds(int32_t seconds);
// In the process the listener forks for them: frees without a word the
// slots of entries another run of the database issued, connects to the
// database, identifies as "system" with the server's trusted value and
// ends each other lost job's entry "ERROR" unless it holds a final report
// ("FINISHED", or "ERROR" with reasons), adding the reason 50001/87
// quoting "gone with its session" and writing the event line
// "<Executor>::execute(): Error: entry <id>: the job ended before its final
// report (gone with its session)"; the slot of each job seen to is freed (a
// missing entry counts as seen to).
void endLostJobs(const std::vector<LostJob>& lost);
// Frees a lost job's slot (when it still holds that job).
void forgetLostJob(const LostJob& job);

// For tests: takes the job table's lock (waiting for it) and gives it back,
// as a session or job does around each change of its slot.
void holdJobTable();
void releaseJobTable();

// Where jobs connect: the recorded local endpoint of the session's client
// connection, else 127.0.0.1 and 418.
RString jobHost();
int32_t jobPort();

// The saved configuration's file for a configuration id ("0x" and eight
// hexadecimal digits): the configuration directory, "/ZRConfiguration_",
// the digits and ".zrx".
RString configurationFileName(const RString& configuration);

// See above. Only in a job's child, before anything else.
void startJobChild();

// The claim on saving one version of one configuration root. A save holds
// it from before it makes its configuration entry until its file is
// complete or the entry is taken back, so that a history entry whose file
// does not exist and whose claim is free is no saved version: it was left
// by a save that ended before its file was complete (killed with its
// session or its job), and a new save of that version replaces it. The
// claim is a lock of the open file of "<configuration directory>/.saves.lock"
// (one byte per root and version), which the kernel gives back when the
// holder ends, however it ends.
class SaveClaim {
 public:
  SaveClaim() {}
  SaveClaim(const SaveClaim&) = delete;
  SaveClaim& operator=(const SaveClaim&) = delete;
  ~SaveClaim();
  // Takes the claim of root's (its local object number) version
  // major.minor; false when another save holds it. Without a lock file
  // (it cannot be opened) nothing is held and the answer is true: the save
  // goes on without the claim. A save (head: its event line head, as
  // "ZRSaveConfExecutor::execute(): ") says so with the event line head +
  // "Warning: Could not open <file>: <reason>; version <major>.<minor> is
  // saved without its claim"; with an empty head nothing is written.
  bool take(uint32_t root, uint32_t major, uint32_t minor, const RString& head = RString());
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Under the claim of the version: removes the entry of root's history
// (root: its API text) for version ("major.minor") when its file does not
// exist, with the event line head + "entry <id> without its file removed".
// False when the history cannot be read or the entry cannot be removed.
bool removeUnsavedEntry(ZR_API_KVServer& api, const RString& root, const RString& version,
                        uint32_t major, uint32_t minor, const RString& head);

// The most background jobs of one session and of one user that count at
// once: MAX_SESSION_JOBS and MAX_USER_JOBS, each at most a tenth of
// MAX_SESSIONS and at least 1, since each job holds a session of its own.
int32_t sessionJobLimit();
int32_t userJobLimit();


// Whether a configuration history's "ZR_Version" text names major.minor:
// the major part is the text before the first "." (all of it without one),
// the minor part the text after it (empty without one); each is read as an
// unsigned number whose base its prefix gives ("0x" hexadecimal, a leading
// "0" octal, else decimal), up to the first character that does not fit;
// no digits read as 0.
bool historyVersionMatches(const RString& version, uint32_t major, uint32_t minor);

// The "ZR_ConfigurationID" of the first entry of a configuration history
// whose "ZR_Version" names major.minor; empty when none does.
RString historyConfiguration(const ZR_API_ObjectArray& history, uint32_t major, uint32_t minor);

// A reason's English description as one event-log line (line ends become
// blanks; "source.code" when no message texts are loaded), and that of
// the last reason of a failed result.
RString jobReasonText(const ZR_API_Reason& r);
RString jobLastReason(const ZR_API_Error& e);
// The event line head, then "Error: " and each reason's text, in order.
void logJobReasons(const RString& head, const ZR_API_Error& e);

// The common fields and parentCleanUp of the three jobs.
class ZRConfJob : public Executable {
 public:
  ZRConfJob(const char* name, ConfigurationJobKind kind, const ConfigurationJobArgs& args);
  int execute(bool threaded) override;
  void parentCleanUp(bool threaded) override;

  const ConfigurationJobArgs& args() const { return args_; }

  // How long a job holds its connection after its final report (300
  // seconds; a setting for tests).
  static uint32_t holdSeconds();
  static void setHoldSeconds(uint32_t seconds);

 private:
  static void report_(ZRProgress& reporter, int32_t state, const ZR_API_Error& errors);
  bool save_(ZR_API_KVServer& api, ZRProgress& reporter, const RString& root,
             const RString& version, ZR_API_Error& errors, bool& reported);
  bool import_(ZR_API_KVServer& api, ZRProgress& reporter, const RString& root,
               ZR_API_Error& errors);

  const char* name_;
  ConfigurationJobKind kind_;
  ConfigurationJobArgs args_;
};

class ZRSaveConfExecutor : public ZRConfJob {
 public:
  ZRSaveConfExecutor(const RString& userName, const RString& password, const GlobalOid& object,
                     uint32_t progressId, uint32_t major, uint32_t minor, const RString& comment);
};

class ZRLoadConfExecutor : public ZRConfJob {
 public:
  ZRLoadConfExecutor(const RString& userName, const RString& password, const GlobalOid& object,
                     uint32_t progressId, uint32_t major, uint32_t minor);
};

class ZRRestoreConfExecutor : public ZRConfJob {
 public:
  ZRRestoreConfExecutor(const RString& userName, const RString& password, const GlobalOid& object,
                        uint32_t progressId, uint32_t major, uint32_t minor);
};

#endif
