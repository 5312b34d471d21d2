// ZRRpcReader: takes whole incoming requests of the ZR request layer off a
// negotiated connection and hands them over complete.
//
// All reading goes through a TransparentBReadIO that the reader builds over
// the given connection, so that bytes read past the end of one request are
// put back and offered again; pieces are at most 1024 bytes, and a request
// of any size is assembled by its own parser (the negotiater's
// newIRequest).
//
// Modes, fixed at construction:
//   active   (a user is given) R_SUSPENDED until start(), then R_ACTIVE:
//            registered as the buffered io's reader; calls
//            user->zrRpcIReady(this) when a request is complete and when
//            the connection ended (R_CLOSED) or a malformed request came
//            (R_ERROR). The user takes the request with read() from that
//            call or after it; an untaken request when more input arrives
//            is a fatal assertion (stop() to hold it).
//   passive  (no user) R_PASSIVE: read() blocks until one request is there.
//            While it reads, a writer registered on the connection is
//            deregistered (so the socket blocks) and registered again after.
// R_CLOSED and R_ERROR are final: read() returns false, a partial request
// is dropped. Nothing is ever sent to the peer.
//
// Ownership: counted. The user is a raw pointer, not owned; an active
// reader calls it last in a callback, so the user may release the reader
// there. Destroying an active reader removes its registration.
//
// REQUIRES, as fatal assertions with the source path
// "src/common/Dispatch/zrrpcreader": io and negotiater not nil, the
// negotiater's status NEG_DONE, start() only when R_SUSPENDED, stop() not
// when R_SUSPENDED or R_PASSIVE, read() not when R_NOTINIT and, active or
// suspended, only with a complete request held.
#ifndef ZR_COMMON_DISPATCH_ZRRPCREADER_H
#define ZR_COMMON_DISPATCH_ZRRPCREADER_H

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrequest.h"
#include "common/utils/refcount.h"

class ZRRpcReader;

class ZRRpcReaderUser {
 public:
  virtual ~ZRRpcReaderUser() {}
  // The reader holds a complete request, or has become R_CLOSED / R_ERROR.
  virtual void zrRpcIReady(ZRRpcReader* reader) = 0;
};

class ZRRpcReader : public TransparentIOUser, public virtual RefCounted {
 public:
  enum State { R_NOTINIT, R_ACTIVE, R_SUSPENDED, R_PASSIVE, R_CLOSED, R_ERROR };

  // Piece size of every read from the connection.
  static const int kPiece = 1024;

  ZRRpcReader(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& negotiater,
              ZRRpcReaderUser* user = nullptr);
  ~ZRRpcReader() override;
  ZRRpcReader(const ZRRpcReader&) = delete;
  ZRRpcReader& operator=(const ZRRpcReader&) = delete;

  // R_SUSPENDED -> R_ACTIVE (registers).
  void start();
  // R_ACTIVE -> R_SUSPENDED (deregisters); nothing in R_NOTINIT, R_CLOSED
  // and R_ERROR.
  void stop();
  // Hands over one complete request (passive: reads it first). False when
  // the connection ended or the request was malformed, and always in
  // R_CLOSED and R_ERROR.
  bool read(ZRRpcIRequestPtr& request);

  State state() const { return state_; }
  // True when no request is held or the held one is not complete.
  bool incomplete_request() const;

  void inputReady(TransparentIO* io) override;
  // A reader never registers for output: fatal assertion.
  void outputReady(TransparentIO* io) override;

  // The buffered io all reading goes through.
  const TransparentIOPtr& bufferedIO() const { return bio_; }
  const ZRRpcNegotiaterPtr& negotiater() const { return negotiater_; }

 protected:
  // For readers whose negotiation is still to come: R_NOTINIT.
  ZRRpcReader(const TransparentIOPtr& io, ZRRpcReaderUser* user);
  // REQUIRES negotiater not nil and NEG_DONE; R_SUSPENDED with a user, else
  // R_PASSIVE.
  void init_(const ZRRpcNegotiaterPtr& negotiater);

 private:
  TransparentBReadIO* buffered_() const;
  bool readPassive_(ZRRpcIRequestPtr& request);

  State state_;
  TransparentIOPtr bio_;
  ZRRpcNegotiaterPtr negotiater_;
  ZRRpcReaderUser* user_;
  ZRRpcIRequestPtr current_;
};
typedef SmartPtr<ZRRpcReader> ZRRpcReaderPtr;

#endif
