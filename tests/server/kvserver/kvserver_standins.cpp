// kvserver with the configuration jobs seam's stand-ins (jobstandins.h), for
// the end-to-end tests of configuration saves, loads and restores: calls
// are appended to "standin-calls" in the working directory; a save of major
// 99 fails, a load or restore of a missing file fails, a job of major 99
// reports "ERROR", a job of major 98 is the program's own whose password
// does not identify, a job of major 97 waits before its report until the file
// "release" exists in the working directory (20 seconds at most).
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
  ConfigurationJobs::setInstance(jobs);
  return kvserver_main(argc, argv);
}
