// A command-line tool run beside the system's code in a benchmark, as the
// reference it is compared with.
#ifndef ZR_BENCH_KIT_TOOL_H
#define ZR_BENCH_KIT_TOOL_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zrbench {

inline double rusageSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs the tool (args[0], found on PATH) with standard input from inPath and
// standard output to outPath; the user + system seconds of its whole
// process (wait4), or -1 when it did not run or failed.
inline double runTool(const std::vector<const char*>& args, const std::string& inPath,
                      const std::string& outPath) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return rusageSeconds(u);
}

}  // namespace zrbench

#endif
