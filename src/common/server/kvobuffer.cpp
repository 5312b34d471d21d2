/*
 * Builds one request body in a growable byte array and hands it to the stream in one write, once
 * the stream has started a request. Every field first goes through reserve(). It then goes out as
 * four bytes, reversed when swap is set, or as decimal text and a blank, and strings carry their
 * NUL. begin() rewinds the length, so one buffer serves request after request.
 */
#include "common/server/kvobuffer.h"

#include <cstdio>
#include <cstring>
#include <ios>

#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/common/server/kvobuffer";

void trace(const char* what) {
  if (verbose_flag || rpcbuf::debugging()) zr_tracef_or(true, "KvOBuffer::%s", what);
}
}  // namespace

KvOBuffer::KvOBuffer(int32_t capacity)
    : bytes_(nullptr), capacity_(0), length_(0), binary_(false), swap_(false) {
  reset(capacity);
}

KvOBuffer::~KvOBuffer() { delete[] bytes_; }

void KvOBuffer::reset(int32_t capacity) {
  delete[] bytes_;
  // A capacity below 1 becomes 1, so the array is never empty and reserve's doubling starts from
  // at least 1.
  capacity_ = capacity < 1 ? 1 : capacity;
  bytes_ = new char[size_t(capacity_)];
  length_ = 0;
}

void KvOBuffer::reserve(int32_t n) {
  ZR_ASSERT(n >= 0 && int64_t(length_) + n <= INT32_MAX, "KvOBuffer::reserve(): too large", kPath);
  // With capacity 16, length 10 and n 20, need is 30, cap doubles to 32, and the 10 bytes move
  // into the new array.
  const int32_t need = length_ + n;
  if (need <= capacity_) return;
  int64_t cap = capacity_ == 0 ? 1 : capacity_;
  while (cap < need) cap *= 2;
  // Doubling can pass INT32_MAX; the clamp keeps the capacity within int32_t while still at least
  // need.
  if (cap > INT32_MAX) cap = INT32_MAX;
  char* fresh = new char[size_t(cap)];
  if (length_) std::memcpy(fresh, bytes_, size_t(length_));
  delete[] bytes_;
  bytes_ = fresh;
  capacity_ = int32_t(cap);
}

void KvOBuffer::put32_(uint32_t v) {
  reserve(4);
  unsigned char b[4];
  std::memcpy(b, &v, 4);  // this host's order, as the stream writes it
  if (swap_) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
  }
  std::memcpy(bytes_ + length_, b, 4);
  length_ += 4;
}

void KvOBuffer::putText_(const char* text, int32_t n) {
  reserve(n);
  std::memcpy(bytes_ + length_, text, size_t(n));
  length_ += n;
}

void KvOBuffer::begin(KV_UL32 number, KV_UL32 code) {
  length_ = 0;
  *this << number << code;
}

KvOBuffer& KvOBuffer::operator<<(KV_UL32 v) {
  trace("operator<<(KV_UL32)");
  if (binary_) {
    put32_(v);
  } else {
    char text[16];
    // snprintf's result excludes its NUL, so only the digits and the blank are kept; 16 bytes hold
    // any 32-bit value with its sign and blank.
    putText_(text, std::snprintf(text, sizeof text, "%u ", unsigned(v)));
  }
  return *this;
}

KvOBuffer& KvOBuffer::operator<<(KV_L32 v) {
  trace("operator<<(KV_L32)");
  if (binary_) {
    put32_(static_cast<uint32_t>(v));
  } else {
    char text[16];
    putText_(text, std::snprintf(text, sizeof text, "%d ", int(v)));
  }
  return *this;
}

KvOBuffer& KvOBuffer::operator<<(const ObjIdArray& ids) {
  trace("operator<<(ObjIdArray)");
  *this << static_cast<KV_L32>(ids.count());
  for (int32_t i = 0; i < ids.count(); ++i) *this << static_cast<KV_UL32>(ids[i].value());
  return *this;
}

KvOBuffer& KvOBuffer::operator<<(const RString& s) { return *this << s.chars(); }

KvOBuffer& KvOBuffer::operator<<(const char* s) {
  trace("operator<<(string)");
  const char* p = s ? s : "";
  // The + 1 takes the terminating NUL as well; a null pointer goes out as a single NUL.
  putText_(p, int32_t(std::strlen(p)) + 1);
  return *this;
}

void KvOBuffer::write(const void* bytes, int32_t n) {
  trace("write");
  if (n <= 0) return;
  putText_(static_cast<const char*>(bytes), n);
}

bool KvOBuffer::sendTo_(iostreamb& s, rpcbuf* buf) {
  trace("send");
  if (!s.good() || buf->start_request() != 0) {
    s.setstate(std::ios::failbit);
    return false;
  }
  // A short write sets the bad bit rather than the fail bit.
  if (buf->sputn(bytes_, length_) != length_) {
    s.setstate(std::ios::badbit);
    return false;
  }
  return true;
}

bool KvOBuffer::send(TIOrpcstream& s) { return sendTo_(s, s.rdbuf()); }
bool KvOBuffer::send(rpcstream& s) { return sendTo_(s, s.rdbuf()); }
