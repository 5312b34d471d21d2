// The document cache and full-text stand-ins (tools/standins: stashkeep and
// seekwell) started for a benchmark: stashkeep on 127.0.0.1 (a port the
// system chooses; no passive port unless asked for) with its store of files in <dir>/sk and
// its registry file where the caller wants it (default <dir>/.dcport),
// seekwell on a listening socket of ours (ftPort). Started in the
// network namespace the process is in when made; ok once the registry
// file exists. The destructor stops both and removes the directory.
//
// Header only; the including program defines STANDINS_DIR.
#ifndef ZR_BENCH_KIT_STANDINS_H
#define ZR_BENCH_KIT_STANDINS_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/rawpeer.h"

namespace zrbench {

// A child program; stopped with SIGTERM and reaped by the destructor.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct StandIns {
  // registryPath: where stashkeep writes its registry file ("" for
  // <dir>/.dcport).
  // passive: the cache stand-in also listens on a passive port the kernel
  // chooses, for clients that read documents from it directly.
  explicit StandIns(const std::string& registryPath = "", bool passive = false) {
    char tmpl[] = "/tmp/zr-standins-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    if (dir.empty()) return;
    mkdir((dir + "/sk").c_str(), 0755);
    mkdir((dir + "/sk/files").c_str(), 0755);
    registry = registryPath.empty() ? dir + "/.dcport" : registryPath;
    unlink(registry.c_str());
    cache.pid = fork();
    if (cache.pid == 0) {
      const std::string exe = std::string(STANDINS_DIR) + "/stashkeep";
      execl(exe.c_str(), "stashkeep", "-registry", registry.c_str(), "-dir", (dir + "/sk").c_str(),
            "-port", "0", "-passive-port", passive ? "0" : "-1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int port = 0;
    const int l = listenLoopback(&port, 16);
    fulltext.pid = fork();
    if (fulltext.pid == 0) {
      dup2(l, 3);
      const std::string exe = std::string(STANDINS_DIR) + "/seekwell";
      execl(exe.c_str(), "seekwell", "-fd", "3", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(l);
    ftPort = port;
    struct stat st;
    for (int i = 0; i < 2000 && stat(registry.c_str(), &st) != 0; ++i) usleep(10000);
    ok = stat(registry.c_str(), &st) == 0;
  }
  ~StandIns() {
    if (!dir.empty()) {
      const std::string cmd = "rm -rf '" + dir + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  bool ok = false;
  std::string dir, registry;
  int ftPort = 0;
  Child cache, fulltext;
};

}  // namespace zrbench

#endif
