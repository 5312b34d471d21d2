// Reader: reads the replies and the pushed messages of the database server
// on one DBStub's connection.
//
// An RpcReader with 89 slots indexed by the reply's code; each filled slot
// decodes its reply form (dbprotocol.h), stores the fields in its stub as
// the form says and ends the stub's wait (DBStub::stop). Code 23 (the
// answer to the announcement and every pushed message) marks the stub
// negotiated, lowers its version to the header's (compared without sign),
// stores a text that comes with it, calls DBStub::messageReceived and never
// ends a wait; it is accepted at any time.
//
// Every other reply must have the code of the request that waits for it
// (DBStub::awaited_): a reply of another code, of a code without a reply
// form (11, 16-19, 31-33, 35, 58-60, 64, 66-69, 83) or outside 0..88, or
// one that comes while no request waits, is malformed, as is a reply whose
// fields do not fit its form. A malformed reply is logged ("Reader:
// malformed reply <code> ...") and puts the stream in the bad state, so
// that the reader reports the end of the connection at once:
// connectionClosed calls DBStub::connectionError (state 7) and the loop
// detaches the reader. Nothing of it is stored.
//
// The reader is also the handler of the stub's negotiation timer, whose
// expiry gives the stub state 16. Ownership: the stub owns the reader and
// deletes it before its connection; the reader borrows the stub and the
// connection's stream, and is linked for input from construction to
// destruction.
#ifndef ZR_SERVER_KVSERVER_DBREADER_H
#define ZR_SERVER_KVSERVER_DBREADER_H

#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/zrtimer.h"
#include "common/server/dbprotocol.h"

class DBStub;

class Reader : public RpcReader, public ZRTimerHandler {
 public:
  Reader(rpcstream* stream, DBStub* stub);
  ~Reader() override;

  using RpcReader::timerExpired;
  // The negotiation timer fired: state 16.
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;
  void connectionClosed(int fd) override;
  // A reply of a code without a reply form: malformed.
  void requestSkipped(const RpcHdr& header) override;

  DBStub* stub() const { return stub_; }

 private:
  // The callback of every slot with a reply form: decodes, stores, stops.
  static void receive_(RpcReader* reader, RpcHdr& header, rpcstream& stream);
  void store_(const RpcHdr& header, DbForm form, DbReply& reply);
  void message_(const RpcHdr& header, DbReply& reply);
  // Logs a reply that no waiting request expects and fails the stream.
  void unexpected_(const RpcHdr& header);

  DBStub* stub_;
};

#endif
