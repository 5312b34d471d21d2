// Stand-ins of the session server's configuration jobs seam
// (ConfigurationJobs), for the in-process executor tests and the stand-in
// build of kvserver.
//
// The applications record each call as one line (and append it to a file
// when asked): the save writes a small file under the name it is given and
// fails, with the two chosen reasons, for one version; the load and restore
// fail when told, or for a file that does not exist. The jobs are
// StandInJob: in their child they make the job start (startJobChild), write
// their process id, connect to the jobs' endpoint, identify as the
// session's user, wait for a release file when told, report "FINISHED" or
// "ERROR" with the chosen reasons on their entry and end. A job told to
// hold the job table takes its lock and stops itself (SIGSTOP) first, and
// gives the lock back when continued. start records
// what the session's loop serves as the job is forked.
#ifndef ZR_TESTS_SERVER_KVSERVER_JOBSTANDINS_H
#define ZR_TESTS_SERVER_KVSERVER_JOBSTANDINS_H

#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/dispatcher.h"
#include "common/errorhandler/errorcollector.h"
#include "kit/capture.h"
#include "kit/process.h"
#include "server/kvserver/configurationjobs.h"

namespace jobstandins {

inline std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
inline std::string str(const ZR_API_String& s) {
  return std::string(s.string(), static_cast<size_t>(s.length()));
}

inline std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Two reasons of the test's choosing: an API reason and a stub error.
inline ZR_API_Error chosenReasons() {
  ErrorPrivate e = make_api_error_quote(13, "a quote");
  e.add(interfaceReason(34));
  return toApiError(e);
}

// What a descriptor of this process is ("socket:[N]" for a socket).
inline std::string socketOf(int fd) {
  char target[256];
  const ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The stand-in job: in its child it makes the job start, writes its process
// id to "<dir>/job.<kind>", opens its own connection to the jobs' endpoint,
// identifies as the session's user, waits (when told) until
// "<dir>/release" exists, and reports "FINISHED" or, when told,
// "ERROR" with the chosen reasons; then the child ends.
class StandInJob : public Executable {
 public:
  StandInJob(ConfigurationJobKind kind, const ConfigurationJobArgs& a, const std::string& dir,
             bool fail, bool wait, bool holdTable = false)
      : kind_(kind), args_(a), dir_(dir), fail_(fail), wait_(wait), holdTable_(holdTable) {}
  int execute(bool) override {
    startJobChild();
    zrtest::writeFile(dir_ + "/job." + std::to_string(kind_), std::to_string(::getpid()));
    if (holdTable_) {
      holdJobTable();
      ::raise(SIGSTOP);
      releaseJobTable();
    }
    ZR_API_KVServer api(ZR_API_String(jobHost()), jobPort());
    ZR_API_identify_In who;
    who.user = ZR_API_String(args_.userName);
    who.password = ZR_API_String(args_.password);
    const bool identified = !api.identify(who).error.error();
    if (wait_)
      zrtest::waitFor([&] { return ::access((dir_ + "/release").c_str(), F_OK) == 0; }, 300);
    ZR_API_setProgress_In report;
    report.progress = hex8(args_.progressId).c_str();
    report.object.insert(ZR_API_Attribute("ZR_State", fail_ ? "ERROR" : "FINISHED"));
    report.object.insert(ZR_API_Attribute("ZR_Progress", "100"));
    if (fail_) report.errors = chosenReasons();
    if (identified) api.setProgress(report);
    // The test process's exit handlers are not the job's to run.
    std::fflush(nullptr);
    ::_exit(0);
  }

 private:
  ConfigurationJobKind kind_;
  ConfigurationJobArgs args_;
  std::string dir_;
  bool fail_;
  bool wait_;
  bool holdTable_;
};

// The seam's stand-ins. Applications record their call as one line and
// write the file (save) unless the version or file is one to fail on,
// then answer the chosen reasons. Jobs report through their own connection.
class StandIns : public ConfigurationJobs {
 public:
  ZR_API_saveconf_Out saveconf(ZR_API*, const ZR_API_saveconf_In& in) override {
    ZR_API_String object;
    in.objects.string(0, object);
    call("saveconf " + str(in.file) + " " + str(in.version) + " " + str(in.configuration) + " " +
         std::to_string(in.objects.count()) + " " + str(object) + (in.progress ? " progress" : ""));
    zrtest::writeFile(str(in.file), "saved");
    ZR_API_saveconf_Out out;
    if (str(in.version) == failVersion) out.error = chosenReasons();
    return out;
  }
  ZR_API_loadconf_Out loadconf(ZR_API*, const ZR_API_loadconf_In& in) override {
    call("loadconf " + str(in.file) + " [" + str(in.parent) + "]" +
         (in.progress ? " progress" : ""));
    ZR_API_loadconf_Out out;
    if (fails(in.file)) out.error = chosenReasons();
    return out;
  }
  ZR_API_restoreconf_Out restoreconf(ZR_API*, const ZR_API_restoreconf_In& in) override {
    call("restoreconf " + str(in.file) + " [" + str(in.parent) + "]" +
         (in.progress ? " progress" : ""));
    ZR_API_restoreconf_Out out;
    if (fails(in.file)) out.error = chosenReasons();
    return out;
  }
  ExecutablePtr job(ConfigurationJobKind kind, const ConfigurationJobArgs& a) override {
    jobs.push_back(std::to_string(kind) + " " + str(a.userName) + " " + str(a.object.toString()) +
                   " " + hex8(a.progressId) + " " + std::to_string(a.major) + "." +
                   std::to_string(a.minor) + " [" + str(a.comment) + "]");
    if (a.major == wrongPasswordMajor) {
      // The program's own job, whose password stopped working.
      ConfigurationJobArgs changed = a;
      changed.password = "not the password";
      return ConfigurationJobs::job(kind, changed);
    }
    if (jobDir.empty()) return ConfigurationJobs::job(kind, a);
    return new StandInJob(kind, a, jobDir, kind == failJob || a.major == failMajor,
                          kind == waitJob || a.major == waitMajor, a.major == holdTableMajor);
  }
  bool start(ExecutablePtr job) override {
    ++starts;
    // What the session's loop serves as the job is forked.
    for (int fd = 0; fd < Dispatcher::instance()->nfds(); ++fd) {
      Dispatcher* loop = Dispatcher::instance();
      if (loop->handler(fd, 0) || loop->handler(fd, 1) || loop->handler(fd, 2))
        served.push_back(socketOf(fd));
    }
    return ConfigurationJobs::start(job);
  }

  // Each application's call, as a line; also appended to callsFile unless
  // it is empty.
  void call(const std::string& line) {
    calls.push_back(line);
    if (!callsFile.empty()) zrtest::writeFile(callsFile, zrtest::readFile(callsFile) + line + "\n");
  }
  // Whether a load or restore of the file fails: always (fail), or when
  // the file is missing (failMissing).
  bool fails(const ZR_API_String& file) const {
    return fail || (failMissing && ::access(file.string(), F_OK) != 0);
  }

  std::vector<std::string> calls;
  std::string callsFile;
  std::vector<std::string> jobs;
  std::string failVersion = "-";  // the save's version that fails
  bool fail = false;
  bool failMissing = false;
  // Jobs: stand-ins (writing to jobDir) unless it is empty; the kind that
  // fails, the kind that waits for its release.
  std::string jobDir;
  int failJob = -1;
  uint32_t failMajor = 0xffffffffu;
  // Jobs of this major are the program's with a password that fails.
  uint32_t wrongPasswordMajor = 0xffffffffu;
  int waitJob = -1;
  // Jobs of this major wait for their release too, whatever their kind.
  uint32_t waitMajor = 0xffffffffu;
  // Jobs of this major hold the job table while stopped.
  uint32_t holdTableMajor = 0xffffffffu;
  int starts = 0;
  std::vector<std::string> served;
};

}  // namespace jobstandins

#endif
