// Spooler: moves the chunks of one source to one or more sinks inside the
// event loop, with back-pressure both ways.
//
// Sources and sinks call spool() from their event handlers whenever
// something changed; one pass moves chunks until a sink is full (the source
// is suspended), the source has nothing (the sinks are suspended) or the
// transfer ended. Every sink receives every chunk, in order, and all sinks
// share the same chunk (one reference each, never a copy).
//
// A sink that fails is stopped and dropped, the others go on and the
// spooler's error stays clear. A source that fails ends the transfer at once:
// source and sinks are stopped and the source's error becomes the spooler's
// (the spooler is a DcError). done() runs exactly once per transfer, as the
// last action of the pass that ended it; a subclass may destroy the spooler
// there. bytes() counts each chunk taken from the source once.
//
// Ownership: counted (SpoolerPtr) or a subclass that destroys itself in
// done(). The spooler holds counted references to its source and sinks,
// which point back to it without one. The destructor ends a running
// transfer. Misuse and impossible answers of test, get and put are fatal
// assertions. Trace lines go to standard error only while verbose_flag is
// set.
#ifndef ZR_COMMON_SPOOL_SPOOLER_H
#define ZR_COMMON_SPOOL_SPOOLER_H

#include <cstdint>

#include "common/errorhandler/dcerror.h"
#include "common/spool/from.h"
#include "common/spool/to.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"

class Spooler : public virtual RefCounted, public DcError {
 public:
  Spooler();
  ~Spooler() override;
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // REQUIRES: no source yet, f set.
  void from(const FromPtr& f);
  // REQUIRES: t set; all sinks come before begin.
  void to(const ToPtr& t);
  // Starts the sinks in order, then the source (which may spool at once).
  void begin();
  // Stops sinks and source when running.
  void end();
  // One pass; called by sources and sinks only.
  void spool();
  // Called once when the transfer has ended.
  virtual void done() {}

  int64_t bytes() const { return bytes_; }
  bool finished() const { return finished_; }
  bool running() const { return running_; }
  const FromPtr& source() const { return from_; }
  int32_t sinks() const { return tolist_.count(); }

 private:
  FromPtr from_;
  RArray<ToPtr> tolist_;
  bool running_;
  bool finished_;
  int64_t bytes_;
};

typedef SmartPtr<Spooler> SpoolerPtr;

#endif
