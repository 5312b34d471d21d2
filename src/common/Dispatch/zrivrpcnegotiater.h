// Connection negotiation of the ZR request layer: before the first request
// travels over a new connection, both ends agree on the request style.
//
// Bytes on the wire (one byte each, nothing else during the negotiation;
// the next byte belongs to the first request):
//   "T" / "F"   sent first by each side: binary style wanted / not wanted.
//   "l" / "B"   sent second, only when both sent "T": this host is little-
//               / big-endian. The connection is swapped when the peer's
//               byte differs from this side's own.
// The binary style is agreed when this side wants it and reads "T". A peer
// byte-order byte other than "l" or "B" fails the negotiation in both modes.
//
// ZRRpcNegotiater is the abstract base that readers and writers check (they
// refuse one whose status is not NEG_DONE); after success it is the factory
// of request objects of the agreed style (newORequest / newIRequest, which
// do not look at the status).
//
// ZRIVRpcNegotiater runs the exchange over a TransparentIO, either
//   blocking      doIt(nullptr): REQUIRES nobody registered on the io, so
//                 its reads and writes block; returns NEG_DONE, NEG_CLOSED or
//                 NEG_PROTOCOL; or
//   event-driven  doIt(user): registers itself on the io as reader and
//                 writer, returns NEG_INPROGRESS, and calls
//                 user->zrRpcNegotiated exactly once when it ends (done,
//                 closed or failed; never after cancel). The user may drop
//                 its last reference to the negotiater in that call.
// Every read and write is one byte, so no request byte is taken early. When
// it ends, the negotiater has removed all its registrations; it keeps the io
// after success and releases it after failure (the owner normally holds the
// io as well).
//
// Ownership: counted (ZRRpcNegotiaterPtr). The user is a raw pointer, not
// owned. Destroying a negotiater while active() is a fatal assertion:
// cancel() it first. doIt runs once.
#ifndef ZR_COMMON_DISPATCH_ZRIVRPCNEGOTIATER_H
#define ZR_COMMON_DISPATCH_ZRIVRPCNEGOTIATER_H

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrrequest.h"
#include "common/utils/refcount.h"

class ZRRpcNegotiater;

class ZRRpcNegotiaterUser {
 public:
  virtual ~ZRRpcNegotiaterUser() {}
  // The negotiation has ended; the outcome is negotiater->status().
  virtual void zrRpcNegotiated(ZRRpcNegotiater* negotiater) = 0;
};

class ZRRpcNegotiater : public virtual RefCounted {
 public:
  enum {
    NEG_DONE = 0,        // negotiated
    NEG_INPROGRESS = 1,  // event-driven negotiation running
    NEG_NOTINIT = 2,     // not started
    NEG_CLOSED = 3,      // the connection ended or failed meanwhile
    NEG_PROTOCOL = 4     // unexpected byte from the peer, or cancelled
  };

  ~ZRRpcNegotiater() override {}
  ZRRpcNegotiater(const ZRRpcNegotiater&) = delete;
  ZRRpcNegotiater& operator=(const ZRRpcNegotiater&) = delete;

  // user null: blocking; else event-driven. Returns the status.
  virtual int doIt(ZRRpcNegotiaterUser* user) = 0;
  // Abandons an event-driven negotiation (status NEG_PROTOCOL, user not
  // called).
  virtual void cancel() = 0;
  virtual ZRRpcORequestPtr newORequest(KV_UL32 ref, KV_UL32 req) = 0;
  virtual ZRRpcIRequestPtr newIRequest() = 0;

  int status() const { return status_; }

 protected:
  ZRRpcNegotiater() : status_(NEG_NOTINIT) {}

  int status_;
};
typedef SmartPtr<ZRRpcNegotiater> ZRRpcNegotiaterPtr;

class ZRIVRpcNegotiater : public ZRRpcNegotiater, public TransparentIOUser {
 public:
  enum State {
    NNS_NOTINIT,     // doIt not called yet
    NNS_FWAIT,       // no format byte has travelled; registered in and out
    NNS_FSENT,       // own format byte sent; registered in
    NNS_FREAD,       // peer's format byte read; registered in and out
    NNS_BWAIT,       // binary agreed, no byte-order byte travelled; in and out
    NNS_BSENT,       // own byte-order byte sent; registered in
    NNS_BREAD,       // peer's byte-order byte read; registered in and out
    NNS_NEGOTIATED,  // status NEG_DONE
    NNS_CLOSED,      // status NEG_CLOSED
    NNS_ERROR        // status NEG_PROTOCOL
  };

  // REQUIRES io not nil.
  ZRIVRpcNegotiater(bool binaryWanted, const TransparentIOPtr& io);
  // REQUIRES !active().
  ~ZRIVRpcNegotiater() override;

  // REQUIRES state NNS_NOTINIT.
  int doIt(ZRRpcNegotiaterUser* user) override;
  // REQUIRES active().
  void cancel() override;
  ZRRpcORequestPtr newORequest(KV_UL32 ref, KV_UL32 req) override;
  ZRRpcIRequestPtr newIRequest() override;

  // Called by the io in event-driven mode; REQUIRES io is this one's.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;

  bool binary() const { return binary_; }
  bool swapped() const { return swapped_; }
  State state() const { return state_; }
  bool active() const { return state_ >= NNS_FWAIT && state_ <= NNS_BREAD; }
  const TransparentIOPtr& io() const { return io_; }

  // This host's byte-order byte: 'l' (little-endian) or 'B'.
  static char ownByteOrder();

 private:
  int neg_blocking_();
  char formatByte_() const { return binaryWanted_ ? 'T' : 'F'; }
  // Removes the named registrations from the io.
  void unregister_(bool reader, bool writer);
  // Final states: set state and status; closed and failed release the io.
  void finish_(State state);
  // Ends an event-driven negotiation: finish_, then the user (last).
  void end_(State state);
  // The peer's byte-order byte in event-driven mode; false (negotiation
  // ended failed) when it is neither "l" nor "B".
  bool takeByteOrder_(char c, const char* stateName, bool writerToo);

  bool binaryWanted_;
  State state_;
  TransparentIOPtr io_;
  ZRRpcNegotiaterUser* user_;
  bool binary_;
  bool swapped_;
};

#endif
