// RpcWriter: the sending end of a request connection.
//
// Holds the connection's rpcstream, made by connecting to a host and port,
// by taking an open descriptor, or by looking a service up in its registry
// file (RpcRegistry); callers write requests to stream(). The first three
// forms own their stream and negotiate the encoding (blocking) at once; the
// stream form borrows a stream that is already set up.
//
// Failure leaves the stream with fail or bad set, for the caller to test;
// with fatal set the process aborts instead (without a message, except on
// the registry path, which writes "RpcWriter::open: service <name> not
// found").
#ifndef ZR_COMMON_DISPATCH_RPCWRITER_H
#define ZR_COMMON_DISPATCH_RPCWRITER_H

#include "common/Dispatch/rpcstream.h"

class RpcWriter {
 public:
  // Names a registry file, for the service constructor.
  struct Service {
    explicit Service(const char* n) : name(n) {}
    const char* name;
  };

  RpcWriter(Service service, bool fatal, bool binary);             // RpcWriter_service
  RpcWriter(const char* host, int port, bool fatal, bool binary);  // host is not copied
  RpcWriter(int fd, bool fatal, bool binary);  // RpcWriter_fd: fd stays the caller's
  explicit RpcWriter(rpcstream* stream);       // RpcWriter_stream: borrowed
  ~RpcWriter();
  RpcWriter(const RpcWriter&) = delete;
  RpcWriter& operator=(const RpcWriter&) = delete;

  // Looks the service up, connects to the host and port found and
  // negotiates; a service not found leaves the stream fail and bad. True
  // when the stream is usable.
  bool open(const char* service, bool fatal, bool binary);

  rpcstream* stream() const { return stream_; }
  // The host found by open (owned by the writer), or null.
  const char* host() const { return host_; }

 private:
  void checkFatal_(bool fatal);

  rpcstream* stream_;
  bool ownsStream_;
  char* host_;
};

#endif
