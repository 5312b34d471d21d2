// The configuration job executors: save (76), load (77) and restore (78).
//
// Each writes its verbose start and its tag's event line, then answers 38
// for an unmapped root, 36 after a break and 37 for a root on another
// server. A flags word other than 0 runs the job here, over a job
// connection (a ZR_API_KVServer to where the session's client reached this
// server, identified as the session's user) and the application of the
// ConfigurationJobs seam, and answers when it has ended: the save the new
// configuration id, the load and restore 0. Flags 0 opens the job
// connection only to make the progress entry ("ZR_State" "INPROGRESS",
// "ZR_Progress" "0"), deletes it, starts the job in a forked child through
// the seam and answers the progress id at once. The entry is noted in the
// job's slot as soon as it exists: a job that ends without its final report
// has its entry ended "ERROR" by the session that reaps it
// (KVSReader::endReapedJobs) or, with the session gone too, by the listener
// (endLostJobs, in a process it forks).
//
// A save, blocking or not, holds the claim of its root and version
// (SaveClaim) from before it makes its entry until its file is complete or
// the entry is taken back, and with it first removes an entry of the
// version that names no file (a save killed with its session left it);
// while another save holds the claim, the save answers 59. A lock file that
// cannot be opened leaves the save without the claim, with its event line.
//
// A failed step answers the job's code (59 save, 60 load, 61 restore) and
// writes its reasons to the event log only. A failed save application takes
// its entry back on the session's own database connection and removes the
// file. A child that cannot be started answers the code as well, and the
// progress entry, which nobody would update, is ended on the session's own
// database connection: the client never learns its id.
//
// The session's password never reaches a log: its verbose line shows a
// fixed mask. Reasons go to the event log one line each: line ends in a
// description become blanks.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "api/cplusplus/private/progress.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/server/attributelist.h"
#include "common/errorhandler/errorcollector.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"
#include "server/kvserver/configurationjobs.h"
#include "server/kvserver/dbstub.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsexec_move.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/writer.h"

using namespace kvsexec;

namespace {

const char kCore[] = "DEB_ZRX_CORE";
const char kCm[] = "DEB_CM";
const char kPasswordMask[] = "********";

struct JobTexts {
  ConfigurationJobKind kind;
  const char* executor;  // "KVSReader::r_SaveConfiguration"
  const char* tag;       // "TSCN"
  int32_t slot;          // 76
  int32_t code;          // 59: the job's failure code
  const char* word;      // "Save"
  const char* lower;     // "save"
};

const JobTexts kSave = {
    CONFIGURATION_SAVE, "KVSReader::r_SaveConfiguration", "TSCN", 76, 59, "Save", "save"};
const JobTexts kLoad = {
    CONFIGURATION_LOAD, "KVSReader::r_LoadConfiguration", "TLCN", 77, 60, "Load", "load"};
const JobTexts kRestore = {CONFIGURATION_RESTORE,
                           "KVSReader::r_RestoreConfiguration",
                           "TRCN",
                           78,
                           61,
                           "Restore",
                           "restore"};

// A verbose line of the executor: its prefix and the text.
#define JOB_VERBOSE(topic, t, text) ZR_VERBOSE((topic), (t).executor << "(): " << text)

// An event line of the executor: its prefix and the text.
void jobEvent(const JobTexts& t, const RString& text) {
  logEvent(RString(t.executor) + "(): " + text);
}

// The description of the last reason of a failed operation.
RString lastReason(const ZR_API_Error& e) { return jobLastReason(e); }

// The application's failure: the executor's line, then "Error: " and each
// reason's description, in order.
void applicationFailed(const JobTexts& t, const ZR_API_Error& e) {
  logJobReasons(RString(t.executor) + "(): Error: Could not " + t.lower + " Configuration: ", e);
}

RString idText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

RString versionText(const KvsRequest* q) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld.%ld", static_cast<long>(q->number2),
                static_cast<long>(q->number3));
  return text;
}

ZR_API_String apiText(const RString& s) { return ZR_API_String(s); }

// A value of an API object ("" when absent).
RString attributeValue(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? v.rstring_() : RString();
}

ZR_API_identify_Out identifyJob(const KVSReader& r, ZR_API_KVServer* api) {
  ZR_API_identify_In in;
  in.user = apiText(r.userName);
  in.password = apiText(r.password);
  return api->identify(in);
}

RString identifiedUser(ZR_API_KVServer* api) {
  return attributeValue(api->user(ZR_API_user_In()).object, "UName");
}

void reply(KVSReader& r, const KvsRequest* q, const JobTexts& t, int32_t err, uint32_t id) {
  r.writer()->sendHdrErrId(q->clientRequestNumber, t.slot, err, id);
}

void userLines(const KVSReader& r, const JobTexts& t, const char* mode) {
  JOB_VERBOSE(kCore, t, t.word << " configuration " << mode);
  JOB_VERBOSE(kCore, t, "Username: " << r.userName);
  JOB_VERBOSE(kCore, t, "Password: " << kPasswordMask);
}

void blockingSave(KVSReader& r, const KvsRequest* q, const JobTexts& t) {
  userLines(r, t, "blocking");
  ZR_API_KVServer* api = new ZR_API_KVServer(apiText(jobHost()), jobPort());
  JOB_VERBOSE(kCore, t, "kvserver API created");
  const ZR_API_identify_Out identified = identifyJob(r, api);
  JOB_VERBOSE(kCore, t, "After identify");
  if (identified.error.error()) {
    JOB_VERBOSE(kCore, t, "Identification failed");
    jobEvent(t, "Error: Could not identify: " + lastReason(identified.error));
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  JOB_VERBOSE(kCore, t, "Identified user: " << identifiedUser(api));
  const ZR_API_serverStat_Out stat = api->serverStat(ZR_API_serverStat_In());
  const GlobalOid root(ObjectID(attributeValue(stat.object, "Sid")).value(), q->object.id);
  const RString rootText = root.toString();
  JOB_VERBOSE(kCore, t, "root_oid: " << rootText);
  const RString version = versionText(q);
  JOB_VERBOSE(kCore, t, "version_string: " << version);
  // Held until the file is complete or the entry is taken back.
  SaveClaim claim;
  if (!claim.take(q->object.id, q->number2, q->number3, RString(t.executor) + "(): ")) {
    jobEvent(t, "Error: Could not get new Configuration ID: version " + version +
                    " is being saved");
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  // An entry a save left without its file is no saved version.
  if (claim.held())
    removeUnsavedEntry(*api, rootText, version, q->number2, q->number3,
                       RString(t.executor) + "(): ");
  ZR_API_insertConfiguration_In insert;
  insert.object = apiText(rootText);
  insert.version = apiText(version);
  insert.comment = apiText(q->text1);
  const ZR_API_insertConfiguration_Out inserted = api->insertConfiguration(insert);
  if (inserted.error.error()) {
    JOB_VERBOSE(kCore, t, "insertConfiguration failed");
    jobEvent(t, "Error: Could not get new Configuration ID: " + lastReason(inserted.error));
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  const RString cid = inserted.configuration.rstring_();
  JOB_VERBOSE(kCm, t, "cid: " << cid);
  const RString file = configurationFileName(cid);
  JOB_VERBOSE(kCm, t, "cid_filename: " << file);
  ZR_API_saveconf_In in;
  in.file = apiText(file);
  in.version = apiText(version);
  in.configuration = apiText(cid);
  in.objects.insert(apiText(rootText));
  const ZR_API_saveconf_Out saved = ConfigurationJobs::instance()->saveconf(api, in);
  if (!saved.error.error()) {
    uint32_t number = 0;
    if (!ZRXUL32::parse(cid.substrFrom(2), number)) number = 0;
    JOB_VERBOSE(kCm, t, "CID: " << static_cast<unsigned long>(number));
    reply(r, q, t, 0, number);
    delete api;
    JOB_VERBOSE(kCore, t, "Save configuration completed");
    return;
  }
  JOB_VERBOSE(kCore, t, "saveconf ERROR");
  applicationFailed(t, saved.error);
  ObjectID taken;
  r.dbStub()->deleteConfiguration(ObjectID(q->object.id), q->number2, q->number3, taken);
  JOB_VERBOSE(kCm, t, "Error occured: Remove file: " << file);
  if (::unlink(file.chars()) != 0) JOB_VERBOSE(kCm, t, "Removing of CM file");
  reply(r, q, t, t.code, 0);
  delete api;
}

void blockingLoad(KVSReader& r, const KvsRequest* q, const JobTexts& t) {
  JOB_VERBOSE(kCore, t, t.word << " configuration blocking");
  ZR_API_KVServer* api = new ZR_API_KVServer(apiText(jobHost()), jobPort());
  const ZR_API_identify_Out identified = identifyJob(r, api);
  if (identified.error.error()) {
    jobEvent(t, "Error: Could not identify: " + lastReason(identified.error));
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  const RString rootText = q->object.toString();
  const RString version = versionText(q);
  JOB_VERBOSE(kCore, t, "version_string: " << version);
  ZR_API_parents_In parentsIn;
  parentsIn.object = apiText(rootText);
  const ZR_API_parents_Out parents = api->parents(parentsIn);
  if (parents.error.error()) {
    jobEvent(t, "Error: Could not get parent of Configuration Root: " + lastReason(parents.error));
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  ZR_API_Object parent;
  if (parents.objects.count() > 0) parents.objects.object(0, parent);
  ZR_API_configurationHistory_In historyIn;
  historyIn.object = apiText(rootText);
  const ZR_API_configurationHistory_Out history = api->configurationHistory(historyIn);
  if (history.error.error()) {
    const RString why = lastReason(history.error);
    jobEvent(t, "Error: Could not get Configuration History: " + why);
    if (t.kind == CONFIGURATION_LOAD && verbose_flag) {
      std::fprintf(stderr, "%s(): error: %s\n", t.executor, why.chars());
      std::fflush(stderr);
    }
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  const RString cid = historyConfiguration(history.configurations, q->number2, q->number3);
  if (cid.length() > 0) JOB_VERBOSE(kCore, t, "cid: " << cid);
  if (cid.length() == 0) {
    JOB_VERBOSE(kCore, t, "error: no appropriate configuration found");
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  const RString file = configurationFileName(cid);
  JOB_VERBOSE(kCore, t, "cid_filename: " << file);
  ZR_API_Error failure;
  if (t.kind == CONFIGURATION_LOAD) {
    ZR_API_loadconf_In in;
    in.file = apiText(file);
    in.parent = apiText(attributeValue(parent, "GOid"));
    failure = ConfigurationJobs::instance()->loadconf(api, in).error;
  } else {
    ZR_API_restoreconf_In in;
    in.file = apiText(file);
    in.parent = apiText(attributeValue(parent, "GOid"));
    failure = ConfigurationJobs::instance()->restoreconf(api, in).error;
  }
  if (failure.error()) {
    applicationFailed(t, failure);
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  reply(r, q, t, 0, 0);
  delete api;
  JOB_VERBOSE(kCore, t, "after " << t.lower << " configuration");
}

// The user whose jobs count together: as the database server named the
// session's user, else as the client did.
RString jobUser(const KVSReader& r) {
  return r.identityName.length() > 0 ? r.identityName : r.userName;
}

// A limit of background jobs reached, logged once per session.
void jobLimitReached(int32_t reservation) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  logLimit("too many configuration jobs",
           reservation == kSessionJobsFull ? "MAX_SESSION_JOBS" : "MAX_USER_JOBS",
           ServerSettings::instance().peerAddress);
}

void nonBlocking(KVSReader& r, const KvsRequest* q, const JobTexts& t) {
  userLines(r, t, "non blocking");
  // Each job holds a session of this server while it runs and for its hold
  // after: above the limits nothing is made and nothing forked.
  const int32_t reservation = reserveJob(jobUser(r));
  if (reservation < 0) {
    jobLimitReached(reservation);
    jobEvent(t, "Error: too many configuration jobs");
    reply(r, q, t, t.code, 0);
    return;
  }
  ZR_API_KVServer* api = new ZR_API_KVServer(apiText(jobHost()), jobPort());
  JOB_VERBOSE(kCore, t, "kvserver API created");
  const ZR_API_identify_Out identified = identifyJob(r, api);
  JOB_VERBOSE(kCore, t, "After identify");
  if (identified.error.error()) {
    JOB_VERBOSE(kCore, t, "Identification failed");
    jobEvent(t, "Error: Identification failed: " + lastReason(identified.error));
    releaseJob(reservation);
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  JOB_VERBOSE(kCore, t, "Identified user: " << identifiedUser(api));
  const uint64_t runBefore = databaseRun();
  const ZR_API_startProgress_Out started = api->startProgress();
  if (started.error.error()) {
    jobEvent(t, "Error: Could not get new progress id: " + lastReason(started.error));
    releaseJob(reservation);
    reply(r, q, t, t.code, 0);
    delete api;
    return;
  }
  const uint32_t progressId = ObjectID(started.progress.rstring_()).value();
  JOB_VERBOSE(kCore, t, "ProgressId: " << idText(progressId));
  // The database's run that issued the entry, read on both sides of it: a
  // restart in between leaves it unknown (0), which no road acts on.
  const uint64_t run = databaseRun() == runBefore ? runBefore : 0;
  // From here on the entry is ended on every road that leaves it unfinished.
  noteJobEntry(reservation, t.kind, progressId, run);
  ZR_API_setProgress_In first;
  first.progress = started.progress;
  first.object.insert(ZR_API_Attribute("ZR_State", "INPROGRESS"));
  first.object.insert(ZR_API_Attribute("ZR_Progress", "0"));
  api->setProgress(first);
  // Nothing of the job connection crosses the fork.
  delete api;
  ConfigurationJobArgs args;
  args.userName = r.userName;
  args.password = r.password;
  args.object = q->object;
  args.progressId = progressId;
  args.progressRun = run;
  args.major = q->number2;
  args.minor = q->number3;
  if (t.kind == CONFIGURATION_SAVE) args.comment = q->text1;
  ExecutablePtr job = ConfigurationJobs::instance()->job(t.kind, args);
  JOB_VERBOSE(kCore, t, "Fork process");
  if (!ConfigurationJobs::instance()->startJob(reservation, t.kind, args, job)) {
    JOB_VERBOSE(kCore, t, "Process failed");
    // Nobody would update the entry, and the client never learns its id.
    r.dbStub()->endProgress(ObjectID(progressId));
    reply(r, q, t, t.code, 0);
    return;
  }
  JOB_VERBOSE(kCore, t, t.word << " configuration in progress");
  reply(r, q, t, 0, progressId);
}

void configurationJob(KVSReader& r, KvsRequest* q, const JobTexts& t) {
  if (t.kind == CONFIGURATION_RESTORE) {
    if (verbose_flag) {
      std::fprintf(stderr, "%s()\n", t.executor);
      std::fflush(stderr);
    }
  } else {
    ZR_VERBOSE(kCore, t.executor << "()");
  }
  JOB_VERBOSE(kCore, t, "oid: " << q->object.toString());
  JOB_VERBOSE(kCore, t, "flags: " << static_cast<unsigned long>(q->number1));
  JOB_VERBOSE(kCore, t, "major: " << static_cast<unsigned long>(q->number2));
  JOB_VERBOSE(kCore, t, "minor: " << static_cast<unsigned long>(q->number3));
  if (t.kind == CONFIGURATION_SAVE) JOB_VERBOSE(kCore, t, "comment: " << q->text1);
  logEvent(t.tag);
  int32_t err = 0;
  if (!q->idsKnown)
    err = 38;
  else if (r.breakFlag())
    err = 36;
  else if (!isOwnServer(q->object.server))
    err = 37;
  if (err != 0) {
    reply(r, q, t, err, 0);
    return;
  }
  if (q->number1 == 0)
    nonBlocking(r, q, t);
  else if (t.kind == CONFIGURATION_SAVE)
    blockingSave(r, q, t);
  else
    blockingLoad(r, q, t);
}

// How a job's child ended: "signal <n>" or "exit status <n>".
RString endingOf(int status) {
  char text[32];
  if (ZRProcess::signalled(status))
    std::snprintf(text, sizeof text, "signal %d", ZRProcess::termSignal(status));
  else
    std::snprintf(text, sizeof text, "exit status %d", ZRProcess::exitCode(status));
  return text;
}

}  // namespace

namespace {

// A save that ended without its final report: the entry it may have made
// goes when it names no file. Until the job's connection has ended on the
// database server, the job's locks keep the root from changing, so the
// removal is tried again (at the session's next round) for a while.
struct DeadSave {
  ObjectID root;
  uint32_t major;
  uint32_t minor;
  time_t until;
};

const time_t kDeadSaveSeconds = 120;

std::vector<DeadSave>& deadSaves() {
  static std::vector<DeadSave>* saves = new std::vector<DeadSave>;
  return *saves;
}

// True when nothing is left to do for the save: its entry removed, or none
// without a file.
bool removeEntryWithoutFile(DBStub& db, const DeadSave& save) {
  // A save of the version that runs now may be writing its file.
  SaveClaim claim;
  if (!claim.take(save.root.value(), save.major, save.minor) || !claim.held()) return false;
  int32_t count = 0;
  DbLengths lengths;
  RString history;
  if (!db.getConfigurationHistory(save.root, count, lengths, history)) return false;
  std::vector<ConfigurationVersion> versions;
  configurationVersions(history, lengths, versions);
  for (const ConfigurationVersion& v : versions) {
    if (v.major != save.major || v.minor != save.minor || v.id == 0) continue;
    const RString file = kvsexec::configurationFileName(
        KvConfiguration::instance()->configurationDirectory(), v.id);
    if (::access(file.chars(), F_OK) == 0) return true;
    ObjectID taken;
    if (!db.deleteConfiguration(save.root, v.major, v.minor, taken)) return false;
    logEvent("ZRSaveConfExecutor::execute(): Error: entry " + kvsexec::idText(v.id) +
             " without its file removed");
  }
  return true;
}

// What became of a job's entry: it holds a final report (or is gone), it
// was ended now, or it could not be read or not be written.
enum EntryEnd { kEntryFinal, kEntryEnded, kEntryNotRead, kEntryNotWritten };

// Ends a job's entry "ERROR" with reason added unless it holds the job's
// final report. An "ERROR" without reasons is the database's, made when
// the job's connection closed: the reason says how the job ended.
EntryEnd endEntryWithoutFinalReport(DBStub& db, const ObjectID& progress,
                                    const ErrorPrivate& reason) {
  RString text;
  if (!db.getProgressStatus(progress, text))
    return db.error() == DBStub::kNotFound ? kEntryFinal : kEntryNotRead;
  AttributeList attributes;
  ErrorPrivate messages, errors;
  read_progress(text, attributes, messages, errors);
  const RString state = attributes.value("ZR_State");
  if (state == "FINISHED" || (state == "ERROR" && errors.error())) return kEntryFinal;
  errors.add_error(reason);
  attributes.setValue("ZR_State", "ERROR");
  return db.updateProgressStatus(progress, progress_text(attributes, messages, errors))
             ? kEntryEnded
             : kEntryNotWritten;
}

}  // namespace

void KVSReader::endReapedJobs() {
  EndedJob e;
  while (takeEndedJob(e)) {
    // A job that ran to its end (exit status 0) made its final report.
    if (ZRProcess::exited(e.status) && ZRProcess::exitCode(e.status) == 0) continue;
    // An entry this session cannot see to is left to the listener, once
    // the session has ended.
    if (dbFailedAtStart_) continue;
    // An entry of another run of the database went with it, and its number
    // may now be another entry's: the slot goes without a word.
    if (e.args.progressRun == 0 || e.args.progressRun != databaseRun()) {
      doneWithJob(e);
      continue;
    }
    const bool notIdentified =
        ZRProcess::exited(e.status) && ZRProcess::exitCode(e.status) == kJobNotIdentified;
    const RString ending = endingOf(e.status);
    const EntryEnd end = endEntryWithoutFinalReport(
        *dbStub(), ObjectID(e.args.progressId),
        notIdentified ? make_api_error(18) : make_api_error_quote(87, ending));
    if (end == kEntryNotRead) continue;
    if (end != kEntryNotWritten) doneWithJob(e);
    if (end == kEntryFinal) continue;
    // The job ended without its final report: the entry says so.
    logEvent(RString(jobExecutorName(e.kind)) + "::execute(): Error: " +
             (notIdentified ? RString("Identification failed")
                            : "the job ended before its final report (" + ending + ")"));
    if (e.kind == CONFIGURATION_SAVE)
      deadSaves().push_back(
          DeadSave{ObjectID(e.args.object.id), e.args.major, e.args.minor, ::time(nullptr) +
                                                                              kDeadSaveSeconds});
  }
  std::vector<DeadSave>& saves = deadSaves();
  for (size_t k = 0; k < saves.size();) {
    if (!dbFailedAtStart_ && !removeEntryWithoutFile(*dbStub(), saves[k]) &&
        ::time(nullptr) < saves[k].until) {
      ++k;
      continue;
    }
    saves.erase(saves.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

void endLostJobs(const std::vector<LostJob>& lost) {
  // The entries belong to their jobs' users: the server's own trusted
  // identification as "system" may end any of them.
  const RString trusted = KvConfiguration::instance()->readTrusted();
  if (trusted.length() == 0) return;
  // An entry another run of the database issued went with that run; its
  // number may now name another user's entry. Only the entries of the run
  // the trusted value names are looked at: the database accepts no other
  // run's value.
  const uint64_t run = databaseRunOf(trusted);
  std::vector<LostJob> current;
  for (const LostJob& job : lost) {
    if (job.run == run)
      current.push_back(job);
    else
      forgetLostJob(job);
  }
  if (current.empty()) return;
  const ServerSettings& settings = ServerSettings::instance();
  KVDBStubPtr db = new KVDBStub(settings.dbHost.chars(), settings.dbPort, nullptr, true);
  if (db->error() != 0) return;
  db->Identify(0, "system", "AuthType=trusted\nValue=" + trusted + "\nUName=system\nGroup=system\n",
               "kvserver", RString());
  const RString answer = db->identifyAnswer();
  const int n = answer.length();
  if (n < 8 || RString(answer.chars() + n - 8) != "(system)") return;
  for (const LostJob& job : current) {
    const EntryEnd end = endEntryWithoutFinalReport(
        *db, ObjectID(job.progress), make_api_error_quote(87, "gone with its session"));
    if (end == kEntryNotRead || end == kEntryNotWritten) continue;
    forgetLostJob(job);
    if (end == kEntryEnded)
      logEvent(RString(jobExecutorName(job.kind)) + "::execute(): Error: entry " +
               kvsexec::idText(job.progress) +
               ": the job ended before its final report (gone with its session)");
  }
}

void KVSReader::r_SaveConfiguration(KvsRequest* q) { configurationJob(*this, q, kSave); }
void KVSReader::r_LoadConfiguration(KvsRequest* q) { configurationJob(*this, q, kLoad); }
void KVSReader::r_RestoreConfiguration(KvsRequest* q) { configurationJob(*this, q, kRestore); }
