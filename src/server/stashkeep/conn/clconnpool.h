// ClientConnectionPool: the listener for the document data connections that
// the document cache server opens back to this process.
//
// The pool listens on a port of all local addresses (port 0: a free port,
// listeningPort() tells which), accepts each connection, answers its
// document data header (see clconn.h) and keeps it, in order of acceptance,
// until its owner takes it with get() by the peer's address and port, or
// until it times out (connectionTimeout(), 180 seconds from acceptance
// unless set otherwise). get() answers false for a connection that has not
// been answered yet and leaves it waiting.
//
// Accept failures never stop the pool: the listening socket is
// non-blocking, so a connection that went away before it was taken costs
// nothing; any failure other than ENETUNREACH, ECONNRESET, EHOSTUNREACH,
// EAGAIN and ECONNABORTED writes the warning "ClientConnectionPool::
// inputReady(): could not accept a new connection (errno <n>, global KvFile
// instances: <count>)" (prog_warning) and is counted (acceptFailures());
// when the process has no descriptor left (EMFILE, ENFILE) the pool stops
// watching its socket for one second and then listens again, rather than
// spinning on a connection it cannot take.
//
// Ownership: the pool holds one reference to each waiting connection; a
// connection handed out by the socket form of get() is dropped and the
// caller owns the socket. The destructor unlinks the listening descriptor,
// closes it and releases every waiting connection (unwatched first). The
// process-wide instance (instance/setInstance) is owned by that slot.
#ifndef ZR_SERVER_STASHKEEP_CONN_CLCONNPOOL_H
#define ZR_SERVER_STASHKEEP_CONN_CLCONNPOOL_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/rarray.h"
#include "common/utils/socket.h"
#include "server/stashkeep/conn/clconn.h"

class ClientConnectionPool : public DispatchHandler {
 public:
  // No listening socket, nothing registered.
  ClientConnectionPool();
  // Listens on port (0: a free one); inert when listening fails.
  explicit ClientConnectionPool(int port);
  ~ClientConnectionPool() override;
  ClientConnectionPool(const ClientConnectionPool&) = delete;
  ClientConnectionPool& operator=(const ClientConnectionPool&) = delete;

  // Accepts one connection. Always 0.
  int inputReady(int fd) override;
  // The end of a pause after running out of descriptors.
  void timerExpired(long sec, long usec) override;

  // The answered connection from address; it leaves the pool. False (the
  // pointer set to the waiting connection, or nil) otherwise.
  bool get(const INETAddress& address, ClientConnectionPtr& out);
  // The same, handing out only the socket.
  bool get(const INETAddress& address, INETSocketPtr& out);
  // An outgoing connection to address with the configured client connect
  // time-out. REQUIRES: address set.
  bool make(const INETAddress& address, INETSocketPtr& out);
  bool release();
  // Takes c out of the pool (releasing the pool's reference).
  void remove(ClientConnection* c);
  int32_t count() const { return connections_.count(); }

  // The listening socket (nil for a pool without a port) and its port.
  const INETSocketPtr& listener() const { return socket_; }
  int listeningPort() const;
  bool listening() const { return socket_.ok() && socket_->fd() >= 0; }

  // Seconds a connection may wait in the pool (180); for new connections.
  int32_t connectionTimeout() const { return timeout_; }
  void setConnectionTimeout(int32_t seconds) { timeout_ = seconds; }
  int32_t acceptFailures() const { return acceptFailures_; }

  static ClientConnectionPool* instance();
  // Deletes the pool set before and sets p.
  static void setInstance(ClientConnectionPool* p);

 private:
  INETSocketPtr socket_;
  int fd_;
  RArray<ClientConnectionPtr> connections_;
  int32_t timeout_;
  int32_t acceptFailures_;
  bool paused_;
  static ClientConnectionPool* instance_;
};

#endif
