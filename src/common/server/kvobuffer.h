// KvOBuffer: the body of one client-protocol request, assembled in memory
// and handed to the connection stream in one piece.
//
// A request body is: request number (unsigned field; the version word for
// the ready request), message code (unsigned field), then the arguments.
// send() starts a request on the stream (the stream writes the length field
// and completes it at the flush) and writes the body bytes after it, so the
// request bytes are exactly those of the stream's own operators:
//   unsigned/signed field  binary: 4 bytes, in this host's order, reversed
//                          when swap is set (as ostreamb does); text: the
//                          decimal value (a minus sign for negative signed
//                          values) and one blank
//   id array               signed count, then each id as an unsigned field
//   string                 its characters and one NUL; null = empty
//   raw bytes              as they are, no terminator
// The buffer owns its bytes (capacity at least 1, doubling as needed) and
// is reused for every request of a connection. Trace lines (verbose flag)
// name the writer only: never a value, since strings carry passwords and
// trusted texts.
#ifndef ZR_COMMON_SERVER_KVOBUFFER_H
#define ZR_COMMON_SERVER_KVOBUFFER_H

#include <cstdint>

#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/tiorpcstream.h"
#include "common/kestova/objid.h"
#include "common/utils/str.h"

typedef uint32_t KV_UL32;
typedef int32_t KV_L32;

class KvOBuffer {
 public:
  explicit KvOBuffer(int32_t capacity = 1);
  ~KvOBuffer();
  KvOBuffer(const KvOBuffer&) = delete;
  KvOBuffer& operator=(const KvOBuffer&) = delete;

  // Frees the bytes, allocates max(capacity, 1), length 0.
  void reset(int32_t capacity);
  void setBinary(bool on) { binary_ = on; }
  void setSwap(bool on) { swap_ = on; }
  bool binary() const { return binary_; }
  bool swap() const { return swap_; }

  // Length 0, then the request number and the code as unsigned fields.
  void begin(KV_UL32 number, KV_UL32 code);
  KvOBuffer& operator<<(KV_UL32 v);
  KvOBuffer& operator<<(KV_L32 v);
  KvOBuffer& operator<<(const ObjIdArray& ids);
  KvOBuffer& operator<<(const RString& s);
  KvOBuffer& operator<<(const char* s);
  void write(const void* bytes, int32_t n);
  // Grows when length + n exceeds the capacity.
  void reserve(int32_t n);

  // Starts a request on the stream and writes the bytes in use; when the
  // stream is not good or the request cannot start, nothing is written and
  // the stream's fail bit is set (false). The bytes stay until begin().
  bool send(TIOrpcstream& s);
  bool send(rpcstream& s);

  const char* data() const { return bytes_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }

 private:
  bool sendTo_(iostreamb& s, rpcbuf* buf);
  void put32_(uint32_t v);
  void putText_(const char* text, int32_t n);

  char* bytes_;
  int32_t capacity_;
  int32_t length_;
  bool binary_;
  bool swap_;
};

#endif
