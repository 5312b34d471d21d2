// ZRRpcReader_IVStyle: an active ZR reader that is its own user and
// dispatches every complete request to a function of its table, indexed by
// the request number.
//
// Derived classes fill the table (setFunction) in their constructors and
// define connectionClosed, which is called when reading fails (end of
// connection, read error, malformed request) and when the constructor's
// negotiation failed -- the latter from the event loop (a zero timer),
// never from inside the constructor. A request whose number has no
// function is dropped (trace only); the connection stays open.
//
// Construction with a negotiater:
//   NEG_NOTINIT  the constructor negotiates blocking (the io must have
//                nobody registered) and, on success, starts reading;
//   NEG_DONE or  nothing more: the object stays R_NOTINIT, never registers,
//   finished     and serves only as a function table whose execute its owner
//                calls for requests read elsewhere.
// Without a negotiater the derived class calls init_ itself later.
//
// Ownership: counted like every reader. Functions and connectionClosed may
// release the reader (they are called last). A derived destructor calls
// exit_() first, so that no callback reaches a half-destroyed object.
// Fatal assertions use the source path "src/common/Dispatch/zrrpcreader_ivstyle".
#ifndef ZR_COMMON_DISPATCH_ZRRPCREADER_IVSTYLE_H
#define ZR_COMMON_DISPATCH_ZRRPCREADER_IVSTYLE_H

#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrtimer.h"

class ZRRpcReader_IVStyle;

// Handles one request; the result is not used.
typedef bool (*ZRRpcIVFunction)(ZRRpcReader_IVStyle* reader, ZRRpcIRequestPtr& request);

// ZRRpcReaderUser comes first so that it is complete when the reader part
// is given this object as its user.
class ZRRpcReader_IVStyle : public ZRRpcReaderUser, public ZRRpcReader, public ZRTimerHandler {
 public:
  // count entries, all null. REQUIRES negotiater not nil; then init_.
  ZRRpcReader_IVStyle(const TransparentIOPtr& io, int count, const ZRRpcNegotiaterPtr& negotiater);
  ZRRpcReader_IVStyle(const TransparentIOPtr& io, int count);
  ~ZRRpcReader_IVStyle() override;

  // Reads the request and dispatches it; on failure stop, then
  // connectionClosed.
  void zrRpcIReady(ZRRpcReader* reader) override;
  // Calls reader's function for the request's number: false (nothing
  // called) for a null reader, a number not below its count, or no
  // function. REQUIRES request not nil.
  static bool execute(ZRRpcReader_IVStyle* reader, ZRRpcIRequestPtr& request);
  // The object that executes requests of this reference (this one).
  virtual ZRRpcReader_IVStyle* readerFor(KV_UL32 reference);
  virtual void connectionClosed() = 0;

  // The error timer: announces a failed constructor negotiation.
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  // The size of the table. (Not count(): that is the reference count.)
  int functionCount() const { return count_; }

 protected:
  // Negotiates blocking when the negotiater has not started, then starts
  // reading; see above.
  void init_(const ZRRpcNegotiaterPtr& negotiater);
  // Stops reading and the error timer.
  void exit_();
  // REQUIRES 0 <= number < count.
  void setFunction(int number, ZRRpcIVFunction function);

 private:
  int count_;
  ZRRpcIVFunction* table_;
  ZRTimerPtr errorTimer_;
};

#endif
