// ZRRpcWriter: sends whole outgoing requests of the ZR request layer over a
// negotiated connection (the connection itself, not buffered). It holds at
// most one request; there is no queue. Requests must be finished (see
// ZRRpcORequest::finish); newRequest makes one in the negotiated style.
//
// Modes, fixed at construction:
//   passive  (no user) R_PASSIVE: write() blocks until the request is out,
//            in pieces of at most 1024 bytes, and returns true. A reader
//            registered on the connection is deregistered meanwhile (so the
//            socket blocks) and registered again after. A failed write, or
//            a short one (the connection took fewer bytes than given),
//            leaves the rest unsent: R_CLOSED, false.
//   active   (a user is given) R_SUSPENDED; write() takes the request,
//            registers on the connection as its writer (R_ACTIVE) and
//            returns false; each outputReady writes the next piece (a short
//            write is continued at the next call) and, when the request is
//            out or writing failed, deregisters, drops the request and calls
//            user->zrRpcOReady(this): R_SUSPENDED again, or R_CLOSED.
// R_CLOSED is final: write() returns false and sends nothing.
//
// Ownership: counted. The user is a raw pointer, not owned; it is called
// last and may release the writer there. Destroying an active writer
// removes its registration and drops the unsent rest.
//
// REQUIRES, as fatal assertions with the source path
// "src/common/Dispatch/zrrpcwriter": io and negotiater not nil, the
// negotiater's status NEG_DONE, a non-empty request, no write() while
// R_ACTIVE.
#ifndef ZR_COMMON_DISPATCH_ZRRPCWRITER_H
#define ZR_COMMON_DISPATCH_ZRRPCWRITER_H

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrequest.h"
#include "common/utils/refcount.h"

class ZRRpcWriter;

class ZRRpcWriterUser {
 public:
  virtual ~ZRRpcWriterUser() {}
  // The request was written (R_SUSPENDED) or writing failed (R_CLOSED).
  virtual void zrRpcOReady(ZRRpcWriter* writer) = 0;
};

class ZRRpcWriter : public TransparentIOUser, public virtual RefCounted {
 public:
  enum State { R_ACTIVE, R_SUSPENDED, R_PASSIVE, R_CLOSED };

  // Piece size of every write to the connection.
  static const int kPiece = 1024;

  ZRRpcWriter(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& negotiater,
              ZRRpcWriterUser* user = nullptr);
  ~ZRRpcWriter() override;
  ZRRpcWriter(const ZRRpcWriter&) = delete;
  ZRRpcWriter& operator=(const ZRRpcWriter&) = delete;

  // A new request in the negotiated style.
  ZRRpcORequestPtr newRequest(KV_UL32 ref, KV_UL32 req);
  // True only when this call wrote the whole request (passive mode).
  bool write(ZRRpcORequestPtr& request);

  bool busy() const { return current_.ok(); }
  State state() const { return state_; }

  // A writer never registers for input: fatal assertion.
  void inputReady(TransparentIO* io) override;
  // Active mode: writes the next piece.
  void outputReady(TransparentIO* io) override;

 private:
  bool writePassive_(ZRRpcORequest& request);
  // Active mode has ended: deregister, drop the request, tell the user.
  void endActive_(State state);

  State state_;
  TransparentIOPtr io_;
  ZRRpcNegotiaterPtr negotiater_;
  ZRRpcWriterUser* user_;
  ZRRpcORequestPtr current_;
  int32_t sent_;  // bytes of the current request the connection has taken
};
typedef SmartPtr<ZRRpcWriter> ZRRpcWriterPtr;

#endif
