/*
 * Implements the connection side of the pool: parsing a "stayopen=" attribute, registering the
 * socket and a time-out with the dispatcher, reading the peer's header up to its NUL byte and
 * writing one ZRDcHeader back. inputReady drives the read and the answer; drop_, reached from a
 * closed peer, a failed answer or timerExpired, unwatches the connection and asks its pool to
 * remove it.
 */
#include "server/stashkeep/conn/clconn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/buffer.h"
#include "common/utils/zrassert.h"
#include "server/stashkeep/conn/clconnpool.h"

namespace {
const char* const kPath = "src/server/stashkeep/conn/clconn";

// True when strtol consumed at least one character; trailing text is ignored, so "1x" gives 1 and
// true, while "yes" gives false.
bool isNumber(const RString& s, long& v) {
  const char* p = s.chars();
  char* end = nullptr;
  errno = 0;
  v = std::strtol(p, &end, 10);
  return end != p;
}
}  // namespace

// The whole text is lowered first, so "stayopen=TRUE" compares equal to "true"; without a
// "stayopen=" entry all three settings stay -1.
ClientConnAttributes::ClientConnAttributes(const RString& text)
    : stayopen_(-1), second_(-1), third_(-1) {
  RString lowered = text;
  lowered.toLower();
  RString value;
  if (!valueOf(lowered, "stayopen=", value)) return;
  long n = 0;
  const bool number = isNumber(value, n);
  // Only numbers other than 0 and 1 fall through both branches, so "2" stays -1 while "yes"
  // becomes 0.
  if (value == "true" || (number && n == 1)) {
    stayopen_ = 1;
  } else if (value == "false" || (number && n == 0) || !number) {
    stayopen_ = 0;
  }
}

void ClientConnAttributes::merge(const ClientConnAttributes& o) {
  if (o.stayopen_ != -1) stayopen_ = o.stayopen_;
  if (o.second_ != -1) second_ = o.second_;
  if (o.third_ != -1) third_ = o.third_;
}

ClientConnection::ClientConnection(ClientConnectionPool* pool, const INETAddress& peer,
                                   const INETSocketPtr& socket,
                                   const ClientConnAttributes& attributes)
    : peer_(peer),
      socket_(socket),
      attributes_(attributes),
      created_(std::time(nullptr)),
      answered_(false),
      watched_(false),
      timerRunning_(false),
      fd_(socket.ok() ? socket->fd() : -1),
      pool_(pool) {
  if (socket_.ok()) socket_->setBlocking(false);
}

ClientConnection::~ClientConnection() { watch(false); }

// Calling with the current state returns at once, so repeated watch(false) from drop_, the
// destructor and the pool is harmless.
void ClientConnection::watch(bool on, int32_t timeout) {
  if (on == watched_) return;
  Dispatcher* loop = Dispatcher::instance();
  if (on) {
    loop->link(fd_, 0, this);
    loop->startTimer(timeout, 0, this);
    timerRunning_ = true;
  } else {
    // Once answered, inputReady has already unlinked the descriptor, so it is unlinked here only
    // before the answer.
    if (!answered_) loop->unlink(fd_);
    // timerExpired clears timerRunning_ first, so an expired timer is not stopped a second time.
    if (timerRunning_) loop->stopTimer(this);
    timerRunning_ = false;
  }
  watched_ = on;
}

void ClientConnection::drop_() {
  watch(false);
  // remove() may release the last reference, so pool_ is copied and this object is not touched
  // after the call.
  ClientConnectionPool* pool = pool_;
  if (pool != nullptr) pool->remove(this);  // may delete this
}

bool ClientConnection::answer_() {
  ZRDcHeader h(0);
  h.yourTCP(peer_);
  OBuffer out(64);
  h.write(out);
  // Blocking mode lets one write send the whole header; success means every byte went out, and
  // reads go back to non-blocking afterwards.
  socket_->setBlocking(true);
  const int n = socket_->write(out.data(), out.length());
  socket_->setBlocking(false);
  return n == out.length();
}

int ClientConnection::inputReady(int fd) {
  if (verbose_flag) {
    const std::string line = "ClientConnection::inputReady(" + std::to_string(fd) + ")";
    zr_trace(line.c_str());
  }
  ZR_ASSERT(fd == fd_, "ClientConnection::inputReady(): not my file number", kPath);
  // Keeps this connection alive while it may leave its pool below.
  ClientConnectionPtr self(this);
  char buffer[512];
  // Reads until no data is left or the answer is sent, since one readiness may carry several
  // chunks.
  while (!answered_) {
    const int n = socket_->readRaw(buffer, sizeof buffer);
    if (n == 0) {
      zr_trace("ClientConnection::inputReady(): connection closed");
      drop_();
      return 0;
    }
    if (n < 0) {
      // Nothing more to read now: wait for the next readiness.
      if (socket_->error() != EAGAIN && socket_->error() != EWOULDBLOCK)
        zr_trace("ClientConnection::inputReady(): read error");
      return 0;
    }
    if (std::memchr(buffer, '\0', n) == nullptr) continue;  // header bytes, dropped
    zr_trace("ClientConnection::inputReady(): got client header");
    if (!answer_()) {
      zr_trace(
          "ClientConnection::inputReady(): could not write header to client connection socket");
      drop_();
      return 0;
    }
    // The descriptor leaves the loop so the document data that follows stays unread for whoever
    // takes the connection.
    Dispatcher::instance()->unlink(fd_);
    answered_ = true;
  }
  return 0;
}

void ClientConnection::timerExpired(long, long) {
  zr_trace("ClientConnection::timerExpired()");
  timerRunning_ = false;
  drop_();
}
