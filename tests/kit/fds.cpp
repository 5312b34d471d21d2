/*
 * Lists the targets of a process's open descriptors by reading each /proc fd symlink.
 */
#include "kit/fds.h"

#include <dirent.h>
#include <unistd.h>

namespace zrtest {

std::set<std::string> openPaths(pid_t pid) {
  std::set<std::string> paths;
  const std::string dir =
      pid == 0 ? std::string("/proc/self/fd") : "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (fds == nullptr) return paths;
  while (struct dirent* e = ::readdir(fds)) {
    char target[4096];
    const std::string link = dir + "/" + e->d_name;
    // readlink adds no NUL, so only its n bytes are kept; entries that are not links give no path.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0) paths.insert(std::string(target, static_cast<size_t>(n)));
  }
  ::closedir(fds);
  return paths;
}

}  // namespace zrtest
