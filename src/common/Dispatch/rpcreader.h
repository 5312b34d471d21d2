// RpcReader: the event-loop handler that serves requests on one connection.
//
// It reads each complete request's header from its rpcstream, looks up the
// function registered for the request number and calls it with the header
// and the stream; the function reads header.ndata argument bytes at most (a
// read past them fails, see rpcstream.h). Whatever the function leaves
// unread is skipped, and a failed read (a request cut short, a value that
// does not convert) fails only the rest of its request: the next request is
// served as usual. Requests without a function (number outside the table,
// empty entry) are skipped; requestSkipped tells the subclass first. One inputReady call makes at
// most one read from the descriptor and executes at most one request; requests left buffered are
// served in the following passes of the loop (the descriptor is marked ready), without waiting in
// select.
//
// Subclasses fill the function table (setFunction) in their constructors and
// supply connectionClosed, called once when the connection ends (end of
// data, read error, refused or malformed request header, or a stream left
// bad, as by a failed write; a function that wants the connection closed
// sets the bad bit); the loop then detaches the reader and its owner
// destroys it.
//
// Ownership: the reader borrows a stream given to it and owns the one it
// makes itself (RpcReader_fd, which leaves the descriptor open). The
// descriptor is linked for reading from construction to destruction, except
// while the subclass has paused its input (pauseInput/resumeInput).
#ifndef ZR_COMMON_DISPATCH_RPCREADER_H
#define ZR_COMMON_DISPATCH_RPCREADER_H

#include <cstdint>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/rpcstream.h"

class RpcReader;

// A request function; what it answers is ignored.
typedef void (*RpcFunction)(RpcReader* reader, RpcHdr& header, rpcstream& stream);

class RpcReader : public DispatchHandler {
 public:
  // Borrows stream: switches it to non-blocking, links its descriptor for
  // reading, and marks it ready when a complete request is already buffered.
  RpcReader(rpcstream* stream, int nfunctions);
  // RpcReader_fd: own stream attached to fd, negotiated (blocking) with the
  // binary wish, then as above.
  RpcReader(int fd, int nfunctions, bool binary);
  ~RpcReader() override;
  RpcReader(const RpcReader&) = delete;
  RpcReader& operator=(const RpcReader&) = delete;

  // At most one request; -1 when the connection ended, 0 otherwise.
  int inputReady(int fd) override;
  // The reader that executes requests with this reference: this one.
  virtual RpcReader* readerFor(uint32_t reference);
  virtual void connectionClosed(int fd) = 0;
  // A request without a function, about to be skipped by its length; does
  // nothing unless a subclass wants to log it.
  virtual void requestSkipped(const RpcHdr& /*header*/) {}

  // Calls target's function for header.request with this reader's stream;
  // false when there is none.
  bool execute(RpcReader* target, RpcHdr& header);

  rpcstream* stream() const { return stream_; }
  int functionCount() const { return nfunctions_; }

  // Flow control: pauseInput unlinks the descriptor for reading, so that
  // nothing more is read or executed (what the peer sends waits in the
  // socket's buffer and then in the peer); resumeInput links it again and
  // marks it ready when bytes are still buffered. Both do nothing when the
  // input is already in that state or there is no descriptor.
  void pauseInput();
  void resumeInput();
  bool inputPaused() const { return paused_; }

 protected:
  // Only the handler part; the subclass sets up the fields itself.
  RpcReader();
  // REQUIRES 0 <= request < functionCount().
  void setFunction(int request, RpcFunction f);

 protected:
  // For subclasses built with the default constructor: the stream (owned or
  // borrowed) and the table size; links the descriptor as the other
  // constructors do. REQUIRES: no stream yet.
  void setup_(rpcstream* stream, bool owns, int nfunctions);

 private:
  void start_();

  int nfunctions_;
  RpcFunction* functions_;
  rpcstream* stream_;
  bool ownsStream_;
  int fd_;
  bool paused_;
};

#endif
