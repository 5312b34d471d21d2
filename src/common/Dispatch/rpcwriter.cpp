/*
 * Builds the stream of the sending end in one of four ways and, when fatal is set, turns a failed
 * setup into an abort. The three connecting constructors create and own a stream, connect or
 * attach it and then negotiate; the service path first gets host and port from RpcRegistry.
 * Success is judged only by the stream's fail and bad bits.
 */
#include "common/Dispatch/rpcwriter.h"

#include <cstdio>
#include <cstdlib>

#include "common/Dispatch/rpcregistry.h"

RpcWriter::RpcWriter(Service service, bool fatal, bool binary)
    : stream_(new rpcstream), ownsStream_(true), host_(nullptr) {
  open(service.name, fatal, binary);
}

RpcWriter::RpcWriter(const char* host, int port, bool fatal, bool binary)
    : stream_(new rpcstream), ownsStream_(true), host_(nullptr) {
  stream_->connect(host, port);
  stream_->negotiate(binary);
  checkFatal_(fatal);
}

RpcWriter::RpcWriter(int fd, bool fatal, bool binary)
    : stream_(new rpcstream), ownsStream_(true), host_(nullptr) {
  stream_->attach(fd);
  stream_->negotiate(binary);
  checkFatal_(fatal);
}

// The borrowed stream is neither negotiated here nor deleted by the destructor.
RpcWriter::RpcWriter(rpcstream* stream) : stream_(stream), ownsStream_(false), host_(nullptr) {}

RpcWriter::~RpcWriter() {
  if (ownsStream_) delete stream_;
  delete[] host_;
}

void RpcWriter::checkFatal_(bool fatal) {
  if (fatal && (stream_->rdstate() & (std::ios::failbit | std::ios::badbit))) std::abort();
}

bool RpcWriter::open(const char* service, bool fatal, bool binary) {
  int port = 0;
  if (RpcRegistry::find(service, host_, port)) {
    stream_->connect(host_, port);
    stream_->negotiate(binary);
  } else {
    stream_->setstate(std::ios::failbit | std::ios::badbit);
  }
  // Tested after negotiate, so a failed connect or negotiation counts as failure, as does a
  // service that was not found.
  bool failed = (stream_->rdstate() & (std::ios::failbit | std::ios::badbit)) != 0;
  if (failed && fatal) {
    std::fprintf(stderr, "RpcWriter::open: service %s not found\n", service ? service : "(null)");
    std::fflush(stderr);
    std::abort();
  }
  return !failed;
}
