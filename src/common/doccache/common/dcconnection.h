// DcConnection: a data connection, the byte stream that carries document
// data between a program of this system and the document cache server.
//
// It is a TransparentIO over a connected stream (wrapped in its own
// TransparentBReadIO) that can be read or written only after both ends have
// exchanged a ZRDcHeader: the negotiation. This end sends the 24 bytes of a
// header with the defaults ("KVHDR\n" "ver=1\n" "type=7\n" "Z=0\n" NUL); the
// peer's header is read in pieces of at most 128 bytes, any header the
// parser accepts completes the negotiation, and the bytes read past it are
// put back so that the first read() returns them in order. The peer's
// "yourtcp" and "mytcp" endpoints, when set, replace this-address and
// that-address of the attributes.
//
// negotiate(nullptr) runs the exchange blocking; negotiate(user) runs it
// from the event loop (states HDROUT, HDRIN) and calls the user exactly once
// (negotiatedDcConnection or errorDcConnection) unless the user cancels
// first. Failures end in MYOWNERROR with an error kind (errorText gives its
// text); NEGOTIATED, CLOSED and MYOWNERROR are final.
//
// Ownership: counted (DcConnectionPtr); the connection owns its stream.
// Users are raw pointers, not owned: a user of the event-driven negotiation
// cancels before it goes away, readers and writers deregister before the
// connection is destroyed. Misuse (wrong state, double registration, a nil
// stream) is a fatal assertion. The user may release the connection from
// inside its callback: nothing of the connection is touched after it.
#ifndef ZR_COMMON_DOCCACHE_COMMON_DCCONNECTION_H
#define ZR_COMMON_DOCCACHE_COMMON_DCCONNECTION_H

#include <cstdint>

#include "common/Dispatch/transparentio.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/data.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"

class DcConnection;
typedef SmartPtr<DcConnection> DcConnectionPtr;

// The two ends of a data connection as this end knows them.
struct DcConnectionAttributes {
  INETAddress thisAddress;
  INETAddress thatAddress;
};

// Whoever runs an event-driven negotiation; told of its outcome once.
class DcConnectionUser {
 public:
  virtual int negotiatedDcConnection(DcConnection* connection) = 0;
  virtual int errorDcConnection(DcConnection* connection) = 0;

 protected:
  ~DcConnectionUser() {}
};

class DcConnection : public TransparentIO, public TransparentIOUser {
 public:
  enum State { INIT = 0, HDROUT = 1, HDRIN = 2, NEGOTIATED = 3, CLOSED = 4, MYOWNERROR = 5 };
  enum ErrorKind {
    kNoError = 0,
    kCouldNotConnect = 1,
    kNegotiateFailed = 2,
    kConnectionClosed = 3,
    kNoEndpointNames = 4
  };
  // The most bytes one read takes while the peer's header is awaited.
  static constexpr int32_t kHeaderReadSize = 128;

  // A connection without a stream, in MYOWNERROR. REQUIRES: kind 1 to 4.
  explicit DcConnection(int32_t errorKind);
  // A connection over the connected stream io, in INIT. REQUIRES: io set.
  DcConnection(const TransparentIOPtr& io, const DcConnectionAttributes& attributes);
  // REQUIRES: not busy, no reader or writer registered.
  ~DcConnection() override;

  // Blocking (user null) or event-driven header exchange. REQUIRES: INIT.
  virtual void negotiate(DcConnectionUser* user);
  // Stops an event-driven negotiation without telling anybody; CLOSED.
  // REQUIRES: HDROUT or HDRIN, user the one that started it.
  virtual void cancel(DcConnectionUser* user);

  // TransparentIO; reading, writing and reader registration REQUIRE
  // NEGOTIATED.
  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;

  // Events of the own stream.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;

  const DcConnectionAttributes& attributes() const { return attributes_; }
  int32_t errorKind() const { return errorKind_; }
  int32_t state() const { return state_; }
  bool busy() const { return state_ == HDROUT || state_ == HDRIN; }
  // The text of an error kind (0 to 4); "" for any other number.
  static const char* errorText(int32_t kind);

 private:
  // The 24 bytes of this end's header.
  static DataPtr ownHeader_();
  // Takes the peer's endpoints into the attributes.
  void adjust_attr_(const ZRDcHeader& header);
  void fail_(int32_t kind);

  SmartPtr<TransparentBReadIO> io_;
  DcConnectionAttributes attributes_;
  ZRDcHeader header_;
  DataPtr headerData_;
  DcConnectionUser* user_;
  int32_t state_;
  int32_t errorKind_;
};

#endif
