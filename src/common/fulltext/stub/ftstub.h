// FtStub: the session's client of the full-text server (seekwell).
//
// Every operation is synchronous: it opens the connection when there is
// none usable (connect, encoding negotiation, then the server's READY,
// awaited at most readyWait() -- 15 s unless a test shortens it), writes one
// request and runs the process's event loop until a reply has been handled
// or the connection ends; that wait has no limit. setVerbose alone does not
// wait. An open connection is reused without a new READY; a lost one is
// opened again by the next operation.
//
// Wire (request streams of the Dispatch library, reference 0 out, the
// reference of replies ignored): requests 0 READY, 6 setVerbose (int 1/0),
// 8 getStat, 11 flush, 14 protVersion, 16/17/18 insert/remove/exchange (int
// length of the record, then exactly that many raw bytes), 19 queryCompound
// (string language, then string query). Replies 0 READY (int version), 1
// DOCLIST (FtDocList stream form), 2 DONE, 3 ERROR (int code), 4 STRING
// (string), 5 OBJECTID (int); any other code is skipped unread.
//
// error(): 0 none, 1 connection not opened, request not written or
// connection lost, 2 no READY in time (the half-open connection is
// closed), 9 the server's version is not 1 (the connection is kept and
// counted as open), any other: the code of the server's ERROR reply.
//
// Ownership: counted (FtStubPtr); owns its reader and writer (the
// connection). No threads; one operation at a time. Trace lines go to
// standard error while verbose_flag is set.
#ifndef ZR_COMMON_FULLTEXT_STUB_FTSTUB_H
#define ZR_COMMON_FULLTEXT_STUB_FTSTUB_H

#include <cstdint>

#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/rpcwriter.h"
#include "common/fulltext/common/doclist.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class FtStub;

// The writing half of one connection to the full-text server.
class FtStubWriter : public RpcWriter {
 public:
  // Connects and negotiates (blocking); never aborts the process.
  FtStubWriter(const char* host, int32_t port, bool binary)
      : RpcWriter(host, port, false, binary) {}
  virtual ~FtStubWriter() {}
};

// The replies of one connection, handed to the stub.
class FtStubReader : public RpcReader {
 public:
  enum { kReady = 0, kDocList = 1, kDone = 2, kError = 3, kString = 4, kObjectId = 5, kSlots = 7 };

  FtStubReader(rpcstream* stream, FtStub* stub);
  ~FtStubReader() override {}

  int inputReady(int fd) override;
  void timerExpired(long sec, long usec) override;
  void connectionClosed(int fd) override;

  FtStub* stub() const { return stub_; }

 private:
  static void receive_READY(RpcReader* r, RpcHdr& h, rpcstream& s);
  static void receive_DOCLIST(RpcReader* r, RpcHdr& h, rpcstream& s);
  static void receive_DONE(RpcReader* r, RpcHdr& h, rpcstream& s);
  static void receive_ERROR(RpcReader* r, RpcHdr& h, rpcstream& s);
  static void receive_STRING(RpcReader* r, RpcHdr& h, rpcstream& s);
  static void receive_OBJECTID(RpcReader* r, RpcHdr& h, rpcstream& s);

  FtStub* stub_;
};

class FtStub : public virtual RefCounted {
 public:
  enum { kOk = 0, kConnection = 1, kNoReady = 2, kVersion = 9 };
  enum {
    kReqReady = 0,
    kReqSetVerbose = 6,
    kReqGetStat = 8,
    kReqFlush = 11,
    kReqProtVersion = 14,
    kReqInsertNoText = 16,
    kReqRemoveNoText = 17,
    kReqExchangeNoText = 18,
    kReqQueryCompound = 19
  };
  static constexpr int32_t kVersionOwn = 1;

  // host and port of the server; openNow: connect at once (false: on the
  // first operation); binary: the encoding wished for.
  FtStub(const RString& host, int32_t port, bool openNow, bool binary);
  ~FtStub() override;
  FtStub(const FtStub&) = delete;
  FtStub& operator=(const FtStub&) = delete;

  // READY on the open connection; false without a request while no
  // connection was ever opened.
  bool ready();
  // Sends the server's verbose switch; true once flushed (no reply awaited).
  bool setVerbose(bool on);
  // The server's status text.
  bool getStat(RString& out);
  // Asks the server to write its index; true on DONE.
  bool flush();
  // The server's protocol version number (OBJECTID reply).
  bool protVersion(int32_t& out);
  // Index, unindex, re-index an object record; true on DONE.
  bool insertNoText(const RString& record);
  bool removeNoText(const RString& record);
  bool exchangeNoText(const RString& record);
  // The documents matching query in language (two letters); out is
  // replaced (empty when no DOCLIST came).
  bool queryCompound(const RString& query, FtDocList& out, const RString& language);

  // The error of the last operation (see above).
  int32_t error() const { return error_; }
  const RString& host() const { return host_; }
  int32_t port() const { return port_; }
  bool connected() const { return connected_; }
  int32_t serverVersion() const { return serverVersion_; }

  // The READY wait after connecting (process-wide; tests shorten it).
  static void setReadyWait(long sec, long usec);

  // From the reader.
  virtual void connectionLost();
  void onReady(int32_t version);
  void onDocList(rpcstream& s);
  void onDone();
  void onError(int32_t code);
  void onString(const RString& text);
  void onObjectId(int32_t id);
  void onTimer();

 private:
  bool open_if_appropriate_();
  void close_();
  // Writes a request of code without arguments (begin) or ends it (finish:
  // flush, then the wait unless noWait); false when nothing could be sent.
  bool begin_(int32_t code);
  bool finish_(bool wait);
  void run_();
  bool sendRecord_(int32_t code, const RString& record);
  bool takeDone_();

  RString host_;
  int32_t port_;
  bool binary_;
  FtStubReader* reader_;
  FtStubWriter* writer_;
  bool running_;
  bool connected_;
  int32_t error_;
  bool ready_;
  int32_t serverVersion_;
  bool done_;
  FtDocList result_;
  FtDocList* queryOut_;  // while queryCompound waits: where a DOCLIST goes
  RString text_;
  int32_t objectId_;
};
typedef SmartPtr<FtStub> FtStubPtr;

#endif
