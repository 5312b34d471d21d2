// What /proc tells about the servers a load run measures: the CPU time a
// process has used (its CPU clock, in seconds), its
// private memory (Private_Clean + Private_Dirty of /proc/PID/smaps_rollup,
// which leaves out the pages forked processes share) and resident size
// (VmRSS of /proc/PID/status), both in bytes, the number of its open
// descriptors, and the children of a process (the session processes of
// kvserver). Every reader answers -1 (or an empty list) when the process is
// gone or the file cannot be read. Header only; Linux.
#ifndef ZR_TOOLS_KVLOAD_PROCSTAT_H
#define ZR_TOOLS_KVLOAD_PROCSTAT_H

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace procstat {

// Fields of /proc/PID/stat after the command name (field 3 onwards).
inline std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  std::string f;
  while (rest >> f) fields.push_back(f);
  return fields;
}

// User plus system CPU seconds of pid; -1 when unknown. Read from the
// process's CPU clock, which counts every nanosecond it ran: utime and
// stime of /proc/PID/stat are clock ticks (10 ms) that the kernel may only
// sample, and a process that runs in bursts shorter than a tick between
// sleeps (a session serving a request, when thousands share the cores)
// can gain none over seconds of work. Falls back to those ticks when the
// clock cannot be read.
inline double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec t;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0)
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  const std::vector<std::string> f = statFields(pid);
  if (f.size() < 13) return -1;
  const double ticks = std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value in kB of the line "key:" of a /proc file, in bytes; -1 when absent.
inline int64_t kbLine(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return 1024 * std::strtoll(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

inline int64_t privateBytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  const int64_t clean = kbLine(path, "Private_Clean");
  const int64_t dirty = kbLine(path, "Private_Dirty");
  return clean < 0 || dirty < 0 ? -1 : clean + dirty;
}

inline int64_t rssBytes(pid_t pid) {
  return kbLine("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

inline int openDescriptors(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::vector<std::string> f = statFields(pid);
    if (f.size() > 1 && std::atoi(f[1].c_str()) == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

}  // namespace procstat

#endif
