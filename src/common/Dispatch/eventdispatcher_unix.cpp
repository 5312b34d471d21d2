/*
 * Carries fixed-size ZREvent records through a non-blocking UNIX socket pair, from send to
 * inputReady, which the owner calls when the receiving end is readable. send writes a record's raw
 * bytes under lock_ and counts it in sent_. inputReady rebuilds a record across calls in incoming_
 * and fill_, then looks up its handler by object address in one of kTypes sorted tables.
 * registerHandler and unregisterHandler edit those tables and treat a duplicate or a missing entry
 * as fatal.
 */
#include "common/Dispatch/eventdispatcher_unix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Dispatch/dispatcher_unix.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/Dispatch/eventdispatcher_unix";

}  // namespace

ZREventDispatcher_UNIX::ZREventDispatcher_UNIX(Dispatcher_UNIX* owner)
    : sent_(0), delivered_(0), incoming_(), fill_(0), owner_(owner) {
  // Every slot gets its own table here, and the destructor frees each one, so table_ can
  // dereference any in-range slot.
  for (auto& t : handlers_) t = new Table;
  int pair[2];
  int rc = socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  if (rc != 0) {
    int e = errno;
    std::perror("ZREventDispatcher_UNIX::ZREventDispatcher_UNIX(): socketpair()");
    char msg[160];
    std::snprintf(
        msg, sizeof msg,
        "ZREventDispatcher_UNIX::ZREventDispatcher_UNIX(): socketpair() failed, errno was: %d", e);
    zr_assert_fail(msg, kPath, __LINE__);
  }
  sendEnd_.attach(pair[0]);
  sendEnd_.setBlocking(false);
  receiveEnd_.attach(pair[1]);
  receiveEnd_.setBlocking(false);
  // The owner now calls inputReady on this object for the receiving end; the destructor unlinks
  // the same descriptor.
  owner_->link(receiveEnd_.fd(), 0, this);
}

ZREventDispatcher_UNIX::~ZREventDispatcher_UNIX() {
  for (auto& t : handlers_) delete t;
  owner_->unlink(receiveEnd_.fd());
}

ZREventDispatcher_UNIX::Table& ZREventDispatcher_UNIX::table_(int type) {
  ZR_ASSERT(type >= 0 && type < kTypes, "ZREventDispatcher_UNIX: event type out of range", kPath);
  return *handlers_[type];
}

void ZREventDispatcher_UNIX::send(const ZREvent* event) {
  zr_trace("ZREventDispatcher_UNIX::send()");
  table_(event->type);  // an event of an unknown type could never be delivered
  // The lock keeps one record's bytes together when several threads send; if two records
  // interleaved, the reader would lose its place.
  ZRMutexGuard guard(lock_);
  const char* bytes = reinterpret_cast<const char*>(event);
  int done = 0;
  while (done < static_cast<int>(sizeof(ZREvent))) {
    ssize_t w =
        ::send(sendEnd_.fd(), bytes + done, sizeof(ZREvent) - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) {
      done += static_cast<int>(w);
      continue;
    }
    if (errno == EINTR) continue;
    // Nothing of this record is in the pair yet, so dropping it whole keeps the stream aligned on
    // record boundaries.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && done == 0) {
      std::fprintf(stderr, "ZREventDispatcher_UNIX::send(): event channel full; event dropped\n");
      std::fflush(stderr);
      return;
    }
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(sendEnd_.fd()) == 1) {
      // Part of a record is in the pair: it must be completed, or every
      // later event would be read out of step. A pair that stays full is a
      // write error below.
      continue;
    }
    // Any other error, or a pair that is still full while a record is half written, is fatal.
    sendEnd_.setError(errno);
    char msg[128];
    std::snprintf(msg, sizeof msg, "ZREventDispatcher_UNIX::send(): write error; errno was: %d",
                  sendEnd_.error());
    zr_assert_fail(msg, kPath, __LINE__);
  }
  ++sent_;
}

void ZREventDispatcher_UNIX::registerHandler(void* object, int type, ZREventHandler* handler) {
  // Entry equality compares only the key, so a second entry for the same object is refused
  // whatever its handler.
  if (!table_(type).insert(Entry(reinterpret_cast<uintptr_t>(object), handler))) {
    char msg[256];
    std::snprintf(
        msg, sizeof msg,
        "ZREventDispatcher_UNIX::registerHandler(object:%s,type:%d,handler:%s): already have a "
        "handler for this object",
        zr_pointer_text(object).c_str(), type,
        zr_pointer_text(reinterpret_cast<void*>(handler)).c_str());
    zr_assert_fail(msg, kPath, __LINE__);
  }
}

void ZREventDispatcher_UNIX::unregisterHandler(void* object, int type) {
  // Removal matches on the key alone, so a null handler is enough for the search key.
  if (!table_(type).remove(Entry(reinterpret_cast<uintptr_t>(object), nullptr))) {
    char msg[256];
    std::snprintf(
        msg, sizeof msg,
        "ZREventDispatcher_UNIX::unregisterHandler(object:%s,type:%d): do not have a handler "
        "registered",
        zr_pointer_text(object).c_str(), type);
    zr_assert_fail(msg, kPath, __LINE__);
  }
}

int ZREventDispatcher_UNIX::inputReady(int fd) {
  zr_tracef("ZREventDispatcher_UNIX::inputReady(%d)", fd);
  if (fd != receiveEnd_.fd()) {
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "ZREventDispatcher_UNIX::inputReady(%d): not my fd; mine was: %d", fd,
                  receiveEnd_.fd());
    zr_assert_fail(msg, kPath, __LINE__);
  }
  // Only the rest of the current record is requested. For a 24-byte record with fill_ at 10, the
  // read asks for 14 bytes, so it never takes bytes of the next record.
  const int missing = static_cast<int>(sizeof(ZREvent)) - fill_;
  int n = receiveEnd_.read(reinterpret_cast<char*>(&incoming_) + fill_, missing);
  if (n < 0) {
    char msg[128];
    std::snprintf(msg, sizeof msg,
                  "ZREventDispatcher_UNIX::inputReady(): read error; errno was: %d",
                  receiveEnd_.error());
    zr_assert_fail(msg, kPath, __LINE__);
  }
  ZR_ASSERT(n != 0, "ZREventDispatcher_UNIX::inputReady(): eof (?)", kPath);
  // A short read keeps its bytes in incoming_ and waits for the next readiness call to finish the
  // record.
  if (n < missing) {
    zr_trace("ZREventDispatcher_UNIX::inputReady(): incomplete event");
    fill_ += n;
    return 0;
  }
  // The handler gets a pointer to this local copy rather than to incoming_, which the next read
  // fills again.
  const ZREvent event = incoming_;
  if (verbose_flag) {
    zr_tracef("ZREventDispatcher_UNIX::inputReady(): event complete: type %d, object %s",
              event.type, zr_pointer_text(event.object).c_str());
  }
  ++delivered_;
  fill_ = 0;
  int32_t pos = 0;
  Entry key(reinterpret_cast<uintptr_t>(event.object), nullptr);
  // The range is checked here without table_, so a bad type read from the pair is discarded rather
  // than fatal.
  if (event.type >= 0 && event.type < kTypes && handlers_[event.type]->find(key, pos)) {
    (*handlers_[event.type])[pos].handler->handleEvent(&event);
  } else {
    zr_trace("ZREventDispatcher_UNIX::inputReady(): discarding event");
  }
  return 0;
}
