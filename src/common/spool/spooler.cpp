/*
 * Runs the transfer from one source to its sinks: from and to wire the parts and point them back
 * at this spooler, begin starts the sinks and then the source, end stops them, and spool is the
 * pass every part calls from its event handlers. A pass loops: it polls the sinks, drops those
 * that finished or failed, and then ends the transfer, suspends the source or the sinks, or takes
 * one chunk from the source and puts it to every remaining sink. finished_ records that the source
 * has delivered its last chunk; after that, passes only wait for the sinks to drain. done() is the
 * last action of an ending pass.
 */
#include "common/spool/spooler.h"

#include <string>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/spool/spooler";

// The line is built only when verbose_flag is set, so the string work is skipped otherwise.
void trace2(const char* a, const char* b, const char* c) {
  if (!verbose_flag) return;
  std::string line = std::string(a) + b + c;
  zr_trace(line.c_str());
}

std::string indexed(const char* head, int32_t i, const char* tail) {
  return std::string(head) + std::to_string(i) + tail;
}
}  // namespace

Spooler::Spooler() : DcError(kNoError), running_(false), finished_(false), bytes_(0) {}

Spooler::~Spooler() {
  if (verbose_flag) {
    std::string line = "Spooler::~Spooler(): spooled " + std::to_string(bytes_) + " bytes";
    zr_trace(line.c_str());
  }
  // Destroying a running spooler stops its source and sinks; end returns at once when the spooler
  // is not running.
  end();
}

void Spooler::from(const FromPtr& f) {
  ZR_ASSERT(!from_.ok(), "Spooler::from(): from_ already set", kPath);
  ZR_ASSERT(f.ok(), "Spooler::from(): f not ok()", kPath);
  // A part that already points to a spooler keeps that pointer; this spooler still holds a counted
  // reference to it.
  if (f->spooler() == nullptr) f->setSpooler(this);
  from_ = f;
}

void Spooler::to(const ToPtr& t) {
  ZR_ASSERT(t.ok(), "Spooler::to(): t not ok()", kPath);
  if (t->spooler() == nullptr) t->setSpooler(this);
  tolist_.append(t);
}

void Spooler::begin() {
  zr_trace("Spooler::begin()");
  ZR_ASSERT(!running_, "Spooler::begin(): this already running_", kPath);
  ZR_ASSERT(from_.ok(), "Spooler::begin(): from_ not set", kPath);
  ZR_ASSERT(tolist_.count() > 0, "Spooler::begin(): nothing to spool to", kPath);
  running_ = true;
  for (int32_t i = 0; i < tolist_.count(); ++i) {
    if (!tolist_[i].ok())
      zr_assert_fail(indexed("Spooler::begin(): To #", i, " not set").c_str(), kPath, __LINE__);
    tolist_[i]->start();
  }
  // Keeps the source alive through a pass that ends the transfer in start.
  FromPtr f = from_;
  f->start();
}

void Spooler::end() {
  zr_trace("Spooler::end()");
  if (!running_) {
    zr_trace("Spooler::end(): not yet running_ ");
    return;
  }
  for (int32_t i = 0; i < tolist_.count(); ++i) {
    if (!tolist_[i].ok())
      zr_assert_fail(indexed("Spooler::end(): To #", i, " not set").c_str(), kPath, __LINE__);
    tolist_[i]->stop();
  }
  ZR_ASSERT(from_.ok(), "Spooler::end(): from_ not set though running_", kPath);
  from_->stop();
  running_ = false;
}

void Spooler::spool() {
  zr_trace("Spooler::spool()");
  for (;;) {
    ZR_ASSERT(tolist_.count() > 0, "Spooler::spool(): called though tolist_ empty", kPath);

    // Poll the sinks: keep those that can go on, drop finished and failed.
    RArray<ToPtr> kept;
    int32_t waiting = 0;
    for (int32_t i = 0; i < tolist_.count(); ++i) {
      ToPtr t = tolist_[i];
      switch (t->test()) {
        case To::OK:
          zr_trace("Spooler::spool(): test = OK");
          kept.append(t);
          break;
        case To::WAIT:
          zr_trace("Spooler::spool(): test = WAIT");
          kept.append(t);
          ++waiting;
          break;
        case To::FINISHED:
          if (verbose_flag) {
            std::string line = std::string("Spooler::spool(): test==FINISHED (") + t->className() +
                               "), refcount: " + std::to_string(t->count());
            zr_trace(line.c_str());
          }
          t->stop();
          break;
        case To::DCERROR:
          trace2("Spooler::spool(): test==ERROR (", t->className(), ")");
          ZR_ASSERT(t->failed(), "Spooler::spool(): To::test() returned ERROR though no error set",
                    kPath);
          t->stop();
          break;
        default:
          ZR_ASSERT(false, "Spooler::spool(): bad return value from To::test()", kPath);
      }
    }
    tolist_ = kept;

    // Every sink has ended (for example one finished and one failed): the transfer is over even if
    // the source still has data.
    if (tolist_.count() == 0) {
      zr_trace("Spooler::spool(): finished (nothing to spool to anymore)");
      from_->stop();
      done();  // may destroy this spooler
      return;
    }
    // One full sink holds back all of them: with sink A at OK and sink B at WAIT, waiting is 1, no
    // chunk is taken, and the source is suspended until B makes room and calls spool again.
    if (waiting > 0) {
      zr_trace("Spooler::spool(): at least one sink waiting. suspending my From");
      from_->suspend();
      return;
    }
    // The source has already given its last chunk; this pass returns, and the sinks' own spool
    // calls end the transfer once they drain or fail.
    if (finished_) {
      zr_trace("Spooler::spool(): finished_ and not all To's done");
      return;
    }

    // The source is woken before each get, which undoes a suspension from an earlier pass.
    from_->wakeup();
    SpoolDataPtr dp;
    switch (from_->get(dp)) {
      case From::OK:
        zr_trace("Spooler::spool(): from_->get(): OK");
        break;
      case From::WAIT:
        zr_trace("Spooler::spool(): from_->get(): WAIT");
        // The source has nothing now: every sink is suspended, and the source's next event runs a
        // pass again.
        for (int32_t i = 0; i < tolist_.count(); ++i) {
          if (!tolist_[i].ok())
            zr_assert_fail(indexed("Spooler::spool(): tolist_[", i, "] not ok").c_str(), kPath,
                           __LINE__);
          tolist_[i]->suspend_();
        }
        return;
      case From::FINISHED:
        trace2("Spooler::spool(): from_->get(): FINISHED (was a ", from_->className(), ")");
        // The last chunk, possibly a marker without bytes, is still delivered below with finished
        // set, so the sinks can finish once they have drained.
        finished_ = true;
        from_->suspend();
        break;
      case From::ERROR:
        ZR_ASSERT(from_->failed(), "Spooler::spool(): from_ OK though state indicates an error",
                  kPath);
        if (verbose_flag) {
          std::string line = "Spooler::spool(): from_->get(): ERROR (" +
                             std::to_string(DcErrorBase::dcCode(from_->value())) + ")";
          zr_trace(line.c_str());
        }
        // The source's error becomes the spooler's, and every part is stopped before done.
        DcError::operator=(static_cast<const DcError&>(*from_));
        from_->stop();
        for (int32_t i = 0; i < tolist_.count(); ++i) tolist_[i]->stop();
        done();  // may destroy this spooler
        return;
      default:
        ZR_ASSERT(false, "Spooler::spool(): bad return value from From::get()", kPath);
    }

    // bytes_ counts each chunk once, whatever the number of sinks; a marker without bytes adds 0.
    bytes_ += dp.size();
    for (int32_t i = 0; i < tolist_.count(); ++i) {
      ToPtr t = tolist_[i];
      // Each sink is woken before put, so one suspended by an earlier WAIT registers for output
      // again.
      t->wakeup_();
      // Every sink gets the same chunk reference; sinks that answer FINISHED or DCERROR are
      // dropped by the next loop's poll.
      const int r = t->put(dp, finished_);
      ZR_ASSERT(r != To::WAIT, "Spooler::spool(): To::WAIT returned from To::put()", kPath);
      ZR_ASSERT(r == To::OK || r == To::FINISHED || r == To::DCERROR,
                "Spooler::spool(): bad return value from To::put()", kPath);
    }
  }
}
