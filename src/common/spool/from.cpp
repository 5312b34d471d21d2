/*
 * Implements the spool source base: arguments copied from FromArgs, guards around the subclass
 * hooks for start, stop, suspend and wakeup, and get(), which drains the chunk queue and calls
 * try_read_ whenever the queue is empty and the state is OK. Every producer path goes through
 * flush_, which queues the document header once before the first data chunk when refno_ is 0 or
 * more, splits raw bytes into chunks and sets the state to OK. FromElsewhere reads one chunk per
 * call, marks the chunk that ends the data, hands it to process_data_ and runs a spool pass on
 * start.
 */
#include "common/spool/from.h"

#include <cstdio>
#include <cstring>

#include "common/spool/spooler.h"
#include "common/utils/buffer.h"
#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/spool/from";

void trace_num(const char* text, long n) {
  if (verbose_flag) zr_trace_num(text, n);
}
}  // namespace

From::From()
    : DcError(kNoError),
      state_(WAIT),
      spooler_(nullptr),
      refno_(-1),
      chunksize_(4096),
      maxdata_(20),
      running_(false),
      suspended_(false),
      header_flushed_(false) {
  // The initializers still run, so the members hold their defaults until the assertion fires.
  ZR_ASSERT(false, "From::From() called", kPath);
}

From::From(const FromArgs& args)
    : DcError(kNoError),
      state_(WAIT),
      spooler_(nullptr),
      refno_(-1),
      chunksize_(4096),
      maxdata_(20),
      running_(false),
      suspended_(false),
      header_flushed_(false) {
  init_(args);
}

From::~From() { ZR_ASSERT(!running_, "From::~From(): this still running_", kPath); }

void From::init_(const FromArgs& args) {
  ZR_ASSERT(!running_, "From::init_(): already running", kPath);
  spooler_ = args.spooler;
  refno_ = args.refno;
  chunksize_ = args.chunksize;
  maxdata_ = args.maxdata;
  header_ = args.header;
  initial_ = args.data;
}

void From::setSpooler(Spooler* s) {
  ZR_ASSERT(spooler_ == nullptr, "From::setSpooler(): spooler_ already set", kPath);
  ZR_ASSERT(s != nullptr, "From::setSpooler(): nil Spooler", kPath);
  spooler_ = s;
}

// Initial chunks are processed before running_ is set, and state_ ends up as the state
// process_data_ gave for the last one.
void From::start() {
  zr_trace("From::start()");
  ZR_ASSERT(!running_, "From::start(): this already running_", kPath);
  if (initial_.count() > 0) {
    zr_trace("From::start(): consuming user supplied data");
    SpoolDataPtr dp;
    while (initial_.removeFirst(dp)) state_ = process_data_(dp);
  }
  // get() asserts running_, so the flag must be set before start_ can lead to a get().
  running_ = true;
  // A synchronous source may end the transfer inside start_, and with it
  // the last reference to this source.
  start_();
}

void From::stop() {
  if (!running_) return;
  if (verbose_flag) {
    std::string line = std::string("From::stop(): this is a ") + className();
    zr_trace(line.c_str());
  }
  stop_();
  // running_ is cleared only after stop_ has run.
  running_ = false;
}

void From::suspend() {
  if (suspended_) return;
  suspended_ = true;
  suspend_();
}

void From::wakeup() {
  if (!suspended_) return;
  suspended_ = false;
  wakeup_();
}

int From::get(SpoolDataPtr& dp) {
  zr_trace("From::get()");
  ZR_ASSERT(running_, "From::get() called before start()ed", kPath);
  for (;;) {
    trace_num("From::get(): datalist_.count()==", datalist_.count());
    // With two chunks queued and state FINISHED, the first get gives chunk 1 with OK, the second
    // gives chunk 2 with FINISHED, and a third gives a nil chunk with FINISHED.
    if (datalist_.removeFirst(dp)) return datalist_.count() > 0 ? static_cast<int>(OK) : state();
    if (failed() || state_ != OK) {
      dp.clear();
      return state();
    }
    // try_read_ must leave a chunk, a non-OK state or an error; otherwise this loop repeats.
    try_read_();
  }
}

const DcError& From::error(const DcError& e) {
  DcError::operator=(e);
  // A non-failed e clears the stored error but leaves state_ as it was.
  if (e.failed()) state_ = ERROR;
  return e;
}

void From::flush_header_if_due_(const char* who) {
  // header_flushed_ makes the header go out at most once per source.
  if (refno_ < 0 || header_flushed_) return;
  if (verbose_flag) {
    std::string line = std::string(who) + ": have to flush header first";
    zr_trace(line.c_str());
  }
  // The refno is written into the header whether it is the template or the default.
  ZRDcHeader h = header_.complete() ? header_ : ZRDcHeader(0);
  h.refno(refno_);
  flush_(h);
  header_flushed_ = true;
}

void From::flush_(const char* p, int32_t len, int32_t flags) {
  trace_num("From::flush_(const char*,int,int): refno: ", refno_);
  // An empty flush queues nothing, not even the header, and leaves the state alone.
  if (len <= 0) return;
  flush_header_if_due_("From::flush_(const char*,int,int)");
  for (int32_t at = 0; at < len;) {
    // With len 10000 and chunksize_ 4096 the chunks are 4096, 4096 and 1808 bytes.
    const int32_t n = len - at < chunksize_ ? len - at : chunksize_;
    char* block = new char[n];
    std::memcpy(block, p + at, n);
    datalist_.append(SpoolDataPtr(block, n, flags));
    at += n;
  }
  state_ = OK;
}

void From::flush_(const RString& s, int32_t flags) {
  trace_num("From::flush_(const RString&,int): refno: ", refno_);
  flush_(s.chars(), s.length(), flags);
}

void From::flush_(const SpoolDataPtr& dp) {
  trace_num("From::flush_(const SpoolDataPtr&): refno: ", refno_);
  ZR_ASSERT(dp.ok(), "From::flush_(const SpoolDataPtr&): dp not ok()", kPath);
  flush_header_if_due_("From::flush_(const SpoolDataPtr&)");
  datalist_.append(dp);
  state_ = OK;
}

void From::flush_(const ZRDcHeader& h) {
  zr_trace("From::real_flush_()");
  OBuffer out(64);
  h.write(out);
  const int32_t n = out.length();
  // release() hands the buffer's bytes to the chunk without a copy.
  char* block = out.release();
  datalist_.append(SpoolDataPtr(block, n, SpoolDataPtr::kHeader));
}

// ---------------------------------------------------------------------------
// FromElsewhere

void FromElsewhere::read_one_(const char* who) {
  SpoolDataPtr dp;
  if (read_(dp)) {
    dp.setFlag(SpoolDataPtr::kEnd);
  } else if (!dp.ok()) {
    ZR_ASSERT(failed(), who, kPath);
    return;
  }
  state_ = process_data_(dp);
}

void FromElsewhere::start_() {
  zr_trace("FromElsewhere::start_()");
  // With initial chunks queued, get drains them before any read is needed.
  if (queued() == 0) read_one_("FromElsewhere::start_(): read_() did not set error");
  ZR_ASSERT(spooler() != nullptr, "FromElsewhere::start_(): spooler_ nil", kPath);
  spooler()->spool();
}

void FromElsewhere::try_read_() {
  zr_trace("FromElsewhere::try_read_()");
  ZR_ASSERT(!failed() && state_ == OK, "FromElsewhere::try_read_() called though not OK", kPath);
  ZR_ASSERT(queued() == 0, "FromElsewhere::try_read_() called though data present", kPath);
  read_one_("FromElsewhere::try_read_(): read_() did not set error");
}
