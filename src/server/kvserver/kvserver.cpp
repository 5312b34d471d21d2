/*
 * Accepts clients on one listening socket and forks a session process for each, the parent keeping
 * only counters in ServerSettings and reaping children. createReader raises the serial and session
 * count, then forks through forkChild_. childEvent lowers the count for a finished session and
 * drives sweepJobs_, which runs at most one sweeping child and retries through a one-shot timer.
 * The signal handlers reach the current loop only through g_signalLoop, which each fork repoints
 * before the child does its work.
 */
#include "server/kvserver/kvserver.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/environ.h"
#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/configurationjobs.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/session.h"

namespace {

// Read by sigChld from signal context; a child repoints it to its own loop right after the fork
// and clears it before deleting that loop, so a late SIGCHLD never reaches a freed loop.
Dispatcher* volatile g_signalLoop = nullptr;
volatile sig_atomic_t g_fatalSignals = 0;

// Errors after which the listening socket is of no further use.
bool unusable(int error) {
  // Any other accept error, such as EINTR, only drops this attempt and waits for the next
  // readiness.
  return error == EFAULT || error == EBADF || error == EAGAIN || error == ENOTSOCK ||
         error == EOPNOTSUPP;
}

}  // namespace

constexpr int KVServer::kInheritedDescriptor;
constexpr int KVServer::kUnusableSocketExit;
constexpr int KVServer::kSweepSeconds;
constexpr unsigned KVServer::kSweeperSeconds;

// The configuration file manager exists before listening starts, and the signal loop is set first;
// startListening exits the process when it fails.
KVServer::KVServer(int32_t portOrFd, int32_t remoteServerLimit, bool single,
                   const RString& configurationDirectory, int32_t maxOpenFiles, bool inherited)
    : port_(portOrFd), running_(false), inherited_(inherited), single_(single) {
  zr_trace("KVServer::KVServer");
  ServerSettings& settings = ServerSettings::instance();
  settings.configurationFileManager =
      new ZRXConfigurationFileManager(configurationDirectory, maxOpenFiles);
  zr_trace("  created configuration file manager");
  socket_ = new INETSocket;
  settings.sessionCount = 0;
  settings.remoteServerLimit = remoteServerLimit;
  setSignalLoop(Dispatcher::instance());
  startListening();
}

// The timer and the sweeper's registration are dropped before the signal loop is cleared and the
// socket closed.
KVServer::~KVServer() {
  if (sweepTimer_) Dispatcher::instance()->stopTimer(this);
  if (sweeper_ > 0) Dispatcher::instance()->unregisterChild(sweeper_);
  setSignalLoop(nullptr);
  stopListening();
  ServerSettings& settings = ServerSettings::instance();
  delete settings.configurationFileManager;
  settings.configurationFileManager = nullptr;
}

void KVServer::run() {
  running_ = true;
  while (running_) Dispatcher::instance()->dispatch();
}

void KVServer::startListening() {
  bool ok;
  if (inherited_) {
    socket_->attach(port_);
    socket_->set_listening_(true);
    ok = true;
  } else {
    ok = socket_->listen(port_);
  }
  if (ok) port_ = socket_->port();
  if (!ok) {
    doLogString("KVServer::startListening: Fatal Error: could not listen on port");
    std::exit(101);
  }
  Dispatcher::instance()->link(socket_->fd(), 0, this);
}

void KVServer::stopListening() {
  if (!socket_.ok()) return;
  // Unlinking before closing keeps the loop from polling a closed descriptor; resetting the
  // pointer makes listening() false, also in forked children.
  if (socket_->isOpen()) {
    Dispatcher::instance()->unlink(socket_->fd());
    socket_->close();
  }
  socket_ = INETSocketPtr();
}

int KVServer::inputReady(int) {
  if (!socket_.ok() || !socket_->listening())
    logAndExit("KVServer::inputReady: not listening yet", 6);
  sockaddr_storage peer;
  std::memset(&peer, 0, sizeof peer);
  int length = sizeof peer;
  int fd = -1;
  if (!socket_->accept(fd, reinterpret_cast<sockaddr&>(peer), length)) {
    const int error = socket_->error();
    errno = error;
    std::perror("KVServer::inputReady: accept");
    if (unusable(error)) {
      doLogString("KVServer::inputReady: the listening socket is unusable");
      std::exit(kUnusableSocketExit);
    }
    return 0;
  }
  if (peer.ss_family != AF_INET) {
    doLogString("KVServer::inputReady: no inet addr");
    ::close(fd);
    return 0;
  }
  ServerSettings& settings = ServerSettings::instance();
  const RString address = ::inet_ntoa(reinterpret_cast<sockaddr_in&>(peer).sin_addr);
  // Each session holds a database connection: past the limit a flood of
  // clients would use up the database server's descriptors.
  if (settings.sessionCount >= settings.maxSessions) {
    logLimit("too many sessions", "MAX_SESSIONS", address);
    ::close(fd);
    return 0;
  }
  // The addresses go into ServerSettings before the fork, so the session child inherits them; a
  // failed getsockname leaves an empty address and port 0.
  settings.peerAddress = address;
  // Where the client reached this server: the session's jobs connect there.
  sockaddr_in local;
  socklen_t localLength = sizeof local;
  std::memset(&local, 0, sizeof local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
      local.sin_family == AF_INET) {
    settings.localAddress = ::inet_ntoa(local.sin_addr);
    settings.localPort = ntohs(local.sin_port);
  } else {
    settings.localAddress = RString();
    settings.localPort = 0;
  }
  doLogString("CONNECT " + settings.peerAddress);
  createReader(fd);
  return 0;
}

int KVServer::forkChild_() {
  // Flushing first keeps output buffered before the fork from being written by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  stopListening();
  ::close(0);
  ::close(1);
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  setSignalLoop(loop);
  return 0;
}

void KVServer::createReader(int fd) {
  zr_trace_num("descriptor: ", fd);
  ServerSettings& settings = ServerSettings::instance();
  // Both counters rise before the fork so the child sees its own serial; a failed fork takes the
  // session count back, while the serial stays raised.
  ++settings.connectionSerial;
  ++settings.sessionCount;
  const pid_t pid = forkChild_();
  if (pid < 0) {
    std::perror("KVServer::createReader:fork");
    ::close(fd);
    --settings.sessionCount;
    return;
  }
  if (pid > 0) {
    // In single mode the child is not registered and the loop stops after this round.
    if (single_)
      stop();
    else
      Dispatcher::instance()->registerChild(pid, this);
    ::close(fd);
    return;
  }
  // The session process.
  settings.clientDescriptor = fd;
  serveSession_(fd);
  // The loop is torn down in order: the handler stops pointing at it, the instance is cleared,
  // then it is deleted; _exit later skips atexit handlers and stdio flushing.
  Dispatcher* loop = Dispatcher::instance();
  setSignalLoop(nullptr);
  Dispatcher::instance_set(nullptr);
  delete loop;
  ::close(fd);
  writeStopLine(settings.connectionSerial, " child");
  _exit(0);
}

void KVServer::serveSession_(int fd) { runSession(fd); }

void KVServer::childEvent(int pid, int) {
  zr_trace("KVServer::childEvent got SIGCLD");
  Dispatcher::instance()->unregisterChild(pid);
  if (pid == sweeper_) {
    // What it left is looked at again later, not at once: a database out
    // of reach must not make a process a turn.
    sweeper_ = 0;
    startSweepTimer_();
    return;
  }
  // A session's exit lowers the count, marks its job slots and sweeps at once.
  --ServerSettings::instance().sessionCount;
  jobSessionEnded(pid);
  sweepJobs_();
}

void KVServer::timerExpired(long, long) {
  sweepTimer_ = false;
  sweepJobs_();
}

void KVServer::startSweepTimer_() {
  if (sweepTimer_) return;
  sweepTimer_ = true;
  Dispatcher::instance()->startTimer(kSweepSeconds, 0, this);
}

void KVServer::sweepJobs_() {
  if (sweeper_ != 0) return;  // its end looks again
  std::vector<LostJob> lost;
  // findLostJobs reports whether jobs of ended sessions still run; then another sweep is due later
  // even when nothing is lost now.
  const bool running = findLostJobs(lost);
  if (running) startSweepTimer_();
  if (lost.empty()) return;
  ServerSettings& settings = ServerSettings::instance();
  ++settings.connectionSerial;
  const pid_t pid = forkChild_();
  if (pid < 0) {
    std::perror("KVServer::sweepJobs_:fork");
    startSweepTimer_();
    return;
  }
  if (pid > 0) {
    sweeper_ = pid;
    Dispatcher::instance()->registerChild(pid, this);
    return;
  }
  // The process that ends the lost jobs' entries, within its time.
  std::signal(SIGALRM, KVServer::sigFatal);
  ::alarm(kSweeperSeconds);
  endLostJobs(lost);
  writeStopLine(settings.connectionSerial, " child");
  _exit(0);
}

void KVServer::setSignalLoop(Dispatcher* loop) { g_signalLoop = loop; }

int KVServer::fatalSignalCount() { return g_fatalSignals; }

void KVServer::sigChld(int) {
  Dispatcher* loop = g_signalLoop;
  if (loop) loop->childSignalled();
}

void KVServer::sigTerm(int sig) {
  // TERM is set to be ignored first, so a second TERM cannot re-enter the handler while the STOP
  // line is written; descriptor 2 is closed only after the line.
  if (set_signal_handler(sig, SIG_IGN) == SIG_ERR) {
    const int error = errno;
    RString text("ignore signal");
    if (error > 0) text += RString(":") + Environ::errorString(error);
    fatalError(text, -2);
  }
  writeStopLine(ServerSettings::instance().connectionSerial, " TERM");
  ::close(2);
  _exit(0);
}

void KVServer::sigFatal(int sig) {
  // A second fatal signal exits at once with its number and no line.
  if (++g_fatalSignals > 1) _exit(sig);
  char tail[16];
  // " <number>" without printf: the handler allocates nothing.
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(sig);
  // Digits are collected least significant first, then copied back reversed: sig 11 gives tail "
  // 11". tail has room for the blank, up to 11 digits and the NUL.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 11);
  int t = 0;
  tail[t++] = ' ';
  while (n > 0) tail[t++] = digits[--n];
  tail[t] = '\0';
  writeStopLine(ServerSettings::instance().connectionSerial, tail);
  _exit(sig);
}
