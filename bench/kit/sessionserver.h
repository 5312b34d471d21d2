// Starting a session server (kvserver) for a benchmark that has a lumastore
// to put it beside. The caller makes the listening socket (kvserver takes it
// over as descriptor 3), probes the server with a client until it answers,
// and stops it with stopChild.
//
// Needs the compile definitions KVSERVER_PROGRAM, PROGRAM_DIR and
// STANDINS_DIR of the benchmark's target.
#ifndef ZR_BENCH_KIT_SESSIONSERVER_H
#define ZR_BENCH_KIT_SESSIONSERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zrbench {

// A socket listening on address (IPv4, a port the system chooses, put in
// *port); -1 when it cannot be made. Its queue of connections not yet
// accepted is as long as the system allows, as the load benchmark starts
// thousands of clients at once: a short queue drops their connection
// requests and leaves them waiting on the kernel's retries.
inline int listenOn(const char* address, int* port) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  if (l < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  socklen_t n = sizeof a;
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, SOMAXCONN) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(l);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return l;
}

// Forks kvserver with listenFd as its descriptor 3, in home (HOME, its
// working directory and "kverr.log" there), its database at dbHost:dbPort
// whose directory (DIRdbs) is database, and the extra arguments; standard
// output goes to /dev/null. The child's pid, or -1 when fork fails; the
// caller still closes listenFd.
inline pid_t spawnSessionServer(int listenFd, const std::string& home, const std::string& database,
                                const char* dbHost, const std::string& dbPort,
                                const std::vector<std::string>& extra = {}) {
  const std::string log = home + "/kverr.log";
  const std::string homeVar = "HOME=" + home;
  const std::string dirdbs = "DIRdbs=" + database;
  const std::string pathVar =
      std::string("PATH=") + PROGRAM_DIR + ":" + STANDINS_DIR + ":/usr/bin:/bin";
  std::vector<char*> argv = {const_cast<char*>(KVSERVER_PROGRAM), const_cast<char*>("-dbhost"),
                             const_cast<char*>(dbHost),           const_cast<char*>("-dbport"),
                             const_cast<char*>(dbPort.c_str()),   const_cast<char*>("-log"),
                             const_cast<char*>(log.c_str())};
  for (const std::string& a : extra) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(listenFd, 3);
    if (chdir(home.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char* const envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(pathVar.c_str()),
                          const_cast<char*>(dirdbs.c_str()),
                          const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
    execve(KVSERVER_PROGRAM, argv.data(), envp);
    _exit(127);
  }
  return pid;
}

// Stops a child started by the benchmark (SIGTERM, then waits for it) and
// sets *pid to -1; nothing when *pid is not positive.
inline void stopChild(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

}  // namespace zrbench

#endif
