// ZR requests from a peer, in the style the negotiation agrees on, read as
// a blocking program reads them: a ZRIVRpcNegotiater over a transparent
// stream (which hands the bytes over in pieces of sizes the input chooses),
// then a passive ZRRpcReader that hands over whole requests, whose
// arguments are read by type as the request number says.
//
// Checked: the reader delivers exactly the requests that parsers fed the
// rest of the bytes at once find, and ends (closed or in error) where they
// do; every typed read answers 3 having consumed something, 0 having
// consumed nothing, or (strings) 1 having taken the rest; no read goes past
// the arguments or the caller's buffer; a binary number is its bytes.
#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "kit/fuzzkit.h"

namespace {

// A transparent stream over bytes in memory, handed out in pieces; what is
// written is dropped.
class MemoryIO : public TransparentIO {
 public:
  MemoryIO(const std::string& bytes, const std::string& pieces) : bytes_(bytes), pieces_(pieces) {}
  void registerOutput(TransparentIOUser* user) override { writer_ = user; }
  void registerInput(TransparentIOUser* user) override { reader_ = user; }
  int read(void* buffer, int size) override {
    ++reads_;
    size_t n = bytes_.size() - pos_;
    if (!pieces_.empty())
      n = std::min<size_t>(n, 1 + static_cast<uint8_t>(pieces_[reads_ % pieces_.size()]));
    n = std::min<size_t>(n, static_cast<size_t>(size));
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int write(const void*, int length) override { return length; }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }

 private:
  std::string bytes_;
  std::string pieces_;
  size_t pos_ = 0;
  uint64_t reads_ = 0;
};

struct Request {
  bool complete;
  bool ok;
  KV_UL32 reference;
  KV_UL32 number;
  std::string data;
  bool operator==(const Request& o) const {
    return complete == o.complete && ok == o.ok && reference == o.reference && number == o.number &&
           data == o.data;
  }
};

Request summary(const ZRRpcIRequest& r) {
  Request s{r.complete(), r.ok(), 0, 0, std::string()};
  if (r.complete()) {
    s.reference = r.reference();
    s.number = r.req();
    if (r.data().ok()) s.data.assign(r.data()->data(), static_cast<size_t>(r.data()->size()));
  }
  return s;
}

// The requests parsers of the style find in the bytes, each fed all that is
// left; the last one is incomplete or failed when the bytes end in one.
std::vector<Request> model(bool binary, const std::string& w) {
  std::vector<Request> out;
  size_t pos = 0;
  while (pos < w.size()) {
    ZRRpcIRequestPtr r =
        binary ? ZRRpcIRequestPtr(new ZRIVBinaryRpcIRequest()) : new ZRIVFormattedRpcIRequest();
    const int32_t took = r->add(w.data() + pos, static_cast<int32_t>(w.size() - pos));
    if (took < 0 || static_cast<size_t>(took) > w.size() - pos) __builtin_trap();
    pos += static_cast<size_t>(took);
    out.push_back(summary(*r));
    if (!r->ok() || !r->complete()) break;
  }
  return out;
}

// Checks one typed read: 3 consumed something, 0 nothing.
void checkRead(int r, int32_t before, int32_t after) {
  if (r == 3 ? after >= before : (r != 0 || after != before)) __builtin_trap();
  if (after < 0) __builtin_trap();
}

// Reads the arguments as request number n says: one kind of value, or
// (n >= 8) values of every kind in turn until one is refused.
void readArguments(ZRRpcIRequest& r, KV_UL32 n) {
  for (int k = 0; k < 64; ++k) {
    const int kind = n < 8 ? static_cast<int>(n) : k % 8;
    const int32_t before = r.remaining();
    int result = 0;
    switch (kind) {
      case 0: {
        KV_UL32 v = 7;
        const char* at = r.data().ok() ? r.data()->data() + (r.data()->size() - before) : nullptr;
        result = r.read(v);
        if (result == 0 && v != 7) __builtin_trap();
        if (result == 3 && dynamic_cast<ZRIVBinaryRpcIRequest*>(&r) != nullptr) {
          KV_UL32 bytes;
          std::memcpy(&bytes, at, 4);
          if (v != bytes || r.remaining() != before - 4) __builtin_trap();
        }
        break;
      }
      case 1: {
        KV_L32 v = 7;
        result = r.read(v);
        if (result == 0 && v != 7) __builtin_trap();
        break;
      }
      case 2: {
        float v = 7;
        result = r.read(v);
        if (result == 0 && v != 7) __builtin_trap();
        break;
      }
      case 3: {
        double v = 7;
        result = r.read(v);
        if (result == 0 && v != 7) __builtin_trap();
        break;
      }
      case 4:
      case 5: {
        // Exactly the size asked for, so that a write past it is seen.
        const int32_t size = kind == 4 ? 1 + (k % 16) : 256;
        std::vector<char> s(static_cast<size_t>(size));
        result = r.readString(s.data(), size);
        if (result == 3 && std::memchr(s.data(), '\0', s.size()) == nullptr) __builtin_trap();
        if (result == 0 && s[0] != '\0') __builtin_trap();
        break;
      }
      case 6: {
        char block[8];
        const int32_t want = 1 + k % 8;
        result = r.read(block, want);
        if (result == 3 && r.remaining() != before - want) __builtin_trap();
        break;
      }
      default: {
        char s[12];
        result = r.read(s);
        break;
      }
    }
    if (result == 1) {  // a string the arguments end in: the rest is taken
      if (kind < 4 || kind == 6 || r.remaining() != 0) __builtin_trap();
      return;
    }
    checkRead(result, before, r.remaining());
    if (result != 3 || n < 8) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRRpcIRequest::setMaxLength(1 << 16);  // no input has 64 MiB allocated
  zrfuzz::Input in(data, size);
  const bool wantBinary = (in.byte() & 1) != 0;
  const std::string pieces = in.bytes(in.byte() % 8);
  const std::string wire = in.rest();

  MemoryIO* raw = new MemoryIO(wire, pieces);
  TransparentIOPtr io(raw);
  ZRIVRpcNegotiater* negotiater = new ZRIVRpcNegotiater(wantBinary, io);
  ZRRpcNegotiaterPtr keep(negotiater);
  const int status = negotiater->doIt(nullptr);

  // The negotiation takes one byte, two when both sides asked for binary.
  const bool peerBinary = !wire.empty() && wire[0] == 'T';
  size_t negotiated = wantBinary && peerBinary ? 2 : 1;
  if (negotiated > wire.size()) {
    if (status != ZRRpcNegotiater::NEG_CLOSED) __builtin_trap();
    return 0;
  }
  if (status != ZRRpcNegotiater::NEG_DONE) return 0;
  if (negotiater->binary() != (wantBinary && peerBinary)) __builtin_trap();

  std::vector<Request> got;
  ZRRpcReaderPtr reader = new ZRRpcReader(io, keep);
  for (;;) {
    ZRRpcIRequestPtr request;
    if (!reader->read(request)) break;
    if (!request.ok() || !request->complete()) __builtin_trap();
    got.push_back(summary(*request));
    readArguments(*request, request->req());
  }
  const std::vector<Request> expected = model(negotiater->binary(), wire.substr(negotiated));
  // The model's last entry is the request the bytes ended in or that
  // failed; the reader delivers the complete ones before it and then ends in
  // the matching state.
  size_t whole = expected.size();
  if (whole > 0 && !(expected.back().ok && expected.back().complete)) --whole;
  if (got.size() != whole || !std::equal(got.begin(), got.end(), expected.begin()))
    __builtin_trap();
  const bool failed = whole < expected.size() && !expected.back().ok;
  if (reader->state() != (failed ? ZRRpcReader::R_ERROR : ZRRpcReader::R_CLOSED)) __builtin_trap();
  return 0;
}
