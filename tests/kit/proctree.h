// Processes by their parent, read from /proc: the tests that follow the
// children a server forks (a session's configuration jobs) find and end
// them here.
//
// childrenOf lists the processes whose parent is pid, zombies included,
// with their state letter from /proc/<pid>/stat ('Z' for a zombie).
// Header only; reads /proc once per call.
#ifndef ZR_TESTS_KIT_PROCTREE_H
#define ZR_TESTS_KIT_PROCTREE_H

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zrtest {

struct ChildProcess {
  pid_t pid = 0;
  char state = 0;
};

inline std::vector<ChildProcess> childrenOf(pid_t parent) {
  std::vector<ChildProcess> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    ChildProcess c;
    int ppid = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &c.state, &ppid) == 2 && ppid == parent) {
      c.pid = pid;
      out.push_back(c);
    }
  }
  ::closedir(proc);
  return out;
}

// The grandchildren of pid (children of its children), zombies included.
inline std::vector<ChildProcess> grandchildrenOf(pid_t pid) {
  std::vector<ChildProcess> out;
  for (const ChildProcess& c : childrenOf(pid))
    for (const ChildProcess& g : childrenOf(c.pid)) out.push_back(g);
  return out;
}

// Sends sig to every grandchild of pid that has not ended; how many.
inline int signalGrandchildren(pid_t pid, int sig) {
  int n = 0;
  for (const ChildProcess& g : grandchildrenOf(pid))
    if (g.state != 'Z' && ::kill(g.pid, sig) == 0) ++n;
  return n;
}

}  // namespace zrtest

#endif
