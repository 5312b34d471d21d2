// Non-blocking connect with time-out on the event loop.
#include "common/Dispatch/connector.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/Dispatch/connect";

void report(const char* text) { std::perror(text); }

void close_fd(int fd) {
  // close may overwrite errno, and restoring it lets a caller still see the error of the step that
  // failed.
  int e = errno;
  ::close(fd);
  errno = e;
}
}  // namespace

ConnectRequest::ConnectRequest(ConnecterUser* user, const ConnectRecord& record, Connecter* owner)
    : user_(user), record_(record), owner_(owner), fd_(-1) {
  ZR_ASSERT(user_ != nullptr, "ConnectRequest::ConnectRequest(): no-one to call back", kPath);
  ZR_ASSERT(record_.valid(), "ConnectRequest::ConnectRequest(): no or invalid address", kPath);

  // On each failure below, fd_ stays -1. beginRequest reads that through hasFd, deletes the
  // request and answers false without calling the user.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    report("ConnectRequest::ConnectRequest(): ::socket()");
    return;
  }
  if (set_fd_blocking(fd, false) < 0) {
    close_fd(fd);
    return;
  }
  const sockaddr_in& sa = record_.target.raw();
  int rc;
  // Only EINTR is retried. EINPROGRESS is the normal answer of a non-blocking socket and is
  // accepted below.
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) {
    report("ConnectRequest::ConnectRequest(): ::connect()");
    close_fd(fd);
    return;
  }
  // Connected at once or in progress: either way the loop reports it.
  fd_ = fd;
  // Mask 1 is the write side, so outputReady runs once the connect has ended. The timer exists
  // only for a positive time-out, and the destructor and outputReady stop it under the same test.
  Dispatcher::instance()->link(fd_, 1, this);
  if (record_.timeout > 0) Dispatcher::instance()->startTimer(record_.timeout, 0, this);
}

ConnectRequest::~ConnectRequest() {
  // A request without a descriptor was never linked or timed, so there is nothing to undo.
  if (fd_ < 0) return;
  Dispatcher::instance()->unlink(fd_);
  if (record_.timeout > 0) Dispatcher::instance()->stopTimer(this);
  ::close(fd_);
  fd_ = -1;
}

int ConnectRequest::outputReady(int fd) {
  zr_trace("ConnectRequest::outputReady()");
  ZR_ASSERT(fd == fd_, "ConnectRequest::outputReady(): not my file number", kPath);

  // Readiness found for a descriptor number that was closed and handed to
  // this request within the same pass belongs to the old descriptor: a
  // connect that has ended (either way) always shows as writable.
  struct pollfd probe = {fd, POLLOUT, 0};
  // A zero-wait poll that finds the socket not writable returns 0, which keeps the link, so the
  // request waits for the next report.
  if (::poll(&probe, 1, 0) == 0) return 0;

  // Copies are taken first because remove_ deletes this. After that only locals are used, and
  // since fd_ is -1 the destructor neither unlinks nor closes sock.
  ConnecterUser* user = user_;
  const ConnectRecord record = record_;
  const int sock = fd_;
  Dispatcher::instance()->unlink(sock);
  if (record.timeout > 0) Dispatcher::instance()->stopTimer(this);
  fd_ = -1;
  owner_->remove_(this);  // deletes this

  sockaddr_in peer;
  socklen_t len = sizeof peer;
  // getpeername succeeds only on a connected socket, which tells success from failure.
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) < 0) {
    // No peer: the connect failed (the usual refusal is not worth a line).
    if (errno != ENOTCONN && errno != ECONNREFUSED) {
      report("ConnectRequest::outputReady(): ::getpeername()");
    }
    user->connectError(record);
    ::close(sock);
    return 0;
  }
  // The descriptor goes to the INETSocket and is not closed here.
  INETSocketPtr socket = new INETSocket(sock);
  user->connected(record, socket);
  return 0;
}

void ConnectRequest::timerExpired(long /*sec*/, long /*usec*/) {
  zr_trace("ConnectRequest::timerExpired()");
  // fd_ is set to -1 before remove_ so the destructor skips unlink, stopTimer and close. The timer
  // has already left the queue before this call.
  Dispatcher::instance()->unlink(fd_);
  ::close(fd_);
  fd_ = -1;
  ConnecterUser* user = user_;
  const ConnectRecord record = record_;
  owner_->remove_(this);  // deletes this
  user->connectError(record);
}

Connecter* Connecter::instance() {
  static Connecter* the = new Connecter();
  return the;
}

bool Connecter::beginRequest(ConnecterUser* user, const ConnectRecord& record) {
  ZR_ASSERT(record.valid(), "Connecter::beginRequest(): invalid address", kPath);
  ZR_ASSERT(user != nullptr, "Connecter::beginRequest(): no callback specified", kPath);
  ConnectRequest* request = new ConnectRequest(user, record, this);
  if (!request->hasFd()) {
    delete request;
    return false;
  }
  requests_.append(request);
  return true;
}

bool Connecter::cancel(ConnecterUser* user, int tag) {
  bool any = false;
  IntrusiveListNode* n = requests_.first();
  while (n) {
    // next is read before r may be deleted. The destructor unlinks and stops the timer, and the
    // user is not called.
    IntrusiveListNode* next = requests_.next(n);
    ConnectRequest* r = static_cast<ConnectRequest*>(n);
    // A tag below 0 matches every request of the user, while cancel(u, 3) deletes only requests
    // begun with tag 3.
    if (r->user() == user && (tag < 0 || r->record().tag == tag)) {
      requests_.remove(r);
      delete r;
      any = true;
    }
    n = next;
  }
  return any;
}

void Connecter::remove_(ConnectRequest* request) {
  for (IntrusiveListNode* n = requests_.first(); n; n = requests_.next(n)) {
    if (n == request) {
      requests_.remove(n);
      delete request;
      return;
    }
  }
}
