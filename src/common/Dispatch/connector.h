// Non-blocking TCP connect with an optional time-out, driven by the event
// loop.
//
// A caller hands Connecter::instance() a ConnectRecord (target, its own tag,
// time-out in seconds; 0 or less: no time limit) and a ConnecterUser. The
// connecter makes a ConnectRequest, which opens a non-blocking socket,
// starts the connect and waits in the loop for the socket to become
// writable or for its timer. Exactly one callback follows -- connected with
// the socket or connectError (failure and time-out alike) -- always from the
// loop, never from inside beginRequest; the request is deleted before the
// callback runs, so a callback may begin or cancel other requests.
//
// Ownership: the connecter owns its pending requests and is never
// destroyed; users are raw pointers, not owned. A user must cancel its
// pending requests (Connecter::cancel) before it is destroyed.
#ifndef ZR_COMMON_DISPATCH_CONNECTOR_H
#define ZR_COMMON_DISPATCH_CONNECTOR_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/socket.h"

// Copied into each request and back out to the callbacks.
struct ConnectRecord {
  ConnectRecord() : tag(-1), timeout(0) {}
  explicit ConnectRecord(const INETAddress& t, int tg = -1, int to = 0)
      : target(t), tag(tg), timeout(to) {}
  // A target is valid when its address or port is not zero.
  bool valid() const { return target.ok(); }

  INETAddress target;
  int tag;      // the caller's, for cancel; -1 by default
  int timeout;  // seconds; 0 or less: no time limit
};

class ConnecterUser {
 public:
  virtual void connected(const ConnectRecord& record, INETSocketPtr socket) = 0;
  virtual void connectError(const ConnectRecord& record) = 0;

 protected:
  ~ConnecterUser() {}
};

class Connecter;

// One connect in progress; owned by its connecter.
class ConnectRequest : public IntrusiveListNode, public DispatchHandler {
 public:
  // Opens the socket and starts the connect; on failure the request holds
  // no descriptor (see hasFd).
  ConnectRequest(ConnecterUser* user, const ConnectRecord& record, Connecter* owner);
  // Unlinks, stops the timer and closes a descriptor still held.
  ~ConnectRequest() override;
  ConnectRequest(const ConnectRequest&) = delete;
  ConnectRequest& operator=(const ConnectRequest&) = delete;

  int outputReady(int fd) override;
  void timerExpired(long sec, long usec) override;

  const ConnectRecord& record() const { return record_; }
  ConnecterUser* user() const { return user_; }
  bool hasFd() const { return fd_ >= 0; }

 private:
  ConnecterUser* user_;
  ConnectRecord record_;
  Connecter* owner_;
  int fd_;
};

class Connecter {
 public:
  // Created with no requests on first use; never destroyed.
  static Connecter* instance();

  // REQUIRES a valid target and a user. False (user never called) when the
  // connect could not even be started.
  bool beginRequest(ConnecterUser* user, const ConnectRecord& record);
  // Deletes the user's requests with that tag (all of them when tag < 0)
  // without calling the user; true when at least one was.
  bool cancel(ConnecterUser* user, int tag);
  // Takes request out of the list and deletes it; nothing when not listed.
  void remove_(ConnectRequest* request);

  // Pending requests.
  int32_t count() const { return requests_.count(); }

 private:
  Connecter() {}
  Connecter(const Connecter&) = delete;
  Connecter& operator=(const Connecter&) = delete;

  IntrusiveList requests_;
};

#endif
