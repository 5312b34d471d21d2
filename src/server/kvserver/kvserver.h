// KVServer: the listener of kvserver, and the process's signal handlers.
//
// The listener owns the listening TCP socket (port given, or an already
// listening socket inherited on a descriptor) and the process's
// ZRXConfigurationFileManager. The event loop calls inputReady for each
// client: the listener accepts it, logs "CONNECT <address>", records the
// peer's address and the local address and port it reached
// (ServerSettings::peerAddress, localAddress, localPort) and forks one
// session process for it (createReader). The parent keeps only the count of
// running sessions in ServerSettings::sessionCount, which changes before
// the fork (+1), after a failed fork (-1) and in childEvent (-1), which the
// loop calls from its normal flow after the SIGCHLD handler has only flagged
// the exit. In single mode the parent stops after the first client and
// registers no child. While ServerSettings::maxSessions sessions run, a
// new client is accepted and closed at once, with the log line "too many
// sessions: MAX_SESSIONS reached, peer <address>" instead of "CONNECT".
//
// A session process closes the listening socket and descriptors 0 and 1
// (2 stays the log), installs a fresh event loop, serves the client
// (serveSession_; the session core grows there), closes the client, writes
// its "STOP <serial> <time> child" line and _exits with 0.
//
// Background jobs whose session has ended (configurationjobs.h): each
// reaped session's slots in the job table are marked (jobSessionEnded),
// then the table is swept: the entries of lost jobs (session and job gone,
// no final report) are ended by one child process at a time, forked as a
// session is (its own serial and STOP line, SIGALRM after kSweeperSeconds
// ends it), so the listener never waits on the database. While a job of
// an ended session runs, or after a sweeping child has ended (what it could
// not end is tried again), the table is swept again kSweepSeconds later.
//
// Ownership: the loop holds this listener as a raw pointer; the destructor
// unlinks the socket and deletes the configuration file manager. Exits:
// listening fails, or the socket becomes unusable while accepting (EFAULT,
// EBADF, EAGAIN, ENOTSOCK, EOPNOTSUPP): exit 101 after a log line;
// readiness while not listening: logAndExit 6.
//
// Signal handlers (installed by main, inherited by sessions): sigChld only
// flags the loop; sigTerm writes the " TERM" STOP line and _exits 0;
// sigFatal writes the STOP line with the signal number and _exits with that
// number (a second fatal signal exits at once without a line). They
// allocate nothing.
#ifndef ZR_SERVER_KVSERVER_KVSERVER_H
#define ZR_SERVER_KVSERVER_KVSERVER_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"

class KVServer : public DispatchHandler, public ChildHandler {
 public:
  static constexpr int kInheritedDescriptor = 3;
  static constexpr int kUnusableSocketExit = 101;

  // portOrFd: the port to listen on, or (inherited) the descriptor of an
  // open listening socket. Starts listening; exits with 101 when it cannot.
  KVServer(int32_t portOrFd, int32_t remoteServerLimit, bool single,
           const RString& configurationDirectory, int32_t maxOpenFiles, bool inherited);
  ~KVServer() override;
  KVServer(const KVServer&) = delete;
  KVServer& operator=(const KVServer&) = delete;

  // Runs the process's loop until stop().
  void run();
  void stop() { running_ = false; }
  void startListening();
  void stopListening();

  int inputReady(int fd) override;
  // Forks the session process for a client descriptor.
  virtual void createReader(int fd);
  void childEvent(int pid, int status) override;
  void timerExpired(long sec, long usec) override;

  // Seconds between sweeps of the job table while there is something to
  // look at again, and the most a sweeping child runs.
  static constexpr int kSweepSeconds = 2;
  static constexpr unsigned kSweeperSeconds = 60;

  // The local port after listening.
  int32_t port() const { return port_; }
  bool running() const { return running_; }
  bool listening() const { return socket_.ok(); }

  static void sigChld(int sig);
  static void sigTerm(int sig);
  static void sigFatal(int sig);
  // The loop that sigChld flags (the listener's, then the session's own).
  static void setSignalLoop(Dispatcher* loop);
  // How many fatal signals this process has taken (0 or 1 in practice).
  static int fatalSignalCount();

 protected:
  // The session itself, in the forked process with its own loop installed;
  // returns when the session ends. The client descriptor stays open (the
  // caller closes it). runSession (session.h) serves the client.
  virtual void serveSession_(int fd);

 private:
  // Forks a child of the listener: in the child (0) the listening socket
  // and descriptors 0 and 1 are closed and a fresh loop installed; the
  // parent gets the pid, or -1.
  int forkChild_();
  void sweepJobs_();
  void startSweepTimer_();

  int32_t port_;
  INETSocketPtr socket_;
  bool running_;
  bool inherited_;
  bool single_;
  int sweeper_ = 0;  // the sweeping child running, 0: none
  bool sweepTimer_ = false;
};

#endif
