// The media that carry the fields of the document cache protocol: one
// message is one request of the control connection, whose reference names
// the exchange and whose request number is the message code.
//
// ProtocolArgs: the header values of one message, passed by value.
//
// ProtocolMedium: the abstract carrier of the protocol's primitive values
// (begin a request, typed writes, flush; typed reads from the current
// incoming request). Counted (ProtocolMediumPtr); a protocol object holds
// one reference, and the old and the new protocol object of a version
// change share the medium.
//
// Every read answers whether it took its value: false when the request
// ends before it, a number is malformed, or a string does not fit the
// caller's buffer (nothing written past the buffer; the string is refused,
// not cut, and the buffer holds the empty string). remaining() tells the
// argument bytes of the current incoming request that are still unread, so
// that a peer's byte count is checked before anything is allocated.
//
// ProtocolZRRpcRequest: over a ZRRpcWriter (never nil). begin makes a new
// outgoing request in the writer's negotiated style and makes it current
// (a current request that was never flushed is dropped unsent); flush
// finishes it (total length filled in), hands it to the writer and clears
// it. setIRequest makes an incoming request current until the next one.
// Booleans travel as unsigned 0 or 1 and read true when not 0; integers as
// signed 32-bit numbers, unsigned as unsigned 32-bit numbers, strings as
// their characters and a NUL, byte blocks as they are (the request style's
// own encodings, zrrequest.h).
//
// ProtocolRpcStream: over an rpcstream that it does not own. begin starts a
// request with an RpcHdr, flush flushes the stream; booleans travel as
// signed 0 or 1. Reads use the stream's open request.
//
// Programming errors (fatal assertions, source path
// "src/common/doccache/stub/protmedium"): a nil writer; flush, a typed
// write or a typed read with no current request.
#ifndef ZR_COMMON_DOCCACHE_STUB_PROTMEDIUM_H
#define ZR_COMMON_DOCCACHE_STUB_PROTMEDIUM_H

#include <cstdint>

#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/zrrequest.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/utils/refcount.h"

struct ProtocolArgs {
  // The exchange's reference; the request number starts at 0 and every
  // write operation sets its own code.
  explicit ProtocolArgs(int32_t ref = 0) : reference(ref), request(0), flag(false) {}
  ProtocolArgs(int32_t ref, int32_t req) : reference(ref), request(req), flag(false) {}

  int32_t reference;
  int32_t request;
  bool flag;  // carried along; no medium reads it
};

class ProtocolMedium : public virtual RefCounted {
 public:
  ~ProtocolMedium() override {}

  virtual void begin(const ProtocolArgs& args) = 0;
  // Sends the current request; false when the connection refused it (the
  // writer is closed).
  virtual bool flush() = 0;
  virtual void write(bool v) = 0;
  virtual void write(int32_t v) = 0;
  virtual void write(uint32_t v) = 0;
  // A string: its characters and a NUL. REQUIRES: s not null.
  virtual void write(const char* s) = 0;
  // n raw bytes, no count. REQUIRES: n >= 0.
  virtual void write(const char* p, int32_t n) = 0;

  virtual bool read(bool& v) = 0;
  virtual bool read(int32_t& v) = 0;
  virtual bool read(uint32_t& v) = 0;
  // A string up to and including its NUL into buf, which holds size bytes
  // (NUL included). REQUIRES: size >= 1.
  virtual bool readString(char* buf, int32_t size) = 0;
  // Exactly n raw bytes; nothing is consumed when fewer remain.
  virtual bool read(char* p, int32_t n) = 0;
  // Unread argument bytes of the current incoming request.
  virtual int32_t remaining() = 0;

 protected:
  ProtocolMedium() {}
};
typedef SmartPtr<ProtocolMedium> ProtocolMediumPtr;

class ProtocolZRRpcRequest : public ProtocolMedium {
 public:
  explicit ProtocolZRRpcRequest(const ZRRpcWriterPtr& writer);
  ~ProtocolZRRpcRequest() override;

  void setIRequest(const ZRRpcIRequestPtr& request) { in_ = request; }
  const ZRRpcIRequestPtr& iRequest() const { return in_; }
  // The request between begin and flush; nil otherwise.
  const ZRRpcORequestPtr& oRequest() const { return out_; }
  const ZRRpcWriterPtr& writer() const { return writer_; }

  void begin(const ProtocolArgs& args) override;
  bool flush() override;
  void write(bool v) override;
  void write(int32_t v) override;
  void write(uint32_t v) override;
  void write(const char* s) override;
  void write(const char* p, int32_t n) override;
  bool read(bool& v) override;
  bool read(int32_t& v) override;
  bool read(uint32_t& v) override;
  bool readString(char* buf, int32_t size) override;
  bool read(char* p, int32_t n) override;
  int32_t remaining() override;

 private:
  ZRRpcORequest& out_for_(const char* message);
  ZRRpcIRequest& in_for_(const char* message);

  ZRRpcWriterPtr writer_;
  ZRRpcORequestPtr out_;
  ZRRpcIRequestPtr in_;
};

class ProtocolRpcStream : public ProtocolMedium {
 public:
  // REQUIRES: stream not null; it must outlive the medium.
  explicit ProtocolRpcStream(rpcstream* stream);

  void begin(const ProtocolArgs& args) override;
  bool flush() override;
  void write(bool v) override;
  void write(int32_t v) override;
  void write(uint32_t v) override;
  void write(const char* s) override;
  void write(const char* p, int32_t n) override;
  bool read(bool& v) override;
  bool read(int32_t& v) override;
  bool read(uint32_t& v) override;
  bool readString(char* buf, int32_t size) override;
  bool read(char* p, int32_t n) override;
  int32_t remaining() override;

 private:
  rpcstream* stream_;
};

#endif
