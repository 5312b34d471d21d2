/*
 * Listens for document data connections, wraps each accepted socket in a watched ClientConnection
 * and keeps it until get() hands it out by peer address or it removes itself through remove().
 * When descriptors run out, listening pauses for one second before resuming. make() opens an
 * outgoing socket with the configured connect time-out instead, and a single pool per process is
 * installed with setInstance().
 */
#include "server/stashkeep/conn/clconnpool.h"

#include <cerrno>
#include <string>

#include "common/utils/file.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "server/stashkeep/config/config.h"

namespace {
const char* const kPath = "src/server/stashkeep/conn/clconnpool";

void traceAddress(const char* head, const INETAddress& a) {
  if (!verbose_flag) return;
  const std::string line = std::string(head) + a.ipString() + ", port: " + std::to_string(a.port());
  zr_trace(line.c_str());
}
}  // namespace

ClientConnectionPool* ClientConnectionPool::instance_ = nullptr;

// No socket and fd_ -1: never linked, and the destructor skips the loop.
ClientConnectionPool::ClientConnectionPool()
    : fd_(-1), timeout_(180), acceptFailures_(0), paused_(false) {}

ClientConnectionPool::ClientConnectionPool(int port)
    : socket_(new INETSocket()), fd_(-1), timeout_(180), acceptFailures_(0), paused_(false) {
  // On listen failure fd_ stays -1 and the pool never receives readiness.
  if (!socket_->listen(port)) return;
  fd_ = socket_->fd();
  if (fd_ < 0) return;
  // A connection that goes away between readiness and accept must not
  // block the loop in accept.
  socket_->setBlocking(false);
  Dispatcher::instance()->link(fd_, 0, this);
}

ClientConnectionPool::~ClientConnectionPool() {
  if (fd_ >= 0) {
    // Paused means unlinked with a timer running; otherwise linked without one.
    if (!paused_) Dispatcher::instance()->unlink(fd_);
    if (paused_) Dispatcher::instance()->stopTimer(this);
    socket_->close();
  }
  // Detaching each connection keeps its later drop_ from calling back into a destroyed pool.
  for (int32_t i = 0; i < connections_.count(); ++i) {
    connections_[i]->watch(false);
    connections_[i]->leftPool_();
  }
  connections_.clear();
}

int ClientConnectionPool::listeningPort() const { return socket_.ok() ? socket_->port() : -1; }

int ClientConnectionPool::inputReady(int fd) {
  ZR_ASSERT(fd >= 0 && fd == fd_, "ClientConnectionPool::inputReady(): completely wrong", kPath);
  INETSocketPtr accepted;
  INETAddress peer;
  if (socket_->accept(accepted, peer)) {
    traceAddress("ClientConnectionPool::inputReady(): accepted, address: ", peer);
    ClientConnectionPtr c = new ClientConnection(this, peer, accepted, ClientConnAttributes());
    c->watch(true, timeout_);
    connections_.append(c);
    return 0;
  }
  const int e = socket_->error();
  // Errors caused by the peer or a vanished connection are ignored and not counted as failures.
  switch (e) {
    case ENETUNREACH:
    case ECONNRESET:
    case EHOSTUNREACH:
    case EAGAIN:
    case ECONNABORTED:
      return 0;
    default:
      break;
  }
  ++acceptFailures_;
  prog_warning(
      RString("ClientConnectionPool::inputReady(): could not accept a new connection (errno ") +
      std::to_string(e).c_str() +
      ", global KvFile instances: " + std::to_string(KvFile::instances()).c_str() + ")");
  // Staying linked would report readiness again at once with the same error, so the pool unlinks
  // and retries after 1 second.
  if (e == EMFILE || e == ENFILE) {
    // The connection stays queued: listen again once descriptors may be free.
    Dispatcher::instance()->unlink(fd_);
    Dispatcher::instance()->startTimer(1, 0, this);
    paused_ = true;
  }
  return 0;
}

// Only a paused pool relinks; a stray expiry otherwise does nothing.
void ClientConnectionPool::timerExpired(long, long) {
  if (!paused_) return;
  paused_ = false;
  Dispatcher::instance()->link(fd_, 0, this);
}

// Matches the first connection with that peer; if it is not yet answered, out still refers to it
// but the result is false and it stays in the pool. An answered one is unwatched (stopping its
// timer), detached and removed, with out keeping it alive.
bool ClientConnectionPool::get(const INETAddress& address, ClientConnectionPtr& out) {
  traceAddress("ClientConnectionPool::get(): address: ", address);
  for (int32_t i = 0; i < connections_.count(); ++i) {
    if (!(connections_[i]->peer() == address)) continue;
    out = connections_[i];
    if (!out->answered()) return false;
    out->watch(false);
    out->leftPool_();
    ZR_ASSERT(connections_.remove(i), "ClientConnectionPool::get(): could not remove pos", kPath);
    return true;
  }
  zr_trace("ClientConnectionPool::get(): could not get");
  out = ClientConnectionPtr();
  return false;
}

bool ClientConnectionPool::get(const INETAddress& address, INETSocketPtr& out) {
  ClientConnectionPtr c;
  const bool found = get(address, c);
  out = found ? c->socket() : INETSocketPtr();
  return found;
}

// Needs an installed DcBaseConfiguration; a descriptor below 0 after the timed connect means the
// connection failed.
bool ClientConnectionPool::make(const INETAddress& address, INETSocketPtr& out) {
  zr_trace("ClientConnectionPool::make()");
  ZR_ASSERT(address.ok(), "ClientConnectionPool::make(): address not ok", kPath);
  const int32_t timeout = DcBaseConfiguration::instance()->clientConnectTimeout();
  INETSocketPtr s = new INETSocket(address, static_cast<unsigned long>(timeout));
  if (s->fd() < 0) {
    zr_trace("ClientConnectionPool::make(): could not connect");
    out = INETSocketPtr();
    return false;
  }
  out = s;
  return true;
}

bool ClientConnectionPool::release() {
  zr_trace("ClientConnectionPool::release()");
  return true;
}

// Compares by pointer; a connection no longer present is ignored.
void ClientConnectionPool::remove(ClientConnection* c) {
  for (int32_t i = 0; i < connections_.count(); ++i) {
    if (connections_[i].ptr() != c) continue;
    c->leftPool_();
    connections_.remove(i);  // may release the last reference to c
    return;
  }
}

ClientConnectionPool* ClientConnectionPool::instance() {
  ZR_ASSERT(instance_ != nullptr, "ClientConnectionPool::instance(): instance not yet set", kPath);
  return instance_;
}

// Deletes the previous pool, so passing null removes the installed one.
void ClientConnectionPool::setInstance(ClientConnectionPool* p) {
  delete instance_;
  instance_ = p;
}
