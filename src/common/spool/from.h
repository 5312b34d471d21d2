// Spool sources: the abstract source From and its synchronous variant
// FromElsewhere.
//
// A source produces the chunks (SpoolDataPtr) of one document and hands them
// to its Spooler through get(), first in, first out. Every chunk reaches the
// source's queue through flush_, so that the document data header (when the
// reference number is 0 or more) is queued once and before the first data
// chunk. get() answers OK while more chunks are queued and the source's
// state with the last one: FINISHED or ERROR come together with the last
// queued chunk, or with a nil chunk when nothing is left.
//
// States: OK 0, WAIT 1, FINISHED 2, ERROR 3. state() is ERROR while the
// source's own DcError (it is one) holds a failure, else state_.
//
// Ownership: sources are counted (FromPtr); the spooler holds one reference
// and the source points back to it without one. A source must be stopped
// before it is destroyed. start() of a synchronous source runs a spool pass
// before it returns, which may release the last reference to the source, so
// start() touches nothing of the source after start_().
//
// Misuse (getting before start, starting twice, flushing a nil chunk,
// setting the spooler twice, destroying a running source) is a fatal
// assertion. Trace lines go to standard error only while verbose_flag is set.
#ifndef ZR_COMMON_SPOOL_FROM_H
#define ZR_COMMON_SPOOL_FROM_H

#include <cstdint>

#include "common/errorhandler/dcerror.h"
#include "common/kestova/zrdcheader.h"
#include "common/spool/spooldata.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class Spooler;

// The construction arguments of every source; a plain value (copies share
// the initial chunks).
struct FromArgs {
  FromArgs() : spooler(nullptr), refno(-1), chunksize(4096), maxdata(20) {}
  FromArgs(Spooler* s, int32_t r, int32_t c, int32_t m)
      : spooler(s), refno(r), chunksize(c), maxdata(m) {}

  Spooler* spooler;
  // Written into the header; negative: no header is emitted.
  int32_t refno;
  // Largest chunk made of bytes given to flush_; the read size of readers.
  int32_t chunksize;
  // Queued chunks at which a reading source calls its queue full (a trace).
  int32_t maxdata;
  // Template of the header; an incomplete one gives way to a default header.
  ZRDcHeader header;
  // Handed to process_data_ in order before the source starts producing.
  SpoolDataList data;
};

class From : public virtual RefCounted, public DcError {
 public:
  enum State { OK = 0, WAIT = 1, FINISHED = 2, ERROR = 3 };

  // Fatal assertion: a source needs its arguments.
  From();
  explicit From(const FromArgs& args);
  ~From() override;
  From(const From&) = delete;
  From& operator=(const From&) = delete;

  // REQUIRES: no spooler yet, s not nil.
  void setSpooler(Spooler* s);
  // Initial chunks through process_data_, then running, then start_().
  // REQUIRES: not running.
  void start();
  void stop();
  // Idempotent: suspend_/wakeup_ run only on a change.
  void suspend();
  void wakeup();
  // The next chunk into dp, and OK, or the state with the last one.
  // REQUIRES: running.
  virtual int get(SpoolDataPtr& dp);
  virtual const char* className() const = 0;

  // Stores e as the source's error; a failure makes the state ERROR.
  const DcError& error(const DcError& e);
  int state() const { return failed() ? ERROR : state_; }
  void setState(int s) { state_ = s; }

  bool running() const { return running_; }
  bool suspended() const { return suspended_; }
  int32_t queued() const { return datalist_.count(); }
  Spooler* spooler() const { return spooler_; }
  int32_t refno() const { return refno_; }
  int32_t chunksize() const { return chunksize_; }
  int32_t maxdata() const { return maxdata_; }
  ZRDcHeader header() const { return header_; }

 protected:
  virtual void start_() = 0;
  virtual void stop_() = 0;
  virtual void suspend_() = 0;
  virtual void wakeup_() = 0;
  // Called by get with an empty queue and state OK: leaves a chunk queued,
  // a state other than OK, or an error set.
  virtual void try_read_() = 0;
  // One chunk into dp; true at the end of the data.
  virtual bool read_(SpoolDataPtr& dp) = 0;
  // Accepts one chunk (normally through flush_); answers the new state.
  virtual int process_data_(SpoolDataPtr& dp) = 0;

  // Copies the bytes into chunks of at most chunksize_ bytes with flags.
  void flush_(const char* p, int32_t len, int32_t flags);
  void flush_(const RString& s, int32_t flags);
  // Queues dp itself (shared). REQUIRES: dp.ok().
  void flush_(const SpoolDataPtr& dp);
  // Queues the header's text as one chunk with flag 1.
  void flush_(const ZRDcHeader& h);

  int state_;

 private:
  void init_(const FromArgs& args);
  void flush_header_if_due_(const char* who);

  Spooler* spooler_;
  int32_t refno_;
  int32_t chunksize_;
  int32_t maxdata_;
  ZRDcHeader header_;
  SpoolDataList initial_;
  bool running_;
  bool suspended_;
  bool header_flushed_;
  SpoolDataList datalist_;
};

typedef SmartPtr<From> FromPtr;

// A source whose data is read on demand, synchronously, inside the spool
// pass: start_ reads the first chunk (unless initial chunks are queued) and
// calls spool; try_read_ reads the next one. Subclasses give className,
// read_ and process_data_.
class FromElsewhere : public From {
 public:
  explicit FromElsewhere(const FromArgs& args) : From(args) {}
  ~FromElsewhere() override {}

 protected:
  void start_() override;
  void stop_() override {}
  void suspend_() override {}
  void wakeup_() override {}
  void try_read_() override;

 private:
  // Reads one chunk and stores process_data_'s state; who names the caller
  // in the assertion of a read that neither ended nor set the error.
  void read_one_(const char* who);
};

#endif
