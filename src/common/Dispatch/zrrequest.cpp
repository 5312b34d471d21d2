/*
 * Builds outgoing requests into a buffer and parses incoming ones from byte chunks, each in a
 * formatted-text or a binary style. An outgoing request writes a header placeholder when it is
 * constructed: eleven blanks followed by the ref and req as text, or three 32-bit words. The write
 * overloads append arguments, finish() patches the total length into the first bytes, and get()
 * then drains the buffer. An incoming request is fed chunks through add(), a state machine that
 * reads the length, ref and req and then copies the argument bytes through takeArguments_. Once it
 * is complete, the read overloads consume arguments from data_ at argPos_, returning 3 on success,
 * 1 for a string cut short, and 0 on failure.
 */
#include "common/Dispatch/zrrequest.h"

#include <cstdio>
#include <cstring>

#include "common/Dispatch/floattext.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kBasePath = "src/common/Dispatch/zrrpcrequest";
const char* const kPath = "src/common/Dispatch/zrivrpcrequest";

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reverses the four bytes, so 0x11223344 becomes 0x44332211.
uint32_t swap32(uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

// Reads four bytes in host order; memcpy needs no alignment.
uint32_t fromBytes(const char* b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

// Formats a floating-point argument as "%g" followed by one blank.
void appendFloatText(OBuffer& buf, double v, const char* failure) {
  char text[128];
  // snprintf returns the length the text needs, so n below the buffer size proves nothing was
  // truncated.
  int n = std::snprintf(text, sizeof text, "%g ", v);
  ZR_ASSERT(n > 0 && n < static_cast<int>(sizeof text), failure, kPath);
  buf.append(text, n);
}

// --- reading the argument bytes -----------------------------------------

// A decimal integer: whitespace, an optional sign (a minus only when
// negative is allowed), digits; then one more byte (the separator) is
// consumed. A number without its separator at the end of the arguments was
// cut short and is not taken. On failure nothing is consumed.
bool scanInteger(const char* d, int32_t size, int32_t& pos, bool negativeOk, int64_t lo, int64_t hi,
                 int64_t& out) {
  // The scan works on a local copy, so pos only moves on success.
  int32_t p = pos;
  while (p < size && isWs(d[p])) ++p;
  bool negative = false;
  if (p < size && (d[p] == '+' || (negativeOk && d[p] == '-'))) {
    negative = d[p] == '-';
    ++p;
  }
  int32_t first = p;
  int64_t value = 0;
  bool overflow = false;
  while (p < size && isDigit(d[p])) {
    if (!overflow) {
      value = value * 10 + (d[p] - '0');
      // The limit is hi+1 so that a negative minimum passes: for KV_L32, "-2147483648" builds
      // 2147483648, which is hi+1, and is then negated to lo. After overflow the remaining digits
      // are skipped without accumulating, so the int64 value cannot wrap.
      if (value > hi + 1) overflow = true;
    }
    ++p;
  }
  if (p == first || overflow) return false;
  if (negative) value = -value;
  if (value < lo || value > hi) return false;
  // Example: arguments "12" fail because no byte follows the digits, while "12 " yields 12 and
  // advances pos by 3.
  if (p >= size) return false;  // no separator
  // The separator byte is consumed whatever its value.
  ++p;
  pos = p;
  out = value;
  return true;
}

// Floating-point text as the writers send it (zrfloattext: "%g", inf and
// nan included) after whitespace; then one more byte (the separator) is
// consumed, which must be there. On failure nothing is consumed.
template <typename T>
bool scanFloat(const char* d, int32_t size, int32_t& pos, T& out) {
  // Reading goes through in, and pos is written only after the whole scan succeeds.
  zrfloattext::MemorySource in{d, size, pos};
  while (in.peek() >= 0 && isWs(static_cast<char>(in.peek()))) in.next();
  char text[zrfloattext::kMaxText];
  T v;
  // A negative peek after the text means no separator byte is left.
  if (!zrfloattext::scan(in, text) || in.peek() < 0 || !zrfloattext::convert(text, v)) return false;
  pos = in.pos + 1;  // the separator
  out = v;
  return true;
}

// Returns 3 when the whole string and its NUL are copied, 1 when the arguments end before a NUL,
// and 0 when cap is below 1 or the string doesn't fit. In case 1 the remaining bytes are copied
// unterminated and consumed; in case 0 nothing is consumed. Example with cap 4: "ab\0x" copies 3
// bytes and returns 3, "abc" at the end of the arguments returns 1, and "abcdef" returns 0 with s
// set to "".
int readStringFrom(const char* d, int32_t size, int32_t& pos, char* s, int32_t cap,
                   const char* prematureTrace, const char* tooLongTrace) {
  if (cap < 1) return 0;
  int32_t avail = size - pos;
  int32_t scan = avail < cap ? avail : cap;
  const void* nul = scan > 0 ? std::memchr(d + pos, '\0', static_cast<size_t>(scan)) : nullptr;
  if (nul) {
    int32_t n = static_cast<int32_t>(static_cast<const char*>(nul) - (d + pos)) + 1;
    std::memcpy(s, d + pos, static_cast<size_t>(n));
    pos += n;
    return 3;
  }
  if (avail <= cap) {
    if (avail > 0) std::memcpy(s, d + pos, static_cast<size_t>(avail));
    pos += avail;
    zr_trace(prematureTrace);
    return 1;
  }
  s[0] = '\0';
  zr_trace(tooLongTrace);
  return 0;
}

// Either all n bytes are copied and consumed, or none are; n of 0 succeeds without consuming
// anything.
int readBlockFrom(const char* d, int32_t size, int32_t& pos, char* p, int32_t n) {
  if (n < 0 || size - pos < n) return 0;
  if (n > 0) std::memcpy(p, d + pos, static_cast<size_t>(n));
  pos += n;
  return 3;
}

}  // namespace

// --- ZRRpcORequest -------------------------------------------------------

ZRRpcORequest::ZRRpcORequest() : readPos_(0) {}

ZRRpcORequest::~ZRRpcORequest() {}

// Moves the read position of get() back so the built bytes can be drained again from pos.
void ZRRpcORequest::reset(int32_t pos) {
  ZR_ASSERT(buf_.notEmpty(), "ZRRpcORequest::reset(): buffer not ok", kBasePath);
  ZR_ASSERT(pos >= 0 && pos <= buf_.length(), "ZRRpcORequest::reset(): position out of range",
            kBasePath);
  readPos_ = pos;
}

// Copies at most max bytes from readPos_ and returns 0 once the buffer is drained.
int32_t ZRRpcORequest::get(void* dst, int32_t max) {
  int32_t left = buf_.length() - readPos_;
  int32_t n = max < left ? max : left;
  if (n <= 0) return 0;
  std::memcpy(dst, buf_.data() + readPos_, static_cast<size_t>(n));
  readPos_ += n;
  return n;
}

// --- ZRIVFormattedRpcORequest --------------------------------------------

ZRIVFormattedRpcORequest::ZRIVFormattedRpcORequest(KV_UL32 ref, KV_UL32 req) {
  zr_tracef("ZRIVFormattedRpcORequest::ZRIVFormattedRpcORequest(ref:%u,req:%u)", ref, req);
  char head[40];
  // The 11 blanks reserve room for the length that finish() writes as "%10d ". Example: ref 5 and
  // req 7 give eleven blanks followed by "5 7 ".
  int n = std::snprintf(head, sizeof head, "           %u %u ", ref, req);
  buf_.append(head, n);
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(const char* s) {
  ZR_ASSERT(s != nullptr, "ZRIVFormattedRpcORequest::write(const char*): null string", kPath);
  // The terminating NUL is written too, because readStringFrom on the receiving side looks for it.
  buf_.append(s, static_cast<int32_t>(std::strlen(s)) + 1);
  return *this;
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(const void* p, int32_t n) {
  ZR_ASSERT(n >= 0 && (n == 0 || p != nullptr),
            "ZRIVFormattedRpcORequest::write(const void*,int): bad block", kPath);
  if (n > 0) buf_.append(static_cast<const char*>(p), n);
  return *this;
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(KV_UL32 v) {
  char text[16];
  // The trailing blank is the separator that scanInteger consumes.
  int n = std::snprintf(text, sizeof text, "%u ", v);
  buf_.append(text, n);
  return *this;
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(KV_L32 v) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d ", v);
  buf_.append(text, n);
  return *this;
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(float v) {
  appendFloatText(buf_, static_cast<double>(v),
                  "ZRIVFormattedRpcORequest::write(float): stream not ok anymore");
  return *this;
}

ZRRpcORequest& ZRIVFormattedRpcORequest::write(double v) {
  appendFloatText(buf_, v, "ZRIVFormattedRpcORequest::write(double): stream not ok anymore");
  return *this;
}

void ZRIVFormattedRpcORequest::finish() {
  char head[16];
  // The length counts the whole buffer, including the 11-byte head: a 40-byte request gets eight
  // blanks, "40" and a blank. Only 11 bytes are patched, so snprintf's terminator is not copied
  // into the buffer.
  std::snprintf(head, sizeof head, "%10d ", buf_.length());
  buf_.fixup(0, head, 11);
}

// --- ZRIVBinaryRpcORequest -----------------------------------------------

ZRIVBinaryRpcORequest::ZRIVBinaryRpcORequest(KV_UL32 ref, KV_UL32 req, bool swapped)
    : swapped_(swapped) {
  zr_tracef("ZRIVBinaryRpcORequest::ZRIVBinaryRpcORequest(ref:%u,req:%u,swapped:%d)", ref, req,
            swapped ? 1 : 0);
  // A placeholder for the length word that finish() overwrites.
  put32_(0);
  put32_(ref);
  put32_(req);
}

void ZRIVBinaryRpcORequest::put32_(uint32_t v) {
  // When swapped_ is set, each word is written in the peer's byte order.
  if (swapped_) v = swap32(v);
  char b[4];
  std::memcpy(b, &v, 4);
  buf_.append(b, 4);
}

ZRRpcORequest& ZRIVBinaryRpcORequest::write(const char* s) {
  ZR_ASSERT(s != nullptr, "ZRIVBinaryRpcORequest::write(const char*): null string", kPath);
  buf_.append(s, static_cast<int32_t>(std::strlen(s)) + 1);
  return *this;
}

ZRRpcORequest& ZRIVBinaryRpcORequest::write(const void* p, int32_t n) {
  ZR_ASSERT(n >= 0 && (n == 0 || p != nullptr),
            "ZRIVBinaryRpcORequest::write(const void*,int): bad block", kPath);
  if (n > 0) buf_.append(static_cast<const char*>(p), n);
  return *this;
}

ZRRpcORequest& ZRIVBinaryRpcORequest::write(KV_UL32 v) {
  put32_(v);
  return *this;
}

ZRRpcORequest& ZRIVBinaryRpcORequest::write(KV_L32 v) {
  // A signed value travels as its 32-bit two's-complement pattern.
  put32_(static_cast<uint32_t>(v));
  return *this;
}

// Floating-point arguments go as text in the binary style too, and ZRIVBinaryRpcIRequest reads
// them back with scanFloat.
ZRRpcORequest& ZRIVBinaryRpcORequest::write(float v) {
  appendFloatText(buf_, static_cast<double>(v),
                  "ZRIVBinaryRpcORequest::write(float): stream not ok anymore");
  return *this;
}

ZRRpcORequest& ZRIVBinaryRpcORequest::write(double v) {
  appendFloatText(buf_, v, "ZRIVBinaryRpcORequest::write(double): stream not ok anymore");
  return *this;
}

void ZRIVBinaryRpcORequest::finish() {
  // The length includes the 12-byte header.
  uint32_t len = static_cast<uint32_t>(buf_.length());
  if (swapped_) len = swap32(len);
  char b[4];
  std::memcpy(b, &len, 4);
  buf_.fixup(0, b, 4);
}

// --- ZRRpcIRequest -------------------------------------------------------

int32_t ZRRpcIRequest::maxLength_ = ZRRpcIRequest::kDefaultMaxLength;

ZRRpcIRequest::ZRRpcIRequest()
    : ref_(0), req_(0), argPos_(0), argBuf_(nullptr), argFill_(0), argCap_(0) {}

ZRRpcIRequest::~ZRRpcIRequest() { delete[] argBuf_; }

// Allocates exactly the argument byte count, replacing any earlier buffer.
void ZRRpcIRequest::startArguments_(int32_t size) {
  delete[] argBuf_;
  argCap_ = size;
  argBuf_ = new char[static_cast<size_t>(size)];
  argFill_ = 0;
}

// Copies as many bytes from the chunk, starting at taken, as are still missing, and returns false
// while the buffer is not yet full. When it fills, the buffer goes to a Data and argBuf_ is
// cleared, so ~ZRRpcIRequest does not delete the bytes that data now holds.
bool ZRRpcIRequest::takeArguments_(const char* p, int32_t n, int32_t& taken, int32_t& consumed,
                                   KV_UL32 ref, KV_UL32 req) {
  // Argument bytes are copied in one piece.
  const int32_t want = argCap_ - argFill_;
  const int32_t have = n - taken;
  const int32_t k = want < have ? want : have;
  std::memcpy(argBuf_ + argFill_, p + taken, static_cast<size_t>(k));
  argFill_ += k;
  consumed += k;
  taken += k;
  if (argFill_ != argCap_) return false;
  DataPtr data = new Data(argBuf_, argCap_);
  argBuf_ = nullptr;
  set_header_(ref, req, data);
  return true;
}

void ZRRpcIRequest::setMaxLength(int32_t n) {
  // 12 is the binary header size, so a smaller maximum would reject every binary request.
  ZR_ASSERT(n >= 12, "ZRRpcIRequest::setMaxLength(): length below 12", kBasePath);
  maxLength_ = n;
}

int32_t ZRRpcIRequest::maxLength() { return maxLength_; }

void ZRRpcIRequest::set_header_(KV_UL32 ref, KV_UL32 req, const DataPtr& data) {
  ref_ = ref;
  req_ = req;
  data_ = data;
  // Reads restart at the first argument byte.
  argPos_ = 0;
}

// A request without arguments has no data_, so every read sees size 0.
const char* ZRRpcIRequest::argBytes_() const { return data_.ok() ? data_->data() : nullptr; }

int32_t ZRRpcIRequest::argSize_() const { return data_.ok() ? data_->size() : 0; }

int32_t ZRRpcIRequest::remaining() const { return argSize_() - argPos_; }

// --- ZRIVFormattedRpcIRequest --------------------------------------------

ZRIVFormattedRpcIRequest::ZRIVFormattedRpcIRequest()
    : state_(R_WS0),
      consumed_(0),
      len_(),
      length_(0),
      refText_(),
      reqText_(),
      refValue_(0),
      reqValue_(0) {
  zr_trace("ZRIVFormattedRpcIRequest::ZRIVFormattedRpcIRequest()");
}

ZRIVFormattedRpcIRequest::~ZRIVFormattedRpcIRequest() {}

namespace {

// Stores one digit; false when 16 are stored already.
template <typename D>
bool storeDigit(D& d, char c) {
  // Capping at 16 digits keeps digitsValue within uint64_t, since 16 nines are below 2^64.
  if (d.count >= 16) return false;
  d.text[d.count++] = c;
  return true;
}

template <typename D>
uint64_t digitsValue(const D& d) {
  uint64_t v = 0;
  for (int32_t i = 0; i < d.count; ++i) v = v * 10 + static_cast<uint64_t>(d.text[i] - '0');
  return v;
}

// A header number read as unsigned 32 bits: the digits' value, or
// 4294967295 when it does not fit (as the unsigned conversion of the 32-bit
// C library saturates), never wrapped.
KV_UL32 saturated32(uint64_t value) {
  // Example: 4294967296 becomes 4294967295.
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KV_UL32>(value);
}

}  // namespace

void ZRIVFormattedRpcIRequest::fail_(const char* trace) {
  zr_trace(trace);
  state_ = R_ERROR;
}

// The whitespace after the request number has been taken: checks the
// declared length and prepares for the arguments. False on failure.
bool ZRIVFormattedRpcIRequest::endHeader_() {
  reqValue_ = saturated32(digitsValue(reqText_));
  // consumed_ counts every header byte taken, whitespace included, so the difference is the
  // argument count. Example: eight blanks followed by "20 5 7 " is 15 bytes, which leaves 5
  // argument bytes. Only one whitespace byte after req belongs to the header.
  if (length_ < consumed_) {
    fail_("ZRIVFormattedRpcIRequest::add() (R_REQ): length below header");
    return false;
  }
  if (length_ == consumed_) {
    set_header_(refValue_, reqValue_, DataPtr());
    state_ = R_DONE;
    return true;
  }
  startArguments_(length_ - consumed_);
  state_ = R_DATA;
  return true;
}

int32_t ZRIVFormattedRpcIRequest::add(const char* p, int32_t n) {
  ZR_ASSERT(n >= 1, "ZRIVFormattedRpcIRequest::add(): zero or negative length", kPath);
  ZR_ASSERT(state_ != R_DONE, "ZRIVFormattedRpcIRequest::add() (R_DONE)", kPath);
  zr_tracef("ZRIVFormattedRpcIRequest::add(): %d bytes", n);
  int32_t taken = 0;
  // The loop stops at R_DONE or R_ERROR and leaves the rest of the chunk untaken; the returned
  // count tells the caller how many bytes belonged to this request.
  while (taken < n && state_ != R_DONE && state_ != R_ERROR) {
    if (state_ == R_DATA) {
      // Argument bytes are taken in bulk, not one per iteration.
      if (takeArguments_(p, n, taken, consumed_, refValue_, reqValue_)) state_ = R_DONE;
      continue;
    }
    char c = p[taken++];
    ++consumed_;
    switch (state_) {
      case R_WS0:
        if (isWs(c)) break;
        if (isDigit(c)) {
          storeDigit(len_, c);
          state_ = R_LEN;
        } else {
          zr_trace_num("ZRIVFormattedRpcIRequest::add() (R_WS0): invalid character: (int)",
                       static_cast<int>(c));
          state_ = R_ERROR;
        }
        break;
      case R_LEN:
        if (isDigit(c)) {
          if (!storeDigit(len_, c)) fail_("ZRIVFormattedRpcIRequest::add() (R_LEN): int overflow");
        } else if (isWs(c)) {
          uint64_t len = digitsValue(len_);
          // Here the length is checked only against the maximum; a length shorter than the header
          // is caught in endHeader_.
          if (len > static_cast<uint64_t>(maxLength())) {
            fail_("ZRIVFormattedRpcIRequest::add() (R_LEN): length above the maximum");
          } else {
            length_ = static_cast<int32_t>(len);
            state_ = R_WS1;
          }
        } else {
          fail_("ZRIVFormattedRpcIRequest::add() (R_LEN): invalid character");
        }
        break;
      case R_WS1:
        if (isWs(c)) break;
        if (isDigit(c)) {
          storeDigit(refText_, c);
          state_ = R_REF;
        } else {
          fail_("ZRIVFormattedRpcIRequest::add() (R_REF): invalid character");
        }
        break;
      case R_REF:
        if (isDigit(c)) {
          if (!storeDigit(refText_, c))
            fail_("ZRIVFormattedRpcIRequest::add() (R_REF): int overflow");
        } else if (isWs(c)) {
          refValue_ = saturated32(digitsValue(refText_));
          state_ = R_WS2;
        } else {
          fail_("ZRIVFormattedRpcIRequest::add() (R_REF): invalid character");
        }
        break;
      case R_WS2:
        if (isWs(c)) break;
        if (isDigit(c)) {
          storeDigit(reqText_, c);
          state_ = R_REQ;
        } else {
          fail_("ZRIVFormattedRpcIRequest::add() (R_WS2): invalid character");
        }
        break;
      case R_REQ:
        if (isDigit(c)) {
          if (!storeDigit(reqText_, c))
            fail_("ZRIVFormattedRpcIRequest::add() (R_REQ): int overflow");
        } else if (isWs(c)) {
          // endHeader_ sets the next state itself, including R_ERROR.
          endHeader_();
        } else {
          fail_("ZRIVFormattedRpcIRequest::add() (R_REQ): invalid character");
        }
        break;
      case R_DATA:
      case R_DONE:
      case R_ERROR:
        break;
    }
  }
  return taken;
}

int ZRIVFormattedRpcIRequest::readString(char* s, int32_t size) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(char*): not complete", kPath);
  return readStringFrom(argBytes_(), argSize_(), argPos_, s, size,
                        "ZRIVFormattedRpcIRequest::read(char*): premature end of null-terminated "
                        "string",
                        "ZRIVFormattedRpcIRequest::read(char*): string longer than the buffer");
}

int ZRIVFormattedRpcIRequest::read(char* p, int32_t n) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(char*,int): not complete", kPath);
  return readBlockFrom(argBytes_(), argSize_(), argPos_, p, n);
}

int ZRIVFormattedRpcIRequest::read(KV_UL32& v) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(KV_UL32&): not complete", kPath);
  int64_t x;
  // The accepted range is 0 to 4294967295, and no minus sign is allowed.
  if (!scanInteger(argBytes_(), argSize_(), argPos_, false, 0, 0xFFFFFFFFll, x)) return 0;
  v = static_cast<KV_UL32>(x);
  return 3;
}

int ZRIVFormattedRpcIRequest::read(KV_L32& v) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(KV_L32&): not complete", kPath);
  int64_t x;
  if (!scanInteger(argBytes_(), argSize_(), argPos_, true, INT32_MIN, INT32_MAX, x)) return 0;
  v = static_cast<KV_L32>(x);
  return 3;
}

int ZRIVFormattedRpcIRequest::read(float& v) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(float&): not complete", kPath);
  if (!scanFloat(argBytes_(), argSize_(), argPos_, v)) return 0;
  zr_tracef("ZRIVFormattedRpcIRequest::read(float&): read %g", static_cast<double>(v));
  return 3;
}

int ZRIVFormattedRpcIRequest::read(double& v) {
  ZR_ASSERT(complete(), "ZRIVFormattedRpcIRequest::read(double&): not complete", kPath);
  if (!scanFloat(argBytes_(), argSize_(), argPos_, v)) return 0;
  zr_tracef("ZRIVFormattedRpcIRequest::read(double&): read %g", v);
  return 3;
}

// --- ZRIVBinaryRpcIRequest -----------------------------------------------

ZRIVBinaryRpcIRequest::ZRIVBinaryRpcIRequest()
    : state_(B_LEN),
      consumed_(0),
      lenBytes_(),
      refBytes_(),
      reqBytes_(),
      length_(0),
      refValue_(0),
      reqValue_(0) {
  zr_trace("ZRIVBinaryRpcIRequest::ZRIVBinaryRpcIRequest()");
}

ZRIVBinaryRpcIRequest::~ZRIVBinaryRpcIRequest() {}

int32_t ZRIVBinaryRpcIRequest::add(const char* p, int32_t n) {
  ZR_ASSERT(n >= 1, "ZRIVBinaryRpcIRequest::add(): zero or negative length", kPath);
  ZR_ASSERT(state_ != B_DONE, "ZRIVBinaryRpcIRequest::add() (R_DONE)", kPath);
  zr_tracef("ZRIVBinaryRpcIRequest::add(): %d bytes", n);
  int32_t taken = 0;
  while (taken < n && state_ != B_DONE && state_ != B_ERROR) {
    if (state_ == B_DATA) {
      if (takeArguments_(p, n, taken, consumed_, refValue_, reqValue_)) state_ = B_DONE;
      continue;
    }
    char c = p[taken++];
    // The value of consumed_ before the increment is the header offset: 0-3 hold the length, 4-7
    // the ref and 8-11 the req.
    int32_t at = consumed_++;
    if (state_ == B_LEN) {
      lenBytes_[at] = c;
      if (at == 3) {
        // The word is read in host byte order as it arrives.
        length_ = static_cast<int32_t>(fromBytes(lenBytes_));
        zr_trace_num("ZRIVBinaryRpcIRequest::add(): got length: was ", length_);
        // A length under 12 cannot even cover the header.
        if (length_ < 12) {
          zr_trace("ZRIVBinaryRpcIRequest::add(): length below header");
          state_ = B_ERROR;
        } else if (length_ > maxLength()) {
          zr_trace("ZRIVBinaryRpcIRequest::add(): length above the maximum");
          state_ = B_ERROR;
        } else {
          state_ = B_REF;
        }
      }
    } else if (state_ == B_REF) {
      refBytes_[at - 4] = c;
      if (at == 7) {
        refValue_ = fromBytes(refBytes_);
        zr_trace_num("ZRIVBinaryRpcIRequest::add(): got ref, was ", static_cast<long>(refValue_));
        state_ = B_REQ;
      }
    } else {  // B_REQ
      reqBytes_[at - 8] = c;
      if (at == 11) {
        reqValue_ = fromBytes(reqBytes_);
        zr_trace_num("ZRIVBinaryRpcIRequest::add(): got req, was ", static_cast<long>(reqValue_));
        // A length of exactly 12 means the request has no arguments.
        if (length_ == 12) {
          set_header_(refValue_, reqValue_, DataPtr());
          state_ = B_DONE;
        } else {
          startArguments_(length_ - 12);
          state_ = B_DATA;
        }
      }
    }
  }
  return taken;
}

int ZRIVBinaryRpcIRequest::readString(char* s, int32_t size) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(char*): not yet complete", kPath);
  return readStringFrom(argBytes_(), argSize_(), argPos_, s, size,
                        "ZRIVBinaryRpcIRequest::read(char*): premature end of null-terminated "
                        "string",
                        "ZRIVBinaryRpcIRequest::read(char*): string longer than the buffer");
}

int ZRIVBinaryRpcIRequest::read(char* p, int32_t n) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(char*,int): not yet complete", kPath);
  return readBlockFrom(argBytes_(), argSize_(), argPos_, p, n);
}

int ZRIVBinaryRpcIRequest::read(KV_UL32& v) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(KV_UL32&): not yet complete", kPath);
  // Four whole bytes are needed; otherwise nothing is consumed.
  if (remaining() < 4) return 0;
  v = fromBytes(argBytes_() + argPos_);
  argPos_ += 4;
  zr_trace_num("ZRIVBinaryRpcIRequest::read(KV_UL32&): read #: ", static_cast<long>(v));
  return 3;
}

int ZRIVBinaryRpcIRequest::read(KV_L32& v) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(KV_L32&): not yet complete", kPath);
  if (remaining() < 4) return 0;
  v = static_cast<KV_L32>(fromBytes(argBytes_() + argPos_));
  argPos_ += 4;
  zr_trace_num("ZRIVBinaryRpcIRequest::read(KV_L32&): read #: ", static_cast<long>(v));
  return 3;
}

int ZRIVBinaryRpcIRequest::read(float& v) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(float&): not yet complete", kPath);
  // Floats arrive as the text that appendFloatText wrote, even in the binary style.
  return scanFloat(argBytes_(), argSize_(), argPos_, v) ? 3 : 0;
}

int ZRIVBinaryRpcIRequest::read(double& v) {
  ZR_ASSERT(complete(), "ZRIVBinaryRpcIRequest::read(double&): not yet complete", kPath);
  return scanFloat(argBytes_(), argSize_(), argPos_, v) ? 3 : 0;
}
