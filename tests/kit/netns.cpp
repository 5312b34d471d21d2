/*
 * Creates a fresh network namespace, with UTS and mount namespaces beside it when a host name or
 * hosts file is asked for, by forking a helper that sets them up and reports back through a pipe.
 * The helper writes "OK" or the text of its first failure on the ready pipe, then blocks on the
 * hold pipe. While it blocks, the test opens the helper's /proc namespace files. Closing the hold
 * pipe lets the helper exit, and the open descriptors keep the namespaces alive for inside() and
 * join().
 */
#include "kit/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zrtest {

namespace {

// Gives the first fixed path that is executable, or nullptr when none is; create reports that as
// its reason.
const char* ipProgram() {
  static const char* const kPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
  for (const char* p : kPaths) {
    if (access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// Runs ip with the arguments in this process's namespaces; true on exit 0.
bool runIp(const char* ip, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("ip"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // Output and errors of ip go to /dev/null; a failed execv exits 127, which makes runIp false.
    execv(ip, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The helper's work after the fork; the text of the first failure, or "".
std::string prepare(const NetnsSpec& spec, const std::string& hostsPath, const char* ip) {
  // Without a host name or hosts file only the network is unshared, so the helper keeps the host's
  // name and /etc/hosts.
  const bool separate = !spec.hostName.empty() || !spec.hosts.empty();
  int flags = CLONE_NEWNET;
  if (separate) flags |= CLONE_NEWUTS | CLONE_NEWNS;
  if (unshare(flags) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (separate) {
    // Making every mount private first keeps the bind over /etc/hosts from propagating into the
    // host's mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("private mounts: ") + std::strerror(errno);
    if (!spec.hosts.empty() &&
        mount(hostsPath.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      return std::string("bind /etc/hosts: ") + std::strerror(errno);
    if (!spec.hostName.empty() && sethostname(spec.hostName.data(), spec.hostName.size()) != 0)
      return std::string("sethostname: ") + std::strerror(errno);
  }
  if (!runIp(ip, {"link", "set", "lo", "up"})) return "ip link set lo up failed";
  for (const std::string& a : spec.addresses) {
    if (!runIp(ip, {"addr", "add", a + "/32", "dev", "lo"})) return "ip addr add " + a + " failed";
  }
  return "";
}

// -1 when the file cannot be opened; create checks each descriptor it needs.
int openNs(pid_t pid, const char* kind) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

NetNamespace::~NetNamespace() {
  for (int fd : {net_, uts_, mnt_}) {
    if (fd >= 0) close(fd);
  }
}

bool NetNamespace::create(const NetnsSpec& spec) {
  if (geteuid() != 0) {
    why_ = "not root";
    return false;
  }
  const char* ip = ipProgram();
  if (!ip) {
    why_ = "no ip program (iproute2)";
    return false;
  }
  const std::string hostsPath = dir_.path() + "/hosts";
  if (!spec.hosts.empty()) writeFile(hostsPath, spec.hosts);
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    why_ = "pipe failed";
    return false;
  }
  if (pipe2(hold, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    why_ = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
    why_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(ready[0]);
    close(hold[1]);
    // If the test dies while the helper waits on the hold pipe, the helper is killed instead of
    // lingering.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string failure = prepare(spec, hostsPath, ip);
    const std::string answer = failure.empty() ? "OK" : failure;
    if (write(ready[1], answer.data(), answer.size()) < 0) _exit(1);
    close(ready[1]);
    // Stay until the test has opened the namespaces.
    char c;
    // Blocks until the parent closes hold[1], which reads as end of file.
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  std::string answer;
  char buf[256];
  ssize_t n;
  // Reads until end of file, which comes once the helper has closed ready[1] or exited; an empty
  // answer means it died before writing.
  while ((n = read(ready[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (answer == "OK") {
    // Opened while the helper still lives; its /proc entries vanish when it exits.
    net_ = openNs(pid, "net");
    if (!spec.hostName.empty() || !spec.hosts.empty()) {
      uts_ = openNs(pid, "uts");
      mnt_ = openNs(pid, "mnt");
    }
  }
  // Lets the helper return from its read and exit, then reaps it.
  close(hold[1]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (answer != "OK") {
    why_ = answer.empty() ? "the helper process failed" : answer;
    return false;
  }
  if (net_ < 0 || ((!spec.hostName.empty() || !spec.hosts.empty()) && (uts_ < 0 || mnt_ < 0))) {
    why_ = "cannot open the namespaces";
    return false;
  }
  return true;
}

// setns switches only the calling thread, so other threads of the test stay in their own network
// throughout.
bool NetNamespace::inside(const std::function<void()>& body) const {
  const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (self < 0) return false;
  if (setns(net_, CLONE_NEWNET) != 0) {
    close(self);
    return false;
  }
  body();
  const bool back = setns(self, CLONE_NEWNET) == 0;
  close(self);
  if (!back) std::abort();  // the test process must never stay inside
  return true;
}

bool NetNamespace::join() const {
  // The UTS and mount descriptors are -1 when create made only a network namespace, so only the
  // network is then joined.
  if (mnt_ >= 0 && setns(mnt_, CLONE_NEWNS) != 0) return false;
  if (uts_ >= 0 && setns(uts_, CLONE_NEWUTS) != 0) return false;
  return setns(net_, CLONE_NEWNET) == 0;
}

}  // namespace zrtest
