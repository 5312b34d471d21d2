// Request streams over a transparent stream instead of a descriptor: the
// same negotiation and request layout as rpcbuf/rpcstream (the layout code
// is rpcbuf's own; this buffer only supplies the transfers).
//
//   TIOrpcbuf     an rpcbuf whose transport is an attached TransparentIO
//                 (one reference held). Writes are made with every user
//                 deregistered from the io, so a socket stream is blocking
//                 for them; users are registered again afterwards, reader
//                 first. A read with no reader registered blocks too.
//   TIOrpcstream  an iostreamb over its own TIOrpcbuf; header operators,
//                 incomplete_request and the bound of every value read by
//                 the end of its request exactly as in rpcstream.
//   TIORpcReader  a TransparentIOUser that executes requests through a table
//                 of request functions. While a complete request is still
//                 buffered after one was executed it re-arms itself (the io
//                 marks it ready, or a zero timer calls it), so buffered
//                 requests never wait for more bytes from the peer. What a
//                 function leaves unread is skipped, and reads that failed
//                 inside its request cost that request only.
//   TIORpcWriter  the client end: connects through TIOINETFactories (or
//                 takes an io or a stream) and negotiates.
//
// Ownership: a stream's io lives as long as its last reference. A reader is
// registered with the io from construction until the connection ends or the
// reader is destroyed; it borrows a stream it is given and owns the one it
// makes itself. connectionClosed is called once; the reader's owner may
// destroy it there. A writer deletes the stream it made.
#ifndef ZR_COMMON_DISPATCH_TIORPCSTREAM_H
#define ZR_COMMON_DISPATCH_TIORPCSTREAM_H

#include <cstdint>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcbuf.h"
#include "common/Dispatch/timermanager.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/str.h"

class TIOrpcbuf : public rpcbuf {
 public:
  explicit TIOrpcbuf(iostreamb* stream);
  // Closes as close() does.
  ~TIOrpcbuf() override;

  // REQUIRES no io attached yet and io not nil (fatal assertions).
  TIOrpcbuf* attach(const TransparentIOPtr& io);
  // Sends pending output and releases the io (which is not closed here);
  // null when none was attached.
  TIOrpcbuf* close();
  const TransparentIOPtr& tio() const { return io_; }

  // Descriptor operations do not apply to a transparent stream.
  rpcbuf* listen(int port) = delete;
  rpcbuf* connect(const char* host, int port) = delete;
  rpcbuf* accept(int& fd) = delete;
  rpcbuf* nonblocking(bool on) = delete;

 protected:
  bool writeOut(int n, bool fromSync, int& written) override;
  int readIn(char* p, int n) override;

 private:
  TransparentIOPtr io_;
};

class TIOrpcstream : public virtual iostreamb {
 public:
  TIOrpcstream();
  ~TIOrpcstream() override;

  // The buffer's operation; the error state is cleared on success, the fail
  // bit added on failure. Each answers the success.
  bool attach(const TransparentIOPtr& io);
  bool close();

  TIOrpcbuf* rdbuf() { return &buf_; }
  const TransparentIOPtr& tio() const { return buf_.tio(); }
  bool incomplete_request() const { return incomplete_; }
  void incomplete_request(bool on) { incomplete_ = on; }

  TIOrpcstream& operator<<(const RpcHdr& h);
  TIOrpcstream& operator>>(RpcHdr& h);
  using ostreamb::operator<<;
  using istreamb::operator>>;

  // Argument bytes of the open request that are not consumed yet.
  int64_t remaining() const;
  // Closes the open request as the next header read would; false when none
  // was open.
  bool end_request();

 private:
  bool verify(bool ok);

  TIOrpcbuf buf_;
  bool incomplete_;
};

class TIORpcReader;
// A request function; reads at most header.ndata argument bytes (the
// stream fails a read past them).
typedef void (*TIORpcFunction)(TIORpcReader* reader, RpcHdr& header, TIOrpcstream& stream);

class TIORpcReader : public TransparentIOUser, public TimerManagerUser {
 public:
  // Borrows stream and registers as its io's reader.
  TIORpcReader(TIOrpcstream* stream, int nfunctions);
  // TIORpcReader_tio: its own stream over io, negotiated (blocking) with the
  // binary wish, then as above.
  TIORpcReader(const TransparentIOPtr& io, int nfunctions, bool binary);
  ~TIORpcReader() override;
  TIORpcReader(const TIORpcReader&) = delete;
  TIORpcReader& operator=(const TIORpcReader&) = delete;

  // Executes at most one request.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO*) override {}
  // The reader that executes this request: this one.
  virtual TIORpcReader* readerFor(RpcHdr& header);
  // The connection ended (end of data, read error, refused header, bad
  // stream); the reader has deregistered from the io.
  virtual void connectionClosed(TransparentIO* io) = 0;
  // Calls target's function for header.request with this reader's stream;
  // false when there is none.
  bool execute(TIORpcReader* target, RpcHdr& header);

  TIOrpcstream* stream() const { return stream_; }
  const TransparentIOPtr& tio() const { return io_; }
  int functionCount() const { return nfunctions_; }

 protected:
  // No stream, no io, empty table.
  TIORpcReader();
  // REQUIRES 0 <= request < functionCount().
  void setFunction(int request, TIORpcFunction f);

 private:
  void start_();
  void rearm_();
  void timerExpired(long sec, long usec) override;

  int nfunctions_;
  TIORpcFunction* functions_;
  TIOrpcstream* stream_;
  bool ownsStream_;
  TransparentIOPtr io_;
  bool timerRunning_;
};

class TIORpcWriter {
 public:
  // Connects to host:port through TIOINETFactories::instance() (blocking)
  // and negotiates. On failure: fatal aborts; otherwise the stream is bad.
  TIORpcWriter(const RString& host, int port, bool fatal, bool binary);
  // TIORpcWriter_tio: own stream over io, negotiated. On failure: fatal
  // aborts; otherwise the stream stays failed.
  TIORpcWriter(const TransparentIOPtr& io, bool fatal, bool binary);
  // TIORpcWriter_stream: borrows stream.
  explicit TIORpcWriter(TIOrpcstream* stream);
  ~TIORpcWriter();
  TIORpcWriter(const TIORpcWriter&) = delete;
  TIORpcWriter& operator=(const TIORpcWriter&) = delete;

  TIOrpcstream* stream() const { return stream_; }

 private:
  TIOrpcstream* stream_;
  bool ownsStream_;
};

#endif
