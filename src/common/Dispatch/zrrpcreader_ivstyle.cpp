/*
 * Dispatches each complete incoming request to a function chosen by its request number from a
 * table of count_ slots. The reader is its own user, so it runs in active mode: zrRpcIReady takes
 * the request with read() and passes it to execute, which looks up the slot and calls it.
 * Functions are installed with setFunction; empty slots and numbers outside the table are traced
 * and skipped. A failed negotiation or an ended connection is reported through connectionClosed,
 * the first from a zero timer.
 */
#include "common/Dispatch/zrrpcreader_ivstyle.h"

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/zrrpcreader_ivstyle";

// Every slot starts nil so execute can tell unset numbers; a count of 0 gives a table that rejects
// every request.
ZRRpcIVFunction* newTable(int count) {
  ZR_ASSERT(count >= 0, "ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(): negative count", kPath);
  ZRRpcIVFunction* table = new ZRRpcIVFunction[count];
  for (int i = 0; i < count; ++i) table[i] = nullptr;
  return table;
}

}  // namespace

// Passing this as user makes the base constructor leave the reader R_NOTINIT, to become active
// once init_ succeeds.
ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(const TransparentIOPtr& io, int count,
                                         const ZRRpcNegotiaterPtr& negotiater)
    : ZRRpcReader(io, this),
      count_(count),
      table_(newTable(count)),
      errorTimer_(new ZRTimer(TimeVal(0, 0), this)) {
  zr_trace(
      "ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(const TransparentIOPtr&,int,const "
      "ZRRpcNegotiaterPtr&)");
  ZR_ASSERT(negotiater.ok(), "ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(): nil negotiater", kPath);
  init_(negotiater);
}

ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(const TransparentIOPtr& io, int count)
    : ZRRpcReader(io, this),
      count_(count),
      table_(newTable(count)),
      errorTimer_(new ZRTimer(TimeVal(0, 0), this)) {
  zr_trace("ZRRpcReader_IVStyle::ZRRpcReader_IVStyle(const TransparentIOPtr&,int)");
}

ZRRpcReader_IVStyle::~ZRRpcReader_IVStyle() {
  exit_();
  delete[] table_;
}

// Only a negotiater in NEG_NOTINIT is handled; with any other status this returns at once and the
// reader stays R_NOTINIT. On NEG_DONE the base init_ makes it R_SUSPENDED and start() registers
// it.
void ZRRpcReader_IVStyle::init_(const ZRRpcNegotiaterPtr& negotiater) {
  zr_trace("ZRRpcReader_IVStyle::init_()");
  if (negotiater->status() != ZRRpcNegotiater::NEG_NOTINIT) return;
  zr_trace("ZRRpcReader_IVStyle::init_(): have to negotiate");
  ZRRpcNegotiaterPtr keep(negotiater);
  switch (keep->doIt(nullptr)) {
    case ZRRpcNegotiater::NEG_DONE:
      ZRRpcReader::init_(keep);
      start();
      return;
    case ZRRpcNegotiater::NEG_INPROGRESS:
      ZR_ASSERT(false, "ZRRpcReader_IVStyle::init_(): NEG_INPROGRESS", kPath);
    case ZRRpcNegotiater::NEG_NOTINIT:
      ZR_ASSERT(false, "ZRRpcReader_IVStyle::init_(): NEG_NOTINIT", kPath);
    case ZRRpcNegotiater::NEG_CLOSED:
      zr_trace("ZRRpcReader_IVStyle::init_(): NEG_CLOSED");
      break;
    default:
      zr_trace("ZRRpcReader_IVStyle::init_(): NEG_PROTOCOL");
      break;
  }
  // Announced from the loop, once the derived object is complete.
  errorTimer_->adjust(TimeVal(0, 0));
  errorTimer_->start();
}

// stop() is a fatal assertion in R_SUSPENDED, so it is called only when active; stopping the timer
// keeps it from firing on a destroyed reader.
void ZRRpcReader_IVStyle::exit_() {
  zr_trace("ZRRpcReader_IVStyle::exit_()");
  if (state() == R_ACTIVE) stop();
  if (errorTimer_->running()) errorTimer_->stop();
}

void ZRRpcReader_IVStyle::setFunction(int number, ZRRpcIVFunction function) {
  ZR_ASSERT(number >= 0 && number < count_,
            "ZRRpcReader_IVStyle::setFunction(): number out of range", kPath);
  table_[number] = function;
}

ZRRpcReader_IVStyle* ZRRpcReader_IVStyle::readerFor(KV_UL32) { return this; }

void ZRRpcReader_IVStyle::zrRpcIReady(ZRRpcReader* reader) {
  ZR_ASSERT(reader == static_cast<ZRRpcReader*>(this),
            "ZRRpcReader_IVStyle::zrRpcIReady(): its not me (huh?)", kPath);
  zr_trace("ZRRpcReader_IVStyle::zrRpcIReady()");
  ZRRpcIRequestPtr request;
  // False means R_CLOSED or R_ERROR, where stop() does nothing; the loss of the connection is then
  // reported.
  if (!read(request)) {
    stop();
    connectionClosed();
    return;
  }
  ZR_ASSERT(request.ok(), "ZRRpcReader_IVStyle::zrRpcIReady(): nil request though read() said ok",
            kPath);
  execute(readerFor(request->reference()), request);
}

// Returns false, with nothing but a trace, for a nil reader, a number outside the table or an
// empty slot; zrRpcIReady ignores the result.
bool ZRRpcReader_IVStyle::execute(ZRRpcReader_IVStyle* reader, ZRRpcIRequestPtr& request) {
  ZR_ASSERT(request.ok(), "ZRRpcReader_IVStyle::execute(): nil request", kPath);
  if (reader == nullptr) {
    zr_trace("ZRRpcReader_IVStyle::execute(): nil reader");
    return false;
  }
  const KV_UL32 number = request->req();
  // Compared unsigned, so with count_ 8 the numbers 8 and above are rejected.
  if (number >= static_cast<KV_UL32>(reader->count_)) {
    zr_trace("ZRRpcReader_IVStyle::execute(): function out of range");
    return false;
  }
  ZRRpcIVFunction function = reader->table_[number];
  if (function == nullptr) {
    zr_trace("ZRRpcReader_IVStyle::execute(): nil function");
    return false;
  }
  function(reader, request);
  return true;
}

// Fires from the zero timer that init_ starts after a failed negotiation.
void ZRRpcReader_IVStyle::timerExpired(ZRTimer*, const TimeVal&) {
  zr_trace("ZRRpcReader_IVStyle::timerExpired(): time to announce a ctor error");
  connectionClosed();
}
