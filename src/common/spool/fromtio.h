// FromTransparentIO: the spool source whose data arrives by itself on a
// TransparentIO byte stream.
//
// Registered as the stream's reader while running and not suspended; each
// input readiness reads at most chunksize bytes into a buffer that becomes
// the chunk (no copy), queues it (the header first when one is due) and
// calls the spooler's spool as its last action. The source never reads on
// demand: the spooler's get answers WAIT on an empty queue and the sinks are
// suspended until the next input. A read error sets document cache error 19,
// the end of the stream makes the source FINISHED, and the read time-out
// (when positive: the time between two input readiness events while
// registered; a suspended source has no timer) sets error 29.
//
// Ownership: counted like every source; holds the stream (counted) and
// unregisters from it and stops its timer in stop and suspend. Misuse is a
// fatal assertion.
#ifndef ZR_COMMON_SPOOL_FROMTIO_H
#define ZR_COMMON_SPOOL_FROMTIO_H

#include <cstdint>

#include "common/Dispatch/timermanager.h"
#include "common/Dispatch/transparentio.h"
#include "common/spool/from.h"

struct FromTIOArgs : public FromArgs {
  FromTIOArgs() : timeout(-1) {}
  TransparentIOPtr io;
  // Read time-out in seconds; 0 or less: none.
  int32_t timeout;
};

class FromTransparentIO : public From, public TransparentIOUser, public TimerManagerUser {
 public:
  explicit FromTransparentIO(const FromTIOArgs& args);
  ~FromTransparentIO() override;

  // Attaches the stream when none was given. REQUIRES: io set, none yet.
  void init_io_(const TransparentIOPtr& io);

  const char* className() const override { return "FromTransparentIO"; }
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO*) override {}
  void timerExpired(long sec, long usec) override;

  bool timerStarted() const { return timer_started_; }

 protected:
  void start_() override;
  void stop_() override;
  void suspend_() override;
  void wakeup_() override;
  void try_read_() override;
  bool read_(SpoolDataPtr& dp) override;
  int process_data_(SpoolDataPtr& dp) override;

 private:
  void start_timer_();
  void stop_timer_();
  void reset_timer_();

  TransparentIOPtr io_;
  bool timer_started_;
  int32_t timeout_;
};

#endif
