// Reader: reads the replies and the pushed messages of the database server
// on one DBStub's connection.
//
// An RpcReader with 89 slots indexed by the reply's code; each filled slot
// decodes its reply form (dbprotocol.h), stores the fields in its stub as
// the form says and ends the stub's wait (DBStub::stop). Slots without a
// callback (11, 16-19, 31-33, 35, 58-60, 64, 66-69, 83) and codes outside
// 0..88 are skipped by the reply's length, and the wait goes on. Code 23
// (the answer to the announcement and every pushed message) marks the stub
// negotiated, lowers its version to the header's (compared without sign),
// stores a text that comes with it, calls DBStub::messageReceived and never
// ends a wait.
//
// A malformed reply puts the stream in the bad state, so that the reader
// reports the end of the connection at once: connectionClosed calls
// DBStub::connectionError (state 7) and the loop detaches the reader.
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

  DBStub* stub() const { return stub_; }

 private:
  // The callback of every slot with a reply form: decodes, stores, stops.
  static void receive_(RpcReader* reader, RpcHdr& header, rpcstream& stream);
  void store_(const RpcHdr& header, DbForm form, DbReply& reply);
  void message_(const RpcHdr& header, DbReply& reply);

  DBStub* stub_;
};

#endif
