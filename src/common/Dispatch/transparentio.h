// Transparent streams: byte streams driven by the event loop whose users do
// not know what lies beneath (a connected socket, an open file, or another
// transparent stream with a put-back queue in front of it).
//
// A stream has at most one reader and one writer (TransparentIOUser, raw
// pointers, not owned). It calls the reader's inputReady when it can be read
// and the writer's outputReady when it can be written; users call read and
// write. Registering a second user for a role is a fatal assertion;
// registering null deregisters (nothing when none is registered).
//
//   TransparentSocketIO  the socket is blocking while nobody is registered
//                        and non-blocking while a reader or writer is.
//   TransparentFileIO    always ready: zero-interval timers call a
//                        registered user in every loop cycle.
//   TransparentBReadIO   bytes given back (putBack) are read before anything
//                        from the stream beneath, last given back first;
//                        while they wait, a re-scheduling timer calls the
//                        reader in every cycle.
//
// Ownership: streams are counted (TransparentIOPtr); the last release
// deletes. Every user must deregister before the stream is destroyed (the
// destructors assert it), and a user deregisters before it is destroyed.
#ifndef ZR_COMMON_DISPATCH_TRANSPARENTIO_H
#define ZR_COMMON_DISPATCH_TRANSPARENTIO_H

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/timermanager.h"
#include "common/Dispatch/zrtimer.h"
#include "common/utils/data.h"
#include "common/utils/file.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"

class TransparentIO;

class TransparentIOUser {
 public:
  virtual ~TransparentIOUser() {}
  virtual void inputReady(TransparentIO* io) = 0;
  virtual void outputReady(TransparentIO* io) = 0;
};

class TransparentIO : public virtual RefCounted {
 public:
  TransparentIO() : reader_(nullptr), writer_(nullptr) {}
  ~TransparentIO() override {}
  TransparentIO(const TransparentIO&) = delete;
  TransparentIO& operator=(const TransparentIO&) = delete;

  virtual void registerOutput(TransparentIOUser* user) = 0;
  virtual void registerInput(TransparentIOUser* user) = 0;
  // Bytes read, 0 at end of data, negative on error.
  virtual int read(void* buffer, int size) = 0;
  // Bytes written, negative on error.
  virtual int write(const void* data, int length) = 0;
  // true: the process-wide loop watches only this stream until false.
  virtual void egoist(bool on) = 0;
  // Action 0 closes what lies beneath; action 1 (argument: int* mask) makes
  // the loop call the user for that mask in the next cycle.
  virtual bool doTheHack(int action, void* argument) = 0;

  TransparentIOUser* reader() const { return reader_; }
  TransparentIOUser* writer() const { return writer_; }

 protected:
  TransparentIOUser* reader_;
  TransparentIOUser* writer_;
};

typedef SmartPtr<TransparentIO> TransparentIOPtr;

class TransparentSocketIO : public TransparentIO, public DispatchHandler {
 public:
  // REQUIRES an open socket; puts it in blocking mode. A null dispatcher
  // means Dispatcher::instance() at each use.
  explicit TransparentSocketIO(SocketPtr& socket, Dispatcher* dispatcher = nullptr);
  ~TransparentSocketIO() override;

  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;

  int inputReady(int fd) override;
  int outputReady(int fd) override;

  const SocketPtr& socket() const { return socket_; }
  Dispatcher* dispatcher() const { return dispatcher_ ? dispatcher_ : Dispatcher::instance(); }

 private:
  SocketPtr socket_;
  Dispatcher* dispatcher_;
};

class TransparentFileIO : public TransparentIO, public ZRTimerHandler {
 public:
  // REQUIRES an open file.
  explicit TransparentFileIO(KvFilePtr& file);
  ~TransparentFileIO() override;

  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  // Not supported: fatal assertion.
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;

  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  const KvFilePtr& file() const { return file_; }

 private:
  KvFilePtr file_;
  ZRTimerPtr outputTimer_;
  ZRTimerPtr inputTimer_;
};

class TransparentBReadIO : public TransparentIO, public TransparentIOUser, public TimerManagerUser {
 public:
  explicit TransparentBReadIO(TransparentIOPtr& io);
  ~TransparentBReadIO() override;

  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  // From the put-back queue when it holds data (never from io in that
  // call, even when it holds fewer bytes than asked for); else from io.
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;
  // Queues a copy of the bytes in front of everything else.
  virtual void putBack(const void* data, int length);

  // As the user of io.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;
  // The re-scheduling timer.
  void timerExpired(long sec, long usec) override;

  const TransparentIOPtr& io() const { return io_; }
  bool timerActive() const { return timerActive_; }
  // Bytes waiting in the put-back queue.
  int32_t queued() const;

 private:
  void startTimer_();
  void stopTimer_();

  bool timerActive_;
  TransparentIOPtr io_;
  DataPtrArray queue_;
};

#endif
