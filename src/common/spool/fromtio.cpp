/*
 * Feeds a spooler from a TransparentIO stream that delivers data on its own: while running and not
 * suspended the source is registered as the stream's reader, and each input readiness reads one
 * chunk, hands it to the base class through process_data_ and then runs a spooler pass. start_,
 * stop_, suspend_ and wakeup_ register or unregister the reader together with the optional read
 * timer, so input watching and time-out watching are switched on and off together. timer_started_
 * mirrors whether the timer manager holds an entry for this object, so stop_timer_ can skip an
 * absent timer. Read errors and the time-out are stored on the source and reported to the spooler
 * by a pass.
 */
#include "common/spool/fromtio.h"

#include "common/spool/spooler.h"
#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/spool/fromtio";
}  // namespace

FromTransparentIO::FromTransparentIO(const FromTIOArgs& args)
    : From(args), io_(args.io), timer_started_(false), timeout_(args.timeout) {
  zr_trace("FromTransparentIO::FromTransparentIO(const FromTIOArgs&)");
}

FromTransparentIO::~FromTransparentIO() {
  // The timer is stopped before the stream reference is dropped, so the timer manager keeps no
  // entry for a destroyed object.
  stop_timer_();
  io_ = TransparentIOPtr();
}

void FromTransparentIO::init_io_(const TransparentIOPtr& io) {
  // Only one stream may ever be attached; if args.io already set one in the constructor, this call
  // is a fatal assertion.
  ZR_ASSERT(!io_.ok(), "FromTransparentIO::init_io_(): already set", kPath);
  ZR_ASSERT(io.ok(), "FromTransparentIO::init_io_(): io nil", kPath);
  io_ = io;
}

void FromTransparentIO::start_() {
  ZR_ASSERT(io_.ok() || failed(), "FromTransparentIO::start_(): IO not yet set and no error",
            kPath);
  // A source that has already failed does not register for input; one pass lets the spooler see
  // the error and end the transfer.
  if (failed()) {
    ZR_ASSERT(spooler() != nullptr, "FromTransparentIO::start_(): spooler_ not yet set (1)", kPath);
    zr_trace("FromTransparentIO::start_(): error, spool()");
    spooler()->spool();
    return;
  }
  io_->registerInput(this);
  start_timer_();
  // Data already queued or a finished state would get no further input event to trigger a pass, so
  // one is run here.
  if (queued() > 0 || state_ == FINISHED) {
    ZR_ASSERT(spooler() != nullptr, "FromTransparentIO::start_(): spooler_ not yet set (2)", kPath);
    zr_trace("FromTransparentIO::start_(): data queued, spool()");
    spooler()->spool();
  }
}

void FromTransparentIO::stop_() {
  // Tolerates a source that never got a stream, so stopping it does nothing.
  if (!io_.ok()) return;
  io_->registerInput(nullptr);
  stop_timer_();
}

void FromTransparentIO::suspend_() {
  ZR_ASSERT(io_.ok(),
            "FromTransparentIO::suspend_(): I must not be suspended if I havent got a source yet",
            kPath);
  io_->registerInput(nullptr);
  stop_timer_();
}

void FromTransparentIO::wakeup_() {
  ZR_ASSERT(io_.ok(), "FromTransparentIO::wakeup_(): IO not set", kPath);
  io_->registerInput(this);
  start_timer_();
}

void FromTransparentIO::try_read_() {
  ZR_ASSERT(!failed() && state_ == OK, "FromTransparentIO::try_read_() called though not OK",
            kPath);
  ZR_ASSERT(queued() == 0, "FromTransparentIO::try_read_() called though data present", kPath);
  // Nothing is read on demand: the state becomes WAIT and the next inputReady delivers the data.
  state_ = WAIT;
}

bool FromTransparentIO::read_(SpoolDataPtr& dp) {
  ZR_ASSERT(io_.ok(), "FromTransparentIO::read_(): IO not yet set", kPath);
  // When bytes arrive the block becomes the chunk without a copy; on error or end of stream it is
  // freed here.
  char* block = new char[chunksize()];
  const int n = io_->read(block, chunksize());
  if (verbose_flag) zr_tracef("FromTransparentIO::read_(): read %d bytes", n);
  if (n < 0) {
    zr_trace("FromTransparentIO::read_(): error");
    delete[] block;
    dp = SpoolDataPtr(DataPtr(), SpoolDataPtr::kFailed);
    error(DcError(kSocketRead));
    return false;
  }
  if (n == 0) {
    zr_trace("FromTransparentIO::read_(): eof");
    delete[] block;
    dp = SpoolDataPtr(DataPtr(), SpoolDataPtr::kEnd);
    return true;
  }
  // A successful read returns false; only the end of the stream returns true, which inputReady
  // turns into the kEnd flag.
  dp = SpoolDataPtr(block, n, 0);
  return false;
}

int FromTransparentIO::process_data_(SpoolDataPtr& dp) {
  ZR_ASSERT(dp.ok() || dp.has(SpoolDataPtr::kEnd),
            "FromTransparentIO::process_data_(): error not checked before calling this function",
            kPath);
  // A chunk without bytes can only be an end marker here, so the source finishes without flushing
  // anything.
  if (!dp.ok()) return FINISHED;
  flush_(dp);
  return dp.has(SpoolDataPtr::kEnd) ? static_cast<int>(FINISHED) : static_cast<int>(OK);
}

void FromTransparentIO::inputReady(TransparentIO* io) {
  zr_trace("FromTransparentIO::inputReady()");
  ZR_ASSERT(io == io_.ptr(), "FromTransparentIO::inputReady(): not my IO", kPath);
  ZR_ASSERT(running(), "FromTransparentIO::inputReady(): called before started", kPath);
  // Every input readiness restarts the read time-out, so it measures the gap between two events.
  reset_timer_();
  if (queued() >= maxdata()) zr_trace("FromTransparentIO::inputReady(): datalist_ is full");
  SpoolDataPtr dp;
  const bool end = read_(dp);
  if (end) dp.setFlag(SpoolDataPtr::kEnd);
  // A failed read leaves dp without bytes and without kEnd; the error is set here only when read_
  // has not already set one.
  if (!end && !dp.ok()) {
    if (!failed()) error(DcError(kSocketRead));
  } else {
    state_ = process_data_(dp);
    const int s = state();
    if (end) {
      ZR_ASSERT(s != OK, "FromTransparentIO::inputReady(): state_==OK though eof", kPath);
      ZR_ASSERT(s != WAIT, "FromTransparentIO::inputReady(): state_==WAIT though eof", kPath);
    }
    ZR_ASSERT(s == OK || s == WAIT || s == FINISHED || s == ERROR,
              "FromTransparentIO::inputReady(): bad return value from process_data_()", kPath);
    if (verbose_flag)
      zr_trace_num("FromTransparentIO::inputReady(): state() after process_data_() = ", s);
  }
  ZR_ASSERT(spooler() != nullptr, "FromTransparentIO::inputReady(): spooler_ nil", kPath);
  zr_trace("FromTransparentIO::inputReady(): spool()");
  // The pass may stop and release this source: nothing of it is touched
  // afterwards.
  spooler()->spool();
}

void FromTransparentIO::timerExpired(long, long) {
  zr_trace("FromTransparentIO::timerExpired()");
  timer_started_ = false;  // the manager's entry is gone
  error(DcError(kJobTimeout));
  ZR_ASSERT(spooler() != nullptr, "FromTransparentIO::timerExpired(): spooler_ nil", kPath);
  zr_trace("FromTransparentIO::timerExpired(): spool()");
  spooler()->spool();
}

void FromTransparentIO::start_timer_() {
  // A timeout of 0 or less means no timer, and timer_started_ stays false so stop_timer_ does
  // nothing.
  if (timeout_ <= 0) return;
  TimerManager::instance()->startTimer(timeout_, 0, this);
  timer_started_ = true;
}

void FromTransparentIO::stop_timer_() {
  if (!timer_started_) return;
  zr_trace("FromTransparentIO::stop_timer_()");
  TimerManager::instance()->stopTimer(this);
  timer_started_ = false;
}

void FromTransparentIO::reset_timer_() {
  stop_timer_();
  start_timer_();
}
