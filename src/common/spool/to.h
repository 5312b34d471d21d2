// Spool sinks: the abstract sink To and ToTransparentIO, the sink that
// writes to a TransparentIO byte stream.
//
// A sink receives chunks from its Spooler through put(), keeps at most
// maxcache of them (oldest first) and writes them at its own pace. test()
// says whether it can take another chunk: OK (room), WAIT (exactly maxcache
// chunks held), FINISHED (everything written after the finished flag),
// DCERROR (failed). state() is DCERROR while the sink's own DcError (it is
// one) holds a failure, else state_.
//
// ToTransparentIO writes one whole chunk per output readiness; a partial
// write puts the unwritten rest back in front as a new chunk (the only copy
// it makes). It is registered for output only while it holds chunks or is
// asking the spooler for data. Write errors set document cache error 20, the
// inactivity time-out (when positive, between two output readiness events)
// error 29. It calls the spooler's spool when its cache has run empty, when
// it has finished and when it has failed, as the last thing it does: that
// pass may stop and release the sink.
//
// Ownership: sinks are counted (ToPtr); the spooler holds one reference and
// the sink points back without one. The stream is counted and held by the
// sink; the sink unregisters from it in stop. A sink must be stopped before
// it is destroyed. Misuse is a fatal assertion.
#ifndef ZR_COMMON_SPOOL_TO_H
#define ZR_COMMON_SPOOL_TO_H

#include <cstdint>

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrtimer.h"
#include "common/errorhandler/dcerror.h"
#include "common/spool/spooldata.h"
#include "common/utils/refcount.h"

class Spooler;

class To : public virtual RefCounted, public DcError {
 public:
  enum State { OK = 0, WAIT = 1, FINISHED = 2, DCERROR = 3 };

  // Fatal assertion: a sink needs its sizes.
  To();
  // REQUIRES: maxwrite > 0, maxcache >= 0.
  To(Spooler* spooler, int32_t maxwrite, int32_t maxcache);
  ~To() override;
  To(const To&) = delete;
  To& operator=(const To&) = delete;

  // Accepts a chunk; finished: none follows. OK, FINISHED or DCERROR.
  virtual int put(const SpoolDataPtr& dp, bool finished) = 0;
  virtual int test() = 0;
  virtual const char* className() const = 0;
  virtual void suspend_() = 0;
  virtual void wakeup_() = 0;

  // REQUIRES: no spooler yet, s not nil.
  void setSpooler(Spooler* s);
  // REQUIRES: not running.
  void start();
  void stop();
  void suspend() { suspend_(); }
  void wakeup() { wakeup_(); }

  // Stores e as the sink's error; a failure makes the state DCERROR.
  const DcError& error(const DcError& e);
  int state() const { return failed() ? DCERROR : state_; }
  void setState(int s) { state_ = s; }

  int32_t maxwrite() const { return maxwrite_; }
  int32_t maxcache() const { return maxcache_; }
  Spooler* spooler() const { return spooler_; }
  bool running() const { return running_; }
  int32_t cached() const { return datalist_.count(); }

 protected:
  virtual void start_() = 0;
  virtual void stop_() = 0;
  // Writes the front chunk (or part of it); false after setting the error.
  virtual bool write_() = 0;
  // true for a chunk the sink drops instead of caching.
  virtual bool ignore_(const SpoolDataPtr&) { return false; }

  void append_(const SpoolDataPtr& dp) { datalist_.append(dp); }
  bool takeFront_(SpoolDataPtr& dp) { return datalist_.removeFirst(dp); }
  void putBack_(const SpoolDataPtr& dp) { datalist_.insert(0, dp); }

  Spooler* spooler_;
  int state_;

 private:
  bool running_;
  int32_t maxwrite_;
  int32_t maxcache_;
  SpoolDataList datalist_;
};

typedef SmartPtr<To> ToPtr;

class ToTransparentIO : public To, public TransparentIOUser, public ZRTimerHandler {
 public:
  // REQUIRES: io set, maxcache >= 1. timeout in seconds; <= 0: no timer.
  ToTransparentIO(Spooler* spooler, const TransparentIOPtr& io, int32_t timeout, int32_t maxwrite,
                  int32_t maxcache);
  // The stream comes later through set_io_.
  ToTransparentIO(Spooler* spooler, int32_t timeout, int32_t maxwrite, int32_t maxcache);
  ~ToTransparentIO() override;

  // REQUIRES: io set, none attached yet.
  void set_io_(const TransparentIOPtr& io);

  int put(const SpoolDataPtr& dp, bool finished) override;
  int test() override;
  const char* className() const override { return "ToTransparentIO"; }
  void suspend_() override;
  void wakeup_() override;

  // As the stream's writer; inputReady does nothing.
  void inputReady(TransparentIO*) override {}
  void outputReady(TransparentIO* io) override;
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  const TransparentIOPtr& io() const { return io_; }
  bool timerRunning() const { return timer_.ok() && timer_->running(); }

 protected:
  void start_() override;
  void stop_() override;
  bool write_() override;

 private:
  void start_timer_();
  void stop_timer_();
  void reset_timer_();

  TransparentIOPtr io_;
  bool finished_;
  int32_t timeout_;
  ZRTimerPtr timer_;
};

#endif
