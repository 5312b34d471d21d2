/*
 * Two carriers of protocol values sit behind the ProtocolMedium interface. ProtocolZRRpcRequest
 * keeps one current outgoing request (out_), created by begin and released by flush, and one
 * incoming request (in_) that setIRequest installs. Writes go to out_ and reads come from in_,
 * each through an accessor that asserts the request exists. ProtocolRpcStream forwards everything
 * to an rpcstream it does not own and judges success from the stream's fail and bad states.
 * Senders call begin, then the typed writes, then flush.
 */
#include "common/doccache/stub/protmedium.h"

#include <cstring>

#include "common/utils/zrassert.h"

namespace {

// Given as the source path to every assertion in this file.
const char kPath[] = "src/common/doccache/stub/protmedium";

}  // namespace

// --- ProtocolZRRpcRequest --------------------------------------------------

ProtocolZRRpcRequest::ProtocolZRRpcRequest(const ZRRpcWriterPtr& writer) : writer_(writer) {
  // Checked once here, so the later writer_-> calls carry no nil check.
  ZR_ASSERT(writer_.ok(), "ProtocolZRRpcRequest::ProtocolZRRpcRequest(): nil writer", kPath);
}

ProtocolZRRpcRequest::~ProtocolZRRpcRequest() {}

// Every write goes through this, so a write after flush and before the next begin is a fatal
// assertion that carries the caller's message.
ZRRpcORequest& ProtocolZRRpcRequest::out_for_(const char* message) {
  ZR_ASSERT(out_.ok(), message, kPath);
  return *out_;
}

// in_ stays current across any number of reads until setIRequest replaces it.
ZRRpcIRequest& ProtocolZRRpcRequest::in_for_(const char* message) {
  ZR_ASSERT(in_.ok(), message, kPath);
  return *in_;
}

void ProtocolZRRpcRequest::begin(const ProtocolArgs& args) {
  // A request begun and never flushed is dropped here, unsent.
  out_ =
      writer_->newRequest(static_cast<KV_UL32>(args.reference), static_cast<KV_UL32>(args.request));
}

bool ProtocolZRRpcRequest::flush() {
  ZR_ASSERT(out_.ok(), "ProtocolZRRpcRequest::flush(): no current request to write", kPath);
  // The request is taken into a local and out_ is cleared before finish and write. oRequest() is
  // therefore nil after flush whatever the writer does, and writes assert until the next begin.
  ZRRpcORequestPtr request = out_;
  out_ = nullptr;
  request->finish();
  writer_->write(request);
  // An active writer answers false for a queued request; only a closed one
  // has refused it.
  return writer_->state() != ZRRpcWriter::R_CLOSED;
}

void ProtocolZRRpcRequest::write(bool v) {
  // Encoded as unsigned 1 or 0. The read side treats any nonzero value as true.
  out_for_("ProtocolZRRpcRequest::write(bool): no current request").write(KV_UL32(v ? 1 : 0));
}

void ProtocolZRRpcRequest::write(int32_t v) {
  out_for_("ProtocolZRRpcRequest::write(int): no current request").write(KV_L32(v));
}

void ProtocolZRRpcRequest::write(uint32_t v) {
  out_for_("ProtocolZRRpcRequest::write(unsigned long): no current request").write(KV_UL32(v));
}

void ProtocolZRRpcRequest::write(const char* s) {
  out_for_("ProtocolZRRpcRequest::write(const char*): no current request").write(s);
}

void ProtocolZRRpcRequest::write(const char* p, int32_t n) {
  out_for_("ProtocolZRRpcRequest::write(const char*,int): no current request").write(p, n);
}

bool ProtocolZRRpcRequest::read(bool& v) {
  // Any result from the request's read other than 3 counts as failure, and v is then left
  // untouched.
  KV_UL32 u = 0;
  if (in_for_("ProtocolZRRpcRequest::read(bool&): no current request to read from").read(u) != 3)
    return false;
  v = u != 0;
  return true;
}

bool ProtocolZRRpcRequest::read(int32_t& v) {
  KV_L32 x = 0;
  if (in_for_("ProtocolZRRpcRequest::read(int&): no current request to read from").read(x) != 3)
    return false;
  v = x;
  return true;
}

bool ProtocolZRRpcRequest::read(uint32_t& v) {
  KV_UL32 x = 0;
  if (in_for_("ProtocolZRRpcRequest::read(unsigned long&): no current request to read from")
          .read(x) != 3)
    return false;
  v = x;
  return true;
}

bool ProtocolZRRpcRequest::readString(char* buf, int32_t size) {
  ZRRpcIRequest& in = in_for_("ProtocolZRRpcRequest::read(char*): no current request to read from");
  // Placed after in_for_, so a missing request is reported before a missing buffer.
  ZR_ASSERT(buf != nullptr && size >= 1, "ProtocolZRRpcRequest::read(char*): no buffer", kPath);
  if (in.readString(buf, size) == 3) return true;
  // A refused or truncated string leaves the caller an empty string, never partial text.
  buf[0] = '\0';
  return false;
}

bool ProtocolZRRpcRequest::read(char* p, int32_t n) {
  ZRRpcIRequest& in =
      in_for_("ProtocolZRRpcRequest::read(char*,int): no current request to read from");
  return in.read(p, n) == 3;
}

int32_t ProtocolZRRpcRequest::remaining() {
  return in_for_("ProtocolZRRpcRequest::remaining(): no current request to read from").remaining();
}

// --- ProtocolRpcStream -----------------------------------------------------

ProtocolRpcStream::ProtocolRpcStream(rpcstream* stream) : stream_(stream) {
  ZR_ASSERT(stream_ != nullptr, "ProtocolRpcStream::ProtocolRpcStream(): nil stream", kPath);
}

void ProtocolRpcStream::begin(const ProtocolArgs& args) {
  *stream_ << RpcHdr(static_cast<uint32_t>(args.reference), args.request);
}

bool ProtocolRpcStream::flush() {
  stream_->flush();
  // Success needs both bad and fail to be clear after the flush.
  return !stream_->bad() && !stream_->fail();
}

// Sent as a signed int32 here. The ZRRpc medium uses unsigned.
void ProtocolRpcStream::write(bool v) { *stream_ << int32_t(v ? 1 : 0); }
void ProtocolRpcStream::write(int32_t v) { *stream_ << v; }
void ProtocolRpcStream::write(uint32_t v) { *stream_ << v; }
void ProtocolRpcStream::write(const char* s) { *stream_ << s; }

void ProtocolRpcStream::write(const char* p, int32_t n) {
  ZR_ASSERT(n >= 0, "ProtocolRpcStream::write(const char*,int): negative count", kPath);
  // A zero count never touches the stream.
  if (n > 0) stream_->write(p, n);
}

bool ProtocolRpcStream::read(bool& v) {
  int32_t x = 0;
  if (!read(x)) return false;
  v = x != 0;
  return true;
}

bool ProtocolRpcStream::read(int32_t& v) {
  // Checking first means that after one failed read every later read fails at once and leaves v
  // unchanged.
  if (stream_->fail()) return false;
  int32_t x = 0;
  *stream_ >> x;
  if (stream_->fail()) return false;
  v = x;
  return true;
}

bool ProtocolRpcStream::read(uint32_t& v) {
  if (stream_->fail()) return false;
  uint32_t x = 0;
  *stream_ >> x;
  if (stream_->fail()) return false;
  v = x;
  return true;
}

bool ProtocolRpcStream::readString(char* buf, int32_t size) {
  ZR_ASSERT(buf != nullptr && size >= 1, "ProtocolRpcStream::read(char*): no buffer", kPath);
  // Cleared up front, so the early return on an already failed stream also leaves an empty string.
  buf[0] = '\0';
  if (stream_->fail()) return false;
  stream_->getString(buf, static_cast<std::size_t>(size));
  if (stream_->fail()) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool ProtocolRpcStream::read(char* p, int32_t n) {
  // Checking remaining beforehand lets a short request consume nothing. For example, n=10 with 4
  // bytes left returns false. A negative n is refused.
  if (n < 0 || stream_->fail() || remaining() < n) return false;
  if (n == 0) return true;
  stream_->read(p, n);
  // A short read also fails, even when the stream's fail flag is clear.
  return !stream_->fail() && stream_->gcount() == n;
}

int32_t ProtocolRpcStream::remaining() {
  int64_t r = stream_->remaining();
  // Clamped into int32 range. For example, -1 becomes 0 and 3000000000 becomes 2147483647.
  return r < 0 ? 0 : (r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r));
}
