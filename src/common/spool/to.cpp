/*
 * Implements the sink base To, which holds the chunk cache, the running flag and the error-driven
 * state, and ToTransparentIO, which drains that cache into a TransparentIO stream. The spooler
 * tests a sink, puts chunks into it, and suspends or wakes it. The sink writes one chunk per
 * output readiness and calls the spooler's spool when its cache has emptied, when it has finished
 * or failed, and on time-out. start and stop guard the subclass hooks with running_, so stop may
 * be called more than once. The inactivity timer is started and stopped together with output
 * registration.
 */
#include "common/spool/to.h"

#include <cstring>
#include <string>

#include "common/spool/spooler.h"
#include "common/utils/zrassert.h"

namespace {
const char* const kToPath = "src/common/spool/to";
const char* const kTioPath = "src/common/spool/totransparentio";
}  // namespace

To::To()
    : DcError(kNoError),
      spooler_(nullptr),
      state_(OK),
      running_(false),
      maxwrite_(1),
      maxcache_(0) {
  // Building a sink without its sizes is a fatal assertion; only the three-argument constructor is
  // usable.
  ZR_ASSERT(false, "To::To() called", kToPath);
}

To::To(Spooler* spooler, int32_t maxwrite, int32_t maxcache)
    : DcError(kNoError),
      spooler_(spooler),
      state_(OK),
      running_(false),
      maxwrite_(maxwrite),
      maxcache_(maxcache) {
  ZR_ASSERT(maxwrite > 0, "To::To(): maxwrite <= 0", kToPath);
  ZR_ASSERT(maxcache >= 0, "To::To(): maxcache < 0", kToPath);
}

To::~To() { ZR_ASSERT(!running_, "To::~To(): this still running_", kToPath); }

void To::setSpooler(Spooler* s) {
  ZR_ASSERT(spooler_ == nullptr, "To::setSpooler(): spooler already set", kToPath);
  ZR_ASSERT(s != nullptr, "To::setSpooler(): nil Spooler", kToPath);
  spooler_ = s;
}

void To::start() {
  ZR_ASSERT(!running_, "To::start(): this already running_", kToPath);
  start_();
  running_ = true;
}

void To::stop() {
  zr_trace("To::stop()");
  // stop_ runs only while running, so stopping an already stopped sink does nothing.
  if (running_) stop_();
  running_ = false;
}

const DcError& To::error(const DcError& e) {
  DcError::operator=(e);
  // A non-failing e still replaces the stored error, but state_ is left as it was.
  if (e.failed()) state_ = DCERROR;
  return e;
}

// ---------------------------------------------------------------------------
// ToTransparentIO

ToTransparentIO::ToTransparentIO(Spooler* spooler, const TransparentIOPtr& io, int32_t timeout,
                                 int32_t maxwrite, int32_t maxcache)
    : To(spooler, maxwrite, maxcache), io_(io), finished_(false), timeout_(timeout) {
  ZR_ASSERT(io_.ok(), "ToTransparentIO::ToTransparentIO(): io not ok", kTioPath);
  ZR_ASSERT(maxcache >= 1, "ToTransparentIO::ToTransparentIO(): zero cache size", kTioPath);
  // The timer is always made; with a timeout of 0 or less its interval is 0 and start_timer_ never
  // starts it.
  timer_ = new ZRTimer(TimeVal(timeout > 0 ? timeout : 0, 0), this);
}

ToTransparentIO::ToTransparentIO(Spooler* spooler, int32_t timeout, int32_t maxwrite,
                                 int32_t maxcache)
    : To(spooler, maxwrite, maxcache), finished_(false), timeout_(timeout) {
  ZR_ASSERT(maxcache >= 1, "ToTransparentIO::ToTransparentIO(): zero cache size", kTioPath);
  timer_ = new ZRTimer(TimeVal(timeout > 0 ? timeout : 0, 0), this);
}

ToTransparentIO::~ToTransparentIO() {
  zr_trace("ToTransparentIO::~ToTransparentIO()");
  if (timer_->running()) timer_->stop();
  timer_ = ZRTimerPtr();
  io_ = TransparentIOPtr();
}

void ToTransparentIO::set_io_(const TransparentIOPtr& io) {
  ZR_ASSERT(io.ok(), "ToTransparentIO::set_io_(): io not set", kTioPath);
  ZR_ASSERT(!io_.ok(), "ToTransparentIO::set_io_(): already set", kTioPath);
  io_ = io;
}

int ToTransparentIO::test() {
  ZR_ASSERT(running(), "ToTransparentIO::test() called before started", kTioPath);
  const int s = state();
  if (s == FINISHED || s == DCERROR) return s;
  ZR_ASSERT(cached() <= maxcache(), "To::test(): more than maxcache_ in datalist_", kTioPath);
  // WAIT exactly when the cache is full: with maxcache 4 and 4 chunks held, the spooler suspends
  // its source; with 3 held, the sink takes one more.
  return cached() == maxcache() ? static_cast<int>(WAIT) : static_cast<int>(OK);
}

int ToTransparentIO::put(const SpoolDataPtr& dp, bool finished) {
  if (verbose_flag) zr_trace_num("ToTransparentIO::put(): finished: ", finished ? 1 : 0);
  ZR_ASSERT(finished || dp.ok(), "ToTransparentIO::put(): ! (finished||!finished&&dp.ok())",
            kTioPath);
  ZR_ASSERT(state() != DCERROR && state() != FINISHED,
            "ToTransparentIO::put(): state()==To::DCERROR || state()==To::FINISHED", kTioPath);
  ZR_ASSERT(cached() < maxcache(), "ToTransparentIO::put(): called though no space left", kTioPath);
  // finished is remembered so that outputReady can finish the sink once the last cached chunk is
  // written.
  finished_ = finished;
  // A marker without bytes, or a chunk the subclass ignores, adds nothing to the cache.
  if (dp.ok() && !ignore_(dp)) append_(dp);
  // Nothing is left to write: for example, when the final end marker arrives with an empty cache,
  // the sink finishes at once.
  if (finished_ && cached() == 0) {
    state_ = FINISHED;
    return FINISHED;
  }
  return OK;
}

void ToTransparentIO::start_() {
  ZR_ASSERT(io_.ok(), "ToTransparentIO::start_(): got no destination", kTioPath);
  io_->registerOutput(this);
  start_timer_();
}

void ToTransparentIO::stop_() {
  // io_ may be unset when the sink was built without a stream and is stopped before set_io_.
  if (io_.ok()) io_->registerOutput(nullptr);
  stop_timer_();
}

void ToTransparentIO::suspend_() {
  ZR_ASSERT(io_.ok(), "ToTransparentIO::suspend_(): got no destination", kTioPath);
  // A sink that still has chunks cached keeps writing them even while the source has nothing.
  if (cached() > 0) return;
  zr_trace("ToTransparentIO::suspend_(): got no data, suspending actually");
  io_->registerOutput(nullptr);
  stop_timer_();
}

void ToTransparentIO::wakeup_() {
  ZR_ASSERT(io_.ok(), "ToTransparentIO::wakeup_(): got no destination", kTioPath);
  // A stream that already reports a writer is left alone, so a sink that kept writing is not
  // registered again and its timer is not restarted.
  if (io_->writer() != nullptr) return;
  zr_trace("ToTransparentIO::wakeup_(): got no data, have to actually wakeup");
  io_->registerOutput(this);
  start_timer_();
}

void ToTransparentIO::outputReady(TransparentIO* io) {
  ZR_ASSERT(io == io_.ptr(), "ToTransparentIO::outputReady(): wrong file number", kTioPath);
  ZR_ASSERT(running(), "ToTransparentIO::outputReady() called before started", kTioPath);
  // Each output readiness restarts the inactivity timer.
  reset_timer_();
  // An empty cache means the sink is asking for data; the pass either puts a chunk into it or
  // suspends it.
  if (cached() == 0) {
    ZR_ASSERT(spooler_ != nullptr, "ToTransparentIO::outputReady(): spooler_ nil", kTioPath);
    zr_trace("ToTransparentIO::outputReady(): spool() to get new data");
    spooler_->spool();
    return;
  }
  if (!write_()) {
    zr_trace("ToTransparentIO::outputReady(): spool() because of an error");
    ZR_ASSERT(failed(),
              "ToTransparentIO::outputReady(): write_() failed and error not set by derived class",
              kTioPath);
    spooler_->spool();
    return;
  }
  if (verbose_flag) {
    std::string line = "ToTransparentIO::outputReady(): write_() successful (remaining data: " +
                       std::to_string(cached()) + ")";
    zr_trace(line.c_str());
  }
  // The finished flag came with an earlier put; after the last write the sink reports FINISHED to
  // a pass that stops and drops it.
  if (cached() == 0 && finished_) {
    state_ = FINISHED;
    zr_trace("ToTransparentIO::outputReady(): spool() to notify of having finished");
    spooler_->spool();
    return;
  }
  state_ = OK;
}

bool ToTransparentIO::write_() {
  if (verbose_flag) {
    std::string line = std::string("ToTransparentIO::write_() (") + className() + ")";
    zr_trace(line.c_str());
  }
  ZR_ASSERT(cached() > 0, "ToTransparentIO::write_(): called though datalist_ empty", kTioPath);
  SpoolDataPtr dp;
  // The chunk is taken off the front; after a full write nothing of it stays cached.
  takeFront_(dp);
  ZR_ASSERT(dp.ok(), "ToTransparentIO::write_(): dp is empty", kTioPath);
  ZR_ASSERT(io_.ok(), "ToTransparentIO::write_(): IO not ok", kTioPath);
  const int n = io_->write(dp.bytes(), dp.size());
  if (n < 0) {
    zr_trace("ToTransparentIO::write_(): could not write");
    error(DcError(kSocketWrite));
    return false;
  }
  // For a partial write with a 100-byte chunk and n = 40, bytes 40 to 99 are copied into a new
  // 60-byte chunk put back in front. The next readiness continues where this one stopped, and the
  // cache count is unchanged.
  if (n < dp.size()) {
    zr_trace("ToTransparentIO::write_(): putting back rest");
    const int32_t rest = dp.size() - n;
    char* block = new char[rest];
    std::memcpy(block, dp.bytes() + n, rest);
    putBack_(SpoolDataPtr(block, rest, 0));
  }
  zr_trace("ToTransparentIO::write_(): return true");
  return true;
}

void ToTransparentIO::timerExpired(ZRTimer*, const TimeVal&) {
  zr_trace("ToTransparentIO::timerExpired()");
  // After the error, the pass drops this sink and the other sinks continue.
  error(DcError(kJobTimeout));
  ZR_ASSERT(spooler_ != nullptr, "ToTransparentIO::timerExpired(): spooler_ nil", kTioPath);
  zr_trace("ToTransparentIO::timerExpired(): spool()");
  spooler_->spool();
}

void ToTransparentIO::start_timer_() {
  if (timeout_ <= 0) return;
  zr_trace("ToTransparentIO::start_timer_()");
  // Stopping first makes the timer restart its full interval instead of keeping a running one.
  if (timer_->running()) timer_->stop();
  timer_->start();
}

void ToTransparentIO::stop_timer_() {
  if (timeout_ <= 0) return;
  zr_trace("ToTransparentIO::stop_timer_()");
  if (timer_->running()) timer_->stop();
}

void ToTransparentIO::reset_timer_() {
  zr_trace("ToTransparentIO::reset_timer_()");
  stop_timer_();
  start_timer_();
}
