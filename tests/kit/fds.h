// The files a process holds open, as /proc shows them.
#ifndef ZR_TESTS_KIT_FDS_H
#define ZR_TESTS_KIT_FDS_H

#include <sys/types.h>

#include <set>
#include <string>

namespace zrtest {

// The targets of the descriptors of process pid (0: this process), as
// /proc/<pid>/fd links name them; empty when the directory cannot be read.
std::set<std::string> openPaths(pid_t pid = 0);

}  // namespace zrtest

#endif
