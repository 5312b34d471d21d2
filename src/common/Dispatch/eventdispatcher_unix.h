// The in-process event channel of one event loop.
//
// An object posts a ZREvent with Dispatcher::sendEvent; the record is written
// (raw bytes, in this process's own layout) into one end of a UNIX-domain
// socket pair, and the other end, linked to the loop for reading, delivers
// it in a later cycle to the handler registered for its object and type
// (0 to 3). One event is delivered per cycle, in sending order. An event
// without a handler is counted as delivered and dropped.
//
// Created by the loop's first event operation; destroyed with the loop (it
// unlinks its descriptor then). Handlers are not owned and must be
// unregistered before they are destroyed.
//
// Both ends are non-blocking: a single-threaded process could never empty a
// full pair while it waits to write, so an event sent while the pair is full
// is dropped with a line on standard error instead of blocking the process.
#ifndef ZR_COMMON_DISPATCH_EVENTDISPATCHER_UNIX_H
#define ZR_COMMON_DISPATCH_EVENTDISPATCHER_UNIX_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"

class Dispatcher_UNIX;

class ZREventDispatcher_UNIX : public DispatchHandler {
 public:
  explicit ZREventDispatcher_UNIX(Dispatcher_UNIX* owner);
  ~ZREventDispatcher_UNIX() override;
  ZREventDispatcher_UNIX(const ZREventDispatcher_UNIX&) = delete;
  ZREventDispatcher_UNIX& operator=(const ZREventDispatcher_UNIX&) = delete;

  void send(const ZREvent* event);
  // Fatal when the object already has a handler for this type.
  void registerHandler(void* object, int type, ZREventHandler* handler);
  // Fatal when the object has no handler for this type.
  void unregisterHandler(void* object, int type);
  // Reads and delivers at most one event; always 0.
  int inputReady(int fd) override;

  int eventsSent() const { return sent_; }
  int eventsDelivered() const { return delivered_; }

  static const int kTypes = 4;

 private:
  struct Entry {
    Entry() : key(0), handler(nullptr) {}
    Entry(uintptr_t k, ZREventHandler* h) : key(k), handler(h) {}
    bool operator<(const Entry& o) const { return key < o.key; }
    bool operator==(const Entry& o) const { return key == o.key; }
    uintptr_t key;
    ZREventHandler* handler;
  };
  typedef RSortedArray<Entry> Table;

  Table& table_(int type);

  UNIXSocket sendEnd_;
  int sent_;
  ZRMutexLock lock_;
  UNIXSocket receiveEnd_;
  int delivered_;
  ZREvent incoming_;
  int fill_;
  Dispatcher_UNIX* owner_;
  Table* handlers_[kTypes];
};

#endif
