// The document data header as a peer sends it: fed in blocks of sizes the
// input chooses, as the reader of a data stream passes each block until the
// header is complete or failed, and byte by byte; both take the same bytes
// and read the same fields. A complete header is at most kMaxSize bytes and
// ends with its NUL; written again it reads back to what write() keeps of
// it, and writing that gives the same bytes.
#include <algorithm>
#include <string>

#include "common/kestova/zrdcheader.h"
#include "kit/fuzzkit.h"

namespace {

bool sameFields(const ZRDcHeader& a, const ZRDcHeader& b) {
  return a.type() == b.type() && a.compression() == b.compression() && a.version() == b.version() &&
         a.size() == b.size() && a.refno() == b.refno() && a.yourTCP() == b.yourTCP() &&
         a.myTCP() == b.myTCP() && a.begOffset() == b.begOffset() && a.endOffset() == b.endOffset();
}

std::string written(const ZRDcHeader& h) {
  OBuffer out;
  h.write(out);
  return std::string(out.data(), static_cast<size_t>(out.length()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string sizes = in.bytes(in.byte() % 8);
  const std::string wire = in.rest();

  ZRDcHeader blocks;
  size_t taken = 0;
  size_t off = 0;
  for (size_t i = 0; off < wire.size() && blocks.good() && !blocks.complete(); ++i) {
    size_t n = sizes.empty() ? wire.size() : 1 + static_cast<uint8_t>(sizes[i % sizes.size()]) % 64;
    if (n > wire.size() - off) n = wire.size() - off;
    const int32_t t = blocks.add(wire.data() + off, static_cast<int32_t>(n));
    if (t < 0 || static_cast<size_t>(t) > n) __builtin_trap();
    if (static_cast<size_t>(t) < n && blocks.good() && !blocks.complete()) __builtin_trap();
    taken += static_cast<size_t>(t);
    off += n;
  }
  // A finished header takes nothing more.
  if ((blocks.complete() || !blocks.good()) && blocks.add("KVHDR", 5) != 0) __builtin_trap();

  ZRDcHeader bytes;
  size_t takenBytes = 0;
  for (size_t i = 0; i < wire.size() && bytes.good() && !bytes.complete(); ++i)
    if (bytes.add(wire[i])) ++takenBytes;
  if (taken != takenBytes || blocks.state() != bytes.state() || !sameFields(blocks, bytes))
    __builtin_trap();
  if (taken > static_cast<size_t>(ZRDcHeader::kMaxSize)) __builtin_trap();
  if (!blocks.complete()) return 0;
  if (taken == 0 || wire[taken - 1] != '\0') __builtin_trap();

  // What write() keeps: a size above 0, a reference from 0, set endpoints,
  // and the offsets when either is set (an unset begin reads as 0).
  const std::string text = written(blocks);
  if (text.size() > static_cast<size_t>(ZRDcHeader::kMaxSize)) __builtin_trap();
  ZRDcHeader again;
  if (again.add(text.data(), static_cast<int32_t>(text.size())) !=
          static_cast<int32_t>(text.size()) ||
      !again.complete())
    __builtin_trap();
  const bool offsets = blocks.begOffset() >= 0 || blocks.endOffset() >= 0;
  if (again.size() != (blocks.size() > 0 ? blocks.size() : -1) ||
      again.refno() != (blocks.refno() >= 0 ? blocks.refno() : -1) ||
      again.yourTCP() != (blocks.yourTCP().ok() ? blocks.yourTCP() : INETAddress()) ||
      again.myTCP() != (blocks.myTCP().ok() ? blocks.myTCP() : INETAddress()) ||
      again.begOffset() != (offsets ? std::max(blocks.begOffset(), 0) : -1) ||
      again.endOffset() != (offsets ? blocks.endOffset() : -1))
    __builtin_trap();
  if (written(again) != text) __builtin_trap();

  // Copies of a finished header write the same.
  ZRDcHeader copy(blocks);
  ZRDcHeader assigned(0);
  assigned = blocks;
  if (written(copy) != text || written(assigned) != text) __builtin_trap();
  return 0;
}
