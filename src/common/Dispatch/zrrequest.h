// Whole-request objects of the ZR request layer.
//
//   ZRRpcORequest   an outgoing request, built completely in memory, then
//                   finished (length patched in) and taken out in pieces by
//                   a writer (reset/get).
//   ZRRpcIRequest   an incoming request: a parser fed raw bytes in chunks of
//                   any size (add) until it holds one complete request; the
//                   arguments are then read from it by type.
//
// Two styles, chosen per connection:
//   formatted  "%10d " total length, then reference, blank, request number,
//              blank, then the arguments; numbers as decimal text + blank.
//   binary     4-byte total length, reference, request number (12 header
//              bytes), then the arguments; 32-bit numbers as 4 bytes in the
//              receiver's byte order (the sender reverses them when swapped).
// In both styles floats and doubles travel as "%g" text plus a blank
// (infinities and NaNs as [-]inf and [-]nan, read back as such), strings as
// their characters plus the NUL, byte blocks as they are. A text number
// whose blank is missing at the end of the arguments was cut short and is
// not read.
//
// The peer is not trusted: an incoming request whose declared total length
// is below its header or above maxLength() (64 MiB unless changed with
// setMaxLength) puts the parser in its error state (ok() false), as does a
// malformed formatted header. Formatted reference and request numbers are
// read as unsigned 32 bits (above 4294967295: 4294967295). Reads never go
// past the argument bytes, and string reads never write past the caller's
// buffer.
#ifndef ZR_COMMON_DISPATCH_ZRREQUEST_H
#define ZR_COMMON_DISPATCH_ZRREQUEST_H

#include <cstddef>
#include <cstdint>

#include "common/utils/buffer.h"
#include "common/utils/data.h"
#include "common/utils/refcount.h"

typedef uint32_t KV_UL32;
typedef int32_t KV_L32;

class ZRRpcORequest : public virtual RefCounted {
 public:
  ~ZRRpcORequest() override;
  ZRRpcORequest(const ZRRpcORequest&) = delete;
  ZRRpcORequest& operator=(const ZRRpcORequest&) = delete;

  // Each write appends one argument and returns the request for chaining.
  virtual ZRRpcORequest& write(const char* s) = 0;             // chars + NUL
  virtual ZRRpcORequest& write(const void* p, int32_t n) = 0;  // n raw bytes
  virtual ZRRpcORequest& write(KV_UL32 v) = 0;
  virtual ZRRpcORequest& write(KV_L32 v) = 0;
  virtual ZRRpcORequest& write(float v) = 0;
  virtual ZRRpcORequest& write(double v) = 0;
  // Patches the total length into the header; call once, after the last
  // argument and before the request is written.
  virtual void finish() = 0;

  // Moves the read position to pos bytes from the start.
  // REQUIRES: the buffer is not empty; 0 <= pos <= length().
  void reset(int32_t pos);
  // Copies up to max bytes from the read position to dst, advances the read
  // position by that many and returns the count (0 at the end).
  int32_t get(void* dst, int32_t max);

  int32_t length() const { return buf_.length(); }
  const char* bytes() const { return buf_.data(); }

 protected:
  ZRRpcORequest();

  OBuffer buf_;
  int32_t readPos_;
};
typedef SmartPtr<ZRRpcORequest> ZRRpcORequestPtr;

class ZRIVFormattedRpcORequest : public ZRRpcORequest {
 public:
  ZRIVFormattedRpcORequest(KV_UL32 ref, KV_UL32 req);

  using ZRRpcORequest::write;
  ZRRpcORequest& write(const char* s) override;
  ZRRpcORequest& write(const void* p, int32_t n) override;
  ZRRpcORequest& write(KV_UL32 v) override;
  ZRRpcORequest& write(KV_L32 v) override;
  ZRRpcORequest& write(float v) override;
  ZRRpcORequest& write(double v) override;
  void finish() override;
};

class ZRIVBinaryRpcORequest : public ZRRpcORequest {
 public:
  ZRIVBinaryRpcORequest(KV_UL32 ref, KV_UL32 req, bool swapped);

  bool swapped() const { return swapped_; }

  using ZRRpcORequest::write;
  ZRRpcORequest& write(const char* s) override;
  ZRRpcORequest& write(const void* p, int32_t n) override;
  ZRRpcORequest& write(KV_UL32 v) override;
  ZRRpcORequest& write(KV_L32 v) override;
  ZRRpcORequest& write(float v) override;
  ZRRpcORequest& write(double v) override;
  void finish() override;

 private:
  void put32_(uint32_t v);

  bool swapped_;
};

// Reads return 3 when the value was read and 0 when it was not; a string
// read returns 1 when the data end before its NUL.
class ZRRpcIRequest : public virtual RefCounted {
 public:
  ~ZRRpcIRequest() override;
  ZRRpcIRequest(const ZRRpcIRequest&) = delete;
  ZRRpcIRequest& operator=(const ZRRpcIRequest&) = delete;

  // Consumes bytes from the front of the chunk until the request is
  // complete, the parser fails or the chunk is used up; returns the count.
  // Bytes after the end of the request are left to the caller.
  // REQUIRES: n >= 1; the request is not complete.
  virtual int32_t add(const char* p, int32_t n) = 0;
  // False once the parser has failed (final).
  virtual bool ok() const = 0;
  // True once header and all argument bytes have been taken.
  virtual bool complete() const = 0;

  // The string up to and including its NUL into s, which holds size bytes:
  // 3 when read; 1 when the data end first (s holds the bytes that were
  // there, no NUL added); 0 when the string does not fit (nothing consumed,
  // s[0] set to NUL) or size < 1.
  virtual int readString(char* s, int32_t size) = 0;
  // The next n bytes as they are; 0 (nothing consumed) if fewer remain.
  virtual int read(char* p, int32_t n) = 0;
  virtual int read(KV_UL32& v) = 0;
  virtual int read(KV_L32& v) = 0;
  // Floating-point text; the blank after it is consumed in both styles.
  virtual int read(float& v) = 0;
  virtual int read(double& v) = 0;
  // The string read into an array, bounded by its size.
  template <std::size_t N>
  int read(char (&s)[N]) {
    return readString(s, static_cast<int32_t>(N));
  }

  // The header numbers; meaningful once the request is complete. (Named
  // reference() as ref() is the reference count's operation.)
  KV_UL32 reference() const { return ref_; }
  KV_UL32 req() const { return req_; }
  // The argument bytes; nil when the request has none.
  const DataPtr& data() const { return data_; }
  // Argument bytes not read yet.
  int32_t remaining() const;

  // The largest total length accepted from a peer (default 64 MiB).
  // REQUIRES: n >= 12.
  static void setMaxLength(int32_t n);
  static int32_t maxLength();
  static const int32_t kDefaultMaxLength = 64 * 1024 * 1024;

 protected:
  ZRRpcIRequest();
  void set_header_(KV_UL32 ref, KV_UL32 req, const DataPtr& data);
  // The argument bytes of a request being parsed: startArguments_ makes room
  // for size (> 0) bytes; takeArguments_ copies what the chunk holds of them
  // and, once all are in, installs them with the header's numbers (true).
  void startArguments_(int32_t size);
  bool takeArguments_(const char* p, int32_t n, int32_t& taken, int32_t& consumed, KV_UL32 ref,
                      KV_UL32 req);
  const char* argBytes_() const;
  int32_t argSize_() const;

  KV_UL32 ref_;
  KV_UL32 req_;
  DataPtr data_;
  int32_t argPos_;  // read position in the argument bytes

 private:
  char* argBuf_;
  int32_t argFill_;
  int32_t argCap_;
  static int32_t maxLength_;
};
typedef SmartPtr<ZRRpcIRequest> ZRRpcIRequestPtr;

class ZRIVFormattedRpcIRequest : public ZRRpcIRequest {
 public:
  enum State { R_WS0, R_LEN, R_WS1, R_REF, R_WS2, R_REQ, R_DATA, R_DONE, R_ERROR };

  ZRIVFormattedRpcIRequest();
  ~ZRIVFormattedRpcIRequest() override;

  State state() const { return state_; }

  int32_t add(const char* p, int32_t n) override;
  bool ok() const override { return state_ != R_ERROR; }
  bool complete() const override { return state_ == R_DONE; }

  using ZRRpcIRequest::read;
  int readString(char* s, int32_t size) override;
  int read(char* p, int32_t n) override;
  int read(KV_UL32& v) override;
  int read(KV_L32& v) override;
  int read(float& v) override;
  int read(double& v) override;

 private:
  struct Digits {
    char text[20];
    int32_t count;
  };
  bool endHeader_();
  void fail_(const char* trace);

  State state_;
  int32_t consumed_;
  Digits len_;
  int32_t length_;
  Digits refText_;
  Digits reqText_;
  KV_UL32 refValue_;
  KV_UL32 reqValue_;
};

class ZRIVBinaryRpcIRequest : public ZRRpcIRequest {
 public:
  enum State { B_LEN, B_REF, B_REQ, B_DATA, B_DONE, B_ERROR };

  ZRIVBinaryRpcIRequest();
  ~ZRIVBinaryRpcIRequest() override;

  State state() const { return state_; }

  int32_t add(const char* p, int32_t n) override;
  bool ok() const override { return state_ != B_ERROR; }
  bool complete() const override { return state_ == B_DONE; }

  using ZRRpcIRequest::read;
  int readString(char* s, int32_t size) override;
  int read(char* p, int32_t n) override;
  int read(KV_UL32& v) override;
  int read(KV_L32& v) override;
  int read(float& v) override;
  int read(double& v) override;

 private:
  State state_;
  int32_t consumed_;
  char lenBytes_[4];
  char refBytes_[4];
  char reqBytes_[4];
  int32_t length_;
  KV_UL32 refValue_;
  KV_UL32 reqValue_;
};

#endif
