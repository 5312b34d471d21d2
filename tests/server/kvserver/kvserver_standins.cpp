// kvserver with the configuration jobs seam's stand-ins (jobstandins.h), for
// the end-to-end tests of configuration saves, loads and restores: calls
// are appended to "standin-calls" in the working directory; a save of major
// 99 fails, a load or restore of a missing file fails, a job of major 99
// reports "ERROR", a job of major 98 is the program's own whose password
// does not identify, a job of major 97 waits before its report until the file
// "release" exists in the working directory (300 seconds at most, a hang
// guard: on a loaded machine a test may take long to come to it), a job of
// major 96 takes the job table's lock and stops itself until continued.
// STANDIN_LOST_JOB_SECONDS in the environment shortens the time a lost
// job's entry is tried.
#include <cstdlib>

#include "server/kvserver/jobstandins.h"
#include "server/kvserver/kvstartup.h"

int main(int argc, char** argv) {
  jobstandins::StandIns* jobs = new jobstandins::StandIns;
  jobs->callsFile = "standin-calls";
  jobs->failVersion = "99.0";
  jobs->failMissing = true;
  jobs->jobDir = ".";
  jobs->failMajor = 99;
  jobs->wrongPasswordMajor = 98;
  jobs->waitMajor = 97;
  jobs->holdTableMajor = 96;
  if (const char* seconds = std::getenv("STANDIN_LOST_JOB_SECONDS"))
    setLostJobSeconds(static_cast<int32_t>(std::atoi(seconds)));
  ConfigurationJobs::setInstance(jobs);
  return kvserver_main(argc, argv);
}
